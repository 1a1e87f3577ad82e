import QtQuick 2.15
import QtTest 1.15

// Profiles and program linking of the mouse page against the fake worker.
TestCase {
    id: testCase
    name: "MouseEditProfile"
    when: windowShown

    property var h: null
    property var pp: null

    Component { id: harnessComponent; MouseEditHarness {} }

    function game(id, name, profile) {
        return { "AppID": id, "GameName": name, "InstallDir": "/games/" + id, "ACFPath": "/acf/" + id,
                 "IconPath": "/icons/" + id, "ProfileNum": profile, "Checked": false, "OpacityVisible": false }
    }

    function init() {
        orvanta_worker.clearRequests()
        orvanta_worker.clearCalls()
        background_listen.clearRequests()
        h = createTemporaryObject(harnessComponent, testCase)
        verify(h !== null)
        pp = h.profilePanel
        verify(pp !== null)
        h.gameMatrix = [game("730", "Counter-Strike", 0), game("570", "Dota 2", 2), game("440", "Team Fortress 2", "0")]
        // The first reply builds the working list from the game list.
        h.editPage.deliver({ "Control": 2, "runFunction": 6, "RESULTS": 1, "ProfileNo": 1 })
    }

    function rowOf(id) {
        for (var i = 0; i < pp.allAppsRawData.length; ++i)
            if (pp.allAppsRawData[i]["AppID"] === id)
                return i
        return -1
    }
    function turnOn() {
        pp.setAppSpecific(true)
        orvanta_worker.clearRequests()
        orvanta_worker.clearCalls()
    }

    function test_firstReplyMarksLinkedProfiles() {
        compare(pp.allAppsRawData.length, 3)
        verify(pp.linkActive[2])
        verify(!pp.linkActive[3])
        verify(h.gameMatrix[1]["Checked"])
        verify(!h.gameMatrix[2]["Checked"], "a ProfileNum of \"0\" is not checked")
        compare(pp.linkIcon(2), "qrc:/icon/mouse/icon_link_active.svg")
        compare(pp.linkIcon(4), "qrc:/icon/mouse/icon_link_inactive.svg")
        // Only once per page load.
        h.gameMatrix = [game("1", "Other", 3)]
        h.editPage.deliver({ "Control": 2, "runFunction": 13, "RESULTS": 1 })
        compare(pp.allAppsRawData.length, 3)
    }

    function test_selectProfile() {
        var before = h.updateMouseDPI
        pp.selectProfile(3)
        var r = orvanta_worker.lastRequest
        compare(r["Control"], 2)
        compare(r["runFunction"], 1)
        compare(r["profileNo"], 3)
        compare(r["setDefault"], [])
        compare(h.profile_No, 3)
        verify(h.maskShown)
        compare(h.updateMouseDPI, before + 1)
        h.editPage.deliver({ "Control": 2, "runFunction": 6, "RESULTS": 1, "ProfileNo": 3 })
        compare(pp.currentProfileText, "Profile 3")
        pp.selectProfile(1)
        compare(pp.currentProfileText, "Default Profile")
        compare(orvanta_worker.lastRequest["profileNo"], 1)
    }

    function test_selectProfileResetsButtonsOfLostMacros() {
        h.buttonPanel.setLabel(4, "Macro 05")
        pp.selectProfile(2)
        compare(orvanta_worker.lastRequest["setDefault"], [4])
        compare(h.buttonPanel.labelOf(4), "Backward")
    }

    function test_resetProfile() {
        pp.profileNo = 4
        pp.resetProfile(4)
        compare(orvanta_worker.lastRequest["runFunction"], 16)
        compare(orvanta_worker.lastRequest["profileNo"], 4)
        verify(h.maskShown)
    }

    function test_switch() {
        pp.setAppSpecific(true)
        compare(orvanta_worker.lastRequest["runFunction"], 48)
        compare(orvanta_worker.lastRequest["controlMonitorThread"], 1)
        compare(orvanta_worker.callCount("controlMonitorThread(0)"), 0)
        pp.setAppSpecific(false)
        compare(orvanta_worker.callCount("controlMonitorThread(0)"), 1, "stopped before the worker's turn")
        compare(orvanta_worker.lastRequest["runFunction"], 48)
        compare(orvanta_worker.lastRequest["controlMonitorThread"], 0)
    }

    function test_statusReplyTurnsTheSwitchOnAndNamesProfiles() {
        h.userMouseProfileData = { "profileName": ["Work", "Play", "", "Race"] }
        h.editPage.deliver({ "Control": 2, "runFunction": 299, "RESULTS": 1, "controlMonitorThread": 1,
                             "hasProfileName": 1 })
        verify(pp.monitorOn)
        compare(pp.profile_name_list, ["Work", "Play", "Profile 4", "Race"])
        h.editPage.deliver({ "Control": 2, "runFunction": 299, "RESULTS": 1, "controlMonitorThread": 0 })
        verify(pp.monitorOn, "no reply turns it off")
    }

    function test_editPanelWithTheSwitchOffIsCovered() {
        pp.openEditPanel(1, true)
        verify(pp.editPopup.visible)
        verify(!pp.expanded)
        var cover = findChild(pp.editPopup.contentItem, "chooseCover")
        verify(cover.visible)
        // Nothing of the hidden choice shows through, and the cover has room for its line.
        verify(!findChild(pp.editPopup.contentItem, "chooseApplication").visible)
        compare(cover.opacity, 1)
        verify(cover.height >= findChild(cover, "chooseCoverText").implicitHeight)
        verify(cover.parent.height >= cover.height, "the buttons below do not overlap it")
        pp.cancelEditPanel()
    }

    function test_longProfileNamesStopInsideTheirBoxes() {
        var name = "A profile name of forty-four characters long"
        compare(name.length, 44)
        h.userMouseProfileData = { "profileName": [name, "Play", "Work", "Race"] }
        h.editPage.deliver({ "Control": 2, "runFunction": 299, "RESULTS": 1, "hasProfileName": 1 })
        pp.selectProfile(2)
        h.editPage.deliver({ "Control": 2, "runFunction": 6, "RESULTS": 1, "ProfileNo": 2 })
        var bar = findChild(pp, "profileTopBar")
        var text = findChild(bar, "currentProfileText")
        compare(text.text, name)
        verify(text.truncated)
        verify(text.mapToItem(bar, text.width, 0).x <= bar.width)
        pp.profileMenu.open()
        var row = findChild(pp.profileMenu.contentItem, "profileRow2")
        var rowName = findChild(row, "profileRowName")
        verify(rowName.truncated)
        // It ends before the link icon and the "..." menu begin.
        for (var i = 0; i < row.children.length; ++i) {
            var c = row.children[i]
            if (c !== rowName && c.visible && c.x > rowName.x && c.width > 0 && c.width < row.width)
                verify(rowName.x + rowName.width <= c.x, "name overlaps " + c)
        }
        pp.profileMenu.close()
    }

    function test_linkGameAndSave() {
        turnOn()
        pp.openEditPanel(1, true)           // profile 3
        compare(pp.profileNo, 3)
        verify(pp.expanded)
        compare(pp.linkedAppNum, 1)
        pp.checkRow(rowOf("730"))
        pp.saveEditPanel()
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 41)
        compare(r["CheckBoxChanged"], 0)
        compare(r["AppIDList"], ["730", "570", "440"])
        compare(r["730"], ["730", "Counter-Strike", "/games/730", "/acf/730", "/icons/730", 3, true, false])
        compare(r["570"][5], 2)
        compare(r["440"][6], false)
        compare(r["profileName"], ["Profile 2", "Profile 3", "Profile 4", "Profile 5"])
        compare(r["currentProfileName"], "Default Profile")
        verify(pp.linkActive[3])
        compare(h.gameMatrix[0]["ProfileNum"], 3)
        verify(h.gameMatrix[0]["Checked"])
        compare(pp.linkedAppNum, 2)
        verify(pp.savedNoticeShown)
        compare(pp.editProfile, -1)
        verify(!pp.editPopup.visible)
    }

    function test_uncheckingEveryGameTurnsTheIconInactive() {
        turnOn()
        pp.openEditPanel(0, true)           // profile 2
        pp.uncheckRow(rowOf("570"))
        pp.saveEditPanel()
        verify(!pp.linkActive[2])
        compare(orvanta_worker.lastRequest["570"][5], 0)
    }

    function test_moveFromAnotherProfile() {
        turnOn()
        pp.openEditPanel(2, true)           // profile 4
        var row = rowOf("570")
        verify(pp.allAppsRawData[row]["OpacityVisible"], "linked to profile 2: faded")
        pp.checkRow(row)
        verify(pp.moveDialog.visible)
        compare(pp.moveText(), "This game is currently linked to Profile 2.\nMoving it to Profile 4 will remove the\n existing link.")
        pp.confirmMove()
        verify(!pp.allAppsRawData[row]["OpacityVisible"])
        compare(pp.allAppsRawData[row]["ProfileNum"], 4)
        compare(pp.regAppData.length, 1)
        pp.saveEditPanel()
        compare(orvanta_worker.lastRequest["570"][5], 4)
        verify(pp.linkActive[4])
        verify(!pp.linkActive[2])
    }

    // A hand-edited game map can link a game to a profile that does not exist.
    function test_moveDialogOfAGameLinkedToNoProfile_data() {
        return [
            { tag: "profile 7", profile: 7, text: "no profile" },
            { tag: "profile 3 by a name", profile: 3, text: "Profile 3" },
            { tag: "the Default Profile", profile: 1, text: "Default Profile" },
        ]
    }
    function test_moveDialogOfAGameLinkedToNoProfile(data) {
        turnOn()
        var list = pp.allAppsRawData.slice()
        var e = game("999", "Hand Edited", data.profile)
        list.push(e)
        pp.allAppsRawData = list
        pp.openEditPanel(2, true)           // profile 4
        var row = rowOf("999")
        verify(pp.allAppsRawData[row]["OpacityVisible"])
        pp.checkRow(row)
        verify(pp.moveDialog.visible)
        var shown = findChild(pp.moveDialog.contentItem, "moveText")
        verify(shown !== null)
        compare(shown.text, "This game is currently linked to " + data.text
                + ".\nMoving it to Profile 4 will remove the\n existing link.")
        pp.cancelMove()
    }

    function test_cancelPutsMovesAndChecksBack() {
        turnOn()
        pp.openEditPanel(2, true)
        var row = rowOf("570")
        pp.checkRow(row)
        pp.confirmMove()
        pp.checkRow(rowOf("730"))
        orvanta_worker.clearRequests()
        pp.cancelEditPanel()
        compare(orvanta_worker.requestCount, 0)
        compare(pp.allAppsRawData[row]["ProfileNum"], 2)
        compare(pp.allAppsRawData[rowOf("730")]["ProfileNum"], 0)
        verify(!pp.allAppsRawData[rowOf("730")]["Checked"])
    }

    // An empty list of applications says why instead of staying blank.
    function test_anEmptyApplicationListSaysWhy() {
        turnOn()
        var saved = h.gameMatrix
        h.gameMatrix = []
        pp.reloadFromMatrix()
        pp.openEditPanel(0, true)
        pp.expandList()
        var hint = findChild(pp, "appListEmptyHint")
        verify(hint !== null, "a hint in the list")
        compare(pp.shownRows.length, 0)
        verify(hint.visible)
        verify(hint.text.indexOf("No games were found (no Steam library") === 0, hint.text)
        pp.cancelEditPanel()
        h.gameMatrix = saved
        pp.reloadFromMatrix()
        pp.openEditPanel(0, true)
        pp.expandList()
        verify(!hint.visible, "hidden while there are rows")
        pp.setSearch("no such game anywhere")
        verify(hint.visible)
        compare(hint.text, "No application matches the search.")
        pp.cancelEditPanel()
    }

    function test_searchAndSort() {
        turnOn()
        h.gameMatrix = h.gameMatrix.concat([game("10", "counter-strike", 0), game("20", "Äpfel 10", 0),
                                            game("21", "apfel 9", 0)])
        pp.reloadFromMatrix()
        pp.openEditPanel(0, true)
        // Names repeat only without regard to case here, so all rows show.
        compare(pp.shownRows.length, 6)
        pp.setSearch("  COUNTER ")
        compare(pp.shownRows.map(function(i) { return pp.allAppsRawData[i]["AppID"] }), ["730", "10"])
        pp.setSearch("570")
        compare(pp.shownRows.length, 1)
        pp.setSearch("")
        pp.toggleSort()
        compare(pp.shownRows.map(function(i) { return pp.allAppsRawData[i]["GameName"] }),
                ["apfel 9", "Äpfel 10", "Counter-Strike", "counter-strike", "Dota 2", "Team Fortress 2"])
        pp.toggleSort()
        compare(pp.allAppsRawData[pp.shownRows[0]]["GameName"], "Team Fortress 2")
        pp.cancelEditPanel()
    }

    function test_renameByEnter() {
        pp.openEditPanel(3, false)
        pp.nameField.text = "Racing"
        pp.renameByEnter()
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 41)
        compare(r["profileName"], ["Profile 2", "Profile 3", "Profile 4", "Racing"])
        compare(r["currentProfileName"], "Default Profile")
        compare(pp.editProfile, -1)
    }

    function test_addProgram() {
        turnOn()
        pp.openEditPanel(0, true)
        pp.addProgram("file:///opt/My%20Tools/tool%231.exe")
        var r = orvanta_worker.lastRequest
        compare(r["runFunction"], 47)
        compare(r["selectExePath"], "/opt/My Tools/tool#1.exe")
        h.editPage.deliver({ "Control": 2, "runFunction": 47, "RESULTS": 1, "newApp": 1, "AppInfo_appID": "tool",
                             "AppInfo_appName": "Tool", "AppInfo_iconPath": "/icons/tool.png",
                             "AppInfo_ExePath": "/opt/My Tools/tool#1.exe" })
        var row = rowOf("tool")
        verify(row >= 0)
        compare(pp.allAppsRawData[row]["InstallDir"], "/opt/My Tools/tool#1.exe")
        compare(pp.allAppsRawData[row]["ACFPath"], "")
        compare(pp.allAppsRawData[row]["ProfileNum"], 0)
        pp.checkRow(row)
        pp.saveEditPanel()
        compare(orvanta_worker.lastRequest["tool"][5], 2)
    }

    function test_addProgramRefusesOtherAddresses() {
        orvanta_worker.clearRequests()
        pp.addProgram("https://example.org/x.exe")
        compare(orvanta_worker.requestCount, 0)
    }

    function test_programAlreadyAdded() {
        turnOn()
        pp.openEditPanel(0, true)
        h.editPage.deliver({ "Control": 2, "runFunction": 47, "RESULTS": 1, "newApp": 0, "AppInfo_appID": "730" })
        verify(!pp.editPopup.visible)
        verify(pp.addedDialog.visible)
        compare(pp.pageDim, 0.75)
        pp.addedDialog.close()
        tryCompare(pp, "pageDim", 1.0)
    }
}
