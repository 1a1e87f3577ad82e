import QtQuick 2.15

// Page of one device class; filled in as its controls land.
Item {
    id: page
    width: 1440 * ratio_w
    height: 810 * ratio_h
    Text {
        anchors.centerIn: parent
        text: "PageHeadphone"
        color: "#C1C7C9"
        font.pixelSize: 24 * ratio_h
    }
}
