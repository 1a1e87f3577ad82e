#!/usr/bin/env python3
"""Draws the control centre's artwork (icons, device pictures, animations).

Every picture is described as SVG here; PNG, GIF and ICO files are rendered
from it with rsvg-convert and ImageMagick (Debian: librsvg2-bin, imagemagick).
Run it after changing a drawing; the results are committed under orvanta/qml.
"""
import math
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "orvanta", "qml")
LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "artwork-list.txt")

ACCENT = "#FF6A1A"
ACCENT2 = "#FFB347"
FG = "#C1C7C9"
BG = "#1A1C1E"
DARK = "#070707"


def svg(w, h, body, bg=None):
    rect = f'<rect width="{w}" height="{h}" rx="{min(w, h) * 0.12}" fill="{bg}"/>' if bg else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
            f'<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
            f'<stop offset="0" stop-color="{ACCENT2}"/><stop offset="1" stop-color="{ACCENT}"/></linearGradient></defs>'
            f'{rect}{body}</svg>')


def label(text, x, y, size, color=FG, weight="600"):
    return (f'<text x="{x}" y="{y}" font-family="Kanit, DejaVu Sans, sans-serif" font-size="{size}" '
            f'font-weight="{weight}" fill="{color}" text-anchor="middle" dominant-baseline="central">{text}</text>')


# ---- glyphs on a 100 x 100 grid -------------------------------------------
def g_mouse(c=FG, fill="none"):
    return (f'<rect x="30" y="12" width="40" height="76" rx="20" fill="{fill}" stroke="{c}" stroke-width="5"/>'
            f'<line x1="50" y1="14" x2="50" y2="40" stroke="{c}" stroke-width="4"/>'
            f'<rect x="47" y="24" width="6" height="10" rx="3" fill="{ACCENT}"/>')


def g_gpu(c=FG):
    return (f'<rect x="8" y="28" width="84" height="44" rx="6" fill="none" stroke="{c}" stroke-width="5"/>'
            f'<circle cx="32" cy="50" r="13" fill="none" stroke="{ACCENT}" stroke-width="4"/>'
            f'<circle cx="68" cy="50" r="13" fill="none" stroke="{ACCENT}" stroke-width="4"/>'
            f'<line x1="14" y1="78" x2="50" y2="78" stroke="{c}" stroke-width="5"/>')


def g_headset(c=FG):
    return (f'<path d="M18 60 A32 32 0 0 1 82 60" fill="none" stroke="{c}" stroke-width="6"/>'
            f'<rect x="12" y="56" width="16" height="28" rx="6" fill="{ACCENT}"/>'
            f'<rect x="72" y="56" width="16" height="28" rx="6" fill="{ACCENT}"/>')


def g_keyboard(c=FG):
    keys = "".join(f'<rect x="{16 + 14 * i}" y="{38 + 14 * j}" width="10" height="10" rx="2" fill="{c}"/>'
                   for i in range(5) for j in range(2))
    return f'<rect x="8" y="28" width="84" height="48" rx="6" fill="none" stroke="{c}" stroke-width="4"/>{keys}'


def g_battery(level=0.75, c=FG, charging=False):
    w = 60 * level
    bolt = f'<path d="M52 34 L40 52 L50 52 L46 66 L60 46 L50 46 Z" fill="{DARK}"/>' if charging else ""
    return (f'<rect x="12" y="30" width="70" height="40" rx="6" fill="none" stroke="{c}" stroke-width="5"/>'
            f'<rect x="84" y="42" width="6" height="16" rx="2" fill="{c}"/>'
            f'<rect x="17" y="35" width="{w}" height="30" rx="3" fill="url(#g)"/>{bolt}')


def g_arrow_left(c=FG):
    return f'<path d="M62 18 L30 50 L62 82" fill="none" stroke="{c}" stroke-width="9" stroke-linecap="round" stroke-linejoin="round"/>'


