import QtQuick 2.15
import QtQuick.Controls 2.15

// The window's on/off switch, drawn like its other toggles: on is an orange
// track with the knob to the right, off a dark grey track with the knob to
// the left (the stock switch draws on dark and off bright white on this
// dark window, so that on looked disabled).
// scaleH: the window's height ratio, as every other size of the page.
Switch {
    id: control
    property real scaleH: 1.0
    readonly property color trackColor: checked ? "#FF6A1A" : "#3A3D40"
    padding: 6 * scaleH
    spacing: 6 * scaleH
    font.pixelSize: 14 * scaleH
    indicator: Rectangle {
        objectName: "toggleTrack"
        implicitWidth: 48 * control.scaleH
        implicitHeight: 26 * control.scaleH
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.trackColor
        opacity: control.enabled ? 1 : 0.4
        Rectangle {
            objectName: "toggleKnob"
            // The knob slides when toggled; a new window size places it at once.
            property real slide: control.checked ? 1 : 0
            Behavior on slide { NumberAnimation { duration: 120 } }
            x: 3 * control.scaleH + slide * (parent.width - width - 6 * control.scaleH)
            anchors.verticalCenter: parent.verticalCenter
            width: parent.height - 6 * control.scaleH
            height: width
            radius: width / 2
            color: "#F2F2F2"
        }
    }
}
