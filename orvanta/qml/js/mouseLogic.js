.pragma library
// Pure rules of the mouse page: battery colours, version texts, the polling
// rate tables, DPI snapping and clamping, battery thresholds, connection
// texts and the lighting preview timings. Kept apart so they can be tested
// as tables.

var DPI_MIN = 100
var DPI_MAX = 26000
var DPI_STEP = 250

function toInt(value, fallback) {
    var n = parseInt(value)
    return isNaN(n) ? fallback : n
}

function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)) }

// ---- battery -----------------------------------------------------------------

function batteryColor(percent, first, second) {
    var p = toInt(percent, 0)
    if (p <= toInt(first, 20))
        return "#FF0000"
    if (p <= toInt(second, 50))
        return "#FFD600"
    return "#00FF1A"
}

// Thresholds read from the device or the file; anything outside 1..99 is
// taken as not set.
function sanitizeThresholds(first, second) {
    var f = toInt(first, 0), s = toInt(second, 0)
    return [(f >= 1 && f <= 99) ? f : 20, (s >= 1 && s <= 99) ? s : 50]
}

function percentText(percent) {
    var p = toInt(percent, -1)
    return (p >= 0 && p <= 100) ? p + "%" : ""
}

// The two handles of the battery-level slider after one of them moved to
// value: steps of 10, the lower one kept off 0 (a stored 0 would read as
// "not set"), the upper one at most 90, and always 10 apart. The handle that
// moved gives way: the lower one pushed onto the upper goes back to 10 below
// it, the upper one pushed onto the lower goes back to 10 above it.
function batteryHandles(movedUpper, first, second, value) {
    var v = Math.round(toInt(value, 0) / 10) * 10
    var lo = toInt(first, 20), hi = toInt(second, 50)
    if (movedUpper) {
        hi = clamp(v, 20, 90)
        if (hi <= lo)
            hi = lo + 10
    } else {
        lo = clamp(v, 10, 80)
        if (lo >= hi)
            lo = hi - 10
    }
    lo = clamp(lo, 10, 80)
    return [lo, clamp(hi, lo + 10, 90)]
}

// Low-battery notice: given once below 20 %, re-armed above 20 %.
// Returns [notify, stillLow].
function lowBatteryStep(percent, alreadyNotified) {
    var p = toInt(percent, 100)
    if (p > 20)
        return [false, false]
    if (p < 20 && !alreadyNotified)
        return [true, true]
    return [false, alreadyNotified]
}

// ---- versions -------------------------------------------------------------------

function coreVersionText(nxp) {
    var n = toInt(nxp, -1)
    return (n > 40 && n < 80) ? "0" + n : "Error"
}

function rfVersionText(rf) {
    var n = toInt(rf, -1)
    return (n > 30 && n < 80) ? "0" + n : "Error"
}

// Versions of a package just written to the mouse; numbers when they are in
// the expected ranges, the texts as they came otherwise.
function updatedVersionTexts(nxp, rf) {
    var n = toInt(nxp, -1), r = toInt(rf, -1)
    var nOk = n > 50 && n < 80, rOk = r > 40 && r < 60
    return [nOk && rOk ? "0" + n : "0" + String(nxp === undefined ? "" : nxp),
            nOk && rOk ? "0" + r : "0" + String(rf === undefined ? "" : rf)]
}

// ---- polling rate ----------------------------------------------------------------

var rateTable = { 250: [32, 32], 500: [16, 16], 1000: [8, 8], 2000: [4, 8], 4000: [2, 8], 8000: [1, 8] }

function usbTypeId(rate) {
    var e = rateTable[toInt(rate, 0)]
    return e === undefined ? 8 : e[0]
}

function wifiTypeId(rate) {
    var e = rateTable[toInt(rate, 0)]
    return e === undefined ? 8 : e[1]
}

// USB slider: the handle's position on the track in unscaled pixels.
function usbRateFromPosition(px) {
    if (px < 5) return 250
    if (px < 20) return 500
    if (px < 60) return 1000
    if (px < 150) return 2000
    if (px < 300) return 4000
    return 8000
}