def g_refresh(c=FG, angle=0):
    return (f'<g transform="rotate({angle} 50 50)"><path d="M78 50 A28 28 0 1 1 64 25" fill="none" stroke="{c}" '
            f'stroke-width="8" stroke-linecap="round"/><path d="M58 12 L76 22 L62 38 Z" fill="{c}"/></g>')


def g_check(c=ACCENT):
    return (f'<circle cx="50" cy="50" r="40" fill="{c}"/>'
            f'<path d="M30 52 L44 66 L72 36" fill="none" stroke="{DARK}" stroke-width="9" stroke-linecap="round" stroke-linejoin="round"/>')


def g_cross(c=FG):
    return f'<path d="M24 24 L76 76 M76 24 L24 76" stroke="{c}" stroke-width="9" stroke-linecap="round"/>'


def g_warning(c=ACCENT):
    return (f'<path d="M50 10 L92 86 L8 86 Z" fill="{c}" stroke-linejoin="round"/>'
            f'<rect x="46" y="36" width="8" height="28" rx="3" fill="{DARK}"/><circle cx="50" cy="74" r="5" fill="{DARK}"/>')


def g_info(c=FG):
    return (f'<circle cx="50" cy="50" r="40" fill="none" stroke="{c}" stroke-width="6"/>'
            f'<rect x="45" y="44" width="10" height="30" rx="4" fill="{c}"/><circle cx="50" cy="30" r="6" fill="{c}"/>')


def g_gear(c=FG):
    teeth = "".join(f'<rect x="44" y="6" width="12" height="18" rx="3" fill="{c}" transform="rotate({a} 50 50)"/>' for a in range(0, 360, 45))
    return f'{teeth}<circle cx="50" cy="50" r="28" fill="{c}"/><circle cx="50" cy="50" r="12" fill="{BG}"/>'


def g_bell(c=FG):
    return (f'<path d="M26 70 L26 46 A24 24 0 0 1 74 46 L74 70 L82 78 L18 78 Z" fill="{c}"/>'
            f'<circle cx="50" cy="84" r="8" fill="{c}"/><circle cx="74" cy="26" r="10" fill="{ACCENT}"/>')


def g_bluetooth(c=FG):
    return f'<path d="M30 32 L70 68 L50 86 L50 14 L70 32 L30 68" fill="none" stroke="{c}" stroke-width="7" stroke-linejoin="round"/>'


def g_wave(c=FG):
    return (f'<path d="M20 64 A42 42 0 0 1 80 64" fill="none" stroke="{c}" stroke-width="6" stroke-linecap="round"/>'
            f'<path d="M32 72 A26 26 0 0 1 68 72" fill="none" stroke="{c}" stroke-width="6" stroke-linecap="round"/>'
            f'<circle cx="50" cy="80" r="6" fill="{ACCENT}"/>')


def g_reset(c=FG):
    # Back to default: an arrow turning back (anticlockwise) to a set point.
    return (f'<path d="M24 50 A26 26 0 1 0 36 28" fill="none" stroke="{c}" stroke-width="8" stroke-linecap="round"/>'
            f'<path d="M22 14 L44 24 L28 42 Z" fill="{c}"/><circle cx="50" cy="50" r="7" fill="{ACCENT}"/>')


def g_cable(c=FG):
    return (f'<rect x="36" y="12" width="28" height="34" rx="4" fill="none" stroke="{c}" stroke-width="6"/>'
            f'<path d="M50 46 L50 88" stroke="{c}" stroke-width="6"/><rect x="42" y="20" width="6" height="8" fill="{ACCENT}"/>'
            f'<rect x="52" y="20" width="6" height="8" fill="{ACCENT}"/>')


def g_toggle(on):
    knob = 70 if on else 30
    fill = "url(#g)" if on else "#3A3D40"
    return (f'<rect x="8" y="28" width="84" height="44" rx="22" fill="{fill}"/>'
            f'<circle cx="{knob}" cy="50" r="17" fill="#F2F2F2"/>')


