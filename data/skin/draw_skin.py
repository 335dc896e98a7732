#!/usr/bin/env python3
"""Draws the default skin "Lite": every bitmap under data/LiteData/ and its description data/LiteData.xml.

One table below holds the whole geometry, so the description and the bitmaps always agree: each button's
bitmaps are cut from the background at the button's own place before the button is drawn on them, and the
lists, the free-space bar, the preview frame, the news areas and the panel's parts are drawn where the
description puts them.

    python3 data/skin/draw_skin.py              # writes the skin
    python3 data/skin/draw_skin.py --preview P  # also renders the assembled window to the PNG file P

Needs Python 3 and ImageMagick's convert (for the glyphs of the DejaVu fonts).
"""

import argparse
import math
import os
import sys

sys.dont_write_bytecode = True  # keep the shipped data folder free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from raster import (Canvas, Capsule, Circle, Ellipse, HGrad, Intersect, Outline, Polygon, RRect, Subtract,
                    Translate, Union, VGrad, draw_text, fill, fill_rect, hexrgb, mix, text_width, write_bmp, write_png)

DATA = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIN = "LiteData"

# ---------------------------------------------------------------------------------------------------------
# Palette: deep navy frame and bars, a cool light body, white list wells, one teal accent for everything
# that is lit, a warm red only for the lit close button.

KEY = hexrgb("FF00FF")          # colour key of the main window, the panel and the search animation
ABOUT_KEY = hexrgb("FF0000")    # the credits popup cuts out pure red
BUTTON_FRAME_KEY = (0, 0, 0)    # the panel's search-button frames are keyed on black

OUTLINE = hexrgb("0B1B2A")
NAVY_DARK = hexrgb("10283C")
NAVY = hexrgb("1A3B57")
NAVY_LIGHT = hexrgb("24506F")
BODY_TOP = hexrgb("F3F6F9")
BODY_BOTTOM = hexrgb("DCE4EB")
DIVIDER = hexrgb("C3CFD9")
WELL = hexrgb("FCFDFE")
WELL_DESC = hexrgb("F2F7FA")
WELL_BORDER = hexrgb("A9BACA")
TEXT_DARK = hexrgb("1B2C3C")
TEXT_MID = hexrgb("3A4F63")
TEXT_HEAD = hexrgb("2E5675")
TEXT_MUTED = hexrgb("7A8EA0")
MENU_TEXT = hexrgb("C9DBE7")
TEAL = hexrgb("1E97C0")
TEAL_LIGHT = hexrgb("52C9E8")
TEAL_DARK = hexrgb("13759A")
RED = hexrgb("D9534A")
RED_LIGHT = hexrgb("F07A6E")
FREE_TOP = hexrgb("9BE6C6")
FREE_BOTTOM = hexrgb("4DBE93")
TROUGH = hexrgb("D9E1E8")
TICKER_BACK = hexrgb("0D2435")
TICKER_TEXT = hexrgb("D4F0FF")
WHITE = (255, 255, 255)
GREY_TEXT = hexrgb("515151")    # the fixed grey the program gives some lists and the credits


def colorref(rgb):
    """The skin's colour form: 0x00BBGGRR."""
    return "0x00%02X%02X%02X" % (rgb[2], rgb[1], rgb[0])


# ---------------------------------------------------------------------------------------------------------
# Geometry of the main window (client 680 x 768).

W, H = 680, 768
RADIUS = 26
TOP_BAR = 32                     # menu strip height
BOTTOM_BAR = 690                 # top of the news strip

PC_WELL = (24, 138, 296, 456)
CARD_WELL = (384, 138, 656, 426)
TROUGH_RECT = (384, 432, 656, 456)
DETAIL_WELL = (24, 490, 256, 610)
PREVIEW_WELL = (264, 490, 416, 610)
DESC_WELL = (424, 490, 656, 610)
BANNER_WELL = (316, 40, 660, 110)


def inset(rect, d):
    return (rect[0] + d, rect[1] + d, rect[2] - d, rect[3] - d)


def pos_dim(rect):
    return (rect[0], rect[1]), (rect[2] - rect[0], rect[3] - rect[1])


LIST_PC = inset(PC_WELL, 4)          # control 1003
LIST_CARD = inset(CARD_WELL, 4)      # control 1004
LIST_DETAIL = inset(DETAIL_WELL, 4)  # control 1032
LIST_DESC = inset(DESC_WELL, 4)      # control 1033
MEMORY_BAR = (386, 435, 654, 453)
IMAGE_FRAME = (268, 496, 412, 604)   # 144 x 108
BANNER = inset(BANNER_WELL, 4)       # the start page's browser
TICKER_TOP, TICKER_BOTTOM = 712, 734
TICKER_REENTRY = W                   # the ticker text starts again at the right edge

# Main-window buttons: key number, control, bitmap file stem, style, label, icon, top-left, size.
MAIN_BUTTONS = [
    dict(key=1, control=1001, name="ToCard", style="tile", label="To card", icon="arrow_right",
         pos=(304, 228), size=(72, 64)),
    dict(key=2, control=1002, name="ToPC", style="tile", label="To PC", icon="arrow_left",
         pos=(304, 306), size=(72, 64)),
    dict(key=3, control=1006, name="WebSite", style="tool", label="Web site", icon="globe",
         pos=(508, 630), size=(150, 46)),
    dict(key=4, control=1007, name="Online", style="tool", label="Online saves", icon="cloud",
         pos=(22, 630), size=(150, 46)),
    dict(key=5, control=1008, name="Advanced", style="menu", label="Advanced", pos=(120, 5), size=(84, 20)),
    dict(key=6, control=1009, name="File", style="menu", label="File", pos=(24, 5), size=(46, 20)),
    dict(key=7, control=1010, name="Upload", style="tool", label="Upload saves", icon="upload",
         pos=(184, 630), size=(150, 46)),
    dict(key=9, control=1012, name="Edit", style="menu", label="Edit", pos=(72, 5), size=(46, 20)),
    dict(key=12, control=1021, name="Help", style="menu", label="Help", pos=(206, 5), size=(50, 20)),
    dict(key=13, control=1031, name="Close", style="window", icon="cross", pos=(628, 6), size=(28, 20)),
    dict(key=14, control=1022, name="Minimise", style="window", icon="minus", pos=(596, 6), size=(28, 20)),
    dict(key=15, control=1049, name="RipCD", style="tool", label="Rip a CD", icon="disc",
         pos=(346, 630), size=(150, 46)),
    # Controls 1060 to 1062 carry no command: their bitmaps are the background they cover, so they stay
    # out of sight and never light up.
    dict(key=16, control=1060, name="Spare1", style="blank", pos=(40, 750), size=(6, 6)),
    dict(key=17, control=1061, name="Spare2", style="blank", pos=(50, 750), size=(6, 6)),
    dict(key=18, control=1062, name="Spare3", style="blank", pos=(60, 750), size=(6, 6)),
]

