import QtQuick 2.15
import QtTest 1.15

// The customisation panels inside the real main window and mouse page:
// the page's reply steps reach them, the window's hook handling feeds the
// editors, and the game list of the device list becomes the linking list.
TestCase {
    id: testCase
    name: "MouseEditInPage"
    when: windowShown

    property alias win: fixture.win
    property alias page: fixture.page
    MousePageFixture { id: fixture }

    property var bp: null
    property var mp: null
    property var pp: null

    function init() {
        keyboardHook.clearRequests()
        keyboardHook.clearCalls()
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        fixture.win = component.createObject(null)
        win.visible = true
        var e = fixture.enumeration(20, 50)
        e["gameIDList"] = ["730", "570"]
        e["730"] = { "AppID": "730", "GameName": "Counter-Strike", "InstallDir": "/g/730", "ACFPath": "/a/730",
                     "IconPath": "", "ProfileNum": 3, "Checked": true, "OpacityVisible": false }
        e["570"] = { "AppID": "570", "GameName": "Dota 2", "InstallDir": "/g/570", "ACFPath": "/a/570",
                     "IconPath": "", "ProfileNum": 0, "Checked": false, "OpacityVisible": false }
        orvanta_worker.emitReply(e)
        win.chooseDevice(0)
        fixture.page = win.dynamicPageMouse.item
        verify(page !== null)
        bp = page.buttonPanelLoader.item
        mp = page.macroPanelLoader.item
        pp = page.profilePanelLoader.item
        verify(bp !== null && mp !== null && pp !== null, "the three panels load in the page")
        orvanta_worker.emitReply(fixture.fullReply(6, { "hasProfileName": 1,
                                                        "userData": { "profileName": ["Work", "Play", "Race", "Chat"] } }))
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        background_listen.clearCalls()
    }
    function cleanup() { fixture.close() }

    function test_fullReplyReachesTheProfilePanel() {
        compare(pp.profile_name_list, ["Work", "Play", "Race", "Chat"])
        compare(pp.currentProfileText, "Work", "profile 2 of the reply")
        compare(pp.allAppsRawData.length, 2)
        verify(pp.linkActive[3])
        verify(!win.gameMatrix[1]["Checked"])
    }

    function test_assignmentRoundTrip() {
        bp.selectButton(3)
        bp.chooseMouseFunction(3)
        verify(win.maskMainGUI.visible)
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 2)
        compare(r["profileButtonsData5"], 4)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 2, "RESULTS": 1, "profileButtonsData1": 64 })
        compare(bp.labelOf(3), "Backward")
        verify(!win.maskMainGUI.visible)
        compare(background_listen.lastRequest["Control"], 2)
    }

    function test_failedAssignmentShowsTheNotice() {
        bp.selectButton(3)
        bp.chooseMouseFunction(3)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 2, "RESULTS": -1 })
        verify(page.failureNotice.visible)
        compare(bp.labelOf(3), "Middle")
    }

    function test_hookRepliesThroughTheWindow() {
        bp.selectButton(2)
        bp.chooseMoreFunction(3)
        verify(mp.editorShown)
        mp.addMacro()
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "W", "device": "KEYBOARD" })
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "W", "device": "KEYBOARD" })
        keyboardHook.emitReply({ "Control": 1, "Action": "Release", "Key": "W", "device": "KEYBOARD" })
        compare(mp.actionModel.count, 2)
        mp.stopRecording()
        mp.saveMacro()
        compare(orvanta_worker.lastRequest["runFunction"], 7)
        compare(orvanta_worker.lastRequest["Data_0"], 2)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 7, "RESULTS": 1, "mk_ListSize": 1,
                                   "mk_AllData0": { "macroKey_index": 1, "macroName": "Macro 01", "Actions": [] } })
        compare(bp.labelOf(2), "Macro 01")
        compare(mp.macroModel.count, 1)
    }

    function test_keyEditorThroughTheWindow() {
        bp.selectButton(4)
        bp.openKeyEditor()
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Ctrl+Z" })
        compare(bp.keyField.text, "Ctrl+Z")
        bp.applyKeyEditor()
        compare(orvanta_worker.lastRequest["runFunction"], 3)
        compare(orvanta_worker.lastRequest["Vendor_ID"], "2DBF")
        background_listen.clearCalls()
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 3, "RESULTS": 1 })
        compare(bp.labelOf(4), "Ctrl+Z")
        verify(background_listen.callCount("start") >= 1, "the page restarts the listener after 3")
    }

    function test_switchSitsOnTheSettingsPanel() {
        var sw = findChild(page.settingsPanel, "appSpecificSwitch")
        verify(sw !== null)
        compare(sw.parent.objectName, "appSpecificProfileArea")
        page.showSettings(true)
        verify(sw.visible)
        orvanta_worker.emitReply(fixture.fullReply(299, { "controlMonitorThread": 1 }))
        verify(sw.checked)
    }

    function test_backToTheCarouselStopsTheHook() {
        bp.selectButton(4)
        bp.openKeyEditor()
        verify(keyboardHook.running)
        win.goBack()
        verify(!keyboardHook.running)
    }
}
