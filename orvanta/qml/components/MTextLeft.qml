import QtQuick 2.15

// Text at the top left that wraps at the item's width.
Item {
    id: root
    width: 66
    height: 19
    property string mText: "RGB Effect"
    property int mtextSize: 16
    property color mcolor: "#C1C7C9"
    property string mfont: "qrc:/Kanit/Kanit-Regular.ttf"
    property bool mfontBold: false
    property bool mfontItalic: false

    FontLoader { id: loader; source: root.mfont }

    Text {
        textFormat: Text.PlainText
        anchors.left: parent.left
        anchors.top: parent.top
        width: root.width
        wrapMode: Text.Wrap
        text: qsTr(root.mText)
        color: root.mcolor
        font.pixelSize: root.mtextSize
        font.bold: root.mfontBold
        font.italic: root.mfontItalic
        font.family: loader.status === FontLoader.Ready ? loader.name : Qt.application.font.family
    }
}
