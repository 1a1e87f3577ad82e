import QtQuick 2.15

// Shared by the tst_mouse_*.qml files: the main window with one simulated
// mouse chosen and its page filled by a full reply, and the reply maps the
// worker would send.
QtObject {
    id: fixture
    property var win: null
    property var page: null

    // The keys of a mouse record in the worker's device list.
    function mouseRecord(color, bus) {
        return { "Path": "/dev/hidraw-sim0", "Vendor_ID": "2DBF", "Product_ID": bus === "2.4G" ? "5036" : "5038",
                 "Usage_Page": "FF00", "Usage": "1", "Manufacturer": "Zentavo", "SerialNumber": "", "Product": "KP30",
                 "Interface": "1", "BusType": 1, "mouse_color": color, "name": "Selvane KP30 Wireless Gaming Mouse",
                 "BusTypeName": bus, "current_MCU_UUID": fixture.uuid }
    }
    function enumeration(first, second) {
        return { "Control": 0, "gpuNum": 0, "mouseNum": 1, "headphoneNum": 0,
                 "mouseDevice": { "mouseNum": 1, "BatteryLevel_First": first, "BatteryLevel_Second": second,
                                  "MOUSE0": mouseRecord("Black", "2.4G") } }
    }
    // As the worker sends them: identifiers as numbers, the chip identifier as 32 hexadecimal digits.
    readonly property string uuid: "D1F91F6609AEAA98517C86E725F87748"
    function fullReply(fn, extra) {
        var r = { "Control": 2, "runFunction": fn, "RESULTS": 1, "ProfileNo": 2, "DPI_Quantity": 4, "DPI_Level": 2,
                  "vendor_id": 0x2DBF, "product_id": 0x5036, "qStr_MCU_UUID": uuid, "devpath": "/dev/hidraw-sim0",
                  "BusTypeName": "2.4G", "name": "Selvane KP30 Wireless Gaming Mouse", "ReportRate_wired": 2000,
                  "ReportRate_RF": 500, "LOD": 2, "Snap": 0,
                  "Get_ARGB_DATA0": 6, "Get_ARGB_DATA1": 3, "Get_ARGB_DATA2": 129, "Get_ARGB_DATA3": 2,
                  "Get_ARGB_DATA4": 0, "Get_ARGB_DATA5": 255, "Get_ARGB_DATA6": 0 }
        for (var n = 1; n <= 5; ++n) {
            r["DPI" + n + "_X"] = 400 * n
            r["DPI" + n + "_Y"] = 400 * n + 50
            r["DPI" + n + "_LED_R"] = 10 * n
            r["DPI" + n + "_LED_G"] = 20 * n
            r["DPI" + n + "_LED_B"] = 30 * n
        }
        if (extra)
            for (var k in extra)
                r[k] = extra[k]
        return r
    }
    function workerRequests(fn) {
        var out = []
        for (var i = 0; i < orvanta_worker.requests.length; ++i) {
            var q = orvanta_worker.requests[i]
            if (q["Control"] === 2 && q["runFunction"] === fn)
                out.push(q)
        }
        return out
    }
    function requestsWithControl(control) {
        var out = []
        for (var i = 0; i < orvanta_worker.requests.length; ++i)
            if (orvanta_worker.requests[i]["Control"] === control)
                out.push(orvanta_worker.requests[i])
        return out
    }
    // Returns an error text, or "" when the page is up.
    function open() {
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        background_listen.clearCalls()
        var component = Qt.createComponent("qrc:/main.qml")
        if (component.status !== Component.Ready)
            return component.errorString()
        win = component.createObject(null)
        win.visible = true
        orvanta_worker.emitReply(enumeration(0, 100))
        win.chooseDevice(0)
        page = win.dynamicPageMouse.item
        if (page === null)
            return "no page"
        orvanta_worker.emitReply(fullReply(6, {}))
        orvanta_worker.clearRequests()
        background_listen.clearRequests()
        background_listen.clearCalls()
        return ""
    }
    function close() {
        if (win)
            win.destroy()
        win = null
        page = null
    }
}
