import QtQuick 2.15
import QtTest 1.15
import "contrast.js" as Contrast

// The mouse page inside the real main window, against the fake worker and
// listener: frame, reply handling, listener events and the lost device.
TestCase {
    id: testCase
    name: "MousePage"
    when: windowShown

    property alias win: fixture.win
    property alias page: fixture.page
    MousePageFixture { id: fixture }

    function enumeration(first, second) { return fixture.enumeration(first, second) }
    function fullReply(fn, extra) { return fixture.fullReply(fn, extra) }
    function workerRequests(fn) { return fixture.workerRequests(fn) }
    function find(name) {
        var o = findChild(page, name)
        verify(o !== null, "no " + name)
        return o
    }
    function init() { compare(fixture.open(), "") }
    function cleanup() { fixture.close() }

    function test_fullReplyFillsTheFrame() {
        compare(page.startApp, 1)
        compare(page.mouseConnectType, 1)
        compare(page.modeText, "2.4G - 500 Hz")
        compare(find("connectionText").text, "2.4G")
        compare(find("connectionIcon").source, "qrc:/icon/mouse/icon_2.4.svg")
        // The picture is decoded, not just named: an SVG needs Qt's image plug-in.
        tryCompare(find("connectionIcon"), "status", Image.Ready)
        compare(win.profile_No, 2)
        compare(page.homeMousePicture, "qrc:/icon/mouse/mouse_img/Home_BlackMouse.png")
        compare(win.currentMouseUUID, fixture.uuid)
        verify(!win.maskMainGUI.visible)
        compare(win.currentMouseInfo["runFunction"], -1, "the reply is marked done")
        compare(win.dev_Type, -1, "so that the next full reply changes it again")
        // Thresholds of 0 and 100 read as not set.
        compare(win.batteryLevel_First, 20)
        compare(win.batteryLevel_Second, 50)
        compare(page.performancePanel.batterySlider.first.value, 20)
        compare(page.performancePanel.batterySlider.second.value, 50)
    }

    function test_listenerGetsTheSelectedMouseAfterAFullReply() {
        orvanta_worker.emitReply(fullReply(1, { "userData": {} }))
        var req = background_listen.lastRequest
        compare(req["Control"], 2)
        compare(req["currentHID_Path"], "/dev/hidraw-sim0")
        compare(req["qStr_MCU_UUID"], fixture.uuid)
        compare(req["mouseProfile"], 2)
        compare(req["vendor_id"], "2DBF")
        compare(req["product_id"], "5036", "the receiver's, from its record")
        verify(background_listen.callCount("start") >= 1)
        compare(workerRequests(42).length, 1, "the main window asks for the lighting after 1")
    }

    function test_failureNoticeAndItsExceptions() {
        var notice = find("failureNotice")
        orvanta_worker.emitReply(fullReply(6, { "RESULTS": -1 }))
        verify(!notice.visible, "a failed full read shows no notice")
        win.showMaskBusy()
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 12, "RESULTS": -1 })
        verify(notice.visible)
        compare(findChild(notice, "failedNoticeClose").visible, true)
        verify(!win.maskMainGUI.visible)
        mouseClick(findChild(notice, "failedNoticeClose"))
        verify(!notice.visible)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 12, "RESULTS": 1 })
        verify(!notice.visible)
        // A reply without a positive code is not shown at all.
        orvanta_worker.emitReply({ "Control": 2, "runFunction": -1, "RESULTS": -1 })
        verify(!notice.visible)
    }

    function test_settingsPanelStaysAsItIsOn45AndClosesOnOtherReplies() {
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 45, "RESULTS": 1, "NXP_FW_L": 65, "RF_FW_L": 45, "Mouse_FW_Update": 0 })
        verify(!page.settingsPanel.visible, "45 opens nothing the user closed")
        page.showSettings(true)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 45, "RESULTS": 1, "NXP_FW_L": 65, "RF_FW_L": 45, "Mouse_FW_Update": 0 })
        verify(page.settingsPanel.visible, "45 leaves it open")
        verify(!page.header.visible)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 20, "RESULTS": 1 })
        verify(page.settingsPanel.visible, "20 leaves it open")
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 12, "RESULTS": 1 })
        verify(!page.settingsPanel.visible)
        verify(page.header.visible && page.mainArea.visible)
    }

    function test_tabsAskForTheirValuesAndCloseTheOverlays() {
        page.clickShowInfo = true
        page.performancePanel.openColorChooser(2)
        mouseClick(find("tab2"))
        compare(page.mousePageIndex, 2)
        compare(orvanta_worker.lastRequest["runFunction"], 44)
        compare(orvanta_worker.lastRequest["currentHID_Path"], "/dev/hidraw-sim0")
        verify(!page.clickShowInfo)
        verify(!page.performancePanel.colorChooser.visible)
        verify(page.performancePanel.visible)
        mouseClick(find("tab3"))
        compare(orvanta_worker.lastRequest["runFunction"], 43)
        verify(page.lightingPanel.visible)
        compare(page.rgbMousePicture, "qrc:/icon/mouse/mouse_img/RGB_BlackMouse.png")
        orvanta_worker.clearRequests()
        mouseClick(find("tab1"))
        compare(orvanta_worker.requestCount, 0)
        compare(page.mousePageIndex, 1)
        verify(find("customizationArea").visible)
    }

    function test_drawerShowsTheStateAndOpensSensitivity() {
        mouseClick(find("infoButton"))
        verify(page.clickShowInfo)
        tryCompare(page.infoDrawer, "x", page.width - page.infoDrawer.width)
        compare(findChild(page.infoDrawer, "drawerMode").text, "2.4G - 500 Hz")
        compare(findChild(page.infoDrawer, "drawerDpi").text, "1200")
        compare(findChild(page.infoDrawer, "drawerBattery").text, win.btl_Percent + " %")
        compare(findChild(page.infoDrawer, "drawerSleep").text, "3 min")
        compare(findChild(page.infoDrawer, "drawerEco").text, "40 %")
        compare(findChild(page.infoDrawer, "drawerRgb").text, "ON", "the reply's colour was 0, 255, 0")
    }

    function test_drawerShowsTheRenamedProfile() {
        var menu = page.profilePanelLoader.item
        menu.profile_name_list = ["Game", "Raid", "Profile 4", "Profile 5"]
        // The mouse reports profile 2 (the fixture's full reply).
        orvanta_worker.emitReply(fullReply(6, { "hasProfileName": 0 }))
        compare(menu.currentProfileText, "Game")
        compare(findChild(page.infoDrawer, "drawerProfile").text, "Game")
        orvanta_worker.emitReply(fullReply(6, { "ProfileNo": 1 }))
        compare(findChild(page.infoDrawer, "drawerProfile").text, "Default Profile")
    }

    function test_drawerShortensALongProfileName() {
        var name = "A profile name of forty-four characters long"
        page.profilePanelLoader.item.profile_name_list = [name, "Raid", "Profile 4", "Profile 5"]
        orvanta_worker.emitReply(fullReply(6, { "hasProfileName": 0 }))
        mouseClick(find("infoButton"))
        tryCompare(page.infoDrawer, "x", page.width - page.infoDrawer.width)
        var text = findChild(page.infoDrawer, "drawerProfile")
        compare(text.text, name)
        verify(text.truncated)
        verify(text.mapToItem(page.infoDrawer, text.width, 0).x <= page.infoDrawer.width, "ends inside the drawer")
    }

    function test_batteryEventsAndTheLowBatteryNotice() {
        var sent = orvanta_worker.requestCount
        var steps = [[19, 1], [19, 1], [20, 1], [21, 1], [19, 2]]
        for (var i = 0; i < steps.length; ++i) {
            background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": steps[i][0],
                                          "check_charging": 0, "ErrorOpenDevice": 0 })
            compare(win.systemTray.messages.length, steps[i][1], "after " + steps[i][0])
        }
        compare(win.systemTray.messages[0][0], "Low Battery")
        compare(win.systemTray.messages[0][1], "Mouse battery is running low (20%)")
        // Nothing goes to the worker, and the mouse's map holds its identity only.
        compare(orvanta_worker.requestCount, sent)
        compare(win.dictDataforMouseWorker["runFunction"], undefined)
        compare(background_listen.lastRequest["Control"], 2)
        compare(find("batteryText").text, "19%")
        compare(String(find("batteryFill").color), "#ff0000")
        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 35, "check_charging": 1 })
        compare(String(find("batteryFill").color), "#ffd600")
        compare(find("batteryIcon").source, "qrc:/icon/mouse/icon_battery_charging3.svg")
        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 80, "check_charging": 0 })
        compare(String(find("batteryFill").color), "#00ff1a")
    }

    function test_unknownBatteryLevelGivesNoLowBatteryNotice() {
        // The carousel record carries no level, so the page starts at 0.
        compare(win.btl_Percent, 0)
        var unknown = [255, 250, undefined]
        for (var i = 0; i < unknown.length; ++i)
            background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": unknown[i],
                                          "check_charging": 1, "ErrorOpenDevice": 0 })
        compare(win.systemTray.messages.length, 0)
        compare(win.charging_STA, 1)
        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 5, "check_charging": 0 })
        compare(win.systemTray.messages.length, 1, "a known low level still warns")
    }

    function test_firmwareBannerOnceWithTheBatteryEvent() {
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 46, "RESULTS": 1, "NXP_FW_L": 65, "RF_FW_L": 45, "Mouse_FW_Update": 1 })
        compare(page.settingsPanel.mouseStatusText, "New firmware available")
        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 80, "check_charging": 0 })
        verify(page.firmwareBanner.visible)
        verify(find("settingsRedPoint").visible)
        verify(!page.showUpdateMouseFW)
    }

    function test_lostDeviceEmptiesTheCarouselAndEnumerates() {
        background_listen.emitReply({ "Control": 2, "function": "", "ErrorOpenDevice": 1 })
        compare(orvanta_worker.lastRequest["Control"], 0)
        verify(!win.connectError)
        compare(win.listenerRequest(2)["ErrorOpenDevice"], undefined, "the next listener request carries no error")
        compare(win.mainPathViewModel.count, 0)
        compare(win.devices_Info.length, 0)
        compare(win.device_index, -1)
        compare(win.dev_Type, -1)
        verify(win.maskMainGUI.visible)
        verify(win.mainView.visible)
        tryCompare(win.dynamicPageMouse, "item", null)
        // The enumeration that follows brings the mouse back.
        orvanta_worker.emitReply(enumeration(20, 50))
        compare(win.mainPathViewModel.count, 1)
        verify(!win.maskMainGUI.visible)
    }

    function test_windowSizeChangeClosesTheDrawerAndKeepsThePreview() {
        page.selectTab(3)
        page.clickShowInfo = true
        win.width = 1600
        tryCompare(win, "ratio_w", 1600 / 1440)
        verify(!page.clickShowInfo)
        verify(page.lightingPanel.preview.running)
        compare(page.width, 1600)
    }

    function test_editProfilePanelEndsInsideTheWindow_data() {
        return [ { tag: "1440x810", w: 1440, h: 810 }, { tag: "1440x900", w: 1440, h: 900 } ]
    }
    function test_editProfilePanelEndsInsideTheWindow(data) {
        win.width = data.w
        win.height = data.h
        tryCompare(win, "ratio_h", Math.min(data.h / 810, data.w / 1440))
        page.selectTab(1)
        var pp = page.profilePanelLoader.item
        verify(pp !== null)
        pp.setAppSpecific(true)
        pp.openEditPanel(0, true)
        var edit = findChild(pp, "profileEditPanel")
        verify(edit !== null)
        tryCompare(edit, "opened", true)
        waitForRendering(win.contentItem)
        var frame = edit.background
        var bottom = frame.mapToItem(win.contentItem, 0, frame.height).y
        verify(bottom <= win.height, "the panel ends at " + bottom + " in a window of " + win.height)
        // Its parts stay inside it; the list gives up the room it lacks.
        var save = findChild(edit.contentItem, "profileEditSave")
        var saveBottom = save.mapToItem(win.contentItem, 0, save.height).y
        verify(saveBottom <= bottom, "Save ends at " + saveBottom + " below the panel's " + bottom)
        var list = findChild(edit.contentItem, "appList")
        verify(list.visible && list.height > 0)
        pp.cancelEditPanel()
    }

    // The edit panel leaves every button label around the picture whole.
    function test_editProfilePanelCoversNoButtonLabel_data() {
        return [ { tag: "1365x768", w: 1365, h: 768 }, { tag: "1440x900", w: 1440, h: 900 },
                 { tag: "1920x1080", w: 1920, h: 1080 } ]
    }
    function test_editProfilePanelCoversNoButtonLabel(data) {
        win.width = data.w
        win.height = data.h
        tryCompare(win, "ratio_h", Math.min(data.h / 810, data.w / 1440))
        page.selectTab(1)
        var pp = page.profilePanelLoader.item
        pp.setAppSpecific(true)
        pp.openEditPanel(0, true)
        var edit = findChild(pp, "profileEditPanel")
        tryCompare(edit, "opened", true)
        waitForRendering(win.contentItem)
        var frame = edit.background
        var right = frame.mapToItem(win.contentItem, frame.width, 0).x
        var labels = []
        function walk(it) {
            if (String(it.objectName).indexOf("buttonLabel") === 0 && it.visible)
                labels.push(it)
            for (var i = 0; i < it.children.length; ++i)
                walk(it.children[i])
        }
        walk(page.buttonPanelLoader.item)
        verify(labels.length >= 8, "the labels are there: " + labels.length)
        for (var j = 0; j < labels.length; ++j) {
            var left = labels[j].mapToItem(win.contentItem, 0, 0).x
            verify(left >= right, labels[j].objectName + " starts at " + left + ", under the panel ending at " + right)
        }
        pp.cancelEditPanel()
    }

    // The edit panel's texts, the link to add a program among them, read at 4.5:1.
    function test_editProfilePanelTextContrast() {
        page.selectTab(1)
        var pp = page.profilePanelLoader.item
        pp.setAppSpecific(true)
        pp.openEditPanel(0, true)
        var edit = findChild(pp, "profileEditPanel")
        tryCompare(edit, "opened", true)
        verify(findChild(edit.contentItem, "addApplication").visible)
        var bad = Contrast.failures(edit.contentItem, edit.background.color)
        compare(bad, [], bad.join("; "))
        pp.cancelEditPanel()
    }

    // "Add other applications manually" opens where the programs live, showing programs.
    function test_addProgramDialogStartsAtThePrograms() {
        page.selectTab(1)
        var pp = page.profilePanelLoader.item
        pp.setAppSpecific(true)
        pp.openEditPanel(0, true)
        var edit = findChild(pp, "profileEditPanel")
        tryCompare(edit, "opened", true)
        mouseClick(findChild(edit.contentItem, "addApplication"))
        var loader = findChild(pp, "addDialogLoader")
        verify(loader.active && loader.item !== null)
        var dialog = loader.item
        compare(String(dialog.folder), "file:///usr/bin")
        var filters = dialog.nameFilters
        compare(filters[0], "Programs (*)")
        verify(filters.indexOf("Application entries (*.desktop)") > 0)
        verify(filters.indexOf("Windows programs for Wine (*.exe)") > 0)
        compare(filters[filters.length - 1], "All files (*)")
        dialog.reject()
        verify(!loader.active)
        pp.cancelEditPanel()
    }

    function test_deviceTypeOfOtherDevicesClearsThePictures() {
        win.dev_Type = 3
        compare(page.homeMousePicture, "")
        compare(page.lightingPanel.preview.running, false)
    }
}
