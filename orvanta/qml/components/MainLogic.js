.pragma library
.import "../js/gpuLogic.js" as GpuLogic
// Pure helpers of the main window's reply handling, kept apart so they can be
// tested as tables.

function toInt(value, fallback) {
    var n = parseInt(value)
    return isNaN(n) ? fallback : n
}

function toCount(value) {
    var n = toInt(value, 0)
    return n > 0 ? n : 0
}

function asMap(value) {
    return (value !== null && typeof value === "object" && !Array.isArray(value)) ? value : {}
}

// A list of a reply as a plain array. Qt lists other than QVariantList (a
// QStringList, for one) reach the script as sequences that are no Array but
// have a length and indexes; a text or a map is no list.
function listOf(value) {
    if (Array.isArray(value))
        return value
    if (value === null || typeof value !== "object" || typeof value.length !== "number")
        return []
    var out = []
    for (var i = 0; i < value.length; ++i)
        out.push(value[i])
    return out
}

function copyMap(map) {
    var out = {}
    for (var k in map)
        out[k] = map[k]
    return out
}

// A battery value outside 1..100, or none, reads 0.
function batteryOrZero(value) {
    var n = toInt(value, 0)
    return (n >= 1 && n <= 100) ? n : 0
}

// Links from the server are opened only when they are https.
function isSafeLink(url) {
    return typeof url === "string" && /^https:\/\/[^\s\/]+/i.test(url)
}

// What a server-information reply says: the installed version, whether the
// check could be made at all ("RESULTS" -1: it could not), and what it
// offers. A failed check offers nothing.
function serverInfo(reply) {
    var failed = toInt(reply["RESULTS"], 1) === -1
    return {
        appVersion: String(reply["appVersion"] === undefined ? "" : reply["appVersion"]),
        checkFailed: failed,
        updateAvailable: !failed && toInt(reply["updateApp"], 0) === 1,
        dongleUpdate: !failed && toInt(reply["dongle_fw_update"], 0) === 1
    }
}

// The information page's status line, before its "Release Notes" link.
// checked false: no check has answered yet, so there is no verdict to give;
// updateState: what a running or failed update says instead.
// linkUsable false: the link has no address, so the line points nowhere.
function versionStatusText(updateAvailable, checkFailed, checked, updateState, linkUsable) {
    var text
    if (updateState)
        text = updateState
    else if (checked === false)
        text = "Checking for updates... See "
    else if (checkFailed)
        text = "Could not check for updates: the update server cannot be reached. See "
    else
        text = updateAvailable ? "Software update available. See " : "You’re up to date! Check "
    return linkUsable === false ? withoutPointer(text) : text
}

// A sentence without its closing "See "/"Check " that leads to a link.
function withoutPointer(text) {
    return String(text).replace(/\s*\b(See|Check)\s*$/, "")
}

// What the window says when it does not open a link: "" when it opens it.
function linkRefusal(url) {
    if (typeof url !== "string" || url === "")
        return "This link has no address configured."
    if (!isSafeLink(url))
        return "Not opened: the link is not a secure https address."
    return ""
}

// The reason a worker reply gives when our own safeguard refused the request
// ("Refused"); "" for a reply without one.
function refusalOf(reply) {
    var why = reply ? reply["Refused"] : undefined
    return (typeof why === "string") ? why : ""
}

// The firmware runs of an earlier session that a reply tells ended
// ("toolRunsEndedRuns"), each { file, text } with both strings; an entry
// without them is left out. [] when none.
function toolRunsEndedOf(reply) {
    var runs = reply ? reply["toolRunsEndedRuns"] : undefined
    var out = []
    if (!runs || typeof runs.length !== "number")
        return out
    for (var i = 0; i < runs.length; ++i) {
        var run = runs[i]
        if (run && typeof run.file === "string" && run.file !== "" && typeof run.text === "string")
            out.push({ file: run.file, text: run.text })
    }
    return out
}

