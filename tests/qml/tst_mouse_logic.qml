import QtQuick 2.15
import QtTest 1.15
import "qrc:/js/mouseLogic.js" as ML

// The mouse page's pure rules, as tables.
TestCase {
    name: "MouseLogic"

    function table(fn, rows) {
        for (var i = 0; i < rows.length; ++i) {
            var args = rows[i].slice(0, rows[i].length - 1)
            compare(fn.apply(null, args), rows[i][rows[i].length - 1], JSON.stringify(rows[i]))
        }
    }

    function test_batteryColour() {
        table(ML.batteryColor, [
            [5, 20, 50, "#FF0000"], [20, 20, 50, "#FF0000"], [21, 20, 50, "#FFD600"],
            [50, 20, 50, "#FFD600"], [51, 20, 50, "#00FF1A"], [100, 30, 60, "#00FF1A"], [30, 30, 60, "#FF0000"]
        ])
    }

    function test_thresholdsFromTheDevice() {
        var rows = [[0, 100, [20, 50]], [100, 0, [20, 50]], [1, 99, [1, 99]], [30, 70, [30, 70]],
                    [undefined, "x", [20, 50]], [-5, 50, [20, 50]]]
        for (var i = 0; i < rows.length; ++i)
            compare(ML.sanitizeThresholds(rows[i][0], rows[i][1]), rows[i][2], JSON.stringify(rows[i]))
    }

    function test_batteryHandles() {
        // [moved upper?, first, second, value] -> [first, second]
        var rows = [
            [false, 20, 50, 60, [40, 50]],    // lower pushed onto the upper: 10 below
            [false, 20, 50, 30, [30, 50]],
            [false, 20, 50, 0, [10, 50]],     // never 0: a stored 0 reads as "not set"
            [true, 20, 50, 100, [20, 90]],    // the upper stays at or below 90
            [true, 40, 50, 40, [40, 50]],     // upper onto the lower: back to 10 above it
            [true, 50, 70, 30, [50, 60]],     // upper below the lower: the lower stays
            [true, 40, 50, 30, [40, 50]],
            [true, 20, 50, 10, [20, 30]],
            [true, 80, 90, 50, [80, 90]],     // the highest lower handle still leaves room
            [true, 20, 50, 74, [20, 70]]      // steps of 10
        ]
        for (var i = 0; i < rows.length; ++i)
            compare(ML.batteryHandles(rows[i][0], rows[i][1], rows[i][2], rows[i][3]), rows[i][4], JSON.stringify(rows[i]))
    }

    function test_lowBatteryNotice() {
        // [percent, notified before] -> [notify now, notified after]
        var rows = [[19, false, [true, true]], [19, true, [false, true]], [20, false, [false, false]],
                    [20, true, [false, true]], [21, true, [false, false]], [80, false, [false, false]]]
        for (var i = 0; i < rows.length; ++i)
            compare(ML.lowBatteryStep(rows[i][0], rows[i][1]), rows[i][2], JSON.stringify(rows[i]))
        compare(ML.percentText(55), "55%")
        compare(ML.percentText(101), "")
        compare(ML.percentText(-1), "")
    }

    function test_versionTexts() {
        table(ML.coreVersionText, [[40, "Error"], [41, "041"], [65, "065"], [79, "079"], [80, "Error"], [undefined, "Error"]])
        table(ML.rfVersionText, [[30, "Error"], [31, "031"], [45, "045"], [80, "Error"], ["x", "Error"]])
        compare(ML.updatedVersionTexts(66, 45), ["066", "045"])
        compare(ML.updatedVersionTexts("66", "45"), ["066", "045"])
        compare(ML.updatedVersionTexts(50, 45), ["050", "045"], "out of range: the texts as they came")
    }

    function test_rateTable() {
        var rows = [[250, 32, 32], [500, 16, 16], [1000, 8, 8], [2000, 4, 8], [4000, 2, 8], [8000, 1, 8], [125, 8, 8], [0, 8, 8]]
        for (var i = 0; i < rows.length; ++i) {
            compare(ML.usbTypeId(rows[i][0]), rows[i][1], "usb " + rows[i][0])
            compare(ML.wifiTypeId(rows[i][0]), rows[i][2], "wifi " + rows[i][0])
        }
        table(ML.usbRateFromPosition, [[0, 250], [4.9, 250], [5, 500], [19, 500], [20, 1000], [59, 1000],
                                       [60, 2000], [149, 2000], [150, 4000], [299, 4000], [300, 8000], [400, 8000]])
        table(ML.rfRateFromFraction, [[0, 250], [0.12, 250], [0.125, 500], [0.66, 500], [2 / 3, 500], [0.7, 1000], [1, 1000]])
    }

    function test_dpiSnappingAndClamping() {
        table(ML.snapDpi, [[100, 100], [0, 100], [12400, 12500], [12374, 12250], [12375, 12500], [1600, 1500],
                           [1625, 1750], [26000, 26000], [27000, 26000], ["x", 100]])
        table(ML.limitDpiText, [["30000", "26000"], ["26000", "26000"], ["123456", "12345"], ["", ""], ["8a0", "80"]])
        table(ML.clampDpi, [["", 800, 800], ["", undefined, 100], ["0", 800, 100], ["50", 800, 100],
                            ["1600", 800, 1600], ["30000", 800, 26000], ["abc", 1200, 1200]])
    }

    function test_powerEntriesFromTheReply() {
        table(ML.sleepIndexFromReply, [[0, 1], [1, 0], [3, 2], [8, 7], [9, 1], [undefined, 1]])
        table(ML.ecoIndexFromReply, [[1, 1], [2, 0], [4, 2], [8, 6], [9, 1], ["x", 1]])
        compare(ML.sleepList[ML.sleepIndexFromReply(0)], "02")
        compare(ML.ecoList[ML.ecoIndexFromReply(1)], "30")
    }

    function test_connection() {
        var rows = [["2.4G", 1, "2.4G - 1000 Hz"], ["USB", 2, "USB - 8000 Hz"], ["Bluetooth", 3, "Bluetooth - 125 Hz"],
                    ["Update Dongle FW", 0, "Update Dongle FW - "], ["Update Mouse FW", 0, "Update Mouse FW - "], ["", 0, ""]]
        for (var i = 0; i < rows.length; ++i) {
            var c = ML.connection(rows[i][0], 8000, 1000)
            compare(c.type, rows[i][1], rows[i][0])
            compare(c.mode, rows[i][2], rows[i][0])
        }
        table(ML.connectionIcon, [[1, "qrc:/icon/mouse/icon_2.4.svg"], [2, "qrc:/icon/mouse/icon_cable.svg"],
                                  [3, "qrc:/icon/mouse/icon_bluetooth.svg"], [0, ""]])
        table(ML.connectionText, [[1, "2.4G"], [2, "Wired"], [3, "Bluetooth"], [7, "Bluetooth"], [0, ""]])
    }

    function test_lightingRules() {
        table(ML.argbFunction, [[1, 128], [2, 128], [3, 129], [4, 129], [5, 128], [6, 128], [7, 128], [8, 128]])
        table(ML.usesColour, [[1, true], [6, true], [7, false], [8, false]])
        // speed 1..4 (out of range clamps)
        table(ML.breathingStepMs, [[1, 200], [2, 120], [3, 60], [4, 20], [9, 20]])
        table(ML.movingBarsMs, [[1, 3500], [2, 2800], [3, 2000], [4, 1200]])
        table(ML.blinkMs, [[1, 2000], [2, 1000], [3, 500], [4, 300], [0, 2000]])
        table(ML.doubleBlinkStepMs, [[1, 102], [2, 82], [3, 62], [4, 42]])
        table(ML.doubleBlinkPauseMs, [[1, 1078], [2, 878], [3, 678], [4, 478]])
        table(ML.colorShiftMs, [[1, 3000], [2, 1200], [3, 500], [4, 100]])
        table(ML.rainbowMs, [[1, 10000], [2, 7500], [3, 5000], [4, 2500]])
        table(ML.previewOpacity, [[8, 1], [4, 0.5], [0, 0.1], [1, 0.125]])
    }

    function test_hexColours() {
        var rows = [["00FF00", { r: 0, g: 255, b: 0 }], ["#0a0B0c", { r: 10, g: 11, b: 12 }], ["00FF0", null],
                    ["", null], ["GGGGGG", null], ["00FF001", null], [undefined, null]]
        for (var i = 0; i < rows.length; ++i)
            compare(ML.parseHex6(rows[i][0]), rows[i][1], String(rows[i][0]))
        // The colour that last lit, as the worker adds it to a lighting read
        // that shows black: only a whole, non-black colour counts.
        var lit = [[{ "LastLit_R": 0, "LastLit_G": 255, "LastLit_B": 0 }, { r: 0, g: 255, b: 0 }],
                   [{ "LastLit_R": 0, "LastLit_G": 0, "LastLit_B": 0 }, null],
                   [{ "LastLit_R": 10, "LastLit_G": 20 }, null],
                   [{ "LastLit_R": 256, "LastLit_G": 0, "LastLit_B": 0 }, null],
                   [{ "LastLit_R": -1, "LastLit_G": 9, "LastLit_B": 9 }, null],
                   [{ "LastLit_R": "x", "LastLit_G": 9, "LastLit_B": 9 }, null], [{}, null]]
        for (var k = 0; k < lit.length; ++k)
            compare(ML.litColour(lit[k][0]), lit[k][1], JSON.stringify(lit[k][0]))
        table(ML.rgbToHex, [[255, 255, 255, "FFFFFF"], [0, 255, 0, "00FF00"], [10, 11, 12, "0A0B0C"], [300, -1, 0, "FF0000"]])
        // Round trips through the picker's coordinates.
        var colours = [[255, 0, 0], [0, 255, 0], [12, 200, 90], [255, 255, 255], [0, 0, 0], [128, 64, 200]]
        for (var j = 0; j < colours.length; ++j) {
            var c = colours[j]
            var hsv = ML.rgbToHsv(c[0], c[1], c[2])
            var back = ML.hsvToRgb(hsv.h, hsv.s, hsv.v)
            compare([back.r, back.g, back.b], c, JSON.stringify(c))
        }
    }
}
