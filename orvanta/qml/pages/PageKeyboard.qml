import QtQuick 2.15
import QtQuick.Controls 2.15

// Keyboards are not offered by the device list yet; the page only marks the place.
Item {
    id: page
    width: 1440 * ratio_w
    height: 810 * ratio_h

    Column {
        anchors.centerIn: parent
        spacing: 20 * ratio_h
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Keyboard Page"
            color: "#C1C7C9"
            font.pixelSize: 24 * ratio_h
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12 * ratio_h
            Repeater {
                model: ["Main", "Next"]
                // The stock button, its size and text times the window's ratio.
                Button {
                    text: modelData
                    font.pixelSize: 14 * ratio_h
                    padding: 6 * ratio_h
                    horizontalPadding: 8 * ratio_h
                    background: Rectangle {
                        implicitWidth: 100 * ratio_h
                        implicitHeight: 40 * ratio_h
                        color: parent.down ? parent.palette.mid : parent.palette.button
                    }
                }
            }
        }
    }
}
