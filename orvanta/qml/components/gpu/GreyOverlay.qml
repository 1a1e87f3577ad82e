import QtQuick 2.15

// Greys the controls under it and swallows their clicks while active.
Rectangle {
    id: overlay
    property bool active: false
    color: "#121212"
    opacity: active ? 0.75 : 0
    visible: opacity > 0
    z: 50
    Behavior on opacity { NumberAnimation { duration: 500 } }
    MouseArea {
        anchors.fill: parent
        enabled: overlay.active
        hoverEnabled: true
        preventStealing: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
}
