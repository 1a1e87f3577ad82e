import QtQuick 2.15
import "../components/gpu"

// Live readings of the card shown: four circle gauges and four bars, fed by
// the background listener through the main window's monitor values.
Item {
    id: monitor
    objectName: "hardwareMonitor"
    property bool opened: false
    property real scaleH: ratio_h
    visible: opened || dim.opacity > 0

    signal closed()

    function open() {
        if (opened)
            return
        opened = true
        root.backButton.visible = false
        background_listen.start()
        background_listen.receiveDataFromQML(root.listenerRequest(1))
    }

    function close() {
        if (!opened)
            return
        opened = false
        root.selectedMode = -1
        root.backButton.visible = true
        background_listen.stopTerminate()
        closed()
    }

    Rectangle {
        id: dim
        anchors.fill: parent
        color: "#070707"
        opacity: monitor.opened ? 0.75 : 0
        Behavior on opacity { NumberAnimation { duration: 500 } }
        MouseArea { anchors.fill: parent; enabled: monitor.opened; hoverEnabled: true; preventStealing: true }
    }

    Rectangle {
        id: panel
        objectName: "hardwareMonitorPanel"
        visible: monitor.opened
        width: 1100 * monitor.scaleH
        height: 640 * monitor.scaleH
        anchors.centerIn: parent
        radius: 12 * monitor.scaleH
        color: "#121212"

        Text {
            x: 40 * monitor.scaleH
            y: 24 * monitor.scaleH
            text: "Hardware Monitor"
            color: "#FFFFFF"
            font.pixelSize: 24 * monitor.scaleH
        }
        Rectangle {
            id: closeButton
            objectName: "hardwareMonitorClose"
            width: 40 * monitor.scaleH
            height: width
            radius: 6
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16 * monitor.scaleH
            color: closeArea.containsMouse ? "#770505" : "transparent"
            Text { anchors.centerIn: parent; text: "\u2715"; color: "#FFFFFF"; font.pixelSize: 20 * monitor.scaleH }
            MouseArea { id: closeArea; anchors.fill: parent; hoverEnabled: true; onClicked: monitor.close() }
        }

        Row {
            id: circles
            y: 90 * monitor.scaleH
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 50 * monitor.scaleH
            CircleHWMonitor { objectName: "gaugeUsage"; scaleH: monitor.scaleH * 0.9; label: "GPU USAGE"; unit: "%"; value: root.gpuUsageValue }
            CircleHWMonitor { objectName: "gaugePower"; scaleH: monitor.scaleH * 0.9; label: "GPU POWER"; unit: "%"; value: root.gpuPowerValue }
            CircleHWMonitor { objectName: "gaugeFan"; scaleH: monitor.scaleH * 0.9; label: "GPU FAN SPEED"; unit: "%"; value: root.gpuFanSpeedValue }
            CircleHWMonitor { objectName: "gaugeVram"; scaleH: monitor.scaleH * 0.9; label: "GPU VRAM USAGE"; unit: "%"; value: root.gpuVRAMUsageValue }
        }

        Grid {
            anchors.top: circles.bottom
            anchors.topMargin: 30 * monitor.scaleH
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 2
            columnSpacing: 80 * monitor.scaleH
            rowSpacing: 30 * monitor.scaleH
            MProgressBar { objectName: "barClock"; scaleH: monitor.scaleH; label: "GPU CLOCK SPEED"; unit: "MHz"
                           value: root.gpuClockSpeedValue; minimum: root.gpuClockSpeed_Min; maximum: root.gpuClockSpeed_Max }
            MProgressBar { objectName: "barVramClock"; scaleH: monitor.scaleH; label: "GPU VRAM CLOCK SPEED"; unit: "MHz"
                           value: root.gpuVRAMClockSpeedValue; minimum: root.gpuVRAMClock_Min; maximum: root.gpuVRAMClock_Max }
            MProgressBar { objectName: "barTemperature"; scaleH: monitor.scaleH; label: "GPU TEMPERATURE"; unit: "\u00B0C"
                           value: root.gpuTemperatureValue; minimum: root.gpuTemperature_Min; maximum: root.gpuTemperature_Max }
            MProgressBar { objectName: "barHotspot"; scaleH: monitor.scaleH; label: "GPU HOTSPOT TEMPERATURE"; unit: "\u00B0C"
                           value: root.gpuHotspotTemperatureValue; minimum: root.gpuHotspotTemperature_Min
                           maximum: root.gpuHotspotTemperature_Max }
        }
    }
}
