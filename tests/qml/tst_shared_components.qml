import QtQuick 2.15
import QtTest 1.15

// Shared components of the window under the software renderer that the
// tests use (the main window reads ratio_h; this test stands in for it).
TestCase {
    id: testCase
    name: "SharedComponents"
    when: windowShown
    width: 200
    height: 200

    property real ratio_h: 1.0

    Item {
        width: 60
        height: 60
        Loader { id: spinnerLoader; anchors.fill: parent }
    }
    SignalSpy { id: paintSpy; signalName: "painted" }

    // The firmware buttons' spinner: its shaded ring must be drawn by
    // something the software renderer draws (a shader effect shows nothing).
    function test_updateSpinnerRingIsPainted() {
        spinnerLoader.source = "qrc:/components/Loading_UpdateFW.qml"
        compare(spinnerLoader.status, Loader.Ready)
        var ring = findChild(spinnerLoader.item, "updateSpinnerRing")
        verify(ring !== null, "the ring is an item of its own")
        compare(ring.width, 35)
        paintSpy.target = ring
        ring.requestPaint()
        tryVerify(function() { return paintSpy.count > 0 }, 2000, "the ring is painted")
        paintSpy.target = null
        spinnerLoader.source = ""
    }

    // A font path that is not among the resources leaves the text in the
    // application's font; a Kanit path gives Kanit. [component, font, family]
    function test_textComponentsFallBackToTheApplicationFont() {
        var rows = [["MText", "qrc:/Kanit/Kanit-Medium.ttf", "Kanit"],
                    ["MText", "qrc:/Kanit/NoSuchFont.ttf", Qt.application.font.family],
                    ["MTextLeft", "qrc:/Kanit/Kanit-Light.ttf", "Kanit"],
                    ["MTextLeft", "", Qt.application.font.family]]
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i]
            var component = Qt.createComponent("qrc:/components/" + row[0] + ".qml")
            compare(component.status, Component.Ready, component.errorString())
            var item = component.createObject(testCase, { mText: "Refresh", mfont: row[1] })
            var text = null
            for (var c = 0; c < item.children.length; ++c)
                if (item.children[c].text !== undefined)
                    text = item.children[c]
            verify(text !== null)
            compare(text.text, "Refresh")
            tryVerify(function() { return text.font.family.indexOf(row[2]) === 0 }, 3000,
                      JSON.stringify(row) + " gave " + text.font.family)
            item.destroy()
        }
    }
}
