import QtQuick 2.15
import QtQuick.Controls 2.15

// Progress of an application update.
Rectangle {
    id: panel
    property real scale_h: 1.0
    property string newVersion: ""
    property int progress: 0
    property bool animationPlaying: false
    width: 544
    height: 213
    color: "#121212"
    radius: 8

    FontLoader { id: italic; source: "qrc:/Kanit/Kanit-Italic.ttf" }
    FontLoader { id: regular; source: "qrc:/Kanit/Kanit-Regular.ttf" }

    AnimatedImage {
        width: 164
        height: 120
        anchors.horizontalCenter: parent.horizontalCenter
        source: "qrc:/icon/ZT_logo_animation_update_page.gif"
        playing: panel.animationPlaying
    }
    Text {
        objectName: "newVersionLine"
        y: 124
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Orvanta new version " + panel.newVersion
        color: "#FFFFFF"
        font.family: italic.name
        font.pixelSize: 16
    }
    Rectangle {
        id: bar
        y: 158
        width: 544
        height: 10
        color: "#313131"
        radius: 5
        Rectangle {
            id: filled
            width: parent.width * Math.max(0, Math.min(100, panel.progress)) / 100
            height: parent.height
            radius: 5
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
        objectName: "downloadingLine"
        y: 180
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Downloading " + panel.progress + "%"
        color: "#C1C7C9"
        font.family: regular.name
        font.pixelSize: 14
    }
}
