import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import ".."
import "../../js/mouseEditLogic.js" as EL
import "../../js/mouseLogic.js" as ML

// Profile menu of the customisation view: select, reset and rename the
// mouse's profiles and link games and programs to profiles 2 to 5. The
// menus and the edit panel are popups, so that they lie above the picture.
Item {
    id: panel
    objectName: "mouseProfilePanel"

    // ---- state ---------------------------------------------------------------------
    property var profile_name_list: ["Profile 2", "Profile 3", "Profile 4", "Profile 5"]
    property string currentProfileText: "Default Profile"
    property int profileNo: 1
    property int editProfile: -1
    property var allAppsRawData: []        // working copy of the game list
    property var shownRows: []             // rows of allAppsRawData on screen
    property var regCheckStatus: []        // check state (and profile) of each row when the panel opened
    property var afterCheckStatusList: []
    property var regAppData: []            // rows moved from another profile, with their old values
    property bool clickMoveProfile: false
    property int linkedAppNum: 0
    property bool ascendingSortApp: false
    property int sortMode: 0               // 0 as received, 1 A-Z, -1 Z-A
    property string searchText: ""
    property bool monitorOn: false
    property bool expanded: false
    property bool loadedOnce: false
    property var linkActive: [false, false, false, false, false, false]   // by profile number
    property int moveRow: -1
    property bool savedNoticeShown: false
    // Names and links as shown before a save the worker has not answered:
    // put back when it could not store them.
    // Names and links shown before each save not yet answered, and the
    // profile shown before each selection or reset not yet answered, with
    // their requests' numbers: put back when the save failed or the mouse
    // did not switch, once no later one is to come.
    property var beforeSave: []
    property var beforeSwitch: []
    property real pageDim: 1.0
    readonly property string genericProgramPicture: "qrc:/icon/mouse/icon_program_generic.svg"

    property alias menu: menu
    property alias editPopup: editPopup
    property alias profileMenu: menu
    property alias moveDialog: moveDialog
    property alias infoDialog: infoDialog
    property alias addedDialog: addedDialog
    property alias nameField: nameField
    property alias appSwitch: appSwitch

    readonly property real s: root.ratio_h

    function linkIcon(profile) {
        return linkActive[profile] ? "qrc:/icon/mouse/icon_link_active.svg" : "qrc:/icon/mouse/icon_link_inactive.svg"
    }
    function profileName(profile) {
        return profile <= 1 ? "Default Profile" : String(profile_name_list[profile - 2])
    }

    // ---- neighbours ------------------------------------------------------------------
    function loaderItem(name) {
        if (typeof page === "undefined" || !page || !page[name])
            return null
        return page[name].item
    }
    // The request carries these keys and the mouse's identity, nothing of
    // an earlier request (a refused game list must not ride along with a rename).
    function send(runFunction, keys) {
        var d = root.mouseRequestMap(keys)
        d["Control"] = 2
        d["runFunction"] = runFunction
        return root.sendToWorker(d)
    }

    // ---- profiles --------------------------------------------------------------------------
    function selectProfile(profile) {
        if (profile < 1 || profile > 5)
            return
        keepBeforeSwitch()
        profileNo = profile
        if (profile === 1)
            currentProfileText = "Default Profile"
        else
            root.profile_No = profile
        var m = loaderItem("macroPanelLoader")
        // The profile's buttons are read afresh after the selection.
        var lost = (m && typeof m.resetLostMacroButtons === "function") ? m.resetLostMacroButtons(true) : []
        root.showMaskBusy()
        send(1, { "profileNo": profile, "setDefault": lost })
        root.updateMouseDPI = root.updateMouseDPI + 1
        menu.close()
    }

    function resetProfile(profile) {
        keepBeforeSwitch()
        if (profile >= 1 && profile <= 5)
            profileNo = profile
        root.showMaskBusy()
        send(16, { "profileNo": profileNo })
        menu.close()
    }

    function keepBeforeSwitch() {
        var shown = { "profileNo": profileNo, "text": currentProfileText, "windowProfile": root.profile_No }
        beforeSwitch = ML.keepBefore(beforeSwitch, root.requestSerial + 1, function() {
            profileNo = shown.profileNo
            currentProfileText = shown.text
            root.profile_No = shown.windowProfile
        })
    }
    // The answer to a selection (6) or reset (16): one the mouse did not
    // take leaves the profile it is on, and the page says so. A whole read
    // (6 too) answers no selection.
    function switchAnswered(r) {
        var id = EL.toInt(r["requestId"], 0)
        if (!ML.awaits(beforeSwitch, id))
            return
        var failed = EL.toInt(r["RESULTS"], 1) === -1
        var p = EL.toInt(r["ProfileNo"], 0)
        // The answer names the profile the mouse is on: that is what stays.
        var held = (p >= 1 && p <= 5) ? function() {} : null
        beforeSwitch = ML.settleChange(beforeSwitch, id, failed, held)
        if (!failed)
            return
        if (typeof page === "undefined" || !page || !page.failureNotice)
            return
        page.failureNotice.reason = String(r["Refused"] === undefined ? "" : r["Refused"])
        page.failureNotice.visible = true
    }

    function rebuildLinkIcons() {
        linkActive = EL.linkedProfiles(root.gameMatrix)
    }

    // ---- edit panel --------------------------------------------------------------------------
    function openEditPanel(row, expand) {
        if (row < 0 || row > 3)
            return
        menu.close()
        editProfile = row
        profileNo = row + 2
        nameField.text = profile_name_list[row]
        linkedAppNum = EL.linkedCount(root.gameMatrix)
        expanded = false
        regAppData = []
        clickMoveProfile = false
        searchText = ""
        editPopup.open()
        if (expand && monitorOn)
            expandList()
    }

    function snapshot() {
        return allAppsRawData.map(function(e) { return { "Checked": e["Checked"], "ProfileNum": e["ProfileNum"] } })
    }

    function expandList() {
        expanded = true
        allAppsRawData = EL.linkListForProfile(allAppsRawData, profileNo)
        regCheckStatus = snapshot()
        afterCheckStatusList = regCheckStatus
        refreshRows()
    }

    function refreshRows() {
        shownRows = EL.visibleRows(allAppsRawData, sortMode, searchText)
    }
    function setSearch(text) {
        searchText = text
        refreshRows()
    }
    function toggleSort() {
        ascendingSortApp = !ascendingSortApp
        sortMode = ascendingSortApp ? 1 : -1
        refreshRows()
    }

    function changeRow(row, fn) {
        var list = allAppsRawData.slice()
        var e = EL.copyEntry(list[row])
        fn(e)
        list[row] = e
        allAppsRawData = list
        afterCheckStatusList = snapshot()
        refreshRows()
    }
    function checkRow(row) {
        if (row < 0 || row >= allAppsRawData.length)
            return
        if (allAppsRawData[row]["OpacityVisible"] === true) {
            moveRow = row
            moveDialog.open()
            return
        }
        var p = profileNo
        changeRow(row, function(e) { e["Checked"] = true; e["ProfileNum"] = p })
    }
    function uncheckRow(row) {
        if (row < 0 || row >= allAppsRawData.length || allAppsRawData[row]["OpacityVisible"] === true)
            return
        changeRow(row, function(e) { e["Checked"] = false; e["ProfileNum"] = 0 })
    }
    function moveText() {
        if (moveRow < 0 || moveRow >= allAppsRawData.length)
            return ""
        return "This game is currently linked to %1.\nMoving it to %2 will remove the\n existing link."
            .arg(EL.linkedProfileName(allAppsRawData[moveRow]["ProfileNum"], profile_name_list)).arg(profileName(profileNo))
    }
    function confirmMove() {
        var row = moveRow
        moveDialog.close()
        moveRow = -1
        if (row < 0 || row >= allAppsRawData.length)
            return
        var old = allAppsRawData[row]
        var reg = regAppData.slice()
        reg.push({ "row": row, "ProfileNum": old["ProfileNum"], "Checked": old["Checked"],
                   "OpacityVisible": old["OpacityVisible"] })
        regAppData = reg
        var p = editProfile + 2
        changeRow(row, function(e) { e["Checked"] = true; e["ProfileNum"] = p; e["OpacityVisible"] = false })
        clickMoveProfile = true
    }
    function cancelMove() {
        moveDialog.close()
        moveRow = -1
    }

    function renameRow(row, text) {
        var name = String(text).trim()
        if (name === "")
            return
        var names = profile_name_list.slice()
        names[row] = name
        profile_name_list = names
        if (root.profile_No === row + 2)
            currentProfileText = name
    }

    function rememberBeforeSave() {
        var before = { names: profile_name_list.slice(), current: currentProfileText, matrix: root.gameMatrix }
        beforeSave = ML.keepBefore(beforeSave, root.requestSerial + 1, function() { putBackSave(before) })
    }
    function saveAnswered(r) {
        beforeSave = ML.settleChange(beforeSave, EL.toInt(r["requestId"], 0), EL.toInt(r["RESULTS"], 1) === -1)
    }
    function putBackSave(before) {
        profile_name_list = before.names
        currentProfileText = before.current
        root.gameMatrix = before.matrix
        linkedAppNum = EL.linkedCount(before.matrix)
        rebuildLinkIcons()
        reloadFromMatrix()
        savedNoticeShown = false
    }

    function saveEditPanel() {
        if (editProfile < 0)
            return
        rememberBeforeSave()
        setSearch("")
        renameRow(editProfile, nameField.text)
        editPopup.close()
        // Rows whose check state changed since the panel opened take the
        // edited profile, or lose their link.
        var list = allAppsRawData.slice()
        if (expanded) {
            for (var i = 0; i < list.length && i < regCheckStatus.length; ++i) {
                var now = afterCheckStatusList[i] ? afterCheckStatusList[i]["Checked"] : list[i]["Checked"]
                if (now === regCheckStatus[i]["Checked"])
                    continue
                var e = EL.copyEntry(list[i])
                e["ProfileNum"] = now ? profileNo : 0
                list[i] = e
            }
        }
        var matrix = list.map(function(x) {
            var e = EL.copyEntry(x)
            e["ProfileNum"] = EL.toInt(e["ProfileNum"], 0)
            e["Checked"] = e["ProfileNum"] > 0
            e["OpacityVisible"] = false
            return e
        })
        root.gameMatrix = matrix
        allAppsRawData = matrix
        linkedAppNum = EL.linkedCount(matrix)
        rebuildLinkIcons()
        send(41, EL.gameListRequestKeys(matrix, profile_name_list, currentProfileText))
        editProfile = -1
        expanded = false
        regAppData = []
        clickMoveProfile = false
        savedNoticeShown = true
        savedFade.restart()
        reloadFromMatrix()
    }

    function cancelEditPanel() {
        editPopup.close()
        var list = allAppsRawData.slice()
        for (var i = 0; i < regAppData.length; ++i) {
            var r = regAppData[i]
            if (r.row >= list.length)
                continue
            var e = EL.copyEntry(list[r.row])
            e["ProfileNum"] = r["ProfileNum"]
            e["Checked"] = r["Checked"]
            e["OpacityVisible"] = r["OpacityVisible"]
            list[r.row] = e
        }
        for (var j = 0; j < list.length && j < regCheckStatus.length && expanded; ++j) {
            var x = EL.copyEntry(list[j])
            x["Checked"] = regCheckStatus[j]["Checked"]
            x["ProfileNum"] = regCheckStatus[j]["ProfileNum"]
            list[j] = x
        }
        allAppsRawData = list
        regAppData = []
        clickMoveProfile = false
        editProfile = -1
        expanded = false
        setSearch("")
    }

    function renameByEnter() {
        if (editProfile < 0)
            return
        rememberBeforeSave()
        renameRow(editProfile, nameField.text)
        editPopup.close()
        send(41, { "profileName": profile_name_list.slice(), "currentProfileName": currentProfileText })
        editProfile = -1
        expanded = false
    }

    function reloadFromMatrix() {
        allAppsRawData = root.gameMatrix.map(function(x) {
            var e = EL.copyEntry(x)
            e["OpacityVisible"] = false
            return e
        })
        refreshRows()
    }

    // ---- linked programs ---------------------------------------------------------------------
    function addProgram(url) {
        var path = EL.localPathFromUrl(url)
        if (path === "") {
            console.warn("Not a local program file:", url)
            return
        }
        send(47, { "selectExePath": path })
    }

    function setAppSpecific(on) {
        if (on === monitorOn)
            return
        // Shown at once (and the monitor stopped at once); a reply that
        // failed says which way the monitor and the file hold.
        monitorOn = on
        if (!on)
            orvanta_worker.controlMonitorThread(0)
        send(48, { "controlMonitorThread": on ? 1 : 0 })
    }

    // ---- hooks of the page's reply handling -----------------------------------------------------
    function applyStatus(r) {
        if (EL.toInt(r["controlMonitorThread"], 0) === 1)
            monitorOn = true
        if (EL.toInt(r["hasProfileName"], 0) === 1 && !ML.awaitsAfter(beforeSave, EL.toInt(r["requestId"], 0)))
            takeProfileNames(root.userMouseProfileData)
    }
    // Reset All erases the names stored for the mouse: show the defaults.
    // A reset whose data could not be removed names what stays.
    function resetProfileNames(r) {
        profile_name_list = ["Profile 2", "Profile 3", "Profile 4", "Profile 5"]
        if (r && EL.toInt(r["hasProfileName"], 0) === 1)
            takeProfileNames(r["userData"])
        currentProfileText = profileName(profileNo)
    }
    function takeProfileNames(data) {
        if (data && typeof data === "object")
            profile_name_list = EL.profileNamesFrom(data["profileName"], profile_name_list)
    }
    function markLinkedProfiles(r) {
        rebuildLinkIcons()
    }
    function closePopups() {
        menu.close()
    }
    function handleMouseReply(r) {
        var fn = EL.toInt(r["runFunction"], -1)
        if (fn <= 0)
            return
        if (appSwitch.parent === panel)
            placeSwitch()
        if (!loadedOnce) {
            loadedOnce = true
            var matrix = root.gameMatrix.map(function(x) {
                var e = EL.copyEntry(x)
                e["Checked"] = EL.toInt(e["ProfileNum"], 0) > 0
                e["OpacityVisible"] = false
                return e
            })
            root.gameMatrix = matrix
            allAppsRawData = matrix.map(EL.copyEntry)
            rebuildLinkIcons()
            refreshRows()
        }
        if (fn === 6 || fn === 1 || fn === 16) {
            // Names read before a rename still to be answered are not shown over it.
            if (EL.toInt(r["hasProfileName"], 0) === 1 && !ML.awaitsAfter(beforeSave, EL.toInt(r["requestId"], 0)))
                takeProfileNames(r["userData"])
            var p = EL.toInt(r["ProfileNo"], 0)
            if (p >= 1 && p <= 5) {
                profileNo = p
                currentProfileText = profileName(p)
            }
        }
        if (fn === 6 || fn === 16)
            switchAnswered(r)
        if (fn === 47)
            programAdded(r)
        if (fn === 41)
            saveAnswered(r)
        if (fn === 48 && r["controlMonitorThread"] !== undefined)
            monitorOn = EL.toInt(r["controlMonitorThread"], monitorOn ? 1 : 0) === 1
    }
    function programAdded(r) {
        if (EL.toInt(r["RESULTS"], 1) === -1)
            return
        if (EL.toInt(r["newApp"], -1) === 1) {
            var entry = { "AppID": String(r["AppInfo_appID"]), "GameName": String(r["AppInfo_appName"]),
                          "InstallDir": String(r["AppInfo_ExePath"]), "ACFPath": "",
                          "IconPath": String(r["AppInfo_iconPath"] === undefined ? "" : r["AppInfo_iconPath"]),
                          "ProfileNum": 0, "Checked": false, "OpacityVisible": false }
            var list = allAppsRawData.slice()
            list.push(entry)
            allAppsRawData = list
            var snap = regCheckStatus.slice()
            snap.push({ "Checked": false, "ProfileNum": 0 })
            regCheckStatus = snap
            afterCheckStatusList = snapshot()
            refreshRows()
        } else if (EL.toInt(r["newApp"], -1) === 0) {
            cancelEditPanel()
            pageDim = 0.75
            addedDialog.open()
        }
    }

    // The switch lives on the settings panel when the page has one.
    function placeSwitch() {
        var sp = (typeof page !== "undefined" && page) ? page.settingsPanel : null
        var area = sp ? findChild(sp, "appSpecificProfileArea") : null
        if (area) {
            appSwitch.parent = area
            appSwitch.anchors.right = area.right
            appSwitch.anchors.verticalCenter = area.verticalCenter
        }
    }
    function findChild(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        var kids = item.children
        for (var i = 0; i < kids.length; ++i) {
            var f = findChild(kids[i], name)
            if (f)
                return f
        }
        return null
    }
    Component.onCompleted: Qt.callLater(placeSwitch)

    Connections {
        target: root
        function onGameMatrixChanged() {
            if (panel.editProfile < 0)
                panel.rebuildLinkIcons()
        }
    }

    // ---- view -------------------------------------------------------------------------------------
    ToggleSwitch {
        id: appSwitch
        scaleH: panel.s
        objectName: "appSpecificSwitch"
        checked: panel.monitorOn
        visible: parent !== panel
        onToggled: panel.setAppSpecific(checked)
    }

    // Top bar: the current profile; opens the menu.
    Rectangle {
        id: topBar
        objectName: "profileTopBar"
        x: 30 * panel.s; y: 20 * panel.s
        width: 240 * panel.s; height: 40 * panel.s
        radius: 6 * panel.s
        color: "#1E1E1E"
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 10 * panel.s
            spacing: 8 * panel.s
            Image { id: topBarIcon; width: 18 * panel.s; height: width; source: panel.linkIcon(panel.profileNo) }
            Text {
                textFormat: Text.PlainText
                objectName: "currentProfileText"
                text: panel.currentProfileText
                // Long names stop inside the box.
                width: topBar.width - topBarIcon.width - 28 * panel.s
                elide: Text.ElideRight
                color: "#FFFFFF"; font.pixelSize: 15 * panel.s
            }
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: menu.opened ? menu.close() : menu.open() }
    }

    Popup {
        id: menu
        objectName: "profileMenu"
        x: topBar.x; y: topBar.y + topBar.height + 4 * panel.s
        width: 260 * panel.s
        padding: 6 * panel.s
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        property int menuFor: -1        // profile whose "..." menu is open
        onClosed: menuFor = -1
        background: Rectangle { color: "#121212"; radius: 8 * panel.s; border.color: "#313131" }
        contentItem: Column {
            spacing: 2 * panel.s
            Repeater {
                model: 5
                delegate: Column {
                    width: 248 * panel.s
                    readonly property int profile: index + 1
                    Rectangle {
                        objectName: "profileRow" + parent.profile
                        width: parent.width; height: 38 * panel.s
                        color: rowHover.containsMouse ? "#272727" : "#1E1E1E"
                        Text {
                            textFormat: Text.PlainText
                            objectName: "profileRowName"
                            x: 10 * panel.s; anchors.verticalCenter: parent.verticalCenter
                            // Up to the link icon and the "..." menu, never over them.
                            width: parent.width - x - 70 * panel.s
                            elide: Text.ElideRight
                            text: panel.profileName(profile); color: "#FFFFFF"; font.pixelSize: 14 * panel.s
                        }
                        MouseArea { id: rowHover; anchors.fill: parent; hoverEnabled: true; onClicked: panel.selectProfile(profile) }
                        Image {
                            visible: profile > 1
                            anchors.right: dots.left; anchors.rightMargin: 8 * panel.s; anchors.verticalCenter: parent.verticalCenter
                            width: 18 * panel.s; height: width
                            source: panel.linkIcon(profile)
                            MouseArea { anchors.fill: parent; onClicked: panel.openEditPanel(profile - 2, true) }
                        }
                        Text {
                            id: dots
                            anchors.right: parent.right; anchors.rightMargin: 10 * panel.s; anchors.verticalCenter: parent.verticalCenter
                            text: "···"; color: "#C1C7C9"; font.pixelSize: 16 * panel.s
                            MouseArea { anchors.fill: parent; anchors.margins: -6 * panel.s; onClicked: menu.menuFor = menu.menuFor === profile ? -1 : profile }
                        }
                    }
                    Column {
                        visible: menu.menuFor === profile
                        x: 120 * panel.s
                        Text { textFormat: Text.PlainText; text: profile === 1 ? "More Info" : "Edit Profile"; color: "#FFFFFF"; font.pixelSize: 13 * panel.s; height: 26 * panel.s
                               MouseArea { anchors.fill: parent; onClicked: profile === 1 ? infoDialog.open() : panel.openEditPanel(profile - 2, false) } }
                        Text { text: "Reset"; color: "#FFFFFF"; font.pixelSize: 13 * panel.s; height: 26 * panel.s
                               MouseArea { anchors.fill: parent; onClicked: panel.resetProfile(profile) } }
                    }
                }
            }
        }
    }

    Popup {
        id: infoDialog
        objectName: "defaultProfileInfo"
        anchors.centerIn: Overlay.overlay
        modal: true
        background: Rectangle { color: "#1E1E1E"; radius: 10 * panel.s }
        contentItem: Column {
            spacing: 14 * panel.s
            Text { text: "The Default Profile cannot be linked to applications. \nIt is automatically used whenever the active application \nhas no assigned profile."; color: "#FFFFFF"; font.pixelSize: 14 * panel.s }
            EditButton { scale_h: panel.s; text: "Got it"; onClicked: infoDialog.close() }
        }
    }

    Popup {
        id: editPopup
        objectName: "profileEditPanel"
        x: 30 * panel.s; y: 70 * panel.s
        // Ends left of the button labels around the mouse picture (they
        // start 390 units in): no label is left half covered.
        width: 340 * panel.s
        // Ends above the window's bottom edge; the list gives up the room.
        height: Math.max(0, Math.min(680 * panel.s, panel.height - y - 20 * panel.s))
        // Only Save and Cancel close it: both settle the working list.
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: "#121212"; radius: 10 * panel.s; border.color: "#313131" }
        contentItem: Column {
            id: editColumn
            spacing: 10 * panel.s
            Text { id: nameLabel; text: "Profile Name"; color: "#9C9C9C"; font.pixelSize: 13 * panel.s }
            ScaledTextField {
                scaleH: panel.s
                id: nameField
                objectName: "profileNameField"
                width: parent.width
                onAccepted: panel.renameByEnter()
            }
            Text { id: linkedLabel; text: "Linked Application"; color: "#9C9C9C"; font.pixelSize: 13 * panel.s }
            Item {
                width: parent.width
                height: panel.monitorOn ? chooseColumn.height : chooseCover.height
                Column {
                    id: chooseColumn
                    width: parent.width
                    spacing: 8 * panel.s
                    Text {
                        id: chooseText
                        objectName: "chooseApplication"
                        // Under the cover below it would show through.
                        visible: panel.monitorOn
                        text: "choose application to link"
                        color: "#FFFFFF"; font.pixelSize: 14 * panel.s
                        MouseArea { anchors.fill: parent; enabled: panel.monitorOn; onClicked: panel.expandList() }
                    }
                    Row {
                        id: searchRow
                        visible: panel.expanded
                        spacing: 8 * panel.s
                        ScaledTextField {
                            scaleH: panel.s
                            objectName: "appSearchField"
                            width: editColumn.width - sortLabel.width - sortAZ.width - 2 * searchRow.spacing
                            placeholderText: "Search application"
                            text: panel.searchText
                            onTextEdited: panel.setSearch(text)
                        }
                        Text { id: sortLabel; text: "Sort by:"; color: "#9C9C9C"; font.pixelSize: 13 * panel.s; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            id: sortAZ
                            objectName: "sortAZ"
                            text: "A-Z"; color: "#FFFFFF"; font.pixelSize: 13 * panel.s
                            anchors.verticalCenter: parent.verticalCenter
                            MouseArea { anchors.fill: parent; onClicked: panel.toggleSort() }
                        }
                    }
                    ListView {
                        id: appList
                        objectName: "appList"
                        visible: panel.expanded
                        width: parent.width
                        // What the panel has left after its other parts.
                        height: Math.max(0, Math.min(300 * panel.s, editPopup.availableHeight
                                         - nameLabel.height - nameField.height - linkedLabel.height - editButtons.height
                                         - chooseText.height - searchRow.height - addText.height
                                         - 4 * editColumn.spacing - 3 * chooseColumn.spacing))
                        clip: true
                        model: panel.shownRows
                        // An empty list says why: no game library found, or a search that matches nothing.
                        Text {
                            objectName: "appListEmptyHint"
                            visible: panel.shownRows.length === 0
                            width: appList.width
                            topPadding: 8 * panel.s
                            wrapMode: Text.WordWrap
                            textFormat: Text.PlainText
                            text: panel.allAppsRawData.length === 0
                                  ? "No games were found (no Steam library on this computer). Add applications manually below."
                                  : "No application matches the search."
                            color: "#9C9C9C"; font.pixelSize: 13 * panel.s
                        }
                        delegate: Rectangle {
                            readonly property var entry: panel.allAppsRawData[modelData] || ({})
                            width: appList.width
                            height: 36 * panel.s
                            color: "#1E1E1E"
                            opacity: entry["OpacityVisible"] === true ? 0.4 : 1
                            ScaledCheckBox {
                                scaleH: panel.s
                                id: box
                                anchors.verticalCenter: parent.verticalCenter
                                checked: parent.entry["Checked"] === true
                                onToggled: checked ? panel.checkRow(modelData) : panel.uncheckRow(modelData)
                            }
                            // The program's saved icon; the generic program picture when it
                            // has none (no theme icon for its type) or it cannot be read.
                            Image {
                                id: programPicture
                                objectName: "programPicture"
                                readonly property string saved: String(parent.entry["IconPath"] === undefined ? "" : parent.entry["IconPath"])
                                property bool unreadable: false
                                anchors.left: box.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: 22 * panel.s
                                height: width
                                sourceSize.width: 64
                                sourceSize.height: 64
                                fillMode: Image.PreserveAspectFit
                                source: saved === "" || unreadable ? panel.genericProgramPicture
                                                                   : "image://programicon/" + encodeURIComponent(saved)
                                onStatusChanged: if (status === Image.Error) unreadable = true
                            }
                            Text { textFormat: Text.PlainText; anchors.left: programPicture.right; anchors.leftMargin: 6 * panel.s; anchors.verticalCenter: parent.verticalCenter; text: String(parent.entry["GameName"]); color: "#FFFFFF"; font.pixelSize: 13 * panel.s }
                            MouseArea {
                                anchors.fill: parent
                                anchors.leftMargin: box.width
                                onClicked: panel.checkRow(modelData)
                                onDoubleClicked: panel.uncheckRow(modelData)
                            }
                        }
                    }
                    Text {
                        id: addText
                        objectName: "addApplication"
                        visible: panel.expanded
                        text: "Add other applications manually"
                        color: "#FF5050"; font.underline: true; font.pixelSize: 13 * panel.s
                        MouseArea { anchors.fill: parent; onClicked: addDialogLoader.active = true }
                    }
                }
                // Without the switch there is nothing to link: point to it.
                Rectangle {
                    id: chooseCover
                    objectName: "chooseCover"
                    visible: !panel.monitorOn
                    width: parent.width
                    height: coverText.implicitHeight + 16 * panel.s
                    color: "#121212"
                    MouseArea { anchors.fill: parent }
                    Text {
                        id: coverText
                        objectName: "chooseCoverText"
                        anchors.centerIn: parent
                        textFormat: Text.RichText
                        text: 'Go to <a href="setting"><font color="#FF0000">Setting</font></a> to activate APP specific profile'
                        color: "#FFFFFF"; font.pixelSize: 13 * panel.s
                        onLinkActivated: {
                            panel.cancelEditPanel()
                            if (typeof page !== "undefined" && page && typeof page.showSettings === "function")
                                page.showSettings(true)
                        }
                    }
                }
            }
            Row {
                id: editButtons
                spacing: 12 * panel.s
                EditButton { objectName: "profileEditCancel"; scale_h: panel.s; text: "Cancel"; onClicked: panel.cancelEditPanel() }
                EditButton { objectName: "profileEditSave"; scale_h: panel.s; primary: true; text: "Save"; onClicked: panel.saveEditPanel() }
            }
        }
    }

    Popup {
        id: moveDialog
        objectName: "moveDialog"
        anchors.centerIn: Overlay.overlay
        modal: true
        background: Rectangle { color: "#1E1E1E"; radius: 10 * panel.s }
        contentItem: Column {
            spacing: 14 * panel.s
            Text { textFormat: Text.PlainText; objectName: "moveText"; text: panel.moveText(); color: "#FFFFFF"; font.pixelSize: 14 * panel.s }
            Row {
                spacing: 12 * panel.s
                EditButton { scale_h: panel.s; text: "Cancel"; onClicked: panel.cancelMove() }
                EditButton { scale_h: panel.s; primary: true; text: "Move"; onClicked: panel.confirmMove() }
            }
        }
    }

    Popup {
        id: addedDialog
        objectName: "alreadyAddedDialog"
        anchors.centerIn: Overlay.overlay
        modal: true
        onClosed: panel.pageDim = 1.0
        background: Rectangle { color: "#1E1E1E"; radius: 10 * panel.s }
        contentItem: Column {
            spacing: 14 * panel.s
            Text { text: "This software has already been added."; color: "#FFFFFF"; font.pixelSize: 14 * panel.s }
            EditButton { scale_h: panel.s; text: "Got it"; onClicked: addedDialog.close() }
        }
    }

    Text {
        objectName: "changesSaved"
        visible: panel.savedNoticeShown
        x: 30 * panel.s; y: 70 * panel.s
        text: "Changes Saved"
        color: "#00FF1A"
        font.pixelSize: 14 * panel.s
        NumberAnimation on opacity {
            id: savedFade
            running: false
            from: 1.0; to: 0.0; duration: 2000
            onFinished: panel.savedNoticeShown = false
        }
    }

    Loader {
        id: addDialogLoader
        objectName: "addDialogLoader"
        active: false
        sourceComponent: FileDialog {
            title: "Select a File"
            nameFilters: EL.programDialogFilters
            selectExisting: true
            // The widget dialog exists only once it is shown: a folder set
            // before that is kept but never reaches it, which then opens in
            // the working folder.
            Component.onCompleted: { open(); folder = EL.programDialogStart() }
            onAccepted: { EL.rememberProgramFolder(fileUrl); panel.addProgram(fileUrl); addDialogLoader.active = false }
            onRejected: addDialogLoader.active = false
        }
    }
}
