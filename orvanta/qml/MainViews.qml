import QtQuick 2.15
import QtQuick.Controls 2.15
import my.util 1.0
import "components"
import "components/gpu" as Notices

// Everything of the window past the intro: the device carousel and its
// header, the device pages' loaders, the information page, the masks, the
// update panel and the tray. main.qml builds it once the intro is on screen
// (or at once when something needs it first); its handlers reach these
// items through the window's properties of the same names.
Item {
    id: views

    property alias mainView: mainView
    property alias header: header
    property alias carouselArea: carouselArea
    property alias noDeviceView: noDeviceView
    property alias mainPathView: mainPathView
    property alias leftArrow: leftArrow
    property alias rightArrow: rightArrow
    property alias backButton: backButton
    property alias infoPage: infoPage
    property alias maskMainGUI: maskMainGUI
    property alias dynamicLoaderMaskMainGUI: dynamicLoaderMaskMainGUI
    property alias dynamicLoader: dynamicLoader
    property alias linkNotice: linkNotice
    property alias toolRunNotice: toolRunNotice
    property alias updatePanel: updatePanel
    property alias updateNotice: updateNotice
    property alias updateNoticeFade: updateNoticeFade
    property alias systemTray: systemTray
    property alias dynamicPageGPU: dynamicPageGPU
    property alias dynamicPageMouse: dynamicPageMouse
    property alias dynamicPageKeyboard: dynamicPageKeyboard
    property alias dynamicPageHeadphone: dynamicPageHeadphone

    FontLoader { id: fontMedium; source: root.font_Kanit_Medium }
    FontLoader { id: fontRegular; source: root.font_Kanit_Regular }
    FontLoader { id: fontLight; source: root.font_Kanit_Light }

    Item {
        id: mainView
        anchors.fill: parent
        visible: false

        Rectangle {
            id: header
            width: root.width
            height: 46.5 * root.ratio_h
            color: "#070707"

            // Left-aligned: a centred text wider than its item would start
            // left of the margin.
            MTextLeft {
                objectName: "headerTitle"
                width: 300 * root.ratio_h
                height: 30 * root.ratio_h
                anchors.left: parent.left
                anchors.leftMargin: 30 * root.ratio_h
                anchors.verticalCenter: parent.verticalCenter
                mText: "Your Devices"
                mtextSize: 20 * root.ratio_h
                mcolor: "#FFFFFF"
                mfont: root.font_Kanit_Medium
            }
            MouseArea {
                id: dragArea
                width: parent.width - 117
                height: parent.height
                property point pressPos
                onPressed: pressPos = Qt.point(mouse.x, mouse.y)
                onPositionChanged: {
                    root.x += mouse.x - pressPos.x
                    root.y += mouse.y - pressPos.y
                }
                onClicked: infoPage.visible = false
            }
            Image {
                id: infoButton
                objectName: "infoButton"
                width: 28 * root.ratio_h
                height: 28 * root.ratio_h
                anchors.right: parent.right
                anchors.rightMargin: 30 * root.ratio_h
                anchors.verticalCenter: parent.verticalCenter
                source: configData.mouseGUI_ICON[0]
                Rectangle {
                    objectName: "headerRedDot"
                    width: 8 * root.ratio_h
                    height: width
                    radius: width / 2
                    color: "#FF2424"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    visible: root.updateAvailable
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: infoPage.visible = true
                }
            }
            Text {
                id: updateNotice
                objectName: "updateNotice"
                visible: false
                anchors.right: infoButton.right
                anchors.top: infoButton.bottom
                text: "Software update available"
                color: "#FFFFFF"
                font.pixelSize: 12 * root.ratio_h
                font.family: fontRegular.name
                NumberAnimation on opacity {
                    id: updateNoticeFade
                    running: false
                    from: 1.0
                    to: 0.0
                    duration: 3000
                    onFinished: updateNotice.visible = false
                }
            }
        }

        Item {
            id: carouselArea
            objectName: "carouselArea"
            anchors.top: header.bottom
            width: root.width
            height: root.height - header.height

            PathView {
                id: mainPathView
                objectName: "mainPathView"
                width: 1200 * root.ratio_w
                height: 700 * root.ratio_h
                anchors.centerIn: parent
                clip: true
                model: mainPathViewModel
                snapMode: PathView.SnapToItem
                dragMargin: 200
                maximumFlickVelocity: width
                preferredHighlightBegin: 0.5
                preferredHighlightEnd: 0.5
                pathItemCount: Math.min(3, Math.max(1, mainPathViewModel.count))
                // The current card rests in the middle of the path, the others
                // a third (of three) or a half (of two) of it away on either
                // side, at 0.7 and 0.55 of its size: the path is symmetric and
                // scales with the cards, so a side card and its title stay clear
                // of the middle card and inside the view at every window size.
                readonly property real sideReach: (pathItemCount >= 3 ? 591 : 394) * root.ratio_h
                path: Path {
                    startX: mainPathView.width / 2 - mainPathView.sideReach; startY: mainPathView.height / 2 - 30 * root.ratio_h
                    PathAttribute { name: "itemScale"; value: 0.55 }
                    PathAttribute { name: "itemZ"; value: 0 }
                    PathLine { x: mainPathView.width / 2; y: mainPathView.height / 2 - 30 * root.ratio_h }
                    PathAttribute { name: "itemScale"; value: 1.0 }
                    PathAttribute { name: "itemZ"; value: 100 }
                    PathLine { x: mainPathView.width / 2 + mainPathView.sideReach; y: mainPathView.height / 2 - 30 * root.ratio_h }
                    PathAttribute { name: "itemScale"; value: 0.55 }
                    PathAttribute { name: "itemZ"; value: 0 }
                }
                delegate: Rectangle {
                    objectName: "carouselCard"
                    width: 440 * root.ratio_h
                    height: 600 * root.ratio_h
                    scale: PathView.itemScale === undefined ? 1 : PathView.itemScale
                    z: PathView.itemZ === undefined ? 0 : PathView.itemZ
                    radius: 16 * root.ratio_h
                    color: "#242424"
                    border.color: "#FFFFFF"
                    border.width: 2
                    clip: true
                    Image {
                        anchors.fill: parent
                        anchors.margins: 2 * root.ratio_h
                        source: model.image
                        fillMode: Image.PreserveAspectFit
                    }
                    Column {
                        anchors.top: parent.top
                        anchors.topMargin: 40 * root.ratio_h
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: model.deviceType === 1
                        Text { textFormat: Text.PlainText; text: model.name1; color: "#C1C7C9"; font.pixelSize: 24 * root.ratio_h; font.family: fontRegular.name; anchors.horizontalCenter: parent.horizontalCenter }
                        Text { textFormat: Text.PlainText; text: model.name2; color: "#FFFFFF"; font.pixelSize: 36 * root.ratio_h; font.family: fontMedium.name; anchors.horizontalCenter: parent.horizontalCenter }
                    }
                    Image {
                        visible: model.deviceType === 2 || model.deviceType === 3
                        anchors.top: parent.top
                        anchors.topMargin: 40 * root.ratio_h
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 300 * root.ratio_h
                        height: 60 * root.ratio_h
                        fillMode: Image.PreserveAspectFit
                        source: model.deviceType === 3 ? "qrc:/rgb_icon/05_DevicePage/home_headset.png"
                              : (model.color === "Black" ? "qrc:/rgb_icon/05_DevicePage/home_mouse black.png"
                                                         : "qrc:/rgb_icon/05_DevicePage/home_mouse white.png")
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 40 * root.ratio_h
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: model.name3
                        color: "#C1C7C9"
                        font.pixelSize: 18 * root.ratio_h
                        font.family: fontRegular.name
                    }
                    Text {
                        visible: model.isSupportRGB === 0
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 14 * root.ratio_h
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "(Does not support ARGB control)"
                        color: "#FF2424"
                        font.pixelSize: 14 * root.ratio_h
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.chooseDevice(index)
                    }
                }
            }

            Image {
                id: leftArrow
                objectName: "leftArrow"
                visible: false
                x: 70 * root.ratio_w
                y: 400 * root.ratio_h - header.height
                width: 50 * root.ratio_h
                height: 50 * root.ratio_h
                source: configData.gpuGUI_menuBarICON[0]
                MouseArea { anchors.fill: parent; onClicked: mainPathView.incrementCurrentIndex() }
            }
            Image {
                id: rightArrow
                objectName: "rightArrow"
                visible: false
                x: 1320 * root.ratio_w
                y: 400 * root.ratio_h - header.height
                width: 50 * root.ratio_h
                height: 50 * root.ratio_h
                rotation: 180
                source: configData.gpuGUI_menuBarICON[0]
                MouseArea { anchors.fill: parent; onClicked: mainPathView.decrementCurrentIndex() }
            }
        }

        Item {
            id: noDeviceView
            objectName: "noDeviceView"
            visible: false
            anchors.top: header.bottom
            width: root.width
            height: root.height - header.height
            Rectangle { x: 80 * root.ratio_w; width: 260 * root.ratio_w; height: parent.height * 0.7; anchors.verticalCenter: parent.verticalCenter; radius: 16; color: "#121212"; opacity: 0.5 }
            Rectangle { x: parent.width - 340 * root.ratio_w; width: 260 * root.ratio_w; height: parent.height * 0.7; anchors.verticalCenter: parent.verticalCenter; radius: 16; color: "#121212"; opacity: 0.5 }
            Rectangle {
                width: 440 * root.ratio_h
                height: 600 * root.ratio_h * 0.9
                anchors.centerIn: parent
                radius: 16
                color: "#1E1E1E"
                Column {
                    anchors.centerIn: parent
                    spacing: 20 * root.ratio_h
                    Image { source: configData.homePageICON[0]; width: 120 * root.ratio_h; height: width; anchors.horizontalCenter: parent.horizontalCenter }
                    Text { text: "No Device detected..."; color: "#FFFFFF"; font.pixelSize: 27 * root.ratio_h; font.family: fontRegular.name; anchors.horizontalCenter: parent.horizontalCenter }
                }
            }
        }

        Row {
            id: refreshRow
            spacing: 10 * root.ratio_h
            anchors.horizontalCenter: parent.horizontalCenter
            y: mainView.height / 1.1
            Text { text: "Can’t find your peripherals?"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; font.family: fontRegular.name; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                id: refreshButton
                objectName: "refreshButton"
                width: 110 * root.ratio_h
                height: 32 * root.ratio_h
                radius: 6
                color: refreshMouse.containsMouse ? "#323232" : "#212121"
                Row {
                    anchors.centerIn: parent
                    spacing: 6 * root.ratio_h
                    Image { source: configData.homePageICON[2]; width: 18 * root.ratio_h; height: width; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: "Refresh"; color: "#FFFFFF"; font.pixelSize: 16 * root.ratio_h; font.family: fontRegular.name; anchors.verticalCenter: parent.verticalCenter }
                }
                MouseArea { id: refreshMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.refresh() }
            }
            // "or visit FAQ" only once the server has given its address: no
            // pointer to a link that cannot be followed.
            Text { objectName: "noDeviceFaqPointer"; visible: noDeviceFaqLink.enabled; text: "or visit "; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; font.family: fontRegular.name; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: noDeviceFaqLink
                objectName: "noDeviceFaqLink"
                text: "FAQ"
                visible: enabled
                enabled: root.dynamicHomePageFAQ_Link !== ""
                color: enabled ? "#9D0000" : "#565656"
                font.underline: enabled
                font.pixelSize: 16 * root.ratio_h
                font.family: fontRegular.name
                anchors.verticalCenter: parent.verticalCenter
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.openLink(root.dynamicHomePageFAQ_Link) }
            }
        }
    }

    Loader { id: dynamicPageGPU; objectName: "dynamicPageGPU"; anchors.centerIn: parent; visible: false }
    Loader { id: dynamicPageMouse; objectName: "dynamicPageMouse"; anchors.centerIn: parent; visible: false }
    Loader { id: dynamicPageKeyboard; objectName: "dynamicPageKeyboard"; anchors.centerIn: parent; visible: false }
    Loader { id: dynamicPageHeadphone; objectName: "dynamicPageHeadphone"; anchors.centerIn: parent; visible: false }

    Image {
        id: backButton
        objectName: "backButton"
        visible: false
        x: 20 * root.ratio_h
        y: 10 * root.ratio_h
        width: 50 * root.ratio_h
        height: 50 * root.ratio_h
        source: configData.gpuGUI_menuBarICON[0]
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor
                    onClicked: if (!root.backWithinPage()) root.goBack() }
    }

    InfoPage {
        id: infoPage
        objectName: "infoPage"
        visible: false
        width: root.width
        // Below the whole header: the information icon stays whole and a
        // click on the header closes the page.
        height: root.height - header.height
        y: root.height - height
        scale_h: root.ratio_h
        appVersion: root.appVersion
        updateAvailable: root.updateAvailable
        checkFailed: root.versionCheckFailed
        checked: root.versionChecked
        updateState: root.updateStateText
        releaseNoteLink: root.dynamicHomePageReleaseNote_Link
        faqLink: root.dynamicHomePageFAQ_Link
        contactLink: root.dynamicHomePageContactUs_Link
        onLinkActivated: root.openLink(link)
        onUpdateClicked: {
            root.updateAvailable = false
            root.updateStateText = "Updating Orvanta... See "
            updatePanel.animationPlaying = true
            root.sendToWorker({ "Control": 7 })
        }
        onAutoLaunchToggled: {
            // Not before the worker has said what holds; every click after
            // that is sent, the last one's answer is what the switch shows.
            if (!root.autoLaunchWithWindows)
                return
            root.autoLaunchRequest = root.sendToWorker({ "Control": on ? 12 : 13 })
        }
        onDisplayAtStartToggled: {
            // Not stored, not shown: the next start would not do it.
            if (orvanta_worker.runWithOrWithoutGUI(on ? 1 : 0) === false) {
                root.displayAtStartCheck.checked = !on
                linkNotice.show("Display at start could not be saved: the data folder cannot be written.")
            }
        }
    }

    Rectangle {
        id: maskMainGUI
        objectName: "maskMainGUI"
        anchors.fill: parent
        color: "#000000"
        opacity: 0.95
        visible: false
        MouseArea { anchors.fill: parent; hoverEnabled: true; preventStealing: true }
        Loader { id: dynamicLoaderMaskMainGUI; objectName: "dynamicLoaderMaskMainGUI"; anchors.centerIn: parent }
    }

    Loader { id: dynamicLoader; objectName: "dynamicLoader"; anchors.centerIn: parent }


    // A link the window did not open says so here for a few seconds.
    Rectangle {
        id: linkNotice
        objectName: "linkNotice"
        property alias text: linkNoticeText.text
        function show(t) { text = t; visible = true; linkNoticeTimer.restart() }
        visible: false
        z: 100
        width: linkNoticeText.implicitWidth + 40 * root.ratio_h
        height: 38 * root.ratio_h
        radius: 6
        color: "#1E1E1E"
        border.color: "#880000"
        // In the header's empty middle: on a page it would cover a button.
        anchors.horizontalCenter: parent.horizontalCenter
        y: (46.5 * root.ratio_h - height) / 2
        Text {
            id: linkNoticeText
            anchors.centerIn: parent
            color: "#FFFFFF"
            font.pixelSize: 16 * root.ratio_h
            font.family: fontRegular.name
            textFormat: Text.PlainText
        }
        Timer { id: linkNoticeTimer; interval: 5000; onTriggered: linkNotice.visible = false }
    }

    // A firmware run of an earlier session that ended since: stays until closed.
    Notices.FailedNotice {
        id: toolRunNotice
        objectName: "toolRunNotice"
        title: "Firmware Update"
        scaleH: root.ratio_h
        anchors.centerIn: parent
    }

    UpdatePanel {
        id: updatePanel
        objectName: "updatePanel"
        visible: false
        scale_h: root.ratio_h
        x: (root.width - width) / 2
        y: 319 * root.ratio_h
        newVersion: root.appNewVersion
    }

    SystemTrayIcon {
        id: systemTray
        visible: true
        icon: "qrc:/icon/ZT_LOGO_256.ico"
        toolTip: "Zentavo Orvanta"
        onTrigger: root.showWindowFromTray()
        menu: MyMenu {
            MyAction {
                text: "Exit"
                icon: "qrc:/icon/ZT_LOGO_256.ico"
                onTriggered: root.exitProgram()
            }
        }
    }
}
