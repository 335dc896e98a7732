"""A small raster toolkit for the skin drawing: an RGB canvas, shapes as signed distance functions with
anti-aliased edges, gradients, text masks, and BMP and PNG writers.

Python 3 standard library only; glyphs are rasterised by ImageMagick's label: coder from the DejaVu fonts.
"""

import math
import struct
import subprocess
import zlib

FONT_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def hexrgb(text):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16))


def mix(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def clamp01(v):
    return 0.0 if v <= 0.0 else 1.0 if v >= 1.0 else v


def coverage(d):
    """Pixel coverage of a shape whose signed distance at the pixel centre is d."""
    return 0.0 if d >= 0.5 else 1.0 if d <= -0.5 else 0.5 - d


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0)):
        self.w = w
        self.h = h
        self.px = bytearray(bytes(int(c) for c in fill) * (w * h))

    def get(self, x, y):
        i = (y * self.w + x) * 3
        return (self.px[i], self.px[i + 1], self.px[i + 2])

    def set(self, x, y, c):
        i = (y * self.w + x) * 3
        self.px[i] = int(c[0] + 0.5)
        self.px[i + 1] = int(c[1] + 0.5)
        self.px[i + 2] = int(c[2] + 0.5)

    def blend(self, x, y, c, a):
        if a <= 0.0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        i = (y * self.w + x) * 3
        p = self.px
        if a >= 1.0:
            p[i] = int(c[0] + 0.5)
            p[i + 1] = int(c[1] + 0.5)
            p[i + 2] = int(c[2] + 0.5)
        else:
            p[i] = int(p[i] + (c[0] - p[i]) * a + 0.5)
            p[i + 1] = int(p[i + 1] + (c[1] - p[i + 1]) * a + 0.5)
            p[i + 2] = int(p[i + 2] + (c[2] - p[i + 2]) * a + 0.5)

    def copy(self):
        c = Canvas(self.w, self.h)
        c.px[:] = self.px
        return c

    def crop(self, x, y, w, h):
        c = Canvas(w, h)
        for row in range(h):
            src = ((y + row) * self.w + x) * 3
            c.px[row * w * 3:(row + 1) * w * 3] = self.px[src:src + w * 3]
        return c

    def paste(self, other, x, y, key=None):
        """Copies other in at (x, y); pixels equal to key are left out."""
        for row in range(other.h):
            ty = y + row
            if ty < 0 or ty >= self.h:
                continue
            for col in range(other.w):
                tx = x + col
                if tx < 0 or tx >= self.w:
                    continue
                c = other.get(col, row)
                if key is not None and c == key:
                    continue
                self.set(tx, ty, c)


# Paints: a colour tuple, a vertical gradient (one colour per row) or any callable (x, y) -> colour.

class VGrad:
    def __init__(self, y0, y1, stops):
        """stops: list of (t, colour) with t from 0 at y0 to 1 at y1."""
        self.y0 = y0
        self.y1 = y1
        self.stops = stops

    def at(self, t):
        s = self.stops
        if t <= s[0][0]:
            return s[0][1]
        for (t0, c0), (t1, c1) in zip(s, s[1:]):
            if t <= t1:
                return mix(c0, c1, (t - t0) / (t1 - t0) if t1 > t0 else 0.0)
        return s[-1][1]

    def row(self, y):
        span = self.y1 - self.y0
        return self.at(clamp01((y + 0.5 - self.y0) / span if span else 0.0))


class HGrad(VGrad):
    def __call__(self, x, y):
        return self.row(x)


# Shapes: objects with sdf(px, py) (negative inside) and bbox() -> (x0, y0, x1, y1).

class RRect:
    def __init__(self, x0, y0, x1, y1, r):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        self.r = min(r, (x1 - x0) / 2.0, (y1 - y0) / 2.0)
        self.cx = (x0 + x1) / 2.0
        self.cy = (y0 + y1) / 2.0
        self.hx = (x1 - x0) / 2.0 - self.r
        self.hy = (y1 - y0) / 2.0 - self.r

    def sdf(self, px, py):
        qx = abs(px - self.cx) - self.hx
        qy = abs(py - self.cy) - self.hy
        if qx > 0.0 and qy > 0.0:
            return math.hypot(qx, qy) - self.r
        return max(qx, qy) - self.r

    def bbox(self):
        return (self.x0, self.y0, self.x1, self.y1)


