import QtQuick 2.15

// Circular gauge of one percentage reading.
Item {
    id: gauge
    property int value: 0
    property string label: ""
    property string unit: "%"
    property real scaleH: 1
    width: 200 * scaleH
    height: 250 * scaleH

    onValueChanged: ring.requestPaint()

    Rectangle {
        id: disc
        width: 190 * gauge.scaleH
        height: width
        radius: width / 2
        anchors.horizontalCenter: parent.horizontalCenter
        color: "#222121"
    }
    Canvas {
        id: ring
        anchors.fill: disc
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var w = 14 * gauge.scaleH
            var r = width / 2 - w / 2
            var v = Math.max(0, Math.min(100, gauge.value))
            ctx.lineWidth = w
            ctx.strokeStyle = "#313131"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI, false)
            ctx.stroke()
            ctx.strokeStyle = "#AA0000"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * v / 100, false)
            ctx.stroke()
        }
    }
    Row {
        anchors.centerIn: disc
        Text {
            textFormat: Text.PlainText
            objectName: "gaugeValue"
            text: gauge.value
            color: "#FFFFFF"
            font.pixelSize: 98 * gauge.scaleH * 0.6
        }
        Text {
            textFormat: Text.PlainText
            text: gauge.unit
            color: "#FFFFFF"
            font.pixelSize: 18 * gauge.scaleH
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12 * gauge.scaleH
        }
    }
    Text {
        textFormat: Text.PlainText
        anchors.top: disc.bottom
        anchors.topMargin: 10 * gauge.scaleH
        anchors.horizontalCenter: parent.horizontalCenter
        text: gauge.label
        color: "#C1C7C9"
        font.pixelSize: 15 * gauge.scaleH
    }
}
