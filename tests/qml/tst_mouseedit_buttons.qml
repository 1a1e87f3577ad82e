import QtQuick 2.15
import QtTest 1.15

// Button assignment, key combinations and launch actions of the mouse
// page's customisation view against the fake worker, listener and hook.
TestCase {
    id: testCase
    name: "MouseEditButtons"
    when: windowShown

    property var h: null
    property var bp: null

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
        verify(bp !== null, "button panel loads")
        verify(h.macroPanel !== null, "macro panel loads")
        verify(h.profilePanel !== null, "profile panel loads")
    }

    function ok(fn) { h.editPage.deliver({ "Control": 2, "runFunction": fn, "RESULTS": 1 }) }
    function failed(fn) { h.editPage.deliver({ "Control": 2, "runFunction": fn, "RESULTS": -1 }) }
    function label(button) { return bp.labelOf(button) }

    function test_mouseFunctionAssignment() {
        bp.selectButton(3)
        compare(bp.currentButton, 3)
        verify(bp.sidePanelShown)
        bp.chooseMouseFunction(1)            // "Right Click"
        compare(orvanta_worker.requestCount, 1)
        var r = orvanta_worker.lastRequest
        compare(r["Control"], 2)
        compare(r["runFunction"], 2)
        compare(r["profileButtonsData0"], 3)
        compare(r["profileButtonsData1"], 64)
        compare(r["profileButtonsData4"], 0)
        compare(r["profileButtonsData5"], 2)
        compare(r["profileButtonsData6"], 0)
        compare(r["currentHID_Path"], "/dev/hidraw-sim0")
        verify(h.maskShown)
        compare(label(3), "Middle", "renamed only after the reply")
        ok(2)
        compare(label(3), "Right Click")
        verify(!h.maskShown)
    }

    function test_failedAssignmentKeepsTheOldLabel() {
        bp.selectButton(4)
        bp.chooseMouseFunction(0)            // "Left Click"
        compare(bp.hasLeftButtonList[3], 1)
        failed(2)
        compare(label(4), "Backward")
        verify(h.editPage.failureShown)
        compare(bp.hasLeftButtonList[3], 0, "the failed request gave the button no Left Click")
    }

    function test_fixedFunctions_data() {
        return [
            { tag: "DPI Cycle", position: 0, cls: 66, label: "DPI Cycle" },
            { tag: "Disable", position: 4, cls: 0, label: "Disable" },
            { tag: "Profile Cycle", position: 5, cls: 65, label: "Profile Cycle" }
        ]
    }
    function test_fixedFunctions(data) {
        bp.selectButton(5)
        bp.chooseMouseFunction(2)
        ok(2)
        orvanta_worker.clearRequests()
        bp.chooseMoreFunction(data.position)
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 2)
        compare(r["profileButtonsData0"], 5)
        compare(r["profileButtonsData1"], data.cls)
        compare(r["profileButtonsData5"], 0)
        ok(2)
        compare(label(5), data.label)
    }

    function test_setToDefault() {
        bp.selectButton(9)
        bp.setToDefault()
        var r = orvanta_worker.lastRequest
        compare(r["profileButtonsData0"], 9)
        compare(r["profileButtonsData1"], 66, "the DPI button's default is DPI cycle")
        compare(r["profileButtonsData4"], 0)
        compare(r["profileButtonsData6"], 0)
        compare(label(9), "DPI Cycle")
        verify(!bp.sidePanelShown)
        ok(2)
        compare(label(9), "DPI Cycle", "the answer keeps the default's name")

        bp.selectButton(2)
        bp.chooseMouseFunction(4)            // "Forward", Data5 5
        ok(2)
        compare(label(2), "Forward")
        bp.setToDefault()
        r = orvanta_worker.lastRequest
        compare(r["profileButtonsData1"], 255)
        compare(r["profileButtonsData5"], undefined, "nothing of the last request rides along")
        compare(label(2), "Right Click", "renamed at once")
    }

    function test_leftClickGuard() {
        bp.selectButton(1)
        compare(bp.currentButton, 0, "the only Left Click button cannot be picked")
        bp.selectButton(2)
        bp.chooseMouseFunction(0)
        ok(2)
        compare(bp.hasLeftButtonList[1], 1)
        bp.selectButton(1)
        compare(bp.currentButton, 1, "with two Left Click buttons both can be picked")
        bp.chooseMouseFunction(2)            // button 1 becomes Middle Click
        ok(2)
        bp.selectButton(2)
        compare(bp.currentButton, 1, "button 2 is now the only one")

        // Without any Left Click button nothing is sent.
        bp.hasLeftButtonList = [0, 0, 0, 0, 0, 0, 0, 0, 0]
        bp.currentButton = 3
        orvanta_worker.clearRequests()
        bp.chooseMouseFunction(1)
        compare(orvanta_worker.requestCount, 0)
    }

    function test_pictureClickHandsTheListenerItsRequest() {
        bp.selectButton(3)
        bp.toggleMoreList()
        bp.openLaunchEditor(3)
        bp.websiteField.text = "typed"
        h.profilePanel.menu.open()
        bp.clickPictureArea()
        compare(background_listen.lastRequest["Control"], 2)
        compare(background_listen.lastRequest["currentHID_Path"], "/dev/hidraw-sim0")
        compare(bp.launchMode, 0)
        verify(!bp.moreListOpen)
        compare(bp.websiteField.text, "")
        tryVerify(function() { return !h.profilePanel.menu.visible })
    }

    function test_foldingLists() {
        bp.toggleMouseList()
        verify(bp.mouseListOpen)
        bp.toggleMoreList()
        verify(bp.moreListOpen && !bp.mouseListOpen)
    }

    function openKeyEditorOn(button) {
        bp.selectButton(button)
        bp.openKeyEditor()
    }

    function test_keyCombination() {
        openKeyEditorOn(3)
        verify(h.startKeyboardHook)
        verify(bp.keyEditorShown && !bp.sidePanelShown)
        verify(!bp.pictureEnabled)
        compare(keyboardHook.lastRequest["Control"], 2)
        verify(keyboardHook.running)
        compare(background_listen.callCount("stopThread"), 1, "the listener must not press keys meanwhile")
        verify(bp.cursorTimer.running)

        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Ctrl" })
        compare(bp.keyField.text, "Ctrl")
        verify(h.isSetKeyboardFunction)
        compare(bp.selectFunction, 1)
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Ctrl+C" })
        compare(bp.keyField.text, "Ctrl+C")

        orvanta_worker.clearRequests()
        bp.applyKeyEditor()
        var r = orvanta_worker.lastRequest
        compare(r["Control"], 2)
        compare(r["runFunction"], 3)
        compare(r["SingleKey"], 0)
        compare(r["profileButtonsData0"], 3)
        compare(r["profileButtonsData1"], 64)
        compare(r["profileButtonsData4"], 1)
        compare(r["profileButtonsData5"], "Ctrl")
        compare(r["profileButtonsData6"], "C")
        compare(r["currentHID_Path"], "/dev/hidraw-sim0")
        compare(r["Product_ID"], "5038")
        verify(!h.startKeyboardHook)
        verify(!keyboardHook.running, "the hook is stopped")
        verify(!bp.keyEditorShown)
        verify(bp.pictureEnabled)
        verify(!bp.cursorTimer.running)
        verify(h.maskShown)
        ok(3)
        compare(label(3), "Ctrl+C")
    }

    function test_keyTextIsCleaned() {
        openKeyEditorOn(4)
        // Shift with a punctuation key: the hook's one byte is no UTF-8.
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Shift+\uFFFD", "RESULTS": 1 })
        compare(bp.keyField.text, "Shift+", "replacement characters never show")
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Shift+A", "RESULTS": 1 })
        compare(bp.keyField.text, "Shift+A")
        bp.applyKeyEditor()
        compare(orvanta_worker.lastRequest["profileButtonsData5"], "Shift")
        compare(orvanta_worker.lastRequest["profileButtonsData6"], "A")
    }

    function test_singleKeyBecomesALaunchAction() {
        openKeyEditorOn(5)
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "F5" })
        orvanta_worker.clearRequests()
        bp.applyKeyEditor()
        compare(orvanta_worker.requestCount, 1)
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 40)
        compare(r["launch"], 4)
        compare(r["SingleKey"], 1)
        compare(r["keyFunctionSingleKey"], "F5")
        compare(r["launchName"], "F5")
        compare(r["currentButton"], 5)
        compare(r["keyboard_func"], ["", ""])
        ok(40)
        compare(label(5), "F5")
    }

    function test_emptyKeyFieldSendsNothing() {
        openKeyEditorOn(5)
        orvanta_worker.clearRequests()
        background_listen.clearCalls()
        bp.applyKeyEditor()
        compare(orvanta_worker.requestCount, 0)
        compare(background_listen.lastRequest["Control"], 2)
        verify(background_listen.running, "no reply will restart the listener, so it starts here")
    }

    function test_keyEditorCancel() {
        openKeyEditorOn(6)
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Alt+X" })
        background_listen.clearCalls()
        orvanta_worker.clearRequests()
        bp.cancelKeyEditor()
        compare(orvanta_worker.requestCount, 0)
        verify(!h.startKeyboardHook)
        verify(!keyboardHook.running)
        compare(h.key_function, "")
        compare(bp.keyField.text, "")
        compare(background_listen.lastRequest["Control"], 2)
        verify(background_listen.running)
        verify(bp.pictureEnabled)
    }

    function test_hookIsStoppedWhenTheWindowLetsGoOfIt() {
        openKeyEditorOn(6)
        h.startKeyboardHook = false           // e.g. back to the carousel
        verify(!keyboardHook.running)
    }

    function test_launchProgram() {
        bp.selectButton(6)
        bp.chooseMoreFunction(1)
        compare(bp.launchMode, 2)
        compare(bp.selectFunction, 2)
        orvanta_worker.clearRequests()
        bp.saveLaunchEditor()
        compare(orvanta_worker.requestCount, 0, "no program chosen yet")
        bp.programChosen("file:///opt/My%20Games/run%23.sh")
        var field = findChild(bp, "programPathField")
        compare(field.text, "/opt/My Games/run#.sh")
        bp.saveLaunchEditor()
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 40)
        compare(r["launch"], 2)
        // The worker reads the address with QUrl::toLocalFile.
        compare(r["software_path"], "file:///opt/My%20Games/run%23.sh")
        compare(r["webside_path"], "")
        compare(r["launchName"], "Software")
        compare(r["currentButton"], 6)
        verify(r["SingleKey"] === undefined)
        compare(bp.launchMode, 0)
        ok(40)
        compare(label(6), "Software")
    }

    function test_launchProgramRejectsOtherAddresses() {
        bp.selectButton(6)
        bp.chooseMoreFunction(1)
        bp.programChosen("https://example.org/x.exe")
        orvanta_worker.clearRequests()
        bp.saveLaunchEditor()
        compare(orvanta_worker.requestCount, 0)
    }

    function test_launchWebsite() {
        bp.selectButton(7)
        bp.chooseMoreFunction(2)
        compare(bp.launchMode, 3)
        bp.launchNameField.text = "Docs"
        bp.websiteField.text = "https://example.org/help"
        bp.saveLaunchEditor()
        var r = orvanta_worker.lastRequest
        compare(r["launch"], 3)
        compare(r["software_path"], "")
        compare(r["webside_path"], "https://example.org/help")
        compare(r["launchName"], "Docs")
        ok(40)
        compare(label(7), "Docs")
    }

    function test_launchWebsiteRefusesWhatNoButtonOpens() {
        bp.selectButton(7)
        bp.chooseMoreFunction(2)
        orvanta_worker.clearRequests()
        bp.websiteField.text = "file:///etc/passwd"
        bp.saveLaunchEditor()
        compare(orvanta_worker.requestCount, 0)
        var notice = findChild(bp, "websiteRefusedText")
        verify(bp.websiteRefused)
        compare(notice.text, "Only web addresses (http or https) can be opened.")
        compare(bp.launchMode, 3, "left open to correct it")
        // Typing again takes the notice away; a web address is sent.
        bp.websiteField.forceActiveFocus()
        bp.websiteField.selectAll()
        keyClick(Qt.Key_Delete)
        verify(!bp.websiteRefused)
        bp.websiteField.text = "example.org"
        bp.saveLaunchEditor()
        compare(orvanta_worker.lastRequest["webside_path"], "example.org")
    }

    function test_launchNameHasTenCharacters() {
        bp.selectButton(7)
        bp.chooseMoreFunction(2)
        bp.launchNameField.forceActiveFocus()
        var typed = "abcdefghijkl"
        for (var i = 0; i < typed.length; ++i)
            keyClick(typed.charAt(i))
        compare(bp.launchNameField.text, "abcdefghij")
        bp.websiteField.text = "https://example.org"
        bp.saveLaunchEditor()
        compare(orvanta_worker.lastRequest["launchName"], "abcdefghij")
    }

    function test_launchCancelReturnsToTheSidePanel() {
        bp.selectButton(7)
        bp.chooseMoreFunction(2)
        bp.websiteField.text = "x"
        bp.cancelLaunchEditor()
        compare(bp.launchMode, 0)
        verify(bp.sidePanelShown)
        compare(bp.websiteField.text, "")
    }

    function test_labelsFollowTheMouseState() {
        h.editPage.deliver({ "Control": 2, "runFunction": 6, "RESULTS": 1,
                             "CurrentProfileButtons_DATA0": 255, "CurrentProfileButtons_DATA1": 64,
                             "ReDefinedKEY_DATA3": 0, "ReDefinedKEY_DATA4": 1, "ReDefinedKEY_DATA5": 0,
                             "CurrentProfileButtons_DATA2": 66, "CurrentProfileButtons_DATA3": 255,
                             "CurrentProfileButtons_DATA4": 255, "CurrentProfileButtons_DATA5": 255,
                             "CurrentProfileButtons_DATA6": 255, "CurrentProfileButtons_DATA7": 0,
                             "CurrentProfileButtons_DATA8": 66 })
        compare(label(2), "Left Click")
        compare(label(3), "DPI Cycle")
        compare(bp.hasLeftButtonList[0], 1)
        compare(bp.hasLeftButtonList[1], 1)
        bp.selectButton(1)
        compare(bp.currentButton, 1, "two Left Click buttons: both selectable")
    }
}
