import QtQuick 2.15

// One mode tile of the headset page: picture and name.
Rectangle {
    id: tile
    property int option: 1
    property string name: ""
    property string picture: ""
    // chosen: the tile whose view is open (a custom mode's: with its
    // editor); playing: the mode the headset plays, outlined when its
    // editor is closed, so the fill and the editor always agree.
    property bool chosen: false
    property bool playing: false
    property real scaleH: 1
    signal clicked(int option)
    width: 160 * scaleH
    height: 150 * scaleH
    radius: 10 * scaleH
    color: chosen ? "#880000" : "#080808"
    border.color: area.containsMouse ? "#A0A0A0" : (playing && !chosen ? "#880000" : "transparent")
    border.width: playing && !chosen ? 3 * scaleH : 2
    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20 * tile.scaleH
        width: 70 * tile.scaleH
        height: width
        fillMode: Image.PreserveAspectFit
        source: tile.picture
    }
    Text {
        objectName: "tileName"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16 * tile.scaleH
        // A custom name is shown as typed, never read as markup.
        textFormat: Text.PlainText
        text: tile.name
        color: "#FFFFFF"
        font.pixelSize: 16 * tile.scaleH
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.clicked(tile.option)
    }
}
