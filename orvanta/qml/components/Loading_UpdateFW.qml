import QtQuick 2.15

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

        // The shaded ring is painted on a canvas so that it shows with the
        // software renderer too (shader effects draw nothing there).
        Canvas {
            id: ring
            objectName: "updateSpinnerRing"
            anchors.fill: parent
            onWidthChanged: requestPaint()
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var c = width / 2
                var shade = ctx.createConicalGradient(c, c, Math.PI / 2)
                shade.addColorStop(0.0, "black")
                shade.addColorStop(1.0, "white")
                ctx.strokeStyle = shade
                ctx.lineWidth = 2
                ctx.beginPath()
                ctx.arc(c, c, c - 1, 0, 2 * Math.PI)
                ctx.stroke()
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
