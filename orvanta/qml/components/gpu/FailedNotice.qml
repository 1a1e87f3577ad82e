import QtQuick 2.15

// "Unable to Complete Action" notice, closed by its own button.
Rectangle {
    id: notice
    property real scaleH: 1
    property string title: "Unable to Complete Action"
    property string message: "Please Try Again"
    width: 420 * scaleH
    height: 200 * scaleH
    radius: 10 * scaleH
    color: "#1E1E1E"
    border.color: "#313131"
    visible: false
    z: 200
    function show() { visible = true }
    MouseArea { anchors.fill: parent; hoverEnabled: true }
    Column {
        anchors.centerIn: parent
        spacing: 12 * notice.scaleH
        Image { source: "qrc:/icon/icon_warning.png"; width: 36 * notice.scaleH; height: width; anchors.horizontalCenter: parent.horizontalCenter }
        Text { textFormat: Text.PlainText; text: notice.title; color: "#FFFFFF"; font.pixelSize: 20 * notice.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
        // A reason from the worker may quote a file: shown as it is written.
        Text {
            objectName: "failedNoticeMessage"
            text: notice.message
            textFormat: Text.PlainText
            width: notice.width - 40 * notice.scaleH
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            color: "#C1C7C9"
            font.pixelSize: 16 * notice.scaleH
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
    Rectangle {
        objectName: "failedNoticeClose"
        width: 32 * notice.scaleH
        height: width
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8 * notice.scaleH
        color: closeArea.containsMouse ? "#770505" : "transparent"
        radius: 4
        Text { anchors.centerIn: parent; text: "\u2715"; color: "#FFFFFF"; font.pixelSize: 16 * notice.scaleH }
        MouseArea { id: closeArea; anchors.fill: parent; hoverEnabled: true; onClicked: notice.visible = false }
    }
}
