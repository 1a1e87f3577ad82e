import QtQuick 2.15

// Information drawer: the mouse's state at a glance.
Rectangle {
    id: drawer
    property Item page: null
    width: 300 * root.ratio_h
    color: "#121212"
    border.color: "#313131"

    MouseArea { anchors.fill: parent }

    Column {
        x: 24 * root.ratio_h
        y: 24 * root.ratio_h
        spacing: 18 * root.ratio_h
        Repeater {
            model: [
                ["Mouse Current Battery", root.btl_Percent + " %", "drawerBattery"],
                ["Current Profile", drawer.page ? drawer.page.profileName : "", "drawerProfile"],
                ["DPI", String(root.dpi_X_Bar), "drawerDpi"],
                ["Mouse Mode", drawer.page ? drawer.page.modeText : "", "drawerMode"],
                ["Mouse RGB", drawer.page ? drawer.page.rgbStateText : "", "drawerRgb"],
                ["Enter Sleep Mode", (drawer.page ? drawer.page.sleepMinutes : 0) + " min", "drawerSleep"],
                ["ECO Mode", (drawer.page ? drawer.page.ecoPercent : 0) + " %", "drawerEco"]
            ]
            delegate: Column {
                spacing: 4 * root.ratio_h
                Text { textFormat: Text.PlainText; text: modelData[0]; color: "#9C9C9C"; font.pixelSize: 13 * root.ratio_h }
                Text {
                    textFormat: Text.PlainText
                    objectName: modelData[2]
                    text: modelData[1]
                    // A long profile name stops at the drawer's inner edge.
                    width: drawer.width - 48 * root.ratio_h
                    elide: Text.ElideRight
                    color: "#FFFFFF"
                    font.pixelSize: 17 * root.ratio_h
                    MouseArea {
                        anchors.fill: parent
                        enabled: modelData[2] === "drawerDpi"
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: drawer.page.openPerformanceSensitivity()
                    }
                }
            }
        }
    }
}