function linkKeys() {
    return [
        { key: "HomePage-FAQ-Link", property: "dynamicHomePageFAQ_Link" },
        { key: "HomePage-ReleaseNote-Link", property: "dynamicHomePageReleaseNote_Link" },
        { key: "HomePage-ContactUs-Link", property: "dynamicHomePageContactUs_Link" },
        { key: "GPU-Support-Link", property: "dynamicGPUSupport_Link" },
        { key: "Headset-UserManual-Link", property: "dynamicHeadsetUserManual_Link" },
        { key: "Mouse-UserManual-Link", property: "dynamicMouseUserManual_Link" },
        { key: "Mouse-ReleaseNote-Link", property: "dynamicViewReleaseNote_Link" }
    ]
}

// Picture of the graphics-card carousel entry by the number of cards.
function gpuCarouselPictureIndex(count) {
    if (count <= 1) return 0
    if (count <= 4) return count - 1
    return 4
}

var gpuClassPictures = [
    "qrc:/rgb_icon/04_Other/5700/GPU_5700_1.png",
    "qrc:/rgb_icon/04_Other/6600/GPU_6600_1.png",
    "qrc:/rgb_icon/04_Other/6700-6900/GPU_6700_1.png",
    "qrc:/rgb_icon/04_Other/7000/GPU_7900_1.png",
    "qrc:/rgb_icon/04_Other/T63W/GPU_T63W_1.png"
]

function gpuClassPicture(gpuClass) {
    var c = toInt(gpuClass, 3)
    return gpuClassPictures[(c >= 0 && c < gpuClassPictures.length) ? c : 3]
}

// One carousel entry and device record per card, in the order GPU0, GPU1, ...
function gpuEntries(gpuDevice, count) {
    var out = []
    for (var i = 0; i < count; ++i) {
        // Only the card records that are really there; a malformed section lists none.
        var raw = gpuDevice["GPU" + i]
        if (raw === null || typeof raw !== "object" || Array.isArray(raw))
            continue
        var card = raw
        var name = String(card["Name"] === undefined ? "" : card["Name"])
        var vram = toInt(card["TotalVRAM"], 0)
        var line3 = Math.ceil(vram / 1024) + "GB " + String(card["VRAMtype"] === undefined ? "" : card["VRAMtype"])
        var record = copyMap(card)
        record["Dev_Type"] = 1
        record["AMD_driverVersion"] = gpuDevice["AMD_driverVersion"]
        record["GPU_Name"] = name
        record["isSupportRGB"] = toInt(card["isSupportRGB"], 1)
        record["GPUindex"] = toInt(card["GPUindex"], i)
        record["gpuClass"] = toInt(card["gpuClass"], 3)
        record["gpuNum"] = count
        record["TotalVRAM"] = line3
        record["imgShowGPU_source"] = gpuClassPicture(card["gpuClass"])
        out.push({
            name1: count === 1 ? "AMD GPU" : "AMD GPU " + (i + 1),
            name2: name.substring(4),
            name3: line3,
            record: record
        })
    }
    return out
}

function gameEntry(g, checked) {
    return {
        "AppID": g["AppID"], "GameName": g["GameName"], "InstallDir": g["InstallDir"],
        "ACFPath": g["ACFPath"], "IconPath": g["IconPath"], "ProfileNum": g["ProfileNum"],
        "Checked": checked, "OpacityVisible": g["OpacityVisible"]
    }
}

// The games of a reply in "gameIDList" order; checkedOf decides "Checked".
function gamesOf(reply, checkedOf) {
    var out = []
    var ids = listOf(reply["gameIDList"])
    for (var i = 0; i < ids.length; ++i) {
        var g = reply[ids[i]]
        if (g === undefined || g === null || typeof g !== "object")
            continue
        out.push(gameEntry(g, checkedOf(g)))
    }
    return out
}

// The linked-games list of an enumeration reply: linked when it has a profile.
function buildGameMatrix(reply) {
    return gamesOf(reply, function(g) { return toInt(g["ProfileNum"], 0) > 0 })
}

// Games of a game-list reply, appended with their own "Checked".
function appendedGames(reply) {
    return gamesOf(reply, function(g) { return g["Checked"] === true || g["Checked"] === 1 })
}

