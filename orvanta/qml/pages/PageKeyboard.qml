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
            Button { text: "Main" }
            Button { text: "Next" }
        }
    }
}
