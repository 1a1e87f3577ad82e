import QtQuick 2.15
import QtQuick.Controls 2.15

// Progress of an application update; design sizes times the window's scale.
Rectangle {
    id: panel
    property real scale_h: 1.0
    property string newVersion: ""
    property int progress: 0
    property bool animationPlaying: false
    width: 544 * scale_h
    height: 213 * scale_h
    color: "#121212"
    radius: 8

    FontLoader { id: italic; source: "qrc:/Kanit/Kanit-Italic.ttf" }
    FontLoader { id: regular; source: "qrc:/Kanit/Kanit-Regular.ttf" }

    AnimatedImage {
        width: 164 * panel.scale_h
        height: 120 * panel.scale_h
        anchors.horizontalCenter: parent.horizontalCenter
        source: "qrc:/icon/ZT_logo_animation_update_page.gif"
        playing: panel.animationPlaying
    }
    Text {
        textFormat: Text.PlainText
        objectName: "newVersionLine"
        y: 124 * panel.scale_h
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Orvanta new version " + panel.newVersion
        color: "#FFFFFF"
        font.family: italic.name
        font.pixelSize: 16 * panel.scale_h
    }
    Rectangle {
        id: bar
        y: 158 * panel.scale_h
        width: parent.width
        height: 10 * panel.scale_h
        color: "#313131"
        radius: height / 2
        Rectangle {
            id: filled
            width: parent.width * Math.max(0, Math.min(100, panel.progress)) / 100
            height: parent.height
            radius: height / 2
            clip: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "#A80000" }
                GradientStop { position: sweep.position; color: "#FFFFFF" }
                GradientStop { position: 1.0; color: "#A80000" }
            }
            QtObject {
                id: sweep
                property real position: 0.5
                NumberAnimation on position { from: 0.0; to: 1.0; duration: 1000; loops: Animation.Infinite; running: panel.visible }
            }
        }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "downloadingLine"
        y: 180 * panel.scale_h
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Downloading " + panel.progress + "%"
        color: "#C1C7C9"
        font.family: regular.name
        font.pixelSize: 14 * panel.scale_h
    }
}