# ---------------------------------------------------------------------------------------------------------
# Geometry of the online panel (its own client coordinates), which slides out of the main window's right
# edge: it lies hidden behind the window at CLOSE_POS and stands out to the right at OPEN_POS.

PW, PH = 268, 470
PANEL_RADIUS = 18
PANEL_HEADER = 40
PANEL_CLOSE_POS = (396, 150)
PANEL_OPEN_POS = (662, 150)
RESULT_WELL = (30, 52, 250, 320)
STATUS_WELL = (30, 330, 250, 386)
LIST_RESULT = inset(RESULT_WELL, 4)  # control 1003 of the panel
LIST_STATUS = inset(STATUS_WELL, 4)  # control 1004 of the panel
SEARCH_FRAMES = 12
GLOBE_FRAMES = 12
GLOBE_SIZE = 64

PANEL_BUTTONS = [
    dict(key=1, control=1001, name="Download", style="tool", label="Download", icon="download",
         pos=(142, 396), size=(112, 42), text=11),
    dict(key=2, control=1002, name="Close", style="window", icon="cross", pos=(224, 10), size=(28, 20)),
    dict(key=3, control=1006, name="Search", style="tool", label="Search", icon="magnifier",
         pos=(26, 396), size=(112, 42), text=11),
    dict(key=4, control=1007, name="Hide", style="link", label="Close the panel", pos=(30, 440),
         size=(220, 22)),
]


def globe_pos():
    """Where the search animation sits: centred on the result list."""
    cx = (LIST_RESULT[0] + LIST_RESULT[2]) // 2
    cy = (LIST_RESULT[1] + LIST_RESULT[3]) // 2
    return (cx - GLOBE_SIZE // 2, cy - GLOBE_SIZE // 2)


# Credits popup: its list lies 40 px in from the sides, 260 px below the top and 100 px above the bottom.
AW, AH = 440, 520

# ---------------------------------------------------------------------------------------------------------
# Icons, drawn from shapes centred on (cx, cy) within a box of about s pixels.


def icon_shape(name, cx, cy, s):
    if name == "arrow_right" or name == "arrow_left":
        k = 1 if name == "arrow_right" else -1
        shaft = Capsule(cx - k * s * 0.42, cy, cx + k * s * 0.05, cy, s * 0.2)
        head = Polygon([(cx + k * s * 0.5, cy), (cx + k * s * 0.02, cy - s * 0.38), (cx + k * s * 0.02, cy + s * 0.38)])
        return Union(shaft, head)
    if name == "upload" or name == "download":
        k = -1 if name == "upload" else 1
        top = cy - s * 0.1
        shaft = Capsule(cx, top - k * s * 0.34, cx, top + k * s * 0.05, s * 0.17)
        head = Polygon([(cx, top + k * s * 0.32), (cx - s * 0.3, top - k * s * 0.02), (cx + s * 0.3, top - k * s * 0.02)])
        base_y = cy + s * 0.4
        tray = Union(Capsule(cx - s * 0.42, base_y, cx + s * 0.42, base_y, s * 0.13),
                     Capsule(cx - s * 0.42, base_y, cx - s * 0.42, base_y - s * 0.2, s * 0.13),
                     Capsule(cx + s * 0.42, base_y, cx + s * 0.42, base_y - s * 0.2, s * 0.13))
        return Union(shaft, head, tray)
    if name == "globe":
        r = s * 0.46
        ball = Circle(cx, cy, r)
        lines = Union(Outline(ball, s * 0.1),
                      Intersect(Outline(Ellipse(cx, cy, r * 0.45, r), s * 0.08), ball),
                      Intersect(Capsule(cx - r, cy, cx + r, cy, s * 0.08), ball),
                      Intersect(Capsule(cx - r, cy - r * 0.5, cx + r, cy - r * 0.5, s * 0.07), ball),
                      Intersect(Capsule(cx - r, cy + r * 0.5, cx + r, cy + r * 0.5, s * 0.07), ball))
        return lines
    if name == "cloud":
        body = Union(Circle(cx - s * 0.2, cy + s * 0.04, s * 0.24),
                     Circle(cx + s * 0.08, cy - s * 0.1, s * 0.3),
                     Circle(cx + s * 0.33, cy + s * 0.1, s * 0.2),
                     RRect(cx - s * 0.46, cy + s * 0.02, cx + s * 0.53, cy + s * 0.3, s * 0.14))
        return body
    if name == "disc":
        r = s * 0.46
        return Subtract(Subtract(Circle(cx, cy, r), Circle(cx, cy, r * 0.22)),
                        Outline(Circle(cx, cy, r * 0.62), s * 0.06))
    if name == "magnifier":
        ring = Outline(Circle(cx - s * 0.1, cy - s * 0.1, s * 0.3), s * 0.12)
        handle = Capsule(cx + s * 0.12, cy + s * 0.12, cx + s * 0.4, cy + s * 0.4, s * 0.16)
        return Union(ring, handle)
    if name == "minus":
        return Capsule(cx - s * 0.28, cy, cx + s * 0.28, cy, 2.4)
    if name == "cross":
        d = s * 0.24
        return Union(Capsule(cx - d, cy - d, cx + d, cy + d, 2.4), Capsule(cx - d, cy + d, cx + d, cy - d, 2.4))
    if name == "monitor":
        screen = Outline(RRect(cx - s * 0.5, cy - s * 0.42, cx + s * 0.5, cy + s * 0.22, 2), 2)
        stand = Union(Capsule(cx, cy + s * 0.22, cx, cy + s * 0.4, 2), Capsule(cx - s * 0.26, cy + s * 0.44, cx + s * 0.26, cy + s * 0.44, 2))
        return Union(screen, stand)
    if name == "card":
        x0, y0, x1, y1 = cx - s * 0.36, cy - s * 0.48, cx + s * 0.36, cy + s * 0.48
        body = Polygon([(x0 + s * 0.26, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0 + s * 0.26)])
        return Outline(body, 2)
    if name == "info":
        return Union(Outline(Circle(cx, cy, s * 0.48), 2), Capsule(cx, cy - s * 0.02, cx, cy + s * 0.24, 2.2),
                     Circle(cx, cy - s * 0.24, 1.5))
    if name == "picture":
        frame = Outline(RRect(cx - s * 0.5, cy - s * 0.38, cx + s * 0.5, cy + s * 0.38, 2), 2)
        hills = Intersect(Polygon([(cx - s * 0.44, cy + s * 0.32), (cx - s * 0.1, cy - s * 0.06),
                                   (cx + s * 0.08, cy + s * 0.14), (cx + s * 0.22, cy + s * 0.02),
                                   (cx + s * 0.44, cy + s * 0.32)]),
                          RRect(cx - s * 0.5, cy - s * 0.38, cx + s * 0.5, cy + s * 0.38, 2))
        return Union(frame, hills, Circle(cx + s * 0.2, cy - s * 0.16, s * 0.09))
    if name == "news":
        return Union(Outline(RRect(cx - s * 0.48, cy - s * 0.4, cx + s * 0.48, cy + s * 0.4, 2), 1.8),
                     Capsule(cx - s * 0.3, cy - s * 0.14, cx + s * 0.3, cy - s * 0.14, 1.8),
                     Capsule(cx - s * 0.3, cy + s * 0.04, cx + s * 0.3, cy + s * 0.04, 1.6),
                     Capsule(cx - s * 0.3, cy + s * 0.2, cx + s * 0.1, cy + s * 0.2, 1.6))
    raise ValueError(name)


def draw_icon(cv, name, cx, cy, s, colour, alpha=1.0):
    fill(cv, icon_shape(name, cx, cy, s), colour, alpha)


def emblem(cv, x, y, size, on_dark=False):
    """The product's mark: a rounded teal tile holding a white card whose corner bears a play wedge."""
    tile = RRect(x, y, x + size, y + size, size * 0.26)
    fill(cv, Translate(tile, 0, size * 0.04), OUTLINE if not on_dark else NAVY_DARK, 0.25, soft=size * 0.08)
    fill(cv, tile, VGrad(y, y + size, [(0, TEAL_LIGHT), (1, TEAL_DARK)]))
    fill(cv, Outline(tile, 1.2), WHITE, 0.25)
    s = size
    cx, cy = x + s / 2, y + s / 2
    card = Polygon([(cx - s * 0.2, cy - s * 0.3), (cx + s * 0.24, cy - s * 0.3), (cx + s * 0.24, cy + s * 0.3),
                    (cx - s * 0.24, cy + s * 0.3), (cx - s * 0.24, cy - s * 0.18)])
    fill(cv, card, WHITE)
    wedge = Polygon([(cx - s * 0.06, cy - s * 0.12), (cx + s * 0.14, cy + s * 0.02), (cx - s * 0.06, cy + s * 0.16)])
    fill(cv, wedge, TEAL)
    fill(cv, Capsule(cx - s * 0.13, cy - s * 0.25, cx - s * 0.13, cy - s * 0.2, s * 0.05), TEAL_DARK)
    fill(cv, Capsule(cx - s * 0.03, cy - s * 0.25, cx - s * 0.03, cy - s * 0.2, s * 0.05), TEAL_DARK)
    fill(cv, Capsule(cx + s * 0.07, cy - s * 0.25, cx + s * 0.07, cy - s * 0.2, s * 0.05), TEAL_DARK)


# ---------------------------------------------------------------------------------------------------------
# Shared pieces.


def well(cv, rect, back, radius=7):
    """A sunken white area for a list: soft inner shade at the top, a thin border."""
    x0, y0, x1, y1 = rect
    outer = RRect(x0, y0, x1, y1, radius)
    fill(cv, Translate(outer, 0, 1), WHITE, 0.7)
    fill(cv, outer, WELL_BORDER)
    inner = RRect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, radius - 1)
    fill(cv, inner, back)
    fill(cv, Intersect(Outline(RRect(x0 + 1, y0 + 1, x1 - 1, y1 + 6, radius - 1), 3), inner), OUTLINE, 0.05)


