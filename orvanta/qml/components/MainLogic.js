.pragma library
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
function versionStatusText(updateAvailable, checkFailed) {
    if (checkFailed)
        return "Could not check for updates: the update server cannot be reached. See "
    return updateAvailable ? "Software update available. See " : "You’re up to date! Check "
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
        gpuTemperatureValue: percentOfRange(reading["GPU_Temperature"], record["GPU_temp_range"]),
        gpuHotspotTemperatureValue: percentOfRange(reading["GPU_HotspotTemperature"], record["GPU_hotspot_temp_range"]),
        gpuClockSpeedValue: toInt(reading["GPU_ClockSpeed"], 0),
        gpuClockSpeed_Min: clock[0],
        gpuClockSpeed_Max: clock[1],
        gpuVRAMClockSpeedValue: toInt(reading["GPU_VRAMClockSpeed"], 0),
        gpuVRAMClock_Min: vclock[0],
        gpuVRAMClock_Max: vclock[1]
    }
}
