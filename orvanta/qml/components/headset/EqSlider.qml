import QtQuick 2.15
import "../../js/headsetLogic.js" as HeadsetLogic

// One vertical equaliser band, -10..10 dB. Press jumps to the pointer,
// dragging follows it, release rounds to a whole dB.
Item {
    id: band
    property int index: 0
    property real value: 0
    property bool interactive: true
    property real scaleH: 1
    signal released(int index, real value)
    width: 30 * scaleH
    height: 260 * scaleH

    function valueAtY(y) {
        return HeadsetLogic.sliderValueAt(track.height - (y - track.y), track.height)
    }

    Text {
        textFormat: Text.PlainText
        anchors.horizontalCenter: parent.horizontalCenter
        text: Math.round(band.value)
        color: "#D9D9D9"
        font.pixelSize: 13 * band.scaleH
    }
    Rectangle {
        id: track
        y: 24 * band.scaleH
        width: 4 * band.scaleH
        height: parent.height - 30 * band.scaleH
        anchors.horizontalCenter: parent.horizontalCenter
        color: "#D9D9D9"
        radius: width / 2
        Rectangle {
            id: handle
            width: 16 * band.scaleH
            height: width
            radius: width / 2
            color: "#D9D9D9"
            anchors.horizontalCenter: parent.horizontalCenter
            y: (1 - (band.value + 10) / 20) * track.height - height / 2
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: band.interactive
        acceptedButtons: Qt.LeftButton
        onPressed: band.value = band.valueAtY(mouse.y)
        onPositionChanged: if (pressed) band.value = band.valueAtY(mouse.y)
        onReleased: {
            band.value = HeadsetLogic.roundBand(band.value)
            band.released(band.index, band.value)
        }
    }
}