def heading(cv, x, y, text, icon=None, colour=TEXT_HEAD, anchor="l"):
    size = 11
    if icon:
        draw_icon(cv, icon, x + 7, y, 14, colour)
        x += 20
    draw_text(cv, text, x, y, size, colour, bold=True, anchor=anchor, spacing=1.2)


def key_outside(cv, shape, key):
    """Pixels whose centre lies outside the shape become the colour key; no opaque pixel may equal it."""
    for y in range(cv.h):
        for x in range(cv.w):
            if shape.sdf(x + 0.5, y + 0.5) >= 0.0:
                cv.set(x, y, key)
            elif cv.get(x, y) == key:
                c = cv.get(x, y)
                cv.set(x, y, (c[0] ^ 1, c[1], c[2]))


def avoid_key(cv, key):
    for y in range(cv.h):
        for x in range(cv.w):
            c = cv.get(x, y)
            if c == key:
                cv.set(x, y, (c[0] ^ 1, c[1] ^ 1, c[2] ^ 1))


# ---------------------------------------------------------------------------------------------------------
# Main background.


def draw_background():
    cv = Canvas(W, H, OUTLINE)
    shape = RRect(0, 0, W, H, RADIUS)
    body = RRect(2, 2, W - 2, H - 2, RADIUS - 2)
    fill(cv, body, VGrad(TOP_BAR, BOTTOM_BAR, [(0, BODY_TOP), (1, BODY_BOTTOM)]))

    # Menu strip and news strip: navy bands clipped to the rounded body.
    fill(cv, RRect(2, 2, W - 2, TOP_BAR, 1), VGrad(2, TOP_BAR, [(0, NAVY_LIGHT), (1, NAVY)]), clip=body)
    fill(cv, RRect(2, -40, W - 2, TOP_BAR, 1), VGrad(2, TOP_BAR, [(0, NAVY_LIGHT), (1, NAVY)]), clip=body)
    fill_rect(cv, 2, TOP_BAR, W - 2, TOP_BAR + 1, OUTLINE, 0.5)
    fill_rect(cv, 2, TOP_BAR + 1, W - 2, TOP_BAR + 2, WHITE, 0.8)
    fill(cv, RRect(2, BOTTOM_BAR, W - 2, H + 40, 1), VGrad(BOTTOM_BAR, H, [(0, NAVY), (1, NAVY_DARK)]), clip=body)
    fill_rect(cv, 2, BOTTOM_BAR - 1, W - 2, BOTTOM_BAR, WHITE, 0.8)
    fill_rect(cv, 2, BOTTOM_BAR, W - 2, BOTTOM_BAR + 1, OUTLINE, 0.5)
    # A soft sheen along the top of the menu strip.
    fill(cv, RRect(2, 2, W - 2, 14, 1), WHITE, 0.06, clip=body)

    # Title in the menu strip, between the menus and the window buttons.
    draw_text(cv, "Wii Galdric Media Centre", 426, TOP_BAR / 2, 11, MENU_TEXT, alpha=0.55)

    # Header: the mark and the name at the left, the start page's frame at the right.
    emblem(cv, 26, 46, 56)
    draw_text(cv, "Galdric", 96, 66, 28, NAVY, bold=True, anchor="l")
    draw_text(cv, "MEDIA CENTRE", 98, 94, 11, TEAL_DARK, bold=True, anchor="l", spacing=3)
    draw_text(cv, "for Wii", 98 + text_width("Galdric", 28, True) + 6, 72, 12, TEXT_MUTED, anchor="l")
    well(cv, BANNER_WELL, WHITE)
    fill_rect(cv, 2 + 20, 120, W - 22, 121, DIVIDER)
    fill_rect(cv, 2 + 20, 121, W - 22, 122, WHITE, 0.9)

    # The two browsing lists with their headings.
    heading(cv, PC_WELL[0] + 2, 130, "PC LIBRARY", "monitor")
    heading(cv, CARD_WELL[0] + 2, 130, "SD CARD", "card")
    well(cv, PC_WELL, WELL)
    well(cv, CARD_WELL, WELL)

    # Free-space trough under the card list; the bar bitmap fills it from the left.
    tx0, ty0, tx1, ty1 = TROUGH_RECT
    trough = RRect(tx0, ty0, tx1, ty1, 6)
    fill(cv, Translate(trough, 0, 1), WHITE, 0.7)
    fill(cv, trough, WELL_BORDER)
    fill(cv, RRect(tx0 + 1, ty0 + 1, tx1 - 1, ty1 - 1, 5), VGrad(ty0, ty1, [(0, hexrgb("C9D3DC")), (0.4, TROUGH), (1, hexrgb("E6ECF1"))]))

    # Between the lists: a faint channel behind the copy buttons.
    fill(cv, RRect(300, 214, 380, 384, 12), WHITE, 0.35)
    fill(cv, Outline(RRect(300, 214, 380, 384, 12), 1), DIVIDER, 0.8)

    # Lower row: details, preview, card item.
    fill_rect(cv, 22, 466, W - 22, 467, DIVIDER)
    fill_rect(cv, 22, 467, W - 22, 468, WHITE, 0.9)
    heading(cv, DETAIL_WELL[0] + 2, 479, "DETAILS", "info")
    heading(cv, (PREVIEW_WELL[0] + PREVIEW_WELL[2]) / 2 - 32, 479, "PREVIEW", "picture")
    heading(cv, DESC_WELL[0] + 2, 479, "CARD ITEM", "card")
    well(cv, DETAIL_WELL, WELL)
    well(cv, DESC_WELL, WELL_DESC)
    well(cv, PREVIEW_WELL, hexrgb("E9EEF2"))
    fx0, fy0, fx1, fy1 = IMAGE_FRAME
    fill_rect(cv, fx0 - 1, fy0 - 1, fx1 + 1, fy1 + 1, WELL_BORDER)
    fill_rect(cv, fx0, fy0, fx1, fy1, WHITE)

    # Toolbar divider.
    fill_rect(cv, 22, 620, W - 22, 621, DIVIDER)
    fill_rect(cv, 22, 621, W - 22, 622, WHITE, 0.9)

    # News strip: a label, then the ticker's band across the whole width (the ticker draws from the
    # left edge to the right one).
    heading(cv, 28, 701, "LATEST NEWS", "news", colour=hexrgb("8FB6CF"))
    fill_rect(cv, 0, TICKER_TOP, W, TICKER_BOTTOM, TICKER_BACK)
    fill_rect(cv, 0, TICKER_TOP - 1, W, TICKER_TOP, OUTLINE, 0.6)
    fill_rect(cv, 0, TICKER_BOTTOM, W, TICKER_BOTTOM + 1, WHITE, 0.12)
    draw_text(cv, "Drag the window by any free spot to move it", W / 2, 750, 10, hexrgb("6F93AC"))

    # The frame: a dark rim with a light inner line, then everything outside becomes the colour key.
    fill(cv, Outline(shape, 2), OUTLINE)
    fill(cv, Outline(RRect(2, 2, W - 2, H - 2, RADIUS - 2), 1), WHITE, 0.18)
    key_outside(cv, shape, KEY)
    return cv