def g_lightning(c=ACCENT):
    return f'<path d="M56 8 L24 56 L48 56 L40 92 L76 40 L52 40 Z" fill="{c}"/>'


def g_search(c=FG):
    return (f'<circle cx="42" cy="42" r="24" fill="none" stroke="{c}" stroke-width="8"/>'
            f'<line x1="60" y1="60" x2="84" y2="84" stroke="{c}" stroke-width="10" stroke-linecap="round"/>')


def g_plus(c=FG):
    return f'<path d="M50 20 L50 80 M20 50 L80 50" stroke="{c}" stroke-width="10" stroke-linecap="round"/>'


def g_clock(c=FG):
    return (f'<circle cx="50" cy="50" r="38" fill="none" stroke="{c}" stroke-width="7"/>'
            f'<path d="M50 26 L50 50 L66 60" fill="none" stroke="{c}" stroke-width="7" stroke-linecap="round"/>')


def g_link(active):
    c = ACCENT if active else "#5A5E62"
    return (f'<rect x="10" y="36" width="44" height="28" rx="14" fill="none" stroke="{c}" stroke-width="7"/>'
            f'<rect x="46" y="36" width="44" height="28" rx="14" fill="none" stroke="{c}" stroke-width="7"/>')


def g_dot(c="#FF2424"):
    return f'<circle cx="50" cy="50" r="34" fill="{c}"/>'


def g_copy(c=FG):
    return (f'<rect x="18" y="28" width="46" height="56" rx="6" fill="none" stroke="{c}" stroke-width="6"/>'
            f'<path d="M36 16 L76 16 Q82 16 82 22 L82 68" fill="none" stroke="{c}" stroke-width="6"/>')


def g_trash(c=FG):
    return (f'<rect x="26" y="30" width="48" height="58" rx="6" fill="none" stroke="{c}" stroke-width="6"/>'
            f'<path d="M18 24 L82 24 M40 14 L60 14" stroke="{c}" stroke-width="6" stroke-linecap="round"/>')


def g_arrow_io(down):
    d = "M50 14 L50 70 M30 50 L50 72 L70 50" if down else "M50 74 L50 18 M30 38 L50 16 L70 38"
    return (f'<path d="{d}" fill="none" stroke="{FG}" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>'
            f'<path d="M16 80 L84 80" stroke="{ACCENT}" stroke-width="8" stroke-linecap="round"/>')


def g_key(text):
    return (f'<rect x="14" y="14" width="72" height="72" rx="12" fill="none" stroke="{FG}" stroke-width="6"/>'
            + label(text, 50, 50, 30))


def g_hamburger(c=FG):
    return "".join(f'<rect x="16" y="{y}" width="68" height="9" rx="4" fill="{c}"/>' for y in (24, 46, 68))


def g_speaker(c=FG):
    return (f'<path d="M16 38 L34 38 L56 18 L56 82 L34 62 L16 62 Z" fill="{c}"/>'
            f'<path d="M66 34 A22 22 0 0 1 66 66 M74 24 A36 36 0 0 1 74 76" fill="none" stroke="{ACCENT}" stroke-width="6" stroke-linecap="round"/>')


def g_note(c=FG):
    return (f'<path d="M40 70 L40 20 L80 12 L80 62" fill="none" stroke="{c}" stroke-width="7"/>'
            f'<ellipse cx="30" cy="72" rx="12" ry="9" fill="{ACCENT}"/><ellipse cx="70" cy="64" rx="12" ry="9" fill="{ACCENT}"/>')


def g_film(c=FG):
    holes = "".join(f'<rect x="{x}" y="{y}" width="8" height="8" fill="{BG}"/>' for x in (16, 76) for y in (28, 46, 64))
    return f'<rect x="10" y="20" width="80" height="60" rx="6" fill="{c}"/>{holes}<path d="M42 38 L62 50 L42 62 Z" fill="{ACCENT}"/>'


