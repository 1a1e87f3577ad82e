import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.impl 2.15

// The window's check box: the stock one's look, with its box, mark, gaps and
// text times the window's height ratio (scaleH) as the rest of the page.
CheckBox {
    id: control
    property real scaleH: 1.0
    padding: 6 * scaleH
    spacing: 6 * scaleH
    font.pixelSize: 14 * scaleH
    indicator: Rectangle {
        objectName: "checkBoxIndicator"
        implicitWidth: 28 * control.scaleH
        implicitHeight: 28 * control.scaleH
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding) : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        color: control.down ? control.palette.light : control.palette.base
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? control.palette.highlight : control.palette.mid
        ColorImage {
            anchors.centerIn: parent
            width: 14 * control.scaleH
            height: width
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.PreserveAspectFit
            defaultColor: "#353637"
            color: control.palette.text
            source: "qrc:/qt-project.org/imports/QtQuick/Controls.2/images/check.png"
            visible: control.checkState === Qt.Checked
        }
        Rectangle {
            anchors.centerIn: parent
            width: 16 * control.scaleH
            height: 3 * control.scaleH
            color: control.palette.text
            visible: control.checkState === Qt.PartiallyChecked
        }
    }
    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.palette.windowText
        verticalAlignment: Text.AlignVCenter
    }
}