# ---------------------------------------------------------------------------------------------------------
# Buttons. Each pair is drawn on a copy of the background under the button, so the button sits seamlessly
# on its window; the lit state fills the face with the accent.


def draw_button(base, spec, lit):
    cv = base.copy()
    w, h = cv.w, cv.h
    style = spec["style"]
    if style == "blank":
        return cv
    if style == "menu":
        if lit:
            pill = RRect(1, 1, w - 1, h - 1, (h - 2) / 2)
            fill(cv, pill, VGrad(1, h - 1, [(0, TEAL_LIGHT), (1, TEAL)]))
            fill(cv, Outline(pill, 1), WHITE, 0.35)
        draw_text(cv, spec["label"], w / 2, h / 2, 11, WHITE if lit else MENU_TEXT, bold=True)
        return cv
    if style == "window":
        face = RRect(1, 1, w - 1, h - 1, 6)
        if lit:
            top, bottom = (RED_LIGHT, RED) if spec["icon"] == "cross" else (TEAL_LIGHT, TEAL)
            fill(cv, face, VGrad(1, h - 1, [(0, top), (1, bottom)]))
            fill(cv, Outline(face, 1), WHITE, 0.35)
        else:
            fill(cv, face, WHITE, 0.08)
            fill(cv, Outline(face, 1), WHITE, 0.16)
        draw_icon(cv, spec["icon"], w / 2, h / 2, 14, WHITE if lit else MENU_TEXT)
        return cv
    if style == "link":
        face = RRect(1, 1, w - 1, h - 1, (h - 2) / 2)
        if lit:
            fill(cv, face, VGrad(1, h - 1, [(0, TEAL_LIGHT), (1, TEAL)]))
        else:
            fill(cv, Outline(face, 1), WELL_BORDER)
        draw_text(cv, spec["label"], w / 2, h / 2, 10, WHITE if lit else TEXT_MID, bold=True)
        return cv

    # "tool" (icon left, label right) and "tile" (icon above label): a raised face with a 3 px margin for
    # its shadow, or for its glow when lit.
    m = 3
    face = RRect(m, m, w - m, h - m, 9)
    if lit:
        fill(cv, face, TEAL_LIGHT, 0.55, soft=5)
        fill(cv, face, VGrad(m, h - m, [(0, TEAL_LIGHT), (0.55, TEAL), (1, TEAL_DARK)]))
        fill(cv, Outline(face, 1), TEAL_DARK)
        fill(cv, Outline(RRect(m + 1, m + 1, w - m - 1, h - m - 1, 8), 1), WHITE, 0.35)
        ink = WHITE
    else:
        fill(cv, Translate(face, 0, 1.5), OUTLINE, 0.22, soft=3)
        fill(cv, face, VGrad(m, h - m, [(0, WHITE), (1, hexrgb("E3E9EF"))]))
        fill(cv, Outline(face, 1), hexrgb("9FB1C1"))
        fill(cv, Outline(RRect(m + 1, m + 1, w - m - 1, h - m - 1, 8), 1), WHITE, 0.8)
        ink = TEXT_HEAD
    if style == "tile":
        draw_icon(cv, spec["icon"], w / 2, m + 22, 24, ink)
        draw_text(cv, spec["label"], w / 2, h - m - 14, 11, ink, bold=True)
    else:
        label = spec["label"]
        size = spec.get("text", 12)
        icon = size + 9
        lw = text_width(label, size, True)
        total = icon + 8 + lw
        x = (w - total) / 2
        draw_icon(cv, spec["icon"], x + icon / 2, h / 2, icon, ink)
        draw_text(cv, label, x + icon + 8, h / 2, size, ink, bold=True, anchor="l")
    return cv


