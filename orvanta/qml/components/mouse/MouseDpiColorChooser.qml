import QtQuick 2.15
import QtGraphicalEffects 1.15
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
        ConicalGradient {
            anchors.fill: parent
            source: ringShape
            gradient: Gradient {
                GradientStop { position: 0.000; color: "#FF0000" }
                GradientStop { position: 0.167; color: "#FFFF00" }
                GradientStop { position: 0.333; color: "#00FF00" }
                GradientStop { position: 0.500; color: "#00FFFF" }
                GradientStop { position: 0.667; color: "#0000FF" }
                GradientStop { position: 0.833; color: "#FF00FF" }
                GradientStop { position: 1.000; color: "#FF0000" }
            }
        }
        Rectangle {
            id: ringShape
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 18 * root.ratio_h
            visible: false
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
