import QtQuick 2.15

// One lighting-effect tile: icon and name; highlighted while chosen.
Rectangle {
    id: tile
    property int effect: 1
    property string name: ""
    property string iconSource: ""
    property bool chosen: false
    property real scaleH: 1
    signal clicked(int effect)
    radius: 6 * scaleH
    color: chosen ? "#880000" : (area.containsMouse ? "#1E1E1E" : "#121212")
    border.color: chosen ? "#AA0000" : "#313131"
    border.width: 1
    Image {
        id: icon
        x: 10 * tile.scaleH
        anchors.verticalCenter: parent.verticalCenter
        width: 24 * tile.scaleH
        height: width
        fillMode: Image.PreserveAspectFit
        source: tile.iconSource
    }
    Text {
        textFormat: Text.PlainText
        anchors.left: icon.right
        anchors.leftMargin: 8 * tile.scaleH
        anchors.verticalCenter: parent.verticalCenter
        text: tile.name
        color: "#D9D9D9"
        font.pixelSize: 14 * tile.scaleH
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.clicked(tile.effect)
    }
}
