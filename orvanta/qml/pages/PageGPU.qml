import QtQuick 2.15
import QtQuick.Controls 2.15
import "../components"
import "../components/gpu"
import "../js/gpuLogic.js" as GpuLogic

// Page of one graphics card: lighting controls with a preview, the card
// selector, favourites, motherboard sync and the hardware monitor. Most of
// the state is the main window's (`root`); each request is built afresh.
Item {
    id: page
    objectName: "pageGPU"
    width: 1440 * ratio_w
    height: 810 * ratio_h

    readonly property real s: ratio_h

    // ---- page state ----------------------------------------------------------------------
    property int currentGpuMode: 0
    property var gpuOnOffStatus: []
    // Sync per card position, as on/off: the switch shows the shown card's.
    property var gpuSyncStatus: []
    property var saveGpuOnOffStatus: [{ "selectedMode": 1 }, { "selectedMode": 1 }, { "selectedMode": 1 },
                                      { "selectedMode": 1 }, { "selectedMode": 1 }]
    property bool firstReplyPending: true
    property int chosenFavorite: -1
    property bool favoriteGrey: false
    property int view: 1
    property bool updatingControls: true
    property bool busy: false
    property bool showSyncInfo: false
    property bool previewNoteClosed: false

    readonly property int cardPos: GpuLogic.cardPosition(root.realGPUindex, root.gpuIndex)
    readonly property int cardCount: root.realGPUindex ? root.realGPUindex.length : 0
    readonly property int gpuClass: cardCount > cardPos ? GpuLogic.toInt(root.gpuClassList[cardPos], 3) : 3
    readonly property bool cardOff: gpuOnOffStatus.length > cardPos && gpuOnOffStatus[cardPos] === 0
    readonly property bool syncOn: root.syncControl === 1
    readonly property bool lightingLocked: cardOff || syncOn || favoriteGrey
    readonly property bool pickerGreyed: GpuLogic.pickerGreyed(currentGpuMode > 0 ? currentGpuMode : 1, gpuClass)
    readonly property bool pageShown: root.dev_Type === 1

    // Tests and the monitor reach the parts by these names.
    property alias brightnessSlider: brightnessSlider
    property alias speedSlider: speedSlider
    property alias hexField: hexField
    property alias colorArea: colorArea
    property alias lightingOverlay: lightingOverlay
    property alias colorOverlay: colorOverlay
    property alias favoriteOverlay: favoriteOverlay
    property alias failedNotice: failedNotice
    property alias loadingMask: loadingMask
    property alias hardwareMonitor: hardwareMonitor
    property alias preview: preview
    property alias previewTimer: previewTimer
    property alias cardPicture: cardPicture
    property alias titleText: titleText
    property alias supportButton: supportButton
    property alias deleteFavoriteButton: deleteFavoriteButton
    property alias addFavoriteButton: addFavoriteButton

    // ---- helpers -------------------------------------------------------------------------
    function cardRecord(pos) {
        var n = 0
        for (var i = 0; i < root.devices_Info.length; ++i) {
            var d = root.devices_Info[i]
            if (d["Dev_Type"] === 1) {
                if (n === pos)
                    return d
                ++n
            }
        }
        return {}
    }
    function cardLines(pos) {
        var d = cardRecord(pos)
        var name = String(d["GPU_Name"] === undefined ? "" : d["GPU_Name"])
        return [cardCount === 1 ? "AMD GPU" : "AMD GPU " + (pos + 1), name.substring(4),
                String(d["TotalVRAM"] === undefined ? "" : d["TotalVRAM"])]
    }
    function cardText(pos) {
        var l = cardLines(pos)
        return l[0] + "\n" + l[1] + "\n" + l[2] + "\n"
    }
    function sliderBrightness() { return Math.floor(brightnessSlider.value) }
    function sliderSpeed() { return Math.floor(speedSlider.value) }

    function ensureOnOffStatus() {
        var list = gpuOnOffStatus.slice()
        while (list.length < cardCount)
            list.push(1)
        gpuOnOffStatus = list
    }
    function setCardOnOff(pos, state) {
        ensureOnOffStatus()
        var list = gpuOnOffStatus.slice()
        while (list.length <= pos)
            list.push(1)
        list[pos] = state
        gpuOnOffStatus = list
    }
    function setCardSync(pos, state) {
        var list = gpuSyncStatus.slice()
        while (list.length <= pos)
            list.push(0)
        list[pos] = state
        gpuSyncStatus = list
        if (pos === cardPos)
            root.syncControl = state
    }
    function cardSync(pos) {
        return gpuSyncStatus.length > pos && gpuSyncStatus[pos] === 1 ? 1 : 0
    }
    // The switch shows the shown card's own sync, never another card's.
    function showCardState() {
        root.syncControl = cardSync(cardPos)
    }
    // A lighting request of the card shown, built afresh: the card's index,
    // its own on/off and sync, then this request's keys. Nothing of an
    // earlier request (another card's sync, a favourite's name) rides along
    // into this one or into the record the worker stores from it.
    function cardRequest(keys) {
        var d = { "Control": 1, "gpuIndex": root.gpuIndex, "on_off": cardOff ? 0 : 1,
                  "SyncMotherboard": cardSync(cardPos) }
        for (var k in keys)
            d[k] = keys[k]
        return d
    }
    // What each card holds as its replies said, by card position: the look
    // "on" brings back and its on/off. A refused request puts this back once
    // no later request for the same card is out.
    property var heldLooks: []
    // Every lighting and favourite request sent and not yet answered, in the
    // order sent: the worker answers each once, in that order.
    property var requestsOut: []
    // The favourite shown before the requests out, put back with the look.
    property var lookBefore: null
    function lookShown() {
        return { "selectedMode": currentGpuMode > 0 ? currentGpuMode : 1, "gpuIndex": root.gpuIndex,
                 "brightness_value": sliderBrightness(), "speed_value": sliderSpeed(),
                 "r_color": root.r_colorGPU, "g_color": root.g_colorGPU, "b_color": root.b_colorGPU }
    }
    function setHeldLook(pos, look, onOff) {
        var list = heldLooks.slice()
        while (list.length <= pos)
            list.push(null)
        list[pos] = { "look": look, "onOff": onOff }
        heldLooks = list
    }
    function keepLookBefore() {
        // Until a reply says otherwise, the card holds what the page shows now.
        if (!heldLooks[cardPos])
            setHeldLook(cardPos, lookShown(), cardOff ? 0 : 1)
        if (lookBefore !== null)
            return
        lookBefore = { "pos": cardPos, "favorite": chosenFavorite, "favoriteGrey": favoriteGrey }
    }
    // Sends one card request from the page and counts it out until the
    // reply that names its number (the window numbers every request).
    function sendCardRequest(d) {
        var mode = GpuLogic.toInt(d["selectedMode"], -1)
        var index = GpuLogic.toInt(d["gpuIndex"], -1)
        var id = root.sendToWorker(d)
        var out = requestsOut.slice()
        out.push({ "id": String(id), "mode": mode,
                   "pos": mode === 13 || mode === 14 ? -1 : GpuLogic.cardPosition(root.realGPUindex, index) })
        requestsOut = out
        busy = true
    }
    // The request out that a reply names, taken off the list with any sent
    // before it (served in order, so none of them is answered later); null
    // for a reply to none of the page's requests.
    function takeAnswered(r) {
        var id = r["requestId"]
        if (id === undefined || id === null)
            return null
        for (var i = 0; i < requestsOut.length; ++i) {
            if (requestsOut[i].id === String(id)) {
                var answered = requestsOut[i]
                // A request refused on arrival (the worker's queue was full)
                // is answered at once, before those sent ahead of it.
                if (r["selectedMode"] === undefined) {
                    var out = requestsOut.slice()
                    out.splice(i, 1)
                    requestsOut = out
                } else {
                    requestsOut = requestsOut.slice(i + 1)
                }
                return answered
            }
        }
        return null
    }
    function answersRequestOut(r) {
        var id = r["requestId"]
        for (var i = 0; id !== undefined && id !== null && i < requestsOut.length; ++i)
            if (requestsOut[i].id === String(id))
                return true
        return false
    }
    // Card positions with a refused request since their last settled reply.
    property var refusedOut: []
    function restoreHeldLook(pos) {
        var held = heldLooks[pos]
        if (!held)
            return
        var list = saveGpuOnOffStatus.slice()
        list[pos] = held.look
        saveGpuOnOffStatus = list
        setCardOnOff(pos, held.onOff)
        if (pos !== cardPos)
            return
        // A favourite the card did not take is not left highlighted.
        var before = lookBefore !== null && lookBefore.pos === pos ? lookBefore : { "favorite": -1, "favoriteGrey": false }
        chosenFavorite = before.favorite < favoriteList().length ? before.favorite : -1
        favoriteGrey = chosenFavorite >= 0 && before.favoriteGrey
        showCardLook(cardPos)
        showCardState()
        if (cardOff || syncOn)
            stopPreview()
        else
            restartPreview(currentGpuMode)
    }
    function rememberedEffect(pos) {
        var m = saveGpuOnOffStatus[pos]
        return m === undefined ? { "selectedMode": 1 } : m
    }

    function applyClassNames() {
        root.rgbModeName = GpuLogic.modeNames(gpuClass)
    }

    function refreshSelector() {
        ensureOnOffStatus()
        root.gpu_devices_info = cardText(cardPos)
        titleText.text = cardLines(cardPos)[1]
    }

    function setControls(brightness, speed, r, g, b) {
        var was = updatingControls
        updatingControls = true
        brightnessSlider.value = brightness
        speedSlider.value = speed
        updatingControls = was
        setColor(r, g, b)
    }
    function setColor(r, g, b) {
        // Values from files are clamped to what the picker can enter.
        r = GpuLogic.colourByte(r, 255)
        g = GpuLogic.colourByte(g, 0)
        b = GpuLogic.colourByte(b, 0)
        root.r_colorGPU = r
        root.g_colorGPU = g
        root.b_colorGPU = b
        root.hex_colorGPU = GpuLogic.rgbToHex(r, g, b)
        if (!hexField.activeFocus)
            hexField.text = root.hex_colorGPU.substring(1)
        var hsv = GpuLogic.rgbToHsv(r, g, b)
        colorArea.setHsv(hsv[0], hsv[1], hsv[2])
    }

    function showLoading() {
        busy = true
    }

    // The common send of every lighting control.
    function run_Apply_Button(effect, index, brightness, speed, r, g, b) {
        keepLookBefore()
        showLoading()
        root.selectedMode = effect
        root.brightness_value = brightness
        root.speed_value = speed
        sendCardRequest(cardRequest({ "selectedMode": effect, "gpuIndex": index, "brightness_value": brightness,
                                      "speed_value": speed, "r_color": r, "g_color": g, "b_color": b }))
        restartPreview(effect)
        var list = saveGpuOnOffStatus.slice()
        list[cardPos] = { "selectedMode": effect, "gpuIndex": index, "brightness_value": brightness,
                          "speed_value": speed, "r_color": r, "g_color": g, "b_color": b }
        saveGpuOnOffStatus = list
        chosenFavorite = -1
    }
    function applyCurrent() {
        run_Apply_Button(currentGpuMode > 0 ? currentGpuMode : 1, root.gpuIndex, sliderBrightness(), sliderSpeed(),
                         root.r_colorGPU, root.g_colorGPU, root.b_colorGPU)
    }

    // ---- controls ------------------------------------------------------------------------
    function clickEffectTile(effect) {
        if (lightingLocked)
            return
        keepLookBefore()
        root.selectedMode = effect
        currentGpuMode = effect
        setCardSync(cardPos, 0)
        applyCurrent()
    }
    function sliderChanged() {
        if (updatingControls || lightingLocked)
            return
        applyCurrent()
    }
    function takePickedColor(h, sat, v) {
        if (lightingLocked || pickerGreyed)
            return
        var c = GpuLogic.hsvToRgb(h, sat, v)
        setColor(c[0], c[1], c[2])
        applyCurrent()
    }
    function hexEdited(text) {
        var c = GpuLogic.hexToRgb("#" + text)
        if (c === null)
            return
        root.r_colorGPU = c[0]
        root.g_colorGPU = c[1]
        root.b_colorGPU = c[2]
    }
    function hexAccepted(text) {
        hexField.focus = false
        // Greyed by Sync, off, a favourite or the effect: Return sends nothing.
        if (lightingLocked || pickerGreyed) {
            hexField.text = root.hex_colorGPU.substring(1)
            return
        }
        var c = GpuLogic.hexToRgb("#" + text)
        if (c === null) {
            hexField.text = root.hex_colorGPU.substring(1)
            return
        }
        setColor(c[0], c[1], c[2])
        applyCurrent()
    }
    function clickDefault() {
        if (lightingLocked)
            return
        setCardSync(cardPos, 0)
        currentGpuMode = 1
        setControls(255, 80, 255, 0, 0)
        run_Apply_Button(1, root.gpuIndex, 255, 80, 255, 0, 0)
    }

    // The switches' request: the controls' look with the effect and the
    // switch's own keys.
    function lightingRequest(effect, keys) {
        var d = cardRequest({ "selectedMode": effect, "brightness_value": sliderBrightness(), "speed_value": sliderSpeed(),
                              "r_color": root.r_colorGPU, "g_color": root.g_colorGPU, "b_color": root.b_colorGPU })
        for (var k in keys)
            d[k] = keys[k]
        return d
    }
    function toggleOnOff() {
        keepLookBefore()
        showLoading()
        if (!cardOff) {
            setCardOnOff(cardPos, 0)
            setCardSync(cardPos, 0)
            stopPreview()
            sendCardRequest(lightingRequest(currentGpuMode > 0 ? currentGpuMode : 1, { "on_off": 0 }))
        } else {
            setCardOnOff(cardPos, 1)
            var m = rememberedEffect(cardPos)
            var effect = GpuLogic.isEffect(m["selectedMode"]) ? GpuLogic.toInt(m["selectedMode"], 1) : 1
            currentGpuMode = effect
            sendCardRequest(lightingRequest(effect, { "on_off": 1 }))
            restartPreview(effect)
        }
    }
    function toggleSync() {
        if (!syncOn) {
            showLoading()
            setCardSync(cardPos, 1)
            stopPreview()
            root.selectedMode = 9
            sendCardRequest(lightingRequest(9, { "SyncMotherboard": 1 }))
        } else {
            // Masked as every lighting request: a tile clicked before the
            // answer would be sent on a card still synced.
            showLoading()
            setCardSync(cardPos, 0)
            root.selectedMode = 10
            sendCardRequest(lightingRequest(10, { "SyncMotherboard": 0 }))
            // The card goes back to the effect it had before Sync.
            restartPreview(GpuLogic.isEffect(currentGpuMode) ? currentGpuMode : 1)
        }
    }

    // ---- favourites ----------------------------------------------------------------------
    // The list as it came from the worker; anything but a list reads as none.
    function favoriteList() {
        return Array.isArray(root.saveFavoriteDict) ? root.saveFavoriteDict : []
    }
    function addFavorite() {
        var list = favoriteList().slice()
        if (!GpuLogic.canAddFavorite(list.length, currentGpuMode))
            return false
        var names = GpuLogic.modeNames(gpuClass)
        var fav = {
            "Control": 1, "selectedMode": 13, "mode": currentGpuMode,
            "name": GpuLogic.favoriteName(list.length, currentGpuMode, names),
            "gpuIndex": root.gpuIndex,
            "iconSource": configData.gpuGUI_favoriteICON[GpuLogic.favoriteIconIndex(currentGpuMode, gpuClass)],
            "brightness": sliderBrightness(), "speed": sliderSpeed(),
            "r_color": root.r_colorGPU, "g_color": root.g_colorGPU, "b_color": root.b_colorGPU,
            "hexColor": GpuLogic.rgbToHex(root.r_colorGPU, root.g_colorGPU, root.b_colorGPU), "on_off": 1
        }
        // Shown once the worker's answer brings the stored list.
        showLoading()
        sendCardRequest(fav)
        return true
    }
    function chooseFavorite(i) {
        var list = favoriteList()
        if (i < 0 || i >= list.length || cardOff || syncOn)
            return
        var f = list[i]
        if (f === null || typeof f !== "object")
            return
        keepLookBefore()
        chosenFavorite = i
        favoriteGrey = true
        var effect = GpuLogic.toInt(f["mode"], 1)
        if (!GpuLogic.isEffect(effect))
            effect = 1
        currentGpuMode = effect
        var r = GpuLogic.toInt(f["r_color"], 255), g = GpuLogic.toInt(f["g_color"], 0), b = GpuLogic.toInt(f["b_color"], 0)
        var br = GpuLogic.toInt(f["brightness"], 255), sp = GpuLogic.toInt(f["speed"], 80)
        setControls(br, sp, r, g, b)
        // Send what the controls took, not what the file said.
        run_Apply_Button(effect, root.gpuIndex, Math.round(brightnessSlider.value), Math.round(speedSlider.value),
                         root.r_colorGPU, root.g_colorGPU, root.b_colorGPU)
        chosenFavorite = i
    }
    function deleteFavorite() {
        var i = chosenFavorite
        var list = favoriteList()
        if (i < 0 || i >= list.length)
            return
        showLoading()
        // "gpuIndex" is the favourite's place here, and the worker deletes
        // only the favourite shown at that place. A favourites request asks
        // for "on" ("on_off" 0 would switch the card off in its place).
        sendCardRequest({ "Control": 1, "selectedMode": 14, "gpuIndex": i, "on_off": 1,
                          "favoriteName": String(list[i]["name"] === undefined ? "" : list[i]["name"]) })
    }
    // The tiles follow the list the worker stored, after an add or a delete
    // whether it succeeded or not.
    function favouritesAnswered(r, ok) {
        var mode = GpuLogic.toInt(r["selectedMode"], -1)
        if (mode !== 13 && mode !== 14)
            return
        if (r["GPU_favoriteList"] !== undefined)
            root.saveFavoriteDict = GpuLogic.favoritesFromReply(r["GPU_favoriteList"])
        if (mode === 14 && (ok || chosenFavorite >= favoriteList().length)) {
            chosenFavorite = -1
            favoriteGrey = false
        }
    }
    // Sync shows what the worker says the card has: a refused switch puts
    // it back.
    function syncAnswered(r) {
        var mode = GpuLogic.toInt(r["selectedMode"], -1)
        if (mode !== 9 && mode !== 10)
            return
        var on = GpuLogic.toInt(r["SyncMotherboard"], mode === 9 ? 0 : 1) === 1
        // The card the answer is about, which the user may have left meanwhile.
        var pos = cardPos
        var index = GpuLogic.toInt(r["gpuIndex"], -1)
        for (var i = 0; i < root.realGPUindex.length; ++i)
            if (GpuLogic.toInt(root.realGPUindex[i], -2) === index)
                pos = i
        setCardSync(pos, on ? 1 : 0)
        if (pos !== cardPos)
            return
        if (on)
            stopPreview()
        else if (!cardOff)
            restartPreview(GpuLogic.isEffect(currentGpuMode) ? currentGpuMode : 1)
    }
    function clearFavoriteSelection() {
        chosenFavorite = -1
        favoriteGrey = false
        showSyncInfo = false
    }
    // The sync information opens beside its icon and closes a moment after
    // the pointer has left both the icon and the popup, whichever way it went.
    function openSyncInfo(icon) {
        syncInfoHideTimer.stop()
        var at = icon.mapToItem(page, icon.width, icon.height)
        syncInfo.x = at.x + 4 * page.s
        syncInfo.y = Math.max(0, at.y - syncInfo.height)
        showSyncInfo = true
    }
    Timer { id: syncInfoHideTimer; objectName: "syncInfoHideTimer"; interval: 300; onTriggered: page.showSyncInfo = false }
    onVisibleChanged: if (!visible) showSyncInfo = false

    // ---- cards ---------------------------------------------------------------------------
    function chooseCard(pos) {
        if (pos < 0 || pos >= cardCount)
            return
        showSyncInfo = false
        root.gpuIndex = GpuLogic.toInt(root.realGPUindex[pos], 0)
        showCardState()
        view = 1
        refreshSelector()
        applyClassNames()
        showCardLook(pos)
        if (cardOff)
            stopPreview()
        else
            restartPreview(currentGpuMode)
    }
    // The controls show a card's own last lighting, else the default look:
    // never another card's, which the next slider move would send to this one.
    // True when the card has a look of its own.
    function showCardLook(pos) {
        var m = saveGpuOnOffStatus[pos]
        var own = !!m && m["r_color"] !== undefined
        if (!own)
            m = GpuLogic.defaultLook
        currentGpuMode = GpuLogic.isEffect(m["selectedMode"]) ? GpuLogic.toInt(m["selectedMode"], 1) : 1
        setControls(GpuLogic.toInt(m["brightness_value"], 255), GpuLogic.toInt(m["speed_value"], 80),
                    GpuLogic.toInt(m["r_color"], 255), GpuLogic.toInt(m["g_color"], 0), GpuLogic.toInt(m["b_color"], 0))
        return own
    }
    // The manual pages behind "here" are deployment settings that the main
    // window hands over as gpuSyncManualLinks (one per card family; the
    // first is used); without them the support address stands in.
    function syncManualLink() {
        var links = root.gpuSyncManualLinks
        if (links && links.length > 0 && String(links[0]) !== "")
            return String(links[0])
        return root.dynamicGPUSupport_Link
    }
    function nextPerspective() {
        view = GpuLogic.nextView(view)
    }

    // ---- replies -------------------------------------------------------------------------
    // The stored records, each to its own card; the card shown then shows its
    // own look (or the default when it has none), whichever card changed last.
    function takeLastAction() {
        var last = root.gpuLastedAction
        if (!last || typeof last !== "object")
            return
        // The other cards' own last records first: a card left off stays off
        // although another card was changed after it.
        var others = Array.isArray(root.gpuCardStates) ? root.gpuCardStates : []
        for (var i = 0; i < others.length; ++i) {
            var rec = others[i]
            if (!rec || typeof rec !== "object")
                continue
            var at = GpuLogic.lastActionCardPosition(root.realGPUindex, rec["gpuIndex"], -1)
            if (at >= 0)
                takeCardRecord(at, rec)
        }
        // The stored state is that of the card the last action went to,
        // which need not be the card shown.
        var pos = GpuLogic.lastActionCardPosition(root.realGPUindex, last["gpuIndex"], cardPos)
        if (pos >= 0)
            takeCardRecord(pos, last)
        showCardLook(cardPos)
        showCardState()
    }

    // One card's stored record: what "on" brings back, its sync and its off.
    function takeCardRecord(pos, rec) {
        var mode = GpuLogic.toInt(rec["selectedMode"], -1)
        if (GpuLogic.isEffect(mode)) {
            var list = saveGpuOnOffStatus.slice()
            list[pos] = { "selectedMode": mode, "gpuIndex": GpuLogic.toInt(root.realGPUindex[pos], 0),
                          "brightness_value": GpuLogic.toInt(rec["brightness_value"], 255),
                          "speed_value": GpuLogic.toInt(rec["speed_value"], 80),
                          "r_color": GpuLogic.toInt(rec["r_color"], 255), "g_color": GpuLogic.toInt(rec["g_color"], 0),
                          "b_color": GpuLogic.toInt(rec["b_color"], 0) }
            saveGpuOnOffStatus = list
        }
        setCardSync(pos, GpuLogic.toInt(rec["SyncMotherboard"], 0) === 1 ? 1 : 0)
        if (rec["on_off"] !== undefined && GpuLogic.toInt(rec["on_off"], 1) === 0)
            setCardOnOff(pos, 0)
        // The start put the card back to this record.
        var m = saveGpuOnOffStatus[pos]
        if (m && m["r_color"] !== undefined)
            setHeldLook(pos, m, gpuOnOffStatus[pos] === 0 ? 0 : 1)
    }

    // A reply applies to the request it answers and to that request's card,
    // whichever card the page shows now.
    function handleReply(r) {
        var ok = GpuLogic.toInt(r["RESULTS"], 1) !== -1
        var answered = takeAnswered(r)
        var mode = GpuLogic.toInt(r["selectedMode"], answered !== null ? answered.mode : -1)
        busy = requestsOut.length > 0
        // Taken by the card but not kept for the next start: shown as the
        // card holds it, with the notice.
        if (!ok || GpuLogic.toInt(r["NotKept"], 0) === 1) {
            var why = r["Refused"]
            failedNotice.message = typeof why === "string" && why !== "" ? why : "Please Try Again"
            failedNotice.show()
        }
        favouritesAnswered(r, ok)
        syncAnswered(r)
        refreshSelector()
        var lighting = GpuLogic.isEffect(mode) || GpuLogic.toInt(r["on_off"], 1) === 0
        if (answered !== null && answered.pos >= 0 && lighting && mode !== 9 && mode !== 10) {
            var pos = answered.pos
            if (ok) {
                var look = { "selectedMode": mode, "gpuIndex": GpuLogic.toInt(root.realGPUindex[pos], 0),
                             "brightness_value": GpuLogic.toInt(r["brightness_value"], 255),
                             "speed_value": GpuLogic.toInt(r["speed_value"], 80),
                             "r_color": GpuLogic.toInt(r["r_color"], 255), "g_color": GpuLogic.toInt(r["g_color"], 0),
                             "b_color": GpuLogic.toInt(r["b_color"], 0) }
                setHeldLook(pos, look, GpuLogic.toInt(r["on_off"], 1) === 0 ? 0 : 1)
            }
            if (!ok && refusedOut.indexOf(pos) < 0)
                refusedOut = refusedOut.concat([pos])
            var later = false
            for (var i = 0; i < requestsOut.length; ++i)
                later = later || requestsOut[i].pos === pos
            // The card's last request out decides what it shows: after a
            // refusal among them, what the card holds.
            if (!later && refusedOut.indexOf(pos) >= 0) {
                refusedOut = refusedOut.filter(function(p) { return p !== pos })
                restoreHeldLook(pos)
            }
        }
        if (requestsOut.length === 0)
            lookBefore = null
        if (firstReplyPending) {
            firstReplyPending = false
            takeLastAction()
            if (!GpuLogic.isEffect(currentGpuMode))
                currentGpuMode = 1
            if (syncOn || cardOff)
                stopPreview()
            else
                restartPreview(currentGpuMode)
        }
        applyClassNames()
    }

    function handleEnumeration() {
        // A later listing: the card shown keeps its own look.
        if (!firstReplyPending && pageShown) {
            showCardLook(cardPos)
            if (!cardOff && !syncOn)
                restartPreview(currentGpuMode)
        }
        ensureOnOffStatus()
        if (cardCount > 0)
            root.gpuIndex = GpuLogic.toInt(root.realGPUindex[Math.min(cardPos, cardCount - 1)], root.gpuIndex)
        applyClassNames()
    }

    function pageOpened() {
        if (!pageShown)
            return
        refreshSelector()
        if (!firstReplyPending)
            showCardLook(cardPos)
        applyClassNames()
        if (!cardOff && !syncOn)
            restartPreview(currentGpuMode > 0 ? currentGpuMode : 1)
    }

    Connections {
        target: orvanta_worker
        function onDataChanged(reply) {
            try {
                var control = GpuLogic.toInt(reply["Control"], -1)
                var mode = GpuLogic.toInt(reply["selectedMode"], -1)
                // A request of the page's refused on arrival names no mode.
                if (control === 1 && (mode > 0 || page.answersRequestOut(reply)))
                    page.handleReply(reply)
                else if (control === 0)
                    page.handleEnumeration()
            } catch (e) {
                console.log("Caught exception:", e.message === undefined ? e : e.message)
            }
        }
    }
    Connections {
        target: root
        function onDev_TypeChanged() {
            if (root.dev_Type === 1) {
                Qt.callLater(page.pageOpened)
            } else {
                page.stopPreview()
                page.view = 1
                if (root.dev_Type < 1)
                    page.clearFavoriteSelection()
            }
        }
    }
    Component.onCompleted: {
        setControls(255, 80, root.r_colorGPU, root.g_colorGPU, root.b_colorGPU)
        hexField.text = "00FFFF"
        updatingControls = false
        Qt.callLater(pageOpened)
    }

    // ---- preview -------------------------------------------------------------------------
    property int previewEffect: 0
    property int previewTick: 0
    property real previewIntervalMs: 0
    property bool previewPausing: false
    readonly property color previewColor: Qt.rgba(root.r_colorGPU / 255, root.g_colorGPU / 255, root.b_colorGPU / 255, 1)

    function stopPreview() {
        previewTimer.stop()
        radianceAnimation.stop()
        previewEffect = 0
        previewTick = 0
        previewPausing = false
        previewIntervalMs = 0
    }
    function restartPreview(effect) {
        stopPreview()
        var e = GpuLogic.isEffect(effect) ? GpuLogic.toInt(effect, 1) : 1
        previewEffect = e
        previewNoteClosed = false
        previewIntervalMs = GpuLogic.previewInterval(e, sliderSpeed(), gpuClass)
        if (e === 6 && gpuClass === 4) {
            radianceAnimation.restart()
        } else if (previewIntervalMs > 0) {
            previewTimer.interval = Math.max(1, Math.round(previewIntervalMs))
            previewTimer.start()
        }
    }
    Timer {
        id: previewTimer
        repeat: true
        onTriggered: {
            page.previewTick = page.previewTick + 1
            if (page.previewEffect === 5 && page.gpuClass !== 4) {
                // Three blinks, dark until the ninth tick, then a pause.
                if (page.previewPausing) {
                    page.previewPausing = false
                    page.previewTick = 0
                    interval = Math.max(1, Math.round(page.previewIntervalMs))
                } else if (page.previewTick >= 9) {
                    page.previewPausing = true
                    interval = Math.max(1, Math.round(GpuLogic.doubleBlinkPause(page.sliderSpeed())))
                }
            }
        }
    }

    Rectangle { anchors.fill: parent; color: "#070707" }
    MouseArea { anchors.fill: parent; onClicked: page.clearFavoriteSelection() }

    // ---- title and support ---------------------------------------------------------------
    Text {
        id: titleText
        objectName: "gpuTitle"
        // The card's name, set by refreshSelector: outside text.
        textFormat: Text.PlainText
        x: 90 * page.s
        y: 22 * page.s
        // A long name stops short of the support button.
        width: Math.max(0, supportButton.x - x - 20 * page.s)
        elide: Text.ElideRight
        color: "#FFFFFF"
        font.pixelSize: 26 * page.s
    }
    Rectangle {
        id: supportButton
        objectName: "supportButton"
        anchors.right: parent.right
        anchors.rightMargin: 30 * page.s
        y: 20 * page.s
        width: 110 * page.s
        height: 34 * page.s
        radius: 6
        // Without an address (offline) the link is greyed and does nothing.
        enabled: root.linkHasAddress(root.dynamicGPUSupport_Link)
        opacity: enabled ? 1 : 0.4
        color: supportArea.containsMouse ? "#313131" : "#1E1E1E"
        Row {
            anchors.centerIn: parent
            spacing: 6 * page.s
            Image { source: configData.gpuGUI_otherICON[supportArea.containsMouse ? 22 : 21]; width: 18 * page.s; height: width; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "Support"; color: "#FFFFFF"; font.pixelSize: 16 * page.s; anchors.verticalCenter: parent.verticalCenter }
        }
        MouseArea { id: supportArea; anchors.fill: parent; hoverEnabled: true
                    cursorShape: supportButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: root.openLink(root.dynamicGPUSupport_Link) }
    }

    // ---- left control area ---------------------------------------------------------------
    Rectangle {
        id: controlArea
        x: 30 * page.s
        y: 80 * page.s
        width: 430 * page.s
        height: 700 * page.s
        radius: 10 * page.s
        color: "#121212"

        Text { x: 20 * page.s; y: 18 * page.s; text: "RGB Effect"; color: "#FFFFFF"; font.pixelSize: 18 * page.s }
        Image {
            id: onOffToggle
            objectName: "onOffToggle"
            x: parent.width - width - 20 * page.s
            y: 14 * page.s
            width: 52 * page.s
            height: 28 * page.s
            fillMode: Image.PreserveAspectFit
            source: configData.gpuGUI_settingBarICON[page.cardOff ? 10 : 11]
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.toggleOnOff() }
        }

        Item {
            id: lightingControls
            x: 0
            y: 56 * page.s
            width: parent.width
            height: 520 * page.s

            Grid {
                id: tiles
                x: 20 * page.s
                columns: 2
                columnSpacing: 10 * page.s
                rowSpacing: 8 * page.s
                Repeater {
                    model: 8
                    EffectTile {
                        objectName: "effectTile" + (index + 1)
                        effect: index + 1
                        scaleH: page.s
                        width: 190 * page.s
                        height: 40 * page.s
                        name: root.rgbModeName[index] === undefined ? "" : root.rgbModeName[index]
                        iconSource: configData.gpuGUI_settingBarICON[GpuLogic.tileIconIndex(index + 1, page.gpuClass)]
                        chosen: page.currentGpuMode === index + 1 && page.chosenFavorite < 0
                        onClicked: page.clickEffectTile(effect)
                    }
                }
            }
            Rectangle {
                id: defaultButton
                objectName: "defaultButton"
                x: 20 * page.s
                anchors.top: tiles.bottom
                anchors.topMargin: 10 * page.s
                width: 100 * page.s
                height: 30 * page.s
                radius: 6
                color: defaultArea.containsMouse ? "#313131" : "#1E1E1E"
                Text { anchors.centerIn: parent; text: "Default"; color: "#FFFFFF"; font.pixelSize: 14 * page.s }
                MouseArea { id: defaultArea; anchors.fill: parent; hoverEnabled: true; onClicked: page.clickDefault() }
            }
            Column {
                id: sliders
                x: 20 * page.s
                anchors.top: defaultButton.bottom
                anchors.topMargin: 10 * page.s
                spacing: 2 * page.s
                Text { text: "Brightness"; color: "#C1C7C9"; font.pixelSize: 14 * page.s }
                ScaledSlider {
                    scaleH: page.s
                    id: brightnessSlider
                    objectName: "brightnessSlider"
                    width: 390 * page.s
                    from: 0; to: 255; value: 255
                    enabled: !page.lightingLocked
                    onValueChanged: page.sliderChanged()
                }
                Text { text: "Speed"; color: "#C1C7C9"; font.pixelSize: 14 * page.s }
                ScaledSlider {
                    scaleH: page.s
                    id: speedSlider
                    objectName: "speedSlider"
                    width: 390 * page.s
                    from: 0; to: 80; value: 80
                    enabled: !page.lightingLocked
                    onValueChanged: page.sliderChanged()
                }
            }
            Item {
                id: colorControls
                x: 20 * page.s
                anchors.top: sliders.bottom
                anchors.topMargin: 10 * page.s
                width: 390 * page.s
                height: 150 * page.s
                ColorArea {
                    id: colorArea
                    objectName: "colorArea"
                    scaleH: page.s
                    height: 110 * page.s
                    onColorReleased: page.takePickedColor(hue, sat, val)
                }
                Row {
                    y: colorArea.height + 8 * page.s
                    spacing: 8 * page.s
                    Text { text: "HEX -"; color: "#C1C7C9"; font.pixelSize: 14 * page.s; anchors.verticalCenter: parent.verticalCenter }
                    ScaledTextField {
                        scaleH: page.s
                        id: hexField
                        objectName: "hexField"
                        width: 110 * page.s
                        height: 30 * page.s
                        inputMask: ">NNNNNN"
                        font.pixelSize: 14 * page.s
                        color: "#FFFFFF"
                        // The grey cover stops the mouse only; this stops the keyboard.
                        enabled: !(page.lightingLocked || page.pickerGreyed)
                        background: Rectangle { color: "#313131"; radius: 4 }
                        onTextEdited: if (activeFocus) page.hexEdited(text)
                        onAccepted: page.hexAccepted(text)
                    }
                }
                GreyOverlay {
                    id: colorOverlay
                    objectName: "colorOverlay"
                    anchors.fill: parent
                    active: (page.pickerGreyed || page.lightingLocked) && !page.hardwareMonitor.opened
                }
            }
            GreyOverlay {
                id: lightingOverlay
                objectName: "lightingOverlay"
                anchors.fill: parent
                active: page.lightingLocked && !page.favoriteGrey
            }
            // A chosen favourite greys the tiles and sliders (the colour area has its own overlay).
            GreyOverlay {
                objectName: "favoriteLightingOverlay"
                x: 0; y: 0
                width: parent.width
                height: colorControls.y
                active: page.favoriteGrey && !page.cardOff && !page.syncOn
            }
        }

        Rectangle {
            id: monitorButton
            objectName: "hardwareMonitorButton"
            x: 20 * page.s
            y: parent.height - 92 * page.s
            width: 390 * page.s
            height: 36 * page.s
            radius: 6
            color: monitorArea.containsMouse ? "#313131" : "#1E1E1E"
            Row {
                anchors.centerIn: parent
                spacing: 8 * page.s
                Image { source: configData.gpuGUI_settingBarICON[8]; width: 20 * page.s; height: width; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "Hardware Monitor"; color: "#FFFFFF"; font.pixelSize: 15 * page.s; anchors.verticalCenter: parent.verticalCenter }
            }
            MouseArea { id: monitorArea; anchors.fill: parent; hoverEnabled: true; onClicked: page.hardwareMonitor.open() }
        }
        Item {
            x: 20 * page.s
            y: parent.height - 48 * page.s
            width: 390 * page.s
            height: 36 * page.s
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8 * page.s
                Image { source: configData.gpuGUI_settingBarICON[9]; width: 20 * page.s; height: width; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "Sync with Motherboard"; color: "#FFFFFF"; font.pixelSize: 15 * page.s; anchors.verticalCenter: parent.verticalCenter }
                Image {
                    objectName: "syncInfoButton"
                    source: configData.gpuGUI_settingBarICON[12]
                    width: 16 * page.s; height: width
                    anchors.verticalCenter: parent.verticalCenter
                    MouseArea {
                        id: syncInfoHover
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: page.openSyncInfo(parent)
                        onExited: syncInfoHideTimer.restart()
                    }
                }
            }
            Image {
                id: syncToggle
                objectName: "syncToggle"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 52 * page.s
                height: 28 * page.s
                fillMode: Image.PreserveAspectFit
                source: configData.gpuGUI_settingBarICON[page.syncOn ? 11 : 10]
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.toggleSync() }
            }
        }
    }

    Rectangle {
        id: syncInfo
        objectName: "syncInfo"
        visible: page.showSyncInfo
        width: 330 * page.s
        height: 90 * page.s
        radius: 6
        color: "#1E1E1E"
        z: 60
        // The text lies inside the hover area: a link-bearing text takes the
        // hover itself, and a sibling would count the pointer as gone. A
        // click on the popup closes it and never reaches what lies below.
        MouseArea {
            id: syncInfoPopupHover
            anchors.fill: parent
            hoverEnabled: true
            onEntered: syncInfoHideTimer.stop()
            onExited: syncInfoHideTimer.restart()
            onClicked: page.showSyncInfo = false
            Text {
                objectName: "syncInfoText"
                anchors.fill: parent
                anchors.margins: 8 * page.s
                wrapMode: Text.WordWrap
                textFormat: Text.StyledText
                color: "#FFFFFF"
                font.pixelSize: 13 * page.s
                // Without an address there is nothing to click: the text
                // does not point to it.
                property bool live: root.linkHasAddress(page.syncManualLink())
                text: "To enable this feature, please make sure \nARGB is connected to the motherboard."
                      + (live ? " \nFor detail information click <a href=\"manual\"><font color=\"#FF5050\">here</font></a>" : "")
                onLinkActivated: root.openLink(page.syncManualLink())
            }
        }
    }

    // ---- card picture, preview and selector ----------------------------------------------
    Image {
        x: 1160 * page.s
        y: 90 * page.s
        width: 220 * page.s
        height: 60 * page.s
        fillMode: Image.PreserveAspectFit
        source: configData.gpuGUI_otherICON[1]
        opacity: 0.4
    }
    Column {
        id: selector
        objectName: "cardSelector"
        x: 1160 * page.s
        y: 90 * page.s
        spacing: 6 * page.s
        visible: page.pageShown
        Repeater {
            model: page.cardCount
            Rectangle {
                objectName: "cardSelectorItem" + index
                width: 240 * page.s
                height: 64 * page.s
                radius: 6
                color: index === page.cardPos ? "#313131" : "#121212"
                Text {
                    textFormat: Text.PlainText
                    anchors.fill: parent
                    anchors.margins: 6 * page.s
                    text: page.cardText(index)
                    color: "#FFFFFF"
                    font.pixelSize: 12 * page.s
                }
                MouseArea { anchors.fill: parent; onClicked: page.chooseCard(index) }
            }
        }
    }
    Image {
        id: cardPicture
        objectName: "cardPicture"
        x: 500 * page.s
        y: 90 * page.s
        width: 620 * page.s
        height: 360 * page.s
        fillMode: Image.PreserveAspectFit
        source: page.pageShown ? GpuLogic.classPicture(page.gpuClass, page.view) : ""
    }
    Image {
        objectName: "perspectiveButton"
        x: 500 * page.s
        y: 460 * page.s
        width: 36 * page.s
        height: width
        source: configData.gpuGUI_otherICON[3]
        MouseArea { anchors.fill: parent; onClicked: page.nextPerspective() }
    }

    Item {
        id: preview
        objectName: "preview"
        x: 560 * page.s
        y: 460 * page.s
        width: 560 * page.s
        height: 60 * page.s
        clip: true
        readonly property int effect: page.previewEffect
        Rectangle { anchors.fill: parent; color: "#121212"; radius: 6 }
        Rectangle {
            objectName: "previewPanel"
            anchors.fill: parent
            radius: 6
            visible: preview.effect === 1 || preview.effect === 3
                     || (preview.effect === 5 && page.gpuClass !== 4 && !page.previewPausing && page.previewTick <= 6 && page.previewTick % 2 === 1)
                     || (preview.effect === 6 && page.gpuClass !== 4 && page.previewTick % 2 === 0)
                     || preview.effect === 8
            color: preview.effect === 8 ? root.colorList[page.previewTick % root.colorList.length] : page.previewColor
            opacity: preview.effect === 3 ? Math.abs(((page.previewTick % 100) / 50) - 1) : 1
        }
        Rectangle { visible: preview.effect === 2 && page.previewTick % 2 === 0; width: parent.width / 2; height: parent.height; color: page.previewColor }
        Rectangle { visible: preview.effect === 2 && page.previewTick % 2 === 1; x: parent.width / 2; width: parent.width / 2; height: parent.height; color: page.previewColor }
        Repeater {
            model: 2
            Rectangle {
                visible: preview.effect === 4
                width: (page.previewTick % 50) / 50 * preview.width / 2
                x: index === 0 ? preview.width / 2 - width : preview.width / 2
                height: preview.height
                color: page.previewColor
                opacity: 1 - (page.previewTick % 50) / 60
            }
        }
        Row {
            visible: preview.effect === 5 && page.gpuClass === 4
            anchors.fill: parent
            Repeater {
                model: 4
                Rectangle {
                    width: preview.width / 4
                    height: preview.height
                    radius: height / 2
                    color: GpuLogic.diffuseColorList[(page.previewTick + index * 3) % 12]
                }
            }
        }
        Rectangle {
            id: radiance
            visible: preview.effect === 6 && page.gpuClass === 4
            anchors.centerIn: parent
            width: parent.height
            height: parent.height
            radius: width / 2
            color: page.previewColor
            SequentialAnimation on scale {
                id: radianceAnimation
                running: false
                loops: Animation.Infinite
                NumberAnimation { from: 0.2; to: 1.6; duration: 900 }
                NumberAnimation { from: 1.6; to: 0.2; duration: 900 }
            }
        }
        Row {
            visible: preview.effect === 7
            anchors.fill: parent
            Repeater {
                model: 11
                Rectangle {
                    width: preview.width / 11
                    height: preview.height
                    color: Qt.hsva(((index + page.previewTick) % 11) / 11, 1, 1, 1)
                }
            }
        }
    }
    Rectangle {
        objectName: "previewNote"
        visible: GpuLogic.showsPreviewNote(page.previewEffect, page.gpuClass) && !page.previewNoteClosed
        x: 560 * page.s
        y: 525 * page.s
        width: 560 * page.s
        height: 28 * page.s
        color: "#1E1E1E"
        radius: 4
        Text { x: 8 * page.s; anchors.verticalCenter: parent.verticalCenter; text: "Note : The colors and speed may differ from those of the actual product"; color: "#C1C7C9"; font.pixelSize: 12 * page.s }
        Text { anchors.right: parent.right; anchors.rightMargin: 8 * page.s; anchors.verticalCenter: parent.verticalCenter; text: "\u2715"; color: "#FFFFFF"
               MouseArea { anchors.fill: parent; onClicked: page.previewNoteClosed = true } }
    }

    // ---- favourites strip ----------------------------------------------------------------
    Item {
        id: favoriteStrip
        objectName: "favoriteStrip"
        x: 480 * page.s
        y: 590 * page.s
        width: 940 * page.s
        height: 190 * page.s
        Text { x: 20 * page.s; text: "Favorite Mode"; color: "#FFFFFF"; font.pixelSize: 18 * page.s }
        Item {
            id: favoriteTiles
            y: 36 * page.s
            width: parent.width
            height: 120 * page.s
            Repeater {
                model: page.favoriteList().length
                Rectangle {
                    property var fav: page.favoriteList()[index]
                    objectName: "favoriteTile" + index
                    x: (root.favoriteDeleteBtn_x[index] - 58) * page.s
                    width: 120 * page.s
                    height: 110 * page.s
                    radius: 8
                    color: index === page.chosenFavorite ? "#222121" : "#070707"
                    border.color: index === page.chosenFavorite ? "#AA0000" : "#313131"
                    Column {
                        anchors.centerIn: parent
                        spacing: 6 * page.s
                        // The icon of the stored effect, never the stored address: a
                        // path or web address in the file would be loaded as it stands
                        // (a pipe there would hold the window).
                        Image {
                            objectName: "favoriteIcon"
                            source: fav ? configData.gpuGUI_favoriteICON[GpuLogic.favoriteIconIndex(fav["mode"], page.gpuClass)] : ""
                            width: 30 * page.s; height: width; anchors.horizontalCenter: parent.horizontalCenter
                        }
                        Rectangle { width: 18 * page.s; height: width; radius: width / 2; color: fav && fav["hexColor"] ? fav["hexColor"] : "#000000"; anchors.horizontalCenter: parent.horizontalCenter }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "favoriteName"
                            text: fav ? String(fav["name"] || "") : ""
                            width: Math.min(implicitWidth, 110 * page.s)
                            elide: Text.ElideRight
                            color: "#FFFFFF"; font.pixelSize: 12 * page.s; anchors.horizontalCenter: parent.horizontalCenter
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: page.chooseFavorite(index) }
                }
            }
            Rectangle {
                id: deleteFavoriteButton
                objectName: "deleteFavoriteButton"
                visible: page.chosenFavorite >= 0
                x: page.chosenFavorite >= 0 ? root.favoriteDeleteBtn_x[page.chosenFavorite] * page.s : 0
                y: -10 * page.s
                width: 24 * page.s
                height: width
                radius: width / 2
                color: "#770505"
                z: 5
                Text { anchors.centerIn: parent; text: "\u2715"; color: "#FFFFFF"; font.pixelSize: 12 * page.s }
                MouseArea { anchors.fill: parent; onClicked: page.deleteFavorite() }
            }
        }
        Rectangle {
            id: addFavoriteButton
            objectName: "addFavoriteButton"
            visible: page.chosenFavorite < 0
            y: 160 * page.s
            x: 20 * page.s
            width: 160 * page.s
            height: 28 * page.s
            radius: 6
            color: addArea.containsMouse ? "#313131" : "#1E1E1E"
            Text { anchors.centerIn: parent; text: "Add as favorite"; color: "#FFFFFF"; font.pixelSize: 14 * page.s }
            MouseArea { id: addArea; anchors.fill: parent; hoverEnabled: true; onClicked: page.addFavorite() }
        }
        GreyOverlay {
            id: favoriteOverlay
            objectName: "favoriteOverlay"
            anchors.fill: parent
            active: page.cardOff || page.syncOn
        }
    }

    MHardwareMonitor {
        id: hardwareMonitor
        anchors.fill: parent
        z: 100
    }

    Rectangle {
        id: loadingMask
        objectName: "gpuLoadingMask"
        anchors.fill: parent
        visible: page.busy
        color: "#80000000"
        z: 150
        MouseArea { anchors.fill: parent; hoverEnabled: true }
        Loader { anchors.centerIn: parent; source: page.busy ? "qrc:/components/Loading.qml" : "" }
    }

    FailedNotice {
        id: failedNotice
        objectName: "gpuFailedNotice"
        scaleH: page.s
        // Over the card's picture, where no control lies: it stays until
        // closed, so it hides none of the controls it is about nor the
        // favourites below (up to seven fill the strip to the corner). It
        // grows upwards with a long reason.
        x: (500 + (620 - 420) / 2) * page.s
        y: 450 * page.s - height
    }
}
