import QtQuick 2.15

// One line of text centred in the item, in a font loaded by path.
Item {
    id: root
    width: 66
    height: 19
    property string mText: "RGB Effect"
    property int mtextSize: 16
    property color mcolor: "#C1C7C9"
    property string mfont: "qrc:/Kanit/Kanit-Regular.ttf"
    property bool mfontBold: false

    FontLoader { id: loader; source: root.mfont }

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: qsTr(root.mText)
        color: root.mcolor
        font.pixelSize: root.mtextSize
        font.bold: root.mfontBold
        // An unknown font path falls back to the application's default font.
        font.family: loader.status === FontLoader.Ready ? loader.name : Qt.application.font.family
    }
}
