.pragma library
// Pure helpers of the mouse page's button, key, macro and profile editors.
// Kept free of QML objects so they can be tested as tables.

// ---- buttons -------------------------------------------------------------------

// Index 0 is no button; the DPI button (number 9) uses entry 8.
var button_name_define = ["N/A", "Left Click", "Right Click", "Middle", "Backward", "Forward",
                          "Scroll Up", "Scroll Down", "DPI Cycle"]
var assignableButtons = [1, 2, 3, 4, 5, 6, 7, 9]
var mouseFunctionNames = ["Left Click", "Right Click", "Middle Click", "Backward", "Forward",
                          "Scroll Up", "Scroll Down"]
var moreFunctionNames = ["DPI Cycle", "Launch Software", "Launch Website", "Macro Commands",
                         "Disable", "Profile Cycle"]

var CLASS_MOUSE_FUNCTION = 64
var CLASS_PROFILE_CYCLE = 65
var CLASS_DPI_CYCLE = 66
var CLASS_DEFAULT = 255
var CLASS_DISABLED = 0

function toInt(value, fallback) {
    var n = parseInt(value)
    return isNaN(n) ? fallback : n
}

function defaultLabel(button) {
    var b = toInt(button, 0)
    if (b === 9)
        return button_name_define[8]
    return (b >= 1 && b <= 7) ? button_name_define[b] : ""
}

// Position of a button in the per-button lists (flags, labels): number - 1,
// the DPI button sits at 8.
function buttonSlot(button) {
    var b = toInt(button, 0)
    return (b >= 1 && b <= 9) ? b - 1 : -1
}

// The label a button gets after a successful assignment of the class.
function labelForClass(cls, button, functionIndex) {
    switch (toInt(cls, -1)) {
    case CLASS_DPI_CYCLE: return "DPI Cycle"
    case CLASS_DISABLED: return "Disable"
    case CLASS_PROFILE_CYCLE: return "Profile Cycle"
    case CLASS_MOUSE_FUNCTION: {
        var f = toInt(functionIndex, 0)
        return (f >= 1 && f <= 7) ? mouseFunctionNames[f - 1] : defaultLabel(button)
    }
    case CLASS_DEFAULT: return defaultLabel(button)
    default: return ""
    }
}

// Class that "Set to Default" sends: the DPI button's default is DPI cycle.
function defaultClass(button) {
    return toInt(button, 0) === 9 ? CLASS_DPI_CYCLE : CLASS_DEFAULT
}

function leftClickCount(flags) {
    var n = 0
    for (var i = 0; i < flags.length; ++i)
        if (toInt(flags[i], 0) === 1)
            ++n
    return n
}

// While exactly one button carries Left Click, that one cannot be picked.
function canSelectButton(button, flags) {
    var slot = buttonSlot(button)
    if (slot < 0)
        return false
    return !(leftClickCount(flags) === 1 && toInt(flags[slot], 0) === 1)
}

// Labels and Left Click flags of buttons 1-7 and 9 from a whole-mouse reply:
// "CurrentProfileButtons_DATA0".."8" are the function codes, the re-defined
// key triplets follow in "ReDefinedKEY_DATA"n, macro names come from the
// stored macros. A reply without button data gives null.
function buttonStateFromReply(reply, macroNames) {
    if (reply["CurrentProfileButtons_DATA0"] === undefined)
        return null
    var labels = [], flags = []
    for (var slot = 0; slot < 9; ++slot) {
        var button = slot + 1
        var code = toInt(reply["CurrentProfileButtons_DATA" + slot], -1)
        var label = defaultLabel(button)
        var left = 0
        if (code === CLASS_DISABLED) {
            var launch = reply["DisableButton_" + button]
            label = (launch !== undefined && String(launch) !== "") ? String(launch) : "Disable"
        } else if (code >= 1 && code <= 40) {
            label = (macroNames && macroNames[code]) ? macroNames[code] : macroSlotName(code)
        } else if (code === CLASS_MOUSE_FUNCTION) {
            var type = toInt(reply["ReDefinedKEY_DATA" + (3 * slot)], 0)
            var a = reply["ReDefinedKEY_DATA" + (3 * slot + 1)]
            var b = reply["ReDefinedKEY_DATA" + (3 * slot + 2)]
            if (type === 1) {
                label = String(a === undefined ? "" : a) + "+" + String(b === undefined ? "" : b)
            } else {
                var f = toInt(a, 0)
                label = (f >= 1 && f <= 7) ? mouseFunctionNames[f - 1] : label
                left = f === 1 ? 1 : 0
            }
        } else if (code === CLASS_PROFILE_CYCLE) {
            label = "Profile Cycle"
        } else if (code === CLASS_DPI_CYCLE) {
            label = "DPI Cycle"
        } else if (code === CLASS_DEFAULT || code === -1) {
            left = button === 1 ? 1 : 0
        }
        labels.push(label)
        flags.push(left)
    }
    return { labels: labels, flags: flags }
}