def button_images(background, spec):
    x, y = spec["pos"]
    w, h = spec["size"]
    base = background.crop(x, y, w, h)
    return draw_button(base, spec, False), draw_button(base, spec, True)


# ---------------------------------------------------------------------------------------------------------
# Free-space bar: drawn from its left, cut at the used share, so only its right end carries a cap.


def draw_memory_bar():
    x0, y0, x1, y1 = MEMORY_BAR
    w, h = x1 - x0, y1 - y0
    cv = Canvas(w, h, TROUGH)
    # The trough's colours behind the rounded cap, as the background has them at that place.
    fill_rect(cv, 0, 0, w, h, VGrad(0, h, [(0, hexrgb("CDD6DF")), (0.4, TROUGH), (1, hexrgb("E5EBF0"))]))
    bar = RRect(-10, 0, w, h, 5)
    fill(cv, bar, VGrad(0, h, [(0, FREE_TOP), (0.5, hexrgb("74D3AE")), (1, FREE_BOTTOM)]))
    fill(cv, RRect(-10, 1, w - 1, h / 2, 4), WHITE, 0.25)
    fill(cv, Outline(bar, 1), hexrgb("3A9E79"), 0.6)
    return cv


# ---------------------------------------------------------------------------------------------------------
# Scroll bar parts: stretched to the system's scroll-bar width, the thumb tiled downwards.


def draw_scroll_parts():
    s = 16
    track = Canvas(s, 32, WELL)
    fill_rect(track, 0, 0, s, 32, HGrad(0, s, [(0, hexrgb("E9EEF3")), (0.5, hexrgb("F4F7FA")), (1, hexrgb("E9EEF3"))]))
    fill_rect(track, 7, 0, 9, 32, hexrgb("D5DEE6"))

    def arrow(up):
        cv = Canvas(s, s, WELL)
        face = RRect(1, 1, s - 1, s - 1, 4)
        fill(cv, face, VGrad(1, s - 1, [(0, WHITE), (1, hexrgb("DCE4EB"))]))
        fill(cv, Outline(face, 1), hexrgb("A9BACA"))
        k = -1 if up else 1
        c = s / 2
        fill(cv, Polygon([(c, c + k * 3.5), (c - 4.5, c - k * 2.5), (c + 4.5, c - k * 2.5)]), TEXT_HEAD)
        return cv

    thumb = Canvas(s, 6, WELL)
    fill_rect(thumb, 0, 0, s, 6, HGrad(0, s, [(0, hexrgb("E9EEF3")), (0.5, hexrgb("F4F7FA")), (1, hexrgb("E9EEF3"))]))
    fill_rect(thumb, 2, 0, s - 2, 6, HGrad(2, s - 2, [(0, hexrgb("7FA3BD")), (0.5, hexrgb("9CC0D6")), (1, hexrgb("7FA3BD"))]))
    fill_rect(thumb, 2, 0, 3, 6, hexrgb("5E87A3"))
    fill_rect(thumb, s - 3, 0, s - 2, 6, hexrgb("5E87A3"))
    fill_rect(thumb, 5, 2, s - 5, 3, WHITE, 0.45)
    return {"Track": track, "Up": arrow(True), "Down": arrow(False), "Thumb": thumb}


# ---------------------------------------------------------------------------------------------------------
# Online panel.


def draw_panel():
    cv = Canvas(PW, PH, OUTLINE)
    shape = RRect(0, 0, PW, PH, PANEL_RADIUS)
    body = RRect(2, 2, PW - 2, PH - 2, PANEL_RADIUS - 2)
    fill(cv, body, VGrad(PANEL_HEADER, PH, [(0, BODY_TOP), (1, BODY_BOTTOM)]))
    fill(cv, RRect(2, -40, PW - 2, PANEL_HEADER, 1), VGrad(2, PANEL_HEADER, [(0, NAVY_LIGHT), (1, NAVY)]), clip=body)
    fill_rect(cv, 2, PANEL_HEADER, PW - 2, PANEL_HEADER + 1, OUTLINE, 0.5)
    fill_rect(cv, 2, PANEL_HEADER + 1, PW - 2, PANEL_HEADER + 2, WHITE, 0.8)
    draw_icon(cv, "cloud", 42, PANEL_HEADER / 2, 20, TEAL_LIGHT)
    draw_text(cv, "ONLINE SAVES", 58, PANEL_HEADER / 2, 11, WHITE, bold=True, anchor="l", spacing=1.5)
    well(cv, RESULT_WELL, WELL)
    well(cv, STATUS_WELL, WELL_DESC)
    fill(cv, Outline(shape, 2), OUTLINE)
    fill(cv, Outline(body, 1), WHITE, 0.18)
    key_outside(cv, shape, KEY)
    return cv


def draw_search_frames(panel, spec):
    """The search button breathes while the pointer is over it: frame 0 and the last frame are at rest,
    the frames between glow up to the lit face and back."""
    x, y = spec["pos"]
    w, h = spec["size"]
    base = panel.crop(x, y, w, h)
    dark = draw_button(base, spec, False)
    lit = draw_button(base, spec, True)
    frames = []
    n = SEARCH_FRAMES
    for i in range(n):
        t = math.sin(math.pi * i / (n - 1)) ** 0.8
        cv = Canvas(w, h)
        for j in range(0, len(cv.px)):
            cv.px[j] = int(dark.px[j] + (lit.px[j] - dark.px[j]) * t + 0.5)
        avoid_key(cv, BUTTON_FRAME_KEY)
        frames.append(cv)
    return frames