def g_voice(c=FG):
    return (f'<rect x="38" y="12" width="24" height="46" rx="12" fill="{c}"/>'
            f'<path d="M26 46 A24 24 0 0 0 74 46 M50 70 L50 86 M36 86 L64 86" fill="none" stroke="{ACCENT}" stroke-width="6" stroke-linecap="round"/>')


def g_gamepad(c=FG):
    return (f'<rect x="10" y="30" width="80" height="44" rx="22" fill="{c}"/>'
            f'<path d="M30 44 L30 60 M22 52 L38 52" stroke="{DARK}" stroke-width="6"/>'
            f'<circle cx="66" cy="48" r="5" fill="{ACCENT}"/><circle cx="74" cy="58" r="5" fill="{ACCENT}"/>')


def g_eq(adjustable=True):
    levels = [0.5, 0.7, 0.4, 0.8, 0.6, 0.3, 0.55, 0.75, 0.45, 0.65]
    bars = ""
    for i, l in enumerate(levels):
        x = 10 + i * 8.5
        y = 90 - 80 * l
        bars += f'<line x1="{x}" y1="90" x2="{x}" y2="10" stroke="#3A3D40" stroke-width="2"/>'
        bars += f'<circle cx="{x}" cy="{y}" r="3.5" fill="{ACCENT if adjustable else "#6A6E72"}"/>'
    return bars


def g_eq_chart(adjustable=True):
    # Behind the real sliders: level lines only, nothing that looks like a
    # knob, a track or a value.
    lines = ""
    for i, y in enumerate((10, 30, 50, 70, 90)):
        zero = y == 50
        col = (ACCENT if adjustable else "#6A6E72") if zero else "#3A3D40"
        lines += (f'<line x1="0" y1="{y}" x2="100" y2="{y}" stroke="{col}" stroke-width="{1.2 if zero else 0.6}" '
                  f'stroke-dasharray="{"none" if zero else "2 2"}" vector-effect="non-scaling-stroke"/>')
    return lines


def g_no_device():
    # The three kinds of device, faint, and a magnifier that finds none.
    faint = "#5A5E62"
    return (f'<g transform="translate(2 6) scale(0.42)">{g_gpu(faint)}</g>'
            f'<g transform="translate(40 2) scale(0.36)">{g_headset(faint)}</g>'
            f'<g transform="translate(66 8) scale(0.34)">{g_mouse(faint)}</g>'
            f'<circle cx="46" cy="62" r="20" fill="{DARK}" stroke="{FG}" stroke-width="5"/>'
            f'<line x1="60" y1="76" x2="78" y2="94" stroke="{FG}" stroke-width="8" stroke-linecap="round"/>'
            + label("?", 46, 63, 26, ACCENT, "800"))


def g_target(c=FG, active=True):
    col = ACCENT if active else "#5A5E62"
    return (f'<circle cx="50" cy="50" r="36" fill="none" stroke="{col}" stroke-width="6" stroke-dasharray="10 6"/>'
            f'<circle cx="50" cy="50" r="10" fill="{col}"/>')


def g_logo(text):
    return (f'<rect x="4" y="4" width="92" height="92" rx="20" fill="url(#g)"/>' + label(text, 50, 52, 40, DARK, "800"))


def g_fan_spin(c=FG):
    blades = "".join(f'<path d="M50 50 Q58 22 50 12 Q40 24 50 50" fill="{c}" transform="rotate({a} 50 50)"/>' for a in range(0, 360, 72))
    return f'<circle cx="50" cy="50" r="40" fill="none" stroke="{c}" stroke-width="4"/>{blades}<circle cx="50" cy="50" r="6" fill="{ACCENT}"/>'


