import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../js/mouseEditLogic.js" as EL

// Macro editor of the customisation view: the user's macros (40 slots),
// recording through the keyboard hook, and storing a macro on the mouse
// for the selected button. Opened by the button panel's "Macro Commands".
Item {
    id: panel
    objectName: "mouseMacroPanel"

    // ---- state ---------------------------------------------------------------------
    property bool editorShown: false
    property var checkMacroKey: EL.emptySlotFlags()
    property var saveMacroRecordDict: []      // one action list per row, in row order
    property var saveMacroRecord: []          // the recording in progress
    property int macroIndex: 0
    property int macroRecIndex: -1
    property string macroCommandName: ""
    property int actionsNum: 0
    property string title: "Macro Commands"
    property int selectedRow: -1
    property bool deleteShown: false          // the selected row shows its delete button
    property int recordingRow: -1             // row of a recording not yet saved
    property bool recording: false            // hook events are taken
    property bool recordingTextsShown: false
    property bool actionListShown: false
    property bool stopShown: false
    property bool cancelSaveShown: false
    property bool applyShown: false
    property bool confirmDeleteShown: false
    property int deleteRow: -1
    property bool hookStartedHere: false
    property bool limitNoticeShown: false     // the recording stopped at the longest macro
    // The deletions the worker has not answered yet, with their requests'
    // numbers, oldest first.
    property var pendingDeletes: []

    property alias macroModel: macroModel
    property alias actionModel: actionModel

    readonly property real s: root.ratio_h

    ListModel { id: macroModel }     // slot, name
    ListModel { id: actionModel }    // the action records on screen

    // ---- neighbours ------------------------------------------------------------------
    function buttonPanel() {
        if (typeof page === "undefined" || !page || !page.buttonPanelLoader)
            return null
        return page.buttonPanelLoader.item
    }
    function currentButton() {
        var b = buttonPanel()
        return b ? b.currentButton : 0
    }
    function requestMap() {
        var b = buttonPanel()
        return b ? b.withDevice(b.macroRequestBase()) : root.mouseRequestMap()
    }

    function handListener(control, start) {
        background_listen.receiveDataFromQML(root.listenerRequest(control))
        if (start)
            background_listen.start()
    }

    function stopHook() {
        recording = false
        root.startKeyboardHook = false
        if (hookStartedHere) {
            keyboardHook.stopThread()
            hookStartedHere = false
        }
    }

    function rowNames() {
        var out = []
        for (var i = 0; i < macroModel.count; ++i)
            out.push(macroModel.get(i).name)
        return out
    }
    // Names by slot, for labelling buttons from the device's data.
    function slotNames() {
        var out = {}
        for (var i = 0; i < macroModel.count; ++i)
            out[macroModel.get(i).slot] = macroModel.get(i).name
        return out
    }

    function setSlot(slot, used) {
        if (slot < 1 || slot > EL.macroSlots)
            return
        var f = checkMacroKey.slice()
        f[slot] = used ? 1 : 0
        checkMacroKey = f
    }

    function clearActionList() {
        actionModel.clear()
    }
    function showActions(list) {
        actionModel.clear()
        for (var i = 0; i < list.length; ++i) {
            var a = list[i]
            actionModel.append({ "key": String(a["key"]), "deviceImg": String(a["deviceImg"]),
                                 "deviceText": String(a["deviceText"]), "actionImg": String(a["actionImg"]),
                                 "actionText": String(a["actionText"]) })
        }
    }
    function normalRows() {
        selectedRow = -1
        deleteShown = false
    }

    // ---- editor ---------------------------------------------------------------------------
    function openEditor() {
        var b = buttonPanel()
        if (b)
            b.selectFunction = 4
        actionListShown = false
        cancelSaveShown = false
        stopShown = false
        applyShown = false
        editorShown = true
        normalRows()
        title = "Macro Commands"
        clearActionList()
        handListener(-1, false)
        background_listen.stopThread()
    }

    function backToCustomization() {
        editorShown = false
        recordingTextsShown = false
        stopShown = false
        cancelSaveShown = false
        applyShown = false
        var b = buttonPanel()
        if (b)
            b.editorClosed()
    }

    function addMacro() {
        limitNoticeShown = false
        cancelSaveShown = false
        applyShown = false
        stopShown = true
        recordingTextsShown = true
        if (macroModel.count < EL.macroSlots && recordingRow < 0) {
            macroIndex = EL.lowestFreeSlot(checkMacroKey)
            macroCommandName = EL.macroSlotName(macroIndex)
            title = macroCommandName
            macroModel.append({ "slot": macroIndex, "name": macroCommandName })
            recordingRow = macroModel.count - 1
            selectedRow = recordingRow
            deleteShown = false
            saveMacroRecord = []
            actionsNum = 0
            requestMap()["selectMacrokey"] = 0
            root.startKeyboardHook = true
            keyboardHook.receiveDataFromQML({ "Control": 1 })
            keyboardHook.start()
            hookStartedHere = true
            recording = true
        }
        var b = buttonPanel()
        if (b)
            b.selectFunction = 4
        clearActionList()
        actionListShown = false
    }

    function macroEvent() {
        if (!recording)
            return
        actionsNum += 1
        actionListShown = true
        var rec = EL.actionRecord(root.dictDataMacroRecord)
        var list = saveMacroRecord.slice()
        list.push(rec)
        saveMacroRecord = list
        actionModel.append(rec)
        actionView.positionViewAtEnd()
        recordingTextsShown = false
        if (list.length >= EL.macroActionsMax) {
            limitNoticeShown = true
            stopRecording()
        }
    }

    function stopRecording() {
        recordingTextsShown = false
        actionListShown = true
        stopShown = false
        if (recordingRow < 0) {
            // Nothing was recorded (the list was full).
            stopHook()
            return
        }
        cancelSaveShown = true
        var dict = saveMacroRecordDict.slice()
        dict[recordingRow] = saveMacroRecord
        saveMacroRecordDict = dict
        setSlot(macroIndex, true)
        stopHook()
    }

    function saveMacro() {
        limitNoticeShown = false
        if (recordingRow < 0)
            return
        stopHook()
        root.showMaskBusy()
        setSlot(macroIndex, true)
        var button = currentButton()
        var d = requestMap()
        var keys = EL.macroRequestKeys("Save", button, macroIndex, macroCommandName, saveMacroRecord)
        for (var k in keys)
            d[k] = keys[k]
        d["macroButton" + button] = macroCommandName
        assignMacro(d, button)
        recordingRow = -1
        backToCustomization()
        actionListShown = false
        saveMacroRecord = []
        actionsNum = 0
        normalRows()
    }

    function cancelRecording() {
        limitNoticeShown = false
        stopHook()
        backToCustomization()
        if (recordingRow >= 0) {
            var slot = macroModel.get(recordingRow).slot
            macroModel.remove(recordingRow)
            var dict = saveMacroRecordDict.slice()
            if (recordingRow < dict.length)
                dict.splice(recordingRow, 1)
            saveMacroRecordDict = dict
            setSlot(slot, false)
            recordingRow = -1
        }
        saveMacroRecord = []
        actionsNum = 0
        normalRows()
        clearActionList()
        actionListShown = false
        handListener(2, true)
    }

    function selectRow(row) {
        if (row < 0 || row >= macroModel.count || recordingRow >= 0)
            return
        actionListShown = true
        macroRecIndex = row
        macroIndex = macroModel.get(row).slot
        macroCommandName = macroModel.get(row).name
        title = macroCommandName
        requestMap()["selectMacrokey"] = 1
        applyShown = macroModel.count > 0
        cancelSaveShown = false
        selectedRow = row
        deleteShown = true
        showActions(saveMacroRecordDict[row] || [])
    }
    function endSelection() {
        normalRows()
        applyShown = false
        title = "Macro Commands"
        clearActionList()
    }

    function applyMacro() {
        if (macroRecIndex < 0 || macroRecIndex >= macroModel.count)
            return
        stopHook()
        root.showMaskBusy()
        var button = currentButton()
        var actions = saveMacroRecordDict[macroRecIndex] || []
        var d = requestMap()
        var keys = EL.macroRequestKeys("Apply", button, macroIndex, macroCommandName, actions)
        for (var k in keys)
            d[k] = keys[k]
        assignMacro(d, button)
        backToCustomization()
        actionsNum = 0
        normalRows()
        title = "Macro Commands"
        clearActionList()
        actionListShown = false
        handListener(2, false)
    }

    // The button takes the macro's name when the answer to this request says
    // the mouse took it (the button panel keeps the assignments in flight).
    function assignMacro(d, button) {
        var b = buttonPanel()
        if (b)
            b.sendAssigning(d, macroCommandName, undefined, button)
        else
            root.sendToWorker(d)
    }
    function askDelete(row) {
        deleteRow = row
        confirmDeleteShown = true
    }
    function confirmDelete() {
        confirmDeleteShown = false
        var row = deleteRow
        deleteRow = -1
        if (row < 0 || row >= macroModel.count)
            return
        var name = macroModel.get(row).name
        // The row goes when the worker says the file no longer holds it.
        root.showMaskBusy()
        var d = requestMap()
        d["Control"] = 2
        d["runFunction"] = 36
        d["macroName"] = name
        var list = pendingDeletes.slice()
        list.push({ "id": root.sendToWorker(d), "name": name })
        pendingDeletes = list
        clearActionList()
    }
    function removeRow(row) {
        var slot = macroModel.get(row).slot
        macroModel.remove(row)
        var dict = saveMacroRecordDict.slice()
        if (row < dict.length)
            dict.splice(row, 1)
        saveMacroRecordDict = dict
        setSlot(slot, false)
        if (recordingRow > row)
            recordingRow -= 1
        normalRows()
        macroRecIndex = -1
        applyShown = false
    }
    function deletionAnswered(r) {
        var id = EL.toInt(r["requestId"], 0)
        var list = pendingDeletes
        var i = list.length - 1
        while (i >= 0 && list[i].id !== id)
            --i
        if (i < 0)
            return
        var asked = list[i]
        pendingDeletes = list.slice(i + 1)
        if (EL.toInt(r["RESULTS"], 1) === -1)
            return
        var names = rowNames()
        for (var i = 0; i < names.length; ++i) {
            if (names[i] === asked.name && i !== recordingRow) {
                removeRow(i)
                return
            }
        }
    }
    function cancelDelete() {
        confirmDeleteShown = false
        deleteRow = -1
        clearActionList()
    }

    // Buttons whose macro is gone go back to their default label; their
    // numbers (the DPI button as 8) are what "setDefault" carries.
    // The buttons whose macro is gone. Their labels change once the mouse
    // took them back to their defaults (the reply names those), or at once
    // (relabel) where a read of the buttons follows anyway.
    function resetLostMacroButtons(relabel) {
        var b = buttonPanel()
        if (!b)
            return []
        var lost = EL.buttonsWithLostMacros(b.buttonLabels, rowNames())
        if (relabel === true)
            defaultsAnswered({ "setDefaultTaken": lost })
        return lost
    }
    function defaultsAnswered(r) {
        var b = buttonPanel()
        var taken = r["setDefaultTaken"]
        if (!b || !taken || typeof taken.length !== "number")
            return
        for (var i = 0; i < taken.length; ++i) {
            var k = EL.toInt(taken[i], -1)
            if (k < 0)
                continue
            var button = k === 8 ? 9 : k
            b.setLabel(button, EL.defaultLabel(button))
        }
    }

    function leaveEditor() {
        limitNoticeShown = false
        if (recordingRow >= 0) {
            // An unsaved recording goes with the editor.
            stopHook()
            var slot = macroModel.get(recordingRow).slot
            macroModel.remove(recordingRow)
            var dict = saveMacroRecordDict.slice()
            if (recordingRow < dict.length)
                dict.splice(recordingRow, 1)
            saveMacroRecordDict = dict
            setSlot(slot, false)
            recordingRow = -1
        }
        var lost = resetLostMacroButtons()
        var d = requestMap()
        d["Control"] = 2
        d["runFunction"] = 37
        d["setDefault"] = lost
        root.sendToWorker(d)
        backToCustomization()
        normalRows()
        clearActionList()
        actionListShown = false
    }
    function closeEditor() {
        if (editorShown)
            leaveEditor()
    }

    // ---- stored macros from the worker ---------------------------------------------------
    function loadMacros(r) {
        if (recordingRow >= 0 || r["mk_ListSize"] === undefined)
            return
        var rows = EL.macrosFromReply(r)
        macroModel.clear()
        var dict = []
        var flags = EL.emptySlotFlags()
        for (var i = 0; i < rows.length; ++i) {
            macroModel.append({ "slot": rows[i].slot, "name": rows[i].name })
            dict.push(rows[i].actions)
            flags[rows[i].slot] = 1
        }
        saveMacroRecordDict = dict
        checkMacroKey = flags
        normalRows()
    }

    // ---- hooks of the page's reply handling -----------------------------------------------
    function handleMouseReply(r) {
        var fn = EL.toInt(r["runFunction"], -1)
        if (fn === 6 || fn === 7 || fn === 16)
            loadMacros(r)
        if (fn === 36)
            deletionAnswered(r)
        if (fn === 37)
            defaultsAnswered(r)
    }
    function closePopups() {
        confirmDeleteShown = false
    }

    Connections {
        target: root
        function onAddMacro_IndexChanged() { panel.macroEvent() }
        function onStartKeyboardHookChanged() {
            if (!root.startKeyboardHook && panel.hookStartedHere) {
                keyboardHook.stopThread()
                panel.hookStartedHere = false
                panel.recording = false
            }
        }
    }

    // ---- view -------------------------------------------------------------------------------
    Rectangle {
        id: editor
        objectName: "macroEditor"
        visible: panel.editorShown
        width: 340 * panel.s
        height: parent.height - 40 * panel.s
        x: parent.width - width - 30 * panel.s
        y: 20 * panel.s
        radius: 10 * panel.s
        color: "#121212"
        MouseArea { anchors.fill: parent }

        Row {
            id: titleRow
            x: 16 * panel.s; y: 12 * panel.s
            spacing: 8 * panel.s
            Text { objectName: "macroBack"; text: "‹"; color: "#FFFFFF"; font.pixelSize: 22 * panel.s
                   MouseArea { anchors.fill: parent; anchors.margins: -6 * panel.s; onClicked: panel.leaveEditor() } }
            Text { textFormat: Text.PlainText; objectName: "macroTitle"; text: panel.title; color: "#FFFFFF"; font.pixelSize: 18 * panel.s }
        }

        ListView {
            id: macroList
            objectName: "macroList"
            x: 16 * panel.s
            y: titleRow.y + titleRow.height + 10 * panel.s
            width: parent.width - 32 * panel.s
            height: Math.min(macroModel.count, 7) * 36 * panel.s
            clip: true
            model: macroModel
            delegate: Rectangle {
                objectName: "macroRow" + index
                width: macroList.width
                height: 36 * panel.s
                color: index === panel.selectedRow ? "#910505" : (rowHover.containsMouse ? "#272727" : "#1E1E1E")
                Text { textFormat: Text.PlainText; x: 12 * panel.s; anchors.verticalCenter: parent.verticalCenter; text: model.name; color: "#FFFFFF"; font.pixelSize: 14 * panel.s }
                MouseArea {
                    id: rowHover
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: panel.selectRow(index)
                    onDoubleClicked: panel.endSelection()
                }
                Image {
                    objectName: "macroDelete"
                    visible: index === panel.selectedRow && panel.deleteShown
                    anchors.right: parent.right; anchors.rightMargin: 10 * panel.s
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18 * panel.s; height: width
                    source: "qrc:/icon/mouse/MacroKey_icons/icon_delete.png"
                    MouseArea { anchors.fill: parent; onClicked: panel.askDelete(index) }
                }
            }
        }
        Image {
            objectName: "macroAdd"
            x: 16 * panel.s
            y: macroList.y + macroList.height + 6 * panel.s
            width: 26 * panel.s; height: width
            source: "qrc:/icon/mouse/MacroKey_icons/Add_icon.png"
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: panel.addMacro() }
        }

        Column {
            objectName: "recordingTexts"
            visible: panel.recordingTextsShown
            anchors.centerIn: parent
            spacing: 8 * panel.s
            Text { text: "Macro Command is now recording!"; color: "#FFFFFF"; font.pixelSize: 16 * panel.s }
            Text { text: "Click on your keyboard to begin your \n \tcustom actions."; color: "#9C9C9C"; font.pixelSize: 13 * panel.s }
        }

        Text {
            textFormat: Text.PlainText
            id: limitNotice
            objectName: "macroLimitNotice"
            visible: panel.limitNoticeShown
            x: 16 * panel.s
            y: macroList.y + macroList.height + 38 * panel.s
            width: parent.width - 32 * panel.s
            wrapMode: Text.WordWrap
            text: EL.macroLimitText
            color: "#FFB300"
            font.pixelSize: 12 * panel.s
        }

        Column {
            id: actionColumn
            visible: panel.actionListShown
            x: 16 * panel.s
            y: macroList.y + macroList.height + 40 * panel.s
               + (panel.limitNoticeShown ? limitNotice.height + 6 * panel.s : 0)
            width: parent.width - 32 * panel.s
            // One set of columns for the header and the rows, wide enough for
            // the longest key names ("Backspace", "CapsLock", "PrintScreen").
            readonly property real keyWidth: 68 * panel.s
            readonly property real inputWidth: 88 * panel.s
            readonly property real gap: 6 * panel.s
            Row {
                id: actionHeader
                spacing: actionColumn.gap
                Text { objectName: "macroHeaderKey"; width: actionColumn.keyWidth; text: "Key"; color: "#9C9C9C"; font.pixelSize: 13 * panel.s }
                Text { objectName: "macroHeaderInput"; width: actionColumn.inputWidth; text: "Input"; color: "#9C9C9C"; font.pixelSize: 13 * panel.s }
                Text { objectName: "macroHeaderAction"; text: "Action Settings"; color: "#9C9C9C"; font.pixelSize: 13 * panel.s }
            }
            ListView {
                id: actionView
                objectName: "actionList"
                width: parent.width
                // Down to the buttons: the rows use the panel's free height.
                height: Math.max(30 * panel.s, editorButtons.y - 12 * panel.s - actionColumn.y - actionHeader.height)
                clip: true
                model: actionModel
                delegate: Row {
                    objectName: "macroActionRow" + index
                    height: 30 * panel.s
                    spacing: actionColumn.gap
                    // A name longer than its column is set smaller, never over the next one.
                    Text {
                        objectName: "macroActionKey"
                        textFormat: Text.PlainText
                        width: actionColumn.keyWidth
                        anchors.verticalCenter: parent.verticalCenter
                        text: model.key
                        color: "#FFFFFF"
                        font.pixelSize: 13 * panel.s
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 8
                        elide: Text.ElideRight
                    }
                    Row {
                        objectName: "macroActionInput"
                        width: actionColumn.inputWidth
                        spacing: 4 * panel.s
                        anchors.verticalCenter: parent.verticalCenter
                        Image { width: 16 * panel.s; height: width; source: model.deviceImg }
                        Text { textFormat: Text.PlainText; width: actionColumn.inputWidth - 20 * panel.s; elide: Text.ElideRight
                               text: model.deviceText; color: "#C1C7C9"; font.pixelSize: 12 * panel.s }
                    }
                    Row {
                        objectName: "macroActionSettings"
                        spacing: 3 * panel.s
                        anchors.verticalCenter: parent.verticalCenter
                        Image { width: 16 * panel.s; height: width; source: model.actionImg }
                        Text { textFormat: Text.PlainText; width: 44 * panel.s; elide: Text.ElideRight
                               text: model.actionText; color: "#C1C7C9"; font.pixelSize: 12 * panel.s }
                        Text { text: "Delay"; color: "#7E7D7D"; font.pixelSize: 12 * panel.s }
                        Text { text: "50"; color: "#7E7D7D"; font.pixelSize: 12 * panel.s }
                        Text { text: "ms"; color: "#7E7D7D"; font.pixelSize: 12 * panel.s }
                    }
                }
            }
        }

        Row {
            id: editorButtons
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16 * panel.s
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12 * panel.s
            EditButton { objectName: "macroStop"; visible: panel.stopShown; scale_h: panel.s; primary: true; text: "Stop"; onClicked: panel.stopRecording() }
            EditButton { objectName: "macroCancel"; visible: panel.cancelSaveShown; scale_h: panel.s; text: "Cancel"; onClicked: panel.cancelRecording() }
            EditButton { objectName: "macroSave"; visible: panel.cancelSaveShown; scale_h: panel.s; primary: true; text: "Save"; onClicked: panel.saveMacro() }
            EditButton { objectName: "macroApply"; visible: panel.applyShown; scale_h: panel.s; primary: true; text: "Apply"; onClicked: panel.applyMacro() }
        }
    }

    Rectangle {
        objectName: "macroDeleteConfirm"
        visible: panel.confirmDeleteShown
        z: 10
        anchors.centerIn: editor
        width: 320 * panel.s
        height: 150 * panel.s
        radius: 10 * panel.s
        color: "#1E1E1E"
        border.color: "#474545"
        MouseArea { anchors.fill: parent }
        Column {
            anchors.centerIn: parent
            spacing: 16 * panel.s
            Text { text: "Are you sure you want to delete?"; color: "#FFFFFF"; font.pixelSize: 15 * panel.s }
            Row {
                spacing: 12 * panel.s
                anchors.horizontalCenter: parent.horizontalCenter
                EditButton { objectName: "macroDeleteCancel"; scale_h: panel.s; text: "Cancel"; onClicked: panel.cancelDelete() }
                EditButton { objectName: "macroDeleteConfirmButton"; scale_h: panel.s; primary: true; text: "Delete"; onClicked: panel.confirmDelete() }
            }
        }
    }
}
