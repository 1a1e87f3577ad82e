import QtQuick 2.15

Item {
    property int menuWidth: 0
}