class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def sdf(self, px, py):
        return math.hypot(px - self.cx, py - self.cy) - self.r

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)


class Ellipse:
    def __init__(self, cx, cy, rx, ry):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry

    def sdf(self, px, py):
        # A good-enough distance for thin outlines: the radial distance scaled by the local radius.
        dx = (px - self.cx) / self.rx
        dy = (py - self.cy) / self.ry
        k = math.hypot(dx, dy)
        if k == 0.0:
            return -min(self.rx, self.ry)
        r = math.hypot(dx / k * self.rx, dy / k * self.ry)
        return (k - 1.0) * r

    def bbox(self):
        return (self.cx - self.rx, self.cy - self.ry, self.cx + self.rx, self.cy + self.ry)


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    L = dx * dx + dy * dy
    t = 0.0 if L == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / L))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


class Capsule:
    """A line segment drawn with a round-ended pen of the given width."""

    def __init__(self, ax, ay, bx, by, width):
        self.ax, self.ay, self.bx, self.by, self.half = ax, ay, bx, by, width / 2.0

    def sdf(self, px, py):
        return _segment_distance(px, py, self.ax, self.ay, self.bx, self.by) - self.half

    def bbox(self):
        h = self.half
        return (min(self.ax, self.bx) - h, min(self.ay, self.by) - h, max(self.ax, self.bx) + h,
                max(self.ay, self.by) + h)


class Polygon:
    def __init__(self, points):
        self.points = points

    def sdf(self, px, py):
        pts = self.points
        d = 1e9
        inside = False
        n = len(pts)
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % n]
            d = min(d, _segment_distance(px, py, ax, ay, bx, by))
            if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -d if inside else d

    def bbox(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs), min(ys), max(xs), max(ys))


class Union:
    def __init__(self, *shapes):
        self.shapes = shapes

    def sdf(self, px, py):
        return min(s.sdf(px, py) for s in self.shapes)

    def bbox(self):
        boxes = [s.bbox() for s in self.shapes]
        return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes),
                max(b[3] for b in boxes))


class Subtract:
    def __init__(self, shape, cut):
        self.shape, self.cut = shape, cut

    def sdf(self, px, py):
        return max(self.shape.sdf(px, py), -self.cut.sdf(px, py))

    def bbox(self):
        return self.shape.bbox()


class Intersect:
    def __init__(self, a, b):
        self.a, self.b = a, b

    def sdf(self, px, py):
        return max(self.a.sdf(px, py), self.b.sdf(px, py))

    def bbox(self):
        return self.a.bbox()


class Outline:
    """The band of the given width just inside a shape's edge (outside when width is negative)."""

    def __init__(self, shape, width):
        self.shape, self.width = shape, width

    def sdf(self, px, py):
        d = self.shape.sdf(px, py)
        if self.width >= 0:
            return max(d, -(d + self.width))
        return max(-d, d + self.width)

    def bbox(self):
        x0, y0, x1, y1 = self.shape.bbox()
        g = max(0.0, -self.width)
        return (x0 - g, y0 - g, x1 + g, y1 + g)


class Translate:
    def __init__(self, shape, dx, dy):
        self.shape, self.dx, self.dy = shape, dx, dy

    def sdf(self, px, py):
        return self.shape.sdf(px - self.dx, py - self.dy)

    def bbox(self):
        x0, y0, x1, y1 = self.shape.bbox()
        return (x0 + self.dx, y0 + self.dy, x1 + self.dx, y1 + self.dy)