# ---- effect tiles ----------------------------------------------------------
def effect(name):
    if "single" in name.lower():
        return '<circle cx="50" cy="50" r="30" fill="url(#g)"/>'
    if "meteor" in name.lower():
        return ''.join(f'<circle cx="{20 + i * 15}" cy="{70 - i * 10}" r="{4 + i * 2}" fill="{ACCENT}" opacity="{0.2 + i * 0.2}"/>' for i in range(5))
    if "breath" in name.lower():
        return ''.join(f'<circle cx="50" cy="50" r="{12 + i * 10}" fill="none" stroke="{ACCENT}" stroke-width="4" opacity="{1 - i * 0.25}"/>' for i in range(4))
    if "ripple" in name.lower() or "diffuse" in name.lower():
        return ''.join(f'<circle cx="50" cy="50" r="{8 + i * 11}" fill="none" stroke="{ACCENT if i % 2 == 0 else FG}" stroke-width="4"/>' for i in range(4))
    if "double" in name.lower():
        return f'<rect x="18" y="30" width="26" height="40" rx="5" fill="{ACCENT}"/><rect x="56" y="30" width="26" height="40" rx="5" fill="{ACCENT}"/>'
    if "blink" in name.lower():
        return f'<rect x="34" y="30" width="32" height="40" rx="5" fill="{ACCENT}"/><path d="M20 20 L30 30 M80 20 L70 30 M20 80 L30 70 M80 80 L70 70" stroke="{FG}" stroke-width="4"/>'
    if "shift" in name.lower():
        return (f'<rect x="14" y="34" width="24" height="32" rx="4" fill="#FF2424"/>'
                f'<rect x="38" y="34" width="24" height="32" rx="4" fill="#24FF5A"/><rect x="62" y="34" width="24" height="32" rx="4" fill="#2480FF"/>')
    if "rainbow" in name.lower() or "radiance" in name.lower():
        cols = ["#FF2424", "#FF9A24", "#FFE924", "#24FF5A", "#2480FF", "#9A24FF"]
        return ''.join(f'<path d="M{14 + i * 4} 76 A{36 - i * 4} {36 - i * 4} 0 0 1 {86 - i * 4} 76" fill="none" stroke="{c}" stroke-width="4"/>' for i, c in enumerate(cols))
    return g_dot(ACCENT)


