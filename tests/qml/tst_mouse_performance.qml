import QtQuick 2.15
import QtTest 1.15

// PERFORMANCE panel of the mouse page against the fake worker: DPI stages,
// lift-off and calibration, polling rates, power settings.
TestCase {
    id: testCase
    name: "MousePerformance"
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
    // What typing leaves in a field (its edit handler runs as for keys).
    function type(field, text) {
        field.text = text
        field.textEdited()
    }
    function init() {
        compare(fixture.open(), "")
        panel = page.performancePanel
        mouseClick(findChild(page, "tab2"))
        orvanta_worker.clearRequests()
    }
    function cleanup() {
        panel = null
        fixture.close()
    }
    // The worker's answer takes the busy mask away.
    function answer(fn) { orvanta_worker.emitReply({ "Control": 2, "runFunction": fn, "RESULTS": 1 }) }
    function checkStagesSent(req, stages) {
        compare(req["Control"], 2)
        compare(req["runFunction"], 10)
        compare(req["Update_DPI"], 1)
        compare(req["currentHID_Path"], "/dev/hidraw-sim0")
        for (var n = 1; n <= 5; ++n) {
            var want = stages[n - 1]
            if (want === null)
                continue
            compare(req["DPI" + n + "_X"], want[0], "X of " + n)
            compare(req["DPI" + n + "_Y"], want[1], "Y of " + n)
        }
    }

    function test_fullReplyShowsTheDeviceValues() {
        compare(panel.stageCombo.currentText, "4")
        verify(find("dpiStage4").visible)
        verify(!find("dpiStage5").visible)
        compare(panel.dpiRGB_Setting_index, 3)
        compare(win.dpi_X_Bar, 1200)
        compare(win.dpi_Y_Bar, 1250)
        compare(find("dpiField2").text, "800")
        compare(String(find("dpiStage3").border.color), "#ffffff")
        compare(String(find("dpiStage2").border.color), "#504e4e")
        compare(String(find("dpiSwatch1").color), "#0a141e")
        verify(find("lod1mm").checked)
        verify(!find("lod2mm").checked && !find("lodCalibration").checked)
        compare(panel.usbSlider.value, 2000)
        compare(panel.rfSlider.value, 500)
        compare(orvanta_worker.requestCount, 0, "values from a reply are not sent back")
    }

    function test_stagesOfDpi() {
        panel.stageCombo.activated(1)
        compare(orvanta_worker.lastRequest["runFunction"], 9)
        compare(orvanta_worker.lastRequest["DPI_Quantity"], "3")
        compare(orvanta_worker.lastRequest["DPI_Level"], 2)
        verify(find("dpiStage3").visible)
        verify(!find("dpiStage4").visible)
        verify(win.maskMainGUI.visible)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 9, "RESULTS": 1 })
        verify(!win.maskMainGUI.visible)
    }

    function test_stageClickSendsEveryStage() {
        mouseClick(find("dpiStage1"), 5, 5)
        compare(panel.dpiRGB_Setting_index, 1)
        compare(win.dpi_X_Bar, 400)
        var req = orvanta_worker.lastRequest
        checkStagesSent(req, [[400, 450], [800, 850], [1200, 1250], [1600, 1650], [2000, 2050]])
        compare(req["DPI_Level"], 0)
        compare(req["DPI_Quantity"], 4)
        compare(req["DPI2_LED_R"], 20)
        compare(req["DPI5_LED_B"], 150)
        verify(win.maskMainGUI.visible)
    }

    function test_typedValuesAreLimitedAndClamped() {
        var field = find("dpiField2")
        mouseClick(field)
        compare(orvanta_worker.lastRequest["runFunction"], 10, "the focus selects the stage")
        compare(panel.dpiRGB_Setting_index, 2)
        verify(panel.isSetDPI)
        answer(10)
        type(field, "30000")
        compare(field.text, "26000")
        type(field, "1600")
        orvanta_worker.clearRequests()
        field.accepted()
        checkStagesSent(orvanta_worker.lastRequest, [null, [1600, 1600], null, null, null])
        verify(!panel.isSetDPI)
        answer(10)
        // An emptied field keeps the stage's value instead of sending 0;
        // a tiny one goes up to the sensor's minimum.
        type(field, "")
        field.accepted()
        checkStagesSent(orvanta_worker.lastRequest, [null, [1600, 1600], null, null, null])
        type(field, "5")
        field.accepted()
        checkStagesSent(orvanta_worker.lastRequest, [null, [100, 100], null, null, null])
    }

    function test_xSliderSnapsAndWritesTheSelectedStage() {
        panel.applyXSlider(12400)
        checkStagesSent(orvanta_worker.lastRequest, [null, null, [12500, 12500], null, null])
        panel.applyXSlider(1600)
        checkStagesSent(orvanta_worker.lastRequest, [null, null, [1500, 1500], null, null])
        compare(findChild(page.infoDrawer, "drawerDpi").text, "1500")
        // Dragged to the far left: 100, once both writes are answered.
        answer(10)
        answer(10)
        var s = panel.xSlider
        mousePress(s, s.leftPadding + s.availableWidth / 2, s.height / 2)
        mouseMove(s, 0, s.height / 2)
        mouseRelease(s, 0, s.height / 2)
        checkStagesSent(orvanta_worker.lastRequest, [null, null, [100, 100], null, null])
    }

    function test_xyMode() {
        mouseClick(panel.xyCheck)
        verify(panel.xyMode)
        verify(panel.ySlider.visible)
        verify(find("dpiXField3").visible && find("dpiYField3").visible)
        verify(!find("dpiField3").visible)
        verify(find("dpiField1").visible && !find("dpiXField1").visible)
        panel.applyXSlider(3000)
        checkStagesSent(orvanta_worker.lastRequest, [null, null, [3000, 1250], null, null])
        panel.applyYSlider(5000)
        checkStagesSent(orvanta_worker.lastRequest, [null, null, [3000, 5000], null, null])
        compare(find("dpiField3").text, "3000", "the X-only field takes the pair's X")
        answer(10)
        answer(10)
        orvanta_worker.clearRequests()
        mouseClick(panel.xyCheck)
        verify(!panel.xyMode)
        checkStagesSent(orvanta_worker.lastRequest, [null, null, [3000, 3000], null, null])
        compare(panel.ySlider.value, 3000)
    }

    function test_stageColours() {
        mouseClick(find("dpiSwatch2"))
        verify(panel.colorChooser.visible)
        mouseClick(findChild(panel.colorChooser, "dpiPreset1"))
        verify(!panel.colorChooser.visible)
        var req = orvanta_worker.lastRequest
        compare(req["runFunction"], 10)
        compare([req["DPI2_LED_R"], req["DPI2_LED_G"], req["DPI2_LED_B"]], [255, 0, 0])
        compare(win.currentMouseInfo["DPI2_LED_R"], 255)
        answer(10)
        // The ring: pressing colours the swatch, releasing sends.
        mouseClick(find("dpiSwatch1"))
        orvanta_worker.clearRequests()
        var ring = findChild(panel.colorChooser, "dpiHueRing")
        mousePress(ring, ring.width / 2, 4)
        compare(orvanta_worker.requestCount, 0)
        compare(String(find("dpiSwatch1").color), "#ff0000")
        mouseRelease(ring, ring.width / 2, 4)
        compare(orvanta_worker.lastRequest["DPI1_LED_R"], 255)
        compare(orvanta_worker.lastRequest["DPI1_LED_G"], 0)
        verify(!panel.colorChooser.visible)
        answer(10)
        // Any reply closes the chooser.
        mouseClick(find("dpiSwatch1"))
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 10, "RESULTS": 1 })
        verify(!panel.colorChooser.visible)
    }

    function test_liftOffDistance() {
        mouseClick(find("lod1mm"))
        compare(orvanta_worker.requestCount, 0, "already checked")
        mouseClick(find("lod2mm"))
        compare(orvanta_worker.lastRequest["runFunction"], 12)
        compare(orvanta_worker.lastRequest["LOD"], 3)
        verify(find("lod2mm").checked && !find("lod1mm").checked)
        mouseClick(find("lod1mm"))
        compare(orvanta_worker.lastRequest["LOD"], 2)
    }

    function test_calibrationRunsOutAndSucceeds() {
        mouseClick(find("lodCalibration"))
        var w = panel.calibrationWindow
        verify(w.visible)
        verify(!find("lodCalibration").checked, "checked only when it worked")
        compare(findChild(w, "calibrationTime").text, "00:20")
        mouseClick(findChild(w, "calibrationPrimary"))
        compare(orvanta_worker.lastRequest["runFunction"], 14)
        compare(findChild(w, "calibrationPrimaryText").text, "Done")
        verify(w.timer.running)
        for (var i = 0; i < 19; ++i)
            w.timer.triggered()
        compare(findChild(w, "calibrationTime").text, "00:01")
        compare(orvanta_worker.lastRequest["runFunction"], 14)
        w.timer.triggered()
        compare(orvanta_worker.lastRequest["runFunction"], 15)
        compare(orvanta_worker.lastRequest["Calib_Control"], 0)
        compare(findChild(w, "calibrationTime").text, "00:00")
        verify(!w.timer.running)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 15, "RESULTS": 1, "Calib_status": 0 })
        compare(findChild(w, "calibrationPrimaryText").text, "Finished")
        compare(findChild(w, "calibrationStatus").text, "Calibration succeed")
        compare(findChild(w, "calibrationTime").text, "00:20")
        verify(find("lodCalibration").checked)
        verify(!find("lod1mm").checked)
        mouseClick(findChild(w, "calibrationPrimary"))
        verify(!w.visible)
        verify(find("lodCalibration").checked)
    }

    function test_calibrationFailureCancelAndLeaving() {
        var w = panel.calibrationWindow
        mouseClick(find("lodCalibration"))
        mouseClick(findChild(w, "calibrationPrimary"))
        mouseClick(findChild(w, "calibrationPrimary"))
        compare(orvanta_worker.lastRequest["runFunction"], 15, "Done")
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 15, "RESULTS": -1, "Calib_status": 2 })
        compare(findChild(w, "calibrationPrimaryText").text, "Try Again")
        compare(findChild(w, "calibrationStatus").text, "Calibration has failed")
        verify(page.failureNotice.visible)
        mouseClick(findChild(w, "calibrationPrimary"))
        verify(!w.visible)
        verify(!find("lodCalibration").checked)

        mouseClick(find("lodCalibration"))
        mouseClick(findChild(w, "calibrationCancel"))
        verify(!w.visible)
        compare(Object.keys(win.currentMouseInfo).length, 0)

        // Leaving a running calibration ends it on the mouse.
        mouseClick(find("lodCalibration"))
        mouseClick(findChild(w, "calibrationPrimary"))
        orvanta_worker.clearRequests()
        mouseClick(find("subTab2"))
        verify(!w.visible)
        verify(!w.timer.running)
        compare(orvanta_worker.lastRequest["runFunction"], 15)
        compare(page.controlID, 2)
    }

    function test_leavingThePanelEndsARunningCalibration() {
        orvanta_worker.emitReply(fixture.fullReply(6, { "LOD": 1 }))
        verify(find("lodCalibration").checked)
        mouseClick(findChild(page, "tab3"))
        mouseClick(findChild(page, "tab2"))
        verify(find("lodCalibration").checked, "the mouse's own setting stays shown")
        panel.lodCalibration = false   // as after a failed try
        mouseClick(find("lodCalibration"))
        mouseClick(findChild(panel.calibrationWindow, "calibrationPrimary"))
        orvanta_worker.clearRequests()
        mouseClick(findChild(page, "tab1"))
        compare(fixture.workerRequests(15).length, 1)
        compare(fixture.workerRequests(15)[0]["Calib_Control"], 0)
        verify(!panel.calibrationWindow.visible)
        verify(!panel.calibrationWindow.timer.running)
    }

    function test_pollingRates() {
        panel.chooseUsbRate(4000)
        compare(orvanta_worker.requestCount, 0, "only from the Polling Rate sub-tab")
        mouseClick(find("subTab2"))
        verify(find("pollingArea").visible)
        panel.chooseUsbRate(8000)
        compare(orvanta_worker.lastRequest["runFunction"], 17)
        compare(orvanta_worker.lastRequest["usb_typeID"], 1)
        compare(orvanta_worker.lastRequest["wifi_typeID"], 16)
        compare(page.modeText, "2.4G - 500 Hz", "the 2.4G mouse shows its 2.4G rate, not the cable's")
        compare(findChild(page.infoDrawer, "drawerMode").text, "2.4G - 500 Hz")
        // Dragging the 2.4G handle to the end snaps to 1000.
        var s = panel.rfSlider
        mousePress(s, s.leftPadding + s.visualPosition * s.availableWidth, s.height / 2)
        mouseMove(s, s.width, s.height / 2)
        mouseRelease(s, s.width, s.height / 2)
        compare(s.value, 1000)
        compare(orvanta_worker.lastRequest["wifi_typeID"], 8)
        compare(win.reportRate_RF, 1000)
        compare(page.modeText, "2.4G - 1000 Hz")
    }

    function test_powerSettings() {
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 44, "RESULTS": 1, "Read_ECO": 1, "Read_Sleep": 0 })
        compare(panel.ecoCombo.currentText, "30")
        compare(panel.sleepCombo.currentText, "02")
        compare(findChild(page.infoDrawer, "drawerSleep").text, "2 min")
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 44, "RESULTS": 1, "Read_ECO": 6, "Read_Sleep": 8 })
        compare(panel.ecoCombo.currentText, "60")
        compare(panel.sleepCombo.currentText, "08")
        compare(fixture.workerRequests(26).length + fixture.workerRequests(28).length, 0)
        orvanta_worker.clearRequests()
        panel.sleepCombo.activated(4)
        compare(orvanta_worker.requestCount, 0, "only from the Power Setting sub-tab")
        mouseClick(find("subTab3"))
        panel.sleepCombo.activated(4)
        compare(orvanta_worker.lastRequest["runFunction"], 26)
        compare(orvanta_worker.lastRequest["delay_minute"], 5)
        compare(orvanta_worker.lastRequest["Enter_Sleep_Mode"], 5)
        panel.ecoCombo.activated(0)
        compare(orvanta_worker.lastRequest["runFunction"], 28)
        compare(orvanta_worker.lastRequest["parameter"], 2)
        compare(orvanta_worker.lastRequest["Eco_Mode"], 2)
        compare(findChild(page.infoDrawer, "drawerEco").text, "20 %")
    }

    function test_batteryThresholds() {
        mouseClick(find("subTab3"))
        panel.moveBatteryHandle(false, 60)
        compare(orvanta_worker.lastRequest["runFunction"], 35)
        compare(orvanta_worker.lastRequest["BatteryLevel_First"], 40)
        compare(orvanta_worker.lastRequest["BatteryLevel_Second"], 50)
        compare(find("batteryFirstLabel").text, "40%")
        compare(win.batteryLevel_First, 40)
        panel.moveBatteryHandle(true, 100)
        compare(orvanta_worker.lastRequest["BatteryLevel_Second"], 90)
        win.btl_Percent = 35
        compare(String(findChild(page, "batteryFill").color), "#ff0000", "recoloured by the new thresholds")
        // Each label sits under its own handle.
        var slider = find("batterySlider")
        var handles = [slider.first.handle, slider.second.handle]
        var labels = [find("batteryFirstLabel"), find("batterySecondLabel")]
        for (var i = 0; i < 2; ++i) {
            var h = handles[i].mapToItem(null, handles[i].width / 2, 0).x
            var l = labels[i].mapToItem(null, labels[i].width / 2, 0).x
            verify(Math.abs(h - l) < 1, "label " + i + " at " + l + ", handle at " + h)
        }
    }

    function test_dropDownListsAreDark() {
        mouseClick(find("subTab3"))
        var names = ["sleepCombo", "ecoCombo"]
        for (var i = 0; i < names.length; ++i) {
            var combo = find(names[i])
            compare(String(findChild(combo, "comboBackground").color), "#212121", names[i])
            compare(String(combo.contentItem.color), "#ffffff", names[i])
        }
    }

    function test_windowsSettingAndFailureKeepsTheValues() {
        mouseClick(find("windowsSettingButton"))
        compare(orvanta_worker.lastRequest["runFunction"], 39)
        panel.applyXSlider(5000)
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 10, "RESULTS": -1 })
        verify(page.failureNotice.visible)
        verify(!win.maskMainGUI.visible)
        // Not taken by the mouse: the page shows again what the mouse holds.
        compare(panel.stages[2].x, 1200, "the mouse's value is put back")
        compare(panel.xSlider.value, 1200)
        // A DPI read that failed, as the worker answers it: the panel keeps its values.
        page.failureNotice.visible = false
        panel.setStage(3, { x: 5000, y: 5000 })
        var selected = panel.dpiRGB_Setting_index
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 13, "RESULTS": -1, "openGUI": -1, "ProfileNo": 2 })
        verify(page.failureNotice.visible)
        compare(panel.stages[2].x, 5000)
        compare(panel.dpiRGB_Setting_index, selected)
        // A DPI reply shows the device's values again.
        orvanta_worker.emitReply(fixture.fullReply(13, {}))
        compare(panel.stages[2].x, 1200)
        compare(background_listen.lastRequest["Control"], 2)
    }
}
