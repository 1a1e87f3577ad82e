import QtQuick 2.15
import QtTest 1.15

// Settings and firmware panels of the mouse page against the fake worker:
// versions, the mouse and receiver updates, Reset All.
TestCase {
    id: testCase
    name: "MouseSettings"
    when: windowShown

    property alias win: fixture.win
    property alias page: fixture.page
    property var panel: null
    MousePageFixture { id: fixture }

    function find(name) {
        var o = findChild(panel, name)
        verify(o !== null, "no " + name)
        return o
    }
    function buttonText(name) { return findChild(find(name), "fwButtonText").text }
    function init() {
        compare(fixture.open(), "")
        panel = page.settingsPanel
        mouseClick(findChild(page, "settingsButton"))
        verify(panel.visible)
        verify(!page.header.visible)
    }
    function cleanup() {
        panel = null
        fixture.close()
    }
    function versions(nxp, rf, update) {
        // The worker sends them while it reads the whole mouse; like any
        // reply but 20 and 45 they close the panel. Versions it reads out of
        // range arrive as 0 and 0.
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 46, "RESULTS": 1, "NXP_FW_L": nxp, "RF_FW_L": rf, "Mouse_FW_Update": update })
        verify(!panel.visible)
        mouseClick(findChild(page, "settingsButton"))
        verify(panel.visible)
    }

    function test_backReturnsToThePage() {
        mouseClick(find("settingsBack"))
        verify(!panel.visible)
        verify(page.header.visible && page.mainArea.visible)
    }

    // The window's "<" beside "Back" goes where "Back" goes.
    function test_windowBackReturnsToThePageToo() {
        verify(win.backButton.visible)
        mouseClick(win.backButton)
        verify(!panel.visible)
        verify(page.header.visible && page.mainArea.visible)
        verify(win.dynamicPageMouse.visible && win.dynamicPageMouse.item === page, "still on the mouse page")
    }

    function test_unreadableVersionsTurnUpdateIntoRetry() {
        versions(0, 0, 0)
        compare(find("coreVersion").text, "Core : Error")
        compare(find("rfVersion").text, "RF: Error")
        compare(buttonText("mouseFwButton"), "Retry")
        verify(!find("mouseFwStatus").visible)
        compare(page.firmwareError, 1)
        orvanta_worker.clearRequests()
        mouseClick(find("mouseFwButton"))
        compare(orvanta_worker.lastRequest["Control"], 2)
        compare(orvanta_worker.lastRequest["runFunction"], 45)
        // The versions read again are shown; the panel the user left stays closed.
        mouseClick(find("settingsBack"))
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 45, "RESULTS": 1, "NXP_FW_L": 65, "RF_FW_L": 45, "Mouse_FW_Update": 0 })
        verify(!panel.visible)
        compare(find("coreVersion").text, "Core : 065")
        compare(find("rfVersion").text, "RF: 045")
        compare(buttonText("mouseFwButton"), "Update")
        compare(page.firmwareError, 0)
    }

    function test_upToDateButtonIsNotClickable() {
        versions(65, 45, 0)
        compare(find("coreVersion").text, "Core : 065")
        compare(find("rfVersion").text, "RF: 045")
        compare(buttonText("mouseFwButton"), "Update")
        compare(String(find("mouseFwButton").color), "#313131")
        orvanta_worker.clearRequests()
        mouseClick(find("mouseFwButton"))
        compare(orvanta_worker.requestCount, 0)
    }

    function test_mouseUpdateSucceedsAndTheMouseIsFoundAgain() {
        versions(65, 45, 1)
        compare(find("mouseFwStatus").text, "New firmware available")
        compare(String(find("mouseFwButton").color), "#880000")
        orvanta_worker.clearRequests()
        mouseClick(find("mouseFwButton"))
        compare(orvanta_worker.lastRequest["Control"], 9)
        compare(orvanta_worker.lastRequest["FwSwitch"], 0)
        compare(buttonText("mouseFwButton"), "Downloading...")
        verify(page.mouseFWUpdating)
        mouseClick(find("mouseFwButton"))
        compare(orvanta_worker.requestCount, 1, "no second download while one runs")
        // A download that did not complete says so and gives the button back.
        ignoreWarning("download fail!")
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 0, "download_completed": -1 })
        verify(!panel.firmwareWindow.visible)
        verify(!page.mouseFWUpdating)
        compare(buttonText("mouseFwButton"), "Update")
        compare(find("mouseFwStatus").text, "Download failed, please retry")
        verify(find("mouseFwButton").usable)
        // After that reply the button asks again.
        mouseClick(find("mouseFwButton"))
        compare(orvanta_worker.requestCount, 2)
        compare(orvanta_worker.lastRequest["FwSwitch"], 0)
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 0, "download_completed": 1, "Mouse-NXP": "66", "Mouse-RF": "46" })
        verify(panel.firmwareWindow.visible)
        verify(find("firmwareCover").visible)

        background_listen.clearCalls()
        mouseClick(findChild(panel.firmwareWindow, "fwStartButton"))
        compare(background_listen.callCount("stopThread"), 1)
        compare(orvanta_worker.lastRequest["Control"], 10)
        compare(orvanta_worker.lastRequest["FwSwitch"], 1)
        verify(findChild(panel.firmwareWindow, "fwWaitingLine").visible)
        verify(!findChild(panel.firmwareWindow, "fwWindowClose").visible)
        compare(findChild(findChild(panel.firmwareWindow, "fwStartButton"), "fwButtonText").text, "Updating...")

        // The run answers only with its outcome; until then nothing says done.
        verify(!findChild(panel.firmwareWindow, "fwUpdatedButton").visible)
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 1, "Status": 1, "Info": "All tasks completed." })
        verify(findChild(panel.firmwareWindow, "fwUpdatedButton").visible)
        compare(find("coreVersion").text, "Core : 066")
        compare(find("rfVersion").text, "RF: 046")

        orvanta_worker.clearRequests()
        mouseClick(findChild(panel.firmwareWindow, "fwUpdatedButton"))
        compare(orvanta_worker.lastRequest["Control"], 0)
        compare(win.mainPathViewModel.count, 0)
        compare(win.device_index, -1)
        verify(win.mainView.visible)
        tryCompare(win.dynamicPageMouse, "item", null)
    }

    function test_mouseUpdateFailureAndRetry() {
        versions(65, 45, 1)
        mouseClick(find("mouseFwButton"))
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 0, "download_completed": 1 })
        mouseClick(findChild(panel.firmwareWindow, "fwStartButton"))
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 1, "Status": -1, "Info": "Fail...!" })
        verify(findChild(panel.firmwareWindow, "fwFailedView").visible)
        verify(findChild(panel.firmwareWindow, "fwWindowClose").visible)
        compare(String(find("mouseFwButton").color), "#313131")
        verify(!page.mouseFWUpdating)
        mouseClick(findChild(panel.firmwareWindow, "fwRetryButton"))
        verify(findChild(panel.firmwareWindow, "fwUpdateView").visible)
        var start = findChild(panel.firmwareWindow, "fwStartButton")
        compare(String(start.color), "#880000")
        compare(findChild(start, "fwButtonText").text, "Start")
        // Closing puts the mouse button back.
        mouseClick(findChild(panel.firmwareWindow, "fwWindowClose"))
        verify(!panel.firmwareWindow.visible)
        compare(buttonText("mouseFwButton"), "Update")
    }

    function test_receiverUpdate() {
        compare(String(find("dongleFwButton").color), "#313131")
        orvanta_worker.emitReply({ "Control": 11, "RESULTS": 1, "appVersion": "1", "updateApp": 0, "dongle_fw_update": 1 })
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 20, "RESULTS": 1 })
        compare(find("dongleFwStatus").text, "New firmware available")
        compare(String(find("dongleFwButton").color), "#880000")
        compare(win.dongle_fw_update, 0)
        orvanta_worker.clearRequests()
        mouseClick(find("dongleFwButton"))
        compare(orvanta_worker.lastRequest["Control"], 9)
        compare(orvanta_worker.lastRequest["FwSwitch"], 2)
        compare(buttonText("dongleFwButton"), "Updating...")
        // A second click while the receiver is being flashed sends nothing.
        mouseClick(find("dongleFwButton"))
        compare(orvanta_worker.requestCount, 1)
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 2, "Status": -1, "Info": "Fail...!" })
        compare(buttonText("dongleFwButton"), "Retry")
        verify(find("dongleFailure").visible)
        compare(find("dongleFwStatus").text, "Please re-insert your dongle and retry update.")
        mouseClick(find("dongleFwButton"))
        verify(!find("dongleFailure").visible)
        orvanta_worker.emitReply({ "Control": 9, "FwSwitch": 2, "Status": 1, "Info": "All tasks completed." })
        verify(find("dongleUpdatedButton").visible)
        verify(panel.dongleTimer.running)
        compare(panel.dongleTimer.interval, 500)
        // Four ticks of 500 ms: "Updated" stays 2,000 ms.
        for (var i = 0; i < 3; ++i) {
            panel.dongleTimer.triggered()
            verify(find("dongleUpdatedButton").visible)
        }
        panel.dongleTimer.triggered()
        verify(!find("dongleUpdatedButton").visible)
        compare(String(find("dongleFwButton").color), "#313131")
        compare(find("dongleFwStatus").text, "Firmware is up to date")
    }

    function test_resetAllAsksFirst() {
        orvanta_worker.clearRequests()
        page.profileNames = ["Work", "Game", "Profile 3", "Profile 4", "Profile 5"]
        var menu = page.profilePanelLoader.item
        menu.profile_name_list = ["Game", "Raid", "Profile 4", "Profile 5"]
        menu.profileNo = 2
        menu.currentProfileText = "Game"
        mouseClick(find("resetAllButton"))
        verify(panel.resetConfirm.visible)
        compare(orvanta_worker.requestCount, 0, "nothing is erased before the answer")
        mouseClick(find("resetCancel"))
        verify(!panel.resetConfirm.visible)
        compare(orvanta_worker.requestCount, 0)
        mouseClick(find("resetAllButton"))
        mouseClick(find("resetConfirmButton"))
        compare(orvanta_worker.lastRequest["runFunction"], 999)
        verify(win.maskMainGUI.visible)
        compare(page.profileNames[0], "Work", "the names stay until the mouse answers")
        compare(menu.profile_name_list, ["Game", "Raid", "Profile 4", "Profile 5"])
        orvanta_worker.clearRequests()
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 999, "RESULTS": 1 })
        compare(orvanta_worker.lastRequest["runFunction"], 6, "the whole mouse is read again")
        verify(!panel.visible)
        compare(page.profileNames[0], "Profile 1")
        compare(menu.profile_name_list, ["Profile 2", "Profile 3", "Profile 4", "Profile 5"],
                "the profile menu shows the default names too")
        compare(menu.currentProfileText, "Profile 2")
        // A failed reset says so and keeps the names the worker kept.
        page.profileNames = ["Work", "Game", "Profile 3", "Profile 4", "Profile 5"]
        menu.profile_name_list = ["Game", "Raid", "Profile 4", "Profile 5"]
        menu.currentProfileText = "Game"
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 999, "RESULTS": -1 })
        verify(page.failureNotice.visible)
        compare(page.profileNames[0], "Work")
        compare(menu.profile_name_list, ["Game", "Raid", "Profile 4", "Profile 5"])
        compare(menu.currentProfileText, "Game")
    }
}
