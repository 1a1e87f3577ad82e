import QtQuick 2.15
import QtQuick.Controls 2.15
import ".."
import "../../js/mouseLogic.js" as ML

// COLOR: effect, on/off, colour, brightness and speed of the mouse's
// lighting, with an animated preview.
Item {
    id: panel
    property Item page: null

    property int effectMode_mouse: 7
    property int onoffControl: 1
    property int rgbIsOFF: 0
    property int r_color: 255
    property int g_color: 255
    property int b_color: 255
    property string hex_color: "#FFFFFF"
    property int editHexColor: 0
    // A reply brought the mouse's lighting. A slider alone must not send the
    // page's effect and colour over ones the mouse did not give.
    property bool lightingKnown: false
    // The colour that last lit: an off reads back as black, and "ON" must
    // relight, not send black. White until one is known.
    property int litR: 255
    property int litG: 255
    property int litB: 255

    property alias preview: preview
    property alias brightnessSlider: brightnessSlider
    property alias speedSlider: speedSlider
    property alias hexField: hexField
    property alias colorPicker: colorPicker
    property alias colourCover: colourCover
    property alias offCoverTiles: offCoverTiles
    property alias onOffIcon: onOffIcon

    // What the mouse last confirmed (a read, or a set it took), and what the
    // sets not yet answered asked for (oldest first, each with its request's
    // number): a set it did not take puts the first back once no later set
    // is to come.
    property var confirmedLighting: null
    property var sentLightings: []
    // What the panel shows before any reply brought the lighting.
    property var initialLighting: null
    Component.onCompleted: initialLighting = shownLighting()
    function shownLighting() {
        return { "effect": effectMode_mouse, "r": r_color, "g": g_color, "b": b_color,
                 "litR": litR, "litG": litG, "litB": litB, "onoff": onoffControl, "off": rgbIsOFF,
                 "brightness": Math.round(brightnessSlider.value), "speed": Math.round(speedSlider.value) }
    }
    function showLighting(s) {
        effectMode_mouse = s.effect
        setColour(s.r, s.g, s.b)
        litR = s.litR; litG = s.litG; litB = s.litB
        hexField.text = ML.rgbToHex(s.r, s.g, s.b)
        colorPicker.setRgb(s.r, s.g, s.b)
        brightnessSlider.value = s.brightness
        speedSlider.value = s.speed
        onoffControl = s.onoff
        rgbIsOFF = s.off
        page.rgbStateText = s.onoff === 1 ? "ON" : "OFF"
        editHexColor = 0
        updateCovers()
        if (s.onoff === 1)
            restartPreview()
        else
            preview.stop()
    }
    // The answer to a lighting set (32).
    function setAnswered(r) {
        // The worker answers the sets it took in order; one that waited and
        // was replaced by a later one is never answered.
        var id = ML.toInt(r["requestId"], 0)
        var list = sentLightings
        var i = list.length - 1
        while (i >= 0 && list[i].id !== id)
            --i
        var sent = i >= 0 ? list[i].state : null
        if (i >= 0)
            sentLightings = list = list.slice(i + 1)
        if (ML.toInt(r["RESULTS"], 1) !== -1) {
            if (sent)
                confirmedLighting = sent
        } else if (confirmedLighting && list.length === 0) {
            showLighting(confirmedLighting)
        }
    }

    // Until a reply brought the mouse's lighting, a change would write the
    // page's own brightness, speed, effect or colour over the mouse's: none
    // is sent, and the panel goes back to what it showed.
    function lightingRefused() {
        if (lightingKnown)
            return false
        if (initialLighting)
            showLighting(initialLighting)
        page.failureNotice.reason = "The lighting could not be read from the mouse; nothing was changed."
        page.failureNotice.visible = true
        return true
    }

    function canSend() {
        return editHexColor === 1
            || (page.mousePageIndex === 3 && effectMode_mouse >= 1 && effectMode_mouse <= 8 && page.startApp === 1)
    }
    function send32(mode, func, r, g, b) {
        if (!canSend())
            return
        var state = shownLighting()
        var id = page.sendMouse(32, { "brightness": Math.round(brightnessSlider.value), "ARGB_mode": mode,
                                      "ARGB_function": func, "ARGB_cycleTime": Math.round(speedSlider.value),
                                      "mouse_F": 1, "lighting_F": 0, "button_F": 0, "macro_F": 0,
                                      "R_Color": r, "G_Color": g, "B_Color": b })
        var list = sentLightings.slice()
        list.push({ "id": id, "state": state })
        sentLightings = list
    }
    function sendCurrent() {
        send32(effectMode_mouse, ML.argbFunction(effectMode_mouse), r_color, g_color, b_color)
    }
    function setColour(r, g, b) {
        r_color = r; g_color = g; b_color = b
        if (r !== 0 || g !== 0 || b !== 0) {
            litR = r; litG = g; litB = b
        }
        hex_color = "#" + ML.rgbToHex(r, g, b)
        if (!hexField.activeFocus)
            hexField.text = ML.rgbToHex(r, g, b)
    }
    function restartPreview() {
        preview.effect = effectMode_mouse
        preview.colour = hex_color
        preview.brightness = Math.round(brightnessSlider.value)
        preview.speed = Math.round(speedSlider.value)
        if (onoffControl === 1)
            preview.restart()
        else
            preview.stop()
    }
    function stopPreview() { preview.stop() }
    function updateCovers() {
        colourCover.covered = !ML.usesColour(effectMode_mouse)
    }

    function chooseEffect(e) {
        if (onoffControl !== 1 || lightingRefused())
            return
        effectMode_mouse = e
        if (e === 1) {
            var c = ML.parseHex6(hexField.text)
            if (c)
                setColour(c.r, c.g, c.b)
        }
        updateCovers()
        sendCurrent()
        restartPreview()
    }
    function toggleLighting() {
        if (lightingRefused())
            return
        if (onoffControl === 1) {
            onoffControl = 0
            page.rgbStateText = "OFF"
            send32(1, 128, 0, 0, 0)
            preview.stop()
        } else {
            onoffControl = 1
            rgbIsOFF = 0
            page.rgbStateText = "ON"
            if (r_color === 0 && g_color === 0 && b_color === 0) {
                setColour(litR, litG, litB)
                hexField.text = ML.rgbToHex(litR, litG, litB)
                colorPicker.setRgb(litR, litG, litB)
            }
            // Read back off, the effect may be another than the covers were
            // set for.
            updateCovers()
            // Back on always with function 128, whatever the effect.
            send32(effectMode_mouse, 128, r_color, g_color, b_color)
            restartPreview()
        }
    }
    function pickerMoved(r, g, b) {
        setColour(r, g, b)
        hexField.text = ML.rgbToHex(r, g, b)
    }
    function pickerReleased(r, g, b) {
        if (lightingRefused())
            return
        setColour(r, g, b)
        sendCurrent()
        restartPreview()
    }
    function slidersMoved() {
        if (page.startApp !== 1 || rgbIsOFF === 1)
            return
        if (lightingRefused())
            return
        sendCurrent()
        restartPreview()
    }
    // While the field has the focus, six hex digits become the colour.
    function hexEdited(text) {
        editHexColor = 1
        var c = ML.parseHex6(text)
        if (c) {
            r_color = c.r; g_color = c.g; b_color = c.b
            hex_color = "#" + ML.rgbToHex(c.r, c.g, c.b)
        }
    }
    // Enter: only a complete colour is sent.
    function hexAccepted() {
        var c = ML.parseHex6(hexField.text)
        if (!c)
            return
        // Switched off, the field is covered; a focus it kept from before
        // must not turn the lights back on behind the "OFF".
        if (onoffControl !== 1) {
            editHexColor = 0
            return
        }
        if (lightingRefused())
            return
        setColour(c.r, c.g, c.b)
        hexField.text = ML.rgbToHex(c.r, c.g, c.b)
        colorPicker.setRgb(c.r, c.g, c.b)
        sendCurrent()
        editHexColor = 0
        restartPreview()
    }

    function showReply(r) {
        // No lighting block came with the reply: nothing is known, which is
        // not "off" (shown off, turning it on would send black).
        if (r["Get_ARGB_DATA0"] === undefined) {
            if (ML.toInt(r["runFunction"], -1) === 43) {
                page.failureNotice.reason = "The lighting could not be read from the mouse."
                page.failureNotice.visible = true
            }
            return
        }
        lightingKnown = true
        var red = ML.toInt(r["Get_ARGB_DATA4"], 0)
        var green = ML.toInt(r["Get_ARGB_DATA5"], 0)
        var blue = ML.toInt(r["Get_ARGB_DATA6"], 0)
        var effect = ML.toInt(r["Get_ARGB_DATA1"], effectMode_mouse)
        setColour(red, green, blue)
        hexField.text = ML.rgbToHex(red, green, blue)
        colorPicker.setRgb(red, green, blue)
        if (effect >= 1 && effect <= 8)
            effectMode_mouse = effect
        speedSlider.value = Math.max(1, Math.min(4, ML.toInt(r["Get_ARGB_DATA3"], 4)))
        brightnessSlider.value = Math.max(0, Math.min(8, ML.toInt(r["Get_ARGB_DATA0"], 8)))
        if (red === 0 && green === 0 && blue === 0) {
            var lit = ML.litColour(r)
            if (lit) {
                litR = lit.r; litG = lit.g; litB = lit.b
                // The mouse keeps an off as black Single Color: the effect
                // that lit comes from the worker's memory of it.
                var litEffect = ML.toInt(r["LastLit_Effect"], -1)
                if (litEffect >= 1 && litEffect <= 8)
                    effectMode_mouse = litEffect
            }
            rgbIsOFF = 1
            onoffControl = 0
            page.rgbStateText = "OFF"
            updateCovers()
            preview.stop()
        } else {
            rgbIsOFF = 0
            onoffControl = 1
            page.rgbStateText = "ON"
            updateCovers()
            restartPreview()
        }
        confirmedLighting = shownLighting()
    }

    // ---- view --------------------------------------------------------------------
    Item {
        id: controls
        x: 60 * root.ratio_h
        y: 20 * root.ratio_h
        width: 620 * root.ratio_h
        height: parent.height - y

        Row {
            spacing: 14 * root.ratio_h
            Text { text: "RGB Effect"; color: "#FFFFFF"; font.pixelSize: 22 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            Image {
                id: onOffIcon
                objectName: "rgbOnOff"
                width: 44 * root.ratio_h; height: 22 * root.ratio_h
                source: panel.onoffControl === 1 ? "qrc:/rgb_icon/01_SettingBar/toggle _ on.png" : "qrc:/rgb_icon/01_SettingBar/toggle _ off.png"
                anchors.verticalCenter: parent.verticalCenter
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: panel.toggleLighting() }
            }
        }

        Grid {
            id: tiles
            y: 50 * root.ratio_h
            columns: 2
            flow: Grid.TopToBottom
            rows: 4
            spacing: 10 * root.ratio_h
            Repeater {
                // Two columns: Single Color, Breathing, Double Blink, Color Shift;
                // Meteor, Ripple, Blink, Rainbow.
                model: [[1, "Single Color", "RGB_Single.png"], [2, "Breathing", "RGB_Breathing.png"],
                        [6, "Double Blink", "RGB_DoubleBlink.png"], [7, "Color Shift", "RGB_ColorShift.png"],
                        [3, "Meteor", "RGB_Meteor.png"], [4, "Ripple", "RGB_Ripple.png"],
                        [5, "Blink", "RGB_Blink.png"], [8, "Rainbow", "RGB_Rainbow.png"]]
                delegate: Rectangle {
                    objectName: "effectTile" + modelData[0]
                    width: 220 * root.ratio_h; height: 44 * root.ratio_h; radius: 6
                    color: tileMouse.pressed ? "#880000" : (tileMouse.containsMouse ? "#313131" : "#121212")
                    border.color: panel.effectMode_mouse === modelData[0] ? "#FFFFFF" : "#504E4E"
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12 * root.ratio_h
                        spacing: 10 * root.ratio_h
                        Image { source: "qrc:/rgb_icon/01_SettingBar/" + modelData[2]; width: 24 * root.ratio_h; height: width }
                        Text { textFormat: Text.PlainText; text: modelData[1]; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                    }
                    MouseArea { id: tileMouse; anchors.fill: parent; hoverEnabled: true; onClicked: panel.chooseEffect(modelData[0]) }
                }
            }
        }
        Rectangle {
            id: offCoverTiles
            objectName: "offCoverTiles"
            anchors.fill: tiles
            visible: panel.onoffControl === 0
            color: "#070707"
            opacity: 0.7
            MouseArea { anchors.fill: parent; hoverEnabled: true }
        }

        Item {
            id: settingsArea
            y: 270 * root.ratio_h
            width: parent.width
            height: 300 * root.ratio_h
            Text { text: "Settings"; color: "#FFFFFF"; font.pixelSize: 18 * root.ratio_h }
            MouseColorPicker {
                id: colorPicker
                objectName: "mouseColorPicker"
                y: 30 * root.ratio_h
                onColourMoved: panel.pickerMoved(r, g, b)
                onColourReleased: panel.pickerReleased(r, g, b)
            }
            Column {
                x: 290 * root.ratio_h
                y: 30 * root.ratio_h
                spacing: 12 * root.ratio_h
                Text { text: "Brightness"; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h }
                ScaledSlider {
                    scaleH: root.ratio_h
                    id: brightnessSlider
                    objectName: "brightnessSlider"
                    width: 300 * root.ratio_h
                    from: 0; to: 8; stepSize: 1; snapMode: Slider.SnapAlways
                    value: 8
                    onMoved: panel.slidersMoved()
                }
                Text { text: "Speed"; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h }
                ScaledSlider {
                    scaleH: root.ratio_h
                    id: speedSlider
                    objectName: "speedSlider"
                    width: 300 * root.ratio_h
                    from: 1; to: 4; stepSize: 1; snapMode: Slider.SnapAlways
                    value: 4
                    onMoved: panel.slidersMoved()
                }
                Row {
                    spacing: 8 * root.ratio_h
                    Text { text: "#"; color: "#C1C7C9"; font.pixelSize: 16 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
                    ScaledTextField {
                        scaleH: root.ratio_h
                        id: hexField
                        objectName: "hexField"
                        width: 120 * root.ratio_h
                        maximumLength: 6
                        enabled: !colourCover.covered
                        text: "FFFFFF"
                        font.capitalization: Font.AllUppercase
                        validator: RegularExpressionValidator { regularExpression: /[0-9A-Fa-f]{0,6}/ }
                        onTextEdited: panel.hexEdited(text)
                        onAccepted: panel.hexAccepted()
                    }
                    Rectangle {
                        objectName: "colourSwatch"
                        width: 30 * root.ratio_h; height: width; radius: 4
                        color: panel.hex_color
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            // Color Shift and Rainbow use no colour.
            Rectangle {
                id: colourCover
                objectName: "colourCover"
                property bool covered: false
                x: colorPicker.x; y: colorPicker.y
                width: colorPicker.width
                height: colorPicker.height
                color: "#070707"
                visible: covered
                opacity: covered ? 0.75 : 0
                Behavior on opacity { NumberAnimation { duration: 500 } }
                MouseArea { anchors.fill: parent; hoverEnabled: true }
            }
            Rectangle {
                objectName: "offCoverSettings"
                anchors.fill: parent
                visible: panel.onoffControl === 0
                color: "#070707"
                opacity: 0.7
                MouseArea { anchors.fill: parent; hoverEnabled: true }
            }
        }
    }

    MouseLightingPreview {
        id: preview
        objectName: "lightingPreview"
        anchors.right: parent.right
        anchors.rightMargin: 80 * root.ratio_h
        anchors.verticalCenter: parent.verticalCenter
        width: 420 * root.ratio_h
        height: 560 * root.ratio_h
        picture: panel.page ? panel.page.rgbMousePicture : ""
        visible: panel.visible
    }
}
