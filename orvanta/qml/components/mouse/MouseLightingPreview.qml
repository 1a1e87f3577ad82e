import QtQuick 2.15
import "../../js/mouseLogic.js" as ML

// Animated sketch of the chosen effect over the mouse picture.
Item {
    id: preview
    property string picture: ""
    property int effect: 1
    property color colour: "#FFFFFF"
    property int brightness: 8
    property int speed: 4
    property bool running: false
    readonly property var rainbow: ["lime", "blue", "cyan", "fuchsia", "red", "orange", "greenyellow"]

    // What the current effect animates with (for tests and the timers).
    readonly property int stepInterval: effect === 2 ? ML.breathingStepMs(speed)
                                      : effect === 5 ? ML.blinkMs(speed)
                                      : effect === 6 ? ML.doubleBlinkStepMs(speed)
                                      : effect === 7 ? ML.colorShiftMs(speed)
                                      : effect === 8 ? ML.rainbowMs(speed)
                                      : 0
    readonly property int barsDuration: ML.movingBarsMs(speed)
    readonly property int doubleBlinkPause: ML.doubleBlinkPauseMs(speed)
    readonly property real baseOpacity: ML.previewOpacity(brightness)

    property real breathOpacity: 1
    property real breathStep: -0.02
    property bool lit: true
    property int blinkPhase: 0
    property int shift: 0
    property int rainbowIndex: 0

    function restart() {
        breathOpacity = 1; breathStep = -0.02; lit = true; blinkPhase = 0; shift = 0; rainbowIndex = 0
        running = true
        stepTimer.restart()
        barsAnimation.restart()
    }
    function stop() {
        running = false
        stepTimer.stop()
        barsAnimation.stop()
    }
    function step() {
        if (effect === 2) {
            breathOpacity += breathStep
            if (breathOpacity <= 0) { breathOpacity = 0; breathStep = 0.02 }
            else if (breathOpacity >= 1) { breathOpacity = 1; breathStep = -0.02 }
        } else if (effect === 5) {
            lit = !lit
        } else if (effect === 6) {
            // three on/off steps, then the pause
            blinkPhase = (blinkPhase + 1) % 7
            lit = blinkPhase < 6 ? (blinkPhase % 2 === 0) : false
        } else if (effect === 7) {
            shift = (shift + 1) % 16
        } else if (effect === 8) {
            rainbowIndex = (rainbowIndex + 1) % rainbow.length
        }
    }

    Timer {
        id: stepTimer
        running: preview.running && preview.stepInterval > 0 && preview.visible
        repeat: true
        interval: preview.effect === 6 && preview.blinkPhase === 5 ? preview.doubleBlinkPause : Math.max(1, preview.stepInterval)
        onTriggered: preview.step()
    }

    Image {
        id: picture
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        source: preview.picture
    }
    // The lit shape follows the drawn mouse body, not the picture's square:
    // the shipped pictures draw the body in 138 x 270 of their 300 x 300.
    // A little inside its outline, rounded at both ends like the body.
    readonly property real shapeWidth: picture.paintedWidth * 138 / 300 * 0.9
    readonly property real shapeHeight: picture.paintedHeight * 270 / 300 * 0.96

    // Still colour, breathing, blink and double blink, rainbow.
    Rectangle {
        objectName: "previewGlow"
        anchors.centerIn: parent
        width: preview.shapeWidth; height: preview.shapeHeight
        radius: width / 2
        visible: preview.running && [1, 2, 5, 6, 8].indexOf(preview.effect) >= 0
        color: preview.effect === 8 ? preview.rainbow[preview.rainbowIndex] : preview.colour
        opacity: preview.effect === 2 ? preview.breathOpacity
               : (preview.lit || (preview.effect !== 5 && preview.effect !== 6) ? preview.baseOpacity * 0.6 : 0)
    }

    // Meteor (across) and ripple (outward from the centre).
    Item {
        id: bars
        anchors.centerIn: parent
        width: preview.shapeWidth; height: preview.shapeHeight
        clip: true
        visible: preview.running && (preview.effect === 3 || preview.effect === 4)
        property real progress: 0
        NumberAnimation on progress {
            id: barsAnimation
            from: 0; to: 1
            duration: preview.barsDuration
            loops: Animation.Infinite
            running: bars.visible
        }
        Repeater {
            model: preview.effect === 4 ? 4 : 3
            delegate: Rectangle {
                property real p: (bars.progress + index / (preview.effect === 4 ? 4 : 3)) % 1
                width: bars.width * 0.06; height: bars.height * 0.5
                radius: width / 2
                y: bars.height * 0.25
                x: preview.effect === 4 ? (index % 2 === 0 ? bars.width / 2 + p * bars.width / 2 : bars.width / 2 - p * bars.width / 2) - width / 2
                                        : p * bars.width - width / 2
                color: preview.colour
                opacity: preview.baseOpacity * (1 - p * 0.5)
            }
        }
    }

    // Color shift: a hue gradient moving one step at a time.
    Rectangle {
        objectName: "previewShift"
        anchors.centerIn: parent
        width: preview.shapeHeight; height: preview.shapeWidth
        rotation: -90
        radius: height / 2
        visible: preview.running && preview.effect === 7
        opacity: preview.baseOpacity * 0.6
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.hsva(((preview.shift + 0) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.1; color: Qt.hsva(((preview.shift + 1) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.2; color: Qt.hsva(((preview.shift + 3) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.3; color: Qt.hsva(((preview.shift + 4) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.4; color: Qt.hsva(((preview.shift + 6) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.5; color: Qt.hsva(((preview.shift + 8) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.6; color: Qt.hsva(((preview.shift + 9) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.7; color: Qt.hsva(((preview.shift + 11) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.8; color: Qt.hsva(((preview.shift + 12) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 0.9; color: Qt.hsva(((preview.shift + 14) % 16) / 16, 1, 1, 1) }
            GradientStop { position: 1.0; color: Qt.hsva(((preview.shift + 15) % 16) / 16, 1, 1, 1) }
        }
    }
}
