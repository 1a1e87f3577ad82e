import QtQuick 2.15
import QtGraphicalEffects 1.15

// Small spinner for the firmware update buttons; lives inside the main window.
Item {
    width: 30 * ratio_h
    height: 30 * ratio_h
    anchors.centerIn: parent

    Item {
        id: spinner
        width: 35 * ratio_h
        height: 35 * ratio_h
        anchors.centerIn: parent

        Rectangle {
            id: ring
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            visible: false
        }
        ConicalGradient {
            anchors.fill: ring
            source: ring
            gradient: Gradient {
                GradientStop { position: 0.0; color: "black" }
                GradientStop { position: 1.0; color: "white" }
            }
        }
        Rectangle {
            width: 4 * ratio_h
            height: width
            radius: width / 2
            color: "#D9D9D9"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
        }
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 300
            loops: 300
            running: true
        }
    }
}
