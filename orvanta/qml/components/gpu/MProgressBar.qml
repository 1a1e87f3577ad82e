import QtQuick 2.15

// Bar gauge: label, value and unit above a bar filled from minimum to maximum.
Item {
    id: bar
    property int value: 0
    property int minimum: 0
    property int maximum: 100
    property string label: ""
    property string unit: ""
    property real scaleH: 1
    // Share of the bar that is filled, 0..1; an empty range fills nothing.
    readonly property real fill: maximum > minimum
                                 ? Math.max(0, Math.min(1, (value - minimum) / (maximum - minimum))) : 0
    width: 400 * scaleH
    height: 50 * scaleH

    Text {
        textFormat: Text.PlainText
        anchors.left: parent.left
        anchors.top: parent.top
        text: bar.label
        color: "#C1C7C9"
        font.pixelSize: 15 * bar.scaleH
    }
    Text {
        textFormat: Text.PlainText
        objectName: "barValue"
        anchors.right: parent.right
        anchors.top: parent.top
        text: bar.value + " " + bar.unit
        color: "#FFFFFF"
        font.pixelSize: 15 * bar.scaleH
    }
    Rectangle {
        id: track
        anchors.bottom: parent.bottom
        width: parent.width
        height: 10 * bar.scaleH
        radius: height / 2
        color: "#474545"
        Rectangle {
            width: parent.width * bar.fill
            height: parent.height
            radius: parent.radius
            color: "#AA0000"
        }
    }
}
