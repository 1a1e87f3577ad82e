import QtQuick 2.15

// Firmware update button: red when usable, grey under a cover that takes
// the clicks when not; a small busy animation while it works.
Rectangle {
    id: button
    property string text: "Update"
    property bool usable: false
    property bool busy: false
    property string icon: ""
    property color textColor: "#FFFFFF"
    // Why a grey button does nothing, said when it is clicked; empty: nothing to say.
    property string unusableReason: ""
    signal clicked()
    signal refused(string reason)

    width: (busy ? 170 : 120) * root.ratio_h
    height: 36 * root.ratio_h
    radius: 6
    color: usable ? (area.containsMouse ? "#7B0000" : "#880000") : "#313131"

    Row {
        anchors.centerIn: parent
        spacing: 6 * root.ratio_h
        Image { visible: button.icon !== ""; source: button.icon; width: 16 * root.ratio_h; height: width; anchors.verticalCenter: parent.verticalCenter }
        Text { textFormat: Text.PlainText; objectName: "fwButtonText"; text: button.text; color: button.textColor; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
        Item {
            visible: button.busy
            width: 30 * root.ratio_h; height: width
            Loader { objectName: "fwBusy"; anchors.fill: parent; source: button.busy ? "qrc:/components/Loading_UpdateFW.qml" : "" }
        }
    }
    MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: if (button.usable) button.clicked() }
    // Takes the clicks while the button is not usable.
    MouseArea {
        objectName: "fwCover"
        anchors.fill: parent
        visible: !button.usable
        onClicked: if (button.unusableReason !== "") button.refused(button.unusableReason)
    }
}
