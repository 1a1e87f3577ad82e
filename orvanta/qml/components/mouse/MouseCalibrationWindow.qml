import QtQuick 2.15

// Surface calibration: 20 seconds of circular movement, then the mouse
// reports whether it has learnt the surface.
Rectangle {
    id: win
    width: 520 * root.ratio_h
    height: 420 * root.ratio_h
    radius: 12
    color: "#1E1E1E"
    border.color: "#504E4E"

    // 0 ready, 1 running, 2 finished (waiting for or showing the result).
    property int state_: 0
    property int remainingTime: 20
    property bool succeeded: false
    property bool hasResult: false
    property string message: "Move your mouse on the mouse pad or your working surface."
    property string statusText: ""
    property string picture: "qrc:/icon/mouse/calibration/calibration_path_inactive.png"
    property string primaryText: "Start"
    property alias timer: countdownTimer

    signal startRequested()
    signal doneRequested()
    signal cancelRequested()
    signal closedFinished(bool success)

    function timeText() { return "00:" + (remainingTime < 10 ? "0" : "") + remainingTime }

    function reset() {
        countdownTimer.stop()
        state_ = 0
        remainingTime = 20
        hasResult = false
        succeeded = false
        message = "Move your mouse on the mouse pad or your working surface."
        statusText = ""
        picture = "qrc:/icon/mouse/calibration/calibration_path_inactive.png"
        primaryText = "Start"
    }
    function start() {
        state_ = 1
        remainingTime = 20
        primaryText = "Done"
        message = "Move your mouse in a circular motion."
        picture = "qrc:/icon/mouse/calibration/calibration_path_active.png"
        countdownTimer.restart()
        startRequested()
    }
    function finish() {
        if (state_ !== 1)
            return
        state_ = 2
        countdownTimer.stop()
        remainingTime = 0
        doneRequested()
    }
    function tick() {
        if (state_ !== 1)
            return
        remainingTime = Math.max(0, remainingTime - 1)
        if (remainingTime === 0)
            finish()
    }
    function showResult(ok) {
        hasResult = true
        succeeded = ok
        remainingTime = 20
        state_ = 2
        if (ok) {
            primaryText = "Finished"
            message = "Calibration process has completed."
            statusText = "Calibration succeed"
            picture = "qrc:/icon/mouse/calibration/calibration_success.png"
        } else {
            primaryText = "Try Again"
            message = "Try moving your mouse in a bigger movement or longer within the time."
            statusText = "Calibration has failed"
            picture = "qrc:/icon/mouse/calibration/calibration_failed.png"
        }
    }
    function primaryClicked() {
        if (state_ === 0)
            start()
        else if (state_ === 1)
            finish()
        else if (hasResult) {
            var ok = succeeded
            reset()
            closedFinished(ok)
        }
    }

    Timer {
        id: countdownTimer
        interval: 1000
        repeat: true
        onTriggered: win.tick()
    }

    MouseArea { anchors.fill: parent }

    Column {
        anchors.centerIn: parent
        spacing: 14 * root.ratio_h
        Text { text: "Calibration"; color: "#FFFFFF"; font.pixelSize: 22 * root.ratio_h; anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            textFormat: Text.PlainText
            objectName: "calibrationMessage"
            width: 440 * root.ratio_h
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: win.message
            color: "#C1C7C9"
            font.pixelSize: 15 * root.ratio_h
        }
        Image { source: win.picture; width: 180 * root.ratio_h; height: 140 * root.ratio_h; fillMode: Image.PreserveAspectFit; anchors.horizontalCenter: parent.horizontalCenter }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6 * root.ratio_h
            Image { source: "qrc:/icon/mouse/calibration/icon_timer.png"; width: 18 * root.ratio_h; height: width }
            Text { textFormat: Text.PlainText; objectName: "calibrationTime"; text: win.timeText(); color: "#FFFFFF"; font.pixelSize: 16 * root.ratio_h }
        }
        Text { textFormat: Text.PlainText; objectName: "calibrationStatus"; text: win.statusText; visible: text !== ""; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h; anchors.horizontalCenter: parent.horizontalCenter }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20 * root.ratio_h
            Rectangle {
                objectName: "calibrationCancel"
                visible: win.state_ === 0
                width: 120 * root.ratio_h; height: 36 * root.ratio_h; radius: 6
                color: "#313131"
                Text { anchors.centerIn: parent; text: "Cancel"; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h }
                MouseArea { anchors.fill: parent; onClicked: win.cancelRequested() }
            }
            Rectangle {
                objectName: "calibrationPrimary"
                width: 120 * root.ratio_h; height: 36 * root.ratio_h; radius: 6
                color: primaryMouse.containsMouse ? "#7B0000" : "#880000"
                Text { textFormat: Text.PlainText; objectName: "calibrationPrimaryText"; anchors.centerIn: parent; text: win.primaryText; color: "#FFFFFF"; font.pixelSize: 15 * root.ratio_h }
                MouseArea { id: primaryMouse; anchors.fill: parent; hoverEnabled: true; onClicked: win.primaryClicked() }
            }
        }
    }
}
