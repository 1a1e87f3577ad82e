import QtQuick 2.15
import QtQuick.Controls 2.15

// Drop-down list in the window's dark colours (the default style draws a
// light box and a white list).
ComboBox {
    id: combo
    property real scale_h: root.ratio_h
    height: 36 * scale_h
    font.pixelSize: 14 * scale_h

    background: Rectangle {
        objectName: "comboBackground"
        radius: 6 * combo.scale_h
        color: combo.hovered || combo.popup.visible ? "#323232" : "#212121"
        border.color: "#474545"
    }
    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: 10 * combo.scale_h
        rightPadding: combo.indicator.width + 6 * combo.scale_h
        text: combo.displayText
        font: combo.font
        color: "#FFFFFF"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Text {
        textFormat: Text.PlainText
        x: combo.width - width - 10 * combo.scale_h
        anchors.verticalCenter: combo.verticalCenter
        text: combo.popup.visible ? "\u25B4" : "\u25BE"
        color: "#C1C7C9"
        font.pixelSize: 14 * combo.scale_h
    }
    delegate: ItemDelegate {
        width: combo.width
        height: 32 * combo.scale_h
        highlighted: combo.highlightedIndex === index
        contentItem: Text {
            textFormat: Text.PlainText
            text: modelData
            font: combo.font
            color: "#FFFFFF"
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: index === combo.currentIndex ? "#880000" : (highlighted ? "#323232" : "#1E1E1E")
        }
    }
    popup: Popup {
        y: combo.height + 2
        width: combo.width
        implicitHeight: contentItem.implicitHeight + 2
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: combo.popup.visible ? combo.delegateModel : null
            currentIndex: combo.highlightedIndex
        }
        background: Rectangle { color: "#1E1E1E"; border.color: "#474545"; radius: 6 * combo.scale_h }
    }
}