// ---- key functions and launch actions --------------------------------------------

// The hook may deliver replacement characters for keys it cannot name.
function withoutReplacementChars(text) {
    return String(text === undefined || text === null ? "" : text).replace(/\uFFFD/g, "")
}

// What the key editor keeps of its field before sending: no white space, no
// backspace characters, no dots.
function cleanKeyText(text) {
    return withoutReplacementChars(text).replace(/[\s\u0008.]/g, "")
}

// "Ctrl+C" -> ["Ctrl", "C"]; split at the first "+" only, so "Ctrl++" keeps
// its key "+".
function splitCombination(text) {
    var s = String(text)
    var at = s.indexOf("+")
    if (at < 0)
        return [s, ""]
    return [s.substring(0, at), s.substring(at + 1)]
}

// Whether a typed address is one a button will open: http or https with a
// host, or a bare host ("example.com/x", "example.com:8080") that the opener
// reads as http. Other schemes (file:, javascript:, mailto:), local paths and
// addresses with white space are refused, as the opener refuses them.
function isOpenableWebAddress(text) {
    var s = String(text === undefined || text === null ? "" : text).trim()
    if (s === "" || /\s/.test(s))
        return false
    var scheme = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/.exec(s)
    // "host:port" has no scheme.
    if (scheme && !/^[0-9]+([\/?#]|$)/.test(scheme[2])) {
        var name = scheme[1].toLowerCase()
        if ((name !== "http" && name !== "https") || scheme[2].substring(0, 2) !== "//")
            return false
        s = scheme[2].substring(2)
    }
    var host = s.split(/[\/?#]/)[0].replace(/^[^@]*@/, "")
    // A port is a number from 1 to 65535; the opener refuses any other.
    var port = /:([0-9]*)$/.exec(host)
    if (port) {
        if (port[1] !== "" && (parseInt(port[1], 10) < 1 || parseInt(port[1], 10) > 65535))
            return false
        host = host.substring(0, host.length - port[0].length)
    }
    var label = "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
    return new RegExp("^(\\[[0-9A-Fa-f:.]+\\]|" + label + "(\\." + label + ")*\\.?)$").test(host)
}
var webAddressRefused = "Only web addresses (http or https) can be opened."

// Launch names are at most ten characters.
var launchNameMax = 10
function launchName(typed, fallback) {
    var s = String(typed === undefined || typed === null ? "" : typed).trim().substring(0, launchNameMax)
    return s === "" ? fallback : s
}

// The local path of a file address as the file dialog gives it. A plain path
// is returned as it is; an address of another scheme, or one that cannot be
// decoded, gives "".
function localPathFromUrl(url) {
    var s = String(url === undefined || url === null ? "" : url)
    if (s === "")
        return ""
    var scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(s)
    if (!scheme || scheme[1].length === 1)       // no scheme, or a drive letter
        return s
    if (scheme[1].toLowerCase() !== "file")
        return ""
    var rest = s.substring(scheme[0].length)
    var cut = rest.search(/[?#]/)
    if (cut >= 0)
        rest = rest.substring(0, cut)
    var host = ""
    if (rest.indexOf("//") === 0) {
        var slash = rest.indexOf("/", 2)
        host = slash < 0 ? rest.substring(2) : rest.substring(2, slash)
        rest = slash < 0 ? "" : rest.substring(slash)
    }
    var path
    try {
        path = decodeURIComponent(rest)
        host = decodeURIComponent(host)
    } catch (e) {
        return ""
    }
    if (path.indexOf("\u0000") >= 0)
        return ""
    if (/^\/[A-Za-z]:/.test(path))
        path = path.substring(1)
    if (host !== "" && host.toLowerCase() !== "localhost")
        return "//" + host + path
    return path
}

// ---- macros -------------------------------------------------------------------------

var macroSlots = 40
// The actions that fit into the mouse's macro packets; the worker refuses
// longer macros, so a recording stops there.
var macroActionsMax = 179
var macroLimitText = "A macro holds at most 179 actions: the recording has stopped."

function macroSlotName(slot) {
    var n = toInt(slot, 0)
    return n < 10 ? "Macro 0" + n : "Macro " + n
}

// Lowest free slot 1..40 of the 41 flags (index 0 unused); -1 when full.
function lowestFreeSlot(flags) {
    for (var i = 1; i <= macroSlots; ++i)
        if (toInt(flags[i], 0) === 0)
            return i
    return -1
}

function emptySlotFlags() {
    var f = []
    for (var i = 0; i <= macroSlots; ++i)
        f.push(0)
    return f
}

// One action record of a hook event.
function actionRecord(event) {
    var device = String(event["device"] === undefined ? "" : event["device"])
    var action = String(event["Action"] === undefined ? "" : event["Action"])
    return {
        "key": String(event["Key"] === undefined ? "" : event["Key"]),
        "deviceImg": device === "MOUSE" ? "qrc:/icon/mouse/MacroKey_icons/Mouse_icon.png"
                                        : "qrc:/icon/mouse/MacroKey_icons/keyboard_icon.png",
        "deviceText": device === "MOUSE" ? "Mouse Clicks" : "Keystroke",
        "actionImg": action === "Release" ? "qrc:/icon/mouse/MacroKey_icons/ReleaseKey_icon.png"
                                          : "qrc:/icon/mouse/MacroKey_icons/PressKey_icon.png",
        "actionText": action === "Release" ? "Release" : "Hold"
    }
}

// Keys of a macro store request ("Save" a new recording, "Apply" a stored one).
function macroRequestKeys(mode, button, slot, name, actions) {
    var n = actions.length
    var keys = {
        "Control": 2, "runFunction": 7, "mkAction": mode,
        "profileButtonsData0": button, "profileButtonsData1": slot,
        "profileButtonsData4": 0, "profileButtonsData5": 0, "profileButtonsData6": 0,
        "b_length": 60, "serial_No": 0,
        "Data_0": n, "Data_1": 0, "Data_2": 6 * n, "Data_3": 0, "Data_4": 0, "Data_5": 0,
        "Actions": actions,
        "mouse_F": 0, "lighting_F": 0, "button_F": 0, "macro_F": slot,
        "selectMacrokey": mode === "Apply" ? 1 : 0
    }
    if (mode === "Save") {
        keys["macroKey_index"] = slot
        keys["macroName"] = name
    }
    return keys
}

// Buttons whose label names a macro that no row holds any more: buttons 2-7
// by number, the DPI button as 8 (its label list position).
function buttonsWithLostMacros(labels, macroNames) {
    var out = []
    var positions = [2, 3, 4, 5, 6, 7, 9]
    for (var i = 0; i < positions.length; ++i) {
        var button = positions[i]
        var label = String(labels[button - 1] === undefined ? "" : labels[button - 1])
        if (label.indexOf("Macro") < 0)
            continue
        if (macroNames.indexOf(label) < 0)
            out.push(button === 9 ? 8 : button)
    }
    return out
}

// The stored macros of a reply ("mk_ListSize", "mk_AllData"i), as rows of
// slot, name and action list, in stored order. Entries without a usable slot
// or name are skipped.
function macrosFromReply(reply) {
    var rows = []
    var size = toInt(reply["mk_ListSize"], 0)
    var used = {}
    for (var i = 0; i < size; ++i) {
        var m = reply["mk_AllData" + i]
        if (m === undefined || m === null || typeof m !== "object")
            continue
        var slot = toInt(m["macroKey_index"], 0)
        if (slot < 1 || slot > macroSlots || used[slot])
            continue
        var name = m["macroName"] === undefined ? macroSlotName(slot) : String(m["macroName"])
        used[slot] = true
        rows.push({ slot: slot, name: name, actions: Array.isArray(m["Actions"]) ? m["Actions"] : [] })
    }
    return rows
}

// ---- profiles and linked programs -----------------------------------------------------

var accentMap = {
    "à": "a", "á": "a", "â": "a", "ã": "a", "ä": "a", "å": "a", "æ": "ae", "ç": "c", "è": "e", "é": "e",
    "ê": "e", "ë": "e", "ì": "i", "í": "i", "î": "i", "ï": "i", "ñ": "n", "ò": "o", "ó": "o", "ô": "o",
    "õ": "o", "ö": "o", "ø": "o", "ù": "u", "ú": "u", "û": "u", "ü": "u", "ý": "y", "ÿ": "y", "ß": "ss",
    "œ": "oe", "ł": "l", "đ": "d", "ð": "d", "þ": "th"
}

// Lower case without accents.
function foldText(text) {
    var s = String(text === undefined || text === null ? "" : text).toLowerCase()
    if (typeof s.normalize === "function")
        s = s.normalize("NFD").replace(/[\u0300-\u036f]/g, "")
    var out = ""
    for (var i = 0; i < s.length; ++i) {
        var c = s.charAt(i)
        out += accentMap[c] !== undefined ? accentMap[c] : c
    }
    return out
}

function compareDigits(a, b) {
    var x = a.replace(/^0+/, ""), y = b.replace(/^0+/, "")
    if (x.length !== y.length)
        return x.length < y.length ? -1 : 1
    return x < y ? -1 : (x > y ? 1 : 0)
}

// Names compared letter by letter without case or accents, runs of digits
// by their value: "Game 2" < "game 10" < "Gáme 11".
function compareNames(a, b) {
    var x = foldText(a).match(/\d+|\D+/g) || []
    var y = foldText(b).match(/\d+|\D+/g) || []
    for (var i = 0; i < Math.min(x.length, y.length); ++i) {
        var dx = /^\d/.test(x[i]), dy = /^\d/.test(y[i])
        var c
        if (dx && dy)
            c = compareDigits(x[i], y[i])
        else
            c = x[i] < y[i] ? -1 : (x[i] > y[i] ? 1 : 0)
        if (c !== 0)
            return c
    }
    return x.length === y.length ? 0 : (x.length < y.length ? -1 : 1)
}

// One entry per AppID (per name without an AppID), ordered by name. Equal
// names keep their order, so the result does not depend on the sort.
function sortApps(list, ascending) {
    var seen = {}
    var kept = []
    for (var i = 0; i < list.length; ++i) {
        var e = list[i]
        var id = e["AppID"] === undefined || e["AppID"] === null ? "" : String(e["AppID"])
        var key = id !== "" ? "id:" + id : "name:" + String(e["GameName"])
        if (seen[key])
            continue
        seen[key] = true
        kept.push({ entry: e, at: kept.length })
    }
    kept.sort(function(p, q) {
        var c = compareNames(p.entry["GameName"], q.entry["GameName"])
        if (!ascending)
            c = -c
        return c !== 0 ? c : p.at - q.at
    })
    return kept.map(function(p) { return p.entry })
}

// Entries whose name or AppID contains the text, without case; an empty
// text shows all.
function filterApps(list, text) {
    var t = String(text === undefined || text === null ? "" : text).trim().toLowerCase()
    if (t === "")
        return list.slice()
    return list.filter(function(e) {
        return String(e["GameName"] === undefined ? "" : e["GameName"]).toLowerCase().indexOf(t) >= 0
            || String(e["AppID"] === undefined ? "" : e["AppID"]).toLowerCase().indexOf(t) >= 0
    })
}

// Rows that repeat an earlier row's game are dropped. A game is its name and
// its install folder: two programs that share a name only (a "launcher" in
// two folders) are two rows, each one to link.
function uniqueByName(list) {
    var seen = {}
    var out = []
    for (var i = 0; i < list.length; ++i) {
        var name = JSON.stringify([String(list[i]["GameName"]), String(list[i]["InstallDir"])])
        if (seen[name])
            continue
        seen[name] = true
        out.push(list[i])
    }
    return out
}

function copyEntry(e) {
    var out = {}
    for (var k in e)
        out[k] = e[k]
    return out
}

// The working list of the edit panel for one profile: checked when linked to
// any profile, faded when linked to another one than the edited.
// The name of the profile a game is linked to, for the move dialog; a
// number that names no profile (a hand-edited game map) is no profile.
function linkedProfileName(profile, names) {
    var p = toInt(profile, 0)
    if (p === 1)
        return "Default Profile"
    if (p >= 2 && p <= 5 && names && names[p - 2] !== undefined)
        return String(names[p - 2])
    return "no profile"
}

function linkListForProfile(list, profile) {
    var out = []
    for (var i = 0; i < list.length; ++i) {
        var e = copyEntry(list[i])
        var p = toInt(e["ProfileNum"], 0)
        e["ProfileNum"] = p
        e["Checked"] = p > 0
        e["OpacityVisible"] = p > 0 && p !== profile
        out.push(e)
    }
    return out
}

// Row indices of the list to show: without repeated names (and, once
// sorted, one per AppID), in sort order, matching the search text.
function visibleRows(list, sortMode, searchText) {
    var tagged = []
    for (var i = 0; i < list.length; ++i) {
        var e = copyEntry(list[i])
        e["__row"] = i
        tagged.push(e)
    }
    tagged = uniqueByName(tagged)
    if (sortMode !== 0)
        tagged = sortApps(tagged, sortMode > 0)
    tagged = filterApps(tagged, searchText)
    return tagged.map(function(e) { return e["__row"] })
}

function linkedCount(list) {
    var n = 0
    for (var i = 0; i < list.length; ++i)
        if (toInt(list[i]["ProfileNum"], 0) > 0)
            ++n
    return n
}

// Profiles 2..5 that have at least one linked program.
function linkedProfiles(list) {
    var out = [false, false, false, false, false, false]
    for (var i = 0; i < list.length; ++i) {
        var p = toInt(list[i]["ProfileNum"], 0)
        if (p >= 2 && p <= 5)
            out[p] = true
    }
    return out
}

function gameValues(e) {
    return [e["AppID"], e["GameName"], e["InstallDir"], e["ACFPath"], e["IconPath"],
            toInt(e["ProfileNum"], 0), toInt(e["ProfileNum"], 0) > 0, e["OpacityVisible"] === true]
}

// Keys of the edit panel's save request.
function gameListRequestKeys(list, profileNames, currentProfileName) {
    var keys = { "Control": 2, "runFunction": 41, "CheckBoxChanged": 0,
                 "profileName": profileNames.slice(), "currentProfileName": currentProfileName }
    var ids = []
    for (var i = 0; i < list.length; ++i) {
        var id = String(list[i]["AppID"])
        if (id === "" || ids.indexOf(id) >= 0)
            continue
        ids.push(id)
        keys[id] = gameValues(list[i])
    }
    keys["AppIDList"] = ids
    return keys
}

// Profile names 2..5 of a reply's "hasProfileName"/"profileName": a list of
// four texts, anything else keeps the current names.
function profileNamesFrom(value, current) {
    if (!Array.isArray(value) || value.length < 4)
        return current
    var out = []
    for (var i = 0; i < 4; ++i) {
        var s = String(value[i] === undefined || value[i] === null ? "" : value[i])
        out.push(s === "" ? current[i] : s)
    }
    return out
}

// The add-program dialog starts where the system's programs live and shows
// programs first: executables (no suffix on this desktop), application
// entries, and Windows programs run through Wine; every file stays one
// choice away.
var programDialogFolder = "file:///usr/bin"
// The folder of the last program picked in this session: the next dialog
// starts there.
var lastProgramFolder = ""

function programDialogStart() {
    return lastProgramFolder !== "" ? lastProgramFolder : programDialogFolder
}

// Remembers the folder of a picked file ("file:///opt/x/run" -> "file:///opt/x").
function rememberProgramFolder(fileUrl) {
    var s = String(fileUrl)
    var at = s.lastIndexOf("/")
    if (s.indexOf("file:///") === 0 && at > 7)
        lastProgramFolder = s.substring(0, at)
}
var programDialogFilters = ["Programs (*)", "Application entries (*.desktop)", "Windows programs for Wine (*.exe)",
                            "All files (*)"]
