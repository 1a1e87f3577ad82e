import QtQuick 2.15
import QtTest 1.15

// A small page that asks "orvanta_worker" for a mouse operation and shows
// the answer, driven end to end through the fakes.
TestCase {
    id: testCase
    name: "Harness"
    width: 400
    height: 200
    // TestCase is invisible by default, and an invisible item gets no clicks.
    visible: true
    when: windowShown

    Item {
        id: page
        anchors.fill: parent
        property var dictDataforMouseWorker: ({ "currentHID_Path": "/dev/hidraw-sim0" })
        property string status: ""
        property int gameCount: 0

        Rectangle {
            id: dpiButton
            width: 120
            height: 40
            color: "#313131"
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    page.dictDataforMouseWorker["Control"] = 2
                    page.dictDataforMouseWorker["runFunction"] = 9
                    page.dictDataforMouseWorker["DPI_Level"] = 3
                    page.status = "busy"
                    orvanta_worker.receiveDataFromQML(page.dictDataforMouseWorker)
                }
            }
        }

        Connections {
            target: orvanta_worker
            function onDataChanged(data) {
                if (data["Control"] !== 2)
                    return
                page.status = data["RESULTS"] === 1 ? "done" : "Unable to Complete Action"
            }
            function onDataListChanged(dataList) {
                page.gameCount = dataList["gameIDList"].length
            }
        }
    }

    SignalSpy {
        id: keySpy
        target: keyboardHook
        signalName: "dataChanged"
    }

    SignalSpy {
        id: dataSpy
        target: orvanta_worker
        signalName: "dataChanged"
    }

    function init() {
        orvanta_worker.clearRequests()
        orvanta_worker.clearCalls()
        page.status = ""
        dataSpy.clear()
    }

    function test_requestGoesOutAndReplyComesBack() {
        mouseClick(dpiButton)
        compare(orvanta_worker.requestCount, 1)
        var sent = orvanta_worker.lastRequest
        compare(sent["Control"], 2)
        compare(sent["runFunction"], 9)
        compare(sent["DPI_Level"], 3)
        compare(sent["currentHID_Path"], "/dev/hidraw-sim0")
        compare(page.status, "busy")

        orvanta_worker.emitReply({ "Control": 2, "runFunction": 9, "RESULTS": 1 })
        compare(page.status, "done")
        orvanta_worker.emitReply({ "Control": 2, "runFunction": 9, "RESULTS": -1 })
        compare(page.status, "Unable to Complete Action")
        orvanta_worker.emitReply({ "Control": 11, "RESULTS": 1 })
        compare(page.status, "Unable to Complete Action")
    }

    function test_everyRequestIsRecordedInOrder() {
        orvanta_worker.receiveDataFromQML({ "Control": 0 })
        orvanta_worker.receiveDataFromQML({ "Control": 11 })
        compare(orvanta_worker.requestCount, 2)
        compare(orvanta_worker.requests[0]["Control"], 0)
        compare(orvanta_worker.requests[1]["Control"], 11)
        orvanta_worker.clearRequests()
        compare(orvanta_worker.requestCount, 0)
        compare(Object.keys(orvanta_worker.lastRequest).length, 0)
    }

    function test_setDataEmitsOnlyOnChange() {
        orvanta_worker.setData({ "a": 1 })
        orvanta_worker.setData({ "a": 1 })
        compare(dataSpy.count, 1)
        compare(orvanta_worker.getData()["a"], 1)
        orvanta_worker.setData({ "a": 2 })
        compare(dataSpy.count, 2)
    }

    function test_listRepliesAndWorkerCalls() {
        orvanta_worker.emitListReply({ "gameIDList": ["220", "30"] })
        compare(page.gameCount, 2)
        orvanta_worker.runWithOrWithoutGUI("1")
        compare(orvanta_worker.callCount("runWithOrWithoutGUI"), 1)
        compare(orvanta_worker.calls[0], "runWithOrWithoutGUI(1)")
    }

    function test_threadObjectsRecordStartAndStop() {
        background_listen.clearCalls()
        compare(background_listen.running, false)
        background_listen.receiveDataFromQML({ "Control": 2, "mouseNum": 1 })
        background_listen.start()
        background_listen.start()
        compare(background_listen.running, true)
        compare(background_listen.startCount, 2)
        background_listen.stopThread()
        compare(background_listen.running, false)
        compare(background_listen.stopCount, 1)
        compare(background_listen.calls, ["start", "start", "stopThread"])
        compare(background_listen.lastRequest["mouseNum"], 1)

        keyboardHook.receiveDataFromQML({ "Control": 1 })
        keyboardHook.start()
        keyboardHook.emitReply({ "Control": 1, "Action": "Hold", "Key": "A", "device": "KEYBOARD" })
        compare(keySpy.count, 1)
        compare(keySpy.signalArguments[0][0]["Key"], "A")
        compare(keyboardHook.dataList, undefined)
    }

    function test_programResourcesAreReachable() {
        var xhr = new XMLHttpRequest()
        xhr.open("GET", "qrc:/main.qml", false)
        xhr.send()
        verify(xhr.responseText.length > 0)
    }
}