def draw_globe_frames():
    """A globe inside a ring of dots whose bright head runs round clockwise while the frames play
    backwards, as the panel plays them."""
    s = GLOBE_SIZE
    c = s / 2
    frames = []
    n = GLOBE_FRAMES
    for i in range(n):
        cv = Canvas(s, s, WELL)
        disc = Circle(c, c, c - 1)
        fill(cv, disc, WHITE, 0.9)
        fill(cv, Outline(disc, 1), WELL_BORDER)
        ball = Circle(c, c, 15)
        fill(cv, ball, VGrad(c - 15, c + 15, [(0, TEAL_LIGHT), (1, TEAL_DARK)]))
        # Meridians turn with the frame, giving the globe a slow spin.
        phase = (n - 1 - i) / n
        for k in range(3):
            off = math.sin(2 * math.pi * (phase + k / 3.0)) * 12
            rx = max(1.2, abs(off))
            fill(cv, Intersect(Outline(Ellipse(c, c, rx, 15), 1.3), ball), WHITE, 0.55)
        fill(cv, Intersect(Capsule(c - 15, c, c + 15, c, 1.3), ball), WHITE, 0.55)
        fill(cv, Intersect(Capsule(c - 15, c - 7, c + 15, c - 7, 1.1), ball), WHITE, 0.4)
        fill(cv, Intersect(Capsule(c - 15, c + 7, c + 15, c + 7, 1.1), ball), WHITE, 0.4)
        head = (n - 1 - i) % n
        for k in range(12):
            angle = 2 * math.pi * k / 12 - math.pi / 2
            age = (head - k) % 12
            t = max(0.0, 1.0 - age / 6.0)
            colour = mix(hexrgb("C6D3DE"), TEAL, t)
            r = 2.2 + 1.6 * t
            fill(cv, Circle(c + math.cos(angle) * 24, c + math.sin(angle) * 24, r), colour)
        key_outside(cv, Circle(c, c, c - 0.5), KEY)
        frames.append(cv)
    return frames


# ---------------------------------------------------------------------------------------------------------
# Credits popup background.


def draw_about():
    cv = Canvas(AW, AH, OUTLINE)
    shape = RRect(0, 0, AW, AH, 24)
    body = RRect(2, 2, AW - 2, AH - 2, 22)
    fill(cv, body, VGrad(0, AH, [(0, BODY_TOP), (1, BODY_BOTTOM)]))
    fill(cv, RRect(2, -40, AW - 2, 236, 1), VGrad(2, 236, [(0, NAVY_LIGHT), (1, NAVY_DARK)]), clip=body)
    fill_rect(cv, 2, 236, AW - 2, 237, WHITE, 0.8)
    # Rings behind the mark, like ripples.
    for k, a in ((110, 0.05), (84, 0.07), (60, 0.09)):
        fill(cv, Outline(Circle(AW / 2, 96, k), 2), WHITE, a)
    emblem(cv, AW / 2 - 40, 56, 80, on_dark=True)
    draw_text(cv, "Galdric", AW / 2, 172, 30, WHITE, bold=True)
    draw_text(cv, "MEDIA CENTRE FOR WII", AW / 2, 204, 11, TEAL_LIGHT, bold=True, spacing=3)
    well(cv, (34, 254, AW - 34, AH - 94), WELL)
    draw_text(cv, "Click anywhere to close", AW / 2, AH - 56, 11, TEXT_MUTED)
    fill(cv, Capsule(AW / 2 - 40, AH - 36, AW / 2 + 40, AH - 36, 3), TEAL, 0.8)
    fill(cv, Outline(shape, 2), OUTLINE)
    key_outside(cv, shape, ABOUT_KEY)
    return cv


# ---------------------------------------------------------------------------------------------------------
# The description.


def rel(*parts):
    return "/".join((SKIN,) + parts)


def main_button_paths(spec):
    return rel("Buttons", spec["name"] + "Dark.bmp"), rel("Buttons", spec["name"] + "Lit.bmp")


def panel_button_paths(spec):
    return rel("Rollout", spec["name"] + "Dark.bmp"), rel("Rollout", spec["name"] + "Lit.bmp")


def point(p):
    return "%d,%d" % (p[0], p[1])


