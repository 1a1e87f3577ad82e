.pragma library
// Pure helpers of the graphics-card page: names, pictures, colours and the
// preview timings, kept apart so they can be tested as tables.

var modeNamesDefault = ["Single Color", "Meteor", "Breathing", "Ripple", "Double Blink", "Blink", "Color Shift", "Rainbow"]
var modeNamesClass4 = ["Single Color", "Meteor", "Breathing", "Ripple", "Diffuse", "Radiance", "Color Shift", "Rainbow"]
var rainbowColors = ["lime", "blue", "cyan", "fuchsia", "red", "orange", "greenyellow"]
var maxFavorites = 7
// What a card without a stored lighting shows: the Default button's look.
var defaultLook = { "selectedMode": 1, "brightness_value": 255, "speed_value": 80, "r_color": 255, "g_color": 0, "b_color": 0 }

function toInt(value, fallback) {
    var n = parseInt(value)
    return isNaN(n) ? fallback : n
}

function modeNames(gpuClass) {
    return (toInt(gpuClass, 0) === 4 ? modeNamesClass4 : modeNamesDefault).slice()
}

function isEffect(mode) {
    var m = toInt(mode, -1)
    return m >= 1 && m <= 8
}

// The colour picker has no meaning for the effects that bring their own colours.
function pickerGreyed(effect, gpuClass) {
    var e = toInt(effect, 1)
    if (e === 7 || e === 8)
        return true
    return toInt(gpuClass, 0) === 4 && (e === 5 || e === 6)
}

// Index into the setting-bar icon table for an effect tile.
function tileIconIndex(effect, gpuClass) {
    var e = toInt(effect, 1)
    if (toInt(gpuClass, 0) === 4 && e === 5) return 13
    if (toInt(gpuClass, 0) === 4 && e === 6) return 14
    return Math.max(0, Math.min(7, e - 1))
}

// Index into the favourite icon table for an effect.
function favoriteIconIndex(effect, gpuClass) {
    var e = toInt(effect, 1)
    if (toInt(gpuClass, 0) === 4 && e === 5) return 8
    if (toInt(gpuClass, 0) === 4 && e === 6) return 9
    return Math.max(0, Math.min(7, e - 1))
}

var classFolders = ["5700/GPU_5700_", "6600/GPU_6600_", "6700-6900/GPU_6700_", "7000/GPU_7900_", "T63W/GPU_T63W_"]

// One of the three views of a card class; unknown classes show the 7000 series.
function classPicture(gpuClass, view) {
    var c = toInt(gpuClass, 3)
    if (c < 0 || c >= classFolders.length)
        c = 3
    var v = toInt(view, 1)
    if (v < 1 || v > 3)
        v = 1
    return "qrc:/rgb_icon/04_Other/" + classFolders[c] + v + ".png"
}

function nextView(view) {
    var v = toInt(view, 1)
    return v >= 3 || v < 1 ? 1 : v + 1
}

function canAddFavorite(count, effect) {
    return isEffect(effect) && toInt(count, 0) < maxFavorites
}

// The favourites as read from the file: objects only, at most as many as
// can be added, so a hand-edited file cannot put more on the page.
function favoritesFromReply(list) {
    if (!Array.isArray(list))
        return []
    var out = []
    for (var i = 0; i < list.length && out.length < maxFavorites; ++i)
        if (list[i] !== null && typeof list[i] === "object" && !Array.isArray(list[i]))
            out.push(list[i])
    return out
}

// A colour component as the picker can show it: a whole number 0..255.
function colourByte(value, fallback) {
    return Math.max(0, Math.min(255, toInt(value, fallback)))
}

function favoriteName(count, effect, names) {
    return (toInt(count, 0) + 1) + " " + names[toInt(effect, 1) - 1]
}

// ---- colours -----------------------------------------------------------------------------

function clampUnit(x) {
    var v = Number(x)
    if (isNaN(v)) return 0
    return Math.max(0, Math.min(1, v))
}

// Hue, saturation and value in 0..1 to components 0..255.
function hsvToRgb(h, s, v) {
    h = clampUnit(h); s = clampUnit(s); v = clampUnit(v)
    var i = Math.floor(h * 6)
    var f = h * 6 - i
    var p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s)
    var r, g, b
    switch (i % 6) {
    case 0: r = v; g = t; b = p; break
    case 1: r = q; g = v; b = p; break
    case 2: r = p; g = v; b = t; break
    case 3: r = p; g = q; b = v; break
    case 4: r = t; g = p; b = v; break
    default: r = v; g = p; b = q; break
    }
    return [Math.round(r * 255), Math.round(g * 255), Math.round(b * 255)]
}

