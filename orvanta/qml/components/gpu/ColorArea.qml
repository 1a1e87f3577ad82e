import QtQuick 2.15

// Saturation/value square with a hue strip. Dragging only moves the cursors;
// the colour is taken on release (colorReleased).
Item {
    id: area
    property real scaleH: 1
    property real hue: 0
    property real sat: 1
    property real val: 1
    signal colorReleased(real hue, real sat, real val)

    width: 250 * scaleH
    height: 150 * scaleH

    function setHsv(h, s, v) {
        var unit = function(x) { x = Number(x); return isNaN(x) ? 0 : Math.max(0, Math.min(1, x)) }
        hue = unit(h); sat = unit(s); val = unit(v)
    }

    Rectangle {
        id: square
        width: 200 * area.scaleH
        height: parent.height
        color: Qt.hsva(area.hue, 1, 1, 1)
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#FFFFFFFF" }
                GradientStop { position: 1; color: "#00FFFFFF" }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "#FF000000" }
            }
        }
        Rectangle {
            id: cursor
            objectName: "colorCursor"
            width: 12 * area.scaleH
            height: width
            radius: width / 2
            color: "transparent"
            border.color: "#FFFFFF"
            border.width: 2
            x: area.sat * square.width - width / 2
            y: (1 - area.val) * square.height - height / 2
        }
        MouseArea {
            objectName: "colorSquareArea"
            anchors.fill: parent
            function move(mx, my) {
                area.sat = Math.max(0, Math.min(1, mx / square.width))
                area.val = 1 - Math.max(0, Math.min(1, my / square.height))
            }
            onPressed: move(mouse.x, mouse.y)
            onPositionChanged: move(mouse.x, mouse.y)
            onReleased: {
                move(mouse.x, mouse.y)
                area.colorReleased(area.hue, area.sat, area.val)
            }
        }
    }
    Rectangle {
        id: strip
        x: square.width + 20 * area.scaleH
        width: 20 * area.scaleH
        height: parent.height
        gradient: Gradient {
            GradientStop { position: 0 / 6; color: "#FF0000" }
            GradientStop { position: 1 / 6; color: "#FFFF00" }
            GradientStop { position: 2 / 6; color: "#00FF00" }
            GradientStop { position: 3 / 6; color: "#00FFFF" }
            GradientStop { position: 4 / 6; color: "#0000FF" }
            GradientStop { position: 5 / 6; color: "#FF00FF" }
            GradientStop { position: 6 / 6; color: "#FF0000" }
        }
        Rectangle {
            width: parent.width + 6
            x: -3 * area.scaleH
            height: 4 * area.scaleH
            y: area.hue * strip.height - 2
            color: "transparent"
            border.color: "#FFFFFF"
            border.width: 2
        }
        MouseArea {
            objectName: "hueStripArea"
            anchors.fill: parent
            function move(my) { area.hue = Math.max(0, Math.min(1, my / strip.height)) }
            onPressed: move(mouse.y)
            onPositionChanged: move(mouse.y)
            onReleased: {
                move(mouse.y)
                area.colorReleased(area.hue, area.sat, area.val)
            }
        }
    }
}
