import QtQuick 2.15

// A small right triangle: top left, top right and bottom left corners.
Canvas {
    width: 12
    height: 12
    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = "#070707"
        ctx.beginPath()
        ctx.moveTo(0, 0)
        ctx.lineTo(12, 0)
        ctx.lineTo(0, 12)
        ctx.closePath()
        ctx.fill()
    }
}
