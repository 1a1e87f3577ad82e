import QtQuick 2.15

// Three step dots; the lit one is the current step.
Row {
    property int lit: 1
    property real scaleH: 1
    spacing: 10 * scaleH
    Repeater {
        model: 3
        Rectangle {
            width: 10 * scaleH
            height: 10 * scaleH
            radius: 5 * scaleH
            color: index + 1 === lit ? "#9C9C9C" : "#1E1E1E"
        }
    }
}