def fill(cv, shape, paint, alpha=1.0, clip=None, soft=0.0):
    """Paints the shape. soft > 0 widens the edge into a blur of that many pixels (shadows and glows)."""
    x0, y0, x1, y1 = shape.bbox()
    g = soft + 1
    xa = max(0, int(math.floor(x0 - g)))
    ya = max(0, int(math.floor(y0 - g)))
    xb = min(cv.w, int(math.ceil(x1 + g)))
    yb = min(cv.h, int(math.ceil(y1 + g)))
    sdf = shape.sdf
    is_grad = isinstance(paint, VGrad) and not isinstance(paint, HGrad)
    is_flat = isinstance(paint, tuple)
    for y in range(ya, yb):
        py = y + 0.5
        row_colour = paint.row(y) if is_grad else None
        for x in range(xa, xb):
            d = sdf(x + 0.5, py)
            if soft > 0.0:
                c = clamp01(0.5 - d / soft)
                c = c * c * (3 - 2 * c)
            else:
                c = coverage(d)
            if c <= 0.0:
                continue
            if clip is not None:
                c *= coverage(clip.sdf(x + 0.5, py))
                if c <= 0.0:
                    continue
            colour = paint if is_flat else row_colour if is_grad else paint(x, y)
            cv.blend(x, y, colour, c * alpha)


def fill_rect(cv, x0, y0, x1, y1, paint, alpha=1.0):
    """Axis-aligned rectangle on whole pixels, no edge smoothing."""
    is_grad = isinstance(paint, VGrad) and not isinstance(paint, HGrad)
    for y in range(max(0, y0), min(cv.h, y1)):
        row_colour = paint.row(y) if is_grad else None
        for x in range(max(0, x0), min(cv.w, x1)):
            colour = paint if isinstance(paint, tuple) else row_colour if is_grad else paint(x, y)
            cv.blend(x, y, colour, alpha)


# Text, rasterised once per (text, size, weight, spacing) into a coverage mask.

_masks = {}


class Mask:
    def __init__(self, w, h, data):
        self.w, self.h, self.data = w, h, data


def text_mask(text, size, bold=False, spacing=0.0):
    key = (text, size, bold, spacing)
    if key in _masks:
        return _masks[key]
    args = ["convert", "-background", "black", "-fill", "white", "-font", FONT_BOLD if bold else FONT_REGULAR,
            "-pointsize", str(size)]
    if spacing:
        args += ["-kerning", str(spacing)]
    args += ["label:" + text.replace("%", "%%"), "-colorspace", "Gray", "-depth", "8", "pgm:-"]
    out = subprocess.run(args, check=True, capture_output=True).stdout
    # P5 header: magic, width, height, maximum value, each followed by white space.
    fields = []
    pos = 0
    while len(fields) < 4:
        while out[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not out[pos:pos + 1].isspace():
            pos += 1
        fields.append(out[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    mask = Mask(w, h, out[pos:pos + w * h])
    _masks[key] = mask
    return mask


def text_width(text, size, bold=False, spacing=0.0):
    return text_mask(text, size, bold, spacing).w


def draw_text(cv, text, x, y, size, colour, bold=False, anchor="c", alpha=1.0, spacing=0.0):
    """anchor: "c" centres the text on (x, y); "l" puts its left edge at x, "r" its right edge; y is the
    vertical centre of the line in every case."""
    m = text_mask(text, size, bold, spacing)
    if anchor == "c":
        left = x - m.w / 2.0
    elif anchor == "l":
        left = x
    else:
        left = x - m.w
    # The label box holds the font's ascent and descent; capitals and lower case sit a little above its
    # middle, so the box moves down a touch to centre them optically.
    top = y - m.h / 2.0 + size * 0.06
    left = int(round(left))
    top = int(round(top))
    data = m.data
    for row in range(m.h):
        for col in range(m.w):
            a = data[row * m.w + col]
            if a:
                cv.blend(left + col, top + row, colour, a / 255.0 * alpha)


# Files.

def write_bmp(path, cv):
    """24 bits per pixel, BI_RGB, rows bottom-up, a 40-byte info header."""
    w, h = cv.w, cv.h
    stride = (w * 3 + 3) & ~3
    pad = bytes(stride - w * 3)
    body = bytearray()
    for y in range(h - 1, -1, -1):
        row = cv.px[y * w * 3:(y + 1) * w * 3]
        bgr = bytearray(len(row))
        bgr[0::3] = row[2::3]
        bgr[1::3] = row[1::3]
        bgr[2::3] = row[0::3]
        body += bgr + pad
    file_header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(body), 0, 0, 14 + 40)
    info_header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(file_header + info_header + body)


def write_png(path, cv):
    raw = bytearray()
    for y in range(cv.h):
        raw.append(0)
        raw += cv.px[y * cv.w * 3:(y + 1) * cv.w * 3]

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", cv.w, cv.h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
