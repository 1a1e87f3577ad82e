import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import my.util 1.0
import "components"
import "components/gpu" as Notices
import "components/MainLogic.js" as Logic

ApplicationWindow {
    id: root
    width: 1440
    height: 810
    minimumWidth: 1365
    minimumHeight: 768
    visible: false
    color: "#070707"
    title: "Zentavo"

    // ---- scale -------------------------------------------------------------
    property real ratio_w: width / 1440
    // The one scale of the layout: the design's 1440x810 fitted inside the
    // window, so a taller (16:10) window never pushes content past its right edge.
    property real ratio_h: Math.min(height / 810, width / 1440)

    // ---- device lists ------------------------------------------------------
    property var devices_Info: []
    property int gpuNum: 0
    property int mouseNum: 0
    property int headphoneNum: 0
    property int keyboardNum: 0
    property var all_devices_Info: ({})
    property var dev_Info_GPU: ({})
    property var dev_Info_Mouse: ({})
    property var dev_Info_Headphone: ({})

    // ---- navigation --------------------------------------------------------
    property int dev_Type: -2
    property int dev_Type_Close: -1
    // In the tray, a read the mouse's own button asked for took the
    // show-window watch's place; its reply arms the watch again.
    property bool watchDisplaced: false
    property int device_index: -1

    // ---- long-lived request maps -------------------------------------------
    property var dictDataforWorker: ({ "Control": -1, "on_off": 1 })
    property var dictDataforMouseWorker: ({ "runFunction": -1 })
    property var dictDataforHeadphoneWorker: ({ "runFunction": -1, "volumeSlider": 0.0 })
    property var dictDataforBackgroundWorker: ({ "runFunction": -1 })
    property var dictDataforKeyboardHook: ({ "Control": -1 })
    property var mouseFunctionSettings: ({ "runFunction": 199, "currentHID_Path": "", "launch": -1,
                                           "software_path": "", "webside_path": "",
                                           "keyboard_func": ["", ""], "currentButton": 0 })

    // ---- reply state -------------------------------------------------------
    property var currentMouseInfo: ({ "runFunction": -1 })
    property var mouseMacroKeyData: ({ "runFunction": -1 })
    property var userMouseProfileData: ({ "runFunction": -1 })
    property var calib_statusData: ({ "runFunction": -1 })
    property var currentGPUInfo: ({ "runFunction": -1 })
    property var gpuLastedAction: ({ "runFunction": -1 })
    // The last stored record of each card other than gpuLastedAction's.
    property var gpuCardStates: []
    property var headphoneInfo: ({})
    property var updateBackgroundInfo: ({ "runFunction": -1 })
    property var dictDataMacroRecord: ({ "": 0 })
    property var gameMatrix: []
    property string dynamicHomePageFAQ_Link: ""
    property string dynamicHomePageReleaseNote_Link: ""
    property string dynamicHomePageContactUs_Link: ""
    property string dynamicGPUSupport_Link: ""
    property string dynamicHeadsetUserManual_Link: ""
    property string dynamicMouseUserManual_Link: ""
    property string dynamicViewReleaseNote_Link: ""
    property string appVersion: ""
    property string appNewVersion: ""
    property int dongle_fw_update: 0
    property string updateAppBtnColor: "#313131"
    property bool autoLaunchWithWindows: false
    property bool updateAvailable: false
    // What the last server reply offered; the Update click hides the markers
    // (updateAvailable) but a failed download offers the update again.
    property bool updateOffered: false
    property bool updateRunning: false
    // The last version check could not reach the server.
    property bool versionCheckFailed: false
    // A version check has answered: before that there is no verdict.
    property bool versionChecked: false
    // What the information page says of a running or failed update.
    property string updateStateText: ""

    property int updateSysInfo: 0
    property int updateGPUPage: 0
    property int updateMousePage: 0
    property int updateHeadphonePage: 0
    property int updateBackground: 0
    property int addMacro_Index: -1

    // ---- graphics-card page ------------------------------------------------
    property int gpuIndex: 0
    property int gpuValiIndex: 0
    property int syncControl: 0
    property var isSupportRGB: []
    property var gpuClassList: []
    property var realGPUindex: []
    property var mlistname: [["Red Morvale AMD", "Radeon RX 7900 XTX", "24GB GDDR6"],
                             ["Red Morvale AMD", "Radeon RX 6900 XTX", "16GB GDDR6"]]
    property int brightness_value: 100
    property int speed_value: 80
    property int r_colorGPU: 255
    property int g_colorGPU: 255
    property int b_colorGPU: 255
    property string hex_colorGPU: "000000"
    property int selectedMode: -1
    property int addFavoriteControl: 0
    property int clickChooseColorControl: 0
    property string gpu_devices_info: ""
    property string imgShowGPU_source: ""
    property var rgbModeName: ["Single Color", "Meteor", "Breathing", "Ripple", "Double Blink", "Blink", "Color Shift", "Rainbow"]
    property int isFavorite: 0
    property int favoriteIndex: -1
    property var favoriteDeleteBtn_x: [78, 208, 338, 468, 598, 728, 858]
    property var saveFavoriteDict: []
    property int getUserFavorite: 0
    property int eWidth: 162
    property int eHeight: 36
    property int showGPUControl: 1
    property int gpuUsageValue: 0
    property int gpuPowerValue: 0
    property int gpuFanSpeedValue: 0
    property int gpuVRAMUsageValue: 0
    property int gpuClockSpeedValue: 0
    property int gpuClockSpeed_Min: 0
    property int gpuClockSpeed_Max: 0
    property int gpuVRAMClockSpeedValue: 0
    property int gpuVRAMClock_Min: 0
    property int gpuVRAMClock_Max: 0
    property int gpuTemperatureValue: 0
    property int gpuHotspotTemperatureValue: 0
    property int gpuTemperature_Min: 0
    property int gpuTemperature_Max: 0
    property int gpuHotspotTemperature_Min: 0
    property int gpuHotspotTemperature_Max: 0
    property int speed: 2
    property int mappedValue: 2
    property real lightIntensity: 0.0
    property real lightStep: 0.02
    property int idxx: 1
    property int currentColorIndex: 0
    property var colorList: ["lime", "blue", "cyan", "fuchsia", "red", "orange", "greenyellow"]
    property bool is7000Class: true
    property int updateDriverControl: 0
    property int initialGPUPage: 0

    // ---- mouse page --------------------------------------------------------
    property string mouse_color: ""
    property int runKeyFunction: 0
    property string key_function: ""
    property string fw_NXPVersion: ""
    property string fw_RFVersion: ""
    property int btl_Percent: 100
    property int charging_STA: 0
    property string mouseName: ""
    property int profile_No: 0
    property int dpi_Quantity: 5
    property int dpi_Level: -1
    property int reportRate_wired: 1000
    property int reportRate_RF: 1000
    property int updateMouseDPI: 0
    property int batteryLevel_First: 0
    property int batteryLevel_Second: 0
    property string currentHID_Path: ""
    property string currentMouseUUID: ""
    property string currentMouseVendorID: ""
    property string currentMouseProductID: ""
    property bool runFirstTime: true
    property bool isSetKeyboardFunction: false
    property int dpi_X_Bar: 100
    property int dpi_Y_Bar: 100
    property bool click_InputDPI: false
    property int dpiRGB_Setting_index: -1
    property int check_X_DPI_release: 0
    property int check_Y_DPI_release: 0
    property int read_Calib_Status: -1
    property bool connectError: false
    property bool startKeyboardHook: false
    property bool bgThreadRun: false

    // ---- headset page ------------------------------------------------------
    property int headphone_getlastAction: 0
    property var headphoneCustomName: []

    // ---- shared style ------------------------------------------------------
    property color backgroundColor: "#070707"
    property string font_Kanit_Medium: "qrc:/Kanit/Kanit-Medium.ttf"
    property string font_Kanit_Regular: "qrc:/Kanit/Kanit-Regular.ttf"
    property string font_Kanit_Bold: "qrc:/Kanit/Kanit-Bold.ttf"
    property string font_Kanit_Light: "qrc:/Kanit/Kanit-Light.ttf"
    property color color_070707: "#070707"
    property color color_ffffff: "#FFFFFF"
    property color color_9C9C9C: "#9C9C9C"
    property color color_313131: "#313131"
    property color color_121212: "#121212"
    property color color_d9d9d9: "#D9D9D9"
    property color color_c1c7c9: "#C1C7C9"
    property color color_212121: "#212121"
    property color color_504e4e: "#504E4E"
    property color color_f2f3f4: "#F2F3F4"
    property color color_565656: "#565656"
    property color color_474545: "#474545"
    property color color_a80000: "#A80000"
    property color color_7e7d7d: "#7E7D7D"
    property color color_1e1e1e: "#1E1E1E"
    property color color_323232: "#323232"

    // Views that tests and pages look at by name.
    property alias mainView: mainView
    property alias noDeviceView: noDeviceView
    property alias carouselArea: carouselArea
    property alias backButton: backButton
    property alias infoPage: infoPage
    property alias updatePanel: updatePanel
    property alias maskMainGUI: maskMainGUI
    property alias introAnimation: introAnimation
    property alias mainPathView: mainPathView
    property alias leftArrow: leftArrow
    property alias rightArrow: rightArrow
    property alias systemTray: systemTray
    property alias autoLaunchSwitch: infoPage.autoLaunchSwitch
    property alias displayAtStartCheck: infoPage.displayAtStartCheck
    property alias updateButton: infoPage.updateButton

    ConfigData { id: configData }
    FontLoader { id: fontMedium; source: root.font_Kanit_Medium }
    FontLoader { id: fontRegular; source: root.font_Kanit_Regular }
    FontLoader { id: fontLight; source: root.font_Kanit_Light }

    ListModel {
        id: mainPathViewModel
        // Fields in this order: name1, name2, name3, image, opacity, color,
        // isSupportRGB, deviceType; recordIndex ties the item to its record.
        function addItem(name1, name2, name3, image, itemOpacity, itemColor, supportRGB, deviceType, recordIndex) {
            append({ "name1": name1, "name2": name2, "name3": name3, "image": image, "opacity": itemOpacity,
                     "color": itemColor, "isSupportRGB": supportRGB, "deviceType": deviceType,
                     "recordIndex": recordIndex === undefined ? count : recordIndex })
        }
    }
    property alias mainPathViewModel: mainPathViewModel
    property alias mainPathViewModelData: mainPathViewModel

    // ---- helpers -----------------------------------------------------------
    function sendToWorker(map) { orvanta_worker.receiveDataFromQML(map) }
    function sendMouseRequest(runFunction) {
        dictDataforMouseWorker["Control"] = 2
        dictDataforMouseWorker["runFunction"] = runFunction
        sendToWorker(dictDataforMouseWorker)
    }
    function showBusy() { dynamicLoader.source = "qrc:/components/Loading.qml" }
    function showMaskBusy(maskOpacity) {
        dynamicLoaderMaskMainGUI.source = "qrc:/components/Loading.qml"
        maskMainGUI.opacity = maskOpacity === undefined ? 0.95 : maskOpacity
        maskMainGUI.visible = true
    }
    function hideMask() {
        dynamicLoaderMaskMainGUI.source = ""
        maskMainGUI.visible = false
    }
    function updateBackVisibility() { backButton.visible = !mainView.visible }
    function showMainView() {
        mainView.visible = true
        header.visible = true
        carouselArea.visible = true
    }
    function showWindowFromTray() {
        dev_Type = dev_Type_Close
        root.show()
        root.raise()
        root.requestActivate()
    }
    function releaseIntro() {
        introAnimation.playing = false
        introAnimation.source = ""
        introAnimation.visible = false
        gc()
    }
    function guarded(fn, arg) {
        try {
            fn(arg)
        } catch (e) {
            console.log("Caught exception:", e.message === undefined ? e : e.message)
        }
    }
    function linkHasAddress(url) { return typeof url === "string" && url !== "" }
    function openLink(url) {
        var refusal = Logic.linkRefusal(url)
        if (refusal === "") {
            if (!orvanta_worker.openLink(url))
                linkNotice.show("The link could not be opened.")
            return
        }
        console.warn("Refused to open a link:", refusal, url)
        linkNotice.show(refusal)
    }

    // ---- reply dispatch ------------------------------------------------------
    // What a reply changes is worked out in MainLogic.js; here it is applied.
    function applySet(set) {
        for (var k in set)
            root[k] = set[k]
    }
    function applyBackground(keys) {
        for (var k in keys)
            dictDataforBackgroundWorker[k] = keys[k]
    }

    function handleWorkerReply(reply) {
        switch (Logic.workerReplyKind(reply)) {
        case "enumeration": handleEnumerationReply(reply); break
        case "gpu": handleGpuReply(reply); break
        case "mouse": handleMouseReply(reply); break
        case "headset": handleHeadsetReply(reply); break
        case "showWindow": handleShowWindowReply(reply); break
        case "update": handleUpdateReply(reply); break
        case "serverInfo": handleServerInfoReply(reply); break
        case "autoLaunch": handleAutoLaunchReply(reply); break
        case "toolRunsEnded": showToolRunsEnded(reply); break
        default: break
        }
    }

    function showToolRunsEnded(r) {
        var ended = Logic.toolRunsEndedOf(r)
        if (ended !== "") { toolRunNotice.message = ended; toolRunNotice.show() }
    }

    function handleEnumerationReply(r) {
        // Each step stands alone: a malformed part of the reply empties that
        // step only and never leaves the mask or the carousel half built.
        var steps = [
            function() { releaseIntro(); showMainView() },
            function() {
                gpuNum = 0; mouseNum = 0; headphoneNum = 0; keyboardNum = 0
                handleAutoLaunchReply(r)
            },
            function() {
                console.log("Game ID:", JSON.stringify(r["gameIDList"]))
                console.log("================== steamCategories Control = 0 ==========================")
                gameMatrix = Logic.buildGameMatrix(r)
            },
            function() {
                devices_Info = []
                mainPathViewModel.clear()
                all_devices_Info = r
                applySet(Logic.enumerationCounts(r))
                dev_Info_GPU = Logic.asMap(r["gpuDevice"])
            },
            function() { applySet(Logic.lastGpuAction(r, currentGPUInfo)) },
            function() {
                dev_Info_Mouse = Logic.asMap(r["mouseDevice"])
                dev_Info_Headphone = Logic.asMap(r["headphoneDevice"])
            },
            function() { if (gpuNum > 0) enumerationGpuSection(dev_Info_GPU) },
            function() { if (mouseNum > 0) enumerationMouseSection(dev_Info_Mouse) },
            function() { if (headphoneNum > 0) enumerationHeadsetSection(dev_Info_Headphone) },
            function() { dev_Type = dev_Type_Close; showMainView() },
            function() { showToolRunsEnded(r) },
            function() {
                console.log("=============================== Ravik device ============================")
                console.log("GPUs: ", gpuNum)
                console.log("Mouses: ", mouseNum)
                console.log("Headphones: ", headphoneNum)
                console.log("Keyboards: ", keyboardNum)
            },
            function() {
                var c = Logic.carouselState({ gpuNum: gpuNum, mouseNum: mouseNum, headphoneNum: headphoneNum,
                                              keyboardNum: keyboardNum })
                noDeviceView.visible = c.noDevice
                carouselArea.visible = !c.noDevice
                leftArrow.visible = c.arrows
                rightArrow.visible = c.arrows
            },
            function() { updateSysInfo = Logic.bump(updateSysInfo, 100) },
            function() {
                dictDataforBackgroundWorker["mouseNum"] = mouseNum
                dictDataforBackgroundWorker["Control"] = 2
                dictDataforBackgroundWorker["qStr_MCU_UUID"] = currentMouseUUID
                dictDataforBackgroundWorker["mouseProfile"] = profile_No
                background_listen.receiveDataFromQML(dictDataforBackgroundWorker)
            },
            function() {
                dictDataforMouseWorker["Control"] = 11
                sendToWorker(dictDataforMouseWorker)
            },
            function() {
                if (!Logic.carriesShowAtStart(r))
                    return
                if (Logic.showAtStart(r)) {
                    dev_Type = dev_Type_Close
                    root.show()
                    root.requestActivate()
                    infoPage.displayAtStartCheck.checked = true
                } else {
                    infoPage.displayAtStartCheck.checked = false
                }
            },
            function() {
                dynamicLoader.source = ""
                hideMask()
                updateBackVisibility()
            }
        ]
        for (var i = 0; i < steps.length; ++i)
            guarded(steps[i])
    }

    function enumerationGpuSection(gpuDevice) {
        if (String(gpuDevice["ERROR_INFO"] || "") !== "" || parseInt(gpuDevice["hasAMDGPU"]) === 0)
            return
        var entries = Logic.gpuEntries(gpuDevice, gpuNum)
        var list = devices_Info
        var classes = [], real = [], support = []
        for (var i = 0; i < entries.length; ++i) {
            var e = entries[i]
            var recordIndex = list.length
            list.push(e.record)
            classes.push(e.record["gpuClass"])
            real.push(e.record["GPUindex"])
            support.push(e.record["isSupportRGB"])
            mainPathViewModel.addItem(e.name1, e.name2, e.name3,
                                      configData.gpuGUI_devicePageICON[Logic.gpuCarouselPictureIndex(entries.length)],
                                      0.5, "", 1, 1, recordIndex)
        }
        devices_Info = list
        gpuClassList = classes
        realGPUindex = real
        isSupportRGB = support
        updateGPUPage = updateGPUPage + 1
    }

    function enumerationMouseSection(mouseDevice) {
        var m = Logic.mouseEntries(mouseDevice, mouseNum, batteryLevel_First, batteryLevel_Second)
        batteryLevel_First = m.batteryLevel_First
        batteryLevel_Second = m.batteryLevel_Second
        var list = devices_Info
        for (var i = 0; i < m.entries.length; ++i) {
            var e = m.entries[i]
            var recordIndex = list.length
            list.push(e.record)
            dictDataforBackgroundWorker[e.key] = e.record
            if (e.shown)
                mainPathViewModel.addItem("Zentavo Gaming Gear", "MOUSE", e.bus,
                                          configData.mouseGUI_ICON[e.color === "Black" ? 36 : 37],
                                          0.5, e.color, 1, 2, recordIndex)
        }
        if (m.mouse_color !== undefined) {
            mouse_color = m.mouse_color
            mouseName = m.mouseName
        }
        devices_Info = list
        dynamicPageMouse.source = "qrc:/pages/PageMouse.qml"
    }

    function enumerationHeadsetSection(headset) {
        var h = Logic.headsetEntries(headset, headphoneNum)
        headphone_getlastAction = h.headphone_getlastAction
        headphoneCustomName = h.headphoneCustomName
        var list = devices_Info
        for (var i = 0; i < h.records.length; ++i) {
            var recordIndex = list.length
            list.push(h.records[i])
            mainPathViewModel.addItem("Zentavo", "Selvane KD20", "", configData.headphoneGUI_ICON[7],
                                      0.5, "", 1, 3, recordIndex)
        }
        devices_Info = list
    }

    function handleGpuReply(r) {
        var c = Logic.gpuReplyChanges(r, { getUserFavorite: getUserFavorite, updateGPUPage: updateGPUPage })
        if (c === null)
            return
        applySet(c.set)
        applyBackground(c.background)
    }

    function handleMouseReply(r) {
        var c = Logic.mouseReplyChanges(r, {
            profile_No: profile_No, dpi_Quantity: dpi_Quantity, dpi_Level: dpi_Level, charging_STA: charging_STA,
            btl_Percent: btl_Percent, updateMousePage: updateMousePage, mouseNum: mouseNum,
            mousePageShown: dynamicPageMouse.visible })
        if (c.showBack)
            updateBackVisibility()
        applySet(c.set)
        applyBackground(c.background)
        if (c.mouseRequest >= 0)
            sendMouseRequest(c.mouseRequest)
        if (c.bumpMousePage !== undefined)
            updateMousePage = c.bumpMousePage
        if (watchDisplaced) {
            watchDisplaced = false
            if (!root.visible && c.mouseRequest < 0) {
                dictDataforWorker["Control"] = 5
                sendToWorker(dictDataforWorker)
            }
        }
    }

    function handleHeadsetReply(r) {
        applySet(Logic.headsetReplyChanges(r, { updateHeadphonePage: updateHeadphonePage }).set)
    }

    function devicePageShown() {
        return dynamicPageGPU.visible || dynamicPageMouse.visible || dynamicPageHeadphone.visible
               || dynamicPageKeyboard.visible
    }
    function handleShowWindowReply(r) {
        if (Logic.showWindowRequested(r)) {
            // A device page that was open when the window was closed stays in
            // front alone: a carousel shown under it would take its clicks.
            if (!devicePageShown())
                showMainView()
            showWindowFromTray()
        }
    }

    function handleServerInfoReply(r) {
        var c = Logic.serverInfoChanges(r, { updateRunning: updateRunning, maskVisible: maskMainGUI.visible,
                                             devicePageShown: devicePageShown() })
        applySet(c.set)
        if (!updateRunning) {
            // A fresh verdict replaces what a failed update said, and the button is usable again.
            updateStateText = ""
            infoPage.updateButton.enabled = true
        }
        updateNotice.visible = c.showNotice
        if (c.showNotice)
            updateNoticeFade.restart()
        if (c.hideMask)
            hideMask()
        if (c.workerControl >= 0) {
            dictDataforMouseWorker["Control"] = c.workerControl
            sendToWorker(dictDataforMouseWorker)
        }
    }

    function handleAutoLaunchReply(r) {
        infoPage.autoLaunchSwitch.checked = Logic.autoLaunchOn(r)
        autoLaunchWithWindows = true
        var why = Logic.refusalOf(r)
        if (why !== "")
            linkNotice.show(why)
    }

    function handleUpdateReply(r) {
        var c = Logic.updateReplyChanges(r, { progress: updatePanel.progress, appNewVersion: appNewVersion })
        if (c.failed) {
            // The download failed: take the progress down and let the user retry.
            updateRunning = false
            updatePanel.visible = false
            updatePanel.progress = 0
            hideMask()
            updatePanel.animationPlaying = false
            updateAvailable = updateOffered
            infoPage.updateButton.enabled = true
            if (c.checkFailed)
                versionCheckFailed = true
            // Said on the page and at once, not only in the log.
            updateStateText = c.failureText
            linkNotice.show(c.failureText.replace(/ See $/, ""))
            return
        }
        if (c.downloading) {
            updateRunning = true
            appNewVersion = c.appNewVersion
            maskMainGUI.visible = true
            if (c.progress > 0) {
                updatePanel.visible = true
                updatePanel.progress = c.progress
            }
        }
        if (c.install) {
            updateRunning = false
            maskMainGUI.visible = false
            updatePanel.visible = false
            root.hide()
        }
    }

    // ---- listener, hook and game list --------------------------------------
    function handleListenerReply(r) {
        // Readings of a card without a record (no ranges) leave the gauges as they are.
        var c = Logic.listenerReplyChanges(r, parseInt(r["Control"]) === 1 ? currentGpuRecord() : null,
                                           { updateBackground: updateBackground,
                                             mousePageShown: dynamicPageMouse.visible })
        if (c.mouseRequest >= 0) {
            watchDisplaced = !root.visible
            showMaskBusy()
            sendMouseRequest(c.mouseRequest)
        }
        applySet(c.set)
    }

    // The record of the card whose readings the listener sends.
    function currentGpuRecord() {
        var index = Logic.toInt(dictDataforBackgroundWorker["CurrentGPUIndex"], gpuIndex)
        for (var i = 0; i < devices_Info.length; ++i) {
            var d = devices_Info[i]
            if (d["Dev_Type"] === 1 && parseInt(d["GPUindex"]) === index)
                return d
        }
        return null
    }

    function handleHookReply(r) {
        var c = Logic.hookReplyChanges(r, { dictDataMacroRecord: dictDataMacroRecord, addMacro_Index: addMacro_Index })
        if (c.set.key_function !== undefined)
            console.log("keyboard function captured")
        applySet(c.set)
    }

    function handleGameList(r) {
        gameMatrix = gameMatrix.concat(Logic.appendedGames(r))
    }

    Connections {
        target: orvanta_worker
        function onDataChanged(reply) { root.guarded(root.handleWorkerReply, reply) }
        function onDataListChanged(reply) { root.guarded(root.handleGameList, reply) }
        function onStarted() { root.visible = true }
    }
    Connections {
        target: background_listen
        function onStarted() { console.log("----- Start background_listen -----") }
        function onDataChanged(reply) { root.guarded(root.handleListenerReply, reply) }
    }
    Connections {
        target: keyboardHook
        function onStarted() { console.log("----- Start keyboardHook -----") }
        function onDataChanged(reply) { root.guarded(root.handleHookReply, reply) }
    }

    // ---- navigation --------------------------------------------------------
    function refresh() {
        dev_Type = -1
        showBusy()
        leftArrow.visible = false
        rightArrow.visible = false
        noDeviceView.visible = false
        gpuNum = 0; mouseNum = 0; headphoneNum = 0; keyboardNum = 0
        devices_Info = []
        mainPathViewModel.clear()
        dictDataforMouseWorker["Control"] = 0
        sendToWorker(dictDataforMouseWorker)
    }

    function chooseDevice(itemIndex) {
        if (itemIndex < 0 || itemIndex >= mainPathViewModel.count)
            return
        var item = mainPathViewModel.get(itemIndex)
        var record = devices_Info[item.recordIndex]
        if (record === undefined)
            return
        dev_Type = item.deviceType
        if (item.deviceType === 1) {
            dynamicPageGPU.source = "qrc:/pages/PageGPU.qml"
            dynamicPageGPU.visible = true
            if (item.isSupportRGB === 1) {
                mainView.visible = false
                gpuIndex = Logic.toInt(record["GPUindex"], 0)
                dictDataforWorker["Control"] = 1
                dictDataforWorker["selectedMode"] = 15
                dictDataforWorker["gpuIndex"] = gpuIndex
                dictDataforWorker["brightness_value"] = brightness_value
                dictDataforWorker["speed_value"] = speed_value
                dictDataforWorker["r_color"] = r_colorGPU
                dictDataforWorker["g_color"] = g_colorGPU
                dictDataforWorker["b_color"] = b_colorGPU
                // The entry request itself asks for the favourites ("on_off" 0
                // would switch the card off instead); later ones carry the card's own.
                dictDataforWorker["on_off"] = 1
                sendToWorker(dictDataforWorker)
                if (dynamicPageGPU.item)
                    dynamicPageGPU.item.showCardState()
                dictDataforBackgroundWorker["CurrentGPUIndex"] = gpuIndex
                imgShowGPU_source = String(record["imgShowGPU_source"] || "")
            }
        } else if (item.deviceType === 2) {
            dynamicPageGPU.source = ""
            dynamicPageHeadphone.source = ""
            maskMainGUI.color = "#070707"
            showMaskBusy(0.7)
            mouse_color = item.color
            dynamicPageMouse.source = "qrc:/pages/PageMouse.qml"
            dynamicPageMouse.active = true
            dynamicPageMouse.visible = true
            runFirstTime = true
            currentHID_Path = String(record["Path"] || "")
            dictDataforMouseWorker["currentHID_Path"] = record["Path"]
            dictDataforMouseWorker["Vendor_ID"] = record["Vendor_ID"]
            dictDataforMouseWorker["Product_ID"] = record["Product_ID"]
            dictDataforMouseWorker["Usage_Page"] = record["Usage_Page"]
            dictDataforMouseWorker["Usage"] = record["Usage"]
            dictDataforBackgroundWorker["vendor_id"] = record["Vendor_ID"]
            dictDataforBackgroundWorker["product_id"] = record["Product_ID"]
            dictDataforBackgroundWorker["currentHID_Path"] = record["Path"]
            batteryLevel_First = Logic.toInt(record["BatteryLevel_First"], batteryLevel_First)
            batteryLevel_Second = Logic.toInt(record["BatteryLevel_Second"], batteryLevel_Second)
            btl_Percent = Logic.batteryOrZero(record["BTL_Percent"])
            charging_STA = Logic.toInt(record["Charging_STA"], 0)
            var info = currentMouseInfo
            info["currentHID_Path"] = record["Path"]
            info["DPI_Quantity"] = record["DPI_Quantity"]
            info["DPI_Level"] = Logic.toInt(record["DPI_Level"], -1) + 1
            info["Vendor_ID"] = record["Vendor_ID"]
            info["Product_ID"] = record["Product_ID"]
            info["Usage_Page"] = record["Usage_Page"]
            info["Usage"] = record["Usage"]
            currentMouseInfo = info
            sendMouseRequest(6)
        } else if (item.deviceType === 3) {
            dynamicPageGPU.source = ""
            dynamicPageHeadphone.source = "qrc:/pages/PageHeadphone.qml"
            dynamicPageHeadphone.visible = true
            dictDataforWorker["Control"] = 3
            dictDataforWorker["runFunction"] = 1
            sendToWorker(dictDataforWorker)
        } else if (item.deviceType === 4) {
            dynamicPageKeyboard.visible = true
            dynamicPageKeyboard.source = "qrc:/pages/PageKeyboard.qml"
        }
        header.visible = false
        carouselArea.visible = false
        mainView.visible = false
        infoPage.visible = false
        device_index = itemIndex
        dpiRGB_Setting_index = dpi_Level + 1
        updateBackVisibility()
    }

    function goBack() {
        background_listen.stopThread()
        startKeyboardHook = false
        getUserFavorite = 0
        saveFavoriteDict = []
        charging_STA = 0
        batteryLevel_First = 20
        batteryLevel_Second = 50
        showMainView()
        dynamicPageMouse.source = ""
        dynamicPageMouse.visible = false
        dynamicPageKeyboard.source = ""
        dynamicPageKeyboard.visible = false
        dynamicPageGPU.visible = false
        dynamicPageHeadphone.visible = false
        backButton.visible = false
        device_index = -1
        dev_Type = -1
        refresh()
    }

    function closeToTray() {
        console.log("Run the application in background without GUI")
        dev_Type_Close = dev_Type
        dev_Type = -1
        systemTray.showMessage("ZENTAVO ORVANTA", "The program is still running in the background.")
        startKeyboardHook = false
        dictDataforWorker["Control"] = 5
        sendToWorker(dictDataforWorker)
        orvanta_worker.start()
        root.hide()
    }

    function exitProgram() {
        systemTray.visible = false
        systemTray.onExit()
        root.hide()
        background_listen.stopThread()
        orvanta_worker.stopThread()
        Qt.quit()
    }

    onClosing: function(close) {
        close.accepted = false
        // A hidden window needs the tray's menu to come back or to end the
        // program; without a tray, closing is the only way out.
        if (systemTray.available) {
            closeToTray()
        } else {
            console.log("No system tray on this desktop: closing the window ends the program")
            exitProgram()
        }
    }

    Component.onCompleted: {
        dictDataforWorker["Control"] = 0
        sendToWorker(dictDataforWorker)
    }

    // ---- views ---------------------------------------------------------------
    AnimatedImage {
        id: introAnimation
        width: 630
        height: 354
        anchors.centerIn: parent
        source: "qrc:/rgb_icon/INTRO.gif"
        playing: true
        onCurrentFrameChanged: {
            if (frameCount > 0 && currentFrame === frameCount - 1) {
                playing = false
                if (root.dev_Type === -2)
                    root.dev_Type = -1
            }
        }
    }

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
                        anchors.margins: 2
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
                    spacing: 6
                    Image { source: configData.homePageICON[2]; width: 18 * root.ratio_h; height: width; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: "Refresh"; color: "#FFFFFF"; font.pixelSize: 16 * root.ratio_h; font.family: fontRegular.name; anchors.verticalCenter: parent.verticalCenter }
                }
                MouseArea { id: refreshMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.refresh() }
            }
            Text { text: "or visit "; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; font.family: fontRegular.name; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "noDeviceFaqLink"
                text: "FAQ"
                // Greyed and inert until the server has given its address.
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
    property alias dynamicPageGPU: dynamicPageGPU
    property alias dynamicPageMouse: dynamicPageMouse
    property alias dynamicPageKeyboard: dynamicPageKeyboard
    property alias dynamicPageHeadphone: dynamicPageHeadphone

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
    // The "<" and a page's own "Back" beside it go to the same place: a page
    // with a view open steps back out of that view first.
    function backWithinPage() {
        var loaders = [dynamicPageMouse, dynamicPageHeadphone, dynamicPageGPU, dynamicPageKeyboard]
        for (var i = 0; i < loaders.length; ++i) {
            var p = loaders[i].visible ? loaders[i].item : null
            if (p && typeof p.backWithin === "function" && p.backWithin())
                return true
        }
        return false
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
            root.dictDataforMouseWorker["Control"] = 7
            root.sendToWorker(root.dictDataforMouseWorker)
        }
        onAutoLaunchToggled: {
            if (!root.autoLaunchWithWindows)
                return
            root.dictDataforMouseWorker["Control"] = on ? 12 : 13
            root.sendToWorker(root.dictDataforMouseWorker)
            root.autoLaunchWithWindows = false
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
    property alias dynamicLoaderMaskMainGUI: dynamicLoaderMaskMainGUI

    Loader { id: dynamicLoader; objectName: "dynamicLoader"; anchors.centerIn: parent }
    property alias dynamicLoader: dynamicLoader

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
