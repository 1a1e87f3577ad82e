import QtQuick 2.15

// Busy overlay animation; lives inside the main window (reads ratio_h).
Item {
    width: 86 * ratio_h
    height: 86 * ratio_h
    anchors.centerIn: parent

    AnimatedImage {
        anchors.centerIn: parent
        width: 200
        height: 200
        source: "qrc:/icon/loading_transparent.gif"
        playing: true
    }
}