// Percentage of a reading within a "min_max" range, clamped to 0..100; an
// empty range shows 0.
function percentOfRange(value, range) {
    var parts = String(range === undefined ? "" : range).split("_")
    var min = parseFloat(parts[0]), max = parseFloat(parts[1])
    var v = parseFloat(value)
    if (isNaN(min) || isNaN(max) || isNaN(v) || max <= min)
        return 0
    var p = Math.floor((v - min) / (max - min) * 100)
    return Math.max(0, Math.min(100, p))
}

function rangeEnds(range) {
    var parts = String(range === undefined ? "" : range).split("_")
    return [toInt(parts[0], 0), toInt(parts[1], 0)]
}

// The hardware-monitor values of one listener reading.
function monitorValues(reading, record) {
    var usage = percentOfRange(reading["GPU_Usage"], record["GPU_usage_range"])
    var clock = rangeEnds(record["GPU_clock_speed_range"])
    var vclock = rangeEnds(record["GPU_VRAM_clock_speed"])
    return {
        gpuUsageValue: usage >= 100 ? 99 : usage,
        gpuPowerValue: percentOfRange(reading["GPU_TotalBoardPower"], record["GPU_power_range"]),
        gpuFanSpeedValue: percentOfRange(reading["GPU_FanSpeed"], record["GPU_fan_speed_range"]),
        gpuVRAMUsageValue: percentOfRange(reading["GPU_VRAMUsage"], record["GPU_VRAM_range"]),
        // Shown with "°C": the reading itself; its range only fills the bar.
        gpuTemperatureValue: toInt(reading["GPU_Temperature"], 0),
        gpuTemperature_Min: rangeEnds(record["GPU_temp_range"])[0],
        gpuTemperature_Max: rangeEnds(record["GPU_temp_range"])[1],
        gpuHotspotTemperatureValue: toInt(reading["GPU_HotspotTemperature"], 0),
        gpuHotspotTemperature_Min: rangeEnds(record["GPU_hotspot_temp_range"])[0],
        gpuHotspotTemperature_Max: rangeEnds(record["GPU_hotspot_temp_range"])[1],
        gpuClockSpeedValue: toInt(reading["GPU_ClockSpeed"], 0),
        gpuClockSpeed_Min: clock[0],
        gpuClockSpeed_Max: clock[1],
        gpuVRAMClockSpeedValue: toInt(reading["GPU_VRAMClockSpeed"], 0),
        gpuVRAMClock_Min: vclock[0],
        gpuVRAMClock_Max: vclock[1]
    }
}

// ---- reply dispatch --------------------------------------------------------
// Each function below takes one reply (and the window state it needs) and
// returns what the window changes; the window applies it. Keys of "set" are
// window properties, applied in the order they are listed.

// A counter the pages watch, wrapping back to 0 past its limit.
function bump(value, limit) {
    return value + 1 > limit ? 0 : value + 1
}

// Which handler a worker reply goes to, by its "Control".
// A reply to a request the worker never served (no room for it): it says
// nothing about any device or setting.
function notServed(reply) {
    return toInt(reply["NotServed"], 0) === 1
}

function workerReplyKind(reply) {
    switch (toInt(reply["Control"], -1)) {
    case 0: return "enumeration"
    case 1: return "gpu"
    case 2: return "mouse"
    case 3: return "headset"
    case 5: return "showWindow"
    case 7: return "update"
    case 11: return "serverInfo"
    case 12:
    case 13: return "autoLaunch"
    case 14: return "toolRunsEnded"
    default: return ""
    }
}

// The device counts of an enumeration reply.
function enumerationCounts(reply) {
    return {
        gpuNum: toCount(reply["gpuNum"]),
        mouseNum: toCount(reply["mouseNum"]),
        headphoneNum: toCount(reply["headphoneNum"]),
        keyboardNum: 0
    }
}

