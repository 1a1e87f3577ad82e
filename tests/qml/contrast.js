.pragma library
// Text contrast against the colour behind it (the nearest opaque
// rectangle above it, else the window's), as the WCAG ratio.

function channel(c) {
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
}
function luminance(col) {
    return 0.2126 * channel(col.r) + 0.7152 * channel(col.g) + 0.0722 * channel(col.b)
}
function ratio(fg, bg) {
    var a = luminance(fg), b = luminance(bg)
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
}
function backgroundOf(item, fallback) {
    // A control's own background (a text field's box) lies under its text.
    for (var c = item; c; c = c.parent)
        if (c.background && c.background.color !== undefined && c.background.color.a === 1 && c.background.visible)
            return c.background.color
    for (var p = item.parent; p; p = p.parent)
        if (p.color !== undefined && p.color.a === 1 && p.width > 0 && p.height > 0
                && String(p).indexOf("Rectangle") === 0)
            return p.color
    return fallback
}
function shownAndActive(item) {
    for (var p = item; p; p = p.parent)
        if (!p.visible || p.opacity < 1 || !p.enabled)
            return false
    return true
}
// The texts under `top` below 4.5:1, as "text (ratio)" lines.
function failures(top, fallback) {
    var out = []
    function walk(item) {
        if (!item.visible)
            return
        if (item.text !== undefined && item.color !== undefined && item.font !== undefined
                && String(item.text).trim() !== "" && shownAndActive(item)) {
            var r = ratio(item.color, backgroundOf(item, fallback))
            if (r < 4.5)
                out.push(String(item.text).substring(0, 40) + " (" + r.toFixed(2) + ")")
        }
        for (var i = 0; i < item.children.length; ++i)
            walk(item.children[i])
        var inChildren = false
        for (var j = 0; j < item.children.length; ++j)
            inChildren = inChildren || item.children[j] === item.contentItem
        if (item.contentItem && item.contentItem !== item && item.contentItem.visible !== undefined && !inChildren)
            walk(item.contentItem)
    }
    walk(top)
    return out
}
