import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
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

    // ---- keyboard ----------------------------------------------------------
    // Keys go only to what is shown: a field hidden with its page, panel or
    // editor (Back, another page) would otherwise keep the keyboard, take the
    // typing and send on Return to a device the user has left.
    // The keyboard's place when nothing shown has it: the content item would
    // hand it straight back to the hidden field its focus scopes still point to.
    Item {
        id: keysAtRest
        objectName: "keysAtRest"
        parent: root.contentItem
    }
    Connections {
        target: root.activeFocusItem
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (root.activeFocusItem && !root.activeFocusItem.visible)
                keysAtRest.forceActiveFocus()
        }
    }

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
    // The selected mouse's identity only (mouseRequestMap builds requests from it).
    property var dictDataforMouseWorker: ({})
    // The headset page's firmware window sends "volumeSlider" with its steps.
    property var dictDataforHeadphoneWorker: ({ "volumeSlider": 0.0 })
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
    // The last start-with-login request still out (-1: none).
    property int autoLaunchRequest: -1
    property bool updateAvailable: false
    // What the last server reply offered; the Update click hides the markers
    // (updateAvailable) but a failed download offers the update again.
    property bool updateOffered: false
    property bool updateRunning: false
    // The window went away for the installer: an installer that fails (ended at its bound) brings it back.
    property bool hiddenForInstall: false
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

    // Views that tests and pages look at by name. All but the intro are built
    // by `viewsLoader` once the intro is on screen; until then these are null.
    readonly property Item mainView: viewsLoader.item ? viewsLoader.item.mainView : null
    // `header` is the window's own slot: the carousel's header goes by this name.
    readonly property Item devicesHeader: viewsLoader.item ? viewsLoader.item.header : null
    readonly property Item noDeviceView: viewsLoader.item ? viewsLoader.item.noDeviceView : null
    readonly property Item carouselArea: viewsLoader.item ? viewsLoader.item.carouselArea : null
    readonly property Item backButton: viewsLoader.item ? viewsLoader.item.backButton : null
    readonly property Item infoPage: viewsLoader.item ? viewsLoader.item.infoPage : null
    readonly property Item updatePanel: viewsLoader.item ? viewsLoader.item.updatePanel : null
    readonly property Item maskMainGUI: viewsLoader.item ? viewsLoader.item.maskMainGUI : null
    readonly property Item dynamicLoaderMaskMainGUI: viewsLoader.item ? viewsLoader.item.dynamicLoaderMaskMainGUI : null
    readonly property Item dynamicLoader: viewsLoader.item ? viewsLoader.item.dynamicLoader : null
    readonly property Item linkNotice: viewsLoader.item ? viewsLoader.item.linkNotice : null
    readonly property Item toolRunNotice: viewsLoader.item ? viewsLoader.item.toolRunNotice : null
    readonly property Item updateNotice: viewsLoader.item ? viewsLoader.item.updateNotice : null
    readonly property QtObject updateNoticeFade: viewsLoader.item ? viewsLoader.item.updateNoticeFade : null
    property alias introAnimation: introAnimation
    readonly property Item mainPathView: viewsLoader.item ? viewsLoader.item.mainPathView : null
    readonly property Item leftArrow: viewsLoader.item ? viewsLoader.item.leftArrow : null
    readonly property Item rightArrow: viewsLoader.item ? viewsLoader.item.rightArrow : null
    readonly property QtObject systemTray: viewsLoader.item ? viewsLoader.item.systemTray : null
    readonly property Item dynamicPageGPU: viewsLoader.item ? viewsLoader.item.dynamicPageGPU : null
    readonly property Item dynamicPageMouse: viewsLoader.item ? viewsLoader.item.dynamicPageMouse : null
    readonly property Item dynamicPageKeyboard: viewsLoader.item ? viewsLoader.item.dynamicPageKeyboard : null
    readonly property Item dynamicPageHeadphone: viewsLoader.item ? viewsLoader.item.dynamicPageHeadphone : null
    readonly property Item autoLaunchSwitch: infoPage ? infoPage.autoLaunchSwitch : null
    readonly property Item displayAtStartCheck: infoPage ? infoPage.displayAtStartCheck : null
    readonly property Item updateButton: infoPage ? infoPage.updateButton : null

    ConfigData { id: configData }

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
    // Every request has a number of the window's, which the worker's reply
    // gives back: a reply is applied to the request it answers, never to
    // whatever is shown when it arrives. The worker gets a copy; nothing of
    // it stays behind to ride along with a later request.
    property int requestSerial: 0
    function sendToWorker(map) {
        if (map["Control"] === 0)
            listingAsked = true
        var request = {}
        for (var k in map)
            request[k] = map[k]
        requestSerial += 1
        request["requestId"] = requestSerial
        // A mouse request sent under the mask: the mask waits for its answer.
        if (request["Control"] === 2 && maskMainGUI && maskMainGUI.visible)
            maskAwaits = requestSerial
        orvanta_worker.receiveDataFromQML(request)
        return requestSerial
    }
    // A mouse request: the selected mouse's identity and the given keys only.
    readonly property var mouseDeviceKeys: ["currentHID_Path", "Vendor_ID", "Product_ID", "Usage_Page", "Usage"]
    function mouseRequestMap(keys) {
        var d = {}
        for (var i = 0; i < mouseDeviceKeys.length; ++i) {
            var v = dictDataforMouseWorker[mouseDeviceKeys[i]]
            if (v !== undefined)
                d[mouseDeviceKeys[i]] = v
        }
        if (keys)
            for (var k in keys)
                d[k] = keys[k]
        return d
    }
    function sendMouseRequest(runFunction) {
        return sendToWorker(mouseRequestMap({ "Control": 2, "runFunction": runFunction }))
    }
    function showBusy() {
        ensureViews()
        dynamicLoader.source = "qrc:/components/Loading.qml"
    }
    function showMaskBusy(maskOpacity) {
        ensureViews()
        dynamicLoaderMaskMainGUI.source = "qrc:/components/Loading.qml"
        maskMainGUI.opacity = maskOpacity === undefined ? 0.95 : maskOpacity
        maskMainGUI.visible = true
    }
    // The last mouse request sent under the mask: an earlier one's answer
    // leaves the mask up, the clicks it keeps off would be answered out of turn.
    property int maskAwaits: 0
    function hideMaskFor(reply) {
        var id = Logic.toInt(reply["requestId"], 0)
        if (id > 0 && id < maskAwaits)
            return
        hideMask()
    }
    function hideMask() {
        ensureViews()
        dynamicLoaderMaskMainGUI.source = ""
        maskMainGUI.visible = false
    }
    function updateBackVisibility() { backButton.visible = !mainView.visible }
    function showMainView() {
        mainView.visible = true
        devicesHeader.visible = true
        carouselArea.visible = true
    }
    function showWindowFromTray() {
        ensureViews()
        closedBeforeListing = false
        dev_Type = dev_Type_Close
        root.show()
        root.raise()
        root.requestActivate()
    }
    function releaseIntro() {
        introStarted = true  // a reply before the first frame: no intro to start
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
        ensureViews()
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
    // A request of the background listener, built afresh: its mode and what
    // that mode reads (the card shown, or the mouse shown with its id and
    // profile), nothing an earlier request or reply left behind.
    function listenerRequest(control) {
        var d = { "Control": control }
        if (control === 1) {
            d["CurrentGPUIndex"] = gpuIndex
        } else if (control === 2) {
            var m = dictDataforMouseWorker
            d["currentHID_Path"] = m["currentHID_Path"]
            d["vendor_id"] = m["Vendor_ID"]
            d["product_id"] = m["Product_ID"]
            d["qStr_MCU_UUID"] = currentMouseUUID
            d["mouseProfile"] = profile_No
        }
        return d
    }

    function handleWorkerReply(reply) {
        var kind = Logic.workerReplyKind(reply)
        // The pages settle their own refused requests. A refusal of one of
        // the window's own is no answer about devices or settings: it is
        // said, and nothing is shown from it.
        if (Logic.notServed(reply) && kind !== "gpu" && kind !== "mouse" && kind !== "headset") {
            handleNotServed(reply, kind)
            return
        }
        switch (kind) {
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

    // Notices of firmware runs of an earlier session, one at a time: the
    // worker marks a run told only once its notice stands in the shown
    // window (a start killed before that tells it again); the next waits
    // for the one up to be closed.
    property var toolRunQueue: []
    property string toolRunUnconfirmed: ""
    function showToolRunsEnded(r) {
        toolRunQueue = toolRunQueue.concat(Logic.toolRunsEndedOf(r))
        nextToolRunNotice()
    }
    function nextToolRunNotice() {
        if (!toolRunNotice.visible && toolRunQueue.length > 0) {
            var run = toolRunQueue[0]
            toolRunQueue = toolRunQueue.slice(1)
            toolRunUnconfirmed = run.file
            toolRunNotice.message = run.text
            toolRunNotice.show()
        }
        confirmToolRunNotice()
    }
    function confirmToolRunNotice() {
        // Up in a window the user can see: not hidden in the tray, not minimised.
        if (toolRunUnconfirmed === "" || !root.visible || root.visibility === Window.Minimized
            || !toolRunNotice || !toolRunNotice.visible)
            return
        var file = toolRunUnconfirmed
        toolRunUnconfirmed = ""
        orvanta_worker.toolRunNoticesShown([file])
    }
    onVisibilityChanged: confirmToolRunNotice()
    Connections {
        target: toolRunNotice
        function onVisibleChanged() { if (!toolRunNotice.visible) root.nextToolRunNotice() }
    }

    // A device listing was asked for and its reply has not come yet.
    property bool listingAsked: false
    property bool closedBeforeListing: false
    function handleEnumerationReply(r) {
        listingAsked = false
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
                background_listen.receiveDataFromQML(listenerRequest(2))
            },
            function() {
                sendToWorker({ "Control": 11 })
            },
            function() {
                if (!Logic.carriesShowAtStart(r))
                    return
                if (Logic.showAtStart(r)) {
                    // A window the user closed to the tray before this
                    // reply stays there.
                    if (!closedBeforeListing) {
                        dev_Type = dev_Type_Close
                        root.show()
                        root.requestActivate()
                    }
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
    }

    function handleMouseReply(r) {
        // An answer for another mouse than the page shows (the user chose
        // another meanwhile) changes nothing of this page.
        var path = r["currentHID_Path"] === undefined ? "" : String(r["currentHID_Path"])
        var shownPath = dictDataforMouseWorker["currentHID_Path"] === undefined ? ""
                                                                               : String(dictDataforMouseWorker["currentHID_Path"])
        if (path !== "" && shownPath !== "" && path !== shownPath && dynamicPageMouse.visible) {
            console.log("A mouse reply for another mouse than the one shown is not applied")
            return
        }
        var c = Logic.mouseReplyChanges(r, {
            profile_No: profile_No, dpi_Quantity: dpi_Quantity, dpi_Level: dpi_Level, charging_STA: charging_STA,
            btl_Percent: btl_Percent, updateMousePage: updateMousePage, mouseNum: mouseNum,
            mousePageShown: dynamicPageMouse.visible })
        if (c.showBack)
            updateBackVisibility()
        applySet(c.set)
        if (c.mouseRequest >= 0)
            sendMouseRequest(c.mouseRequest)
        if (c.bumpMousePage !== undefined)
            updateMousePage = c.bumpMousePage
        if (watchDisplaced) {
            watchDisplaced = false
            if (!root.visible && c.mouseRequest < 0) {
                sendToWorker({ "Control": 5 })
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
            sendToWorker({ "Control": c.workerControl })
        }
    }

    function handleNotServed(r, kind) {
        console.log("Not served:", kind)
        if (kind === "autoLaunch") {
            // The switch shows what the last answer about the entry said.
            var id = Logic.toInt(r["requestId"], -1)
            if (autoLaunchRequest < 0 || id < 0 || id >= autoLaunchRequest) {
                infoPage.autoLaunchSwitch.checked = autoLaunchHeld
                autoLaunchRequest = -1
            }
        } else if (kind === "enumeration") {
            // The carousel keeps what it shows; the busy sign goes, so the
            // user can ask again.
            dynamicLoader.source = ""
            hideMask()
        } else if (kind === "update") {
            // A download that did not start: the button is offered again.
            handleUpdateReply(r)
        }
        linkNotice.show(Logic.refusalOf(r))
    }

    // What the last answer about the autostart entry said.
    property bool autoLaunchHeld: false
    function handleAutoLaunchReply(r) {
        // A reply sent before the last switch request (the listing's, an
        // earlier click's) is not put over that click: its own answer follows.
        var id = Logic.toInt(r["requestId"], -1)
        autoLaunchHeld = Logic.autoLaunchOn(r)
        if (autoLaunchRequest < 0 || id < 0 || id >= autoLaunchRequest) {
            infoPage.autoLaunchSwitch.checked = autoLaunchHeld
            autoLaunchRequest = -1
        }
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
            if (hiddenForInstall) {
                hiddenForInstall = false
                showWindowFromTray()
            }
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
            hiddenForInstall = true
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
        var index = gpuIndex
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
        if (c.notice !== "" && linkNotice)
            linkNotice.show(c.notice)
    }

    function handleGameList(r) {
        gameMatrix = gameMatrix.concat(Logic.appendedGames(r))
    }

    Connections {
        target: orvanta_worker
        function onDataChanged(reply) { root.ensureViews(); root.guarded(root.handleWorkerReply, reply) }
        function onDataListChanged(reply) { root.guarded(root.handleGameList, reply) }
    }
    Connections {
        target: background_listen
        function onStarted() { console.log("----- Start background_listen -----") }
        function onDataChanged(reply) { root.ensureViews(); root.guarded(root.handleListenerReply, reply) }
    }
    Connections {
        target: keyboardHook
        function onStarted() { console.log("----- Start keyboardHook -----") }
        function onDataChanged(reply) { root.ensureViews(); root.guarded(root.handleHookReply, reply) }
    }

    // ---- navigation --------------------------------------------------------
    function refresh() {
        ensureViews()
        dev_Type = -1
        showBusy()
        leftArrow.visible = false
        rightArrow.visible = false
        noDeviceView.visible = false
        gpuNum = 0; mouseNum = 0; headphoneNum = 0; keyboardNum = 0
        devices_Info = []
        mainPathViewModel.clear()
        sendToWorker({ "Control": 0 })
    }

    function chooseDevice(itemIndex) {
        ensureViews()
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
                // The entry request itself asks for the favourites ("on_off" 0
                // would switch the card off instead); the page's requests carry
                // the card's own.
                sendToWorker({ "Control": 1, "selectedMode": 15, "gpuIndex": gpuIndex,
                               "brightness_value": brightness_value, "speed_value": speed_value,
                               "r_color": r_colorGPU, "g_color": g_colorGPU, "b_color": b_colorGPU, "on_off": 1 })
                if (dynamicPageGPU.item)
                    dynamicPageGPU.item.showCardState()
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
            sendToWorker({ "Control": 3, "runFunction": 1 })
        } else if (item.deviceType === 4) {
            dynamicPageKeyboard.visible = true
            dynamicPageKeyboard.source = "qrc:/pages/PageKeyboard.qml"
        }
        devicesHeader.visible = false
        carouselArea.visible = false
        mainView.visible = false
        infoPage.visible = false
        device_index = itemIndex
        dpiRGB_Setting_index = dpi_Level + 1
        updateBackVisibility()
    }

    function goBack() {
        ensureViews()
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
        ensureViews()
        console.log("Run the application in background without GUI")
        dev_Type_Close = dev_Type
        dev_Type = -1
        systemTray.showMessage("ZENTAVO ORVANTA", "The program is still running in the background.")
        startKeyboardHook = false
        // A listing asked for and not yet answered (a close during the
        // start) is not replaced by the watch: its reply's chain arms the
        // watch itself, and the window comes back with its devices.
        closedBeforeListing = listingAsked
        if (!listingAsked) {
            sendToWorker({ "Control": 5 })
        }
        orvanta_worker.start()
        root.hide()
    }

    function exitProgram() {
        ensureViews()
        systemTray.visible = false
        systemTray.onExit()
        root.hide()
        background_listen.stopThread()
        orvanta_worker.stopThread()
        Qt.quit()
    }

    onClosing: function(close) {
        ensureViews()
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
        sendToWorker({ "Control": 0 })
    }

    // ---- views ---------------------------------------------------------------
    // The intro's source is set on the turn after the window's first frame:
    // loading it at creation scans the image plugins and decodes the first
    // frame before the window can be shown.
    property bool introStarted: false
    function startIntro() {
        if (introStarted)
            return
        introStarted = true
        introAnimation.source = "qrc:/rgb_icon/INTRO.gif"
    }
    Connections {
        target: root
        enabled: !root.introStarted
        function onAfterAnimating() { Qt.callLater(root.startIntro) }
    }
    AnimatedImage {
        id: introAnimation
        // Sized and placed when it starts too: an item whose geometry changes
        // while the window is built asks whether assistive technology
        // listens, and the first such question connects to the session bus
        // (starting one if none runs) before the window can map.
        width: root.introStarted ? 630 : 0
        height: root.introStarted ? 354 : 0
        anchors.centerIn: root.introStarted ? parent : undefined
        playing: true
        onCurrentFrameChanged: {
            if (frameCount > 0 && currentFrame === frameCount - 1) {
                playing = false
                if (root.dev_Type === -2)
                    root.dev_Type = -1
            }
        }
    }

    // The "<" and a page's own "Back" beside it go to the same place: a page
    // with a view open steps back out of that view first.
    function backWithinPage() {
        ensureViews()
        var loaders = [dynamicPageMouse, dynamicPageHeadphone, dynamicPageGPU, dynamicPageKeyboard]
        for (var i = 0; i < loaders.length; ++i) {
            var p = loaders[i].visible ? loaders[i].item : null
            if (p && typeof p.backWithin === "function" && p.backWithin())
                return true
        }
        return false
    }

    // The rest of the window is built in steps between the intro's frames,
    // starting on the first turn after its first frame; a reply or a call
    // that needs it before then has the build finished at once.
    Loader {
        id: viewsLoader
        objectName: "views"
        // Sized once it builds, as the intro is (see there).
        anchors.fill: active ? parent : undefined
        active: false
        asynchronous: true
        source: "qrc:/MainViews.qml"
    }
    readonly property bool viewsBuilt: viewsLoader.status === Loader.Ready
    function ensureViews() {
        if (viewsBuilt)
            return
        // Turning the steps off finishes a build under way, or builds at once.
        viewsLoader.asynchronous = false
        viewsLoader.active = true
    }
    function startBuildingViews() {
        viewsLoader.active = true
    }
    Connections {
        target: root
        enabled: !viewsLoader.active
        function onAfterAnimating() { Qt.callLater(root.startBuildingViews) }
    }
}
