import QtQuick 2.15

QtObject {
    property string text: ""
    property url icon
    signal triggered()
}
