import QtQuick 2.15

// "Unable to Complete Action" notice, closed by its own button.
Rectangle {
    id: notice
    property real scaleH: 1
    property string title: "Unable to Complete Action"
    property string message: "Please Try Again"
    // Compact, for a free place of the page: it stays until closed, so it
    // sits beside the page's controls, not over them. It grows with its
    // text, so a reason is read whole.
    width: 420 * scaleH
    height: Math.max(116 * scaleH, content.implicitHeight + 36 * scaleH)
    radius: 10 * scaleH
    color: "#1E1E1E"
    border.color: "#313131"
    visible: false
    z: 200
    function show() { visible = true }
    MouseArea { anchors.fill: parent; hoverEnabled: true }
    Image { source: "qrc:/icon/icon_warning.png"; x: 20 * notice.scaleH; width: 32 * notice.scaleH; height: width; anchors.verticalCenter: parent.verticalCenter }
    Column {
        id: content
        x: 68 * notice.scaleH
        width: notice.width - x - 48 * notice.scaleH
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6 * notice.scaleH
        Text { textFormat: Text.PlainText; text: notice.title; color: "#FFFFFF"; font.pixelSize: 18 * notice.scaleH }
        // A reason from the worker may quote a file: shown as it is written.
        Text {
            objectName: "failedNoticeMessage"
            text: notice.message
            textFormat: Text.PlainText
            width: parent.width
            // A long path breaks anywhere rather than running out of the box.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: "#C1C7C9"
            font.pixelSize: 14 * notice.scaleH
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
