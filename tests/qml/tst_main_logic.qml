import QtQuick 2.15
import QtTest 1.15
import "qrc:/components/MainLogic.js" as Logic

// The main window's reply rules, as tables. Every reply goes through the
// fake objects' asReply first, so it has the Qt types the real worker,
// listener and hook put into it ("gameIDList" a QStringList, a null the
// empty QVariant).
TestCase {
    name: "MainLogic"

    function worker(map) { return orvanta_worker.asReply(map) }
    function listener(map) { return background_listen.asReply(map) }
    function hook(map) { return keyboardHook.asReply(map) }

    // What the worker's game map puts into a reply for one game.
    function game(id, name, profile, checked) {
        return { "AppID": id, "GameName": name, "InstallDir": "/games/" + name, "ACFPath": "", "IconPath": "",
                 "ProfileNum": profile, "Checked": checked, "OpacityVisible": true }
    }

    function test_bump() {
        var rows = [[0, 100, 1], [99, 100, 100], [100, 100, 0], [999, 1000, 1000], [1000, 1000, 0]]
        for (var i = 0; i < rows.length; ++i)
            compare(Logic.bump(rows[i][0], rows[i][1]), rows[i][2], JSON.stringify(rows[i]))
    }

    function test_workerReplyKind() {
        var rows = [[0, "enumeration"], [1, "gpu"], [2, "mouse"], [3, "headset"], [4, ""], [5, "showWindow"],
                    [6, ""], [7, "update"], [11, "serverInfo"], [12, "autoLaunch"], [13, "autoLaunch"], [14, "toolRunsEnded"],
                    [-1, ""], ["x", ""]]
        for (var i = 0; i < rows.length; ++i)
            compare(Logic.workerReplyKind(worker({ "Control": rows[i][0], "RESULTS": 1 })), rows[i][1],
                    JSON.stringify(rows[i]))
        compare(Logic.workerReplyKind(worker({ "RESULTS": 1 })), "", "no Control")
    }

    function test_enumerationCountsAndCarousel() {
        // [gpus, mice, headsets] -> [counts, no device?, arrows?]
        var rows = [
            [0, 0, 0, [0, 0, 0], true, false],
            [1, 0, 0, [1, 0, 0], false, false],
            [0, 1, 1, [0, 1, 1], false, true],
            [2, 0, 0, [2, 0, 0], false, true],
            [-1, "x", 0, [0, 0, 0], true, false]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i]
            var c = Logic.enumerationCounts(worker({ "Control": 0, "gpuNum": r[0], "mouseNum": r[1],
                                                     "headphoneNum": r[2], "StartwithWindows": 0 }))
            compare([c.gpuNum, c.mouseNum, c.headphoneNum, c.keyboardNum], r[3].concat([0]), JSON.stringify(r))
            compare(Logic.carouselState(c), { noDevice: r[4], arrows: r[5] }, JSON.stringify(r))
        }
    }

    function test_showAtStart() {
        var rows = [[1, true], [0, false], [undefined, false], ["1", true]]
        for (var i = 0; i < rows.length; ++i) {
            var m = { "Control": 0 }
            if (rows[i][0] !== undefined)
                m["firstrStartAppShowGUI"] = rows[i][0]
            compare(Logic.showAtStart(worker(m)), rows[i][1], JSON.stringify(rows[i]))
        }
    }

    function test_lastGpuAction() {
        // None stored: the worker sends an empty text; the red default, also in the current map.
        var current = { "r_color": 1, "g_color": 2, "b_color": 3, "brightness_value": 4, "speed_value": 5, "x": 6 }
        var c = Logic.lastGpuAction(worker({ "Control": 0, "gpuLastedAction": "" }), current)
        compare(c.selectedMode, 1)
        compare(c.gpuLastedAction, { "r_color": 255, "g_color": 0, "b_color": 0, "brightness_value": 255,
                                     "speed_value": 80, "selectedMode": 1 })
        verify(c.currentGPUInfo === current)
        compare(current, { "r_color": 255, "g_color": 0, "b_color": 0, "brightness_value": 255,
                           "speed_value": 80, "x": 6 })
        c = Logic.lastGpuAction(worker({ "Control": 0, "gpuLastedAction": null }), {})
        compare(c.selectedMode, 1, "the worker's empty value")

        var stored = { "r_color": 10, "g_color": 20, "b_color": 30, "brightness_value": 40, "speed_value": 50,
                       "selectedMode": 3 }
        c = Logic.lastGpuAction(worker({ "Control": 0, "gpuLastedAction": stored }), {})
        compare(c.selectedMode, 3)
        compare(c.gpuLastedAction, stored)
        verify(c.currentGPUInfo === c.gpuLastedAction)
        compare(c.gpuCardStates, [], "no other card's record")
        // Each other card's own last record goes along; anything but a list is none.
        var others = [{ "gpuIndex": 2, "selectedMode": 4, "on_off": 0 }]
        c = Logic.lastGpuAction(worker({ "Control": 0, "gpuLastedAction": stored, "gpuCardStates": others }), {})
        compare(c.gpuCardStates, others)
        c = Logic.lastGpuAction(worker({ "Control": 0, "gpuLastedAction": "", "gpuCardStates": others }), {})
        compare(c.gpuCardStates, others)
        c = Logic.lastGpuAction(worker({ "Control": 0, "gpuLastedAction": stored, "gpuCardStates": "x" }), {})
        compare(c.gpuCardStates, [])
    }

    function test_gamesOfAnEnumerationAndAGameList() {
        var reply = worker({ "Control": 0, "gameIDList": ["730", "570", "404"],
                             "730": game("730", "CS", 2, false), "570": game("570", "Dota", 0, true) })
        verify(!Array.isArray(reply["gameIDList"]), "a QStringList is no Array in the script")
        var linked = Logic.buildGameMatrix(reply)
        compare(linked.length, 2, "a listed id without its record is left out")
        compare([linked[0]["AppID"], linked[0]["Checked"], linked[1]["AppID"], linked[1]["Checked"]],
                ["730", true, "570", false], "linked when it has a profile")
        compare(linked[0]["InstallDir"], "/games/CS")

        var list = Logic.appendedGames(worker({ "gameIDList": ["1", "2"], "1": game("1", "A", 0, true),
                                                "2": game("2", "B", 3, false) }))
        compare([list[0]["Checked"], list[1]["Checked"]], [true, false], "a game list keeps its own Checked")
        compare(Logic.buildGameMatrix(worker({ "Control": 0, "gameIDList": [] })), [])
        compare(Logic.buildGameMatrix(worker({ "Control": 0 })), [])
    }

    function test_mouseEntries() {
        var section = { "mouseNum": 2, "BatteryLevel_First": 30, "BatteryLevel_Second": 60,
                        "MOUSE0": { "Path": "/dev/hidraw1", "mouse_color": "Black", "name": "KP30", "BusTypeName": "USB" },
                        "MOUSE1": { "Path": "/dev/hidraw2", "mouse_color": "Unknown", "name": "KP31", "BusTypeName": "2.4G" } }
        var m = Logic.mouseEntries(worker(section), 2, 20, 50)
        compare([m.batteryLevel_First, m.batteryLevel_Second], [30, 60])
        compare(m.entries.length, 2)
        compare([m.entries[0].key, m.entries[0].shown, m.entries[0].color, m.entries[0].bus], ["MOUSE0", true, "Black", "USB"])
        compare([m.entries[1].key, m.entries[1].shown], ["MOUSE1", false], "a colour the carousel has no picture for")
        compare(m.entries[0].record["Dev_Type"], 2)
        compare(m.entries[0].record["Path"], "/dev/hidraw1")
        compare([m.entries[1].record["BatteryLevel_First"], m.entries[1].record["BatteryLevel_Second"]], [30, 60])
        compare([m.mouse_color, m.mouseName], ["Unknown", "KP31"], "the last mouse's")

        m = Logic.mouseEntries(worker({ "mouseNum": 1 }), 1, 20, 50)
        compare([m.batteryLevel_First, m.batteryLevel_Second], [20, 50], "no thresholds: the given ones")
        compare([m.entries[0].record["Dev_Type"], m.entries[0].shown, m.mouse_color], [2, false, ""], "a missing record")
        compare(Logic.mouseEntries({}, 0, 20, 50).mouse_color, undefined, "no mouse: the colour stays")
    }

    function test_headsetEntries() {
        var h = Logic.headsetEntries(worker({ "headphoneNum": 2, "getlastAction": 2, "custom1_Name": "A",
                                              "custom2_Name": "B", "custom3_Name": "C" }), 2)
        compare(h.headphone_getlastAction, 2)
        compare(h.headphoneCustomName, ["A", "B", "C"])
        compare(h.records.length, 2)
        compare(h.records[1], { "Dev_Type": 3, "deviceIndex": 1, "Name": "Zentavo Selvane KD20", "deviceNum": 2,
                                "img_source": "" })
        h = Logic.headsetEntries({}, 1)
        compare([h.headphone_getlastAction, h.headphoneCustomName], [0, ["", "", ""]])
    }

    function test_gpuReplyChanges() {
        var favorites = [{ "name": "F1", "r_color": 1, "g_color": 2, "b_color": 3 }]
        // [selectedMode, favourites taken before, page counter] -> [ignored, favourites set, counter after]
        var rows = [
            [0, 0, 5, true], [13, 0, 5, true], [-1, 0, 5, true],
            [15, 0, 5, false, true, 6], [15, 1, 5, false, false, 6], [1, 0, 100, false, false, 0], [7, 0, 5, false, false, 6]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i]
            var reply = worker({ "Control": 1, "selectedMode": row[0], "gpuIndex": 0, "GPU_favoriteList": favorites })
            var c = Logic.gpuReplyChanges(reply, { getUserFavorite: row[1], updateGPUPage: row[2] })
            if (row[3]) {
                compare(c, null, JSON.stringify(row))
                continue
            }
            verify(c.set.currentGPUInfo === reply, JSON.stringify(row))
            compare(c.set.updateGPUPage, row[5], JSON.stringify(row))
            compare(c.background, { "Control": 1 })
            compare(c.set.saveFavoriteDict !== undefined, row[4], JSON.stringify(row))
            if (row[4]) {
                compare(c.set.saveFavoriteDict, favorites)
                compare(c.set.getUserFavorite, 1)
            }
        }
        var none = Logic.gpuReplyChanges(worker({ "Control": 1, "selectedMode": 15 }), { getUserFavorite: 0, updateGPUPage: 0 })
        compare(none.set.saveFavoriteDict, [], "no favourites in the reply")
        var mixed = Logic.gpuReplyChanges(worker({ "Control": 1, "selectedMode": 15, "GPU_favoriteList": [favorites[0], 7, "x"] }),
                                          { getUserFavorite: 0, updateGPUPage: 0 })
        compare(mixed.set.saveFavoriteDict, favorites, "only the favourites that are records")
    }

    function mouseState() {
        return { profile_No: 1, dpi_Quantity: 5, dpi_Level: 2, charging_STA: 0, btl_Percent: 80,
                 updateMousePage: 7, mouseNum: 2, mousePageShown: true }
    }

    function test_mouseReplyChanges() {
        // [reply, back button looked at, window changes (besides currentMouseInfo and
        //  mouseMacroKeyData), listener keys, request sent, page counter]
        var rows = [
            [{ "runFunction": 20, "RESULTS": 1 }, false, {}, {}, -1, 8],
            [{ "runFunction": 0, "RESULTS": 1 }, true, {}, {}, -1, undefined],
            [{ "runFunction": -1, "RESULTS": -1 }, true, {}, {}, -1, undefined],
            [{ "runFunction": 999, "RESULTS": 1 }, true, {}, {}, 6, 8],
            [{ "runFunction": 42, "RESULTS": 1 }, true, {}, {}, -1, 8],
            [{ "runFunction": 1, "RESULTS": 1, "DPI_Quantity": 4, "DPI_Level": 3, "userData": { "ProfileName": "P" } },
             true, { userMouseProfileData: { "ProfileName": "P" }, dpi_Quantity: 4, dpi_Level: 3 }, {}, 42, 8],
            [{ "runFunction": 1, "RESULTS": 1 }, true, { userMouseProfileData: {}, dpi_Quantity: 5, dpi_Level: 2 }, {}, 42, 8],
            [{ "runFunction": 299, "RESULTS": 1, "ProfileNo": 3, "DPI_Quantity": 6, "DPI_Level": 1, "charging_STA": 1,
               "BTL_Percent": 55, "devpath": "/dev/hidraw1" }, true,
             { profile_No: 3, dpi_Quantity: 6, dpi_Level: 1, charging_STA: 1, btl_Percent: 55, dev_Type: 2 },
             { "mousePath": "/dev/hidraw1", "profile_No": 3 }, -1, 8],
            [{ "runFunction": 299, "RESULTS": 1, "BTL_Percent": 101, "devpath": "/dev/hidraw1" }, true,
             { profile_No: 1, dpi_Quantity: 5, dpi_Level: 2, charging_STA: 0, dev_Type: 2 },
             { "mousePath": "/dev/hidraw1", "profile_No": 1 }, -1, 8],
            [{ "runFunction": 6, "RESULTS": 1, "ProfileNo": 2, "DPI_Quantity": 5, "DPI_Level": 0, "vendor_id": "2DBF",
               "product_id": "5038", "qStr_MCU_UUID": "U1", "devpath": "/dev/hidraw1", "userData": { "a": 1 } }, true,
             { profile_No: 2, dpi_Quantity: 5, dpi_Level: 0, currentMouseVendorID: "2DBF", currentMouseProductID: "5038",
               currentMouseUUID: "U1", userMouseProfileData: { "a": 1 }, bgThreadRun: false, dev_Type: 2 },
             { "mousePath": "/dev/hidraw1", "profile_No": 2, "qStr_MCU_UUID": "U1" }, -1, 8],
            [{ "runFunction": 13, "RESULTS": 1, "ProfileNo": 4, "DPI_Quantity": 3, "DPI_Level": 2 }, true,
             { profile_No: 4, dpi_Quantity: 3, dpi_Level: 2, dev_Type: 2 }, {}, -1, 8],
            [{ "runFunction": 7, "RESULTS": 1 }, true, {}, {}, -1, 8],
            [{ "runFunction": 16, "RESULTS": 1 }, true, {}, {}, -1, 8]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i]
            var reply = worker(row[0])
            var what = JSON.stringify(row[0])
            var c = Logic.mouseReplyChanges(reply, mouseState())
            compare(c.showBack, row[1], what)
            var fn = row[0]["runFunction"]
            var set = Logic.copyMap(c.set)
            compare(set.mouseMacroKeyData === reply, fn === 6 || fn === 7 || fn === 16, what)
            compare(set.currentMouseInfo === reply, fn > 0, what)
            delete set.mouseMacroKeyData
            delete set.currentMouseInfo
            compare(set, row[2], what)
            var bg = Logic.copyMap(row[3])
            bg["mouseNum"] = 2
            compare(c.background, bg, what)
            compare(c.mouseRequest, row[4], what)
            compare(c.bumpMousePage, row[5], what)
        }
        // Without the mouse page (a reply after Back) no follow-up goes out.
        var away = mouseState()
        away.mousePageShown = false
        compare(Logic.mouseReplyChanges(worker({ "runFunction": 999, "RESULTS": 1 }), away).mouseRequest, -1)
        compare(Logic.mouseReplyChanges(worker({ "runFunction": 1, "RESULTS": 1 }), away).mouseRequest, -1)
        var state = mouseState()
        state.updateMousePage = 1000
        compare(Logic.mouseReplyChanges(worker({ "runFunction": 42 }), state).bumpMousePage, 0, "wraps")
    }

    function test_mouseReplySetsInTheOrderThePagesRead() {
        // The pages react to currentMouseInfo; the values they read with it come after.
        var c = Logic.mouseReplyChanges(worker({ "runFunction": 6, "ProfileNo": 2, "qStr_MCU_UUID": "U" }), mouseState())
        compare(Object.keys(c.set).slice(0, 3), ["mouseMacroKeyData", "currentMouseInfo", "profile_No"])
        compare(Object.keys(c.set).slice(-2), ["bgThreadRun", "dev_Type"])
    }

    function test_headsetReplyChanges() {
        // [runFunction, information taken, last action reset]
        var rows = [[1, true, true], [2, true, false], [5, true, true], [7, true, true], [9, true, true],
                    [10, true, true], [3, false, false], [-1, false, false]]
        for (var i = 0; i < rows.length; ++i) {
            var reply = worker({ "Control": 3, "runFunction": rows[i][0], "RESULTS": 1 })
            var set = Logic.headsetReplyChanges(reply, { updateHeadphonePage: 100 }).set
            compare(set.headphoneInfo === reply, rows[i][1], JSON.stringify(rows[i]))
            compare(set.headphone_getlastAction === -1, rows[i][2], JSON.stringify(rows[i]))
            compare(set.updateHeadphonePage, 0, "wraps")
        }
    }

    function test_showWindowAndAutoLaunch() {
        compare(Logic.showWindowRequested(worker({ "Control": 5, "startGUI": 1 })), true)
        compare(Logic.showWindowRequested(worker({ "Control": 5, "startGUI": 0 })), false)
        compare(Logic.showWindowRequested(worker({ "Control": 5 })), false)
        compare(Logic.autoLaunchOn(worker({ "Control": 12, "StartwithWindows": 1 })), true)
        compare(Logic.autoLaunchOn(worker({ "Control": 13, "StartwithWindows": 0 })), false)
    }

    function test_serverInfoChanges() {
        // [reply, updateRunning, mask shown] -> [failed, offered, dongle, notice, hide mask]
        var ok = { "Control": 11, "RESULTS": 1, "appVersion": "1.2.0", "updateApp": 1, "dongle_fw_update": 1,
                   "HomePage-FAQ-Link": "https://faq", "Mouse-ReleaseNote-Link": "https://notes" }
        var rows = [
            [ok, false, true, [false, true, 1, true, true]],
            [ok, true, true, [false, true, 1, false, false]],
            [{ "Control": 11, "RESULTS": 1, "appVersion": "1.2.0", "updateApp": 0, "dongle_fw_update": 0 }, false, false,
             [false, false, undefined, false, false]],
            // Unreachable: the worker still carries the keys of an earlier check.
            [{ "Control": 11, "RESULTS": -1, "appVersion": "1.2.0", "updateApp": 1, "dongle_fw_update": 1 }, false, true,
             [true, false, undefined, false, true]]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i], e = row[3], what = JSON.stringify(row)
            var c = Logic.serverInfoChanges(worker(row[0]), { updateRunning: row[1], maskVisible: row[2] })
            compare(c.set.appVersion, "1.2.0", what)
            compare(c.set.versionCheckFailed, e[0], what)
            compare([c.set.updateAvailable, c.set.updateOffered], [e[1], e[1]], what)
            compare(c.set.updateAppBtnColor, e[1] ? "#880000" : "#313131", what)
            compare(c.set.dongle_fw_update, e[2], what)
            compare(c.showNotice, e[3], what)
            compare(c.hideMask, e[4], what)
            compare(c.workerControl, 5, "the show-window watch is armed again")
            // A device page's request may still wait: the watch is not armed over it.
            compare(Logic.serverInfoChanges(worker(row[0]), { updateRunning: row[1], maskVisible: row[2],
                                                              devicePageShown: true }).workerControl, -1, what)
        }
        var links = Logic.serverInfoChanges(worker(ok), { updateRunning: false, maskVisible: false }).set
        compare([links.dynamicHomePageFAQ_Link, links.dynamicViewReleaseNote_Link, links.dynamicGPUSupport_Link],
                ["https://faq", "https://notes", undefined])
    }

    function test_updateReplyChanges() {
        // The code-7 replies in the worker's order; state: [progress shown, version known].
        // -> [failed, downloading, install, progress to show, version]
        var rows = [
            [{ "Control": 7, "downloadFile": 1, "InstallApp": 0, "new_version": "1.3.0" }, [0, ""],
             [false, true, false, -1, "1.3.0"]],
            [{ "Control": 7, "downloadFile": 1, "InstallApp": 0, "new_version": "1.3.0", "progress": 5 }, [0, "1.3.0"],
             [false, true, false, 5, "1.3.0"]],
            [{ "Control": 7, "downloadFile": 1, "InstallApp": 0, "progress": 4 }, [5, "1.3.0"],
             [false, true, false, -1, "1.3.0"]],
            [{ "Control": 7, "downloadFile": 1, "InstallApp": 1, "updateApp": 0, "new_version": "1.3.0", "progress": 100 },
             [100, "1.3.0"], [false, true, true, -1, "1.3.0"]],
            [{ "Control": 7, "downloadFile": 0, "InstallApp": 0, "RESULTS": -1, "new_version": "1.3.0", "progress": 40 },
             [40, "1.3.0"], [true, false, false, -1, undefined]],
            [{ "Control": 7, "downloadFile": 0, "InstallApp": 0 }, [0, ""], [true, false, false, -1, undefined]],
            [{ "Control": 7, "downloadFile": 0, "InstallApp": 1 }, [0, "1.3.0"], [false, false, true, -1, "1.3.0"]]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i], e = row[2]
            var c = Logic.updateReplyChanges(worker(row[0]), { progress: row[1][0], appNewVersion: row[1][1] })
            compare([c.failed, c.downloading, c.install, c.progress, c.appNewVersion], e, JSON.stringify(row))
        }
    }

    function test_listenerReplyChanges() {
        var record = { "Dev_Type": 1, "GPUindex": 1, "GPU_usage_range": "0_100", "GPU_clock_speed_range": "500_2500" }
        var reading = listener({ "Control": 1, "GPU_Usage": 100, "GPU_ClockSpeed": 1800 })
        var c = Logic.listenerReplyChanges(reading, record, { updateBackground: 0 })
        compare([c.set.gpuUsageValue, c.set.gpuClockSpeedValue, c.set.gpuClockSpeed_Max], [99, 1800, 2500])
        compare(c.mouseRequest, -1)
        compare(Logic.listenerReplyChanges(reading, null, { updateBackground: 0 }).set, {}, "no record: gauges stay")

        // Mouse events: [function, extra keys] -> [window changes besides the info, request with the
        // mouse page shown, request without it]
        var rows = [
            ["Update_BTL", { "btl_percent": 40, "check_charging": 1 }, { btl_Percent: 40, charging_STA: 1 }, -1, -1],
            ["Update_BTL", { "btl_percent": 101, "check_charging": 0 }, { charging_STA: 0 }, -1, -1],
            ["Profile_Cycle", { "Delay": 1, "Data0": 3 }, {}, 6, -1],
            ["DPI_Change", { "Delay": 1 }, {}, 13, -1],
            ["", { "Delay": -1, "ErrorOpenDevice": 0 }, {}, -1, -1]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i]
            var m = Logic.copyMap(row[1])
            m["Control"] = 2
            m["function"] = row[0]
            var reply = listener(m)
            compare(Logic.listenerReplyChanges(reply, null, { updateBackground: 100, mousePageShown: false })
                    .mouseRequest, row[4], "no mouse page: " + JSON.stringify(row))
            c = Logic.listenerReplyChanges(reply, null, { updateBackground: 100, mousePageShown: true })
            var set = Logic.copyMap(c.set)
            verify(set.updateBackgroundInfo === reply, JSON.stringify(row))
            compare(set.updateBackground, 0, "wraps")
            delete set.updateBackgroundInfo
            delete set.updateBackground
            compare(set, row[2], JSON.stringify(row))
            compare(c.mouseRequest, row[3], JSON.stringify(row))
        }
    }

    function test_hookReplyChanges() {
        var hold = { "Action": "Hold", "device": "KEYBOARD", "SendMacroKey": 1, "Key": "A", "runKeyFunction": 0, "Control": 1 }
        var release = { "Action": "Release", "device": "KEYBOARD", "SendMacroKey": 1, "Key": "A", "runKeyFunction": 0, "Control": 1 }
        // [reply, last record, index] -> [record taken, index after]
        var rows = [
            [hold, { "": 0 }, -1, true, 0],
            [hold, hold, 3, false, undefined],
            [release, hold, 3, true, 4],
            [release, hold, 99, true, 0]
        ]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i]
            var reply = hook(row[0])
            var set = Logic.hookReplyChanges(reply, { dictDataMacroRecord: hook(row[1]), addMacro_Index: row[2] }).set
            compare(set.dictDataMacroRecord === reply, row[3], JSON.stringify(row))
            compare(set.addMacro_Index, row[4], JSON.stringify(row))
        }
        var key = hook({ "runKeyFunction": 0, "SendMacroKey": 0, "KeyFunction": "Ctrl+C", "RESULTS": 1, "Control": 2 })
        compare(Logic.hookReplyChanges(key, { dictDataMacroRecord: {}, addMacro_Index: 0 }).set, { key_function: "Ctrl+C" })
        compare(Logic.hookReplyChanges(hook({ "Control": 2, "StopMacro": 1 }), { dictDataMacroRecord: {}, addMacro_Index: 0 }).set, {})
        compare(Logic.hookReplyChanges(key, { dictDataMacroRecord: {}, addMacro_Index: 0 }).notice, "")
        // A combination of more keys than a button takes: said, the key field kept.
        var why = "A mouse button takes two keys, a modifier and a key: Ctrl+Shift+V was not taken."
        var refused = Logic.hookReplyChanges(hook({ "Control": 2, "runKeyFunction": 0, "SendMacroKey": 0, "RESULTS": -1,
                                                    "Refused": why }), { dictDataMacroRecord: {}, addMacro_Index: 0 })
        compare(refused.set, {})
        compare(refused.notice, why)
    }
}