// The graphics card's last lighting of an enumeration reply; none stored (the
// worker's empty text) gives the red default, also written into current.
function lastGpuAction(reply, current) {
    var others = Array.isArray(reply["gpuCardStates"]) ? reply["gpuCardStates"] : []
    var last = reply["gpuLastedAction"]
    if (last === undefined || last === null || typeof last !== "object") {
        var cur = current
        cur["r_color"] = 255; cur["g_color"] = 0; cur["b_color"] = 0
        cur["brightness_value"] = 255; cur["speed_value"] = 80
        return { gpuLastedAction: { "r_color": 255, "g_color": 0, "b_color": 0, "brightness_value": 255,
                                    "speed_value": 80, "selectedMode": 1 },
                 gpuCardStates: others, currentGPUInfo: cur, selectedMode: 1 }
    }
    return { gpuLastedAction: last, gpuCardStates: others, currentGPUInfo: last,
             selectedMode: parseInt(last["selectedMode"]) }
}

// The carousel's state by the device counts.
function carouselState(counts) {
    var none = counts.gpuNum < 1 && counts.mouseNum < 1 && counts.headphoneNum < 1 && counts.keyboardNum < 1
    var many = counts.gpuNum + counts.mouseNum + counts.headphoneNum + counts.keyboardNum >= 2
    return { noDevice: none, arrows: many }
}

// Whether the enumeration reply asks the window to show itself at start.
function showAtStart(reply) {
    return parseInt(reply["firstrStartAppShowGUI"]) === 1
}

// Only the first enumeration after start-up carries the stored flag; the
// others leave the check box as the user set it.
function carriesShowAtStart(reply) {
    var v = reply["firstrStartAppShowGUI"]
    return v !== undefined && v !== null && v !== ""
}

// The mouse records and carousel entries of an enumeration's mouse section;
// the battery thresholds keep the given ones where the section has none.
function mouseEntries(mouseDevice, count, batteryFirst, batterySecond) {
    var first = toInt(mouseDevice["BatteryLevel_First"], batteryFirst)
    var second = toInt(mouseDevice["BatteryLevel_Second"], batterySecond)
    var out = { batteryLevel_First: first, batteryLevel_Second: second, entries: [],
                mouse_color: undefined, mouseName: undefined }
    for (var i = 0; i < count; ++i) {
        var key = "MOUSE" + i
        var src = asMap(mouseDevice[key])
        var record = copyMap(src)
        record["Dev_Type"] = 2
        record["BatteryLevel_First"] = first
        record["BatteryLevel_Second"] = second
        var color = String(src["mouse_color"] || "")
        out.mouse_color = color
        out.mouseName = String(src["name"] || "")
        out.entries.push({ key: key, record: record, color: color,
                           shown: color === "Black" || color === "White",
                           bus: String(src["BusTypeName"] || "") })
    }
    return out
}

// The headset records of an enumeration's headset section.
function headsetEntries(headset, count) {
    var out = { headphone_getlastAction: toInt(headset["getlastAction"], 0),
                headphoneCustomName: [String(headset["custom1_Name"] || ""), String(headset["custom2_Name"] || ""),
                                      String(headset["custom3_Name"] || "")],
                records: [] }
    for (var i = 0; i < count; ++i)
        out.records.push({ "Dev_Type": 3, "deviceIndex": i, "Name": "Zentavo Selvane KD20",
                           "deviceNum": count, "img_source": "" })
    return out
}

// A graphics-card reply: null when the window ignores it. The favourites are
// taken from the first mode-15 reply after the page opened.
function gpuReplyChanges(reply, state) {
    var mode = parseInt(reply["selectedMode"])
    if (!(mode > 0 && mode !== 13))
        return null
    var set = {}
    if (mode === 15 && state.getUserFavorite === 0) {
        set.saveFavoriteDict = GpuLogic.favoritesFromReply(reply["GPU_favoriteList"])
        set.getUserFavorite = 1
    }
    set.currentGPUInfo = reply
    set.updateGPUPage = bump(state.updateGPUPage, 100)
    return { set: set, background: { "Control": 1 } }
}

