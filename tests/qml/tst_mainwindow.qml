import QtQuick 2.15
import QtTest 1.15
import "contrast.js" as Contrast
import "qrc:/components/MainLogic.js" as Logic

// The main window against the fake worker objects: enumeration replies,
// navigation, server information, update progress and the tray.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    property var win: null

    // The keys of a mouse record in the worker's device list; a colour the
    // mouse does not report reads "Unknown".
    function mouseRecord(i, color, bus) {
        return { "Path": "/dev/hidraw-sim" + i, "Vendor_ID": "2DBF", "Product_ID": bus === "2.4G" ? "5036" : "5038",
                 "Usage_Page": "FF00", "Usage": "1", "Manufacturer": "Zentavo", "SerialNumber": "", "Product": "KP30",
                 "Interface": "1", "BusType": 1, "mouse_color": color, "name": "KP30", "BusTypeName": bus,
                 "current_MCU_UUID": "ABC" + i }
    }
    function gpuDevice(n) {
        var d = { "gpuNum": n, "ERROR_INFO": "", "hasAMDGPU": 1, "AMD_driverVersion": "6.1" }
        for (var i = 0; i < n; ++i)
            d["GPU" + i] = { "GPUindex": i + 1, "Name": "AMD Radeon RX 7900 XTX", "TotalVRAM": 24560,
                             "VRAMtype": "GDDR6", "gpuClass": 3, "isSupportRGB": 1,
                             "GPU_usage_range": "0_100", "GPU_clock_speed_range": "500_2500" }
        return d
    }
    function enumeration(gpus, mice, headsets) {
        var mouseDevice = { "mouseNum": mice.length, "BatteryLevel_First": 20, "BatteryLevel_Second": 50 }
        for (var i = 0; i < mice.length; ++i)
            mouseDevice["MOUSE" + i] = mice[i]
        return { "Control": 0, "gpuNum": gpus, "gpuDevice": gpuDevice(gpus), "mouseNum": mice.length,
                 "mouseDevice": mouseDevice, "headphoneNum": headsets,
                 "headphoneDevice": { "headphoneNum": headsets, "getlastAction": 2, "custom1_Name": "A",
                                      "custom2_Name": "B", "custom3_Name": "C" },
                 "StartwithWindows": 1, "gpuLastedAction": "", "gameIDList": ["730"],
                 "730": { "AppID": "730", "GameName": "CS", "InstallDir": "/g", "ACFPath": "", "IconPath": "",
                          "ProfileNum": 2, "Checked": true, "OpacityVisible": true } }
    }
    function requestsWithControl(fake, control) {
        var out = []
        for (var i = 0; i < fake.requests.length; ++i)
            if (fake.requests[i]["Control"] === control)
                out.push(fake.requests[i])
        return out
    }

    function init() {
        orvanta_worker.clearRequests()
        orvanta_worker.clearCalls()
        background_listen.clearRequests()
        background_listen.clearCalls()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
    }
    function cleanup() {
        win.destroy()
        win = null
    }
    // All of the window but the intro is built once the intro is on screen.
    function showWithViews() {
        win.visible = true
        tryVerify(function() { return win.viewsBuilt }, 5000, "the views follow the intro's first frame")
    }

    // The window is built with no image decoded and no item placed: the
    // intro gets its picture, size and place on the turn after the first frame.
    function test_theIntroComesFirstAndTheRestFollowsItsFirstFrame() {
        verify(!win.viewsBuilt)
        compare(win.mainView, null)
        compare(win.systemTray, null)
        verify(win.introAnimation.visible)
        compare(String(win.introAnimation.source), "")
        compare(win.introAnimation.width, 0)
        compare(win.introAnimation.x, 0)
        win.visible = true
        tryVerify(function() { return String(win.introAnimation.source) !== "" }, 5000,
                  "the intro starts after the window's first frame")
        compare(win.introAnimation.width, 630)
        compare(win.introAnimation.x, (win.contentItem.width - 630) / 2)
        tryVerify(function() { return win.viewsBuilt }, 5000, "the views follow the intro's first frame")
        verify(win.systemTray !== null)
        verify(win.introAnimation.visible, "the intro stays until the devices are known")
        verify(!win.mainView.visible)
    }

    // Devices known before the first frame: the intro is not started after them.
    function test_aDeviceListBeforeTheFirstFrameLeavesNoIntro() {
        orvanta_worker.emitReply(enumeration(0, [], 0))
        verify(!win.introAnimation.visible)
        win.visible = true
        tryVerify(function() { return win.viewsBuilt }, 5000)
        compare(String(win.introAnimation.source), "")
        verify(!win.introAnimation.visible)
    }

    // A reply that comes before the rest of the window is built builds it
    // and is applied to it.
    function test_aReplyBeforeTheViewsIsApplied_data() {
        return [
            { tag: "second start's hand-over", reply: { "Control": 5, "startGUI": 1 },
              check: function(w) { return w.visible && w.mainView.visible } },
            { tag: "device list", reply: enumeration(0, [], 0),
              check: function(w) { return w.noDeviceView.visible && w.mainView.visible && !w.introAnimation.visible } },
            { tag: "auto launch", reply: { "Control": 12, "StartwithWindows": 1 },
              check: function(w) { return w.autoLaunchSwitch.checked } },
        ]
    }
    function test_aReplyBeforeTheViewsIsApplied(data) {
        verify(!win.viewsBuilt)
        orvanta_worker.emitReply(data.reply)
        verify(win.viewsBuilt)
        verify(data.check(win))
    }

    // A reply that comes while the views are built in steps finishes the
    // build and is applied to it.
    function test_aReplyDuringTheBuildIsApplied() {
        var loader = findChild(win.contentItem, "views")
        var statusAtReply = -1
        loader.statusChanged.connect(function() {
            if (loader.status === Loader.Loading && statusAtReply === -1) {
                statusAtReply = -2
                Qt.callLater(function() {
                    if (loader.status !== Loader.Loading) {
                        // The whole build fit in one turn before the reply
                        // (a slow machine gives a step more time): again.
                        statusAtReply = -1
                        loader.active = false
                        loader.active = true
                        return
                    }
                    statusAtReply = loader.status
                    orvanta_worker.emitReply(enumeration(0, [], 0))
                })
            }
        })
        win.visible = true
        tryVerify(function() { return statusAtReply >= 0 }, 30000, "a reply came while the build was under way")
        compare(statusAtReply, Loader.Loading, "the reply came during the build")
        verify(win.viewsBuilt)
        verify(win.noDeviceView.visible)
        verify(win.mainView.visible)
        verify(!win.maskMainGUI.visible)
    }

    // The program shows the window as it completes; the worker's start
    // leaves it as it is (a window hidden meanwhile stays hidden).
    function test_startAsksForTheDevicesAndTheWorkerStartLeavesTheWindowAlone() {
        compare(orvanta_worker.requestCount, 1)
        compare(orvanta_worker.lastRequest["Control"], 0)
        verify(!win.visible)
        orvanta_worker.stopThread()
        orvanta_worker.start()
        verify(!win.visible)
    }

    function test_noDevices() {
        orvanta_worker.emitReply(enumeration(0, [], 0))
        verify(win.noDeviceView.visible)
        verify(!win.carouselArea.visible)
        verify(!win.leftArrow.visible)
        verify(win.mainView.visible)
        verify(!win.maskMainGUI.visible)
        compare(requestsWithControl(orvanta_worker, 11).length, 1, "server information follows")
        compare(background_listen.lastRequest["Control"], 2)
        compare(win.gameMatrix.length, 1)
        verify(win.gameMatrix[0]["Checked"])
        verify(win.autoLaunchSwitch.checked)
    }

    function test_carouselItemsSelectTheirOwnRecords() {
        // The mouse of unknown colour gets a record but no carousel item:
        // items must still select the right record.
        orvanta_worker.emitReply(enumeration(1, [mouseRecord(0, "Unknown", "USB"), mouseRecord(1, "Black", "2.4G")], 1))
        compare(win.devices_Info.length, 4)
        compare(win.mainPathViewModel.count, 3)
        verify(win.leftArrow.visible && win.rightArrow.visible)
        verify(!win.noDeviceView.visible)
        compare(win.mainPathViewModel.get(0).name1, "AMD GPU")
        compare(win.mainPathViewModel.get(0).name2, "Radeon RX 7900 XTX")
        compare(win.mainPathViewModel.get(0).name3, "24GB GDDR6")
        compare(win.mainPathViewModel.get(2).deviceType, 3)

        orvanta_worker.clearRequests()
        win.chooseDevice(1)
        compare(win.dev_Type, 2)
        var req = orvanta_worker.lastRequest
        compare(req["Control"], 2)
        compare(req["runFunction"], 6)
        compare(req["currentHID_Path"], "/dev/hidraw-sim1")
        verify(win.maskMainGUI.visible)
        compare(win.maskMainGUI.opacity, 0.7)
        compare(String(win.maskMainGUI.color), "#070707")
        verify(win.backButton.visible)
        compare(win.currentMouseInfo["Product_ID"], "5036")
        compare(win.currentMouseInfo["Usage_Page"], "FF00")

        orvanta_worker.clearRequests()
        win.chooseDevice(0)
        compare(orvanta_worker.lastRequest["selectedMode"], 15)
        compare(orvanta_worker.lastRequest["gpuIndex"], 1)
    }

    function test_unusablePartsOnlyEmptyTheirOwnStep() {
        // As the worker sends them when the card list broke off after one
        // card and the last lighting state is a hand-edited file.
        var r = enumeration(1, [], 1)
        r["gpuDevice"]["ERROR_INFO"] = "exception error"
        r["gpuDevice"]["hasAMDGPU"] = 0
        r["gpuLastedAction"] = { "r_color": "red" }
        win.showMaskBusy()
        orvanta_worker.emitReply(r)
        compare(win.mainPathViewModel.count, 1, "the headset still appears")
        compare(win.mainPathViewModel.get(0).deviceType, 3)
        verify(!win.maskMainGUI.visible)
        compare(requestsWithControl(orvanta_worker, 11).length, 1)
        compare(win.gameMatrix.length, 1, "the games still come")
    }

    function test_backEmptiesTheCarouselAndAsksAgain() {
        orvanta_worker.emitReply(enumeration(0, [mouseRecord(0, "White", "USB")], 0))
        win.chooseDevice(0)
        orvanta_worker.clearRequests()
        win.goBack()
        compare(background_listen.callCount("stopThread"), 1)
        compare(win.mainPathViewModel.count, 0)
        compare(win.devices_Info.length, 0)
        compare(orvanta_worker.lastRequest["Control"], 0)
        verify(!win.backButton.visible)
        compare(win.dev_Type, -1)
        compare(win.batteryLevel_First, 20)
    }

    function test_serverInformationAndUpdateMarkers() {
        orvanta_worker.emitReply({ "Control": 11, "RESULTS": 1, "appVersion": "25.02.02", "updateApp": 1, "dongle_fw_update": 1,
                                   "HomePage-FAQ-Link": "https://faq", "Mouse-UserManual-Link": "https://m" })
        verify(win.updateAvailable)
        compare(win.updateAppBtnColor, "#880000")
        compare(win.dongle_fw_update, 1)
        compare(win.dynamicHomePageFAQ_Link, "https://faq")
        compare(win.dynamicMouseUserManual_Link, "https://m")
        compare(orvanta_worker.lastRequest["Control"], 5, "the show-window watch is armed")
        orvanta_worker.emitReply({ "Control": 11, "RESULTS": 1, "appVersion": "25.02.02", "updateApp": 0, "dongle_fw_update": 0 })
        verify(!win.updateAvailable)
        compare(win.dongle_fw_update, 1, "never set back here")
        verify(!win.updateButton.active)
    }

    function test_updateProgressAndFailure() {
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 1, "InstallApp": 0, "new_version": "25.03.01", "progress": 10 })
        verify(win.updatePanel.visible)
        compare(win.updatePanel.progress, 10)
        compare(win.appNewVersion, "25.03.01")
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 1, "InstallApp": 0, "progress": 5 })
        compare(win.updatePanel.progress, 10, "progress never goes back")
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 0, "InstallApp": 0, "RESULTS": -1 })
        verify(!win.updatePanel.visible)
        verify(!win.maskMainGUI.visible)
    }

    // The window hides while the installer runs; an installer that is ended
    // at its bound brings it back with the reason.
    function test_anInstallerThatFailsBringsTheWindowBack() {
        win.visible = true
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 1, "InstallApp": 1, "updateApp": 0, "progress": 100 })
        verify(!win.visible)
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 0, "InstallApp": 0, "RESULTS": -1,
                                   "updateError": "the installer was still running after 30 minutes and was ended." })
        verify(win.visible)
        verify(win.updateStateText.indexOf("still running after 30 minutes") >= 0, win.updateStateText)
        // A failure while the window is away by the user's choice leaves it away.
        win.visible = false
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 0, "InstallApp": 0, "RESULTS": -1 })
        verify(!win.visible)
        win.visible = true
    }

    function test_failedDownloadOffersTheUpdateAgain() {
        win.visible = true
        orvanta_worker.emitReply({ "Control": 11, "RESULTS": 1, "appVersion": "25.02.02", "updateApp": 1, "dongle_fw_update": 0 })
        win.infoPage.visible = true
        verify(win.updateButton.active)
        orvanta_worker.clearRequests()
        mouseClick(win.updateButton)
        compare(orvanta_worker.lastRequest["Control"], 7)
        verify(!win.updateButton.active, "inactive while the download runs")
        verify(!win.updateAvailable, "the red dots are hidden")
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 1, "InstallApp": 0, "new_version": "25.03.01", "progress": 10 })
        orvanta_worker.emitReply({ "Control": 7, "downloadFile": 0, "InstallApp": 0, "RESULTS": -1 })
        verify(!win.maskMainGUI.visible)
        verify(!win.updatePanel.visible)
        verify(win.updateButton.active, "Update can be clicked again")
        orvanta_worker.clearRequests()
        mouseClick(win.updateButton)
        compare(orvanta_worker.requestCount, 1)
        compare(orvanta_worker.lastRequest["Control"], 7)
    }

    // The carousel's resting cards lie side by side without touching, each
    // whole inside the view, at the design size and smaller and larger ones.
    function test_carouselCardsStayClearOfEachOther_data() {
        return [ { tag: "1440x810", w: 1440, h: 810 }, { tag: "1280x720", w: 1280, h: 720 },
                 { tag: "2560x1440", w: 2560, h: 1440 }, { tag: "1440x900", w: 1440, h: 900 } ]
    }
    function test_carouselCardsStayClearOfEachOther(data) {
        win.visible = true
        win.width = data.w
        win.height = data.h
        tryCompare(win, "ratio_h", Math.min(data.h / 810, data.w / 1440))
        for (var count = 2; count <= 3; ++count) {
            orvanta_worker.emitReply(enumeration(count === 3 ? 2 : 1, [], 1))
            compare(win.mainPathViewModel.count, count)
            var view = findChild(win.contentItem, "mainPathView")
            wait(0)
            var boxes = []
            for (var i = 0; i < view.children.length; ++i) {
                var card = view.children[i]
                if (card.objectName !== "carouselCard" || !card.visible)
                    continue
                var a = card.mapToItem(view, 0, 0)
                var b = card.mapToItem(view, card.width, card.height)
                boxes.push({ left: Math.min(a.x, b.x), right: Math.max(a.x, b.x) })
            }
            compare(boxes.length, count)
            boxes.sort(function(p, q) { return p.left - q.left })
            for (var k = 0; k < boxes.length; ++k) {
                verify(boxes[k].left >= 0 && boxes[k].right <= view.width,
                       count + " cards: card " + k + " spans " + boxes[k].left + ".." + boxes[k].right
                       + " in a view " + view.width + " wide")
                if (k > 0)
                    verify(boxes[k].left - boxes[k - 1].right >= 8 * win.ratio_h,
                           count + " cards: cards " + (k - 1) + " and " + k + " touch: " + boxes[k - 1].right
                           + " and " + boxes[k].left)
            }
            win.goBack()
        }
    }

    function test_updatePanelFollowsTheWindowScale() {
        showWithViews()
        compare(win.updatePanel.width, 544)
        compare(win.updatePanel.height, 213)
        win.width = 2880
        win.height = 1620
        tryCompare(win, "ratio_h", 2)
        compare(win.updatePanel.width, 1088)
        compare(win.updatePanel.height, 426)
        compare(win.updatePanel.y, 638)
        compare(win.updatePanel.x, (win.width - 1088) / 2)
    }

    // Every text of the information page reads at 4.5:1 or more.
    function test_informationPageTextContrast() {
        showWithViews()
        win.infoPage.visible = true
        waitForRendering(win.contentItem)
        var bad = Contrast.failures(win.infoPage, win.infoPage.color)
        compare(bad, [], bad.join("; "))
        verify(findChild(win.infoPage, "displayAtStartCheck").enabled)
    }

    // The auto-launch line is a sentence; its switch is the window's orange toggle.
    function test_informationPageAutoLaunchLine() {
        showWithViews()
        win.infoPage.visible = true
        compare(findChild(win.infoPage, "autoLaunchText").text, "When enabled, Orvanta is launched automatically when you log in.")
        var sw = findChild(win.infoPage, "autoLaunchSwitch")
        verify(findChild(sw.indicator, "toggleKnob") !== null, "the window's toggle")
        sw.checked = true
        verify(Qt.colorEqual(sw.indicator.color, "#FF6A1A"), "on is orange, not " + sw.indicator.color)
        sw.checked = false
        verify(Qt.colorEqual(sw.indicator.color, "#3A3D40"), "off is dark grey, not " + sw.indicator.color)
    }

    function test_headerTitleStartsAtItsMargin() {
        win.visible = true
        orvanta_worker.emitReply(enumeration(1, [], 0))
        var title = findChild(win.contentItem, "headerTitle")
        verify(title !== null)
        var label = title.children[0]
        compare(label.text, "Your Devices")
        verify(label.mapToItem(win.contentItem, 0, 0).x >= 30 * win.ratio_h - 0.5, "not pushed against the edge")
        verify(label.contentWidth > 66, "wider than the default text item")
    }

    function test_headerClickClosesTheInformationPage() {
        win.visible = true
        orvanta_worker.emitReply(enumeration(1, [], 0))
        mouseClick(findChild(win.contentItem, "infoButton"))
        verify(win.infoPage.visible)
        // The page starts below the header, so the icon is not cut.
        var icon = findChild(win.contentItem, "infoButton")
        verify(icon.mapToItem(null, 0, icon.height).y <= win.infoPage.y, "the icon is whole above the page")
        // The header's strip above the page.
        mouseClick(win.contentItem, 200, 10)
        verify(!win.infoPage.visible)
    }

    function test_showWindowWatchAndAutoLaunchReplies() {
        win.visible = false
        // The watch replies only when a second start asks for the window.
        verify(!win.visible)
        orvanta_worker.emitReply({ "Control": 5, "startGUI": 1 })
        verify(win.visible)
        orvanta_worker.emitReply({ "Control": 12, "StartwithWindows": 1 })
        verify(win.autoLaunchSwitch.checked)
        orvanta_worker.emitReply({ "Control": 13, "StartwithWindows": -1 })
        verify(!win.autoLaunchSwitch.checked)
        verify(win.autoLaunchWithWindows)
    }

    function test_showWindowWatchKeepsAnOpenPageAlone() {
        win.visible = true
        orvanta_worker.emitReply(enumeration(0, [], 1))
        win.chooseDevice(0)
        verify(win.dynamicPageHeadphone.visible)
        verify(!win.mainView.visible)
        win.close()
        verify(!win.visible)
        orvanta_worker.emitReply({ "Control": 5, "startGUI": 1 })
        verify(win.visible)
        verify(win.dynamicPageHeadphone.visible)
        verify(!win.mainView.visible, "no carousel under the page")
        verify(win.backButton.visible)
        // Back on the carousel the watch shows the main view.
        win.goBack()
        win.close()
        orvanta_worker.emitReply({ "Control": 5, "startGUI": 1 })
        verify(win.visible)
        verify(win.mainView.visible)
    }

    function test_closeHidesToTrayAndArmsTheWatch() {
        win.visible = true
        orvanta_worker.emitReply(enumeration(0, [], 0))  // the start's listing answered
        win.dev_Type = 3
        orvanta_worker.clearRequests()
        win.close()
        verify(!win.visible)
        compare(win.dev_Type_Close, 3)
        compare(orvanta_worker.lastRequest["Control"], 5)
        compare(orvanta_worker.callCount("start"), 1)
        compare(win.systemTray.messages.length, 1)
        win.systemTray.trigger()
        verify(win.visible)
        compare(win.dev_Type, 3)
    }

    // Closed before the start's listing came: the listing is not replaced
    // by the watch (its own chain arms it), and its display-at-start flag
    // does not bring the closed window back.
    function test_closeBeforeTheFirstListingKeepsTheListing() {
        win.visible = true
        orvanta_worker.clearRequests()
        win.close()
        verify(!win.visible)
        compare(requestsWithControl(orvanta_worker, 5).length, 0, "the listing was replaced by the watch")
        compare(orvanta_worker.callCount("start"), 1)
        var listing = enumeration(1, [], 0)
        listing["firstrStartAppShowGUI"] = 1
        orvanta_worker.emitReply(listing)
        verify(!win.visible, "the display-at-start flag brought a closed window back")
        verify(win.infoPage.displayAtStartCheck.checked)
        compare(orvanta_worker.lastRequest["Control"], 11)
        orvanta_worker.emitReply({ "Control": 11, "RESULTS": 1, "appVersion": "25.02.02", "updateApp": 0, "dongle_fw_update": 0 })
        compare(orvanta_worker.lastRequest["Control"], 5, "the listing's chain arms the watch")
        win.systemTray.trigger()
        verify(win.visible)
        // Shown again, a later listing's flag is the user's setting as before.
        verify(win.mainView.visible)
    }

    // The tray used while the start's listing is still to come: showing the
    // window sends nothing that would replace the listing, the listing is
    // applied as it comes, and the menu's Exit ends the program as at any time.
    function test_theTrayBeforeTheFirstListing() {
        showWithViews()
        orvanta_worker.clearRequests()
        win.systemTray.trigger()
        verify(win.visible)
        compare(orvanta_worker.requests.length, 0, "showing from the tray sent a request")
        orvanta_worker.emitReply(enumeration(1, [], 0))
        verify(win.mainView.visible)
        verify(!win.introAnimation.visible)
        compare(win.mainPathViewModel.count, 1)
        var exit = null
        var entries = win.systemTray.menu.data
        for (var i = 0; i < entries.length; ++i)
            if (entries[i].text === "Exit")
                exit = entries[i]
        verify(exit !== null, "the menu has its Exit entry")
        exit.triggered()
        compare(win.systemTray.exitCount, 1)
        compare(orvanta_worker.callCount("stopThread"), 1)
        compare(background_listen.callCount("stopThread"), 1)
        verify(!win.visible)
    }

    // Notices of firmware runs of an earlier session come one at a time, and
    // each is confirmed to the worker only once it is up in the shown window.
    function test_toolRunNoticesAreConfirmedOneAtATimeWhenSeen() {
        var listing = enumeration(0, [], 0)
        listing["toolRunsEnded"] = "first\nsecond"
        listing["toolRunsEndedRuns"] = [{ "file": "a.log", "text": "first" }, { "file": "b.log", "text": "second" },
                                        { "text": "no file" }]
        orvanta_worker.emitReply(listing)  // the window is still hidden
        verify(win.toolRunNotice.visible)
        compare(win.toolRunNotice.message, "first")
        compare(orvanta_worker.callCount("toolRunNoticesShown(a.log)"), 0, "confirmed while hidden")
        showWithViews()
        compare(orvanta_worker.callCount("toolRunNoticesShown(a.log)"), 1)
        compare(orvanta_worker.callCount("toolRunNoticesShown(b.log)"), 0)
        win.toolRunNotice.visible = false
        compare(win.toolRunNotice.message, "second")
        verify(win.toolRunNotice.visible)
        compare(orvanta_worker.callCount("toolRunNoticesShown(b.log)"), 1)
        win.toolRunNotice.visible = false
        verify(!win.toolRunNotice.visible, "an entry without its file is not shown")
    }

    function test_closeWithoutATrayEndsTheProgramAsExitDoes() {
        showWithViews()
        win.systemTray.available = false
        orvanta_worker.clearRequests()
        win.close()
        verify(!win.visible)
        compare(win.systemTray.exitCount, 1)
        compare(background_listen.callCount("stopThread"), 1)
        compare(orvanta_worker.callCount("stopThread"), 1)
        compare(orvanta_worker.callCount("start"), 0, "no show-window watch is armed")
        compare(win.systemTray.messages.length, 0, "no balloon about running in the background")
    }

    function test_listenerAndHookReplies() {
        win.dev_Info_GPU = gpuDevice(1)
        win.devices_Info = [{ "Dev_Type": 1, "GPUindex": 0, "GPU_usage_range": "0_100",
                              "GPU_temp_range": "20_20", "GPU_clock_speed_range": "500_2500" }]
        win.gpuIndex = 0
        background_listen.emitReply({ "Control": 1, "GPU_Usage": 100, "GPU_Temperature": 55, "GPU_ClockSpeed": 1800 })
        compare(win.gpuUsageValue, 99)
        compare(win.gpuTemperatureValue, 55, "shown in °C: the reading, whatever the range")
        // The readings of the issue: 48 and 61 °C, shown as such; the ring's percentages stay percentages.
        var m = Logic.monitorValues({ "GPU_Temperature": 48, "GPU_HotspotTemperature": 61, "GPU_Usage": 50 },
                                    { "GPU_temp_range": "20_100", "GPU_hotspot_temp_range": "20_110",
                                      "GPU_usage_range": "0_200" })
        compare([m.gpuTemperatureValue, m.gpuTemperature_Min, m.gpuTemperature_Max], [48, 20, 100])
        compare([m.gpuHotspotTemperatureValue, m.gpuHotspotTemperature_Min, m.gpuHotspotTemperature_Max], [61, 20, 110])
        compare(m.gpuUsageValue, 25)
        compare(win.gpuClockSpeedValue, 1800)
        compare(win.gpuClockSpeed_Max, 2500)

        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 250, "check_charging": 1 })
        compare(win.btl_Percent, 100, "an impossible level is ignored")
        compare(win.charging_STA, 1)
        orvanta_worker.clearRequests()
        // Without the mouse page (one sent before Back) nothing is read again.
        win.dynamicPageMouse.visible = false
        background_listen.emitReply({ "Control": 2, "function": "DPI_Change" })
        compare(orvanta_worker.requestCount, 0)
        verify(!win.maskMainGUI.visible)
        win.dynamicPageMouse.visible = true
        background_listen.emitReply({ "Control": 2, "function": "DPI_Change" })
        compare(orvanta_worker.lastRequest["runFunction"], 13)
        verify(win.maskMainGUI.visible)
        win.dynamicPageMouse.visible = false

        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "A", "device": "KEYBOARD" })
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "A", "device": "KEYBOARD" })
        compare(win.addMacro_Index, 0)
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Ctrl+C", "RESULTS": 1 })
        compare(win.key_function, "Ctrl+C")
    }

    function test_replyWithoutUserDataKeepsTheWindowWorking() {
        // The worker's empty value for "no profile names" (null here is sent as it).
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 1, "userData": null, "hasProfileName": 0,
                                   "DPI_Quantity": 4, "RESULTS": 1 })
        compare(JSON.stringify(win.userMouseProfileData), "{}")
        compare(win.dpi_Quantity, 4)
        orvanta_worker.emitReply(enumeration(0, [], 1))
        compare(win.mainPathViewModel.count, 1)
    }

    function test_logicTables() {
        var links = [["https://a.example/x", true], ["http://a.example", false], ["javascript:alert(1)", false],
                     ["", false], ["https://", false]]
        for (var i = 0; i < links.length; ++i)
            compare(Logic.isSafeLink(links[i][0]), links[i][1], links[i][0])
        var ranges = [[50, "0_100", 50], [150, "0_100", 100], [-5, "0_100", 0], [5, "10_10", 0], [5, "", 0], [75, "50_150", 25]]
        for (var j = 0; j < ranges.length; ++j)
            compare(Logic.percentOfRange(ranges[j][0], ranges[j][1]), ranges[j][2], JSON.stringify(ranges[j]))
        var batteries = [[0, 0], [1, 1], [100, 100], [101, 0], [undefined, 0], ["x", 0]]
        for (var k = 0; k < batteries.length; ++k)
            compare(Logic.batteryOrZero(batteries[k][0]), batteries[k][1])
        var pictures = [[1, 0], [2, 1], [4, 3], [5, 4], [6, 4]]
        for (var m = 0; m < pictures.length; ++m)
            compare(Logic.gpuCarouselPictureIndex(pictures[m][0]), pictures[m][1])
    }

    function test_listsOfReplies() {
        // [value, list] ; the worker's QStringList comes through the fake as it does from the worker.
        var rows = [[["a", "b"], ["a", "b"]], ["ab", []], [{ "a": 1 }, []], [undefined, []], [null, []], [7, []]]
        for (var i = 0; i < rows.length; ++i)
            compare(Logic.listOf(rows[i][0]), rows[i][1], JSON.stringify(rows[i]))
        var seen = null
        var spy = function(r) { seen = Logic.listOf(r["gameIDList"]) }
        orvanta_worker.dataChanged.connect(spy)
        orvanta_worker.emitReply({ "Control": -5, "gameIDList": ["730", "570"] })
        orvanta_worker.dataChanged.disconnect(spy)
        compare(seen, ["730", "570"])
    }

    function test_serverInformationTables() {
        // [reply, checkFailed, updateAvailable, dongleUpdate, version]
        var rows = [
            [{ "appVersion": "25.02.02", "updateApp": 1, "dongle_fw_update": 1, "RESULTS": 1 }, false, true, true, "25.02.02"],
            [{ "appVersion": "25.02.02", "updateApp": 0 }, false, false, false, "25.02.02"],
            [{ "appVersion": "25.02.02", "updateApp": 1, "dongle_fw_update": 1, "RESULTS": -1 }, true, false, false, "25.02.02"],
            [{}, false, false, false, ""]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var info = Logic.serverInfo(rows[i][0])
            compare([info.checkFailed, info.updateAvailable, info.dongleUpdate, info.appVersion], rows[i].slice(1),
                    JSON.stringify(rows[i][0]))
        }
        verify(Logic.versionStatusText(false, true).indexOf("Could not check for updates") === 0)
        verify(Logic.versionStatusText(true, true).indexOf("Could not check for updates") === 0)
        compare(Logic.versionStatusText(true, false), "Software update available. See ")
        compare(Logic.versionStatusText(false, false), "You’re up to date! Check ")
        // Without the link's address no line points to it.
        var bare = [[[false, true, true, "", false], "Could not check for updates: the update server cannot be reached."],
                    [[true, false, true, "", false], "Software update available."],
                    [[false, false, true, "", false], "You’re up to date!"],
                    [[false, false, false, "", false], "Checking for updates..."],
                    [[false, false, true, "Updating Orvanta... See ", false], "Updating Orvanta..."],
                    [[false, false, true, "Update failed: disk full. See ", false], "Update failed: disk full."],
                    [[false, true, true, "", true], "Could not check for updates: the update server cannot be reached. See "]]
        for (var j = 0; j < bare.length; ++j)
            compare(Logic.versionStatusText.apply(null, bare[j][0]), bare[j][1], JSON.stringify(bare[j][0]))
    }

    function test_failedCheckIsShownOnTheInformationPage() {
        orvanta_worker.clearRequests()
        orvanta_worker.emitReply({ "Control": 11, "appVersion": "25.02.02", "updateApp": 0, "dongle_fw_update": 0,
                                   "RESULTS": -1 })
        verify(win.versionCheckFailed)
        compare(findChild(win.infoPage, "versionLine").text, "Orvanta version 25.02.02")
        verify(findChild(win.infoPage, "statusLine").text.indexOf("Could not check for updates") === 0)
        verify(!win.updateButton.active)
        compare(orvanta_worker.lastRequest["Control"], 5, "the show-window watch is armed all the same")
        orvanta_worker.emitReply({ "Control": 11, "appVersion": "25.02.02", "updateApp": 1, "dongle_fw_update": 0,
                                   "RESULTS": 1 })
        verify(!win.versionCheckFailed)
        win.dynamicHomePageReleaseNote_Link = ""
        compare(findChild(win.infoPage, "statusLine").text, "Software update available.")
        win.dynamicHomePageReleaseNote_Link = "https://safe.example/notes"
        compare(findChild(win.infoPage, "statusLine").text, "Software update available. See ")
        win.dynamicHomePageReleaseNote_Link = ""
    }

    function test_linksWithoutAnAddressAreGreyAndRefusedLinksSaySo() {
        // As the server information reply leaves them: none offline, any text otherwise.
        win.dynamicHomePageFAQ_Link = ""
        win.dynamicHomePageReleaseNote_Link = "http://plain.example/notes"
        win.dynamicHomePageContactUs_Link = "https://safe.example/contact"
        showWithViews()
        win.infoPage.visible = true
        verify(!findChild(win.contentItem, "noDeviceFaqLink").enabled)
        var faq = findChild(win.infoPage, "faqLink")
        var notes = findChild(win.infoPage, "releaseNotesLink")
        var contact = findChild(win.infoPage, "contactLink")
        verify(!faq.enabled)
        verify(notes.enabled && contact.enabled)
        var shown = win.mainView.visible
        win.mainView.visible = true
        verify(!findChild(win.contentItem, "noDeviceFaqLink").visible && !findChild(win.contentItem, "noDeviceFaqPointer").visible,
               "no \"or visit FAQ\" without its address")
        win.dynamicHomePageFAQ_Link = "https://safe.example/faq"
        verify(findChild(win.contentItem, "noDeviceFaqPointer").visible && findChild(win.contentItem, "noDeviceFaqLink").visible)
        win.dynamicHomePageFAQ_Link = ""
        win.mainView.visible = shown
        var notice = findChild(win.contentItem, "linkNotice")
        verify(!notice.visible)
        mouseClick(faq)
        verify(!notice.visible, "a greyed link does nothing")
        mouseClick(notes)
        verify(notice.visible)
        compare(notice.text, "Not opened: the link is not a secure https address.")
        win.openLink("")
        compare(notice.text, "This link has no address configured.")
        var rows = [["https://a.example/x", ""], ["http://a.example", "Not opened: the link is not a secure https address."],
                    ["javascript:alert(1)", "Not opened: the link is not a secure https address."],
                    ["", "This link has no address configured."], [undefined, "This link has no address configured."]]
        for (var i = 0; i < rows.length; ++i)
            compare(Logic.linkRefusal(rows[i][0]), rows[i][1], String(rows[i][0]))
    }
}