def glyph_for(path):
    p = path.lower()
    base = os.path.basename(p)
    if "toggle _ on" in base:
        return g_toggle(True)
    if "toggle _ off" in base or "devideoff" in base or "off button" in base:
        return g_toggle(False)
    if base.startswith("rgb_") or "fav" in base:
        return effect(base)
    if "attention" in base or "warning" in base:
        return g_warning()
    if "back_homepage" in base:
        return g_arrow_left()
    if "menubar_gpu" in base or "driverupdate" in base:
        return g_gpu()
    if "hamburger" in base:
        return g_hamburger()
    if "headphone" in base and "illustration" not in base and "menubar" not in base:
        return g_headset()
    if "menubar_headphones" in base:
        return g_headset()
    if "keyboard" in base:
        return g_keyboard()
    if "menubar_mouse" in base or "detect_mouse" in base or "mouse_icon" in base or "mouse-usb" in base:
        return g_mouse()
    if "battery_charging" in base:
        return g_battery(0.6, charging=True)
    if "battery" in base or "lowbattery" in base:
        return g_battery(0.2 if "low" in base else 0.8)
    if "bluetooth" in base:
        return g_bluetooth()
    if "btd_logo" in base:
        return g_reset()
    if "icon_2.4" in base:
        return g_wave()
    if "cable" in base:
        return g_cable()
    if "refresh" in base:
        return g_refresh()
    if "checked" in base or "success" in base or "changes_saved" in base or "illustration-on" in base:
        return g_check()
    if "failed" in base or base in ("x.png",):
        return g_cross("#FF4A4A" if "failed" in base else FG)
    if "information" in base or "about" in base or "help" in base:
        return g_info()
    if "setting" in base or "calibration_icon" in base:
        return g_gear()
    if "notif" in base or "bell" in base:
        return g_bell()
    if "search" in base:
        return g_search()
    if "add_icon" in base:
        return g_plus()
    if "copy" in base:
        return g_copy()
    if "delete" in base:
        return g_trash()
    if "export" in base:
        return g_arrow_io(False)
    if "import" in base:
        return g_arrow_io(True)
    if "presskey" in base:
        return g_key("&#8595;")
    if "releasekey" in base:
        return g_key("&#8593;")
    if "delay" in base or "timer" in base or "clock" in base:
        return g_clock("#FF4A4A" if "red" in base else FG)
    if "link_active" in base:
        return g_link(True)
    if "link_inactive" in base:
        return g_link(False)
    if "red_dot" in base or base == "rec.png":
        return g_dot()
    if "launch" in base:
        return f'<path d="M30 70 L70 30 M46 30 L70 30 L70 54" fill="none" stroke="{FG}" stroke-width="8" stroke-linecap="round"/>'
    if "windows_icon" in base:
        # The desktop's own mouse settings: a screen with a gear, no maker's logo.
        return (f'<rect x="10" y="16" width="80" height="54" rx="6" fill="none" stroke="{FG}" stroke-width="6"/>'
                f'<path d="M38 86 L62 86 M50 70 L50 86" stroke="{FG}" stroke-width="6" stroke-linecap="round"/>'
                f'<g transform="translate(50 43) scale(0.36) translate(-50 -50)">{g_gear(ACCENT)}</g>')
    if "fast" in base:
        return g_lightning()
    if "eco" in base:
        return f'<path d="M20 80 Q20 20 80 20 Q80 80 20 80 Z" fill="#4ACB6A"/><path d="M22 78 L60 40" stroke="{DARK}" stroke-width="5"/>'
    if "dpi" in base:
        return g_target()
    if "pollingrate" in base:
        return g_wave()
    if "profile_edit" in base:
        return f'<path d="M20 80 L26 60 L66 20 L80 34 L40 74 Z" fill="none" stroke="{FG}" stroke-width="6" stroke-linejoin="round"/>'
    if "vector" in base:
        return g_arrow_left()
    if "customize" in base or "equalizer" in base:
        return g_eq(True)
    if "eq chart_adjustable" in base:
        return g_eq_chart(True)
    if "eq chart_inadjustable" in base:
        return g_eq_chart(False)
    if "no_device" in base:
        return g_no_device()
    if "gaming" in base:
        return g_gamepad()
    if "music" in base:
        return g_note()
    if "theater" in base:
        return g_film()
    if "voice" in base:
        return g_voice()
    if "speaker" in base:
        return g_speaker()
    if "calibration_path_active" in base or "calibration_loading" in base:
        return g_target(active=True)
    if "calibration_path_inactive" in base:
        return g_target(active=False)
    if "illustration-dongle" in base:
        return g_cable(ACCENT)
    if "illustration-hand" in base or "illustration_switch" in base:
        return g_toggle(True)
    if "illustration-headphone" in base:
        return g_headset()
    if "macro_illustration" in base:
        return g_keyboard()
    if "reset to default" in base:
        return g_refresh(ACCENT if "hover" in base else FG)
    if "support" in base:
        return g_info(ACCENT if "hover" in base else FG)
    if "logo" in base:
        return g_logo("Z")
    if base == "_.png":
        return '<rect x="10" y="46" width="80" height="8" rx="4" fill="#5A5E62"/>'
    if "illustration" in base or "otherprespective" in base:
        return g_gpu()
    return g_dot(ACCENT)


# ---- device pictures --------------------------------------------------------
def mouse_picture(w, h, white):
    body = "#E8EAEC" if white else "#202326"
    edge = "#9AA0A6" if white else "#4A4E52"
    s = min(w, h) / 100
    return svg(w, h, f'<g transform="translate({w / 2 - 50 * s} {h / 2 - 50 * s}) scale({s})">'
               f'<rect x="28" y="6" width="44" height="88" rx="22" fill="{body}" stroke="{edge}" stroke-width="2"/>'
               f'<line x1="50" y1="8" x2="50" y2="40" stroke="{edge}" stroke-width="2"/>'
               f'<rect x="47" y="18" width="6" height="12" rx="3" fill="{ACCENT}"/>'
               f'<path d="M30 70 Q50 84 70 70" fill="none" stroke="{ACCENT}" stroke-width="2" opacity="0.8"/></g>')


