import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    id: root
    width: 1440
    height: 810
    visible: false
    title: "Orvanta"
}