def skin_xml():
    L = []
    add = L.append
    add('<?xml version="1.0" encoding="UTF-8"?>')
    add("<!-- The default skin. Drawn by skin/draw_skin.py, which also writes this file: change the script,")
    add("     then run it again. Points are x,y; colours are 0x00BBGGRR; paths are relative to this folder. -->")
    add('<SKIN id="Wii">')
    add("  <Application>Wii Galdric Media Centre</Application>")
    add("  <ApplicationName>Wii Galdric Media Centre</ApplicationName>")
    add("")
    add("  <!-- Window: the background gives the shape; pixels of TransColour are cut out. -->")
    add("  <Background>%s</Background>" % rel("Background.bmp"))
    add("  <TransColour>%s</TransColour>" % colorref(KEY))
    add("  <AboutBackground>%s</AboutBackground>" % rel("About.bmp"))
    add("")
    add("  <!-- Buttons: the dark bitmap at rest, the lit one under the pointer; the control takes the dark")
    add("       bitmap's size at _Pos. -->")
    roles = {1001: "copy to the card", 1002: "copy to the PC", 1006: "web site", 1007: "online panel",
             1008: "Advanced menu", 1009: "File menu", 1010: "upload saves", 1012: "Edit menu",
             1021: "Help menu", 1031: "close", 1022: "minimise", 1049: "CD rip", 1060: "no command",
             1061: "no command", 1062: "no command"}
    for spec in sorted(MAIN_BUTTONS, key=lambda s: s["key"]):
        dark, lit = main_button_paths(spec)
        add("  <!-- %s -->" % roles[spec["control"]])
        add("  <BUTTON_%d>" % spec["key"])
        add("    <_BitmapDark>%s</_BitmapDark>" % dark)
        add("    <_BitmapLit>%s</_BitmapLit>" % lit)
        add("    <_Pos>%s</_Pos>" % point(spec["pos"]))
        add("  </BUTTON_%d>" % spec["key"])
    add("")
    add("  <!-- Lists: 1 the PC library, 2 the card, 4 details under the PC list, 5 the card item;")
    add("       3 and 6 are the online panel's result and status lists. -->")
    for n, rect in ((1, LIST_PC), (2, LIST_CARD), (3, LIST_RESULT), (4, LIST_DETAIL), (5, LIST_DESC),
                    (6, LIST_STATUS)):
        p, d = pos_dim(rect)
        add("  <ListPos%d>%s</ListPos%d>" % (n, point(p), n))
        add("  <ListDim%d>%s</ListDim%d>" % (n, point(d), n))
    add("  <ListSaveBackColour>%s</ListSaveBackColour>" % colorref(WELL))
    add("  <ListSaveDescBackColour>%s</ListSaveDescBackColour>" % colorref(WELL_DESC))
    add("  <List1TextColour>%s</List1TextColour>" % colorref(TEXT_DARK))
    add("  <List2TextColour>%s</List2TextColour>" % colorref(TEXT_DARK))
    add("  <List3TextColour>%s</List3TextColour>" % colorref(GREY_TEXT))
    add("  <List4TextColour>%s</List4TextColour>" % colorref(TEXT_MID))
    add("  <List5TextColour>%s</List5TextColour>" % colorref(TEXT_MID))
    add("  <List6TextColour>%s</List6TextColour>" % colorref(TEXT_MID))
    add("  <ScrollBarSkin>")
    add("    <_Bgnd>%s</_Bgnd>" % rel("ScrollBar", "Track.bmp"))
    add("    <_UpArrow>%s</_UpArrow>" % rel("ScrollBar", "Up.bmp"))
    add("    <_DownArrow>%s</_DownArrow>" % rel("ScrollBar", "Down.bmp"))
    add("    <_Thumb>%s</_Thumb>" % rel("ScrollBar", "Thumb.bmp"))
    add("  </ScrollBarSkin>")
    add("")
    add("  <!-- Free space on the card: the bar shows the free share from the left. -->")
    p, d = pos_dim(MEMORY_BAR)
    add('  <MEMORY_BAR id="Horizontal">%s</MEMORY_BAR>' % rel("MemoryBar.bmp"))
    add("  <MEMORY_BAR_POS>%s</MEMORY_BAR_POS>" % point(p))
    add("  <MEMORY_BAR_DIM>%s</MEMORY_BAR_DIM>" % point(d))
    add("  <MemoryTextColour>%s</MemoryTextColour>" % colorref(TEXT_DARK))
    add("")
    add("  <!-- Picture preview, in decimal. -->")
    add("  <ImageFrame>")
    add("    <FrameX>%d</FrameX>" % IMAGE_FRAME[0])
    add("    <FrameY>%d</FrameY>" % IMAGE_FRAME[1])
    add("    <Width>%d</Width>" % (IMAGE_FRAME[2] - IMAGE_FRAME[0]))
    add("    <Height>%d</Height>" % (IMAGE_FRAME[3] - IMAGE_FRAME[1]))
    add("  </ImageFrame>")
    add("")
    add("  <!-- Start page: the local page in the data folder. -->")
    add("  <BANNER_PAGE>")
    add("    <BANNER_URL>LocalPage.html</BANNER_URL>")
    add("    <Start_X>%d</Start_X>" % BANNER[0])
    add("    <Start_Y>%d</Start_Y>" % BANNER[1])
    add("    <Width>%d</Width>" % (BANNER[2] - BANNER[0]))
    add("    <Height>%d</Height>" % (BANNER[3] - BANNER[1]))
    add("  </BANNER_PAGE>")
    add("")
    add("  <!-- News ticker: the band runs from Width (its top) to Height (its bottom); the text enters at")
    add("       the left position Width and, each time it has passed, again at Start_Y. Poll in minutes. -->")
    add("  <RSS_BANNER>")
    add("    <RSS_URL>%s</RSS_URL>" % rel("News.rss"))
    add("    <RSS_POLLINTERVAL>60</RSS_POLLINTERVAL>")
    add("    <Start_X>0</Start_X>")
    add("    <Start_Y>%d</Start_Y>" % TICKER_REENTRY)
    add("    <Width>%d</Width>" % TICKER_TOP)
    add("    <Height>%d</Height>" % TICKER_BOTTOM)
    add("  </RSS_BANNER>")
    add("  <RSSBackColour>%s</RSSBackColour>" % colorref(TICKER_BACK))
    add("  <RSSFeedTextColour>%s</RSSFeedTextColour>" % colorref(TICKER_TEXT))
    add("")
    add("  <!-- Online panel: slides from CLOSE_POS (hidden behind the window) to OPEN_POS, both relative")
    add("       to the window's top-left corner. -->")
    add("  <Rollout>")
    add("    <BITMAP>%s</BITMAP>" % rel("Rollout", "Panel.bmp"))
    add("    <CLOSE_POS>%s</CLOSE_POS>" % point(PANEL_CLOSE_POS))
    add("    <OPEN_POS>%s</OPEN_POS>" % point(PANEL_OPEN_POS))
    proles = {1: "download", 2: "close", 3: "search", 4: "close the panel"}
    for spec in PANEL_BUTTONS:
        if spec["key"] == 3:
            add("    <!-- search: frames Search0000.bmp to Search%04d.bmp, keyed on black -->" % (SEARCH_FRAMES - 1))
            add('    <BUTTON_3 id="Animate">')
            add("      <_Frames>%d</_Frames>" % SEARCH_FRAMES)
            add("      <_BitmapBase>%s</_BitmapBase>" % rel("Rollout", "Search"))
            add("      <_Pos>%s</_Pos>" % point(spec["pos"]))
            add("    </BUTTON_3>")
            continue
        dark, lit = panel_button_paths(spec)
        add("    <!-- %s -->" % proles[spec["key"]])
        add("    <BUTTON_%d>" % spec["key"])
        add("      <_BitmapDark>%s</_BitmapDark>" % dark)
        add("      <_BitmapLit>%s</_BitmapLit>" % lit)
        add("      <_Pos>%s</_Pos>" % point(spec["pos"]))
        add("    </BUTTON_%d>" % spec["key"])
    add("    <!-- searching: frames Globe00.bmp to Globe%02d.bmp, centred on the result list -->" % (GLOBE_FRAMES - 1))
    add('    <SearchAnim id="SpecifyPos">')
    add("      <_Frames>%d</_Frames>" % GLOBE_FRAMES)
    add("      <TransCol>%s</TransCol>" % colorref(KEY))
    add("      <_BitmapBase>%s</_BitmapBase>" % rel("Rollout", "Globe"))
    add("      <GlobePos>%s</GlobePos>" % point(globe_pos()))
    add("    </SearchAnim>")
    add("  </Rollout>")
    add("</SKIN>")
    return "\n".join(L) + "\n"


