import QtQuick 2.15
import QtQuick.Controls 2.15

// The window's on/off switch, drawn like its other toggles: on is an orange
// track with the knob to the right, off a dark grey track with the knob to
// the left (the stock switch draws on dark and off bright white on this
// dark window, so that on looked disabled).
Switch {
    id: control
    readonly property color trackColor: checked ? "#FF6A1A" : "#3A3D40"
    indicator: Rectangle {
        objectName: "toggleTrack"
        implicitWidth: 48
        implicitHeight: 26
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.trackColor
        opacity: control.enabled ? 1 : 0.4
        Rectangle {
            objectName: "toggleKnob"
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: parent.height - 6
            height: width
            radius: width / 2
            color: "#F2F2F2"
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
}
