import QtQuick 2.15
import "qrc:/components/MainLogic.js" as Logic

// Stand-in for the main window and the mouse page around the customisation
// panels: the window properties they read, the three panel loaders of the
// page, and the page's reply steps that call into the panels. Replies of the
// hook are turned into window properties as the main window does.
Item {
    id: root
    width: 1440
    height: 740

    property real ratio_w: 1
    property real ratio_h: 1
    property var dictDataforMouseWorker: ({ "runFunction": -1, "currentHID_Path": "/dev/hidraw-sim0",
                                            "Vendor_ID": "2DBF", "Product_ID": "5038", "Usage_Page": "FF00",
                                            "Usage": "0" })
    property var mouseFunctionSettings: ({ "runFunction": 199, "currentHID_Path": "", "launch": -1,
                                           "software_path": "", "webside_path": "",
                                           "keyboard_func": ["", ""], "currentButton": 0 })
    property var currentMouseInfo: ({ "runFunction": -1 })
    property var mouseMacroKeyData: ({ "runFunction": -1 })
    property var userMouseProfileData: ({ "runFunction": -1 })
    property var gameMatrix: []
    property var dictDataMacroRecord: ({})
    property int addMacro_Index: -1
    property string key_function: ""
    property bool startKeyboardHook: false
    property bool isSetKeyboardFunction: false
    property int profile_No: 0
    property int updateMouseDPI: 0
    property bool maskShown: false

    property string currentMouseUUID: ""
    // The window's listener request: the mode and the shown mouse.
    function listenerRequest(control) {
        var d = { "Control": control }
        if (control === 2) {
            d["currentHID_Path"] = dictDataforMouseWorker["currentHID_Path"]
            d["vendor_id"] = dictDataforMouseWorker["Vendor_ID"]
            d["product_id"] = dictDataforMouseWorker["Product_ID"]
            d["qStr_MCU_UUID"] = currentMouseUUID
            d["mouseProfile"] = profile_No
        }
        return d
    }
    property int requestSerial: 0
    function sendToWorker(map) {
        requestSerial += 1
        map["requestId"] = requestSerial
        orvanta_worker.receiveDataFromQML(map)
        return requestSerial
    }
    readonly property var mouseDeviceKeys: ["currentHID_Path", "Vendor_ID", "Product_ID", "Usage_Page", "Usage"]
    function mouseRequestMap(keys) {
        var d = {}
        for (var i = 0; i < mouseDeviceKeys.length; ++i)
            if (dictDataforMouseWorker[mouseDeviceKeys[i]] !== undefined)
                d[mouseDeviceKeys[i]] = dictDataforMouseWorker[mouseDeviceKeys[i]]
        if (keys)
            for (var k in keys)
                d[k] = keys[k]
        return d
    }
    function showMaskBusy(maskOpacity) { maskShown = true }
    function hideMask() { maskShown = false }

    property alias editPage: page
    property alias buttonPanel: buttonPanelLoader.item
    property alias macroPanel: macroPanelLoader.item
    property alias profilePanel: profilePanelLoader.item

    // Hook events and key combinations through the main window's own rule
    // (repeats dropped there), applied as the main window applies it.
    Connections {
        target: keyboardHook
        function onDataChanged(r) {
            var c = Logic.hookReplyChanges(r, { dictDataMacroRecord: root.dictDataMacroRecord,
                                                addMacro_Index: root.addMacro_Index })
            for (var k in c.set)
                root[k] = c.set[k]
        }
    }

    Item {
        id: page
        anchors.fill: parent
        property bool failureShown: false
        property alias buttonPanelLoader: buttonPanelLoader
        property alias macroPanelLoader: macroPanelLoader
        property alias profilePanelLoader: profilePanelLoader
        property int settingsShownCount: 0
        function showSettings(shown) { if (shown) settingsShownCount += 1 }

        function callPanels(name, arg) {
            var loaders = [buttonPanelLoader, macroPanelLoader, profilePanelLoader]
            for (var i = 0; i < loaders.length; ++i) {
                var item = loaders[i].item
                if (item && typeof item[name] === "function")
                    item[name](arg)
            }
        }
        // The page's reply steps, as far as they reach the panels. What a test
        // hands in reaches them as the worker sends it: naming the request it
        // answers and the mouse.
        function deliver(reply) {
            var r = orvanta_worker.answer(reply)
            var fn = parseInt(r["runFunction"])
            if (fn === 6 || fn === 7 || fn === 16)
                root.mouseMacroKeyData = r
            if (fn === 1 || fn === 6)
                root.userMouseProfileData = r["userData"] === undefined ? ({}) : r["userData"]
            root.currentMouseInfo = r
            callPanels("hideHookCover")
            if (fn !== 46 && fn !== 299)
                root.hideMask()
            if (fn === 6)
                callPanels("markLinkedProfiles", r)
            if (fn === 299)
                callPanels("applyStatus", r)
            callPanels("handleMouseReply", r)
            callPanels("clearTextFields")
            if (parseInt(r["RESULTS"]) === -1 && fn !== 6)
                failureShown = true
            else
                callPanels("updateButtonLabels", r)
        }

        Loader { id: profilePanelLoader; anchors.left: parent.left; width: 300; height: parent.height
                 source: "qrc:/components/mouse/MouseProfilePanel.qml" }
        Loader { id: buttonPanelLoader; anchors.fill: parent; source: "qrc:/components/mouse/MouseButtonPanel.qml" }
        Loader { id: macroPanelLoader; anchors.fill: parent; source: "qrc:/components/mouse/MouseMacroPanel.qml" }
    }
}