// A mouse reply. state: profile_No, dpi_Quantity, dpi_Level, charging_STA,
// btl_Percent, currentMouseUUID, updateMousePage, mouseNum, mousePageShown.
// The follow-up read is the mouse page's: a reply that arrives after Back
// (a reset takes seconds) must not take the place of the device list request.
function mouseReplyChanges(reply, state) {
    var fn = parseInt(reply["runFunction"])
    var out = { showBack: fn !== 20, set: {}, background: { "mouseNum": state.mouseNum }, mouseRequest: -1 }
    if (fn === 6 || fn === 7 || fn === 16)
        out.set.mouseMacroKeyData = reply
    if (!(fn > 0))
        return out
    var set = out.set
    set.currentMouseInfo = reply
    var readsLevels = fn === 1 || fn === 299 || fn === 6 || fn === 13
    var profile = state.profile_No
    if (fn === 299 || fn === 6 || fn === 13) {
        // A profile byte outside 1 to 5 names no profile: the known one stays.
        var reported = toInt(reply["ProfileNo"], state.profile_No)
        if (reported >= 1 && reported <= 5)
            profile = reported
        set.profile_No = profile
    }
    if (fn === 1)
        set.userMouseProfileData = reply["userData"] === undefined ? ({}) : reply["userData"]
    if (readsLevels) {
        set.dpi_Quantity = toInt(reply["DPI_Quantity"], state.dpi_Quantity)
        set.dpi_Level = toInt(reply["DPI_Level"], state.dpi_Level)
    }
    if (fn === 999) {
        out.mouseRequest = state.mousePageShown === true ? 6 : -1
    } else if (fn === 1) {
        out.mouseRequest = state.mousePageShown === true ? 42 : -1
    } else if (fn === 299) {
        set.charging_STA = toInt(reply["charging_STA"], state.charging_STA)
        var level = toInt(reply["BTL_Percent"], -1)
        if (level >= 0 && level <= 100)
            set.btl_Percent = level
        out.background["mousePath"] = reply["devpath"]
        out.background["profile_No"] = profile
        set.dev_Type = 2
    } else if (fn === 6) {
        var uuid = String(reply["qStr_MCU_UUID"] === undefined ? "" : reply["qStr_MCU_UUID"])
        set.currentMouseVendorID = String(reply["vendor_id"] === undefined ? "" : reply["vendor_id"])
        set.currentMouseProductID = String(reply["product_id"] === undefined ? "" : reply["product_id"])
        set.currentMouseUUID = uuid
        set.userMouseProfileData = reply["userData"] === undefined ? ({}) : reply["userData"]
        out.background["mousePath"] = reply["devpath"]
        out.background["profile_No"] = profile
        out.background["qStr_MCU_UUID"] = uuid
        set.bgThreadRun = false
        set.dev_Type = 2
    } else if (fn === 13) {
        set.dev_Type = 2
    }
    out.bumpMousePage = bump(state.updateMousePage, 1000)
    return out
}

// A headset reply: the page's information for the replies that carry it.
function headsetReplyChanges(reply, state) {
    var fn = parseInt(reply["runFunction"])
    var set = {}
    if ([1, 2, 5, 7, 9, 10].indexOf(fn) >= 0) {
        set.headphoneInfo = reply
        if (fn !== 2)
            set.headphone_getlastAction = -1
    }
    set.updateHeadphonePage = bump(state.updateHeadphonePage, 100)
    return { set: set }
}

// Whether a show-window reply brings the window back.
function showWindowRequested(reply) {
    return parseInt(reply["startGUI"]) === 1
}

// A server-information reply. state: updateRunning, maskVisible,
// devicePageShown. The show-window watch is armed (workerControl 5; -1: not)
// only from the carousel: a device page's request may still wait for the
// worker behind a check that took seconds, and the watch would take its
// place. Closing the window arms the watch in any case.
function serverInfoChanges(reply, state) {
    var info = serverInfo(reply)
    var set = {
        appVersion: info.appVersion,
        versionChecked: true,
        versionCheckFailed: info.checkFailed,
        updateAvailable: info.updateAvailable,
        updateOffered: info.updateAvailable,
        updateAppBtnColor: info.updateAvailable ? "#880000" : "#313131"
    }
    var showNotice = info.updateAvailable && !state.updateRunning
    if (info.dongleUpdate)
        set.dongle_fw_update = 1
    var links = linkKeys()
    for (var i = 0; i < links.length; ++i) {
        if (reply[links[i].key] !== undefined)
            set[links[i].property] = String(reply[links[i].key])
    }
    return { set: set, showNotice: showNotice, hideMask: state.maskVisible && !state.updateRunning,
             workerControl: state.devicePageShown === true ? -1 : 5 }
}