# ---------------------------------------------------------------------------------------------------------
# Writing, and the preview of the assembled window.


def out(*parts):
    path = os.path.join(DATA, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def build():
    images = {}
    background = draw_background()
    images[rel("Background.bmp")] = background
    for spec in MAIN_BUTTONS:
        dark, lit = button_images(background, spec)
        d, l = main_button_paths(spec)
        images[d] = dark
        images[l] = lit
    images[rel("MemoryBar.bmp")] = draw_memory_bar()
    for name, cv in draw_scroll_parts().items():
        images[rel("ScrollBar", name + ".bmp")] = cv
    panel = draw_panel()
    images[rel("Rollout", "Panel.bmp")] = panel
    for spec in PANEL_BUTTONS:
        if spec["key"] == 3:
            for i, frame in enumerate(draw_search_frames(panel, spec)):
                images[rel("Rollout", "Search%04d.bmp" % i)] = frame
            continue
        dark, lit = button_images(panel, spec)
        d, l = panel_button_paths(spec)
        images[d] = dark
        images[l] = lit
    for i, frame in enumerate(draw_globe_frames()):
        images[rel("Rollout", "Globe%02d.bmp" % i)] = frame
    images[rel("About.bmp")] = draw_about()
    return images


def preview(images, path, lit_keys=(4, 6)):
    """The window on a desktop with the panel open, a few buttons lit and sample rows in the lists."""
    margin = 24
    pw = margin * 2 + PANEL_OPEN_POS[0] + PW
    ph = margin * 2 + H
    desk = Canvas(pw, ph)
    fill_rect(desk, 0, 0, pw, ph, VGrad(0, ph, [(0, hexrgb("5B6E7E")), (1, hexrgb("3A4A58"))]))
    ox, oy = margin, margin
    panel = images[rel("Rollout", "Panel.bmp")].copy()
    for spec in PANEL_BUTTONS:
        if spec["key"] == 3:
            img = images[rel("Rollout", "Search%04d.bmp" % (SEARCH_FRAMES // 2))]
        else:
            img = images[panel_button_paths(spec)[0]]
        panel.paste(img, *spec["pos"])
    sample_rows(panel, LIST_RESULT, ["Island Tennis", "  Saved game 1", "  Saved game 2", "Kart Rally",
                                      "  Grand prix ghosts"], GREY_TEXT)
    sample_rows(panel, LIST_STATUS, ["3 saves found"], TEXT_MID)
    panel.paste(images[rel("Rollout", "Globe05.bmp")], *globe_pos(), key=KEY)
    desk.paste(panel, ox + PANEL_OPEN_POS[0], oy + PANEL_OPEN_POS[1], key=KEY)
    win = images[rel("Background.bmp")].copy()
    for spec in MAIN_BUTTONS:
        dark, lit = main_button_paths(spec)
        win.paste(images[lit if spec["key"] in lit_keys else dark], *spec["pos"])
    sample_rows(win, LIST_PC, ["Saves", "  Island Tennis", "  Kart Rally", "Music", "Photos",
                               "  Holiday 2009", "Videos"], TEXT_DARK)
    sample_rows(win, LIST_CARD, ["Saves", "Music", "Photos", "Videos"], TEXT_DARK)
    sample_rows(win, LIST_DETAIL, ["Folder name: Photos", "Folder type: Photo", "Size: 2048 KB"], TEXT_MID)
    sample_rows(win, LIST_DESC, ["Game: Kart Rally", "Save: Grand prix"], TEXT_MID)
    for rect in (LIST_PC, LIST_CARD):
        scroll(win, images, rect)
    bar = images[rel("MemoryBar.bmp")]
    x0, y0, x1, y1 = MEMORY_BAR
    used = (x1 - x0) * 35 // 100
    win.paste(bar.crop(used, 0, bar.w - used, bar.h), x0, y0)
    draw_text(win, "1548288 KB (1512 MB)", (x0 + x1) / 2, (y0 + y1) / 2, 11, TEXT_DARK)
    draw_text(win, "Welcome to Galdric Media Centre -- Plug in your console's SD card to begin --",
              20, (TICKER_TOP + TICKER_BOTTOM) / 2, 12, TICKER_TEXT, anchor="l")
    bx0, by0, bx1, by1 = BANNER
    fill_rect(win, bx0, by0, bx1, by1, VGrad(by0, by1, [(0, WHITE), (1, hexrgb("EAF6FB"))]))
    draw_text(win, "Welcome!", bx0 + 12, by0 + 18, 14, NAVY, bold=True, anchor="l")
    draw_text(win, "Insert the console's SD card to begin.", bx0 + 12, by0 + 38, 11, TEXT_MID, anchor="l")
    desk.paste(win, ox, oy, key=KEY)
    write_png(path, desk)


def sample_rows(cv, rect, rows, colour):
    x0, y0, x1, y1 = rect
    for i, text in enumerate(rows):
        indent = 16 if text.startswith("  ") else 0
        draw_text(cv, text.strip(), x0 + 6 + indent, y0 + 10 + i * 17, 11, colour, anchor="l")


def scroll(cv, images, rect):
    x0, y0, x1, y1 = rect
    s = 15
    sx = x1 - s
    up = images[rel("ScrollBar", "Up.bmp")]
    down = images[rel("ScrollBar", "Down.bmp")]
    track = images[rel("ScrollBar", "Track.bmp")]
    thumb = images[rel("ScrollBar", "Thumb.bmp")]

    def stretch(img, tx, ty, tw, th):
        for y in range(th):
            for x in range(tw):
                cv.set(tx + x, ty + y, img.get(x * img.w // tw, y * img.h // th))

    stretch(up, sx, y0, s, s)
    stretch(down, sx, y1 - s, s, s)
    stretch(track, sx, y0 + s, s, y1 - y0 - 2 * s)
    t0 = y0 + s + 30
    for y in range(t0, t0 + 60, thumb.h):
        stretch(thumb, sx, y, s, min(thumb.h, t0 + 60 - y))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", help="also render the assembled window to this PNG file")
    parser.add_argument("--lit", default="4,6", help="button keys shown lit in the preview")
    args = parser.parse_args()
    images = build()
    for name, cv in sorted(images.items()):
        write_bmp(out(*name.split("/")), cv)
    with open(out("LiteData.xml"), "w", encoding="utf-8", newline="\n") as f:
        f.write(skin_xml())
    if args.preview:
        keys = tuple(int(k) for k in args.lit.split(",") if k)
        preview(images, args.preview, keys)
    print("wrote %d bitmaps and LiteData.xml" % len(images))


if __name__ == "__main__":
    main()