function rgbToHsv(r, g, b) {
    r = toInt(r, 0) / 255; g = toInt(g, 0) / 255; b = toInt(b, 0) / 255
    var max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min
    var h = 0
    if (d > 0) {
        if (max === r) h = ((g - b) / d) % 6
        else if (max === g) h = (b - r) / d + 2
        else h = (r - g) / d + 4
        h /= 6
        if (h < 0) h += 1
    }
    return [h, max === 0 ? 0 : d / max, max]
}

function hex2(n) {
    var v = Math.max(0, Math.min(255, toInt(n, 0)))
    return (v < 16 ? "0" : "") + v.toString(16).toUpperCase()
}

function rgbToHex(r, g, b) {
    return "#" + hex2(r) + hex2(g) + hex2(b)
}

// "#RRGGBB" or "RRGGBB" to components; anything else gives null.
function hexToRgb(text) {
    var t = String(text === undefined || text === null ? "" : text).trim()
    if (t.charAt(0) === "#")
        t = t.substring(1)
    if (!/^[0-9A-Fa-f]{6}$/.test(t))
        return null
    return [parseInt(t.substring(0, 2), 16), parseInt(t.substring(2, 4), 16), parseInt(t.substring(4, 6), 16)]
}

// ---- preview timings ---------------------------------------------------------------------

// The straight line through (0, a) and (100, b) at the slider's integer part.
function mapLine(speed, a, b) {
    var s = Math.floor(Number(speed))
    if (isNaN(s)) s = 0
    return a + (b - a) * s / 100
}

// Timer interval of the preview in ms; 0 means no timer. For effect 5 on
// classes 0-3 this is the toggle interval (the pause is doubleBlinkPause).
function previewInterval(effect, speed, gpuClass) {
    var e = toInt(effect, 1)
    var class4 = toInt(gpuClass, 0) === 4
    switch (e) {
    case 2: return mapLine(speed, 100, 1)
    case 3: return mapLine(speed, 15, 0.1)
    case 4: return (mapLine(speed, 125, 2) + 1) / 5
    case 5:
        if (class4)
            return 400 - (400 - 40) * Math.max(0, Math.min(80, Math.floor(Number(speed) || 0))) / 80
        return (mapLine(speed, 255, 2) + 1) * 2
    case 6: return class4 ? 0 : mapLine(speed, 125, 2) * 20
    case 7: return mapLine(speed, 255, 2)
    case 8: return (mapLine(speed, 100, 2) + 1) * 200
    default: return 0
    }
}

function doubleBlinkPause(speed) {
    return ((mapLine(speed, 255, 2) * 10) + 39) * 2
}

// Twelve colours a hue step of 30 degrees apart, from red.
var diffuseColorList = ["#FF0000", "#FF7F00", "#FFFF00", "#7FFF00", "#00FF00", "#00FF7F",
                        "#00FFFF", "#007FFF", "#0000FF", "#7F00FF", "#FF00FF", "#FF007F"]

// Effects whose preview is only an approximation carry a note.
function showsPreviewNote(effect, gpuClass) {
    var e = toInt(effect, 1)
    return e === 7 || e === 8 || (toInt(gpuClass, 0) === 4 && (e === 5 || e === 6))
}

// Position of a card index among the cards, or 0 when it is not there.
// The card position a stored last action belongs to: the card of its
// "gpuIndex"; without one (an older record) the card shown; -1 when that
// card is not among the cards listed now.
function lastActionCardPosition(realIndexes, gpuIndex, shownPos) {
    if (gpuIndex === undefined || gpuIndex === null || gpuIndex === "")
        return shownPos
    var wanted = toInt(gpuIndex, -2)
    if (!realIndexes) return -1
    for (var i = 0; i < realIndexes.length; ++i)
        if (toInt(realIndexes[i], -1) === wanted)
            return i
    return -1
}

function cardPosition(realIndexes, gpuIndex) {
    if (!realIndexes) return 0
    for (var i = 0; i < realIndexes.length; ++i)
        if (toInt(realIndexes[i], -1) === toInt(gpuIndex, -2))
            return i
    return 0
}