// Whether an auto-launch reply says the program starts with the session.
function autoLaunchOn(reply) {
    return parseInt(reply["StartwithWindows"]) === 1
}

// An update reply. state: progress (shown), appNewVersion.
// failed: the download failed (take the progress down, offer it again);
// else downloading (with the new version and the progress to show, -1: keep
// it) and install (hide the window).
// A failure says why ("updateError") and whether the version check itself failed.
function updateReplyChanges(reply, state) {
    if (parseInt(reply["RESULTS"]) === -1 || (reply["downloadFile"] !== undefined && parseInt(reply["downloadFile"]) === 0
                                              && parseInt(reply["InstallApp"]) !== 1)) {
        // A request never served has no download error, only its refusal.
        var why = String(reply["updateError"] !== undefined ? reply["updateError"]
                         : (notServed(reply) ? refusalOf(reply) : ""))
        return { failed: true, downloading: false, install: false, progress: -1,
                 checkFailed: toInt(reply["updateCheckFailed"], 0) === 1,
                 failureText: "Update failed: " + (why === "" ? "the download did not complete." : why) + " See " }
    }
    var out = { failed: false, downloading: parseInt(reply["downloadFile"]) === 1,
                install: parseInt(reply["InstallApp"]) === 1, progress: -1, appNewVersion: state.appNewVersion }
    if (out.downloading) {
        out.appNewVersion = String(reply["new_version"] === undefined ? state.appNewVersion : reply["new_version"])
        var p = parseInt(reply["progress"])
        if (p > 0 && p > state.progress)
            out.progress = p
    }
    return out
}

// A listener reply. record: the card record the readings are for (null: none).
// state: btl_Percent, updateBackground, mousePageShown. A profile or DPI
// change is read again only for the mouse page: one the listener sent before
// Back stopped it must not take the place of the device list request.
function listenerReplyChanges(reply, record, state) {
    var control = parseInt(reply["Control"])
    var out = { set: {}, mouseRequest: -1 }
    if (control === 1) {
        if (record !== null)
            out.set = monitorValues(reply, record)
    } else if (control === 2) {
        var fn = String(reply["function"] || "")
        if (fn === "Update_BTL") {
            var level = toInt(reply["btl_percent"], -1)
            if (level >= 0 && level <= 100)
                out.set.btl_Percent = level
            out.set.charging_STA = toInt(reply["check_charging"], 0)
        } else if ((fn === "Profile_Cycle" || fn === "DPI_Change") && state.mousePageShown === true) {
            out.mouseRequest = fn === "Profile_Cycle" ? 6 : 13
        }
        out.set.updateBackgroundInfo = reply
        out.set.updateBackground = bump(state.updateBackground, 100)
    }
    return out
}

// A keyboard-hook reply. state: dictDataMacroRecord, addMacro_Index.
// notice: what the capture could not take and why ("" for nothing).
function hookReplyChanges(reply, state) {
    var control = parseInt(reply["Control"])
    var set = {}
    if (control === 2 && refusalOf(reply) !== "")
        return { set: set, notice: refusalOf(reply) }
    if (control === 1) {
        var last = state.dictDataMacroRecord
        if (reply["Action"] !== last["Action"] || reply["Key"] !== last["Key"]) {
            set.dictDataMacroRecord = reply
            set.addMacro_Index = state.addMacro_Index + 1 >= 100 ? 0 : state.addMacro_Index + 1
        }
    } else if (control === 2) {
        if (reply["KeyFunction"] !== undefined)
            set.key_function = String(reply["KeyFunction"])
    }
    return { set: set, notice: "" }
}
