import QtQuick 2.15
import QtTest 1.15
import "qrc:/js/mouseEditLogic.js" as EL

// The pure helpers of the customisation editors, as tables.
TestCase {
    name: "MouseEditLogic"

    function names(list) { return list.map(function(e) { return e["GameName"] }) }
    function apps(nameList) {
        return nameList.map(function(n, i) { return { "AppID": String(100 + i), "GameName": n } })
    }

    function test_sort_data() {
        return [
            { tag: "case ignored", input: ["beta", "Alpha", "gamma"], asc: ["Alpha", "beta", "gamma"] },
            { tag: "accents ignored", input: ["Émile", "Eagle", "Ezra"], asc: ["Eagle", "Émile", "Ezra"] },
            { tag: "numbers by value", input: ["Game 10", "Game 2", "Game 1"], asc: ["Game 1", "Game 2", "Game 10"] },
            { tag: "leading zeros", input: ["Track 010", "Track 9", "Track 011"], asc: ["Track 9", "Track 010", "Track 011"] },
            { tag: "long numbers", input: ["v12345678901234567890", "v9"], asc: ["v9", "v12345678901234567890"] },
            { tag: "mixed case and accents with numbers", input: ["gáme 11", "Game 2", "game 10"], asc: ["Game 2", "game 10", "gáme 11"] },
            { tag: "prefix first", input: ["Portal 2", "Portal"], asc: ["Portal", "Portal 2"] },
            { tag: "equal names keep their order", input: ["Doom", "DOOM", "doom"], asc: ["Doom", "DOOM", "doom"] },
            { tag: "empty list", input: [], asc: [] }
        ]
    }
    function test_sort(data) {
        compare(names(EL.sortApps(apps(data.input), true)), data.asc)
        // Descending is the reverse for distinct keys; equal keys keep their order.
        var desc = names(EL.sortApps(apps(data.input), false))
        compare(desc.length, data.asc.length)
        if (data.tag !== "equal names keep their order")
            compare(desc, data.asc.slice().reverse())
    }

    function test_sortKeepsOneEntryPerAppID() {
        var list = [{ "AppID": "730", "GameName": "CS" }, { "AppID": "730", "GameName": "CS again" },
                    { "AppID": "", "GameName": "Tool" }, { "AppID": "", "GameName": "Tool" },
                    { "AppID": "", "GameName": "Other" }]
        compare(names(EL.sortApps(list, true)), ["CS", "Other", "Tool"])
    }

    function test_filter_data() {
        return [
            { tag: "name, any case", text: "cOUNTER", expect: ["Counter-Strike"] },
            { tag: "AppID", text: "570", expect: ["Dota"] },
            { tag: "trimmed", text: "  dota ", expect: ["Dota"] },
            { tag: "empty shows all", text: "", expect: ["Counter-Strike", "Dota"] },
            { tag: "no match", text: "zzz", expect: [] }
        ]
    }
    function test_filter(data) {
        var list = [{ "AppID": "730", "GameName": "Counter-Strike" }, { "AppID": "570", "GameName": "Dota" }]
        compare(names(EL.filterApps(list, data.text)), data.expect)
    }

    function test_cleanKeyText_data() {
        return [
            { tag: "spaces", input: "Ctrl + V", output: "Ctrl+V" },
            { tag: "replacement characters", input: "Ctrl+\uFFFDC", output: "Ctrl+C" },
            { tag: "dots and backspace", input: "Shift.+\bA", output: "Shift+A" },
            { tag: "tabs and newlines", input: "\tF5\n", output: "F5" },
            { tag: "empty", input: "", output: "" }
        ]
    }
    function test_cleanKeyText(data) {
        compare(EL.cleanKeyText(data.input), data.output)
    }

    function test_splitCombination_data() {
        return [
            { tag: "modifier and key", input: "Ctrl+C", parts: ["Ctrl", "C"] },
            { tag: "plus as key", input: "Ctrl++", parts: ["Ctrl", "+"] },
            { tag: "no plus", input: "F5", parts: ["F5", ""] }
        ]
    }
    function test_splitCombination(data) {
        compare(EL.splitCombination(data.input), data.parts)
    }

    function test_localPathFromUrl_data() {
        return [
            { tag: "plain file address", url: "file:///usr/bin/game", path: "/usr/bin/game" },
            { tag: "escaped characters", url: "file:///home/u/My%20Games/r%C3%A9sum%C3%A9.sh", path: "/home/u/My Games/résumé.sh" },
            { tag: "escaped hash kept in the name", url: "file:///opt/a%23b/run", path: "/opt/a#b/run" },
            { tag: "localhost", url: "file://localhost/opt/x", path: "/opt/x" },
            { tag: "drive letter", url: "file:///C:/Program%20Files/x.exe", path: "C:/Program Files/x.exe" },
            { tag: "other host", url: "file://server/share/x.exe", path: "//server/share/x.exe" },
            { tag: "plain path", url: "/usr/bin/game", path: "/usr/bin/game" },
            { tag: "upper-case scheme", url: "FILE:///tmp/x", path: "/tmp/x" },
            { tag: "web address refused", url: "https://example.org/x.exe", path: "" },
            { tag: "bad escape refused", url: "file:///tmp/%E0%A4%A", path: "" },
            { tag: "nul refused", url: "file:///tmp/a%00b", path: "" },
            { tag: "empty", url: "", path: "" }
        ]
    }
    function test_localPathFromUrl(data) {
        compare(EL.localPathFromUrl(data.url), data.path)
    }

    function test_webAddress_data() {
        return [
            { tag: "https", text: "https://example.org/help", ok: true },
            { tag: "http with port, query, fragment", text: "HTTP://Example.org:8080/a?b=1#c", ok: true },
            { tag: "bare host read as http", text: "example.org", ok: true },
            { tag: "bare host with port and path", text: "example.org:8080/x", ok: true },
            { tag: "white space around", text: "  https://example.org  ", ok: true },
            { tag: "user in the address", text: "https://me@example.org", ok: true },
            { tag: "bracketed address", text: "http://[::1]:80/", ok: true },
            { tag: "file", text: "file:///etc/passwd", ok: false },
            { tag: "script", text: "javascript:alert(1)", ok: false },
            { tag: "mail", text: "mailto:a@example.org", ok: false },
            { tag: "other scheme", text: "smb://host/share", ok: false },
            { tag: "local path", text: "/etc/passwd", ok: false },
            { tag: "drive path", text: "C:\\Windows\\x.exe", ok: false },
            { tag: "no host", text: "https://", ok: false },
            { tag: "no slashes", text: "http:example.org", ok: false },
            { tag: "space inside", text: "example .org", ok: false },
            { tag: "empty", text: "", ok: false },
            { tag: "missing", text: undefined, ok: false }
        ]
    }
    function test_webAddress(data) {
        compare(EL.isOpenableWebAddress(data.text), data.ok)
    }

    function test_macroSlots() {
        compare(EL.macroSlotName(2), "Macro 02")
        compare(EL.macroSlotName(10), "Macro 10")
        var f = EL.emptySlotFlags()
        compare(f.length, 41)
        f[1] = 1; f[3] = 1
        compare(EL.lowestFreeSlot(f), 2)
        for (var i = 1; i <= 40; ++i)
            f[i] = 1
        compare(EL.lowestFreeSlot(f), -1)
    }

    function test_buttonsWithLostMacros() {
        var labels = ["Left Click", "Macro 01", "Middle", "Macro 02", "Forward", "Scroll Up", "Scroll Down", "", "Macro 03"]
        compare(EL.buttonsWithLostMacros(labels, ["Macro 02"]), [2, 8])
        compare(EL.buttonsWithLostMacros(labels, ["Macro 01", "Macro 02", "Macro 03"]), [])
    }

    function test_labels() {
        compare(EL.labelForClass(66, 3, 0), "DPI Cycle")
        compare(EL.labelForClass(0, 3, 0), "Disable")
        compare(EL.labelForClass(65, 3, 0), "Profile Cycle")
        compare(EL.labelForClass(64, 3, 2), "Right Click")
        compare(EL.labelForClass(255, 4, 0), "Backward")
        compare(EL.labelForClass(255, 9, 0), "DPI Cycle")
        compare(EL.defaultClass(9), 66)
        compare(EL.defaultClass(5), 255)
    }

    function test_buttonStateFromReply() {
        var r = { "CurrentProfileButtons_DATA0": 255, "CurrentProfileButtons_DATA1": 64,
                  "CurrentProfileButtons_DATA2": 2, "CurrentProfileButtons_DATA3": 0,
                  "CurrentProfileButtons_DATA4": 64, "CurrentProfileButtons_DATA5": 65,
                  "CurrentProfileButtons_DATA6": 255, "CurrentProfileButtons_DATA7": 0,
                  "CurrentProfileButtons_DATA8": 66, "DisableButton_4": "Browser",
                  "ReDefinedKEY_DATA3": 0, "ReDefinedKEY_DATA4": 1, "ReDefinedKEY_DATA5": 0,
                  "ReDefinedKEY_DATA12": 1, "ReDefinedKEY_DATA13": "Ctrl", "ReDefinedKEY_DATA14": "C" }
        var st = EL.buttonStateFromReply(r, { 2: "Jump" })
        compare(st.labels, ["Left Click", "Left Click", "Jump", "Browser", "Ctrl+C", "Profile Cycle", "Scroll Down", "Disable", "DPI Cycle"])
        compare(st.flags, [1, 1, 0, 0, 0, 0, 0, 0, 0])
        compare(EL.buttonStateFromReply({}, null), null)
    }

    function test_macrosFromReply() {
        var r = { "mk_ListSize": 4,
                  "mk_AllData0": { "macroKey_index": 3, "macroName": "Macro 03", "Actions": [{ "key": "A" }] },
                  "mk_AllData1": { "macroKey_index": 41, "macroName": "bad slot" },
                  "mk_AllData2": "not a map",
                  "mk_AllData3": { "macroKey_index": 3, "macroName": "same slot again" } }
        var rows = EL.macrosFromReply(r)
        compare(rows.length, 1)
        compare(rows[0].slot, 3)
        compare(rows[0].actions.length, 1)
    }

    function test_gameListRequestKeys() {
        var list = [{ "AppID": "730", "GameName": "CS", "InstallDir": "/g/cs", "ACFPath": "/a", "IconPath": "/i",
                      "ProfileNum": "3", "OpacityVisible": false }]
        var keys = EL.gameListRequestKeys(list, ["A", "B", "C", "D"], "B")
        compare(keys["runFunction"], 41)
        compare(keys["AppIDList"], ["730"])
        compare(keys["730"], ["730", "CS", "/g/cs", "/a", "/i", 3, true, false])
        compare(keys["profileName"], ["A", "B", "C", "D"])
        compare(keys["currentProfileName"], "B")
        compare(keys["CheckBoxChanged"], 0)
    }

    function test_profileNamesFrom() {
        var cur = ["Profile 2", "Profile 3", "Profile 4", "Profile 5"]
        compare(EL.profileNamesFrom(["W", "", "Y", "Z"], cur), ["W", "Profile 3", "Y", "Z"])
        compare(EL.profileNamesFrom("nope", cur), cur)
        compare(EL.profileNamesFrom(["one"], cur), cur)
    }
}
