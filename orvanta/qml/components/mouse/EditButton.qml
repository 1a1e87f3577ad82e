import QtQuick 2.15

// Flat text button of the customisation editors.
Rectangle {
    id: button
    property string text: ""
    property real scale_h: 1
    property bool primary: false
    signal clicked()

    width: 120 * scale_h
    height: 36 * scale_h
    radius: 6 * scale_h
    color: !enabled ? "#313131" : (primary ? (hover.containsMouse ? "#A80000" : "#880000")
                                           : (hover.containsMouse ? "#323232" : "#212121"))
    opacity: enabled ? 1 : 0.5

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: button.text
        color: "#FFFFFF"
        font.pixelSize: 15 * button.scale_h
    }
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
