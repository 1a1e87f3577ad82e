import QtQuick 2.15
import QtTest 1.15
import "qrc:/js/gpuLogic.js" as GpuLogic

// The graphics-card page inside the main window, against the fake worker
// and listener: the request map of every control, the replies, the
// favourites, sync, the card selector and the hardware monitor.
TestCase {
    id: testCase
    name: "GpuPage"
    when: windowShown

    property var win: null
    property var page: null

    function gpuDevice(n, classes) {
        var d = { "gpuNum": n, "ERROR_INFO": "", "hasAMDGPU": 1, "AMD_driverVersion": "6.1" }
        for (var i = 0; i < n; ++i)
            d["GPU" + i] = { "GPUindex": i + 3, "Name": "AMD Radeon RX 7900 XTX", "TotalVRAM": 24576,
                             "VRAMtype": "GDDR6", "gpuClass": classes[i], "isSupportRGB": 1,
                             "GPU_usage_range": "0_100", "GPU_fan_speed_range": i === 0 ? "0_2500" : "0_5000",
                             "GPU_clock_speed_range": "500_2600", "GPU_temp_range": "0_100" }
        return d
    }
    function enumeration(n, classes, last) {
        return { "Control": 0, "gpuNum": n, "gpuDevice": gpuDevice(n, classes), "mouseNum": 0, "headphoneNum": 0,
                 "gpuLastedAction": last === undefined ? "" : last }
    }
    function openPage(n, classes, last, favorites) {
        orvanta_worker.emitReply(enumeration(n, classes, last))
        orvanta_worker.clearRequests()
        win.chooseDevice(0)
        page = win.dynamicPageGPU.item
        verify(page !== null)
        wait(0)
        // The answer to the favourites request that the page entry sends.
        orvanta_worker.emitReply({ "Control": 1, "selectedMode": 15, "RESULTS": 1,
                                   "GPU_favoriteList": favorites === undefined ? [] : favorites })
        orvanta_worker.clearRequests()
    }
    function reply(mode, results) {
        var r = {}
        var req = orvanta_worker.lastRequest
        for (var k in req)
            r[k] = req[k]
        r["selectedMode"] = mode
        r["RESULTS"] = results === undefined ? 1 : results
        orvanta_worker.emitReply(r)
    }
    // The worker's answer to an add or a delete: the request, its result and
    // the list the file holds afterwards.
    function favouriteReply(results, list) {
        var r = {}
        var req = orvanta_worker.lastRequest
        for (var k in req)
            r[k] = req[k]
        r["Control"] = 1
        r["RESULTS"] = results
        r["GPU_favoriteList"] = list
        if (results === -1)
            r["Refused"] = "The favourite could not be saved: the data folder cannot be written."
        orvanta_worker.emitReply(r)
    }
    function child(name) {
        var item = findChild(page, name)
        verify(item !== null, name)
        return item
    }

    function init() {
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        background_listen.clearCalls()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        win.visible = true
    }
    function cleanup() {
        win.destroy()
        win = null
        page = null
    }

    function test_entryAndFirstReplyTakeTheLastAction() {
        var last = { "Control": 1, "selectedMode": 3, "gpuIndex": 3, "brightness_value": 120, "speed_value": 40,
                     "r_color": 0, "g_color": 255, "b_color": 0, "on_off": 1, "SyncMotherboard": 0, "RESULTS": 1 }
        orvanta_worker.emitReply(enumeration(1, [3], last))
        orvanta_worker.clearRequests()
        win.chooseDevice(0)
        page = win.dynamicPageGPU.item
        var entry = orvanta_worker.lastRequest
        compare(entry["Control"], 1)
        compare(entry["selectedMode"], 15)
        compare(entry["gpuIndex"], 3)
        compare(entry["on_off"], 1)
        compare(win.listenerRequest(1)["CurrentGPUIndex"], 3)
        wait(0)
        orvanta_worker.clearRequests()
        orvanta_worker.emitReply({ "Control": 1, "selectedMode": 15, "RESULTS": 1, "GPU_favoriteList": [] })
        compare(page.currentGpuMode, 3)
        compare(page.brightnessSlider.value, 120)
        compare(page.speedSlider.value, 40)
        compare(win.hex_colorGPU, "#00FF00")
        compare(page.titleText.text, "Radeon RX 7900 XTX")
        compare(win.gpu_devices_info, "AMD GPU\nRadeon RX 7900 XTX\n24GB GDDR6\n")
        compare(page.cardPicture.source.toString(), "qrc:/rgb_icon/04_Other/7000/GPU_7900_1.png")
        compare(page.preview.effect, 3)
        compare(orvanta_worker.requestCount, 0, "taking the last action sends nothing")
    }

    function test_effectTilesSlidersAndDefault() {
        openPage(1, [3])
        mouseClick(child("effectTile2"))
        var req = orvanta_worker.lastRequest
        compare(req["Control"], 1)
        compare(req["selectedMode"], 2)
        compare(req["gpuIndex"], 3)
        verify(page.busy, "the loading mask shows until the reply")
        reply(2)
        verify(!page.busy)
        compare(page.currentGpuMode, 2)

        // A drag sends one request per change; the last one carries the end value.
        orvanta_worker.clearRequests()
        for (var v = 80; v >= 0; v -= 20)
            page.speedSlider.value = v
        compare(orvanta_worker.requestCount, 4)
        compare(orvanta_worker.lastRequest["speed_value"], 0)
        compare(orvanta_worker.lastRequest["selectedMode"], 2)
        page.brightnessSlider.value = 100.7
        compare(orvanta_worker.lastRequest["brightness_value"], 100)

        page.clickDefault()
        req = orvanta_worker.lastRequest
        compare([req["selectedMode"], req["brightness_value"], req["speed_value"], req["r_color"], req["g_color"], req["b_color"]],
                [1, 255, 80, 255, 0, 0])
        compare(win.hex_colorGPU, "#FF0000")
        compare(page.speedSlider.value, 80)
    }

    function test_pickerGreyingByEffectAndClass() {
        openPage(2, [3, 4])
        page.clickEffectTile(8)
        verify(page.colorOverlay.active, "Rainbow greys the picker")
        compare(page.preview.effect, 8)
        compare(page.previewIntervalMs, (GpuLogic.mapLine(80, 100, 2) + 1) * 200)
        page.clickEffectTile(1)
        verify(!page.colorOverlay.active)
        page.clickEffectTile(5)
        verify(!page.colorOverlay.active, "Double Blink keeps the picker on classes 0-3")

        page.chooseCard(1)
        compare(win.gpuIndex, 4)
        compare(win.rgbModeName[4], "Diffuse")
        compare(win.rgbModeName[5], "Radiance")
        compare(child("effectTile5").name, "Diffuse")
        page.clickEffectTile(6)
        compare(orvanta_worker.lastRequest["selectedMode"], 6, "class-4 tiles still send 5 and 6")
        compare(orvanta_worker.lastRequest["gpuIndex"], 4)
        verify(page.colorOverlay.active)
        compare(page.cardPicture.source.toString(), "qrc:/rgb_icon/04_Other/T63W/GPU_T63W_1.png")
        page.nextPerspective()
        compare(page.cardPicture.source.toString(), "qrc:/rgb_icon/04_Other/T63W/GPU_T63W_2.png")
        compare(win.listenerRequest(1)["CurrentGPUIndex"], 4)
    }

    function test_doubleBlinkPreviewBlinksThreeTimesThenPauses() {
        openPage(1, [3])
        page.speedSlider.value = 50
        page.clickEffectTile(5)
        var panel = findChild(page, "previewPanel")
        var toggle = Math.round((GpuLogic.mapLine(50, 255, 2) + 1) * 2)
        compare(page.previewTimer.interval, toggle)
        page.previewTimer.stop()
        var shown = []
        for (var i = 0; i < 9; ++i) {
            page.previewTimer.triggered()
            shown.push(panel.visible)
        }
        compare(shown, [true, false, true, false, true, false, false, false, false])
        verify(page.previewPausing)
        compare(page.previewTimer.interval, Math.round(GpuLogic.doubleBlinkPause(50)))
        page.previewTimer.triggered()
        verify(!page.previewPausing)
        compare(page.previewTimer.interval, toggle)
        page.previewTimer.triggered()
        verify(panel.visible, "the next round starts")
    }

    function test_colourPickerAndHexField() {
        openPage(1, [3])
        // Dragging only moves the cursor; the colour goes out on release.
        var square = findChild(page, "colorSquareArea")
        mousePress(square, 1, 1)
        mouseMove(square, square.width / 2, square.height / 2)
        compare(orvanta_worker.requestCount, 0)
        mouseRelease(square, square.width - 1, 1)
        compare(orvanta_worker.requestCount, 1)
        verify(orvanta_worker.lastRequest["r_color"] > 240)
        page.takePickedColor(1 / 3, 1, 1)
        var req = orvanta_worker.lastRequest
        compare([req["r_color"], req["g_color"], req["b_color"]], [0, 255, 0])
        compare(win.hex_colorGPU, "#00FF00")
        compare(page.hexField.text, "00FF00")

        orvanta_worker.clearRequests()
        page.hexField.forceActiveFocus()
        page.hexField.selectAll()
        keyClick(Qt.Key_0); keyClick(Qt.Key_0); keyClick(Qt.Key_0); keyClick(Qt.Key_0); keyClick(Qt.Key_F); keyClick(Qt.Key_F)
        compare(page.hexField.text, "0000FF")
        compare(win.b_colorGPU, 255)
        compare(orvanta_worker.requestCount, 0, "typing alone sends nothing")
        keyClick(Qt.Key_Return)
        verify(!page.hexField.activeFocus)
        req = orvanta_worker.lastRequest
        compare([req["Control"], req["r_color"], req["g_color"], req["b_color"]], [1, 0, 0, 255])
        compare(page.colorArea.hue, 2 / 3)
    }

    function test_onOffKeepsTheRememberedEffect() {
        openPage(1, [3])
        page.clickEffectTile(4)
        page.speedSlider.value = 30
        page.toggleOnOff()
        var req = orvanta_worker.lastRequest
        compare(req["on_off"], 0)
        compare(req["selectedMode"], 4)
        compare(req["SyncMotherboard"], 0)
        verify(page.lightingOverlay.active)
        verify(page.favoriteOverlay.active)
        compare(page.preview.effect, 0)
        // The tile is covered while the card is off.
        orvanta_worker.clearRequests()
        page.clickEffectTile(2)
        compare(orvanta_worker.requestCount, 0)
        // Sync while off only turns the lighting off again.
        page.toggleSync()
        compare(orvanta_worker.lastRequest["on_off"], 0)
        page.toggleSync()

        page.toggleOnOff()
        req = orvanta_worker.lastRequest
        compare(req["on_off"], 1)
        compare(req["selectedMode"], 4)
        compare(req["speed_value"], 30)
        verify(!page.lightingOverlay.active)
        compare(page.preview.effect, 4)
    }

    function test_onOffIsPerCard() {
        openPage(2, [3, 3])
        page.toggleOnOff()
        compare(orvanta_worker.lastRequest["on_off"], 0)
        page.chooseCard(1)
        verify(!page.cardOff)
        page.clickEffectTile(2)
        compare(orvanta_worker.lastRequest["on_off"], 1, "the second card stays lit")
        compare(orvanta_worker.lastRequest["gpuIndex"], 4)
        page.chooseCard(0)
        verify(page.cardOff)
        verify(page.lightingOverlay.active)
        compare(page.cardRequest({})["on_off"], 0)
    }

    function test_syncGreysAndRestores() {
        openPage(1, [3])
        page.clickEffectTile(7)
        page.toggleSync()
        var req = orvanta_worker.lastRequest
        compare(req["selectedMode"], 9)
        compare(req["SyncMotherboard"], 1)
        verify(page.busy)
        verify(page.lightingOverlay.active)
        compare(page.preview.effect, 0)
        orvanta_worker.emitReply({ "Control": 1, "selectedMode": 9, "RESULTS": 1, "SyncMotherboard": 1 })
        orvanta_worker.clearRequests()
        mouseClick(child("effectTile3"))
        compare(orvanta_worker.requestCount, 0, "the greyed tile cannot be chosen")
        page.toggleSync()
        req = orvanta_worker.lastRequest
        compare(req["selectedMode"], 10)
        compare(req["SyncMotherboard"], 0)
        verify(!page.lightingOverlay.active)
        compare(page.preview.effect, 7)
        // A sync reply leaves the current effect, so a slider still sends it.
        reply(10)
        page.brightnessSlider.value = 50
        compare(orvanta_worker.lastRequest["selectedMode"], 7)
    }

    function test_syncInformationFollowsThePointerAndItsLinkWorks() {
        openPage(2, [3, 3])
        // An address that our safeguard refuses: nothing is opened by the test.
        win.dynamicGPUSupport_Link = "http://plain.example/support"
        var icon = child("syncInfoButton")
        var popup = child("syncInfo")
        var timer = child("syncInfoHideTimer")
        // Away from the icon straight up, never crossing the popup.
        mouseMove(icon, icon.width / 2, icon.height / 2)
        verify(popup.visible)
        mouseMove(icon, icon.width / 2, -200)
        tryVerify(function() { return !popup.visible })
        // Into the popup: it stays while the pointer is on it.
        mouseMove(icon, icon.width / 2, icon.height / 2)
        verify(popup.visible)
        var inside = popup.mapFromItem(icon, icon.width / 2, icon.height / 2)
        verify(inside.x < 0, "the popup lies beside the icon, not over it")
        mouseMove(popup, 10, popup.height - 5)
        verify(popup.visible)
        verify(!timer.running)
        // Onto the text and its "here": the popup stays (no hide is pending).
        var text = child("syncInfoText")
        var here = null
        for (var y = 0; y < text.height && here === null; y += 2)
            for (var x = 0; x < text.width; x += 2)
                if (text.linkAt(x, y) === "manual") { here = Qt.point(x + 2, y + 2); break }
        verify(here !== null, "the link lies in the text")
        mouseMove(text, text.width / 2, 2)
        verify(!timer.running, "the pointer on the text is on the popup")
        mouseMove(text, here.x, here.y)
        verify(popup.visible)
        verify(!timer.running)
        // Its link works (our refusal of a plain address is said); nothing below opens.
        mouseClick(text, here.x, here.y)
        var notice = findChild(win, "linkNotice")
        verify(notice.visible)
        compare(notice.text, "Not opened: the link is not a secure https address.")
        verify(!page.hardwareMonitor.opened)
        // The notice covers no button of the page: it sits in the header's band.
        var top = notice.mapToItem(null, 0, 0).y
        verify(top >= 0 && top + notice.height <= 46.5 * win.ratio_h, "the notice lies in the header")
        notice.visible = false
        // A click elsewhere on it closes it and does not reach what lies below.
        mouseClick(popup, 10, popup.height - 5)
        verify(!popup.visible)
        verify(!page.hardwareMonitor.opened)
        // Another card closes it at once.
        mouseMove(icon, icon.width / 2, icon.height / 2)
        verify(popup.visible)
        page.chooseCard(1)
        verify(!popup.visible)
    }

    // Without an address the popup does not point to a link: no "click
    // here", no link anywhere, and a click on it says nothing.
    function test_syncInformationsWithoutAnAddressPointToNoLink() {
        openPage(2, [3, 3])
        win.dynamicGPUSupport_Link = ""
        var icon = child("syncInfoButton")
        var popup = child("syncInfo")
        var text = child("syncInfoText")
        mouseMove(icon, icon.width / 2, icon.height / 2)
        verify(popup.visible)
        verify(text.text.indexOf("<a ") < 0, "no link without an address")
        verify(text.text.indexOf("here") < 0 && text.text.indexOf("click") < 0, "no pointer to a link that is not there")
        verify(text.text.indexOf("#FF5050") < 0, "not drawn as a live link")
        var notice = findChild(win, "linkNotice")
        notice.visible = false
        for (var y = 0; y < text.height; y += 4)
            for (var x = 0; x < text.width; x += 4)
                verify(text.linkAt(x, y) === "", "no link anywhere in the text")
        mouseClick(text, text.width - 4, text.height - 4)
        verify(!notice.visible, "nothing said: there is nothing to click")
        // With an address it is a live link again.
        win.dynamicGPUSupport_Link = "https://safe.example/support"
        verify(text.text.indexOf("<a href=\"manual\"><font color=\"#FF5050\">here") >= 0)
    }

    // A link without an address is greyed and does nothing, with one it opens.
    function test_supportWithoutAnAddressIsGreyed() {
        openPage(1, [3])
        var support = child("supportButton")
        var notice = findChild(win, "linkNotice")
        win.dynamicGPUSupport_Link = ""
        verify(!support.enabled)
        verify(support.opacity < 1)
        mouseClick(support)
        verify(!notice.visible, "nothing said: there is nothing to click")
        win.dynamicGPUSupport_Link = "http://plain.example/support"
        verify(support.enabled)
        mouseClick(support)
        verify(notice.visible, "our refusal of a plain address is said")
    }

    function test_favouritesAddChooseDelete() {
        var favs = []
        for (var i = 0; i < 5; ++i)
            favs.push({ "mode": i + 1, "name": (i + 1) + " x", "brightness": 10 * i, "speed": i, "r_color": i,
                        "g_color": 0, "b_color": 0, "hexColor": "#000000", "iconSource": "" })
        openPage(1, [3], undefined, favs)
        compare(win.saveFavoriteDict.length, 5)
        page.clickEffectTile(3)
        page.brightnessSlider.value = 99.9
        reply(3)
        orvanta_worker.clearRequests()
        verify(page.addFavorite())
        var add = orvanta_worker.lastRequest
        compare(add["selectedMode"], 13)
        compare(add["mode"], 3)
        compare(add["name"], "6 Breathing")
        compare(add["brightness"], 99)
        compare(add["gpuIndex"], 3)
        compare(add["iconSource"], "qrc:/rgb_icon/03_Favorite/fav mode icon_breath.png")
        compare(add["on_off"], 1)
        verify(add["brightness_value"] === undefined, "a map of its own")
        compare(win.saveFavoriteDict.length, 5, "no tile before the worker stored it")
        favouriteReply(-1, favs)
        compare(win.saveFavoriteDict.length, 5, "none when it could not")
        verify(page.failedNotice.visible)
        compare(page.failedNotice.message, "The favourite could not be saved: the data folder cannot be written.")
        page.failedNotice.visible = false
        verify(page.addFavorite())
        favs.push(add)
        favouriteReply(1, favs)
        compare(win.saveFavoriteDict.length, 6)
        verify(page.addFavorite())
        favs.push(orvanta_worker.lastRequest)
        favouriteReply(1, favs)
        compare(win.saveFavoriteDict.length, 7)
        orvanta_worker.clearRequests()
        verify(!page.addFavorite(), "an eighth favourite is refused")
        compare(orvanta_worker.requestCount, 0)

        mouseClick(child("favoriteTile2"))
        var req = orvanta_worker.lastRequest
        compare([req["selectedMode"], req["brightness_value"], req["speed_value"], req["r_color"]], [3, 20, 2, 2])
        verify(child("deleteFavoriteButton").visible)
        verify(!child("addFavoriteButton").visible)
        compare(child("deleteFavoriteButton").x, 338 * win.ratio_h)
        verify(page.colorOverlay.active)
        page.deleteFavorite()
        req = orvanta_worker.lastRequest
        compare(req["selectedMode"], 14)
        compare(req["gpuIndex"], 2)
        compare(req["favoriteName"], "3 x")
        compare(win.saveFavoriteDict.length, 7, "the tile stays until the worker deleted it")
        favouriteReply(-1, favs)
        compare(win.saveFavoriteDict.length, 7)
        compare(page.chosenFavorite, 2, "still chosen after a failed delete")
        page.failedNotice.visible = false
        page.deleteFavorite()
        favs.splice(2, 1)
        favouriteReply(1, favs)
        compare(win.saveFavoriteDict.length, 6)
        compare(win.saveFavoriteDict[2]["name"], "4 x")
        compare(page.cardRequest({})["gpuIndex"], 3, "the favourite's position does not ride along")
        verify(!page.colorOverlay.active)
        verify(child("addFavoriteButton").visible)
        page.chooseFavorite(0)
        reply(1)
        mouseClick(page, page.width - 5, page.height - 5)
        verify(!child("deleteFavoriteButton").visible, "a click on the background clears the choice")
        page.clickEffectTile(3)
        reply(14)
        page.speedSlider.value = 10
        compare(orvanta_worker.lastRequest["selectedMode"], 3)
        compare(orvanta_worker.lastRequest["gpuIndex"], 3)
    }

    function test_manualLinkFallsBackToTheSupportAddress() {
        openPage(1, [3])
        win.dynamicGPUSupport_Link = "https://support.example/gpu"
        compare(page.syncManualLink(), "https://support.example/gpu")
    }

    function test_handEditedFilesAreClampedToWhatCanBeEntered() {
        // 500 favourites with 300-character names and colours out of range,
        // and a last action with out-of-range colours, as the files hold them.
        var longName = ""
        for (var c = 0; c < 300; ++c)
            longName += "W"
        var favs = []
        for (var i = 0; i < 500; ++i)
            favs.push({ "Control": 1, "selectedMode": 13, "mode": 1, "name": longName, "gpuIndex": 3,
                        "iconSource": "", "brightness": 900, "speed": -4, "r_color": 999, "g_color": -20,
                        "b_color": 300, "hexColor": "#FF0000" })
        openPage(1, [3], { "selectedMode": 1, "brightness_value": 255, "speed_value": 80,
                           "r_color": 999, "g_color": -7, "b_color": 128 }, favs)
        compare(win.saveFavoriteDict.length, 7)
        compare(page.favoriteList().length, 7)
        verify(!page.addFavorite(), "the cap holds after loading")
        compare([win.r_colorGPU, win.g_colorGPU, win.b_colorGPU], [255, 0, 128])
        var cursor = child("colorCursor")
        var square = cursor.parent
        verify(cursor.x + cursor.width / 2 >= 0 && cursor.x + cursor.width / 2 <= square.width)
        verify(cursor.y + cursor.height / 2 >= 0 && cursor.y + cursor.height / 2 <= square.height)
        // Long names are shortened inside their tile.
        var tile = child("favoriteTile6")
        var name = findChild(tile, "favoriteName")
        verify(name.truncated)
        verify(name.width <= tile.width)
        // Choosing one sends what the controls took.
        page.chooseFavorite(0)
        var req = orvanta_worker.lastRequest
        compare([req["r_color"], req["g_color"], req["b_color"]], [255, 0, 255])
        compare([req["brightness_value"], req["speed_value"]], [255, 0])
    }

    function test_garbledFavouriteListReadsAsNone() {
        openPage(1, [3], undefined, "not a list")
        compare(page.favoriteList().length, 0)
        page.clickEffectTile(2)
        reply(2)
        verify(page.addFavorite())
        favouriteReply(1, [orvanta_worker.lastRequest])
        compare(win.saveFavoriteDict.length, 1)
    }

    function test_failedReplyShowsTheNotice() {
        openPage(1, [3])
        var before = page.currentGpuMode
        verify(before !== 2)
        page.clickEffectTile(2)
        reply(2, -1)
        verify(page.failedNotice.visible)
        verify(!page.busy)
        compare(page.currentGpuMode, before, "the page goes back to what the card had")
        compare(page.previewEffect, before)
    }

    function test_lastActionOffAndSyncOnFirstReply() {
        var last = { "Control": 1, "selectedMode": 2, "gpuIndex": 3, "brightness_value": 255, "speed_value": 80,
                     "r_color": 255, "g_color": 0, "b_color": 0, "on_off": 0, "SyncMotherboard": 1 }
        openPage(1, [3], last)
        verify(page.cardOff)
        verify(page.syncOn)
        verify(page.lightingOverlay.active)
        compare(page.cardRequest({})["on_off"], 0)
    }

    function test_hardwareMonitorOpensAndClosesTheListener() {
        openPage(2, [3, 3])
        page.hardwareMonitor.open()
        compare(background_listen.startCount, 1)
        compare(background_listen.lastRequest["Control"], 1)
        compare(background_listen.lastRequest["CurrentGPUIndex"], 3)
        verify(!win.backButton.visible)
        background_listen.emitReply({ "Control": 1, "GPU_Usage": 100, "GPU_FanSpeed": 1250, "GPU_ClockSpeed": 2400 })
        compare(findChild(page, "gaugeUsage").value, 99)
        compare(findChild(page, "gaugeFan").value, 50, "the first card's range")
        var clock = findChild(page, "barClock")
        compare(clock.value, 2400)
        compare(Math.round(clock.fill * 100), 90)
        // Readings while the card's record is gone (a new enumeration is
        // on its way) leave the gauges as they are.
        var records = win.devices_Info
        win.devices_Info = []
        background_listen.emitReply({ "Control": 1, "GPU_Usage": 10, "GPU_FanSpeed": 0, "GPU_ClockSpeed": 100 })
        compare(findChild(page, "gaugeUsage").value, 99)
        compare(findChild(page, "gaugeFan").value, 50)
        compare(clock.value, 2400)
        win.devices_Info = records
        page.hardwareMonitor.close()
        compare(background_listen.callCount("stopTerminate"), 1)
        compare(win.selectedMode, -1)
        verify(win.backButton.visible)
        page.hardwareMonitor.open()
        compare(background_listen.startCount, 2)
        compare(background_listen.lastRequest["CurrentGPUIndex"], 3)
    }

    function test_leavingAndReEnumerating() {
        openPage(1, [3])
        page.clickEffectTile(6)
        win.goBack()
        compare(page.preview.effect, 0)
        compare(page.cardPicture.source.toString(), "")
        var last = { "Control": 1, "selectedMode": 5, "brightness_value": 200, "speed_value": 20,
                     "r_color": 1, "g_color": 2, "b_color": 3 }
        orvanta_worker.emitReply(enumeration(1, [3], last))
        // A later listing's stored action is no reason to show another look
        // than the one the card was last given.
        compare(page.currentGpuMode, 6)
        compare(page.speedSlider.value, 80)
        compare(win.r_colorGPU, 255)
    }

    function test_logicTables() {
        var intervals = [[1, 80, 0, 0], [2, 0, 0, 100], [2, 100, 0, 1], [3, 0, 0, 15], [4, 0, 0, 25.2],
                         [5, 0, 0, 512], [5, 0, 4, 400], [5, 80, 4, 40], [6, 0, 0, 2500], [7, 0, 0, 255],
                         [8, 0, 0, 20200]]
        for (var i = 0; i < intervals.length; ++i)
            compare(GpuLogic.previewInterval(intervals[i][0], intervals[i][1], intervals[i][2]), intervals[i][3],
                    JSON.stringify(intervals[i]))
        compare(GpuLogic.doubleBlinkPause(0), (2550 + 39) * 2)
        var hex = [["00FF00", [0, 255, 0]], ["#ff0000", [255, 0, 0]], ["12345", null], ["GGGGGG", null], ["", null]]
        for (var j = 0; j < hex.length; ++j)
            compare(GpuLogic.hexToRgb(hex[j][0]), hex[j][1], hex[j][0])
        compare(GpuLogic.rgbToHex(0, 128, 255), "#0080FF")
        compare(GpuLogic.hsvToRgb(0, 1, 1), [255, 0, 0])
        compare(GpuLogic.diffuseColorList.length, 12)
        compare(GpuLogic.diffuseColorList[11], "#FF007F")
        compare(GpuLogic.classPicture(9, 1), "qrc:/rgb_icon/04_Other/7000/GPU_7900_1.png")
        compare([GpuLogic.nextView(1), GpuLogic.nextView(2), GpuLogic.nextView(3)], [2, 3, 1])
        compare(GpuLogic.canAddFavorite(6, 8), true)
        compare(GpuLogic.canAddFavorite(7, 1), false)
        compare(GpuLogic.canAddFavorite(0, 9), false)
        // The card a stored last action belongs to: its own, the shown one
        // for a record without a card, none for a card not listed now.
        var owners = [[[0, 2], 2, 0, 1], [[0, 2], "0", 1, 0], [[0, 2], undefined, 1, 1], [[0, 2], 5, 0, -1],
                      [[0, 2], "x", 0, -1], [[], 0, 0, -1]]
        for (var k = 0; k < owners.length; ++k)
            compare(GpuLogic.lastActionCardPosition(owners[k][0], owners[k][1], owners[k][2]), owners[k][3],
                    JSON.stringify(owners[k]))
    }
}
