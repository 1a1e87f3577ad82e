import QtQuick 2.15
import QtQuick.Controls 2.15
import ".."
import QtQuick.Dialogs 1.3
import "../../js/mouseEditLogic.js" as EL
import "../../js/mouseLogic.js" as ML

// Button assignment of the customisation view: one label per assignable
// button around the mouse picture, the side panel of functions, the key
// editor and the two launch editors. Reads the main window through `root`;
// reaches the macro and profile panels through the page's loaders.
Item {
    id: panel
    objectName: "mouseButtonPanel"

    // ---- state -------------------------------------------------------------------
    property int currentButton: 0
    property var hasLeftButtonList: [1, 0, 0, 0, 0, 0, 0, 0, 0]
    property var buttonLabels: defaultLabels()
    property int mouseFunctionIndex: 1
    property int selectFunction: 0          // 1 key, 2 program, 3 website, 4 macro/DPI, 5-12 mouse functions
    property bool sidePanelShown: false
    property bool keyEditorShown: false
    property int launchMode: 0              // 2 program, 3 website, 0 closed
    property bool websiteRefused: false     // the typed address is no web address
    property bool pictureEnabled: true
    property int runKeyboardFunction: 0
    property bool hookCoverShown: false
    property bool hoverSuppressed: false    // a double click clears the selected button's highlight
    property bool mouseListOpen: false
    property bool moreListOpen: false
    property string chosenFileUrl: ""
    property bool hookStartedHere: false
    // The assignments not yet answered, per button, oldest first with their
    // requests' numbers: the answer to one renames its button, or puts back
    // the button's label and Left Click mark once no later one is to come.
    property var pendingAssignments: ({})
    function sendAssigning(d, label, flagsBefore, toButton) {
        var button = toButton === undefined ? currentButton : toButton
        var slot = EL.buttonSlot(button)
        var labelBefore = labelOf(button)
        var leftBefore = (flagsBefore !== undefined && slot >= 0) ? flagsBefore[slot] : undefined
        var m = pendingAssignments
        var list = ML.keepBefore(m[button], root.requestSerial + 1, function() {
            setLabel(button, labelBefore)
            if (leftBefore !== undefined)
                setLeftFlag(button, leftBefore)
        })
        list[list.length - 1].label = label
        list[list.length - 1].left = slot >= 0 ? hasLeftButtonList[slot] : undefined
        m[button] = list
        pendingAssignments = m
        root.sendToWorker(d)
    }
    function assignmentAnswered(r) {
        var id = EL.toInt(r["requestId"], 0)
        var m = pendingAssignments
        for (var button in m) {
            var list = m[button]
            if (!ML.awaits(list, id))
                continue
            var failed = EL.toInt(r["RESULTS"], 1) === -1
            var taken = null
            for (var i = 0; i < list.length; ++i)
                if (list[i].id === id && !failed)
                    taken = list[i]
            // What the mouse took: the button's label now, and what a later
            // assignment it refuses puts back.
            var held = taken ? (function(b, e) {
                return function() {
                    if (e.label !== undefined && e.label !== "")
                        setLabel(b, e.label)
                    if (e.left !== undefined)
                        setLeftFlag(b, e.left)
                }
            })(Number(button), taken) : null
            if (held)
                held()
            var later = ML.settleChange(list, id, failed, held)
            if (later.length > 0)
                m[button] = later
            else
                delete m[button]
            pendingAssignments = m
            return
        }
    }
    // Long-lived request map of key combinations and macros.
    property var macroKeyDataforWorker: ({ "runFunction": -1, "macroKey": 32, "b_length": 60, "serial_No": 0,
                                           "mouse_F": 0, "lighting_F": 0, "button_F": 0, "macro_F": 6,
                                           "Data_0": 0, "Data_1": 0, "Data_2": 0, "Data_3": 0, "Data_4": 0,
                                           "Data_5": 0, "Actions": [] })
    // Left edge of the clickable picture area: the profile column lies left of it.
    property real pictureAreaLeft: 300 * root.ratio_w

    property alias keyField: keyField
    property alias launchNameField: launchNameField
    property alias websiteField: websiteField
    property alias cursorTimer: cursorTimer

    readonly property real s: root.ratio_h

    function defaultLabels() {
        var out = []
        for (var b = 1; b <= 9; ++b)
            out.push(b === 8 ? "" : EL.defaultLabel(b))
        return out
    }

    // ---- neighbours ----------------------------------------------------------------
    function loaderItem(name) {
        if (typeof page === "undefined" || !page || !page[name])
            return null
        return page[name].item
    }
    function macroPanel() { return loaderItem("macroPanelLoader") }
    function profilePanel() { return loaderItem("profilePanelLoader") }
    function clearMacroList() {
        var m = macroPanel()
        if (m && typeof m.clearActionList === "function")
            m.clearActionList()
    }

    // ---- requests --------------------------------------------------------------------
    function hidPath() { return root.dictDataforMouseWorker["currentHID_Path"] }

    // A macro request's defaults and nothing else (a copy: a request's keys
    // never stay behind for the next one).
    function macroRequestBase() {
        var d = {}
        for (var k in macroKeyDataforWorker)
            d[k] = macroKeyDataforWorker[k]
        d["Actions"] = []
        return d
    }
    // Requests sent through other maps than the mouse map carry the mouse's
    // identity too.
    function withDevice(d) {
        var src = root.dictDataforMouseWorker
        var keys = ["currentHID_Path", "Vendor_ID", "Product_ID", "Usage_Page", "Usage"]
        for (var i = 0; i < keys.length; ++i)
            if (src[keys[i]] !== undefined)
                d[keys[i]] = src[keys[i]]
        return d
    }

    function handListener(start) {
        background_listen.receiveDataFromQML(root.listenerRequest(2))
        if (start)
            background_listen.start()
    }

    function sendAssignment(cls, data5, flagsBefore) {
        var d = root.mouseRequestMap()
        d["Control"] = 2
        d["runFunction"] = 2
        d["profileButtonsData0"] = currentButton
        d["profileButtonsData1"] = cls
        d["profileButtonsData4"] = 0
        if (data5 !== undefined)
            d["profileButtonsData5"] = data5
        d["profileButtonsData6"] = 0
        sendAssigning(d, EL.labelForClass(cls, currentButton, data5),
                      flagsBefore === undefined ? hasLeftButtonList : flagsBefore)
    }

    function setLabel(button, label) {
        var slot = EL.buttonSlot(button)
        if (slot < 0)
            return
        var l = buttonLabels.slice()
        l[slot] = label
        buttonLabels = l
    }
    function labelOf(button) {
        var slot = EL.buttonSlot(button)
        return slot < 0 ? "" : buttonLabels[slot]
    }
    function setLeftFlag(button, value) {
        var slot = EL.buttonSlot(button)
        if (slot < 0)
            return
        var f = hasLeftButtonList.slice()
        f[slot] = value
        hasLeftButtonList = f
    }

    // ---- picture ---------------------------------------------------------------------
    function selectButton(button) {
        if (!EL.canSelectButton(button, hasLeftButtonList))
            return
        currentButton = button
        hoverSuppressed = false
        if (!sidePanelShown && !keyEditorShown && launchMode === 0)
            sidePanelShown = true
    }

    function clickPictureArea() {
        var p = profilePanel()
        if (p && typeof p.closePopups === "function")
            p.closePopups()
        closeEditors()
        mouseListOpen = false
        moreListOpen = false
        clearTextFields()
        hoverSuppressed = false
        handListener(false)
    }

    function closeEditors() {
        keyEditorShown = false
        launchMode = 0
        var m = macroPanel()
        if (m && m.editorShown && typeof m.closeEditor === "function")
            m.closeEditor()
    }

    // ---- function lists ----------------------------------------------------------------
    function chooseMouseFunction(position) {
        mouseFunctionIndex = position + 1
        selectFunction = 5 + position
        var wasLeft = hasLeftButtonList
        if (EL.leftClickCount(hasLeftButtonList) >= 1)
            setLeftFlag(currentButton, mouseFunctionIndex === 1 ? 1 : 0)
        if (EL.leftClickCount(hasLeftButtonList) >= 1) {
            root.showMaskBusy()
            sendAssignment(EL.CLASS_MOUSE_FUNCTION, mouseFunctionIndex, wasLeft)
        } else {
            hasLeftButtonList = wasLeft
            console.log("At least one left button is required.")
        }
    }

    function chooseMoreFunction(position) {
        switch (position) {
        case 0: assignFixed(EL.CLASS_DPI_CYCLE); break
        case 1: openLaunchEditor(2); break
        case 2: openLaunchEditor(3); break
        case 3: openMacroEditor(); break
        case 4: assignFixed(EL.CLASS_DISABLED); break
        case 5: assignFixed(EL.CLASS_PROFILE_CYCLE); break
        default: break
        }
    }

    // DPI cycle, disable and profile cycle take Left Click away from the button.
    function assignFixed(cls) {
        if (EL.buttonSlot(currentButton) < 0)
            return
        var before = hasLeftButtonList
        var f = hasLeftButtonList.slice()
        f[EL.buttonSlot(currentButton)] = 0
        if (EL.leftClickCount(f) < 1) {
            console.log("At least one left button is required.")
            return
        }
        hasLeftButtonList = f
        selectFunction = 4
        closeEditors()
        root.showMaskBusy()
        sendAssignment(cls, 0, before)
    }

    function setToDefault() {
        if (EL.buttonSlot(currentButton) < 0)
            return
        root.showMaskBusy()
        sendAssignment(EL.defaultClass(currentButton))
        var sent = pendingAssignments[currentButton]
        sent[sent.length - 1].label = EL.defaultLabel(currentButton)
        setLabel(currentButton, EL.defaultLabel(currentButton))
        setLeftFlag(currentButton, currentButton === 1 ? 1 : 0)
        sidePanelShown = false
        launchMode = 0
    }

    function toggleMouseList() {
        mouseListOpen = !mouseListOpen
        if (mouseListOpen)
            moreListOpen = false
    }
    function toggleMoreList() {
        moreListOpen = !moreListOpen
        if (moreListOpen)
            mouseListOpen = false
    }

    function openMacroEditor() {
        var m = macroPanel()
        if (!m || typeof m.openEditor !== "function")
            return
        selectFunction = 4
        sidePanelShown = false
        launchMode = 0
        m.openEditor()
    }
    // The macro editor hands the view back.
    function editorClosed() {
        sidePanelShown = currentButton > 0
    }

    // ---- key editor ------------------------------------------------------------------------
    function openKeyEditor() {
        pictureEnabled = false
        root.startKeyboardHook = true
        hookCoverShown = true
        sidePanelShown = false
        launchMode = 0
        runKeyboardFunction = 1
        keyEditorShown = true
        root.key_function = ""
        keyField.text = ""
        cursorTimer.start()
        background_listen.stopThread()
        keyboardHook.receiveDataFromQML({ "Control": 2 })
        keyboardHook.start()
        hookStartedHere = true
    }

    function stopHook() {
        root.startKeyboardHook = false
        if (hookStartedHere) {
            keyboardHook.stopThread()
            hookStartedHere = false
        }
    }

    function keyFunctionChanged() {
        var t = EL.withoutReplacementChars(root.key_function)
        if (keyField.text !== t && runKeyboardFunction === 1)
            keyField.text = t
    }

    function applyKeyEditor() {
        cursorTimer.stop()
        stopHook()
        hookCoverShown = false
        runKeyboardFunction = 0
        var text = EL.cleanKeyText(keyField.text)
        var sent = false
        if (text.indexOf("+") >= 0) {
            var parts = EL.splitCombination(text)
            root.showMaskBusy()
            var d = macroRequestBase()
            d["Control"] = 2
            d["runFunction"] = 3
            withDevice(d)
            d["SingleKey"] = 0
            d["profileButtonsData0"] = currentButton
            d["profileButtonsData1"] = EL.CLASS_MOUSE_FUNCTION
            d["profileButtonsData4"] = 1
            d["profileButtonsData5"] = parts[0]
            d["profileButtonsData6"] = parts[1]
            sendAssigning(d, text, hasLeftButtonList)
            sent = true
        } else if (text !== "") {
            sendLaunch(4, { "SingleKey": 1, "keyFunctionSingleKey": text, "launchName": text,
                            "software_path": "", "webside_path": "" })
            sent = true
        }
        keyField.text = ""
        // Without a request no reply restarts the listener: start it here.
        handListener(!sent)
        clearTextFields()
        clearMacroList()
        keyEditorShown = false
        launchMode = 0
        sidePanelShown = false
        pictureEnabled = true
    }

    function cancelKeyEditor() {
        stopHook()
        hookCoverShown = false
        runKeyboardFunction = 0
        root.key_function = ""
        keyField.text = ""
        keyEditorShown = false
        launchMode = 0
        cursorTimer.stop()
        clearTextFields()
        clearMacroList()
        handListener(true)
        pictureEnabled = true
    }

    // Back arrow of an editor: back to the side panel.
    function backToSidePanel() {
        if (keyEditorShown) {
            cursorTimer.stop()
            stopHook()
            hookCoverShown = false
            runKeyboardFunction = 0
            handListener(true)
            pictureEnabled = true
        }
        keyEditorShown = false
        launchMode = 0
        root.key_function = ""
        keyField.text = ""
        clearMacroList()
        sidePanelShown = true
    }

    // ---- launch editors ------------------------------------------------------------------------
    function openLaunchEditor(mode) {
        selectFunction = mode
        sidePanelShown = false
        keyEditorShown = false
        launchMode = mode
        chosenFileUrl = ""
        launchNameField.text = ""
        websiteField.text = ""
        websiteRefused = false
    }

    function programChosen(url) {
        chosenFileUrl = String(url === undefined || url === null ? "" : url)
    }
    function programRejected() {
        chosenFileUrl = ""
    }

    function sendLaunch(kind, keys) {
        // The launch defaults, then this launch's keys: nothing of the last one.
        var d = {}
        for (var dk in root.mouseFunctionSettings)
            d[dk] = root.mouseFunctionSettings[dk]
        d["Control"] = 2
        d["runFunction"] = 40
        withDevice(d)
        d["currentButton"] = currentButton
        d["launch"] = kind
        d["keyboard_func"] = ["", ""]
        for (var k in keys)
            d[k] = keys[k]
        if (kind !== 4) {
            delete d["SingleKey"]
            delete d["keyFunctionSingleKey"]
        }
        root.showMaskBusy()
        sendAssigning(d, d["launchName"], hasLeftButtonList)
    }

    function saveLaunchEditor() {
        var mode = launchMode
        if (mode === 2) {
            // The worker turns the file address into a local path itself.
            if (EL.localPathFromUrl(chosenFileUrl) === "") {
                console.warn("No program chosen; nothing is assigned.")
                return
            }
            sendLaunch(2, { "software_path": chosenFileUrl, "webside_path": "",
                            "launchName": EL.launchName(launchNameField.text, "Software") })
        } else if (mode === 3) {
            var address = websiteField.text.trim()
            if (address === "") {
                console.warn("No address typed; nothing is assigned.")
                return
            }
            // Refused here, where it is typed: a button opens nothing else.
            if (!EL.isOpenableWebAddress(address)) {
                console.warn("Refused a launch address that is not a web address:", address)
                websiteRefused = true
                return
            }
            sendLaunch(3, { "software_path": "", "webside_path": address,
                            "launchName": EL.launchName(launchNameField.text, "Webside") })
        } else {
            return
        }
        closeEditors()
        sidePanelShown = false
        handListener(false)
    }

    function cancelLaunchEditor() {
        launchMode = 0
        chosenFileUrl = ""
        clearTextFields()
        sidePanelShown = true
    }

    // ---- hooks of the page's reply handling ---------------------------------------------------
    function hideHookCover() { hookCoverShown = false }
    function closePopups() {
        mouseListOpen = false
        moreListOpen = false
    }
    function clearTextFields() {
        if (keyEditorShown)
            return
        launchNameField.text = ""
        websiteField.text = ""
        websiteRefused = false
        launchNameField.focus = false
        websiteField.focus = false
    }
    function handleMouseReply(r) {
        var fn = EL.toInt(r["runFunction"], -1)
        if (fn === 6 || fn === 16) {
            var m = macroPanel()
            var names = (m && typeof m.slotNames === "function") ? m.slotNames() : null
            var st = EL.buttonStateFromReply(r, names)
            if (st) {
                buttonLabels = st.labels
                if (EL.leftClickCount(st.flags) >= 1)
                    hasLeftButtonList = st.flags
            }
        }
        if (fn > 0 && fn !== 299 && fn !== 46)
            assignmentAnswered(r)
    }

    Connections {
        target: root
        function onKey_functionChanged() { panel.keyFunctionChanged() }
        function onStartKeyboardHookChanged() {
            if (!root.startKeyboardHook && panel.hookStartedHere) {
                keyboardHook.stopThread()
                panel.hookStartedHere = false
            }
        }
    }

    Timer {
        id: cursorTimer
        interval: 500
        repeat: true
        onTriggered: keyCursor.visible = !keyCursor.visible
        onRunningChanged: if (!running) keyCursor.visible = false
    }

    // ---- view -------------------------------------------------------------------------------------
    MouseArea {
        id: pictureArea
        objectName: "pictureArea"
        x: panel.pictureAreaLeft
        width: parent.width - x
        height: parent.height
        enabled: panel.pictureEnabled
        onClicked: panel.clickPictureArea()
    }

    // Label positions around the centred picture: [button, x offset, y offset].
    readonly property var labelPlaces: [[1, -330, -200], [2, 190, -200], [3, 190, -130], [4, -330, -40],
                                        [5, -330, 30], [6, 190, -60], [7, 190, 10], [9, -330, -130]]
    Repeater {
        model: panel.labelPlaces
        delegate: Rectangle {
            id: label
            readonly property int button: modelData[0]
            readonly property bool selected: panel.currentButton === button
            readonly property bool selectable: EL.canSelectButton(button, panel.hasLeftButtonList)
            objectName: "buttonLabel" + button
            x: panel.width / 2 + modelData[1] * panel.s
            y: panel.height / 2 + modelData[2] * panel.s
            width: 140 * panel.s
            height: 34 * panel.s
            radius: 6 * panel.s
            color: selected && !panel.hoverSuppressed ? "#2A0000"
                 : (labelHover.containsMouse && !selected ? "#323232" : "#1E1E1E")
            border.color: selected ? "#FF0000" : "#474545"
            border.width: selected ? 2 : 1
            opacity: selectable ? 1 : 0.4
            enabled: panel.pictureEnabled
            Text {
                textFormat: Text.PlainText
                objectName: "buttonLabelText"
                anchors.centerIn: parent
                width: parent.width - 10 * panel.s
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                text: panel.buttonLabels[EL.buttonSlot(label.button)]
                color: label.selectable ? "#FFFFFF" : "#7E7D7D"
                font.pixelSize: 14 * panel.s
            }
            MouseArea {
                id: labelHover
                anchors.fill: parent
                hoverEnabled: !label.selected
                enabled: label.selectable
                cursorShape: Qt.PointingHandCursor
                onClicked: panel.selectButton(label.button)
                onDoubleClicked: panel.hoverSuppressed = true
            }
        }
    }

    // Side panel of functions.
    Rectangle {
        id: sidePanel
        objectName: "sidePanel"
        visible: panel.sidePanelShown
        width: 340 * panel.s
        height: parent.height - 40 * panel.s
        // Slides in; a new window size places it at once.
        property real shownPart: panel.sidePanelShown ? 1 : 0
        Behavior on shownPart { NumberAnimation { duration: 100 } }
        x: parent.width - (width + 30 * panel.s) * shownPart
        y: 20 * panel.s
        radius: 10 * panel.s
        color: "#121212"
        MouseArea { anchors.fill: parent }

        Flickable {
            anchors.fill: parent
            anchors.margins: 16 * panel.s
            contentHeight: sideColumn.height
            clip: true
            Column {
                id: sideColumn
                width: parent.width
                spacing: 8 * panel.s

                Text { textFormat: Text.PlainText; text: panel.buttonLabels[Math.max(0, EL.buttonSlot(panel.currentButton))]; color: "#FFFFFF"; font.pixelSize: 18 * panel.s }

                Rectangle {
                    objectName: "mouseFunctionsHeader"
                    width: parent.width; height: 38 * panel.s; radius: 6 * panel.s; color: "#1E1E1E"
                    Text { anchors.verticalCenter: parent.verticalCenter; x: 12 * panel.s; text: "Mouse Functions"; color: "#FFFFFF"; font.pixelSize: 15 * panel.s }
                    MouseArea { anchors.fill: parent; onClicked: panel.toggleMouseList() }
                }
                Column {
                    width: parent.width
                    property real openPart: panel.mouseListOpen ? 1 : 0
                    Behavior on openPart { NumberAnimation { duration: 100 } }
                    height: 7 * 38 * panel.s * openPart
                    clip: true
                    Repeater {
                        model: EL.mouseFunctionNames
                        delegate: Rectangle {
                            objectName: "mouseFunction" + index
                            width: parent.width; height: 38 * panel.s
                            color: fnHover.containsMouse ? "#272727" : "transparent"
                            Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; x: 24 * panel.s; text: modelData; color: "#C1C7C9"; font.pixelSize: 14 * panel.s }
                            MouseArea { id: fnHover; anchors.fill: parent; hoverEnabled: true; onClicked: panel.chooseMouseFunction(index) }
                        }
                    }
                }
                Rectangle {
                    objectName: "moreFunctionsHeader"
                    width: parent.width; height: 38 * panel.s; radius: 6 * panel.s; color: "#1E1E1E"
                    Text { anchors.verticalCenter: parent.verticalCenter; x: 12 * panel.s; text: "More Functions"; color: "#FFFFFF"; font.pixelSize: 15 * panel.s }
                    MouseArea { anchors.fill: parent; onClicked: panel.toggleMoreList() }
                }
                Column {
                    width: parent.width
                    property real openPart: panel.moreListOpen ? 1 : 0
                    Behavior on openPart { NumberAnimation { duration: 100 } }
                    height: 6 * 38 * panel.s * openPart
                    clip: true
                    Repeater {
                        model: EL.moreFunctionNames
                        delegate: Rectangle {
                            objectName: "moreFunction" + index
                            width: parent.width; height: 38 * panel.s
                            color: moreHover.containsMouse ? "#272727" : "transparent"
                            Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; x: 24 * panel.s; text: modelData; color: "#C1C7C9"; font.pixelSize: 14 * panel.s }
                            MouseArea { id: moreHover; anchors.fill: parent; hoverEnabled: true; onClicked: panel.chooseMoreFunction(index) }
                        }
                    }
                }
                EditButton { objectName: "keyboardFunctionsButton"; scale_h: panel.s; width: parent.width; text: "Keyboard Functions"; onClicked: panel.openKeyEditor() }
                EditButton { objectName: "setDefaultButton"; scale_h: panel.s; width: parent.width; text: "Set to Default"; onClicked: panel.setToDefault() }
            }
        }
    }

    // Key editor.
    Rectangle {
        id: keyEditor
        objectName: "keyEditor"
        visible: panel.keyEditorShown
        width: 340 * panel.s
        height: 300 * panel.s
        x: parent.width - width - 30 * panel.s
        y: 20 * panel.s
        z: 5
        radius: 10 * panel.s
        color: "#121212"
        MouseArea { anchors.fill: parent }
        Column {
            anchors.fill: parent
            anchors.margins: 16 * panel.s
            spacing: 12 * panel.s
            Row {
                spacing: 8 * panel.s
                Text { objectName: "keyEditorBack"; text: "‹"; color: "#FFFFFF"; font.pixelSize: 22 * panel.s
                       MouseArea { anchors.fill: parent; anchors.margins: -6 * root.ratio_h; onClicked: panel.backToSidePanel() } }
                Text { text: "Keyboard Shortcut"; color: "#FFFFFF"; font.pixelSize: 18 * panel.s }
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: "Press key combination as shortcut (e.g. Ctrl + V).\nSingle keys (e.g. F-keys, letters) are excluded"
                color: "#9C9C9C"
                font.pixelSize: 12 * panel.s
            }
            ScaledTextField {
                scaleH: root.ratio_h
                id: keyField
                objectName: "keyField"
                width: parent.width
                readOnly: true
                placeholderText: "Enter key combination"
                onTextChanged: {
                    if (!panel.keyEditorShown)
                        return
                    root.isSetKeyboardFunction = true
                    panel.selectFunction = 1
                    panel.clearMacroList()
                }
                onPressed: selectAll()
                Rectangle {
                    id: keyCursor
                    visible: false
                    width: 2; height: parent.height * 0.6
                    anchors.verticalCenter: parent.verticalCenter
                    x: Math.min(parent.width - 4, parent.leftPadding + parent.contentWidth + 2)
                    color: "#FFFFFF"
                }
            }
            Row {
                spacing: 12 * panel.s
                EditButton { objectName: "keyCancelButton"; scale_h: panel.s; text: "Cancel"; onClicked: panel.cancelKeyEditor() }
                EditButton { objectName: "keyApplyButton"; scale_h: panel.s; primary: true; text: "Apply"; onClicked: panel.applyKeyEditor() }
            }
        }
    }

    // Launch editors (program, web page).
    Rectangle {
        id: launchEditor
        objectName: "launchEditor"
        visible: panel.launchMode !== 0
        width: 340 * panel.s
        height: 320 * panel.s
        x: parent.width - width - 30 * panel.s
        y: 20 * panel.s
        z: 5
        radius: 10 * panel.s
        color: "#121212"
        MouseArea { anchors.fill: parent }
        Column {
            anchors.fill: parent
            anchors.margins: 16 * panel.s
            spacing: 12 * panel.s
            Row {
                spacing: 8 * panel.s
                Text { objectName: "launchEditorBack"; text: "‹"; color: "#FFFFFF"; font.pixelSize: 22 * panel.s
                       MouseArea { anchors.fill: parent; anchors.margins: -6 * root.ratio_h; onClicked: panel.backToSidePanel() } }
                Text { textFormat: Text.PlainText; objectName: "launchEditorTitle"; text: panel.launchMode === 2 ? "Launch Software" : "Launch Website"; color: "#FFFFFF"; font.pixelSize: 18 * panel.s }
            }
            ScaledTextField {
                scaleH: root.ratio_h
                id: launchNameField
                objectName: "launchNameField"
                width: parent.width
                maximumLength: EL.launchNameMax
                placeholderText: "Name    \t\t    0/10"
            }
            Row {
                visible: panel.launchMode === 2
                spacing: 8 * panel.s
                ScaledTextField {
                    scaleH: root.ratio_h
                    objectName: "programPathField"
                    width: 260 * panel.s
                    readOnly: true
                    text: panel.chosenFileUrl === "" ? "" : EL.localPathFromUrl(panel.chosenFileUrl)
                    placeholderText: "EXE file only"
                }
                Image {
                    objectName: "programFolderIcon"
                    width: 28 * panel.s; height: width
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/icon/mouse/Launch_icon.png"
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: fileDialogLoader.active = true }
                }
            }
            ScaledTextField {
                scaleH: root.ratio_h
                id: websiteField
                objectName: "websiteField"
                visible: panel.launchMode === 3
                width: parent.width
                placeholderText: "Link"
                onTextEdited: panel.websiteRefused = false
            }
            Text {
                textFormat: Text.PlainText
                objectName: "websiteRefusedText"
                visible: panel.launchMode === 3 && panel.websiteRefused
                width: parent.width
                wrapMode: Text.WordWrap
                text: EL.webAddressRefused
                color: "#FF2424"
                font.pixelSize: 13 * panel.s
            }
            Row {
                spacing: 12 * panel.s
                EditButton { objectName: "launchCancelButton"; scale_h: panel.s; text: "Cancel"; onClicked: panel.cancelLaunchEditor() }
                EditButton { objectName: "launchSaveButton"; scale_h: panel.s; primary: true; text: "Save"; onClicked: panel.saveLaunchEditor() }
            }
        }
    }

    // The dialog exists only while it is open.
    Loader {
        id: fileDialogLoader
        objectName: "fileDialogLoader"
        active: false
        sourceComponent: FileDialog {
            title: "Select a File"
            nameFilters: EL.programDialogFilters
            selectExisting: true
            // The widget dialog exists only once it is shown: a folder set
            // before that is kept but never reaches it, which then opens in
            // the working folder.
            Component.onCompleted: { open(); folder = EL.programDialogStart() }
            onAccepted: { EL.rememberProgramFolder(fileUrl); panel.programChosen(fileUrl); fileDialogLoader.active = false }
            onRejected: { panel.programRejected(); fileDialogLoader.active = false }
        }
    }

    // Cover of the picture while the hook captures keys.
    Rectangle {
        objectName: "hookCover"
        visible: panel.hookCoverShown
        x: panel.pictureAreaLeft
        width: parent.width - x - 380 * panel.s
        height: parent.height
        color: "#000000"
        opacity: 0.5
        MouseArea { anchors.fill: parent; hoverEnabled: true }
    }
}
