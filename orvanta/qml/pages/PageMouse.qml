import QtQuick 2.15
import QtQuick.Controls 2.15
import "../components"
import "../components/mouse"
import "../components/gpu" as Notices
import "../js/mouseLogic.js" as ML
import "../components/MainLogic.js" as Logic

// Page of the selected mouse or receiver. Loaded into the main window's
// dynamicPageMouse; reaches the window's state and helpers through `root`.
Item {
    id: page
    objectName: "pageMouse"
    width: 1440 * root.ratio_w
    height: 810 * root.ratio_h

    // ---- page state ------------------------------------------------------------
    property int startApp: 0
    property int mousePageIndex: 1          // 1 CUSTOMIZATION, 2 PERFORMANCE, 3 COLOR
    property int controlID: 0               // PERFORMANCE sub-tab (0 = not chosen yet, shows Sensitivity)
    property int mouseConnectType: 0        // 1 2.4G, 2 cable, 3 Bluetooth
    property string busTypeName: ""
    property bool clickShowInfo: false
    // The drawer shows the power settings: read them from the mouse as the
    // Power Setting tab does, not the page's defaults.
    onClickShowInfoChanged: if (clickShowInfo && startApp === 1) sendMouse(44)
    property bool mouseBatteryLow: false
    property bool showUpdateMouseFW: true
    property int firmwareError: 0
    property bool mouseFWUpdating: false
    property int countdown: 2
    property bool settingsShown: false
    property bool firmwareRedPoint: false

    // Texts and pictures that several parts show.
    property string modeText: ""
    // The profile's name as the profile menu shows it (renamed profiles
    // included); the page's own text stands in while the menu is not there.
    property string ownProfileName: "Default Profile"
    readonly property string profileName: {
        var menu = profilePanelLoader.item
        return (menu && typeof menu.currentProfileText === "string") ? menu.currentProfileText : ownProfileName
    }
    property var profileNames: ["Profile 1", "Profile 2", "Profile 3", "Profile 4", "Profile 5"]
    property string rgbStateText: "ON"
    property int sleepMinutes: 3
    property int ecoPercent: 40
    property string homeMousePicture: ""
    property string rgbMousePicture: ""
    property color batteryColor: ML.batteryColor(root.btl_Percent, root.batteryLevel_First, root.batteryLevel_Second)

    // The panels, for tests and for the customisation panels.
    property alias performancePanel: performancePanel
    property alias lightingPanel: lightingPanel
    property alias settingsPanel: settingsPanel
    property alias infoDrawer: infoDrawer
    property alias failureNotice: failureNotice
    property alias firmwareBanner: firmwareBanner
    property alias header: header
    property alias mainArea: mainArea
    property alias buttonPanelLoader: buttonPanelLoader
    property alias macroPanelLoader: macroPanelLoader
    property alias profilePanelLoader: profilePanelLoader

    // ---- requests ----------------------------------------------------------------
    // Each request carries the selected mouse's path and ids and its own
    // keys, nothing of earlier requests. Each has the window's number, which
    // the worker's answer gives back (the number sendMouse returns; the next
    // one is mouseRequests + 1).
    readonly property int mouseRequests: root.requestSerial
    function sendMouse(runFunction, keys) {
        var d = root.mouseRequestMap(keys)
        d["Control"] = 2
        d["runFunction"] = runFunction
        return root.sendToWorker(d)
    }
    function sendControl(control, keys) {
        var d = root.mouseRequestMap(keys)
        d["Control"] = control
        return root.sendToWorker(d)
    }
    function sendListenerRequest() {
        // The ids as hexadecimal texts, the way the listener reads them
        // (the device record's, not the reply's numbers).
        background_listen.receiveDataFromQML(root.listenerRequest(2))
        background_listen.start()
    }

    // Optional hooks of the customisation panels (button, macro, profile),
    // called in this order on every mouse reply when a panel defines them:
    //   hideHookCover()          first step of every reply
    //   markLinkedProfiles(r)    after a whole-mouse read (6)
    //   applyStatus(r)           reply 299 (switch, profile names)
    //   handleMouseReply(r)      every reply, for their own codes
    //   clearTextFields()        every reply
    //   updateButtonLabels(r)    every reply that did not fail
    //   closePopups()            tab change, drawer, window size change
    // The panels reach the page by its id `page` and the window by `root`.
    function callPanels(name, arg) {
        var loaders = [buttonPanelLoader, macroPanelLoader, profilePanelLoader]
        for (var i = 0; i < loaders.length; ++i) {
            var item = loaders[i].item
            if (item && typeof item[name] === "function")
                root.guarded(function(a) { item[name](a) }, arg)
        }
    }

    // ---- frame -----------------------------------------------------------------
    function followMouseColour() {
        var white = root.mouse_color === "White"
        homeMousePicture = white ? "qrc:/icon/mouse/mouse_img/Home_WhiteMouse.png" : "qrc:/icon/mouse/mouse_img/Home_BlackMouse.png"
        rgbMousePicture = white ? "qrc:/icon/mouse/mouse_img/RGB_WhiteMouse.png" : "qrc:/icon/mouse/mouse_img/RGB_BlackMouse.png"
    }
    function clearPictures() {
        homeMousePicture = ""
        rgbMousePicture = ""
    }
    function closeOverlays() {
        performancePanel.closeColorChooser()
        clickShowInfo = false
        callPanels("closePopups")
    }
    function selectTab(index) {
        closeOverlays()
        if (mousePageIndex === 2 && index !== 2)
            performancePanel.leaveCalibration()
        mousePageIndex = index
        if (index === 1) {
            followMouseColour()
        } else if (index === 2) {
            homeMousePicture = ""
            sendMouse(44)
        } else if (index === 3) {
            followMouseColour()
            lightingPanel.updateCovers()
            sendMouse(43)
        }
    }
    // The window's "<": out of the settings view as its "Back" does.
    function backWithin() {
        if (!settingsShown)
            return false
        showSettings(false)
        return true
    }
    // The last request sent before the settings were opened: its answer,
    // and any before it, leave the settings open.
    property int settingsOpenedAfter: 0
    function showSettings(shown) {
        if (shown) {
            if (!settingsShown)
                settingsOpenedAfter = root.requestSerial
            clickShowInfo = false
            performancePanel.closeColorChooser()
        }
        settingsShown = shown
    }
    function openPerformanceSensitivity() {
        clickShowInfo = false
        selectTab(2)
        performancePanel.selectSubTab(1)
    }
    function setBatteryThresholds(first, second) {
        var t = ML.sanitizeThresholds(first, second)
        root.batteryLevel_First = t[0]
        root.batteryLevel_Second = t[1]
        performancePanel.showBatteryThresholds(t[0], t[1])
    }

    // ---- replies -------------------------------------------------------------------
    readonly property var listenerAfterReplies: [1, 2, 3, 6, 7, 9, 10, 13, 14, 16, 32, 37, 40, 42, 44, 999]

    function handleReply() {
        var r = root.currentMouseInfo
        var fn = ML.toInt(r["runFunction"], -1)
        if (fn <= 0)
            return
        var full = fn === 6 || fn === 1 || fn === 16
        root.guarded(function() { callPanels("hideHookCover") })
        if (fn === 3)
            background_listen.start()
        if (listenerAfterReplies.indexOf(fn) >= 0) {
            root.hideMaskFor(r)
            settingsPanel.stopBusyIndicators()
            sendListenerRequest()
        }
        if (fn !== 46 && fn !== 299)
            root.hideMaskFor(r)
        if (root.dongle_fw_update === 1) {
            settingsPanel.markDongleUpdate()
            root.dongle_fw_update = 0
        }
        performancePanel.closeColorChooser()

        if (full) {
            // The carousel choice may already have set type 2; a full reply
            // always brings the device part up to date.
            if (root.dev_Type === 2)
                root.guarded(deviceTypeChanged)
            root.guarded(fullReply, r)
        }
        if (fn === 13) {
            // A failed read carries no stages: the panel keeps its values.
            if (ML.toInt(r["RESULTS"], 1) !== -1)
                root.guarded(function(x) { performancePanel.showDpiReply(x, false) }, r)
            sendListenerRequest()
        }
        root.guarded(performancePanel.settingReply, r)
        if (fn === 9 || fn === 10)
            root.guarded(performancePanel.stagesAnswered, r)
        if (fn === 15)
            root.guarded(performancePanel.showCalibrationReply, r)
        if (fn === 44) {
            root.guarded(performancePanel.showPowerReply, r)
            sendListenerRequest()
        }
        if (fn === 32)
            root.guarded(lightingPanel.setAnswered, r)
        if (fn === 43 || fn === 6) {
            root.guarded(lightingPanel.showReply, r)
            sendListenerRequest()
        }
        if (fn === 299)
            callPanels("applyStatus", r)
        if (fn === 999)
            root.guarded(settingsPanel.resetFinished, r)
        callPanels("handleMouseReply", r)

        // Replies close the settings, but not the answers to the settings'
        // own "Retry" (45) and switch (48): they, and a notice about them,
        // are shown beside the control, and the user may have left the
        // settings before the answer came. Nor does the late answer to a
        // request sent before the user opened them.
        var id = ML.toInt(r["requestId"], 0)
        var sentBefore = settingsShown && id > 0 && id <= settingsOpenedAfter
        if (fn !== 20 && fn !== 45 && !(fn === 48 && settingsShown) && !sentBefore)
            showSettings(false)
        callPanels("clearTextFields")

        if (ML.toInt(r["RESULTS"], 1) === -1 && fn !== 6) {
            failureNotice.reason = Logic.refusalOf(r)
            failureNotice.visible = true
            root.hideMaskFor(r)
        } else {
            callPanels("updateButtonLabels", r)
            // The mouse holds it, but the next start will not: shown with the notice.
            if (ML.toInt(r["NotKept"], 0) === 1) {
                failureNotice.reason = Logic.refusalOf(r)
                failureNotice.visible = true
            }
        }
        if (full) {
            background_listen.start()
            root.dev_Type = -1
        }
        r["runFunction"] = -1
        sendListenerRequest()
        startApp = 1
    }

    function fullReply(r) {
        var fn = ML.toInt(r["runFunction"], -1)
        var profile = ML.toInt(r["ProfileNo"], 0)
        if (profile >= 1 && profile <= 5) {
            root.profile_No = profile
            ownProfileName = profile === 1 ? "Default Profile" : String(profileNames[profile - 1] || ("Profile " + profile))
        }
        var wired = ML.toInt(r["ReportRate_wired"], 0)
        var rf = ML.toInt(r["ReportRate_RF"], 0)
        if (wired > 0)
            root.reportRate_wired = wired
        if (rf > 0)
            root.reportRate_RF = rf
        busTypeName = String(r["BusTypeName"] === undefined ? "" : r["BusTypeName"])
        var c = ML.connection(busTypeName, root.reportRate_wired, root.reportRate_RF)
        if (c.type > 0)
            mouseConnectType = c.type
        modeText = c.mode
        if (r["name"] !== undefined)
            root.mouseName = String(r["name"])
        performancePanel.showDpiReply(r, true)
        if (fn === 6) {
            root.dynamicPageMouse.visible = true
            settingsShown = false
            callPanels("markLinkedProfiles", r)
            followMouseColour()
        }
    }

    Connections {
        target: root
        function onUpdateMousePageChanged() { root.guarded(page.handleReply) }
        function onDev_TypeChanged() { root.guarded(page.deviceTypeChanged) }
        function onDevice_indexChanged() { if (root.device_index === -1) root.guarded(page.deviceTypeChanged) }
        function onUpdateBackgroundChanged() { root.guarded(page.handleListenerEvent) }
        function onConnectErrorChanged() { if (root.connectError) root.guarded(page.connectionError) }
        function onRatio_hChanged() { page.relayout() }
        function onRatio_wChanged() { page.relayout() }
    }

    function deviceTypeChanged() {
        if (root.dev_Type === 2) {
            followMouseColour()
            lightingPanel.restartPreview()
            setBatteryThresholds(root.batteryLevel_First, root.batteryLevel_Second)
        } else if (root.dev_Type === 1 || root.dev_Type === 3 || root.device_index === -1) {
            clearPictures()
            lightingPanel.stopPreview()
        }
    }

    function relayout() {
        clickShowInfo = false
        callPanels("closePopups")
        lightingPanel.restartPreview()
    }

    // ---- listener ------------------------------------------------------------------
    function handleListenerEvent() {
        var ev = root.updateBackgroundInfo
        if (ML.toInt(ev["ErrorOpenDevice"], 0) === 1) {
            root.connectError = true
            return
        }
        if (ML.toInt(ev["Control"], -1) === 2 && String(ev["function"] || "") === "Update_BTL") {
            sendListenerRequest()
            if (settingsPanel.mouseStatusText === "New firmware available" && showUpdateMouseFW) {
                showUpdateMouseFW = false
                firmwareRedPoint = true
                firmwareBanner.show()
            }
            // Only a level the mouse really reported counts: an unknown one
            // (255, none) leaves the shown value at its placeholder 0.
            var level = ML.toInt(ev["btl_percent"], -1)
            if (level >= 0 && level <= 100) {
                var step = ML.lowBatteryStep(level, mouseBatteryLow)
                mouseBatteryLow = step[1]
                if (step[0])
                    root.systemTray.showMessageMouseBtl("Low Battery", "Mouse battery is running low (20%)")
            }
        }
    }

    // Back to an empty carousel and look for the devices again. This page
    // is unloaded last, once nothing more runs in it.
    function returnToCarousel() {
        root.gpuNum = 0
        root.mouseNum = 0
        root.headphoneNum = 0
        root.keyboardNum = 0
        root.devices_Info = []
        root.mainPathViewModel.clear()
        root.device_index = -1
        root.dev_Type = -1
        root.dynamicPageGPU.source = ""
        root.dynamicPageGPU.visible = false
        root.dynamicPageHeadphone.source = ""
        root.dynamicPageHeadphone.visible = false
        root.dynamicPageKeyboard.source = ""
        root.dynamicPageKeyboard.visible = false
        root.showMainView()
        root.backButton.visible = false
        root.sendToWorker({ "Control": 0 })
        var loader = root.dynamicPageMouse
        loader.visible = false
        loader.source = ""
    }

    // The mouse is gone.
    function connectionError() {
        root.showMaskBusy()
        root.connectError = false
        returnToCarousel()
    }

    // ---- view ----------------------------------------------------------------------
    Rectangle { anchors.fill: parent; color: "#070707" }

    // A click anywhere closes the drawer and still reaches what it hit.
    MouseArea {
        anchors.fill: parent
        enabled: page.clickShowInfo
        z: 50
        onPressed: {
            page.clickShowInfo = false
            mouse.accepted = false
        }
    }

    Item {
        id: header
        objectName: "mouseHeader"
        visible: !page.settingsShown
        width: parent.width
        height: 70 * root.ratio_h

        Row {
            x: 90 * root.ratio_h
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10 * root.ratio_h
            Image {
                objectName: "connectionIcon"
                width: 24 * root.ratio_h; height: width
                source: ML.connectionIcon(page.mouseConnectType)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                textFormat: Text.PlainText
                objectName: "connectionText"
                text: ML.connectionText(page.mouseConnectType)
                color: "#FFFFFF"
                font.pixelSize: 16 * root.ratio_h
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { width: 20 * root.ratio_h; height: 1 }
            Image {
                objectName: "batteryIcon"
                width: 28 * root.ratio_h; height: 16 * root.ratio_h
                source: root.charging_STA === 1 ? "qrc:/icon/mouse/icon_battery_charging3.svg" : "qrc:/icon/mouse/icon_battery4.svg"
                anchors.verticalCenter: parent.verticalCenter
            }
            Rectangle {
                objectName: "batteryBar"
                width: 80 * root.ratio_h; height: 8 * root.ratio_h
                radius: height / 2
                color: "#313131"
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "batteryFill"
                    width: parent.width * Math.max(0, Math.min(100, root.btl_Percent)) / 100
                    height: parent.height
                    radius: parent.radius
                    color: page.batteryColor
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "batteryText"
                text: ML.percentText(root.btl_Percent)
                color: "#FFFFFF"
                font.pixelSize: 16 * root.ratio_h
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Row {
            id: tabs
            anchors.centerIn: parent
            spacing: 50 * root.ratio_h
            Repeater {
                model: ["CUSTOMIZATION", "PERFORMANCE", "COLOR"]
                delegate: Item {
                    objectName: "tab" + (index + 1)
                    width: tabText.width
                    height: 40 * root.ratio_h
                    Text {
                        textFormat: Text.PlainText
                        id: tabText
                        text: modelData
                        color: page.mousePageIndex === index + 1 ? "#FFFFFF" : "#9C9C9C"
                        font.pixelSize: 18 * root.ratio_h
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Rectangle {
                        objectName: "tabDot"
                        visible: page.mousePageIndex === index + 1
                        width: 6 * root.ratio_h; height: width; radius: width / 2
                        color: "#FF2424"
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: tabText.bottom
                    }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.selectTab(index + 1) }
                }
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 30 * root.ratio_h
            anchors.verticalCenter: parent.verticalCenter
            spacing: 16 * root.ratio_h
            Image {
                objectName: "infoButton"
                width: 28 * root.ratio_h; height: width
                source: "qrc:/icon/mouse/Information_icon.png"
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.clickShowInfo = !page.clickShowInfo }
            }
            Image {
                objectName: "settingsButton"
                width: 28 * root.ratio_h; height: width
                source: "qrc:/icon/mouse/Setting_LOGO.png"
                Rectangle {
                    objectName: "settingsRedPoint"
                    visible: page.firmwareRedPoint
                    width: 8 * root.ratio_h; height: width; radius: width / 2
                    color: "#FF2424"
                    anchors.right: parent.right
                    anchors.top: parent.top
                }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.showSettings(true) }
            }
        }

        Row {
            id: firmwareBanner
            objectName: "firmwareBanner"
            visible: false
            anchors.right: parent.right
            anchors.rightMargin: 30 * root.ratio_h
            anchors.top: parent.bottom
            spacing: 6 * root.ratio_h
            function show() {
                visible = true
                opacity = 1
                bannerFade.restart()
            }
            Image { source: "qrc:/icon/icon_notifs.svg"; width: 18 * root.ratio_h; height: width }
            Text { text: "Firmware update available"; color: "#FFFFFF"; font.pixelSize: 13 * root.ratio_h }
            Image { source: "qrc:/icon/homepage/icon_bell.svg"; width: 18 * root.ratio_h; height: width }
            NumberAnimation on opacity {
                id: bannerFade
                running: false
                from: 1.0; to: 0.0; duration: 3000
                onFinished: firmwareBanner.visible = false
            }
        }
    }

    Item {
        id: mainArea
        objectName: "mouseMainArea"
        visible: !page.settingsShown
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        // CUSTOMIZATION: the mouse picture with the button, macro and
        // profile panels around it (each a panel of its own, loaded when
        // it exists).
        Item {
            id: customizationArea
            objectName: "customizationArea"
            anchors.fill: parent
            visible: page.mousePageIndex === 1
            Image {
                objectName: "customizationMouse"
                anchors.centerIn: parent
                width: 420 * root.ratio_h; height: 560 * root.ratio_h
                fillMode: Image.PreserveAspectFit
                source: page.homeMousePicture
            }
            Loader {
                id: profilePanelLoader
                objectName: "profilePanelLoader"
                anchors.left: parent.left
                width: 300 * root.ratio_w
                height: parent.height
                source: "qrc:/components/mouse/MouseProfilePanel.qml"
            }
            Loader {
                id: buttonPanelLoader
                objectName: "buttonPanelLoader"
                anchors.fill: parent
                source: "qrc:/components/mouse/MouseButtonPanel.qml"
            }
            Loader {
                id: macroPanelLoader
                objectName: "macroPanelLoader"
                anchors.fill: parent
                source: "qrc:/components/mouse/MouseMacroPanel.qml"
            }
        }

        MousePerformancePanel {
            id: performancePanel
            objectName: "performancePanel"
            page: page
            anchors.fill: parent
            visible: page.mousePageIndex === 2
        }

        MouseLightingPanel {
            id: lightingPanel
            objectName: "lightingPanel"
            page: page
            anchors.fill: parent
            visible: page.mousePageIndex === 3
        }
    }

    MouseSettingsPanel {
        id: settingsPanel
        objectName: "settingsPanel"
        page: page
        anchors.fill: parent
        visible: page.settingsShown
    }

    MouseInfoDrawer {
        id: infoDrawer
        objectName: "infoDrawer"
        page: page
        z: 60
        height: parent.height - header.height
        y: header.height
        // Slides in and out; a new window size places it at once.
        property real shownPart: page.clickShowInfo ? 1 : 0
        Behavior on shownPart { NumberAnimation { duration: 200 } }
        x: page.width - width * shownPart
    }

    // "Unable to Complete Action": stays until closed.
    Notices.FailedNotice {
        id: failureNotice
        objectName: "failureNotice"
        // What our own safeguard refused, when that is why it failed.
        property string reason: ""
        message: reason === "" ? "Please Try Again" : reason
        scaleH: root.ratio_h
        border.color: "#880000"
        z: 70
        // In the page's corner: it stays until closed, so it hides none of
        // the controls it is about (a switch that failed, the next one).
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24 * root.ratio_h
    }

    Component.onCompleted: {
        followMouseColour()
        setBatteryThresholds(root.batteryLevel_First, root.batteryLevel_Second)
    }
}
