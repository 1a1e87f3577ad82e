import QtQuick 2.15
import "../../js/mouseLogic.js" as ML

// Saturation (horizontal) and brightness (vertical) square over a hue bar.
Item {
    id: picker
    width: 260 * root.ratio_h
    height: 230 * root.ratio_h

    property real hue: 0
    property real saturation: 0
    property real brightness: 1
    readonly property var rgb: ML.hsvToRgb(hue, saturation, brightness)

    signal colourMoved(int r, int g, int b)
    signal colourReleased(int r, int g, int b)

    function setRgb(r, g, b) {
        var hsv = ML.rgbToHsv(r, g, b)
        if (hsv.s > 0 && hsv.v > 0)
            hue = hsv.h
        saturation = hsv.s
        brightness = hsv.v
    }
    function moveTo(h, s, v) {
        hue = Math.max(0, Math.min(1, h))
        saturation = Math.max(0, Math.min(1, s))
        brightness = Math.max(0, Math.min(1, v))
        colourMoved(rgb.r, rgb.g, rgb.b)
    }
    function release() { colourReleased(rgb.r, rgb.g, rgb.b) }

    Rectangle {
        id: square
        objectName: "svSquare"
        width: parent.width
        height: 190 * root.ratio_h
        radius: 4
        color: Qt.hsva(picker.hue, 1, 1, 1)
        Rectangle {
            anchors.fill: parent
            radius: 4
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#FFFFFFFF" }
                GradientStop { position: 1; color: "#00FFFFFF" }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "#FF000000" }
            }
        }
        Rectangle {
            objectName: "svCursor"
            width: 14 * root.ratio_h; height: width; radius: width / 2
            color: "transparent"
            border.color: "#FFFFFF"; border.width: 2
            x: picker.saturation * square.width - width / 2
            y: (1 - picker.brightness) * square.height - height / 2
        }
        MouseArea {
            anchors.fill: parent
            onPressed: picker.moveTo(picker.hue, mouse.x / width, 1 - mouse.y / height)
            onPositionChanged: if (pressed) picker.moveTo(picker.hue, mouse.x / width, 1 - mouse.y / height)
            onReleased: picker.release()
        }
    }
    Rectangle {
        id: hueBar
        objectName: "hueBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 18 * root.ratio_h
        radius: height / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.000; color: "#FF0000" }
            GradientStop { position: 0.167; color: "#FFFF00" }
            GradientStop { position: 0.333; color: "#00FF00" }
            GradientStop { position: 0.500; color: "#00FFFF" }
            GradientStop { position: 0.667; color: "#0000FF" }
            GradientStop { position: 0.833; color: "#FF00FF" }
            GradientStop { position: 1.000; color: "#FF0000" }
        }
        Rectangle {
            width: 6 * root.ratio_h; height: parent.height + 4
            y: -2 * root.ratio_h
            x: picker.hue * hueBar.width - width / 2
            color: "transparent"; border.color: "#FFFFFF"; border.width: 2
        }
        MouseArea {
            anchors.fill: parent
            onPressed: picker.moveTo(mouse.x / width, picker.saturation, picker.brightness)
            onPositionChanged: if (pressed) picker.moveTo(mouse.x / width, picker.saturation, picker.brightness)
            onReleased: picker.release()
        }
    }
}
