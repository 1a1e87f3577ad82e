import QtQuick 2.15

// A triangle cut from a square: the clipped item is turned by -45 degrees
// and the square inside it turned back.
Item {
    id: root
    width: 60
    height: width
    clip: true
    rotation: -45
    property color color: "#FF2424"

    Rectangle {
        width: Math.sqrt(2 * root.width * root.width) - 6
        height: width
        color: root.color
        rotation: 45
        x: -root.width / 2
        y: root.height / 2
    }
}