// 2.4G slider: the handle's position as a fraction of the track.
function rfRateFromFraction(f) {
    if (f < 1 / 8) return 250
    if (f <= 2 / 3) return 500
    return 1000
}

// ---- DPI -----------------------------------------------------------------------------

function snapDpi(value) {
    var v = Number(value)
    if (isNaN(v))
        return DPI_MIN
    var s = Math.round(v / DPI_STEP) * DPI_STEP
    return clamp(s, DPI_MIN, DPI_MAX)
}

// What a DPI field holds while typing: at most five digits, never above the
// sensor's maximum.
function limitDpiText(text) {
    var t = String(text === undefined ? "" : text).replace(/[^0-9]/g, "").substring(0, 5)
    if (t !== "" && parseInt(t) > DPI_MAX)
        return String(DPI_MAX)
    return t
}

// The value a DPI field applies: inside the sensor's range; an empty or
// unreadable field keeps the stage's current value.
function clampDpi(text, current) {
    var n = parseInt(String(text === undefined ? "" : text))
    if (isNaN(n))
        n = toInt(current, DPI_MIN)
    return clamp(n, DPI_MIN, DPI_MAX)
}

// ---- power ---------------------------------------------------------------------------

var sleepList = ["01", "02", "03", "04", "05", "06", "07", "08"]
var ecoList = ["20", "30", "40", "50", "60", "70", "80"]

function sleepIndexFromReply(readSleep) {
    var n = toInt(readSleep, 0)
    return (n >= 1 && n <= 8) ? n - 1 : 1
}

function ecoIndexFromReply(readEco) {
    var n = toInt(readEco, 0)
    return (n >= 2 && n <= 8) ? n - 2 : 1
}

// ---- connection --------------------------------------------------------------------

function connection(busTypeName, usbRate, rfRate) {
    var name = String(busTypeName === undefined ? "" : busTypeName)
    if (name === "2.4G")
        return { type: 1, mode: name + " - " + rfRate + " Hz" }
    if (name === "USB")
        return { type: 2, mode: name + " - " + usbRate + " Hz" }
    if (name === "Bluetooth")
        return { type: 3, mode: name + " - 125 Hz" }
    if (name === "Update Dongle FW" || name === "Update Mouse FW")
        return { type: 0, mode: name + " - " }
    return { type: 0, mode: "" }
}

function connectionIcon(type) {
    return ["", "qrc:/icon/mouse/icon_2.4.svg", "qrc:/icon/mouse/icon_cable.svg",
            "qrc:/icon/mouse/icon_bluetooth.svg"][clamp(toInt(type, 0), 0, 3)]
}

function connectionText(type) {
    return ["", "2.4G", "Wired", "Bluetooth"][clamp(toInt(type, 0), 0, 3)]
}

// ---- lighting ------------------------------------------------------------------------

var effectNames = ["", "Single Color", "Breathing", "Meteor", "Ripple", "Blink", "Double Blink", "Color Shift", "Rainbow"]

function argbFunction(effect) {
    var e = toInt(effect, 1)
    return (e === 3 || e === 4) ? 129 : 128
}

function usesColour(effect) {
    var e = toInt(effect, 1)
    return e !== 7 && e !== 8
}

function speedIndex(speed) { return clamp(toInt(speed, 4), 1, 4) - 1 }

function breathingStepMs(speed) { return [200, 120, 60, 20][speedIndex(speed)] }
function movingBarsMs(speed) { return [3500, 2800, 2000, 1200][speedIndex(speed)] }
function blinkMs(speed) { return [2000, 1000, 500, 300][speedIndex(speed)] }
function doubleBlinkStepMs(speed) { var m = [50, 40, 30, 20][speedIndex(speed)]; return (m + 1) * 2 }
function doubleBlinkPauseMs(speed) { var m = [50, 40, 30, 20][speedIndex(speed)]; return (10 * m + 39) * 2 }
function colorShiftMs(speed) { return [3000, 1200, 500, 100][speedIndex(speed)] }
function rainbowMs(speed) { return [10000, 7500, 5000, 2500][speedIndex(speed)] }

