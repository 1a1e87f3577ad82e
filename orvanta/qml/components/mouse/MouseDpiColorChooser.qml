import QtQuick 2.15
import "../../js/mouseLogic.js" as ML

// "RGB Settings": a hue ring at full saturation and brightness and three
// fixed colours for one DPI stage's indicator.
Rectangle {
    id: chooser
    width: 220 * root.ratio_h
    height: 290 * root.ratio_h
    radius: 10
    color: "#1E1E1E"
    border.color: "#504E4E"

    // The ring moves the stage's colour while pressed; release commits it.
    signal huePicked(int r, int g, int b)
    signal hueReleased(int r, int g, int b)
    signal presetChosen(int r, int g, int b)

    property int pickedR: 255
    property int pickedG: 0
    property int pickedB: 0

    function pickHue(h) {
        var c = ML.hsvToRgb(h, 1, 1)
        pickedR = c.r; pickedG = c.g; pickedB = c.b
        huePicked(c.r, c.g, c.b)
    }
    function releaseHue() { hueReleased(pickedR, pickedG, pickedB) }

    MouseArea { anchors.fill: parent }   // keeps clicks off the page below

    Text {
        text: "RGB Settings"
        color: "#FFFFFF"
        font.pixelSize: 15 * root.ratio_h
        x: 14 * root.ratio_h; y: 10 * root.ratio_h
    }

    Item {
        id: ring
        objectName: "dpiHueRing"
        width: 160 * root.ratio_h; height: width
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40 * root.ratio_h
        // Drawn on a canvas so it shows with any scene-graph backend.
        Canvas {
            id: ringCanvas
            anchors.fill: parent
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var c = width / 2, band = 18 * root.ratio_h
                var g = ctx.createConicalGradient(c, c, Math.PI / 2)
                var stops = ["#FF0000", "#FF00FF", "#0000FF", "#00FFFF", "#00FF00", "#FFFF00", "#FF0000"]
                for (var i = 0; i < stops.length; ++i)
                    g.addColorStop(i / (stops.length - 1), stops[i])
                ctx.lineWidth = band
                ctx.strokeStyle = g
                ctx.beginPath()
                ctx.arc(c, c, c - band / 2, 0, 2 * Math.PI)
                ctx.stroke()
            }
            onWidthChanged: requestPaint()
        }
        MouseArea {
            anchors.fill: parent
            function hueAt(mx, my) {
                var a = Math.atan2(mx - width / 2, -(my - height / 2))
                return (a < 0 ? a + 2 * Math.PI : a) / (2 * Math.PI)
            }
            onPressed: chooser.pickHue(hueAt(mouse.x, mouse.y))
            onPositionChanged: if (pressed) chooser.pickHue(hueAt(mouse.x, mouse.y))
            onReleased: chooser.releaseHue()
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16 * root.ratio_h
        spacing: 14 * root.ratio_h
        Repeater {
            model: [[255, 255, 255], [255, 0, 0], [0, 0, 255]]
            delegate: Rectangle {
                objectName: "dpiPreset" + index
                width: 36 * root.ratio_h; height: width; radius: width / 2
                color: Qt.rgba(modelData[0] / 255, modelData[1] / 255, modelData[2] / 255, 1)
                border.color: "#504E4E"
                MouseArea { anchors.fill: parent; onClicked: chooser.presetChosen(modelData[0], modelData[1], modelData[2]) }
            }
        }
    }
}
