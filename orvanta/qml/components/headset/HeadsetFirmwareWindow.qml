import QtQuick 2.15
import "../../js/headsetLogic.js" as HeadsetLogic
import "../MainLogic.js" as Logic

// The headset firmware update window: dimming layer, three steps, failure,
// timeout and wait screens, driven by the worker's "Control" 8 replies.
Item {
    id: wizard
    property real scaleH: 1
    property int headPhoneUpdateFwSwitch: 1
    property int countdown: 10
    property bool windowShown: false
    property bool step1Shown: true
    property bool step2Shown: false
    property bool step3Shown: false
    property bool failShown: false
    property bool timeoutShown: false
    property bool waitShown: false
    property bool closeShown: true
    property bool doneShown: false
    property int progress: 0
    // Set when the worker refused the install itself (no device involved):
    // the failure screen says what and why instead of blaming the headset.
    property string refusal: ""
    // From Start until the run's final reply: a Start shown again by a late
    // download reply must not queue a second install.
    property bool installRunning: false
    property string countText: HeadsetLogic.countdownText(countdown)
    // Set when "Done" closes the window, so the page can bring back its sliders.
    signal finished()

    property alias countdownTimer: countdownTimer
    property alias dongleAnimation: dongleAnimation
    property alias handAnimation: handAnimation
    property alias dongleTimer: dongleTimer
    property alias handTimer: handTimer

    // The requests of the run the window shows, from its Apply: a reply to a
    // run the user closed or applied again over is not shown on this one.
    property var runRequests: []
    function send(step) {
        var d = { "Control": 8, "runStep": step, "volumeSlider": root.dictDataforHeadphoneWorker["volumeSlider"] }
        if (step === 2)
            d["FwSwitch"] = headPhoneUpdateFwSwitch
        background_listen.stopTerminate()
        runRequests = runRequests.concat([root.sendToWorker(d)])
    }
    function ofThisRun(r) {
        var id = HeadsetLogic.toInt(r["requestId"], -1)
        return id < 0 || runRequests.indexOf(id) >= 0
    }

    function apply() {
        runRequests = []
        installRunning = false
        failShown = false
        timeoutShown = false
        doneShown = false
        waitShown = false
        refusal = ""
        progress = 0
        windowShown = true
        closeShown = true
        showStep(1)
        dongle.y = 100 * scaleH
        dongleAnimation.restart()
        dongleTimer.restart()
        send(1)
    }
    function start() {
        if (installRunning)
            return
        installRunning = true
        console.log("Click Start button")
        closeShown = false
        waitShown = true
        hand.y = 80 * scaleH
        handAnimation.restart()
        handTimer.restart()
        send(2)
    }
    function showStep(n) {
        step1Shown = n === 1
        step2Shown = n === 2
        step3Shown = n === 3
    }
    function handleReply(r) {
        if (!ofThisRun(r)) {
            console.log("A reply of a firmware run that was closed is not shown")
            return
        }
        waitShown = false
        var status = HeadsetLogic.toInt(r["Status"], -99)
        switch (HeadsetLogic.firmwareReaction(status)) {
        case "step2":
            dongleAnimation.stop()
            dongleTimer.stop()
            showStep(2)
            break
        case "failed":
            installRunning = false
            refusal = Logic.refusalOf(r)
            showStep(0)
            failShown = true
            closeShown = true
            break
        case "countdown":
            countdown = 10
            countText = HeadsetLogic.countdownText(countdown)
            countdownTimer.restart()
            break
        case "step3":
            handAnimation.stop()
            handTimer.stop()
            showStep(3)
            var p = HeadsetLogic.progressFromInfo(r["Info"])
            if (p > 0)
                progress = p
            break
        case "done":
            installRunning = false
            doneShown = true
            break
        case "timeout":
            installRunning = false
            dongleAnimation.stop(); dongleTimer.stop()
            handAnimation.stop(); handTimer.stop()
            showStep(0)
            windowShown = true
            timeoutShown = true
            closeShown = true
            break
        default:
            break
        }
        console.log("Info:", r["Info"])
    }
    function done() {
        runRequests = []
        installRunning = false
        showStep(1)
        windowShown = false
        progress = 0
        doneShown = false
        finished()
    }
    function tryAgain() {
        runRequests = []
        installRunning = false
        showStep(1)
        windowShown = false
        failShown = false
    }
    function closeWindow() {
        runRequests = []
        if (dongle.y < 50 * scaleH)
            dongle.y = 100 * scaleH
        dongleAnimation.stop()
        if (hand.y < 48 * scaleH)
            hand.y = 80 * scaleH
        handAnimation.stop()
        countdownTimer.stop()
        installRunning = false
        windowShown = false
        showStep(1)
        failShown = false
        timeoutShown = false
        waitShown = false
    }

    Timer {
        id: countdownTimer
        interval: 1000
        repeat: true
        onTriggered: {
            if (wizard.countdown > 0) {
                wizard.countdown = wizard.countdown - 1
                wizard.countText = HeadsetLogic.countdownText(wizard.countdown)
            } else {
                stop()
                console.log("Countdown finished")
                wizard.countdown = 10
            }
        }
    }
    // "above y 50" on the screen is a smaller y.
    Timer {
        id: dongleTimer
        interval: 1600
        repeat: true
        onTriggered: {
            if (dongle.y < 50 * wizard.scaleH)
                dongle.y = 100 * wizard.scaleH
            else if (dongle.y > 95 * wizard.scaleH)
                dongleAnimation.restart()
        }
    }
    Timer {
        id: handTimer
        interval: 2000
        repeat: true
        onTriggered: {
            if (hand.y < 48 * wizard.scaleH)
                hand.y = 80 * wizard.scaleH
            else if (hand.y > 75 * wizard.scaleH)
                handAnimation.restart()
        }
    }

    Rectangle {
        id: rec_opacityHeadphonePage
        objectName: "rec_opacityHeadphonePage"
        anchors.fill: parent
        visible: wizard.windowShown
        color: "#070707"
        opacity: 0.8
        MouseArea { anchors.fill: parent; hoverEnabled: true; preventStealing: true }
    }

    Rectangle {
        id: item_UpdateFirmwareHeadphone
        objectName: "item_UpdateFirmwareHeadphone"
        visible: wizard.windowShown
        width: 777 * wizard.scaleH
        height: 480 * wizard.scaleH
        anchors.centerIn: parent
        color: "#121212"
        radius: 10 * wizard.scaleH
        MouseArea { anchors.fill: parent }

        // ---- step 1 ----
        Item {
            objectName: "item_UpdateFwHeadphoneStep01"
            anchors.fill: parent
            visible: wizard.step1Shown
            Column {
                y: 40 * wizard.scaleH
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6 * wizard.scaleH
                Text { text: "Step 1 : Device On and Connect dongle"; color: "#F2F3F4"; font.pixelSize: 20 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "Make sure your device is on"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "and dongle is connected."; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
            }
            Item {
                width: 300 * wizard.scaleH
                height: 200 * wizard.scaleH
                anchors.centerIn: parent
                Rectangle { y: 40 * wizard.scaleH; width: parent.width; height: 2; color: "#9C9C9C" }
                Column {
                    visible: dongle.y < 50 * wizard.scaleH
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 0
                    spacing: 4 * wizard.scaleH
                    Repeater {
                        model: 3
                        Rectangle { width: 30 * wizard.scaleH; height: 2; anchors.horizontalCenter: parent.horizontalCenter
                                    gradient: Gradient { orientation: Gradient.Horizontal
                                        GradientStop { position: 0; color: "#FFFFFF" } GradientStop { position: 1; color: "#999999" } } }
                    }
                }
                Image {
                    id: dongle
                    objectName: "dongleImage"
                    source: "qrc:/icon/headphone/illustration-dongle.svg"
                    width: 155 * wizard.scaleH
                    height: 72 * wizard.scaleH
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 100 * wizard.scaleH
                    NumberAnimation on y { id: dongleAnimation; running: false; from: 100 * wizard.scaleH; to: 45 * wizard.scaleH; duration: 800 }
                }
            }
            Rectangle {
                objectName: "btn_StartFWHeadphone"
                width: 140 * wizard.scaleH
                height: 40 * wizard.scaleH
                radius: 6
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height - 100 * wizard.scaleH
                color: startArea.containsMouse ? "#AA0000" : "#880000"
                Text { anchors.centerIn: parent; text: "Start"; color: "#FFFFFF"; font.pixelSize: 16 * wizard.scaleH }
                MouseArea { id: startArea; anchors.fill: parent; hoverEnabled: true; onClicked: wizard.start() }
            }
            StepDots { lit: 1; scaleH: wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter; y: parent.height - 40 * wizard.scaleH }
        }

        // ---- step 2 ----
        Item {
            objectName: "item_UpdateFwHeadphoneStep02"
            anchors.fill: parent
            visible: wizard.step2Shown
            Column {
                y: 40 * wizard.scaleH
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6 * wizard.scaleH
                Text { text: "Step 2 : Turn On Device "; color: "#F2F3F4"; font.pixelSize: 20 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "Device was automatically turned off."; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Row {
                    spacing: 6 * wizard.scaleH
                    anchors.horizontalCenter: parent.horizontalCenter
                    Text { text: "Turn on device within"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH }
                    Image { source: "qrc:/icon/headphone/clock red.svg"; width: 18 * wizard.scaleH; height: width }
                    Text { textFormat: Text.PlainText; objectName: "countdownText"; text: wizard.countText; color: "#FF0000"; font.pixelSize: 16 * wizard.scaleH }
                    Text { text: "to continue update"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH }
                }
            }
            Item {
                width: 200 * wizard.scaleH
                height: 180 * wizard.scaleH
                anchors.centerIn: parent
                Image { source: "qrc:/icon/headphone/illustration-headphone.svg"; anchors.fill: parent; fillMode: Image.PreserveAspectFit }
                Image { source: "qrc:/icon/headphone/illustration-on.svg"; x: 90 * wizard.scaleH; y: 20 * wizard.scaleH; width: 16 * wizard.scaleH; height: width }
                Image { source: "qrc:/icon/headphone/illustration_switch.svg"; x: 86 * wizard.scaleH; y: 40 * wizard.scaleH; width: 24 * wizard.scaleH; height: 12 * wizard.scaleH }
                Image {
                    id: hand
                    objectName: "handImage"
                    source: "qrc:/icon/headphone/illustration-hand.svg"
                    x: 84 * wizard.scaleH
                    width: 30 * wizard.scaleH
                    height: 32 * wizard.scaleH
                    y: 80 * wizard.scaleH
                    NumberAnimation on y { id: handAnimation; running: false; from: 80 * wizard.scaleH; to: 45 * wizard.scaleH; duration: 1000 }
                }
            }
            Row {
                y: parent.height - 80 * wizard.scaleH
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6 * wizard.scaleH
                Text { text: "Status :"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH }
                Image { source: "qrc:/icon/headphone/devideOff.png"; width: 16 * wizard.scaleH; height: width }
                Text { text: "Device Off"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH }
            }
            StepDots { lit: 2; scaleH: wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter; y: parent.height - 40 * wizard.scaleH }
        }

        // ---- step 3 ----
        Item {
            objectName: "item_UpdateFwHeadphoneStep03"
            anchors.fill: parent
            visible: wizard.step3Shown
            Column {
                y: 40 * wizard.scaleH
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6 * wizard.scaleH
                Text { text: "Step 3 : Updating"; color: "#F2F3F4"; font.pixelSize: 20 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "Update process takes about 1 minute."; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "Please wait until update completes"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
            }
            ProgressRing {
                id: updateFWCircleHeadphone
                objectName: "updateFWCircleHeadphone"
                scaleH: wizard.scaleH
                anchors.centerIn: parent
                value: wizard.progress
            }
            Rectangle {
                objectName: "btn_DoneFWHeadphone"
                visible: wizard.doneShown
                width: 140 * wizard.scaleH
                height: 40 * wizard.scaleH
                radius: 6
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height - 100 * wizard.scaleH
                color: "#880000"
                Text { anchors.centerIn: parent; text: "Done"; color: "#FFFFFF"; font.pixelSize: 16 * wizard.scaleH }
                MouseArea { anchors.fill: parent; onClicked: wizard.done() }
            }
            StepDots { lit: 3; scaleH: wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter; y: parent.height - 40 * wizard.scaleH }
        }

        // ---- failure ----
        Item {
            objectName: "headphoneUpdateFirmwareFAIL"
            anchors.fill: parent
            visible: wizard.failShown
            Column {
                anchors.centerIn: parent
                spacing: 10 * wizard.scaleH
                Image { source: "qrc:/icon/mouse/calibration/calibration_failed.png"; width: 80 * wizard.scaleH; height: width; anchors.horizontalCenter: parent.horizontalCenter }
                Text {
                    textFormat: Text.PlainText
                    objectName: "failTitle"
                    text: wizard.refusal === "" ? "Unable to detect device." : "Firmware update refused"
                    color: "#F2F3F4"; font.pixelSize: 20 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "failReason"
                    text: wizard.refusal === "" ? "Please make sure your device is on." : wizard.refusal
                    width: Math.min(implicitWidth, 700 * wizard.scaleH)
                    elide: Text.ElideRight
                    color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter
                }
                Rectangle {
                    objectName: "btn_TryAgainFWHeadphone"
                    width: 160 * wizard.scaleH
                    height: 40 * wizard.scaleH
                    radius: 6
                    color: "#313131"
                    anchors.horizontalCenter: parent.horizontalCenter
                    Row {
                        anchors.centerIn: parent
                        spacing: 6 * wizard.scaleH
                        Image { source: "qrc:/icon/homepage/icon_refresh.png"; width: 18 * wizard.scaleH; height: width }
                        Text { text: "Try Again"; color: "#FFFFFF"; font.pixelSize: 16 * wizard.scaleH }
                    }
                    MouseArea { anchors.fill: parent; onClicked: wizard.tryAgain() }
                }
            }
        }

        // ---- timeout ----
        Item {
            objectName: "headphoneHoldPowerOffTimeout"
            anchors.fill: parent
            visible: wizard.timeoutShown
            Column {
                anchors.centerIn: parent
                spacing: 8 * wizard.scaleH
                Text { text: "Firmware Update Failed"; color: "#F2F3F4"; font.pixelSize: 20 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "The device wasn\u2019t turned on in time. Please wait "; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Text { text: "35 seconds before turning on the device"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH; anchors.horizontalCenter: parent.horizontalCenter }
                Row {
                    spacing: 6 * wizard.scaleH
                    anchors.horizontalCenter: parent.horizontalCenter
                    Text { text: "Status :"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH }
                    Image { source: "qrc:/icon/headphone/devideOff.png"; width: 16 * wizard.scaleH; height: width }
                    Text { text: "Device Off"; color: "#F2F3F4"; font.pixelSize: 16 * wizard.scaleH }
                }
            }
        }

        // ---- wait ----
        Rectangle {
            objectName: "item_UpdateFWHeadphoneWait"
            anchors.fill: parent
            visible: wizard.waitShown
            color: "#121212"
            z: 10
            MouseArea { anchors.fill: parent; hoverEnabled: true }
            Text { anchors.centerIn: parent; text: "Please wait a moment..."; color: "#F2F3F4"; font.pixelSize: 20 * wizard.scaleH }
        }

        Image {
            objectName: "x_close_UpdateHeadphone"
            visible: wizard.closeShown
            z: 20
            width: 40 * wizard.scaleH
            height: 40 * wizard.scaleH
            anchors.right: parent.right
            anchors.top: parent.top
            source: "qrc:/rgb_icon/04_Other/X.png"
            MouseArea { anchors.fill: parent; onClicked: wizard.closeWindow() }
        }
    }
}
