import QtQuick 2.15

// The mouse firmware update window: what to prepare, Start, then the result.
Rectangle {
    id: win
    width: 560 * root.ratio_h
    height: 470 * root.ratio_h
    radius: 12
    color: "#1E1E1E"
    border.color: "#504E4E"

    property bool failedView: false
    property bool closeVisible: true
    property bool waiting: false
    property bool updated: false
    property bool startBusy: false
    property string startText: "Start"
    property color startTextColor: "#FFFFFF"

    signal closeClicked()
    signal startClicked()
    signal updatedClicked()
    signal retryClicked()
    signal releaseNoteClicked()

    MouseArea { anchors.fill: parent }

    Text {
        objectName: "fwWindowClose"
        visible: win.closeVisible
        text: "✕"
        color: "#FFFFFF"
        font.pixelSize: 20 * root.ratio_h
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12 * root.ratio_h
        MouseArea { anchors.fill: parent; anchors.margins: -8 * root.ratio_h; onClicked: win.closeClicked() }
    }

    Column {
        objectName: "fwUpdateView"
        visible: !win.failedView
        anchors.centerIn: parent
        spacing: 12 * root.ratio_h
        Text { text: "New in this update :"; color: "#FFFFFF"; font.pixelSize: 18 * root.ratio_h }
        Row {
            objectName: "releaseNoteRow"
            // Pointing to the notes only while they can be opened.
            visible: releaseNoteLink.enabled
            spacing: 6 * root.ratio_h
            Text { text: "Please check the full release notes for update details."; color: "#C1C7C9"; font.pixelSize: 14 * root.ratio_h }
            Text {
                id: releaseNoteLink
                objectName: "releaseNoteLink"
                text: "View Release Note"
                // Greyed and inert until the server has given its address.
                enabled: root.linkHasAddress(root.dynamicViewReleaseNote_Link)
                color: enabled ? "#9D0000" : "#565656"
                font.underline: enabled
                font.pixelSize: 14 * root.ratio_h
                MouseArea { anchors.fill: parent; cursorShape: parent.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: win.releaseNoteClicked() }
            }
        }
        Text { text: "To update firmware, please make sure :"; color: "#FFFFFF"; font.pixelSize: 16 * root.ratio_h }
        Row {
            spacing: 40 * root.ratio_h
            anchors.horizontalCenter: parent.horizontalCenter
            Column {
                spacing: 6 * root.ratio_h
                Image { source: "qrc:/icon/mouse/mouse-USB.svg"; width: 120 * root.ratio_h; height: 120 * root.ratio_h; fillMode: Image.PreserveAspectFit }
                Text { text: "Connect Device by Cable"; color: "#C1C7C9"; font.pixelSize: 13 * root.ratio_h }
            }
            Column {
                spacing: 6 * root.ratio_h
                Image { source: "qrc:/icon/mouse/mouse-off button.svg"; width: 120 * root.ratio_h; height: 120 * root.ratio_h; fillMode: Image.PreserveAspectFit }
                Text { text: "Device Off"; color: "#C1C7C9"; font.pixelSize: 13 * root.ratio_h }
            }
        }
        Text {
            objectName: "fwWaitingLine"
            visible: win.waiting
            text: "The update will take about 2 minutes"
            color: "#C1C7C9"
            font.pixelSize: 14 * root.ratio_h
            anchors.horizontalCenter: parent.horizontalCenter
        }
        MouseFwButton {
            objectName: "fwStartButton"
            visible: !win.updated
            anchors.horizontalCenter: parent.horizontalCenter
            usable: !win.startBusy
            busy: win.startBusy
            text: win.startText
            textColor: win.startTextColor
            onClicked: win.startClicked()
        }
        MouseFwButton {
            objectName: "fwUpdatedButton"
            visible: win.updated
            anchors.horizontalCenter: parent.horizontalCenter
            usable: true
            text: "Updated"
            icon: "qrc:/icon/mouse/success.svg"
            onClicked: win.updatedClicked()
        }
    }

    Column {
        objectName: "fwFailedView"
        visible: win.failedView
        anchors.centerIn: parent
        spacing: 12 * root.ratio_h
        Image { source: "qrc:/icon/mouse/calibration/calibration_failed.png"; width: 120 * root.ratio_h; height: width; anchors.horizontalCenter: parent.horizontalCenter }
        Text { text: "Please make sure device is off and"; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h; anchors.horizontalCenter: parent.horizontalCenter }
        Text { text: "connected by cable"; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h; anchors.horizontalCenter: parent.horizontalCenter }
        MouseFwButton {
            objectName: "fwRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            usable: true
            text: "Retry"
            icon: "qrc:/icon/homepage/icon_refresh.png"
            onClicked: win.retryClicked()
        }
    }
}