def gpu_picture(w, h, view):
    s = min(w / 100, h / 60)
    fans = 3 if view == 1 else 2
    body = "".join(f'<g transform="translate({20 + i * (60 / max(fans - 1, 1)) if fans > 1 else 50} 30)">'
                   f'<circle r="14" fill="#15171A" stroke="{FG}" stroke-width="1.5"/>'
                   + "".join(f'<path d="M0 0 Q5 -9 0 -13 Q-5 -7 0 0" fill="{FG}" transform="rotate({a})"/>' for a in range(0, 360, 60))
                   + '</g>' for i in range(fans))
    stripe = f'<rect x="4" y="52" width="92" height="3" fill="url(#g)"/>'
    return svg(w, h, f'<g transform="translate({w / 2 - 50 * s} {h / 2 - 30 * s}) scale({s})">'
               f'<rect x="2" y="6" width="96" height="50" rx="5" fill="#2A2D30" stroke="#55595D" stroke-width="1.5"/>'
               f'{body}{stripe}</g>')


def headset_picture(w, h):
    s = min(w, h) / 100
    return svg(w, h, f'<g transform="translate({w / 2 - 50 * s} {h / 2 - 50 * s}) scale({s})">{g_headset()}</g>')


def card_drawing(fans):
    # One graphics card seen from its fan side, on a 100 x 60 grid.
    step = 60 / max(fans - 1, 1)
    body = "".join(f'<g transform="translate({20 + i * step if fans > 1 else 50} 30)">'
                   f'<circle r="14" fill="#15171A" stroke="{FG}" stroke-width="1.5"/>'
                   + "".join(f'<path d="M0 0 Q5 -9 0 -13 Q-5 -7 0 0" fill="{FG}" transform="rotate({a})"/>' for a in range(0, 360, 60))
                   + f'<circle r="3" fill="{ACCENT}"/></g>' for i in range(fans))
    bracket = f'<rect x="96" y="2" width="3" height="56" fill="#8A9096"/>'
    pins = f'<rect x="14" y="56" width="56" height="4" fill="#C9A23A"/>'
    return (f'<rect x="2" y="6" width="94" height="50" rx="5" fill="#2A2D30" stroke="#55595D" stroke-width="1.5"/>'
            f'{body}<rect x="4" y="50" width="90" height="3" fill="url(#g)"/>{bracket}{pins}')


def device_background(w, h, count):
    # The carousel picture of a graphics card: the card itself, or several
    # of them fanned out for a set of cards.
    n = max(1, min(count, 4))
    s = min((w - 40 - 16 * (n - 1)) / 100, (h - 40 - 12 * (n - 1)) / 60)
    ox = (w - 100 * s - 16 * (n - 1)) / 2
    oy = (h - 60 * s - 12 * (n - 1)) / 2
    cards = "".join(f'<g transform="translate({ox + 16 * i} {oy + 12 * i}) scale({s})">{card_drawing(3 if i == n - 1 else 2)}</g>'
                    for i in range(n))
    return svg(w, h, cards)


def name_picture(w, h, text):
    return svg(w, h, label(text, w / 2, h / 2, h * 0.45, FG, "700"))


def render(svg_text, out_path, w, h):
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    if out_path.endswith(".svg"):
        with open(out_path, "w") as f:
            f.write(svg_text)
        return
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
        f.write(svg_text)
        tmp = f.name
    try:
        if out_path.endswith(".png"):
            subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", out_path, tmp], check=True)
        elif out_path.endswith(".ico"):
            png = tmp + ".png"
            subprocess.run(["rsvg-convert", "-w", "256", "-h", "256", "-o", png, tmp], check=True)
            subprocess.run(["convert", png, "-define", "icon:auto-resize=256,64,48,32,16", out_path], check=True)
            os.unlink(png)
    finally:
        os.unlink(tmp)


