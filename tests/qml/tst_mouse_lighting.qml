import QtQuick 2.15
import QtTest 1.15

// COLOR panel of the mouse page against the fake worker: effects, on/off,
// colour picker, sliders, hexadecimal field and the preview.
TestCase {
    id: testCase
    name: "MouseLighting"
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
    function init() {
        compare(fixture.open(), "")
        panel = page.lightingPanel
        mouseClick(findChild(page, "tab3"))
        compare(orvanta_worker.lastRequest["runFunction"], 43)
        // The lighting read back: Meteor, white, brightness 6, speed 2.
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 43, "RESULTS": 1, "Get_ARGB_DATA0": 6,
                                   "Get_ARGB_DATA1": 3, "Get_ARGB_DATA2": 129, "Get_ARGB_DATA3": 2,
                                   "Get_ARGB_DATA4": 255, "Get_ARGB_DATA5": 255, "Get_ARGB_DATA6": 255 })
        orvanta_worker.clearRequests()
    }
    function cleanup() {
        panel = null
        fixture.close()
    }
    function check32(req, mode, func, rgb) {
        compare(req["Control"], 2)
        compare(req["runFunction"], 32)
        compare(req["currentHID_Path"], "/dev/hidraw-sim0")
        compare(req["ARGB_mode"], mode)
        compare(req["ARGB_function"], func)
        compare([req["R_Color"], req["G_Color"], req["B_Color"]], rgb)
        compare([req["mouse_F"], req["lighting_F"], req["button_F"], req["macro_F"]], [1, 0, 0, 0])
    }

    function test_replyShowsTheLighting() {
        compare(panel.effectMode_mouse, 3)
        compare(panel.brightnessSlider.value, 6)
        compare(panel.speedSlider.value, 2)
        compare(find("hexField").text, "FFFFFF")
        compare(String(find("effectTile3").border.color), "#ffffff")
        verify(panel.preview.running)
        compare(panel.preview.barsDuration, 2800)
        compare(panel.preview.baseOpacity, 0.75)
        compare(findChild(page.infoDrawer, "drawerRgb").text, "ON")
        compare(background_listen.lastRequest["Control"], 2, "the listener is started again")
        compare(orvanta_worker.requestCount, 0, "a reply sends nothing back")
    }

    function test_effectTiles() {
        var rows = [[4, 129], [5, 128], [1, 128], [2, 128], [6, 128], [7, 128], [8, 128], [3, 129]]
        for (var i = 0; i < rows.length; ++i) {
            mouseClick(find("effectTile" + rows[i][0]))
            check32(orvanta_worker.lastRequest, rows[i][0], rows[i][1], [255, 255, 255])
            compare(orvanta_worker.lastRequest["brightness"], 6)
            compare(orvanta_worker.lastRequest["ARGB_cycleTime"], 2)
            compare(panel.preview.effect, rows[i][0])
        }
        mouseClick(find("effectTile6"))
        compare(panel.preview.stepInterval, 82)
        compare(panel.preview.doubleBlinkPause, 878)
    }

    function test_colourlessEffectsCoverThePicker() {
        mouseClick(find("effectTile8"))
        verify(panel.colourCover.visible)
        tryCompare(panel.colourCover, "opacity", 0.75)
        verify(!find("hexField").enabled)
        compare(panel.preview.stepInterval, 7500)
        mouseClick(find("effectTile1"))
        verify(!panel.colourCover.visible)
        verify(find("hexField").enabled)
    }

    function test_turningOffAndOn() {
        mouseClick(find("rgbOnOff"))
        check32(orvanta_worker.lastRequest, 1, 128, [0, 0, 0])
        compare(orvanta_worker.lastRequest["brightness"], 6)
        compare(orvanta_worker.lastRequest["ARGB_cycleTime"], 2)
        verify(panel.offCoverTiles.visible)
        verify(!panel.preview.running)
        compare(findChild(page.infoDrawer, "drawerRgb").text, "OFF")
        orvanta_worker.clearRequests()
        mouseClick(find("effectTile5"))
        compare(orvanta_worker.requestCount, 0, "the covers take the clicks")
        mouseClick(find("rgbOnOff"))
        // Meteor comes back on with function 128, as every effect does.
        check32(orvanta_worker.lastRequest, 3, 128, [255, 255, 255])
        verify(!panel.offCoverTiles.visible)
        verify(panel.preview.running)
        compare(findChild(page.infoDrawer, "drawerRgb").text, "ON")
    }

    function test_blackReplyMeansOff() {
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 43, "RESULTS": 1, "Get_ARGB_DATA0": 8,
                                   "Get_ARGB_DATA1": 2, "Get_ARGB_DATA3": 4, "Get_ARGB_DATA4": 0,
                                   "Get_ARGB_DATA5": 0, "Get_ARGB_DATA6": 0 })
        verify(panel.offCoverTiles.visible)
        verify(!panel.preview.running)
        compare(panel.rgbIsOFF, 1)
        compare(findChild(page.infoDrawer, "drawerRgb").text, "OFF")
    }

    function test_hexField() {
        var field = find("hexField")
        mouseClick(field)
        field.text = "00FF00"
        field.textEdited()
        compare(panel.hex_color, "#00FF00")
        compare(orvanta_worker.requestCount, 0, "sent on Enter only")
        field.accepted()
        check32(orvanta_worker.lastRequest, 3, 129, [0, 255, 0])
        compare(panel.colorPicker.hue, 1 / 3)
        compare(panel.colorPicker.saturation, 1)
        compare(panel.editHexColor, 0)
        // Fewer than six digits: no colour, nothing sent.
        orvanta_worker.clearRequests()
        field.text = "0F0"
        field.textEdited()
        compare(panel.hex_color, "#00FF00")
        field.accepted()
        compare(orvanta_worker.requestCount, 0)
        // Single Color takes the field's colour first.
        field.text = "112233"
        field.textEdited()
        field.accepted()
        mouseClick(find("effectTile1"))
        check32(orvanta_worker.lastRequest, 1, 128, [0x11, 0x22, 0x33])
    }

    function test_pickerAndSliders() {
        var sq = findChild(panel.colorPicker, "svSquare")
        mousePress(sq, sq.width - 1, 1)
        compare(orvanta_worker.requestCount, 0, "dragging only moves the colour")
        compare(find("hexField").text, panel.hex_color.substring(1))
        mouseRelease(sq, sq.width - 1, 1)
        compare(orvanta_worker.lastRequest["runFunction"], 32)
        compare(orvanta_worker.lastRequest["ARGB_function"], 129, "Meteor")
        verify(orvanta_worker.lastRequest["G_Color"] > 240, "the hue of the last coloured reply (green)")
        var bar = findChild(panel.colorPicker, "hueBar")
        mouseClick(bar, bar.width * 2 / 3, bar.height / 2)
        verify(orvanta_worker.lastRequest["B_Color"] > 240)
        verify(orvanta_worker.lastRequest["R_Color"] < 20)
        compare(find("hexField").text.length, 6)

        orvanta_worker.clearRequests()
        var b = panel.brightnessSlider
        mouseClick(b, b.leftPadding + b.availableWidth, b.height / 2)
        compare(orvanta_worker.lastRequest["brightness"], 8)
        compare(panel.preview.baseOpacity, 1)
        var s = panel.speedSlider
        mouseClick(s, s.leftPadding + 1, s.height / 2)
        compare(orvanta_worker.lastRequest["ARGB_cycleTime"], 1)
        compare(panel.preview.barsDuration, 3500)
    }

    function test_hiddenPanelSendsNothingFromReplies() {
        mouseClick(findChild(page, "tab2"))
        orvanta_worker.clearRequests()
        orvanta_worker.emitReply(fixture.fullReply(6, {}))
        compare(panel.brightnessSlider.value, 6)
        compare(panel.effectMode_mouse, 3)
        compare(fixture.workerRequests(32).length, 0)
    }
}
