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
}
