import QtQuick 2.15
import QtQuick.Controls 2.15

// The window's text field: the stock one with its height, gaps and text
// times the window's height ratio (scaleH) as the rest of the page. A field
// that sets its own font, size or background keeps them.
TextField {
    id: control
    property real scaleH: 1.0
    padding: 6 * scaleH
    leftPadding: padding + 4 * scaleH
    font.pixelSize: 14 * scaleH
    implicitHeight: Math.max(40 * scaleH, contentHeight + topPadding + bottomPadding)
    implicitWidth: 200 * scaleH
}
