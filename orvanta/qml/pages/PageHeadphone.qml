import QtQuick 2.15
import QtQuick.Controls 2.15
import "../components"
import "../components/gpu"
import "../components/headset"
import "../js/headsetLogic.js" as HeadsetLogic

// Page of the headset: the processing switch, the seven mode tiles, the
// custom-mode editor and the information panel with the firmware wizard.
// Requests go out on the main window's long-lived headset map.
Item {
    id: page
    objectName: "pageHeadphone"
    width: 1440 * ratio_w
    height: 810 * ratio_h

    readonly property real s: ratio_h

    // ---- page state ----------------------------------------------------------------------
    property int select_zyphon_option: 0
    property int dialogEnhanceSwitch: -1
    property int bassControlSwitch: -1
    property int resetEqualizerControl: 0
    property bool saveBtnEnable: false
    property var customNames: ["Custom", "Custom", "Custom"]
    property var bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    property bool switchOn: true
    property bool tilesCovered: false
    property bool busy: false
    property bool editorShown: false
    property bool equalizerShown: false
    property bool backShown: false
    property bool tilesLeft: false
    property bool adjustableChart: false
    property bool chartShown: false
    property bool infoShown: false
    // Switch changes made while a reply of operation 5 is handled do not enable Save.
    property bool applyingReply: false
    // Switches set from the stored settings at opening send nothing.
    property bool restoringSwitches: false
    // What the page showed before its last mode or switch request; a failed
    // request brings it back.
    property var viewBeforeRequest: null
    // The bands and switches before the last editor request (7, 9, 10),
    // back when it fails: the page shows what the headset plays.
    property var editBeforeRequest: null
    // The tile names before the last Save, back when the Save fails.
    property var namesBeforeSave: null
    property int chosenTile: 0
    // The switches' first values at load are no user changes.
    property bool ready: false
    Component.onCompleted: {
        ready = true
        chartShown = root.dev_Type === 3
    }

    property alias dialogSwitch: dialogSwitch
    property alias bassSwitch: bassSwitch
    property alias nameField: nameField
    property alias failedNotice: failedNotice
    property alias firmwareWindow: firmwareWindow
    property alias savedNotice: savedNotice
    property alias applyFirmwareButton: applyFirmwareButton
    property alias headPhoneUpdateFwSwitch: firmwareWindow.headPhoneUpdateFwSwitch

    // ---- requests ------------------------------------------------------------------------
    // Each request is its own map and the page covers itself until the
    // worker answers the last one it sent: what the page remembers to put
    // back (viewBeforeRequest, editBeforeRequest, namesBeforeSave) belongs to
    // that one request.
    property int awaitedRequest: -1
    // The last request that changes the mode (2, 3, 5), and the bands set
    // since it: a band request writes only its own band into the mode the
    // headset has by then, so that mode's bands come from the mode request's
    // answer with these put over them.
    property int modeRequest: -1
    property var bandEditsSinceMode: ({})
    // A switch request (9) since it: it wrote both switches as shown.
    property bool switchesSetSinceMode: false
    function send(keys) {
        var d = {}
        for (var k in keys)
            d[k] = keys[k]
        d["Control"] = 3
        busy = true
        awaitedRequest = root.sendToWorker(d)
        var fn = HeadsetLogic.toInt(d["runFunction"], -1)
        if (fn === 2 || fn === 3 || fn === 5) {
            modeRequest = awaitedRequest
            bandEditsSinceMode = {}
            switchesSetSinceMode = false
        } else if (fn === 9) {
            switchesSetSinceMode = true
        } else if (fn === 7) {
            bandEditsSinceMode[HeadsetLogic.toInt(d["indexGEQ"], -1)] = bands[HeadsetLogic.toInt(d["indexGEQ"], -1)]
        } else if (fn === 10) {
            for (var n = 0; n < 10; ++n)
                bandEditsSinceMode[n] = 0
        }
        return awaitedRequest
    }
    // Whether a reply answers the last mode request.
    function answersModeRequest(reply) {
        return HeadsetLogic.toInt(reply["requestId"], -1) === modeRequest
    }
    function withBandEdits(list) {
        var out = list.slice()
        for (var n in bandEditsSinceMode) {
            var i = HeadsetLogic.toInt(n, -1)
            if (i >= 0 && i < out.length)
                out[i] = bandEditsSinceMode[n]
        }
        return out
    }
    // Whether a reply answers the request the page waits for (one without a
    // number is an older window's, taken as it is).
    function answersAwaited(reply) {
        var id = HeadsetLogic.toInt(reply["requestId"], -1)
        return id < 0 || id === awaitedRequest
    }
    function bandKeys(keys) {
        HeadsetLogic.putBands(keys, bands)
        return keys
    }
    function switchKeys(keys) {
        keys["dialogEnhance"] = HeadsetLogic.switchValue(dialogSwitch.checked)
        keys["bassControl"] = HeadsetLogic.switchValue(bassSwitch.checked)
        return keys
    }

    // ---- layout --------------------------------------------------------------------------
    function click_Zyphon_Surround_Sound(n) {
        chosenTile = n
        if (HeadsetLogic.isPreset(n)) {
            editorTitle.text = HeadsetLogic.presetNames[n - 1]
            mainLayout()
        } else if (HeadsetLogic.isCustom(n)) {
            tilesLeft = true
            editorShown = true
            equalizerShown = true
            chartShown = true
            adjustableChart = true
            editorTitle.text = "Name :"
        }
    }
    function mainLayout() {
        tilesLeft = false
        editorShown = false
        equalizerShown = false
        backShown = false
    }

    // ---- switch and tiles ----------------------------------------------------------------
    function rememberView() {
        viewBeforeRequest = { "option": select_zyphon_option, "switchOn": switchOn, "tilesCovered": tilesCovered,
                              "chosenTile": chosenTile, "name": nameField.text, "tilesLeft": tilesLeft,
                              "editorShown": editorShown, "equalizerShown": equalizerShown, "backShown": backShown,
                              "chartShown": chartShown, "adjustableChart": adjustableChart }
    }
    function restoreView() {
        var v = viewBeforeRequest
        viewBeforeRequest = null
        if (!v)
            return
        select_zyphon_option = v.option
        switchOn = v.switchOn
        tilesCovered = v.tilesCovered
        chosenTile = v.chosenTile
        nameField.text = v.name
        tilesLeft = v.tilesLeft
        editorShown = v.editorShown
        equalizerShown = v.equalizerShown
        backShown = v.backShown
        chartShown = v.chartShown
        adjustableChart = v.adjustableChart
    }
    // A request answered "RESULTS" -1: say so (with the reason the reply
    // gives, as plain text) and keep what was shown before it.
    function requestFailed(fn, reply) {
        if (answersAwaited(reply))
            busy = false
        failedNotice.message = HeadsetLogic.failureMessage(reply)
        failedNotice.show()
        if (fn === 10)
            resetEqualizerControl = 0
        if (fn === 8 && namesBeforeSave) {
            // Nothing was saved: no "Changes saved", the old tile name, Save offered again.
            savedNotice.hide()
            customNames = namesBeforeSave
            namesBeforeSave = null
            saveBtnEnable = true
        }
        if (fn === 2 || fn === 3 || fn === 5)
            restoreView()
        if (fn === 7)
            delete bandEditsSinceMode[HeadsetLogic.toInt(reply["indexGEQ"], -1)]
        if (fn === 7 || fn === 9 || fn === 10)
            restoreEdit()
    }
    function setSwitch(on) {
        if (switchOn === on)
            return
        rememberView()
        switchOn = on
        if (on) {
            tilesCovered = false
            backShown = true
            if (select_zyphon_option === 0) {
                send({ "beforeOFF": 0, "runFunction": 2, "selectZyphonOption": 0 })
                select_zyphon_option = 2
            } else {
                send({ "beforeOFF": select_zyphon_option, "runFunction": 5, "selectZyphonOption": select_zyphon_option })
            }
            // The name of the mode coming back, not always custom mode 1's.
            nameField.text = HeadsetLogic.isCustom(select_zyphon_option) ? customNames[select_zyphon_option - 5]
                                                                          : customNames[0]
            click_Zyphon_Surround_Sound(select_zyphon_option)
        } else {
            tilesCovered = true
            mainLayout()
            chosenTile = 0
            send({ "beforeOFF": select_zyphon_option, "runFunction": 3 })
        }
    }
    function clickTile(n) {
        rememberView()
        busy = true
        select_zyphon_option = n
        send({ "beforeOFF": n, "resetGEQ": 0, "runFunction": 5, "selectZyphonOption": n })
        if (HeadsetLogic.isCustom(n)) {
            backShown = true
            chartShown = true
            adjustableChart = false
            nameField.text = customNames[n - 5]
        }
    }
    function clickBack() {
        mainLayout()
    }
    // The window's "<": out of the editor view as its "Back" does.
    function backWithin() {
        if (!(backShown && tilesLeft))
            return false
        clickBack()
        return true
    }

    // ---- editor --------------------------------------------------------------------------
    // A dragged slider sets its own value, which ends its binding to
    // `bands`: hand every change of the bands to the sliders.
    onBandsChanged: {
        for (var i = 0; i < bandRepeater.count; ++i) {
            var slider = bandRepeater.itemAt(i)
            if (slider)
                slider.value = bands[i]
        }
    }
    function setBand(n, value) {
        var list = bands.slice()
        list[n] = value
        bands = list
    }
    function rememberEdit(dialogOn, bassOn) {
        editBeforeRequest = { "bands": bands.slice(), "dialog": dialogOn, "bass": bassOn }
    }
    function restoreEdit() {
        var e = editBeforeRequest
        editBeforeRequest = null
        if (!e)
            return
        bands = e.bands
        restoringSwitches = true
        dialogSwitch.checked = e.dialog
        bassSwitch.checked = e.bass
        dialogEnhanceSwitch = HeadsetLogic.switchValue(e.dialog)
        bassControlSwitch = HeadsetLogic.switchValue(e.bass)
        restoringSwitches = false
    }
    function bandReleased(n, value) {
        var v = HeadsetLogic.roundBand(value)
        rememberEdit(dialogSwitch.checked, bassSwitch.checked)
        setBand(n, v)
        console.log("GEQ band", n, "released at", v)
        if (!HeadsetLogic.isCustom(select_zyphon_option))
            return
        busy = true
        enableSave()
        send(bandKeys({ "runFunction": 7, "selectZyphonOption": select_zyphon_option, "indexGEQ": n,
                        "ModeName": nameField.text }))
    }
    function dialogChanged() {
        if (!ready)
            return
        dialogEnhanceSwitch = HeadsetLogic.switchValue(dialogSwitch.checked)
        if (restoringSwitches)
            return
        if (HeadsetLogic.isCustom(select_zyphon_option)) {
            rememberEdit(!dialogSwitch.checked, bassSwitch.checked)
            send(bandKeys(switchKeys({ "runFunction": 9, "indexGEQ": -1, "selectZyphonOption": select_zyphon_option,
                                       "ModeName": nameField.text })))
        }
        if (!applyingReply)
            enableSave()
    }
    function bassChanged() {
        if (!ready)
            return
        bassControlSwitch = HeadsetLogic.switchValue(bassSwitch.checked)
        if (restoringSwitches)
            return
        // Sent with the bands shown, so a change of mode cannot carry another mode's bands.
        if (HeadsetLogic.isCustom(select_zyphon_option)) {
            rememberEdit(dialogSwitch.checked, !bassSwitch.checked)
            send(bandKeys(switchKeys({ "runFunction": 9, "indexGEQ": -1, "selectZyphonOption": select_zyphon_option,
                                       "ModeName": nameField.text })))
        }
        resetEqualizerControl = 0
        if (!applyingReply)
            enableSave()
    }
    function resetEqualizer() {
        busy = true
        resetEqualizerControl = 1
        rememberEdit(dialogSwitch.checked, bassSwitch.checked)
        bands = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
        send(bandKeys(switchKeys({ "resetGEQ": 1, "runFunction": 10, "selectZyphonOption": select_zyphon_option,
                                   "ModeName": nameField.text })))
    }
    function enableSave() {
        saveBtnEnable = true
    }
    function save() {
        if (saveBtnEnable && select_zyphon_option > 4) {
            namesBeforeSave = customNames.slice()
            var names = customNames.slice()
            if (select_zyphon_option <= 7)
                names[select_zyphon_option - 5] = nameField.text
            customNames = names
            console.log("Save custom mode:", nameField.text, "dialog:", dialogEnhanceSwitch, "bass:", bassControlSwitch)
            send(bandKeys(switchKeys({ "selectZyphonOption": select_zyphon_option, "ModeName": nameField.text,
                                       "runFunction": 8 })))
        }
        nameField.focus = false
        saveBtnEnable = false
    }

    // ---- replies -------------------------------------------------------------------------
    function takeSwitches(info) {
        applyingReply = true
        dialogSwitch.checked = HeadsetLogic.toInt(info["dialogEnhance"], 0) === 1
        bassSwitch.checked = HeadsetLogic.toInt(info["bassControl"], 0) === 1
        applyingReply = false
    }
    // The stored switches of the mode the opening reply restores, when it has them.
    function takeStoredSwitches(info) {
        if (info["dialogEnhance"] === undefined && info["bassControl"] === undefined)
            return
        restoringSwitches = true
        dialogSwitch.checked = HeadsetLogic.toInt(info["dialogEnhance"], 0) === 1
        bassSwitch.checked = HeadsetLogic.toInt(info["bassControl"], 0) === 1
        // Also when a switch already stood where it is stored.
        dialogEnhanceSwitch = HeadsetLogic.switchValue(dialogSwitch.checked)
        bassControlSwitch = HeadsetLogic.switchValue(bassSwitch.checked)
        restoringSwitches = false
    }
    function handleUpdate() {
        var info = root.headphoneInfo
        if (!info || typeof info !== "object")
            return
        var fw = HeadsetLogic.firmwareVariant(info["HeadphoneFW"])
        if (fw > 0)
            firmwareWindow.headPhoneUpdateFwSwitch = fw
        // A reply to an earlier request leaves the cover while a later one is out.
        if (answersAwaited(info))
            busy = false
        var fn = HeadsetLogic.toInt(info["runFunction"], -1)
        if (HeadsetLogic.toInt(info["RESULTS"], 1) === -1) {
            // Handled once: later counter changes re-run this on the same reply.
            info["RESULTS"] = 0
            info["runFunction"] = -1
            requestFailed(fn, info)
            return
        }
        // The headset plays it, but the next start will not: shown with the notice.
        if (HeadsetLogic.toInt(info["NotKept"], 0) === 1) {
            info["NotKept"] = 0
            failedNotice.message = HeadsetLogic.failureMessage(info)
            failedNotice.show()
        }
        var hasUserData = HeadsetLogic.toInt(info["hasUserData"], -1)
        if (hasUserData === 0 && fn === 1) {
            info["hasUserData"] = -1
            select_zyphon_option = 2
            click_Zyphon_Surround_Sound(2)
            dialogEnhanceSwitch = 0
            bassControlSwitch = 0
            send({ "runFunction": 5, "selectZyphonOption": 2 })
        } else if (hasUserData === 1 && fn === 1) {
            info["hasUserData"] = -1
            customNames = HeadsetLogic.customNamesFromReply(info, customNames)
            bands = HeadsetLogic.bandsFromReply(info)
            var last = HeadsetLogic.toInt(info["getlastAction"], 0)
            if (last === 8) {
                // Restore the stored mode behind "off", so the off request
                // keeps it and turning on comes back to it.
                select_zyphon_option = HeadsetLogic.restoredOption(info["beforeOFF"])
                setSwitch(false)
            } else {
                select_zyphon_option = last >= 1 && last <= 7 ? last : 0
                if (select_zyphon_option > 0)
                    takeStoredSwitches(info)
                if (HeadsetLogic.isPreset(last)) {
                    chosenTile = last
                } else if (HeadsetLogic.isCustom(last)) {
                    click_Zyphon_Surround_Sound(last)
                    backShown = true
                    nameField.text = customNames[last - 5]
                }
                // The headset may play something else by now (edits never
                // saved, another client's mode): it gets the stored mode, as
                // from its tile.
                if (select_zyphon_option > 0) {
                    rememberView()
                    busy = true
                    send({ "beforeOFF": last, "resetGEQ": 0, "runFunction": 5, "selectZyphonOption": last })
                }
            }
        } else if (fn === 2) {
            viewBeforeRequest = null
            tilesCovered = !switchOn
        } else if (fn === 10) {
            if (HeadsetLogic.toInt(info["RESULTS"], -1) === 1 && resetEqualizerControl === 1) {
                click_Zyphon_Surround_Sound(select_zyphon_option)
                enableSave()
            }
            resetEqualizerControl = 0
            info["runFunction"] = -1
        } else if (fn === 5) {
            viewBeforeRequest = null
            saveBtnEnable = false
            chartShown = false
            if (resetEqualizerControl !== 1) {
                click_Zyphon_Surround_Sound(select_zyphon_option)
                // The switches and bands of an earlier request's answer are
                // not put over a change the user made since: the later
                // request carries it and its own answer follows.
                if (answersAwaited(info)) {
                    takeSwitches(info)
                    bands = HeadsetLogic.bandsFromReply(info)
                } else if (answersModeRequest(info)) {
                    // The mode's own switches and bands, with what was set
                    // since put over them (a switch request wrote both).
                    if (!switchesSetSinceMode)
                        takeSwitches(info)
                    bands = withBandEdits(HeadsetLogic.bandsFromReply(info))
                }
            }
            info["runFunction"] = -1
        } else if (fn === 7) {
            info["runFunction"] = -1
        }
    }

    Connections {
        target: root
        function onUpdateHeadphonePageChanged() {
            try {
                page.handleUpdate()
            } catch (e) {
                console.log("Caught exception:", e.message === undefined ? e : e.message)
            }
        }
        function onDev_TypeChanged() {
            if (root.dev_Type === 3) {
                page.chartShown = true
                page.adjustableChart = false
            } else if (root.dev_Type === 1 || root.dev_Type === 2) {
                page.chartShown = false
            }
        }
        function onDevice_indexChanged() {
            if (root.device_index === -1)
                page.chartShown = false
        }
    }
    Connections {
        target: orvanta_worker
        function onDataChanged(reply) {
            try {
                var control = HeadsetLogic.toInt(reply["Control"], -1)
                if (control === 8) {
                    firmwareWindow.handleReply(reply)
                } else if (control === 3) {
                    // Replies that the main window does not keep still tell of a failure.
                    var fn = HeadsetLogic.toInt(reply["runFunction"], -1)
                    if ([1, 2, 5, 7, 9, 10].indexOf(fn) < 0) {
                        if (page.answersAwaited(reply))
                            page.busy = false
                        if (HeadsetLogic.toInt(reply["RESULTS"], 1) === -1) {
                            page.requestFailed(fn, reply)
                        } else if (HeadsetLogic.toInt(reply["NotKept"], 0) === 1) {
                            page.failedNotice.message = HeadsetLogic.failureMessage(reply)
                            page.failedNotice.show()
                        } else if (fn === 3) {
                            page.viewBeforeRequest = null
                        } else if (fn === 8) {
                            // Said once the worker has stored it.
                            page.namesBeforeSave = null
                            page.savedNotice.show()
                        }
                    }
                }
            } catch (e) {
                console.log("Caught exception:", e.message === undefined ? e : e.message)
            }
        }
    }

    Rectangle { anchors.fill: parent; color: "#070707" }

    // ---- main view -----------------------------------------------------------------------
    Item {
        id: mainViewArea
        objectName: "headphoneMainView"
        anchors.fill: parent
        visible: !page.infoShown

        Text {
            x: 90 * page.s
            y: 22 * page.s
            text: "Selvane KD20"
            color: "#FFFFFF"
            font.pixelSize: 26 * page.s
        }
        Image {
            objectName: "settingsIcon"
            anchors.right: parent.right
            anchors.rightMargin: 30 * page.s
            y: 22 * page.s
            width: 28 * page.s
            height: width
            source: "qrc:/icon/mouse/Setting_LOGO.png"
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.showInformation() }
        }
        Rectangle {
            id: pageBack
            objectName: "headphoneBackButton"
            visible: page.backShown && page.tilesLeft
            x: 40 * page.s
            y: 60 * page.s
            width: 80 * page.s
            height: 30 * page.s
            radius: 6
            color: "#1E1E1E"
            Text { anchors.centerIn: parent; text: "Back"; color: "#FFFFFF"; font.pixelSize: 14 * page.s }
            MouseArea { anchors.fill: parent; onClicked: page.clickBack() }
        }

        Rectangle {
            id: tilePanel
            objectName: "tilePanel"
            // One place per layout, taken at once: centred in the main
            // layout, at the left beside the editor. Both share the top, so
            // only the side changes and no click lands on a moving tile.
            x: page.tilesLeft ? 40 * page.s : (page.width - width) / 2
            y: 100 * page.s
            width: 740 * page.s
            height: 460 * page.s
            radius: 10 * page.s
            color: "#121212"
            Text { x: 30 * page.s; y: 20 * page.s; text: "Zyphon Surround Sound"; color: "#FFFFFF"; font.pixelSize: 20 * page.s }
            ToggleSwitch {
                id: zyphonSwitch
                scaleH: page.s
                objectName: "zyphonSwitch"
                x: parent.width - width - 30 * page.s
                y: 14 * page.s
                checked: page.switchOn
                onToggled: page.setSwitch(checked)
            }
            Grid {
                id: tileGrid
                x: 30 * page.s
                y: 70 * page.s
                columns: 4
                spacing: 16 * page.s
                Repeater {
                    model: 7
                    ModeTile {
                        objectName: "modeTile" + (index + 1)
                        option: index + 1
                        scaleH: page.s
                        name: index < 4 ? HeadsetLogic.presetNames[index] : page.customNames[index - 4]
                        picture: index < 4 ? ["qrc:/icon/headphone/Gaming.png", "qrc:/icon/headphone/Music.png",
                                              "qrc:/icon/headphone/Theater.png", "qrc:/icon/headphone/Voice.png"][index]
                                           : "qrc:/icon/headphone/Customize.png"
                        // A custom tile is filled only with its editor open.
                        chosen: page.chosenTile === index + 1 && (index < 4 || page.editorShown)
                        playing: page.chosenTile === index + 1
                        onClicked: page.clickTile(option)
                    }
                }
            }
            Rectangle {
                objectName: "tileMask"
                anchors.fill: tileGrid
                visible: page.tilesCovered
                color: "#121212"
                opacity: 0.6
                MouseArea { anchors.fill: parent; hoverEnabled: true; preventStealing: true }
            }
        }

        // ---- custom-mode editor ----
        Rectangle {
            id: editor
            objectName: "customEditor"
            visible: page.editorShown
            x: 800 * page.s
            y: 100 * page.s
            width: 600 * page.s
            height: 640 * page.s
            radius: 10 * page.s
            color: "#121212"
            Row {
                x: 24 * page.s
                y: 20 * page.s
                spacing: 10 * page.s
                Text { id: editorTitle; objectName: "editorTitle"; text: "Name :"; color: "#FFFFFF"; font.pixelSize: 18 * page.s; anchors.verticalCenter: parent.verticalCenter }
                ScaledTextField {
                    scaleH: page.s
                    id: nameField
                    objectName: "nameField"
                    width: 200 * page.s
                    height: 34 * page.s
                    text: "Custom"
                    maximumLength: HeadsetLogic.nameMaxLength
                    placeholderText: "Enter name"
                    font.pixelSize: 15 * page.s
                    color: "#FFFFFF"
                    selectByMouse: true
                    background: Rectangle { color: "#313131"; radius: 4 }
                    onActiveFocusChanged: if (activeFocus) page.enableSave()
                }
            }
            Column {
                x: 24 * page.s
                y: 70 * page.s
                spacing: 8 * page.s
                Row {
                    spacing: 10 * page.s
                    Text { text: "Dialog Enhancement Control"; color: "#D9D9D9"; font.pixelSize: 15 * page.s; width: 260 * page.s; anchors.verticalCenter: parent.verticalCenter }
                    ToggleSwitch { id: dialogSwitch; scaleH: page.s; objectName: "dialogSwitch"; checked: true; onCheckedChanged: page.dialogChanged() }
                }
                Row {
                    spacing: 10 * page.s
                    Text { text: "Bass Control"; color: "#D9D9D9"; font.pixelSize: 15 * page.s; width: 260 * page.s; anchors.verticalCenter: parent.verticalCenter }
                    ToggleSwitch { id: bassSwitch; scaleH: page.s; objectName: "bassSwitch"; checked: true; onCheckedChanged: page.bassChanged() }
                }
            }
            Text { x: 24 * page.s; y: 170 * page.s; text: "Equalizer"; color: "#FFFFFF"; font.pixelSize: 16 * page.s }
            Image {
                objectName: "resetEqualizerButton"
                x: parent.width - 60 * page.s
                y: 166 * page.s
                width: 28 * page.s
                height: width
                source: "qrc:/icon/headphone/BTD_LOGO.png"
                ToolTip.visible: resetArea.containsMouse
                ToolTip.text: "Back to Default"
                MouseArea { id: resetArea; anchors.fill: parent; hoverEnabled: true; onClicked: page.resetEqualizer() }
            }
            Rectangle {
                objectName: "saveButton"
                x: parent.width - width - 24 * page.s
                y: parent.height - 60 * page.s
                width: 120 * page.s
                height: 36 * page.s
                radius: 6
                color: page.saveBtnEnable ? "#880000" : "#313131"
                Text { anchors.centerIn: parent; text: "Save"; color: page.saveBtnEnable ? "#D9D9D9" : "#474545"; font.pixelSize: 15 * page.s }
                MouseArea { anchors.fill: parent; onClicked: page.save() }
            }
            Row {
                id: savedNotice
                objectName: "changesSaved"
                visible: false
                x: 24 * page.s
                y: parent.height - 54 * page.s
                spacing: 6 * page.s
                function show() {
                    visible = true
                    opacity = 1
                    savedFade.restart()
                }
                function hide() {
                    savedFade.stop()
                    visible = false
                }
                Image { source: "qrc:/icon/headphone/changes_saved.svg"; width: 20 * page.s; height: width }
                Text { text: "Changes saved"; color: "#D9D9D9"; font.pixelSize: 14 * page.s }
                NumberAnimation on opacity {
                    id: savedFade
                    running: false
                    from: 1; to: 0; duration: 2000
                    onFinished: savedNotice.visible = false
                }
            }
        }

        // ---- equaliser ----
        Item {
            id: equalizer
            objectName: "equalizer"
            visible: page.equalizerShown && !page.infoShown
            x: 800 * page.s
            y: 300 * page.s
            width: 600 * page.s
            height: 280 * page.s
            Image {
                objectName: "equalizerChart"
                anchors.fill: parent
                fillMode: Image.Stretch
                opacity: 0.5
                visible: page.chartShown
                source: page.adjustableChart ? "qrc:/icon/headphone/EQ chart_Adjustable.svg"
                                             : "qrc:/icon/headphone/EQ chart_inadjustable.svg"
            }
            Repeater {
                id: bandRepeater
                model: 10
                EqSlider {
                    objectName: "eqBand" + index
                    index: model.index
                    x: (84 + 45 * model.index) * page.s
                    scaleH: page.s
                    value: page.bands[model.index]
                    interactive: page.editorShown
                    onReleased: page.bandReleased(index, value)
                }
            }
        }
    }

    // ---- information panel ---------------------------------------------------------------
    function showInformation() {
        infoShown = true
        root.backButton.visible = false
    }
    function hideInformation() {
        infoShown = false
        root.backButton.visible = true
        if (select_zyphon_option > 0 && tilesLeft)
            equalizerShown = true
    }
    function chooseVariant(v) {
        firmwareWindow.headPhoneUpdateFwSwitch = v
    }
    readonly property int installedVariant: HeadsetLogic.firmwareVariant(root.headphoneInfo ? root.headphoneInfo["HeadphoneFW"] : "")

    Item {
        id: headphoneInformation
        objectName: "headphoneInformation"
        anchors.fill: parent
        visible: page.infoShown
        Rectangle {
            objectName: "informationBack"
            x: 40 * page.s
            y: 30 * page.s
            width: 80 * page.s
            height: 30 * page.s
            radius: 6
            color: "#1E1E1E"
            Text { anchors.centerIn: parent; text: "Back"; color: "#FFFFFF"; font.pixelSize: 14 * page.s }
            MouseArea { anchors.fill: parent; onClicked: page.hideInformation() }
        }
        Column {
            x: 160 * page.s
            y: 80 * page.s
            spacing: 16 * page.s
            Text { text: "Selvane KD20 Wireless Gaming Headset"; color: "#FFFFFF"; font.pixelSize: 26 * page.s }
            Text { text: "Firmware"; color: "#FFFFFF"; font.pixelSize: 20 * page.s }
            Repeater {
                model: [{ "v": 1, "t": "Default", "d": "Original configuration for balanced performance",
                          "n": "item_UpdateFwHeadphoneDefault" },
                        { "v": 2, "t": "Microphone", "d": "Enhances microphone performance for better voice clarity.",
                          "n": "item_UpdateFwHeadphoneMicrophone" }]
                Rectangle {
                    objectName: modelData.n
                    width: 600 * page.s
                    height: 60 * page.s
                    radius: 6
                    color: page.headPhoneUpdateFwSwitch === modelData.v ? "#880000" : (rowArea.containsMouse ? "#1E1E1E" : "#121212")
                    Column {
                        x: 16 * page.s
                        anchors.verticalCenter: parent.verticalCenter
                        Text { textFormat: Text.PlainText; text: modelData.t; color: "#FFFFFF"; font.pixelSize: 16 * page.s }
                        Text { textFormat: Text.PlainText; text: modelData.d; color: "#C1C7C9"; font.pixelSize: 13 * page.s }
                    }
                    MouseArea { id: rowArea; anchors.fill: parent; hoverEnabled: true; onClicked: page.chooseVariant(modelData.v) }
                }
            }
            Rectangle {
                id: applyFirmwareButton
                objectName: "btn_ApplyFWHeadphone"
                width: 120 * page.s
                height: 36 * page.s
                radius: 6
                color: page.headPhoneUpdateFwSwitch === page.installedVariant ? "#121212" : "#880000"
                border.color: "#313131"
                Text { anchors.centerIn: parent; text: "Apply"; color: "#FFFFFF"; font.pixelSize: 15 * page.s }
                MouseArea { anchors.fill: parent; onClicked: firmwareWindow.apply() }
            }
            Text { text: "License"; color: "#FFFFFF"; font.pixelSize: 20 * page.s }
            Image { source: "qrc:/icon/headphone/Quorix_Orange_Gradient_Reverse_TM.png"; width: 200 * page.s; height: 60 * page.s; fillMode: Image.PreserveAspectFit }
            Text { text: "Manual"; color: "#FFFFFF"; font.pixelSize: 20 * page.s }
            Text {
                objectName: "manualLink"
                text: "Zentavo Selvane KD20 Manual"
                // Greyed and inert until the server has given its address.
                enabled: root.dynamicHeadsetUserManual_Link !== ""
                color: enabled ? "#9D0000" : "#565656"
                font.underline: enabled
                font.pixelSize: 16 * page.s
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.openLink(root.dynamicHeadsetUserManual_Link) }
            }
        }
    }

    Rectangle {
        objectName: "headphoneBusyCover"
        anchors.fill: parent
        visible: page.busy
        color: "#070707"
        opacity: 0.8
        z: 150
        MouseArea { anchors.fill: parent; hoverEnabled: true; preventStealing: true }
        Loader { anchors.centerIn: parent; source: page.busy ? "qrc:/components/Loading.qml" : "" }
    }

    FailedNotice {
        id: failedNotice
        objectName: "failedNotifyWindows"
        scaleH: page.s
        // In the page's corner: it stays until closed, so it hides none of
        // the controls it is about (the editor and its Save are at the right).
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 24 * page.s
        z: 160
    }

    HeadsetFirmwareWindow {
        id: firmwareWindow
        objectName: "headsetFirmwareWindow"
        anchors.fill: parent
        scaleH: page.s
        z: 200
        onFinished: {
            if (page.select_zyphon_option > 0 && page.tilesLeft)
                page.equalizerShown = true
        }
    }
}
