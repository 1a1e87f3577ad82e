import QtQuick 2.15

// Firmware progress: an arc from the top, clockwise, of value/100 of a turn.
Rectangle {
    id: ring
    property int value: 0
    property real scaleH: 1
    width: 150 * scaleH
    height: 150 * scaleH
    radius: width / 2
    color: "#2D2D2D"
    onValueChanged: arc.requestPaint()
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var w = 12 * ring.scaleH
            ctx.lineWidth = w
            ctx.strokeStyle = ring.value > 99 ? "#00FF29" : "#D9D9D9"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - w, -Math.PI / 2,
                    -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(100, ring.value)) / 100, false)
            ctx.stroke()
        }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "ringText"
        anchors.centerIn: parent
        text: ring.value + "%"
        color: "#FFFFFF"
        font.pixelSize: 28 * ring.scaleH
    }
}