function previewOpacity(brightness) {
    return Math.max(0.1, clamp(toInt(brightness, 8), 0, 8) / 8)
}

// Six hexadecimal digits, with or without "#"; anything else is no colour.
function parseHex6(text) {
    var t = String(text === undefined ? "" : text)
    if (t.charAt(0) === "#")
        t = t.substring(1)
    if (!/^[0-9A-Fa-f]{6}$/.test(t))
        return null
    return { r: parseInt(t.substring(0, 2), 16), g: parseInt(t.substring(2, 4), 16), b: parseInt(t.substring(4, 6), 16) }
}

// The colour that last lit, as the worker gives it with a lighting read
// that shows the lighting off; null without a whole, non-black one.
function litColour(reply) {
    var keys = ["LastLit_R", "LastLit_G", "LastLit_B"]
    var c = []
    for (var i = 0; i < 3; ++i) {
        var v = toInt(reply[keys[i]], -1)
        if (v < 0 || v > 255)
            return null
        c.push(v)
    }
    if (c[0] === 0 && c[1] === 0 && c[2] === 0)
        return null
    return { r: c[0], g: c[1], b: c[2] }
}

function hex2(v) {
    var s = clamp(toInt(v, 0), 0, 255).toString(16).toUpperCase()
    return s.length < 2 ? "0" + s : s
}

function rgbToHex(r, g, b) { return hex2(r) + hex2(g) + hex2(b) }

// h, s, v in 0..1; channels 0..255.
function hsvToRgb(h, s, v) {
    h = ((Number(h) % 1) + 1) % 1
    var i = Math.floor(h * 6), f = h * 6 - i
    var p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s)
    var rgb = [[v, t, p], [q, v, p], [p, v, t], [p, q, v], [t, p, v], [v, p, q]][i % 6]
    return { r: Math.round(rgb[0] * 255), g: Math.round(rgb[1] * 255), b: Math.round(rgb[2] * 255) }
}

function rgbToHsv(r, g, b) {
    r = clamp(toInt(r, 0), 0, 255) / 255; g = clamp(toInt(g, 0), 0, 255) / 255; b = clamp(toInt(b, 0), 0, 255) / 255
    var max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min
    var h = 0
    if (d > 0) {
        if (max === r) h = ((g - b) / d) % 6
        else if (max === g) h = (b - r) / d + 2
        else h = (r - g) / d + 4
        h = ((h / 6) % 1 + 1) % 1
    }
    return { h: h, s: max === 0 ? 0 : d / max, v: max }
}

// ---- changes shown before the answer -------------------------------------------

// A change is shown at once; until it is answered, how to show again what was
// shown before it is kept in a list of its kind, oldest first, with the
// number of its request. Each answer names its request: it settles that one
// and those before it (which a later one replaced), never a later one.
function keepBefore(list, id, restore) {
    var l = list ? list.slice() : []
    l.push({ "id": id, "restore": restore })
    return l
}
function awaits(list, id) {
    if (!list)
        return false
    for (var i = 0; i < list.length; ++i)
        if (list[i].id === id)
            return true
    return false
}
// A change sent after request id still waits for its answer: what the
// answer to id read from the device or the files predates it.
function awaitsAfter(list, id) {
    if (!list)
        return false
    for (var i = 0; i < list.length; ++i)
        if (list[i].id > id)
            return true
    return false
}
// The changes still to be answered after the answer to request id. A failed
// one puts back what the device last took (heldNow, when the answer says
// it) once no later change of the kind is to come; otherwise the next one
// puts it back if it fails too.
function settleChange(list, id, failed, heldNow) {
    if (!awaits(list, id))
        return list ? list : []
    var i = list.length - 1
    while (list[i].id !== id)
        --i
    var base = heldNow ? heldNow : list[0].restore
    var later = list.slice(i + 1)
    if (failed) {
        if (later.length > 0)
            later[0] = { "id": later[0].id, "restore": base }
        else
            base()
    } else if (heldNow && later.length > 0) {
        later[0] = { "id": later[0].id, "restore": heldNow }
    }
    return later
}
