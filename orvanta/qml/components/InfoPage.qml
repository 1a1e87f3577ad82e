import QtQuick 2.15
import QtQuick.Controls 2.15
import "MainLogic.js" as Logic

// The information page: version and update, links, auto launch, window at start.
Rectangle {
    id: page
    color: "#070707"
    property real scale_h: 1.0
    property string appVersion: ""
    property bool updateAvailable: false
    property bool checkFailed: false
    property bool checked: true
    property string updateState: ""
    property string releaseNoteLink: ""
    property string faqLink: ""
    property string contactLink: ""
    property alias autoLaunchSwitch: autoLaunchSwitch
    property alias displayAtStartCheck: displayAtStartCheck
    property alias updateButton: updateButton

    signal linkActivated(string link)
    signal updateClicked()
    signal autoLaunchToggled(bool on)
    signal displayAtStartToggled(bool on)

    FontLoader { id: regular; source: "qrc:/Kanit/Kanit-Regular.ttf" }
    FontLoader { id: medium; source: "qrc:/Kanit/Kanit-Medium.ttf" }

    // Swallow clicks so nothing underneath reacts.
    MouseArea { anchors.fill: parent; hoverEnabled: true }

    // Links are shown as plain words; the address itself is never rendered
    // as markup, and the window opens it only when it is https. A link with
    // no address yet (offline) is shown greyed and does nothing.
    component LinkText: Text {
        property string url: ""
        enabled: url !== ""
        color: enabled ? "red" : "#565656"
        font.underline: enabled
        font.pixelSize: 16 * page.scale_h
        font.family: regular.name
        textFormat: Text.PlainText
        MouseArea {
            anchors.fill: parent
            cursorShape: parent.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: page.linkActivated(parent.url)
        }
    }
    component Heading: Text {
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 22 * page.scale_h
        font.family: medium.name
    }
    component Body: Text {
        textFormat: Text.PlainText
        color: "#C1C7C9"
        font.pixelSize: 16 * page.scale_h
        font.family: regular.name
    }

    Button {
        objectName: "infoBackButton"
        x: 30 * page.scale_h
        y: 20 * page.scale_h
        text: "Back"
        padding: 6 * page.scale_h
        onClicked: page.visible = false
        // In the window's dark colours, like its other buttons.
        background: Rectangle { implicitWidth: 100 * page.scale_h; implicitHeight: 40 * page.scale_h; radius: 6; color: parent.hovered ? "#323232" : "#212121" }
        contentItem: Text { text: "Back"; color: "#FFFFFF"; font.pixelSize: 15 * page.scale_h; font.family: regular.name; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
    }

    ScrollView {
        x: 300 * page.scale_h
        y: 100 * page.scale_h
        width: 900 * page.scale_h
        height: 580 * page.scale_h
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.vertical.width: 12 * page.scale_h
        ScrollBar.horizontal.height: 10 * page.scale_h
        ScrollBar.vertical.background: Rectangle { color: "#272727" }
        ScrollBar.vertical.contentItem: Rectangle { implicitWidth: 12 * page.scale_h; radius: 6; color: "#D9D9D9" }

        Column {
            spacing: 14 * page.scale_h
            width: 860 * page.scale_h

            Heading { text: "Software" }
            Row {
                spacing: 8 * page.scale_h
                Body { objectName: "versionLine"; text: "Orvanta version " + page.appVersion }
                Rectangle { objectName: "versionRedDot"; width: 8 * page.scale_h; height: 8 * page.scale_h; radius: 4; color: "#FF2424"; visible: page.updateAvailable; anchors.verticalCenter: parent.verticalCenter }
            }
            Row {
                spacing: 4 * page.scale_h
                // Without an address the line neither points to the link nor shows it.
                Body { objectName: "statusLine"; text: Logic.versionStatusText(page.updateAvailable, page.checkFailed, page.checked,
                                                                               page.updateState, page.releaseNoteLink !== "") }
                LinkText { objectName: "releaseNotesLink"; text: "Release Notes"; url: page.releaseNoteLink; visible: enabled }
            }
            Rectangle {
                id: updateButton
                objectName: "updateButton"
                width: 104 * page.scale_h
                height: 46 * page.scale_h
                radius: 6
                property bool active: page.updateAvailable && enabled
                color: active ? (updateMouse.containsMouse ? "#A80000" : "#880000") : "#313131"
                Body { anchors.centerIn: parent; text: "Update"; color: "#FFFFFF" }
                Rectangle { objectName: "updateMask"; anchors.fill: parent; radius: 6; color: "#070707"; opacity: 0.8; visible: !updateButton.active }
                MouseArea {
                    id: updateMouse
                    anchors.fill: parent
                    hoverEnabled: updateButton.active
                    onClicked: {
                        if (!updateButton.active)
                            return
                        updateButton.enabled = false
                        page.updateClicked()
                    }
                }
            }

            Heading { text: "Troubleshooting" }
            Body { text: "If you encounter any issues with your devices, feel free to" }
            Row {
                spacing: 4 * page.scale_h
                Body { text: "check if a solution is available in our " }
                LinkText { objectName: "faqLink"; text: "FAQ"; url: page.faqLink }
            }

            Heading { text: "Compatible Device" }
            Body { text: "Orvanta supports : Red Morvale Graphics Cards (6000, 7000, 9000 Series)" }
            Body { text: "and Selvane Gaming Gear; KD20 Headset and KP30 Mouse" }

            Heading { text: "Support" }
            Body { text: "If you'd like to report a problem, request a feature, or share ideas on" }
            Row {
                spacing: 4 * page.scale_h
                Body { text: "how we can improve the software, please don't hesitate to " }
                LinkText { objectName: "contactLink"; text: "Contact Us"; url: page.contactLink }
            }

            Row {
                spacing: 20 * page.scale_h
                Heading { text: "Software Auto Launch" }
                ToggleSwitch {
                    id: autoLaunchSwitch
                    scaleH: page.scale_h
                    objectName: "autoLaunchSwitch"
                    // Off until the worker says an autostart entry exists.
                    checked: false
                    onToggled: page.autoLaunchToggled(checked)
                }
            }
            Body { objectName: "autoLaunchText"; text: "When enabled, Orvanta is launched automatically when you log in." }
            Rectangle {
                width: 620 * page.scale_h
                height: 44 * page.scale_h
                color: "transparent"
                border.color: "#565656"
                radius: 6
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 10 * page.scale_h
                    spacing: 8 * page.scale_h
                    Image { source: "qrc:/icon/homepage/icon_warning.svg"; width: 22 * page.scale_h; height: width }
                    Body { text: "Disabling automatic launch will affect some features of the devices" }
                }
            }
            ScaledCheckBox {
                scaleH: page.scale_h
                id: displayAtStartCheck
                objectName: "displayAtStartCheck"
                checked: true
                text: "Display window when app starts."
                // Readable on the page's near-black (the style's own text is dark).
                palette.windowText: "#C1C7C9"
                onToggled: page.displayAtStartToggled(checked)
            }
        }
    }
}