def render_gif(frames, out_path, w, h, delay=4):
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    with tempfile.TemporaryDirectory() as d:
        pngs = []
        for i, frame in enumerate(frames):
            s = os.path.join(d, f"{i:03d}.svg")
            p = os.path.join(d, f"{i:03d}.png")
            with open(s, "w") as f:
                f.write(frame)
            subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", p, s], check=True)
            pngs.append(p)
        subprocess.run(["convert", "-delay", str(delay), "-loop", "0", "-dispose", "Background", *pngs, out_path], check=True)


def spinner_frames(n=12):
    frames = []
    for i in range(n):
        a = i * 360 / n
        frames.append(svg(100, 100, f'<g transform="rotate({a} 50 50)"><circle cx="50" cy="50" r="34" fill="none" stroke="#3A3D40" stroke-width="8"/>'
                                    f'<path d="M50 16 A34 34 0 0 1 84 50" fill="none" stroke="url(#g)" stroke-width="8" stroke-linecap="round"/></g>'))
    return frames


def main():
    with open(LIST) as f:
        paths = [l.strip() for l in f if l.strip()]
    only = [a.lower() for a in sys.argv[1:]]  # redraw only the paths holding one of these
    for rel in paths:
        if only and not any(o in rel.lower() for o in only):
            continue
        out = os.path.join(ROOT, rel)
        base = os.path.basename(rel).lower()
        if rel.endswith(".gif"):
            if "intro" in base:
                frames = [svg(480, 270, g_logo_frame(i)) for i in range(16)]
                render_gif(frames, out, 480, 270, delay=6)
            elif "refresh" in base:
                render_gif([svg(100, 100, g_refresh(FG, i * 30)) for i in range(12)], out, 64, 64)
            elif "animation" in base:
                render_gif([svg(100, 100, f'<g transform="rotate({i * 30} 50 50)">{g_logo("Z")}</g>') for i in range(12)], out, 200, 200)
            else:
                render_gif(spinner_frames(), out, 200, 200)
            continue
        if "mouse_img/" in rel or "mouse_top" in base or "mouse_top01" in base or base == "mouse_black.png":
            white = "white" in base
            render(mouse_picture(300, 300, white), out, 300, 300)
            continue
        if "/04_other/" in rel.lower() and "gpu_" in base:
            view = int(base[-5]) if base[-5].isdigit() else 1
            render(gpu_picture(500, 300, view), out, 500, 300)
            continue
        if "devicedetect" in base:
            n = 1 if base.startswith("1") else 2 if base.startswith("2") else 3 if base.startswith("3") else 4
            render(device_background(400, 300, n), out, 400, 300)
            continue
        if base.startswith("home_"):
            text = "HEADSET" if "headset" in base else "MOUSE"
            render(name_picture(300, 60, text), out, 300, 60)
            continue
        if base == "headphone.png":
            render(headset_picture(300, 300), out, 300, 300)
            continue
        if "morvale_logo" in base or "zentavo_logo" in base or "quorix" in base:
            render(svg(300, 80, f'<rect x="0" y="0" width="80" height="80" rx="16" fill="url(#g)"/>'
                       + label(base.split("_")[0].upper()[:1], 40, 42, 44, DARK, "800")
                       + label(base.split("_")[0].capitalize(), 190, 42, 36, FG, "700")), out, 300, 80)
            continue
        size = 256 if rel.endswith(".ico") else 96
        render(svg(100, 100, glyph_for(rel)), out, size, size)


def g_logo_frame(i):
    t = i / 15
    return (f'<rect width="480" height="270" fill="{DARK}"/>'
            f'<g transform="translate(190 85) scale({0.6 + 0.4 * t})" opacity="{0.2 + 0.8 * t}">{g_logo("Z")}</g>'
            + label("ORVANTA", 240, 225, 28, FG, "700"))


if __name__ == "__main__":
    sys.exit(main())
