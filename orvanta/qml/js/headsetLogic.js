.pragma library
// Pure helpers of the headset page: mode names, equaliser values and the
// firmware wizard's reply table, kept apart so they can be tested as tables.

var presetNames = ["Gaming", "Music", "Theater", "Voice"]
var bandCount = 10
var nameMaxLength = 10

function toInt(value, fallback) {
    var n = parseInt(value)
    return isNaN(n) ? fallback : n
}

function isCustom(option) {
    var o = toInt(option, 0)
    return o >= 5 && o <= 7
}

function isPreset(option) {
    var o = toInt(option, 0)
    return o >= 1 && o <= 4
}

// A switch travels as 1 (on) or -1 (off), never 0.
function switchValue(on) {
    return on ? 1 : -1
}

// Equaliser value under the pointer: the share of the slider's length from
// its low end, as -10..10 dB.
function sliderValueAt(position, length) {
    if (!(length > 0))
        return 0
    var v = Number(position) / length * 20 - 10
    if (isNaN(v))
        return 0
    return Math.max(-10, Math.min(10, v))
}

function roundBand(value) {
    var v = Math.round(Number(value))
    if (isNaN(v))
        return 0
    return Math.max(-10, Math.min(10, v))
}

// Replies carry tenths of a dB; missing or garbled bands read 0.
function bandsFromReply(reply) {
    var out = []
    for (var n = 0; n < bandCount; ++n) {
        var v = Number(reply["GEQ_Band" + n]) / 10
        out.push(isNaN(v) ? 0 : Math.max(-10, Math.min(10, v)))
    }
    return out
}

// Puts the ten band values, whole dB, into a request map.
function putBands(map, bands) {
    for (var n = 0; n < bandCount; ++n)
        map["GEQ_Band" + n] = roundBand(bands[n])
}

function customNamesFromReply(reply, current) {
    var out = current.slice()
    for (var i = 0; i < 3; ++i) {
        var key = "custom" + (i + 1) + "_Name"
        if (reply[key] !== undefined && reply[key] !== null)
            out[i] = String(reply[key])
    }
    return out
}

// The option a stored "off" comes back to; an unknown one means none yet.
function restoredOption(beforeOff) {
    var o = toInt(beforeOff, 0)
    return (o >= 1 && o <= 7) ? o : 0
}

// ---- firmware wizard ---------------------------------------------------------------------

function firmwareVariant(name) {
    if (name === "Headset-MP") return 1
    if (name === "Headset-Mic") return 2
    return 0
}

// Progress of a "Status" 4 reply, or -1 when its "Info" is no value 1..100.
function progressFromInfo(info) {
    var text = String(info === undefined || info === null ? "" : info).trim()
    if (!/^-?\d+$/.test(text))
        return -1
    var v = parseInt(text)
    return (v > 0 && v <= 100) ? v : -1
}

function countdownText(n) {
    return "0:" + toInt(n, 0)
}

// Screen reached by a progress reply of the firmware run.
function firmwareReaction(status) {
    switch (toInt(status, -99)) {
    case 0: return "none"
    case 1: return "step2"
    case 2: return "failed"
    case 3: return "countdown"
    case 4: return "step3"
    case 5: return "done"
    case 6: return "timeout"
    case 7: return "failed"
    default: return "none"
    }
}

// The failure notice's text: the reason the worker gave ("Refused"), else the
// usual request to try again.
function failureMessage(reply) {
    var why = reply ? reply["Refused"] : undefined
    return (typeof why === "string" && why !== "") ? why : "Please Try Again"
}
