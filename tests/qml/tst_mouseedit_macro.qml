import QtQuick 2.15
import QtTest 1.15

// The macro editor: recording through the hook, slots and names, save,
// apply, delete and leaving, against the fake worker, listener and hook.
TestCase {
    id: testCase
    name: "MouseEditMacro"
    when: windowShown

    property var h: null
    property var bp: null
    property var mp: null

    Component { id: harnessComponent; MouseEditHarness {} }

    function init() {
        orvanta_worker.clearRequests()
        orvanta_worker.clearCalls()
        background_listen.clearRequests()
        background_listen.clearCalls()
        keyboardHook.clearRequests()
        keyboardHook.clearCalls()
        h = createTemporaryObject(harnessComponent, testCase)
        verify(h !== null)
        bp = h.buttonPanel
        mp = h.macroPanel
        verify(bp !== null && mp !== null)
    }

    function storedMacros(slots) {
        var r = { "Control": 2, "runFunction": 6, "RESULTS": 1, "mk_ListSize": slots.length }
        for (var i = 0; i < slots.length; ++i)
            r["mk_AllData" + i] = { "macroKey_index": slots[i], "macroName": "Macro 0" + slots[i],
                                    "Actions": [{ "key": "K" + slots[i], "deviceImg": "", "deviceText": "Keystroke",
                                                  "actionImg": "", "actionText": "Hold" }] }
        h.editPage.deliver(r)
    }
    function hook(action, key) {
        keyboardHook.emitReply({ "Control": 1, "Action": action, "Key": key, "device": "KEYBOARD" })
    }
    function openOn(button) {
        bp.selectButton(button)
        bp.chooseMoreFunction(3)
        verify(mp.editorShown)
    }
    function record(keys) {
        mp.addMacro()
        for (var i = 0; i < keys.length; ++i)
            hook(keys[i][0], keys[i][1])
        mp.stopRecording()
    }

    function test_openingStopsTheListener() {
        openOn(2)
        compare(bp.selectFunction, 4)
        verify(!bp.sidePanelShown)
        compare(background_listen.lastRequest["Control"], -1)
        compare(background_listen.callCount("stopThread"), 1)
        compare(mp.title, "Macro Commands")
    }

    function test_recordAndSave() {
        openOn(2)
        mp.addMacro()
        compare(mp.macroModel.count, 1)
        compare(mp.macroModel.get(0).name, "Macro 01")
        compare(mp.title, "Macro 01")
        verify(mp.stopShown && !mp.cancelSaveShown)
        verify(mp.recordingTextsShown)
        verify(h.startKeyboardHook)
        compare(keyboardHook.lastRequest["Control"], 1)
        verify(keyboardHook.running)

        hook("Hold", "A")
        hook("Hold", "A")          // key repeat
        hook("Release", "A")
        compare(mp.actionsNum, 2)
        compare(mp.actionModel.count, 2)
        compare(mp.actionModel.get(0).actionText, "Hold")
        compare(mp.actionModel.get(0).deviceText, "Keystroke")
        compare(mp.actionModel.get(1).actionText, "Release")
        verify(!mp.recordingTextsShown)

        mp.stopRecording()
        verify(!keyboardHook.running)
        verify(!h.startKeyboardHook)
        verify(mp.cancelSaveShown)
        compare(mp.checkMacroKey[1], 1)

        orvanta_worker.clearRequests()
        mp.saveMacro()
        compare(orvanta_worker.requestCount, 1)
        var r = orvanta_worker.lastRequest
        compare(r["Control"], 2)
        compare(r["runFunction"], 7)
        compare(r["mkAction"], "Save")
        compare(r["currentHID_Path"], "/dev/hidraw-sim0")
        compare(r["profileButtonsData0"], 2)
        compare(r["profileButtonsData1"], 1)
        compare(r["profileButtonsData4"], 0)
        compare(r["profileButtonsData5"], 0)
        compare(r["profileButtonsData6"], 0)
        compare(r["macroKey_index"], 1)
        compare(r["macroName"], "Macro 01")
        compare(r["b_length"], 60)
        compare(r["serial_No"], 0)
        compare(r["Data_0"], 2)
        compare(r["Data_1"], 0)
        compare(r["Data_2"], 12)
        compare(r["Actions"].length, 2)
        compare(r["Actions"][0]["key"], "A")
        compare(r["macro_F"], 1)
        compare(r["mouse_F"], 0)
        compare(r["selectMacrokey"], 0)
        compare(r["macroButton2"], "Macro 01")
        verify(h.maskShown)
        verify(!mp.editorShown)

        h.editPage.deliver({ "Control": 2, "runFunction": 7, "RESULTS": 1, "mk_ListSize": 1,
                             "mk_AllData0": { "macroKey_index": 1, "macroName": "Macro 01", "Actions": r["Actions"] } })
        compare(bp.labelOf(2), "Macro 01")
        compare(mp.macroModel.count, 1)
    }

    function test_holdReleaseHoldGivesThreeRows() {
        openOn(3)
        record([["Hold", "A"], ["Release", "A"], ["Hold", "A"]])
        compare(mp.actionsNum, 3)
    }

    function test_lowestFreeSlotNamesTheMacro() {
        storedMacros([1, 3])
        openOn(2)
        mp.addMacro()
        compare(mp.macroIndex, 2)
        compare(mp.macroModel.get(mp.macroModel.count - 1).name, "Macro 02")
    }

    function test_fortyRowsStartNoRecording() {
        var slots = []
        for (var i = 1; i <= 40; ++i)
            slots.push(i)
        storedMacros(slots)
        compare(mp.macroModel.count, 40)
        openOn(2)
        mp.addMacro()
        verify(mp.recordingTextsShown)
        compare(mp.macroModel.count, 40)
        verify(!keyboardHook.running)
        compare(keyboardHook.requestCount, 0)
        mp.stopRecording()
        verify(!mp.cancelSaveShown, "nothing to save")
    }

    // The mouse takes at most 179 actions: the recording stops there and says
    // so; what is saved is what fits.
    function test_recordingStopsAtTheLongestMacro() {
        openOn(2)
        mp.addMacro()
        for (var i = 0; i < 100; ++i) {
            hook("Hold", "K" + (i % 7))
            hook("Release", "K" + (i % 7))
        }
        compare(mp.actionsNum, 179)
        compare(mp.actionModel.count, 179)
        verify(!mp.recording)
        verify(!keyboardHook.running)
        verify(mp.limitNoticeShown)
        compare(findChild(mp, "macroLimitNotice").text,
                "A macro holds at most 179 actions: the recording has stopped.")
        verify(mp.cancelSaveShown)
        orvanta_worker.clearRequests()
        mp.saveMacro()
        compare(orvanta_worker.lastRequest["Actions"].length, 179)
        compare(orvanta_worker.lastRequest["Data_0"], 179)
        verify(!mp.limitNoticeShown)
    }

    // A refusal carries the stored list: the page keeps no row for the macro
    // and its slot is free again.
    function test_refusedSaveKeepsNoRow() {
        storedMacros([1])
        openOn(2)
        record([["Hold", "A"], ["Release", "A"]])
        compare(mp.macroModel.count, 2)
        mp.saveMacro()
        h.editPage.deliver({ "Control": 2, "runFunction": 7, "RESULTS": -1, "mk_ListSize": 1,
                             "mk_AllData0": { "macroKey_index": 1, "macro_F": 1, "macroName": "Macro 01",
                                              "Actions": [] } })
        compare(mp.macroModel.count, 1)
        compare(mp.checkMacroKey[2], 0)
        compare(bp.labelOf(2), "Right Click")
    }

    function test_twoSavesCountTheirOwnActions() {
        openOn(2)
        record([["Hold", "A"], ["Release", "A"], ["Hold", "B"]])
        mp.saveMacro()
        compare(orvanta_worker.lastRequest["Data_0"], 3)
        openOn(3)
        record([["Hold", "C"]])
        mp.saveMacro()
        compare(orvanta_worker.lastRequest["Data_0"], 1)
        compare(orvanta_worker.lastRequest["Data_2"], 6)
        compare(orvanta_worker.lastRequest["macroName"], "Macro 02")
    }

    function test_applyStoredMacro() {
        storedMacros([1, 3])
        openOn(4)
        mp.selectRow(1)
        compare(mp.macroIndex, 3)
        compare(mp.title, "Macro 03")
        verify(mp.applyShown && mp.deleteShown)
        compare(mp.actionModel.count, 1)
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        mp.applyMacro()
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 7)
        compare(r["mkAction"], "Apply")
        compare(r["profileButtonsData0"], 4)
        compare(r["profileButtonsData1"], 3)
        compare(r["macro_F"], 3)
        compare(r["selectMacrokey"], 1)
        compare(r["Data_0"], 1)
        compare(r["Actions"][0]["key"], "K3")
        compare(background_listen.lastRequest["Control"], 2)
        verify(!mp.editorShown)
        compare(mp.title, "Macro Commands")
        h.editPage.deliver({ "Control": 2, "runFunction": 7, "RESULTS": 1 })
        compare(bp.labelOf(4), "Macro 03")
    }

    function test_failedApplyKeepsTheLabel() {
        storedMacros([1])
        openOn(4)
        mp.selectRow(0)
        mp.applyMacro()
        h.editPage.deliver({ "Control": 2, "runFunction": 7, "RESULTS": -1 })
        compare(bp.labelOf(4), "Backward")
    }

    function test_cancelAfterStop() {
        openOn(2)
        record([["Hold", "Q"]])
        background_listen.clearCalls()
        mp.cancelRecording()
        compare(mp.macroModel.count, 0)
        compare(mp.checkMacroKey[1], 0)
        compare(mp.actionModel.count, 0)
        verify(!mp.editorShown)
        compare(background_listen.lastRequest["Control"], 2)
        verify(background_listen.running)
    }

    function test_deleteMacro() {
        storedMacros([1, 2])
        openOn(5)
        mp.selectRow(0)
        mp.askDelete(0)
        verify(mp.confirmDeleteShown)
        orvanta_worker.clearRequests()
        mp.confirmDelete()
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 36)
        compare(r["macroName"], "Macro 01")
        compare(r["currentHID_Path"], "/dev/hidraw-sim0")
        compare(mp.macroModel.count, 2, "the row stays until the worker answers")
        h.editPage.deliver({ "Control": 2, "runFunction": 36, "RESULTS": -1,
                             "Refused": "The macro's deletion could not be saved" })
        compare(mp.macroModel.count, 2, "a deletion that was not stored keeps the row")
        compare(mp.checkMacroKey[1], 1)
        mp.askDelete(0)
        mp.confirmDelete()
        h.editPage.deliver({ "Control": 2, "runFunction": 36, "RESULTS": 1 })
        compare(mp.macroModel.count, 1)
        compare(mp.checkMacroKey[1], 0)
        compare(mp.saveMacroRecordDict.length, 1)
        compare(mp.saveMacroRecordDict[0][0]["key"], "K2")

        mp.askDelete(0)
        orvanta_worker.clearRequests()
        mp.cancelDelete()
        compare(orvanta_worker.requestCount, 0)
        compare(mp.macroModel.count, 1)
    }

    function test_leavingResetsButtonsOfDeletedMacros() {
        storedMacros([1, 2])
        bp.setLabel(9, "Macro 01")
        bp.setLabel(3, "Macro 02")
        openOn(5)
        mp.askDelete(0)
        mp.confirmDelete()
        h.editPage.deliver({ "Control": 2, "runFunction": 36, "RESULTS": 1 })
        orvanta_worker.clearRequests()
        mp.leaveEditor()
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 37)
        compare(r["setDefault"], [8])
        verify(!mp.editorShown)
        // The labels show what the mouse holds: refused, the button keeps it.
        compare(bp.labelOf(9), "Macro 01")
        h.editPage.deliver({ "Control": 2, "runFunction": 37, "RESULTS": -1, "setDefaultTaken": [] })
        compare(bp.labelOf(9), "Macro 01")
        h.editPage.deliver({ "Control": 2, "runFunction": 37, "RESULTS": 1, "setDefaultTaken": [8] })
        compare(bp.labelOf(9), "DPI Cycle")
        compare(bp.labelOf(3), "Macro 02")
    }

    function test_leavingWhileRecordingDropsTheRecording() {
        openOn(2)
        mp.addMacro()
        hook("Hold", "Z")
        mp.leaveEditor()
        verify(!keyboardHook.running)
        compare(mp.macroModel.count, 0)
        compare(mp.checkMacroKey[1], 0)
        compare(orvanta_worker.lastRequest["runFunction"], 37)
    }

    function test_keyEditorClearsTheActionList() {
        storedMacros([1])
        openOn(2)
        mp.selectRow(0)
        compare(mp.actionModel.count, 1)
        mp.leaveEditor()
        mp.showActions([{ "key": "x", "deviceImg": "", "deviceText": "", "actionImg": "", "actionText": "" }])
        bp.openKeyEditor()
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Ctrl" })
        compare(mp.actionModel.count, 0)
        bp.cancelKeyEditor()
    }
}
