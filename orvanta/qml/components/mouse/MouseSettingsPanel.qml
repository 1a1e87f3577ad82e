import QtQuick 2.15
import "../../js/mouseLogic.js" as ML
import "../MainLogic.js" as Logic

// Settings: model, firmware versions and updates of the mouse and its
// receiver, the manual and Reset All. Replaces the page while open.
Rectangle {
    id: panel
    color: "#070707"
    property Item page: null

    // Mouse firmware
    // No verdict until a check has given one.
    property string mouseStatusText: ""
    property bool mouseStatusVisible: true
    property string mouseButtonText: "Update"
    property bool mouseButtonUsable: false
    property bool mouseButtonBusy: false
    property string packageNxp: ""
    property string packageRf: ""
    // Receiver firmware
    property string dongleStatusText: "Firmware is up to date"
    property string dongleButtonText: "Update"
    property bool dongleButtonUsable: false
    property bool dongleButtonBusy: false
    property string dongleButtonIcon: ""
    property bool dongleFailed: false
    property bool dongleUpdated: false

    property alias firmwareWindow: firmwareWindow
    property alias resetConfirm: resetConfirm
    property alias dongleTimer: dongleTimer

    // ---- versions ----------------------------------------------------------------
    function showVersions(r) {
        root.fw_NXPVersion = ML.coreVersionText(r["NXP_FW_L"])
        root.fw_RFVersion = ML.rfVersionText(r["RF_FW_L"])
        if (root.fw_NXPVersion === "Error" || root.fw_RFVersion === "Error") {
            mouseStatusVisible = false
            mouseButtonUsable = true
            mouseButtonText = "Retry"
            page.firmwareError = 1
            return
        }
        page.firmwareError = 0
        mouseButtonBusy = false
        mouseStatusVisible = true
        if (ML.toInt(r["Mouse_FW_CheckFailed"], 0) === 1) {
            // The server's list could not be read: no verdict, and nothing to update to.
            mouseButtonUsable = false
            mouseButtonText = "Update"
            mouseStatusText = "Could not check for updates"
        } else if (ML.toInt(r["Mouse_FW_Update"], 0) === 1) {
            mouseButtonUsable = true
            mouseButtonText = "Update"
            mouseStatusText = "New firmware available"
        } else {
            page.firmwareRedPoint = false
            mouseButtonUsable = false
            mouseButtonText = "Update"
            mouseStatusText = "Firmware is up to date"
        }
    }
    function stopBusyIndicators() {
        mouseButtonBusy = false
        dongleButtonBusy = false
        firmwareWindow.startBusy = false
    }
    // The receiver's verdict comes from the window's version check: none
    // before it has answered, and none when it could not reach the server.
    function dongleStatusShown(checked, checkFailed) {
        if (dongleFailed || dongleUpdated || dongleButtonBusy || dongleButtonUsable)
            return dongleStatusText
        if (!checked)
            return "Checking for updates..."
        return checkFailed ? "Could not check for updates" : dongleStatusText
    }
    // Said when a grey Update button is clicked after the check failed.
    readonly property string noUpdateInformation:
        "No update information: the check for updates could not reach the server."
    function tellWhyNot(reason) {
        page.failureNotice.reason = reason
        page.failureNotice.visible = true
    }
    function markDongleUpdate() {
        dongleButtonUsable = true
        dongleStatusText = "New firmware available"
    }
    // Reset All clears the names stored for the mouse only when the mouse
    // took it: then the menus show the defaults.
    function resetFinished(r) {
        resetConfirm.visible = false
        if (ML.toInt(r["RESULTS"], -1) !== 1)
            return
        page.profileNames = ["Profile 1", "Profile 2", "Profile 3", "Profile 4", "Profile 5"]
        // The profile menu keeps a list of its own: the defaults, or the
        // names the data folder still holds when it could not be cleared.
        page.callPanels("resetProfileNames", r)
    }

    // ---- mouse update ------------------------------------------------------------
    function mouseUpdateClicked() {
        // One firmware run at a time: a second click while one runs would
        // queue another download or flash behind it.
        if (page.mouseFWUpdating)
            return
        if (page.firmwareError === 1) {
            page.sendMouse(45)
            return
        }
        page.mouseFWUpdating = true
        mouseButtonText = "Downloading..."
        mouseButtonBusy = true
        page.sendControl(9, { "FwSwitch": 0 })
    }
    function closeFirmwareWindow() {
        mouseButtonText = "Update"
        stopBusyIndicators()
        firmwareWindow.visible = false
    }
    function startMouseUpdate() {
        background_listen.stopThread()
        firmwareWindow.closeVisible = false
        firmwareWindow.startText = "Updating..."
        firmwareWindow.startBusy = true
        firmwareWindow.waiting = true
        page.sendControl(10, { "FwSwitch": 1 })
    }
    function firmwareReply(r) {
        var sw = ML.toInt(r["FwSwitch"], -1)
        // Our own safeguard's reason (a flash still running), said as ours.
        var refusal = Logic.refusalOf(r)
        if (sw === 0) {
            if (r["Mouse-NXP"] !== undefined) packageNxp = String(r["Mouse-NXP"])
            if (r["Mouse-RF"] !== undefined) packageRf = String(r["Mouse-RF"])
            if (ML.toInt(r["download_completed"], -1) === 1) {
                firmwareWindow.failedView = false
                firmwareWindow.updated = false
                firmwareWindow.closeVisible = true
                firmwareWindow.startText = "Start"
                firmwareWindow.startTextColor = "#FFFFFF"
                firmwareWindow.visible = true
            } else {
                // Said on the page, and the button is given back for a retry.
                console.warn("download fail!")
                mouseButtonText = "Update"
                mouseButtonBusy = false
                mouseButtonUsable = true
                mouseStatusVisible = true
                mouseStatusText = refusal !== "" ? refusal : "Download failed, please retry"
            }
        } else if (sw === 1) {
            firmwareWindow.waiting = false
            var status = ML.toInt(r["Status"], 0)
            if (status === 1) {
                firmwareWindow.startText = "Start"
                firmwareWindow.startBusy = false
                mouseButtonText = "Update"
                mouseButtonBusy = false
                firmwareWindow.updated = true
                var v = ML.updatedVersionTexts(r["Mouse-NXP"] !== undefined ? r["Mouse-NXP"] : packageNxp,
                                               r["Mouse-RF"] !== undefined ? r["Mouse-RF"] : packageRf)
                root.fw_NXPVersion = v[0]
                root.fw_RFVersion = v[1]
            } else if (status === -1) {
                firmwareWindow.startText = "Start"
                firmwareWindow.startBusy = false
                firmwareWindow.startTextColor = "#FF2424"
                firmwareWindow.closeVisible = true
                mouseButtonText = "Update"
                mouseButtonBusy = false
                mouseButtonUsable = false
                firmwareWindow.failureReason = refusal
                firmwareWindow.failedView = true
            }
        } else if (sw === 2) {
            var ds = ML.toInt(r["Status"], 0)
            if (ds === 1) {
                dongleButtonText = "Update"
                dongleButtonBusy = false
                dongleUpdated = true
                page.countdown = 3
                dongleTimer.restart()
            } else if (ds === -1) {
                dongleButtonBusy = false
                dongleButtonText = "Retry"
                dongleButtonIcon = "qrc:/icon/homepage/icon_refresh.png"
                dongleButtonUsable = true
                dongleFailed = true
                dongleStatusText = refusal !== "" ? refusal : "Please re-insert your dongle and retry update."
            }
        }
        page.mouseFWUpdating = false
    }
    function retryFromFailure() {
        firmwareWindow.failedView = false
        firmwareWindow.failureReason = ""
        firmwareWindow.startTextColor = "#FFFFFF"
    }
    // The mouse comes back with its new firmware: find it again.
    function updatedClicked() {
        firmwareWindow.visible = false
        firmwareWindow.updated = false
        firmwareWindow.closeVisible = true
        mouseButtonUsable = false
        mouseStatusText = "Firmware is up to date"
        mouseStatusVisible = true
        page.firmwareRedPoint = false
        page.returnToCarousel()
    }

    // ---- receiver update -----------------------------------------------------
    function dongleUpdateClicked() {
        if (page.mouseFWUpdating)
            return
        if (dongleFailed) {
            dongleFailed = false
            dongleButtonIcon = ""
        }
        page.mouseFWUpdating = true
        dongleButtonText = "Updating..."
        dongleButtonBusy = true
        page.sendControl(9, { "FwSwitch": 2 })
    }
    function dongleTick() {
        if (page.countdown > 0) {
            page.countdown -= 1
            return
        }
        dongleDone()
    }
    function dongleDone() {
        dongleTimer.stop()
        firmwareWindow.visible = false
        dongleUpdated = false
        dongleButtonUsable = false
        dongleButtonText = "Update"
        dongleStatusText = "Firmware is up to date"
    }

    // ---- reset -------------------------------------------------------------------
    function confirmReset() {
        resetConfirm.visible = false
        root.showMaskBusy()
        page.sendMouse(999)
    }

    Timer {
        id: dongleTimer
        interval: 500
        repeat: true
        onTriggered: panel.dongleTick()
    }

    Connections {
        target: orvanta_worker
        function onDataChanged(reply) {
            var control = ML.toInt(reply["Control"], -1)
            if (control === 9)
                root.guarded(panel.firmwareReply, reply)
            // The whole read's levels, and the levels "Retry" read again.
            else if (control === 2 && [45, 46].indexOf(ML.toInt(reply["runFunction"], -1)) >= 0)
                root.guarded(panel.showVersions, reply)
        }
    }

    MouseArea { anchors.fill: parent }

    Column {
        x: 80 * root.ratio_h
        y: 30 * root.ratio_h
        spacing: 18 * root.ratio_h

        Text {
            objectName: "settingsBack"
            text: "Back"
            color: "#FFFFFF"
            font.pixelSize: 17 * root.ratio_h
            MouseArea { anchors.fill: parent; anchors.margins: -6 * root.ratio_h; cursorShape: Qt.PointingHandCursor; onClicked: panel.page.showSettings(false) }
        }
        Text { text: "Selvane KP30 Wireless Gaming Mouse"; color: "#FFFFFF"; font.pixelSize: 26 * root.ratio_h }

        Text { text: "Firmware"; color: "#FFFFFF"; font.pixelSize: 19 * root.ratio_h }
        Row {
            spacing: 30 * root.ratio_h
            Text { textFormat: Text.PlainText; objectName: "coreVersion"; text: "Core : " + root.fw_NXPVersion; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            Text { textFormat: Text.PlainText; objectName: "rfVersion"; text: "RF: " + root.fw_RFVersion; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            Text { textFormat: Text.PlainText; objectName: "mouseFwStatus"; visible: panel.mouseStatusVisible; text: panel.mouseStatusText; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            MouseFwButton {
                objectName: "mouseFwButton"
                text: panel.mouseButtonText
                usable: panel.mouseButtonUsable
                busy: panel.mouseButtonBusy
                unusableReason: panel.mouseStatusText === "Could not check for updates" ? panel.noUpdateInformation : ""
                onClicked: panel.mouseUpdateClicked()
                onRefused: panel.tellWhyNot(reason)
            }
        }

        Text { text: "Dongle"; color: "#FFFFFF"; font.pixelSize: 19 * root.ratio_h }
        Row {
            spacing: 30 * root.ratio_h
            Text { textFormat: Text.PlainText; objectName: "dongleFwStatus"; text: panel.dongleStatusShown(root.versionChecked, root.versionCheckFailed); color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            MouseFwButton {
                objectName: "dongleFwButton"
                visible: !panel.dongleUpdated
                text: panel.dongleButtonText
                icon: panel.dongleButtonIcon
                usable: panel.dongleButtonUsable
                busy: panel.dongleButtonBusy
                unusableReason: panel.dongleStatusShown(root.versionChecked, root.versionCheckFailed)
                                === "Could not check for updates" ? panel.noUpdateInformation : ""
                onClicked: panel.dongleUpdateClicked()
                onRefused: panel.tellWhyNot(reason)
            }
            MouseFwButton {
                objectName: "dongleUpdatedButton"
                visible: panel.dongleUpdated
                text: "Updated"
                icon: "qrc:/icon/mouse/success.svg"
                usable: true
                onClicked: panel.dongleDone()
            }
        }
        Row {
            objectName: "dongleFailure"
            visible: panel.dongleFailed
            spacing: 8 * root.ratio_h
            Image { source: "qrc:/icon/mouse/calibration/calibration_failed.png"; width: 20 * root.ratio_h; height: width }
            Text { text: "Update Failed"; color: "#FF2424"; font.pixelSize: 15 * root.ratio_h }
        }

        Text { text: "Manual"; color: "#FFFFFF"; font.pixelSize: 19 * root.ratio_h }
        Text {
            objectName: "manualLink"
            text: "Zentavo Selvane KP30 Manual"
            // Greyed and inert until the server has given its address.
            enabled: root.dynamicMouseUserManual_Link !== ""
            color: enabled ? "#9D0000" : "#565656"
            font.underline: enabled
            font.pixelSize: 15 * root.ratio_h
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.openLink(root.dynamicMouseUserManual_Link) }
        }

        // The program-linking switch of the profile panel sits here.
        Item {
            id: appSpecificArea
            objectName: "appSpecificProfileArea"
            width: 500 * root.ratio_h
            height: 40 * root.ratio_h
            Text { text: "APP Specific Profile"; color: "#FFFFFF"; font.pixelSize: 19 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
        }

        Text { text: "Reset Settings"; color: "#FFFFFF"; font.pixelSize: 19 * root.ratio_h }
        Row {
            spacing: 30 * root.ratio_h
            Text { text: "All the settings will reset as default."; color: "#C1C7C9"; font.pixelSize: 15 * root.ratio_h; anchors.verticalCenter: parent.verticalCenter }
            MouseFwButton {
                objectName: "resetAllButton"
                text: "Reset All"
                usable: true
                onClicked: resetConfirm.visible = true
            }
        }
    }

    // Reset All erases what the mouse stores: ask first.
    Rectangle {
        id: resetConfirm
        objectName: "resetConfirm"
        visible: false
        anchors.centerIn: parent
        width: 460 * root.ratio_h
        height: 200 * root.ratio_h
        radius: 12
        color: "#1E1E1E"
        border.color: "#880000"
        z: 20
        MouseArea { anchors.fill: parent }
        Column {
            anchors.centerIn: parent
            spacing: 16 * root.ratio_h
            Text { text: "Reset all settings?"; color: "#FFFFFF"; font.pixelSize: 19 * root.ratio_h; anchors.horizontalCenter: parent.horizontalCenter }
            Text { text: "Profiles, buttons, macros and lighting stored on the mouse\nwill be set back to their defaults."; horizontalAlignment: Text.AlignHCenter; color: "#C1C7C9"; font.pixelSize: 14 * root.ratio_h; anchors.horizontalCenter: parent.horizontalCenter }
            Row {
                spacing: 20 * root.ratio_h
                anchors.horizontalCenter: parent.horizontalCenter
                Rectangle {
                    objectName: "resetCancel"
                    width: 120 * root.ratio_h; height: 36 * root.ratio_h; radius: 6
                    color: "#313131"
                    Text { anchors.centerIn: parent; text: "Cancel"; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h }
                    MouseArea { anchors.fill: parent; onClicked: resetConfirm.visible = false }
                }
                MouseFwButton { objectName: "resetConfirmButton"; text: "Reset"; usable: true; onClicked: panel.confirmReset() }
            }
        }
    }

    Rectangle {
        objectName: "firmwareCover"
        anchors.fill: parent
        visible: firmwareWindow.visible
        color: "#000000"
        opacity: 0.7
        z: 29
        MouseArea { anchors.fill: parent }
    }
    MouseFirmwareWindow {
        id: firmwareWindow
        objectName: "firmwareWindow"
        visible: false
        z: 30
        anchors.centerIn: parent
        onCloseClicked: panel.closeFirmwareWindow()
        onStartClicked: panel.startMouseUpdate()
        onUpdatedClicked: panel.updatedClicked()
        onRetryClicked: panel.retryFromFailure()
        onReleaseNoteClicked: root.openLink(root.dynamicViewReleaseNote_Link)
    }
}
