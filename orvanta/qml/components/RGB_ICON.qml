import QtQuick 2.15

// A picture tile that keeps its aspect ratio.
Item {
    id: root
    width: 40
    height: 36
    property string mSource: ""

    Image {
        anchors.fill: parent
        source: root.mSource
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
