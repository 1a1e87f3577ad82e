import QtQuick 2.15
import QtQuick.Controls 2.15
import ".."
import "../../js/mouseLogic.js" as ML

// PERFORMANCE: DPI stages, lift-off distance and calibration, polling
// rates, sleep, eco mode and battery thresholds.
Item {
    id: panel
    property Item page: null

    property int dpiRGB_Setting_index: 1
    property bool isLive: false
    property bool isSetDPI: false
    property var dpiRGB_Setting_list: [true, true, true, true, true]
    property int calibration_control: -1
    property alias remainingTime: calibrationWindow.remainingTime
    property bool xyMode: false
    // The stage table shown came from the mouse. Request 10 writes all five
    // stages, so a table the mouse did not give (the page's defaults, or
    // another profile's) must never be written over the mouse's own.
    property bool stagesKnown: false
    // Request 17 carries both rates: one the mouse did not give must not be
    // written over its own when the other slider moves.
    property bool ratesKnown: false
    property int stageCount: Math.max(2, Math.min(5, root.dpi_Quantity))
    // What the mouse last confirmed (read, or a write it answered): the
    // page shows a change before the answer and puts this back on a failure.
    property var confirmed: null
    property var stages: [
        { x: 400, y: 400, r: 255, g: 0, b: 0 }, { x: 800, y: 800, r: 0, g: 255, b: 0 },
        { x: 1600, y: 1600, r: 0, g: 0, b: 255 }, { x: 3200, y: 3200, r: 255, g: 255, b: 0 },
        { x: 6400, y: 6400, r: 255, g: 0, b: 255 }
    ]
    property int chooserStage: 0          // stage whose colour chooser is open, 0 none
    property bool lod1mm: false
    property bool lod2mm: false
    property bool lodCalibration: false
    property int usbRate: root.reportRate_wired
    property int rfRate: root.reportRate_RF

    property alias stageCombo: stageCombo
    property alias xSlider: xSlider
    property alias ySlider: ySlider
    property alias xyCheck: xyCheck
    property alias colorChooser: colorChooser
    property alias calibrationWindow: calibrationWindow
    property alias usbSlider: usbSlider
    property alias rfSlider: rfSlider
    property alias sleepCombo: sleepCombo
    property alias ecoCombo: ecoCombo
    property alias batterySlider: batterySlider
    property alias stageRepeater: stageRepeater

    function subTab() { return page.controlID === 0 ? 1 : page.controlID }

    // ---- requests --------------------------------------------------------------
    function dpiKeys() {
        var k = { "DPI_Quantity": root.dpi_Quantity, "DPI_Level": dpiRGB_Setting_index - 1, "Update_DPI": 1 }
        for (var n = 1; n <= 5; ++n) {
            var s = stages[n - 1]
            k["DPI" + n + "_X"] = s.x
            k["DPI" + n + "_Y"] = s.y
            k["DPI" + n + "_LED_R"] = s.r
            k["DPI" + n + "_LED_G"] = s.g
            k["DPI" + n + "_LED_B"] = s.b
        }
        return k
    }
    function sendStages(always) {
        if (page.startApp !== 1 && !always)
            return
        root.showMaskBusy()
        if (!stagesKnown) {
            page.failureNotice.reason = "The DPI stages could not be read from the mouse; none were changed."
            page.failureNotice.visible = true
            page.sendMouse(13)
            return
        }
        sendStageRequest(10, dpiKeys())
    }
    // The stage table and count each stage request carries, oldest first with
    // its number: an answer the mouse took makes what its own request carried
    // the confirmed table, not what the page shows by then.
    property var sentStages: []
    function sendStageRequest(fn, keys) {
        var state = { stages: stages.slice(), quantity: root.dpi_Quantity, level: dpiRGB_Setting_index }
        var id = page.sendMouse(fn, keys)
        var list = sentStages.slice()
        list.push({ "id": id, "state": state })
        sentStages = list
    }
    function setStage(n, values) {
        var list = stages.slice()
        var s = list[n - 1]
        var copy = { x: s.x, y: s.y, r: s.r, g: s.g, b: s.b }
        for (var k in values)
            copy[k] = values[k]
        list[n - 1] = copy
        stages = list
        refreshFields()
    }
    function refreshFields() {
        for (var i = 0; i < stageRepeater.count; ++i) {
            var row = stageRepeater.itemAt(i)
            if (row)
                row.refresh()
        }
    }
    function showSelectedValues() {
        var s = stages[dpiRGB_Setting_index - 1]
        root.dpi_X_Bar = s.x
        root.dpi_Y_Bar = s.y
        xSlider.value = s.x
        ySlider.value = s.y
    }

    // ---- Sensitivity -------------------------------------------------------------
    function chooseStageCount(text) {
        var n = Math.max(2, Math.min(5, ML.toInt(text, 2)))
        root.dpi_Quantity = n
        stageCombo.currentIndex = n - 2
        if (dpiRGB_Setting_index > n)
            dpiRGB_Setting_index = n
        if (page.startApp !== 1)
            return
        root.showMaskBusy()
        sendStageRequest(9, { "DPI_Quantity": String(n), "DPI_Level": dpiRGB_Setting_index - 1 })
    }
    function selectStage(n) {
        dpiRGB_Setting_index = n
        isLive = true
        showSelectedValues()
        sendStages(false)
    }
    function focusField(n) {
        dpiRGB_Setting_index = n
        isLive = true
        isSetDPI = true
        showSelectedValues()
        sendStages(false)
    }
    // Enter in a stage's field: the typed value, kept inside the sensor's
    // range (an empty field keeps the stage's value).
    function applyField(n) {
        var row = stageRepeater.itemAt(n - 1)
        var s = stages[n - 1]
        var x, y
        if (xyMode) {
            x = ML.clampDpi(row.pairXText, s.x)
            y = ML.clampDpi(row.pairYText, s.y)
        } else {
            x = ML.clampDpi(row.singleText, s.x)
            y = x
        }
        dpiRGB_Setting_index = n
        setStage(n, { x: x, y: y })
        showSelectedValues()
        isSetDPI = false
        panel.forceActiveFocus()
        sendStages(false)
    }
    function applyXSlider(value) {
        var v = ML.snapDpi(value)
        var n = dpiRGB_Setting_index
        setStage(n, xyMode ? { x: v } : { x: v, y: v })
        showSelectedValues()
        sendStages(false)
    }
    function applyYSlider(value) {
        var v = ML.snapDpi(value)
        setStage(dpiRGB_Setting_index, { y: v })
        showSelectedValues()
        sendStages(false)
    }
    function setXyMode(on) {
        xyMode = on
        xyCheck.checked = on
        if (!on) {
            var n = dpiRGB_Setting_index
            setStage(n, { y: stages[n - 1].x })
            showSelectedValues()
            sendStages(false)
        }
    }
    function openColorChooser(n) { chooserStage = n }
    function closeColorChooser() { chooserStage = 0 }
    function commitStageColour(r, g, b, fromRing) {
        var n = chooserStage
        if (n < 1)
            return
        setStage(n, { r: r, g: g, b: b })
        var info = root.currentMouseInfo
        info["DPI" + n + "_LED_R"] = r
        info["DPI" + n + "_LED_G"] = g
        info["DPI" + n + "_LED_B"] = b
        closeColorChooser()
        sendStages(fromRing)
    }
    // A setting is shown as chosen at once; until the mouse confirms it, what
    // was shown before each change is kept here per request kind, oldest
    // first with the number of the request about to be sent, and a change the
    // mouse refused or never answered brings back what it last took once no
    // later change of the kind is to come. An answer also settles the changes
    // before it that never got one: a later request replaced them unsent.
    property var shownBeforeChange: ({})
    function keepShown(fn, restore) {
        var m = shownBeforeChange
        m[fn] = ML.keepBefore(m[fn], page.mouseRequests + 1, restore)
        shownBeforeChange = m
    }
    function settingReply(r) {
        var fn = ML.toInt(r["runFunction"], -1)
        // A calibration the mouse did not start is not counted down: the
        // window offers Start again.
        if (fn === 14 && ML.toInt(r["RESULTS"], 1) === -1 && calibrationWindow.state_ === 1) {
            calibrationWindow.reset()
            calibration_control = 0
        }
        var m = shownBeforeChange
        if (m[fn] === undefined)
            return
        var later = ML.settleChange(m[fn], ML.toInt(r["requestId"], 0), ML.toInt(r["RESULTS"], 1) === -1)
        if (later.length > 0)
            m[fn] = later
        else
            delete m[fn]
        shownBeforeChange = m
    }
    function shownLod() { return lodCalibration ? 1 : lod1mm ? 2 : lod2mm ? 3 : 0 }
    function showLod(lod) {
        lodCalibration = lod === 1
        lod1mm = lod === 2
        lod2mm = lod === 3
    }
    function chooseLod(which) {
        if ((which === 2 && !lod1mm) || (which === 3 && !lod2mm)) {
            var lod = shownLod()
            keepShown(12, function() { showLod(lod) })
            showLod(which)
            page.sendMouse(12, { "LOD": which })
        } else if (which === 1 && !lodCalibration) {
            calibration_control = 0
            calibrationWindow.reset()
            calibrationWindow.visible = true
        }
    }
    function cancelCalibration() {
        calibrationWindow.reset()
        calibrationWindow.visible = false
        root.currentMouseInfo = ({})
    }
    // A tab or sub-tab change closes the calibration window and ends a
    // calibration in progress. The lift-off boxes keep showing what the
    // mouse holds: only its replies change them.
    function leaveCalibration() {
        var running = calibrationWindow.state_ === 1
        calibrationWindow.reset()
        calibrationWindow.visible = false
        calibration_control = 0
        if (running)
            page.sendMouse(15, { "Calib_Control": 0 })
    }
    function selectSubTab(id) {
        leaveCalibration()
        closeColorChooser()
        page.controlID = id
    }

    // ---- Polling rate --------------------------------------------------------------
    // A change refused because the rates are unknown leaves the page showing
    // the rates it had: nothing was written.
    function ratesRefused() {
        if (ratesKnown || page.startApp !== 1 || subTab() !== 2)
            return false
        page.failureNotice.reason = "The polling rates could not be read from the mouse; none were changed."
        page.failureNotice.visible = true
        return true
    }
    function sendRates(usbBefore, rfBefore) {
        if (page.startApp !== 1 || subTab() !== 2)
            return
        keepShown(17, function() { showRates(usbBefore, rfBefore) })
        page.sendMouse(17, { "usb_typeID": ML.usbTypeId(usbRate), "wifi_typeID": ML.wifiTypeId(rfRate) })
    }
    function chooseUsbRate(rate) {
        if (rate === usbRate)
            return
        if (ratesRefused()) {
            usbSlider.value = usbRate
            return
        }
        var before = usbRate
        showRates(rate, rfRate)
        sendRates(before, rfRate)
    }
    function chooseRfRate(rate) {
        if (rate === rfRate)
            return
        if (ratesRefused()) {
            rfSlider.value = rfRate
            return
        }
        var before = rfRate
        showRates(usbRate, rate)
        sendRates(usbRate, before)
    }
    function showRates(usb, rf) {
        usbRate = usb
        usbSlider.value = usb
        root.reportRate_wired = usb
        rfRate = rf
        rfSlider.value = rf
        root.reportRate_RF = rf
        showConnectionRate()
    }
    // The drawer shows the rate of the connection in use, whichever slider moved.
    function showConnectionRate() {
        page.modeText = ML.connection(page.busTypeName, usbRate, rfRate).mode
    }

    // ---- Power setting ---------------------------------------------------------------
    function showSleep(index) {
        sleepCombo.currentIndex = index
        page.sleepMinutes = index + 1
    }
    function showEco(index) {
        ecoCombo.currentIndex = index
        page.ecoPercent = ML.toInt(ML.ecoList[index], 40)
    }
    function chooseSleep(index) {
        // The combo has already moved: the page's value is the one shown before.
        var before = page.sleepMinutes - 1
        showSleep(index)
        if (page.startApp !== 1 || subTab() !== 3)
            return
        if (before >= 0)
            keepShown(26, function() { showSleep(before) })
        page.sendMouse(26, { "delay_minute": index + 1, "Enter_Sleep_Mode": index + 1 })
    }
    function chooseEco(index) {
        var before = ML.ecoList.indexOf(String(page.ecoPercent))
        showEco(index)
        if (page.startApp !== 1 || subTab() !== 3)
            return
        if (before >= 0)
            keepShown(28, function() { showEco(before) })
        page.sendMouse(28, { "parameter": index + 2, "Eco_Mode": index + 2 })
    }
    function moveBatteryHandle(upper, value) {
        var h = ML.batteryHandles(upper, root.batteryLevel_First, root.batteryLevel_Second, value)
        var before = [root.batteryLevel_First, root.batteryLevel_Second]
        showBatteryThresholds(h[0], h[1])
        root.batteryLevel_First = h[0]
        root.batteryLevel_Second = h[1]
        if (page.startApp !== 1)
            return
        // Put back when they could not be stored.
        keepShown(35, function() {
            root.batteryLevel_First = before[0]
            root.batteryLevel_Second = before[1]
            showBatteryThresholds(before[0], before[1])
        })
        page.sendMouse(35, { "BatteryLevel_First": h[0], "BatteryLevel_Second": h[1] })
    }
    function showBatteryThresholds(first, second) {
        batterySlider.first.value = first
        batterySlider.second.value = second
    }

    // ---- replies ---------------------------------------------------------------------
    function keepConfirmed() {
        confirmed = { stages: stages.slice(), quantity: root.dpi_Quantity, level: dpiRGB_Setting_index }
    }
    // Answer to a stage count (9) or stage table (10).
    function stagesAnswered(r) {
        var id = ML.toInt(r["requestId"], 0)
        var list = sentStages
        var i = list.length - 1
        while (i >= 0 && list[i].id !== id)
            --i
        if (i < 0)
            return
        var sent = list[i].state
        sentStages = list = list.slice(i + 1)
        if (ML.toInt(r["RESULTS"], 1) !== -1) {
            confirmed = sent
            return
        }
        // A later stage request still to be answered shows what it carries.
        if (!confirmed || list.length > 0)
            return
        stages = confirmed.stages.slice()
        root.dpi_Quantity = confirmed.quantity
        stageCombo.currentIndex = confirmed.quantity - 2
        dpiRGB_Setting_index = confirmed.level
        refreshFields()
        showSelectedValues()
    }
    function showDpiReply(r, full) {
        var q = ML.toInt(r["DPI_Quantity"], root.dpi_Quantity)
        q = Math.max(2, Math.min(5, q))
        root.dpi_Quantity = q
        stageCombo.currentIndex = q - 2
        dpiRGB_Setting_index = Math.max(1, Math.min(q, ML.toInt(r["DPI_Level"], 0) + 1))
        if (!full || r["DPI1_X"] !== undefined) {
            var list = []
            for (var n = 1; n <= 5; ++n) {
                var old = stages[n - 1]
                var p = "DPI" + n
                list.push({ x: ML.toInt(r[p + "_X"], old.x), y: ML.toInt(r[p + "_Y"], old.y),
                            r: ML.toInt(r[p + "_LED_R"], old.r), g: ML.toInt(r[p + "_LED_G"], old.g),
                            b: ML.toInt(r[p + "_LED_B"], old.b) })
            }
            stages = list
            stagesKnown = true
            refreshFields()
        } else {
            // A whole read without the stages: what is shown is not this
            // mouse's (this profile's) table any more.
            stagesKnown = false
        }
        keepConfirmed()
        showSelectedValues()
        isLive = true
        if (full) {
            ratesKnown = r["ReportRate_wired"] !== undefined && r["ReportRate_RF"] !== undefined
            usbRate = root.reportRate_wired
            rfRate = root.reportRate_RF
            usbSlider.value = usbRate
            rfSlider.value = rfRate
            var lod = ML.toInt(r["LOD"], 0)
            lodCalibration = lod === 1
            lod1mm = lod === 2
            lod2mm = lod === 3
            calibration_control = lod
        }
    }
    function showCalibrationReply(r) {
        // A stop the mouse did not take (or a start it never took) is no
        // calibration, whatever status it still reports.
        var ok = ML.toInt(r["Calib_status"], -1) === 0 && ML.toInt(r["RESULTS"], 1) !== -1
        calibrationWindow.showResult(ok)
        // The lift-off distance read back after the stop is what the mouse holds.
        var lod = ML.toInt(r["LOD"], 0)
        if (lod >= 1 && lod <= 3) {
            lodCalibration = lod === 1
            lod1mm = lod === 2
            lod2mm = lod === 3
        } else if (ok) {
            lod1mm = false
            lod2mm = false
            lodCalibration = true
        }
    }
    // Only a value that came: a read that failed leaves what was shown.
    function showPowerReply(r) {
        if (r["Read_Sleep"] !== undefined)
            showSleep(ML.sleepIndexFromReply(r["Read_Sleep"]))
        if (r["Read_ECO"] !== undefined)
            showEco(ML.ecoIndexFromReply(r["Read_ECO"]))
    }

    // ---- view --------------------------------------------------------------------------
    Column {
        id: subTabs
        x: 40 * root.ratio_h
        y: 40 * root.ratio_h
        spacing: 24 * root.ratio_h
        Repeater {
            model: ["qrc:/icon/mouse/DPI_LOGO.png", "qrc:/icon/mouse/PollingRate_LOGO.png", "qrc:/icon/mouse/Battery_LOGO.png"]
            delegate: Rectangle {
                objectName: "subTab" + (index + 1)
                width: 56 * root.ratio_h; height: width; radius: 8
                color: panel.subTab() === index + 1 ? "#880000" : "#212121"
                Image { anchors.centerIn: parent; width: 30 * root.ratio_h; height: width; source: modelData }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: panel.selectSubTab(index + 1) }
            }
        }
    }

    // Sensitivity
    Item {
        id: sensitivity
        objectName: "sensitivityArea"
        visible: panel.subTab() === 1
        x: 140 * root.ratio_h
        y: 20 * root.ratio_h
        width: parent.width - x - 40 * root.ratio_h
        height: parent.height - y

        Text { text: "SENSITIVITY"; color: "#FFFFFF"; font.pixelSize: 22 * root.ratio_h }
        Row {
            y: 44 * root.ratio_h
            spacing: 12 * root.ratio_h
            Text { text: "Stages of DPI"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            DarkComboBox {
                id: stageCombo
                objectName: "stageCombo"
                width: 90 * root.ratio_h
                model: ["2", "3", "4", "5"]
                currentIndex: Math.max(0, Math.min(3, root.dpi_Quantity - 2))
                onActivated: panel.chooseStageCount(textAt(index))
            }
            ScaledCheckBox {
                scaleH: root.ratio_h
                id: xyCheck
                objectName: "xyCheck"
                text: "X-Y DPI"
                checked: false
                palette.windowText: "#FFFFFF"
                onToggled: panel.setXyMode(checked)
                ToolTip.visible: hovered
                ToolTip.text: "Adjust the DPI sensitivity separately for\nhorizontal (X) and vertical (Y) movement\nto customize pointer speed and precision."
            }
        }

        Column {
            id: stageRows
            y: 100 * root.ratio_h
            spacing: 10 * root.ratio_h
            Repeater {
                id: stageRepeater
                model: 5
                delegate: Rectangle {
                    id: row
                    objectName: "dpiStage" + (index + 1)
                    property int stage: index + 1
                    property alias singleText: single.text
                    property alias pairXText: pairX.text
                    property alias pairYText: pairY.text
                    property alias singleField: single
                    property alias pairXField: pairX
                    property alias pairYField: pairY
                    property bool selected: panel.dpiRGB_Setting_index === stage
                    function refresh() {
                        var s = panel.stages[index]
                        single.text = String(s.x)
                        pairX.text = String(s.x)
                        pairY.text = String(s.y)
                    }
                    visible: stage <= panel.stageCount
                    width: 520 * root.ratio_h
                    height: 44 * root.ratio_h
                    radius: 6
                    color: "#121212"
                    border.color: selected ? "#FFFFFF" : "#504E4E"
                    MouseArea { anchors.fill: parent; onClicked: panel.selectStage(row.stage) }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12 * root.ratio_h
                        spacing: 10 * root.ratio_h
                        Text { textFormat: Text.PlainText; text: "DPI " + row.stage; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter; width: 60 * root.ratio_h }
                        ScaledTextField {
                            scaleH: root.ratio_h
                            id: single
                            objectName: "dpiField" + row.stage
                            visible: !(panel.xyMode && row.selected)
                            width: 110 * root.ratio_h
                            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                            onTextEdited: { var t = ML.limitDpiText(text); if (t !== text) text = t }
                            onActiveFocusChanged: if (activeFocus) panel.focusField(row.stage)
                            onAccepted: panel.applyField(row.stage)
                        }
                        ScaledTextField {
                            scaleH: root.ratio_h
                            id: pairX
                            objectName: "dpiXField" + row.stage
                            visible: panel.xyMode && row.selected
                            width: 100 * root.ratio_h
                            placeholderText: "X"
                            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                            onTextEdited: { var t = ML.limitDpiText(text); if (t !== text) text = t }
                            onActiveFocusChanged: if (activeFocus) panel.focusField(row.stage)
                            onAccepted: panel.applyField(row.stage)
                        }
                        ScaledTextField {
                            scaleH: root.ratio_h
                            id: pairY
                            objectName: "dpiYField" + row.stage
                            visible: panel.xyMode && row.selected
                            width: 100 * root.ratio_h
                            placeholderText: "Y"
                            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                            onTextEdited: { var t = ML.limitDpiText(text); if (t !== text) text = t }
                            onActiveFocusChanged: if (activeFocus) panel.focusField(row.stage)
                            onAccepted: panel.applyField(row.stage)
                        }
                        Rectangle {
                            objectName: "dpiSwatch" + row.stage
                            width: 30 * root.ratio_h; height: width; radius: 4
                            anchors.verticalCenter: parent.verticalCenter
                            color: Qt.rgba(panel.stages[index].r / 255, panel.stages[index].g / 255, panel.stages[index].b / 255, 1)
                            border.color: "#504E4E"
                            MouseArea { anchors.fill: parent; onClicked: panel.openColorChooser(row.stage) }
                        }
                    }
                    Component.onCompleted: refresh()
                }
            }
        }

        MouseDpiColorChooser {
            id: colorChooser
            objectName: "dpiColorChooser"
            visible: panel.chooserStage > 0
            z: 10
            x: 540 * root.ratio_h
            y: stageRows.y
            onHuePicked: if (panel.chooserStage > 0) panel.setStage(panel.chooserStage, { r: r, g: g, b: b })
            onHueReleased: panel.commitStageColour(r, g, b, true)
            onPresetChosen: panel.commitStageColour(r, g, b, false)
        }

        Column {
            y: 370 * root.ratio_h
            spacing: 6 * root.ratio_h
            Row {
                spacing: 10 * root.ratio_h
                Text { textFormat: Text.PlainText; text: panel.xyMode ? "X" : "DPI"; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h; width: 30 * root.ratio_h }
                ScaledSlider {
                    scaleH: root.ratio_h
                    id: xSlider
                    objectName: "xSlider"
                    width: 560 * root.ratio_h
                    from: 100; to: 26000
                    value: root.dpi_X_Bar
                    onMoved: { var s = ML.snapDpi(value); if (s !== value) value = s }
                    onPressedChanged: if (!pressed) panel.applyXSlider(value)
                }
                Text { textFormat: Text.PlainText; objectName: "xSliderText"; text: xSlider.pressed ? ML.snapDpi(xSlider.value) : Math.round(xSlider.value); color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h }
            }
            Row {
                visible: panel.xyMode
                spacing: 10 * root.ratio_h
                Text { text: "Y"; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h; width: 30 * root.ratio_h }
                ScaledSlider {
                    scaleH: root.ratio_h
                    id: ySlider
                    objectName: "ySlider"
                    width: 560 * root.ratio_h
                    from: 100; to: 26000
                    value: root.dpi_Y_Bar
                    onMoved: { var s = ML.snapDpi(value); if (s !== value) value = s }
                    onPressedChanged: if (!pressed) panel.applyYSlider(value)
                }
                Text { textFormat: Text.PlainText; objectName: "ySliderText"; text: ySlider.pressed ? ML.snapDpi(ySlider.value) : Math.round(ySlider.value); color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h }
            }
            Row {
                x: 40 * root.ratio_h
                spacing: (560 * root.ratio_h - 6 * 44 * root.ratio_h) / 5
                Repeater {
                    model: ["100", "5000", "10000", "15000", "20000", "26000"]
                    delegate: Text { textFormat: Text.PlainText; width: 44 * root.ratio_h; text: modelData; color: "#9C9C9C"; font.pixelSize: 12 * root.ratio_h }
                }
            }
        }

        Column {
            y: 500 * root.ratio_h
            spacing: 8 * root.ratio_h
            Text { text: "Lift-Off Distance"; color: "#FFFFFF"; font.pixelSize: 17 * root.ratio_h }
            Row {
                spacing: 20 * root.ratio_h
                ScaledCheckBox { scaleH: root.ratio_h; objectName: "lod1mm"; text: "1 mm"; palette.windowText: "#FFFFFF"; checked: panel.lod1mm; onClicked: { checked = Qt.binding(function() { return panel.lod1mm }); panel.chooseLod(2) } }
                ScaledCheckBox { scaleH: root.ratio_h; objectName: "lod2mm"; text: "2 mm"; palette.windowText: "#FFFFFF"; checked: panel.lod2mm; onClicked: { checked = Qt.binding(function() { return panel.lod2mm }); panel.chooseLod(3) } }
                ScaledCheckBox { scaleH: root.ratio_h; objectName: "lodCalibration"; text: "Calibration"; palette.windowText: "#FFFFFF"; checked: panel.lodCalibration; onClicked: { checked = Qt.binding(function() { return panel.lodCalibration }); panel.chooseLod(1) } }
            }
        }
    }

    // Polling rate
    Item {
        objectName: "pollingArea"
        visible: panel.subTab() === 2
        x: 140 * root.ratio_h
        y: 20 * root.ratio_h
        width: parent.width - x
        height: parent.height - y
        Column {
            spacing: 22 * root.ratio_h
            Text { text: "POLLING RATE"; color: "#FFFFFF"; font.pixelSize: 22 * root.ratio_h }
            Text { text: "USB Mode"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h }
            ScaledSlider {
                scaleH: root.ratio_h
                id: usbSlider
                objectName: "usbSlider"
                width: 400 * root.ratio_h
                from: 250; to: 8000
                value: panel.usbRate
                onMoved: panel.chooseUsbRate(ML.usbRateFromPosition(visualPosition * availableWidth / root.ratio_h))
            }
            Row {
                spacing: 40 * root.ratio_h
                Repeater { model: ["250", "1000", "2000", "4000", "8000"]; delegate: Text { textFormat: Text.PlainText; text: modelData; color: "#9C9C9C"; font.pixelSize: 12 * root.ratio_h } }
            }
            Text { text: "2.4G Mode"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h }
            ScaledSlider {
                scaleH: root.ratio_h
                id: rfSlider
                objectName: "rfSlider"
                width: 400 * root.ratio_h
                from: 250; to: 1000
                value: panel.rfRate
                onMoved: panel.chooseRfRate(ML.rfRateFromFraction(visualPosition))
            }
            Row {
                spacing: 150 * root.ratio_h
                Repeater { model: ["250", "500", "1000"]; delegate: Text { textFormat: Text.PlainText; text: modelData; color: "#9C9C9C"; font.pixelSize: 12 * root.ratio_h } }
            }
            Text { text: "Bluetooth Mode"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h }
            Text { text: "125 Hz"; color: "#FFFFFF"; font.pixelSize: 16 * root.ratio_h }
        }
    }

    // Power setting
    Item {
        objectName: "powerArea"
        visible: panel.subTab() === 3
        x: 140 * root.ratio_h
        y: 20 * root.ratio_h
        width: parent.width - x
        height: parent.height - y
        Column {
            spacing: 18 * root.ratio_h
            Text { text: "POWER SETTING"; color: "#FFFFFF"; font.pixelSize: 22 * root.ratio_h }
            Row {
                spacing: 12 * root.ratio_h
                Text { text: "Enter Sleep Mode"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; width: 170 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                DarkComboBox {
                    id: sleepCombo
                    objectName: "sleepCombo"
                    width: 90 * root.ratio_h
                    model: ML.sleepList
                    currentIndex: 2
                    onActivated: panel.chooseSleep(index)
                }
                Text { text: "Minutes"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                Image {
                    source: "qrc:/icon/mouse/Information_icon.png"; width: 18 * root.ratio_h; height: width; anchors.verticalCenter: parent.verticalCenter
                    ToolTip.visible: sleepInfo.containsMouse; ToolTip.text: "RGB will be turned off\nwhen entering sleep-mode."
                    MouseArea { id: sleepInfo; anchors.fill: parent; hoverEnabled: true }
                }
            }
            Row {
                spacing: 12 * root.ratio_h
                Text { text: "Eco Mode"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; width: 170 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                DarkComboBox {
                    id: ecoCombo
                    objectName: "ecoCombo"
                    width: 90 * root.ratio_h
                    model: ML.ecoList
                    currentIndex: 2
                    onActivated: panel.chooseEco(index)
                }
                Text { text: "%   Battery"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                Image {
                    source: "qrc:/icon/mouse/Information_icon.png"; width: 18 * root.ratio_h; height: width; anchors.verticalCenter: parent.verticalCenter
                    ToolTip.visible: ecoInfo.containsMouse; ToolTip.text: "RGB will be turned off and\npolling rate will be adjusted\nto eco mode."
                    MouseArea { id: ecoInfo; anchors.fill: parent; hoverEnabled: true }
                }
            }
            Row {
                spacing: 12 * root.ratio_h
                Text { text: "Battery Level"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; width: 170 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                RangeSlider {
                    id: batterySlider
                    objectName: "batterySlider"
                    width: 400 * root.ratio_h
                    from: 0; to: 100; stepSize: 10
                    snapMode: RangeSlider.SnapAlways
                    first.value: 20
                    second.value: 50
                    first.onMoved: panel.moveBatteryHandle(false, first.value)
                    second.onMoved: panel.moveBatteryHandle(true, second.value)
                }
                Text { text: "100%"; color: "#9C9C9C"; font.pixelSize: 13 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                Image {
                    source: "qrc:/icon/mouse/Information_icon.png"; width: 18 * root.ratio_h; height: width; anchors.verticalCenter: parent.verticalCenter
                    ToolTip.visible: batteryInfo.containsMouse; ToolTip.text: "Color indicator for three\nstages battery levels."
                    MouseArea { id: batteryInfo; anchors.fill: parent; hoverEnabled: true }
                }
            }
            // Each threshold under its own handle.
            Item {
                x: 182 * root.ratio_h
                width: batterySlider.width
                height: 18 * root.ratio_h
                Text {
                    textFormat: Text.PlainText
                    objectName: "batteryFirstLabel"
                    x: batterySlider.first.handle.x + batterySlider.first.handle.width / 2 - width / 2
                    text: Math.round(batterySlider.first.value) + "%"; color: "#FF0000"; font.pixelSize: 13 * root.ratio_h
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "batterySecondLabel"
                    x: batterySlider.second.handle.x + batterySlider.second.handle.width / 2 - width / 2
                    text: Math.round(batterySlider.second.value) + "%"; color: "#FFD600"; font.pixelSize: 13 * root.ratio_h
                }
            }
        }
    }

    // Shown on Sensitivity and Power Setting.
    Column {
        visible: panel.subTab() !== 2
        anchors.right: parent.right
        anchors.rightMargin: 60 * root.ratio_h
        y: 40 * root.ratio_h
        spacing: 10 * root.ratio_h
        Text { text: "Mouse Parameters Settings"; color: "#FFFFFF"; font.pixelSize: 17 * root.ratio_h }
        Rectangle {
            objectName: "windowsSettingButton"
            width: 220 * root.ratio_h; height: 40 * root.ratio_h; radius: 6
            color: winMouse.containsMouse ? "#323232" : "#212121"
            Row {
                anchors.centerIn: parent
                spacing: 8 * root.ratio_h
                Image { source: "qrc:/icon/mouse/Windows_icon.png"; width: 20 * root.ratio_h; height: width }
                Text { text: "Window System Setting"; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h }
            }
            MouseArea { id: winMouse; anchors.fill: parent; hoverEnabled: true; onClicked: panel.page.sendMouse(39) }
        }
    }

    // Calibration: modal over the panel; the sub-tabs stay reachable and
    // end it.
    Rectangle {
        x: 120 * root.ratio_h
        width: parent.width - x
        height: parent.height
        visible: calibrationWindow.visible
        color: "#000000"
        opacity: 0.6
        MouseArea { anchors.fill: parent }
    }
    MouseCalibrationWindow {
        id: calibrationWindow
        objectName: "calibrationWindow"
        visible: false
        anchors.centerIn: parent
        onStartRequested: { panel.calibration_control = 1; panel.page.sendMouse(14) }
        onDoneRequested: { panel.calibration_control = 2; panel.page.sendMouse(15, { "Calib_Control": 0 }) }
        onCancelRequested: panel.cancelCalibration()
        onClosedFinished: {
            panel.calibration_control = 0
            calibrationWindow.visible = false
        }
    }
}
