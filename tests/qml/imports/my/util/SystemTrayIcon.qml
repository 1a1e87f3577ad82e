import QtQuick 2.15

// Test stand-in for the tray icon: records balloons and the exit request.
Item {
    property url icon
    property string toolTip: ""
    property var menu: null
    property bool available: true
    property var messages: []
    property int exitCount: 0
    signal trigger()
    function showMessage(title, message) { messages = messages.concat([[title, message]]) }
    function showMessageMouseBtl(title, message) { messages = messages.concat([[title, message]]) }
    function onExit() { exitCount += 1 }
}
