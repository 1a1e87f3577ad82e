import QtQuick 2.15
import QtTest 1.15
import "qrc:/js/headsetLogic.js" as HeadsetLogic

// The headset page inside the main window, against the fake worker: the
// opening reply, the switch, the tiles, the custom-mode editor and the
// firmware wizard, each with the request it sends and the state it shows.
TestCase {
    id: testCase
    name: "HeadsetPage"
    when: windowShown

    property var win: null
    property var page: null

    function enumeration() {
        return { "Control": 0, "gpuNum": 0, "mouseNum": 0, "headphoneNum": 1,
                 "headphoneDevice": { "headphoneNum": 1, "getlastAction": 2 }, "gpuLastedAction": "" }
    }
    function bands(list) {
        var r = {}
        for (var n = 0; n < 10; ++n)
            r["GEQ_Band" + n] = list[n]
        return r
    }
    function merge(a, b) {
        var r = {}
        for (var k in a) r[k] = a[k]
        for (var j in b) r[j] = b[j]
        return r
    }
    function openPage(firstReply) {
        orvanta_worker.emitReply(enumeration())
        orvanta_worker.clearRequests()
        win.chooseDevice(0)
        compare(orvanta_worker.lastRequest["Control"], 3)
        compare(orvanta_worker.lastRequest["runFunction"], 1)
        page = win.dynamicPageHeadphone.item
        verify(page !== null)
        orvanta_worker.clearRequests()
        restoreRequest = null
        if (firstReply !== undefined)
            orvanta_worker.emitReply(merge({ "Control": 3, "runFunction": 1, "RESULTS": 1, "headphoneNum": 1 }, firstReply))
        // A stored mode 1-7 is selected on the headset again; the worker answers
        // with the stored values (the save step's).
        var last = firstReply === undefined ? 0 : HeadsetLogic.toInt(firstReply["getlastAction"], 0)
        if (firstReply !== undefined && firstReply["hasUserData"] === 1 && last >= 1 && last <= 7) {
            compare(orvanta_worker.requestCount, 1, "the stored mode is selected again")
            restoreRequest = merge({}, orvanta_worker.lastRequest)
            compare([restoreRequest["runFunction"], restoreRequest["selectZyphonOption"], restoreRequest["beforeOFF"]],
                    [5, last, last])
            verify(page.busy)
            var record = storedRecord(last)
            if (record === undefined)
                record = merge({ "dialogEnhance": 0, "bassControl": 0 }, bands([0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
            var answer = modeReply(last, record["dialogEnhance"], record["bassControl"], bandsOf(record))
            answer["HeadphoneFW"] = firstReply["HeadphoneFW"]  // every reply reads the same variant file
            orvanta_worker.emitReply(answer)
            verify(!page.busy)
            orvanta_worker.clearRequests()
        }
    }
    property var restoreRequest: null
    // The settings file behind these replies: records of modes 1, 2, 5 and 6
    // (the presets with their defaults), none of 7; fw_version.json "Headset-Mic".
    function storedRecord(option) {
        var stored = {
            1: merge({ "ModeName": "Gaming", "dialogEnhance": 0, "bassControl": 1 }, bands([0, 0, 0, 0, 0, 0, 0, 0, 0, 0])),
            2: merge({ "ModeName": "Music", "dialogEnhance": 0, "bassControl": 1 }, bands([0, 0, 0, 0, 0, 0, 0, 0, 0, 0])),
            5: merge({ "ModeName": "Raid", "dialogEnhance": -1, "bassControl": -1 },
                     bands([10, 20, 30, 40, 50, -10, -20, -30, -40, -50])),
            6: merge({ "ModeName": "Film", "dialogEnhance": 1, "bassControl": -1 },
                     bands([10, 20, 30, 40, 50, -10, -20, -30, -40, -50]))
        }
        return stored[option]
    }
    // The discovery reply as the worker builds it: the stored names and last
    // action, and the record of the last action's mode when there is one.
    function storedReply(last, extra) {
        var r = { "hasUserData": 1, "getlastAction": last, "beforeOFF": 6, "custom1_Name": "Raid",
                  "custom2_Name": "Film", "custom3_Name": "Custom", "HeadphoneFW": "Headset-Mic",
                  "headphoneName": "Zentavo Selvane KD20" }
        var record = storedRecord(last)
        if (record !== undefined)
            r = merge(r, record)
        return merge(r, extra === undefined ? {} : extra)
    }
    // A mode reply as the worker builds it (the values the save step leaves in it).
    function modeReply(option, dialog, bass, b) {
        var name = option <= 4 ? HeadsetLogic.presetNames[option - 1] : (option === 5 ? "Raid" : option === 6 ? "Film" : "Custom")
        return merge({ "Control": 3, "runFunction": 5, "RESULTS": 1, "resetGEQ": 0, "selectZyphonOption": option,
                       "ModeName": name, "dialogEnhance": dialog, "bassControl": bass, "HeadphoneFW": "Headset-Mic" },
                     bands(b))
    }
    // A failed request's reply as the worker builds it: the frame, "RESULTS" -1
    // and the request's "runFunction".
    function failedReply(fn) {
        return { "Control": 3, "RESULTS": -1, "runFunction": fn, "HeadphoneFW": "Headset-Mic" }
    }
    // The worker's answer to the page's last request (it stays covered until then).
    function answerLast(extra) {
        var last = orvanta_worker.lastRequest
        orvanta_worker.emitReply(merge({ "Control": 3, "runFunction": last["runFunction"], "RESULTS": 1,
                                         "requestId": last["requestId"] }, extra === undefined ? {} : extra))
        verify(!page.busy, "the answer takes the cover down")
    }
    function child(name) {
        var item = findChild(page, name)
        verify(item !== null, name)
        return item
    }
    function bandsOf(req) {
        var out = []
        for (var n = 0; n < 10; ++n)
            out.push(req["GEQ_Band" + n])
        return out
    }

    function init() {
        orvanta_worker.clearRequests()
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

    function test_firstStartWithoutSettingsSelectsMusic() {
        openPage({ "hasUserData": 0, "custom1_Name": "Custom" })
        compare(orvanta_worker.requestCount, 1)
        var req = orvanta_worker.lastRequest
        compare([req["Control"], req["runFunction"], req["selectZyphonOption"]], [3, 5, 2])
        compare(page.select_zyphon_option, 2)
        compare(page.chosenTile, 2)
        compare(win.headphoneInfo["hasUserData"], -1, "runs once")
        win.updateHeadphonePage = win.updateHeadphonePage + 1
        compare(orvanta_worker.requestCount, 1)
    }

    function test_storedSettingsRestoreTheCustomMode() {
        openPage(storedReply(6))
        compare(page.customNames, ["Raid", "Film", "Custom"])
        compare(page.bands, [1, 2, 3, 4, 5, -1, -2, -3, -4, -5])
        compare(page.select_zyphon_option, 6)
        verify(page.editorShown)
        verify(page.tilesLeft)
        compare(page.nameField.text, "Film")
        compare(child("editorTitle").text, "Name :")
        compare(page.headPhoneUpdateFwSwitch, 2, "the installed variant is chosen")
        verify(page.dialogSwitch.checked, "the stored dialog switch")
        verify(!page.bassSwitch.checked, "the stored bass switch")
        compare([page.dialogEnhanceSwitch, page.bassControlSwitch], [1, -1])
        verify(restoreRequest !== null, "the stored mode went to the headset")
        compare(orvanta_worker.requestCount, 0, "and nothing after it")
        verify(!page.saveBtnEnable)
    }

    // Stored switches off: shown off, and a Save that touches neither keeps them off.
    function test_restoredCustomModeSaveKeepsTheStoredSwitches() {
        openPage(storedReply(5))
        verify(!page.dialogSwitch.checked)
        verify(!page.bassSwitch.checked)
        compare(orvanta_worker.requestCount, 0, "showing the stored switches sends nothing")
        page.bandReleased(4, 3)
        orvanta_worker.emitReply(merge({ "Control": 3, "runFunction": 7, "RESULTS": 1, "selectZyphonOption": 5,
                                         "indexGEQ": 4, "ModeName": "Raid", "dialogEnhance": -1, "bassControl": -1,
                                         "HeadphoneFW": "Headset-Mic" },
                                       bands([10, 20, 30, 40, 50, -10, -20, -30, -40, -50])))
        orvanta_worker.clearRequests()
        page.save()
        var req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["selectZyphonOption"], req["ModeName"], req["dialogEnhance"], req["bassControl"]],
                [8, 5, "Raid", -1, -1])
        compare(bandsOf(req), [1, 2, 3, 4, 3, -1, -2, -3, -4, -5])
    }

    function test_storedOffRestoresTheStoredMode() {
        openPage(storedReply(8))
        compare(orvanta_worker.requestCount, 1, "one off request")
        var req = orvanta_worker.lastRequest
        compare(req["runFunction"], 3)
        compare(req["beforeOFF"], 6, "the stored mode, not the off option")
        verify(!page.switchOn)
        verify(page.tilesCovered)
        compare(page.select_zyphon_option, 6)
        // Turning on comes back to the stored mode, with its own name.
        page.setSwitch(true)
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["selectZyphonOption"], req["beforeOFF"]], [5, 6, 6])
        verify(!page.tilesCovered)
        compare(page.nameField.text, "Film")
    }

    function test_switchAndTiles() {
        openPage(storedReply(0))
        compare(page.select_zyphon_option, 0)
        mouseClick(child("zyphonSwitch"))
        verify(!page.switchOn)
        var req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["beforeOFF"]], [3, 0])
        verify(page.tilesCovered)
        page.setSwitch(true)
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["beforeOFF"], req["selectZyphonOption"]], [2, 0, 0])
        compare(page.select_zyphon_option, 2)
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 2, "RESULTS": 1 })
        verify(!page.tilesCovered)

        mouseClick(child("modeTile3"))
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["beforeOFF"], req["resetGEQ"], req["selectZyphonOption"]], [5, 3, 0, 3])
        verify(page.busy)
        orvanta_worker.emitReply(modeReply(3, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        verify(!page.busy)
        compare(page.chosenTile, 3)
        compare(child("editorTitle").text, "Theater")
        verify(!page.editorShown)

        page.clickTile(5)
        compare(page.nameField.text, "Raid")
        verify(page.chartShown && !page.adjustableChart, "the inadjustable chart until the reply")
        orvanta_worker.emitReply(modeReply(5, 1, 1, [10, 0, 0, 0, 0, 0, 0, 0, 0, -100]))
        verify(page.editorShown)
        verify(page.chartShown && page.adjustableChart)
        compare(findChild(page, "equalizerChart").source.toString(), "qrc:/icon/headphone/EQ chart_Adjustable.svg")
        page.clickBack()
        verify(!page.editorShown && !page.tilesLeft)
        compare(page.bands[0], 1)
        compare(page.bands[9], -10)
        verify(!page.saveBtnEnable)
    }

    // The tile panel has one place per layout, taken at once: centred in the
    // main layout, at (40, 100) beside the custom-mode editor; the same top in
    // both, so a change of layout never leaves it between the two.
    function comparePanelPlace(left, what) {
        var panel = child("tilePanel")
        var x = left ? 40 * page.s : (page.width - panel.width) / 2
        compare([panel.x, panel.y], [x, 100 * page.s], what)
    }
    function test_tilePanelPlacePerLayout() {
        openPage(storedReply(2))
        comparePanelPlace(false, "a preset at open")
        page.clickTile(5)
        comparePanelPlace(false, "unchanged until the reply")
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        comparePanelPlace(true, "a custom mode")
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 7, "RESULTS": 1 })
        comparePanelPlace(true, "a band's reply keeps the place")
        mouseClick(child("settingsIcon"))
        mouseClick(child("informationBack"))
        comparePanelPlace(true, "back from the information panel")
        page.clickTile(1)
        orvanta_worker.emitReply(modeReply(1, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        comparePanelPlace(false, "a preset")
        page.clickTile(6)
        orvanta_worker.emitReply(modeReply(6, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        if (page.busy)
            answerLast()  // the switches the reply set went out
        mouseClick(child("zyphonSwitch"))
        comparePanelPlace(false, "switched off")
        answerLast()
        page.setSwitch(true)
        comparePanelPlace(true, "switched on again in the custom mode")
        answerLast(modeReply(6, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        mouseClick(child("headphoneBackButton"))
        comparePanelPlace(false, "the page's Back")
    }

    // The window's "<" beside the page's "Back" goes where that "Back" goes.
    function test_windowBackLeavesTheEditorFirst() {
        openPage(storedReply(2))
        page.clickTile(5)
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        verify(child("headphoneBackButton").visible)
        verify(win.backButton.visible)
        mouseClick(win.backButton)
        comparePanelPlace(false, "back in the page's main layout")
        verify(win.dynamicPageHeadphone.visible && win.dynamicPageHeadphone.item === page, "still on the page")
        verify(!child("headphoneBackButton").visible)
        mouseClick(win.backButton)
        verify(!win.dynamicPageHeadphone.visible, "then out of the page")
    }

    function test_failedReplyShowsTheNotice() {
        openPage(storedReply(2))
        orvanta_worker.emitReply(modeReply(2, 0, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        compare(page.chosenTile, 2)
        page.clickTile(4)
        orvanta_worker.emitReply(failedReply(5))
        verify(page.failedNotice.visible)
        verify(!page.busy)
        compare([page.chosenTile, page.select_zyphon_option], [2, 2], "the tile it had")
        page.failedNotice.visible = false
        // Handled once: another reply's counter change does not show it again.
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 8, "RESULTS": 1 })
        verify(!page.failedNotice.visible)

        // A custom tile that fails leaves the preset's layout and the name field.
        page.nameField.text = "Raid"
        page.clickTile(6)
        compare(page.nameField.text, "Film")
        orvanta_worker.emitReply(failedReply(5))
        compare([page.chosenTile, page.select_zyphon_option], [2, 2])
        verify(!page.editorShown && !page.tilesLeft)
        compare(page.nameField.text, "Raid")
        page.failedNotice.visible = false

        // An off reply is not kept by the main window; its failure still shows
        // and the switch stays on.
        mouseClick(child("zyphonSwitch"))
        verify(!page.switchOn)
        orvanta_worker.emitReply(failedReply(3))
        verify(page.failedNotice.visible)
        verify(page.switchOn)
        verify(child("zyphonSwitch").checked)
        verify(!page.tilesCovered)
        compare(page.select_zyphon_option, 2)
        page.failedNotice.visible = false

        // Off, then on again failing: the switch stays off.
        mouseClick(child("zyphonSwitch"))
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 3, "RESULTS": 1, "HeadphoneFW": "Headset-Mic" })
        mouseClick(child("zyphonSwitch"))
        compare(orvanta_worker.lastRequest["runFunction"], 5)
        orvanta_worker.emitReply(failedReply(5))
        verify(page.failedNotice.visible)
        verify(!page.switchOn)
        verify(!child("zyphonSwitch").checked)
        verify(page.tilesCovered)
    }

    // A failed band, switch or reset request puts the editor back to what the
    // headset still plays.
    function test_failedEditorRequestsPutTheEditorBack() {
        openPage(storedReply(6))
        orvanta_worker.emitReply(modeReply(6, 1, -1, [10, 20, 30, 40, 50, -10, -20, -30, -40, -50]))
        orvanta_worker.clearRequests()
        page.bandReleased(3, 8)
        compare(orvanta_worker.lastRequest["GEQ_Band3"], 8)
        orvanta_worker.emitReply(failedReply(7))
        verify(page.failedNotice.visible)
        compare(page.bands[3], 4)
        compare(child("eqBand3").value, 4)
        page.failedNotice.visible = false

        orvanta_worker.clearRequests()
        page.dialogSwitch.checked = false
        compare(orvanta_worker.lastRequest["dialogEnhance"], -1)
        orvanta_worker.emitReply(failedReply(9))
        verify(page.dialogSwitch.checked)
        compare(page.dialogEnhanceSwitch, 1)
        compare(orvanta_worker.requestCount, 1, "putting it back sends nothing")
        page.failedNotice.visible = false

        page.resetEqualizer()
        compare(page.bands[0], 0)
        orvanta_worker.emitReply(failedReply(10))
        compare(page.bands, [1, 2, 3, 4, 5, -1, -2, -3, -4, -5])
        compare(page.resetEqualizerControl, 0)
    }

    // The page's switches (effects, Dialog Enhancement, Bass) show "on" as
    // the window's orange toggle with the knob right and "off" as a dark
    // track with the knob left: "on" must not look disabled.
    function test_switchesShowOnAsTheOrangeToggle() {
        openPage(storedReply(5))
        var names = ["zyphonSwitch", "dialogSwitch", "bassSwitch"]
        for (var i = 0; i < names.length; ++i) {
            var sw = child(names[i])
            for (var k = 0; k < 2; ++k) {
                var track = sw.indicator
                var knob = findChild(track, "toggleKnob")
                verify(knob !== null, names[i] + ": the toggle's knob")
                var c = track.color
                var on = sw.checked
                if (on)
                    verify(c.r > 0.9 && c.g > 0.3 && c.g < 0.6 && c.b < 0.2, names[i] + " on: orange, not " + c)
                else
                    verify(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 0.3, names[i] + " off: a dark track, not " + c)
                tryVerify(function() { return on ? knob.x + knob.width / 2 > track.width / 2
                                                 : knob.x + knob.width / 2 < track.width / 2 },
                          1000, names[i] + (on ? ": the knob right when on" : ": the knob left when off"))
                sw.toggle()
            }
        }
    }

    function test_editorSlidersSwitchesResetAndSave() {
        openPage(storedReply(5))
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        orvanta_worker.clearRequests()

        page.bandReleased(3, 3.6)
        var req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["indexGEQ"], req["selectZyphonOption"], req["ModeName"]], [7, 3, 5, "Raid"])
        compare(bandsOf(req), [0, 0, 0, 4, 0, 0, 0, 0, 0, 0])
        verify(page.saveBtnEnable)
        verify(page.busy)
        orvanta_worker.emitReply(merge({ "Control": 3, "runFunction": 7, "RESULTS": 1 }, bands([0, 0, 0, 40, 0, 0, 0, 0, 0, 0])))
        verify(!page.busy)

        page.dialogSwitch.checked = false
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["indexGEQ"], req["dialogEnhance"], req["bassControl"]], [9, -1, -1, 1])
        compare(bandsOf(req)[3], 4)
        compare(page.dialogEnhanceSwitch, -1)

        page.bassSwitch.checked = false
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["dialogEnhance"], req["bassControl"]], [9, -1, -1])
        compare(bandsOf(req)[3], 4, "the bass request carries the bands shown")

        page.resetEqualizer()
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["resetGEQ"], req["dialogEnhance"], req["bassControl"]], [10, 1, -1, -1])
        compare(bandsOf(req), [0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
        compare(page.resetEqualizerControl, 1)
        page.saveBtnEnable = false
        orvanta_worker.emitReply(merge({ "Control": 3, "runFunction": 10, "RESULTS": 1 }, bands([0, 0, 0, 0, 0, 0, 0, 0, 0, 0])))
        compare(page.resetEqualizerControl, 0)
        verify(page.saveBtnEnable)

        page.nameField.text = "Night"
        page.bandReleased(0, -9.6)
        orvanta_worker.clearRequests()
        page.save()
        req = orvanta_worker.lastRequest
        compare([req["runFunction"], req["selectZyphonOption"], req["ModeName"], req["dialogEnhance"], req["bassControl"]],
                [8, 5, "Night", -1, -1])
        compare(bandsOf(req)[0], -10, "Save carries the bands shown")
        compare(page.customNames[0], "Night")
        verify(!page.saveBtnEnable)
        verify(!page.savedNotice.visible, "not before the worker stored it")
        verify(page.busy, "covered until the answer")
        answerLast()
        verify(page.savedNotice.visible)
        orvanta_worker.clearRequests()
        page.save()
        compare(orvanta_worker.requestCount, 0, "a disabled Save sends nothing")
    }

    // Every control that sends a request covers the page until the answer to
    // that request: an answer to an earlier one leaves the cover up.
    function test_everyRequestCoversThePageUntilItsOwnAnswer() {
        openPage(storedReply(5))
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        if (page.busy)
            answerLast()
        var onOff = function(v) { return v ? 1 : -1 }
        var controls = [
            { name: "dialog switch", act: function() { page.dialogSwitch.checked = !page.dialogSwitch.checked } },
            { name: "bass switch", act: function() { page.bassSwitch.checked = !page.bassSwitch.checked } },
            { name: "band", act: function() { page.bandReleased(2, 4) } },
            { name: "Save", act: function() { page.enableSave(); page.save() } },
            { name: "effects off", act: function() { page.setSwitch(false) } },
            { name: "effects on", act: function() { page.setSwitch(true) },
              answer: function() { return modeReply(5, onOff(page.dialogSwitch.checked), onOff(page.bassSwitch.checked),
                                                    page.bands) } },
            { name: "tile", act: function() { page.clickTile(6) },
              answer: function() { return modeReply(6, onOff(page.dialogSwitch.checked), onOff(page.bassSwitch.checked),
                                                    page.bands) } },
            { name: "reset", act: function() { page.resetEqualizer() },
              answer: function() { return bands([0, 0, 0, 0, 0, 0, 0, 0, 0, 0]) } }
        ]
        for (var i = 0; i < controls.length; ++i) {
            var c = controls[i]
            var before = orvanta_worker.requestCount
            c.act()
            verify(orvanta_worker.requestCount > before, c.name + " sends")
            verify(page.busy, c.name + " covers the page")
            var last = orvanta_worker.lastRequest
            orvanta_worker.emitReply({ "Control": 3, "runFunction": 7, "RESULTS": 1,
                                       "requestId": last["requestId"] - 1 })
            verify(page.busy, c.name + ": an earlier request's answer leaves the cover")
            answerLast(c.answer === undefined ? undefined : c.answer())
        }
    }

    function test_modeReplyFlipsASwitchOnce() {
        openPage(storedReply(5))
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        orvanta_worker.clearRequests()
        page.clickTile(6)
        orvanta_worker.clearRequests()
        orvanta_worker.emitReply(modeReply(6, -1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        compare(orvanta_worker.requestCount, 1)
        compare(orvanta_worker.lastRequest["runFunction"], 9)
        compare(orvanta_worker.lastRequest["dialogEnhance"], -1)
        verify(!page.saveBtnEnable, "a switch set by a reply does not enable Save")
    }

    function test_sliderDraggedPastItsEndHoldsAtTheEnd() {
        openPage(storedReply(5))
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        if (page.busy)
            answerLast()  // the switches the reply set went out
        orvanta_worker.clearRequests()
        var band = child("eqBand3")
        mousePress(band, band.width / 2, band.height / 2)
        mouseMove(band, band.width / 2, -200)
        compare(band.value, 10)
        mouseRelease(band, band.width / 2, -200)
        compare(orvanta_worker.lastRequest["GEQ_Band3"], 10)
        compare(orvanta_worker.lastRequest["indexGEQ"], 3)
        verify(page.busy, "the page waits for the reply")
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 7, "RESULTS": 1 })
        mousePress(band, band.width / 2, band.height / 2)
        mouseMove(band, band.width / 2, band.height + 300)
        mouseRelease(band, band.width / 2, band.height + 300)
        compare(orvanta_worker.lastRequest["GEQ_Band3"], -10)
        // A dragged band still follows the page: a reset and a mode reply move it.
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 7, "RESULTS": 1 })
        page.resetEqualizer()
        compare(band.value, 0)
        orvanta_worker.emitReply({ "Control": 3, "runFunction": 10, "RESULTS": 1 })
        orvanta_worker.emitReply(modeReply(5, 1, 1, [0, 0, 0, 70, 0, 0, 0, 0, 0, 0]))
        compare(band.value, 7)
    }

    function test_informationPanel() {
        openPage(storedReply(5))
        verify(win.backButton.visible)
        mouseClick(child("settingsIcon"))
        verify(page.infoShown)
        verify(!child("headphoneMainView").visible)
        verify(!win.backButton.visible)
        verify(!child("equalizer").visible)
        compare(page.headPhoneUpdateFwSwitch, 2, "the installed variant")
        mouseClick(child("item_UpdateFwHeadphoneDefault"))
        compare(page.headPhoneUpdateFwSwitch, 1)
        mouseClick(child("informationBack"))
        verify(!page.infoShown)
        verify(win.backButton.visible)
        verify(child("equalizer").visible, "the custom mode's equaliser comes back")
    }

    function test_slidersSendOnlyForCustomModes() {
        openPage(storedReply(1))
        page.bandReleased(2, 5)
        compare(orvanta_worker.requestCount, 0)
        compare(page.bands[2], 5)
    }

    function test_nameFieldKeepsTenCharacters() {
        openPage(storedReply(5))
        page.nameField.forceActiveFocus()
        verify(page.saveBtnEnable, "focusing the name enables Save")
        page.nameField.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < 11; ++i)
            keyClick(Qt.Key_A)
        compare(page.nameField.text, "aaaaaaaaaa")
    }

    function test_firmwareWizardSuccess() {
        openPage(storedReply(2, { "HeadphoneFW": "Headset-MP" }))
        page.showInformation()
        compare(page.headPhoneUpdateFwSwitch, 1)
        compare(String(page.applyFirmwareButton.color), "#121212")
        page.chooseVariant(2)
        compare(String(page.applyFirmwareButton.color), "#880000")
        var w = page.firmwareWindow
        background_listen.clearCalls()
        orvanta_worker.clearRequests()
        w.apply()
        verify(w.windowShown && w.step1Shown && w.closeShown)
        compare(background_listen.callCount("stopTerminate"), 1)
        compare([orvanta_worker.lastRequest["Control"], orvanta_worker.lastRequest["runStep"]], [8, 1])
        orvanta_worker.emitReply({ "Control": 8, "runStep": 1, "Status": 0, "Info": "" })
        verify(w.step1Shown)

        w.start()
        verify(w.waitShown)
        verify(!w.closeShown)
        var req = orvanta_worker.lastRequest
        compare([req["Control"], req["runStep"], req["FwSwitch"]], [8, 2, 2])
        compare(background_listen.callCount("stopTerminate"), 2)
        // A reply of another section leaves the wizard alone.
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 2, "Status": 1, "Info": "All tasks completed." })
        verify(w.waitShown)
        // The download's reply may come after Start: the Start it shows
        // again must not queue a second install.
        orvanta_worker.emitReply({ "Control": 8, "runStep": 1, "Status": 0, "Info": "" })
        verify(!w.waitShown && w.step1Shown && !w.closeShown)
        var sent = orvanta_worker.requestCount
        mouseClick(findChild(w, "btn_StartFWHeadphone"))
        compare(orvanta_worker.requestCount, sent)
        compare(background_listen.callCount("stopTerminate"), 2)

        orvanta_worker.emitReply({ "Control": 8, "Status": 1, "Info": "OTA read device info success" })
        verify(!w.waitShown)
        verify(w.step2Shown && !w.step1Shown)
        orvanta_worker.emitReply({ "Control": 8, "Status": 3, "Info": "Please hold the power off button" })
        verify(w.countdownTimer.running)
        compare(w.countText, "0:10")
        w.countdownTimer.triggered()
        compare(w.countText, "0:9")
        orvanta_worker.emitReply({ "Control": 8, "Status": 3, "Info": "Please hold the power off button" })
        compare(w.countdown, 10, "a second countdown starts again from 10")

        orvanta_worker.emitReply({ "Control": 8, "Status": 4, "Info": "0" })
        verify(w.step3Shown)
        compare(w.progress, 0)
        orvanta_worker.emitReply({ "Control": 8, "Status": 4, "Info": "250" })
        compare(w.progress, 0)
        orvanta_worker.emitReply({ "Control": 8, "Status": 4, "Info": "abc" })
        compare(w.progress, 0)
        orvanta_worker.emitReply({ "Control": 8, "Status": 4, "Info": "57" })
        compare(w.progress, 57)
        compare(findChild(page, "ringText").text, "57%")
        verify(!w.doneShown)
        orvanta_worker.emitReply({ "Control": 8, "Status": 5, "Info": "OTA SUCCESS" })
        verify(w.doneShown)
        w.done()
        verify(!w.windowShown)
        verify(w.step1Shown)
        compare(w.progress, 0)
        verify(page.infoShown, "the information panel stays")
    }

    function test_firmwareWizardFailureAndTimeout() {
        openPage(storedReply(2))
        var w = page.firmwareWindow
        w.apply()
        w.start()
        orvanta_worker.emitReply({ "Control": 8, "Status": 2, "Info": "OTA read device info fail" })
        verify(w.failShown && w.closeShown)
        verify(!w.step1Shown && !w.step2Shown && !w.step3Shown)
        w.tryAgain()
        verify(!w.windowShown && !w.failShown && w.step1Shown)

        w.apply()
        w.start()
        orvanta_worker.emitReply({ "Control": 8, "Status": 7, "Info": "Process exited with code: 1" })
        verify(w.failShown)
        w.closeWindow()
        verify(!w.windowShown && !w.failShown)

        w.apply()
        w.start()
        orvanta_worker.emitReply({ "Control": 8, "Status": 1, "Info": "OTA read device info success" })
        orvanta_worker.emitReply({ "Control": 8, "Status": 3, "Info": "Please hold the power off button" })
        // The countdown reaching 0 changes no screen.
        for (var i = 0; i < 11; ++i)
            w.countdownTimer.triggered()
        verify(w.step2Shown)
        compare(w.countText, "0:0")
        orvanta_worker.emitReply({ "Control": 8, "Status": 6, "Info": "waiting for hold the power off button timeout" })
        verify(w.timeoutShown && w.windowShown && w.closeShown)
        verify(!w.handAnimation.running && !w.dongleAnimation.running)
        w.closeWindow()
        verify(!w.timeoutShown && !w.windowShown && w.step1Shown)
        verify(!w.countdownTimer.running)
    }

    function test_logicTables() {
        var sliders = [[0, 100, -10], [100, 100, 10], [50, 100, 0], [130, 100, 10], [-5, 100, -10], [10, 0, 0]]
        for (var i = 0; i < sliders.length; ++i)
            compare(HeadsetLogic.sliderValueAt(sliders[i][0], sliders[i][1]), sliders[i][2], JSON.stringify(sliders[i]))
        compare(HeadsetLogic.roundBand(3.6), 4)
        compare(HeadsetLogic.roundBand(-12), -10)
        var progress = [["57", 57], ["100", 100], ["0", -1], ["101", -1], ["x", -1], [undefined, -1], ["5.5", -1]]
        for (var j = 0; j < progress.length; ++j)
            compare(HeadsetLogic.progressFromInfo(progress[j][0]), progress[j][1], String(progress[j][0]))
        compare(HeadsetLogic.firmwareVariant("Headset-MP"), 1)
        compare(HeadsetLogic.firmwareVariant("Headset-Mic"), 2)
        compare(HeadsetLogic.firmwareVariant("other"), 0)
        compare(HeadsetLogic.restoredOption(6), 6)
        compare(HeadsetLogic.restoredOption(8), 0)
        compare(HeadsetLogic.bandsFromReply({ "GEQ_Band0": "x", "GEQ_Band1": 55 })[0], 0)
        compare(HeadsetLogic.switchValue(false), -1)
    }
}
