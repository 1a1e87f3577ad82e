import QtQuick 2.15
import QtTest 1.15

// The main window's handling of listener, hook and game-list replies that
// the customisation panels build on.
TestCase {
    id: testCase
    name: "MouseEditWindowReplies"
    when: windowShown

    property var win: null

    function init() {
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
    }
    function cleanup() {
        win.destroy()
        win = null
    }

    function test_batteryOutOfRangeKeepsTheLevel() {
        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 55, "check_charging": 0 })
        compare(win.btl_Percent, 55)
        background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 255, "check_charging": 1 })
        compare(win.btl_Percent, 55)
        compare(win.charging_STA, 1)
        compare(win.updateBackgroundInfo["btl_percent"], 255)
    }

    function test_profileAndDpiChangesReadTheMouseAgain() {
        // The mouse page is open: the rest of the window is built.
        win.ensureViews()
        win.dynamicPageMouse.visible = true  // the listener runs for the mouse page
        background_listen.emitReply({ "Control": 2, "function": "Profile_Cycle" })
        verify(win.maskMainGUI.visible)
        compare(win.dynamicLoaderMaskMainGUI.source, "qrc:/components/Loading.qml")
        compare(orvanta_worker.lastRequest["Control"], 2)
        compare(orvanta_worker.lastRequest["runFunction"], 6)
        background_listen.emitReply({ "Control": 2, "function": "DPI_Change" })
        compare(orvanta_worker.lastRequest["runFunction"], 13)
    }

    function test_listenerCounterWraps() {
        var start = win.updateBackground
        compare(start, 0)
        var changes = 0
        var counter = function() { changes += 1 }
        win.updateBackgroundChanged.connect(counter)
        for (var i = 0; i < 101; ++i)
            background_listen.emitReply({ "Control": 2, "function": "Update_BTL", "btl_percent": 55, "check_charging": 0 })
        compare(win.updateBackground, 0, "the hundred-and-first reply sets it back")
        compare(changes, 101, "and still notifies")
        win.updateBackgroundChanged.disconnect(counter)
    }

    function test_keyRepeatGivesOneMacroEvent() {
        var first = win.addMacro_Index
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "A", "device": "KEYBOARD" })
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "A", "device": "KEYBOARD" })
        compare(win.addMacro_Index, first + 1)
        keyboardHook.emitReply({ "Control": 1, "Action": "Release", "Key": "A", "device": "KEYBOARD" })
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "A", "device": "KEYBOARD" })
        compare(win.addMacro_Index, first + 3)
        compare(win.dictDataMacroRecord["Action"], "Hold")
    }

    function test_keyCombinationReachesTheWindow() {
        keyboardHook.emitReply({ "Control": 2, "KeyFunction": "Ctrl+V" })
        compare(win.key_function, "Ctrl+V")
        // The end of a macro recording: the one hook reply without a combination.
        keyboardHook.emitReply({ "StopMacro": 1 })
        compare(win.key_function, "Ctrl+V", "a reply without a combination changes nothing")
    }

    function test_gameListOfTheDeviceList() {
        // The list comes as the worker's QStringList, each game as its own map.
        orvanta_worker.emitReply({ "Control": 0, "gpuNum": 0, "mouseNum": 0, "headphoneNum": 0,
                                   "gameIDList": ["1", "2"],
                                   "1": { "AppID": "1", "GameName": "A", "InstallDir": "/a", "ACFPath": "", "IconPath": "",
                                          "ProfileNum": 0, "Checked": true, "OpacityVisible": false },
                                   "2": { "AppID": "2", "GameName": "B", "InstallDir": "/b", "ACFPath": "", "IconPath": "",
                                          "ProfileNum": 4, "Checked": false, "OpacityVisible": false } })
        compare(win.gameMatrix.length, 2)
        verify(!win.gameMatrix[0]["Checked"], "ProfileNum 0 is not linked, whatever the stored Checked")
        verify(win.gameMatrix[1]["Checked"])
        compare(win.gameMatrix[1]["ProfileNum"], 4)
    }
}
