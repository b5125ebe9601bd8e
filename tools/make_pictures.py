#!/usr/bin/env python3
"""Draws the wizard's two pictures and writes them as XPM text.

    tools/make_pictures.py                 writes app/pictures.cpp
    tools/make_pictures.py --check FILE    exits 1 when FILE is not what the
                                           script would write
    tools/make_pictures.py --xpm DIR       also writes DIR/icon.xpm and
                                           DIR/side.xpm for viewing

The window icon (256 x 256) is a rounded blue square holding a stack of
template sheets and a green badge with a downward arrow; the side picture
(158 x 286) is a calm blue gradient with the same emblem. Shapes are signed
distance functions, antialiased by their distance to the pixel centre, then
reduced to 256 colours by median cut. Only +, -, *, / and sqrt are used, so
the output is the same byte for byte on every machine.
"""

import argparse
import math
import os
import sys

ICON_SIZE = (256, 256)
SIDE_SIZE = (158, 286)
COLOURS = 256


# ---------------------------------------------------------------- geometry

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def sd_round_rect(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    ox = max(qx, 0.0)
    oy = max(qy, 0.0)
    return math.sqrt(ox * ox + oy * oy) + min(max(qx, qy), 0.0) - r


def sd_circle(x, y, cx, cy, r):
    dx = x - cx
    dy = y - cy
    return math.sqrt(dx * dx + dy * dy) - r


def sd_capsule(x, y, ax, ay, bx, by, r):
    px, py = x - ax, y - ay
    vx, vy = bx - ax, by - ay
    h = clamp((px * vx + py * vy) / (vx * vx + vy * vy))
    dx, dy = px - vx * h, py - vy * h
    return math.sqrt(dx * dx + dy * dy) - r


def rotate(x, y, cx, cy, c, s):
    dx, dy = x - cx, y - cy
    return cx + dx * c + dy * s, cy - dx * s + dy * c


def cover(d):
    """Share of a pixel inside a shape whose edge is |d| pixels away."""
    return clamp(0.5 - d)


def soft(d, blur):
    """Soft shadow or glow of a shape: 1 inside, fading out over |blur|."""
    return 1.0 - smoothstep(-blur, blur, d)


class Canvas:
    """One pixel's colour, built up back to front."""

    __slots__ = ("rgb", "alpha")

    def __init__(self, rgb=(0.0, 0.0, 0.0), alpha=0.0):
        self.rgb = rgb
        self.alpha = alpha

    def paint(self, rgb, a):
        if a <= 0.0:
            return
        out = a + self.alpha * (1.0 - a)
        if out <= 0.0:
            return
        keep = self.alpha * (1.0 - a) / out
        self.rgb = (rgb[0] * (a / out) + self.rgb[0] * keep,
                    rgb[1] * (a / out) + self.rgb[1] * keep,
                    rgb[2] * (a / out) + self.rgb[2] * keep)
        self.alpha = out


# ------------------------------------------------------------------ scenes

WHITE = (255.0, 255.0, 255.0)
BLACK = (0.0, 0.0, 0.0)
SHEET = (252.0, 253.0, 255.0)
SHEET_BACK = (214.0, 226.0, 243.0)
SHEET_BACK2 = (184.0, 202.0, 230.0)
FOLD = (196.0, 211.0, 235.0)
LINE = (160.0, 182.0, 214.0)
ACCENT = (47.0, 111.0, 196.0)
BADGE_TOP = (64.0, 196.0, 132.0)
BADGE_BOTTOM = (27.0, 140.0, 92.0)

# Back sheets are turned by these angles (cos, sin), computed once.
TILT1 = (math.sqrt(1.0 - 0.17 * 0.17), 0.17)
TILT2 = (math.sqrt(1.0 - 0.08 * 0.08), 0.08)


def emblem(c, x, y, k):
    """The emblem in its own 256-unit frame; (x, y) already in that frame,
    |k| units per pixel (distances are divided by it)."""
    # Sheets: two turned back sheets and the front one.
    sx, sy, hw, hh = 118.0, 124.0, 52.0, 68.0
    c.paint(BLACK, 0.28 * soft(sd_round_rect(x, y, sx + 5.0, sy + 9.0, hw, hh, 8.0) / k, 9.0))
    bx, by = rotate(x, y, sx, sy + 30.0, TILT1[0], TILT1[1])
    c.paint(SHEET_BACK2, cover(sd_round_rect(bx, by, sx, sy, hw, hh, 8.0) / k))
    bx, by = rotate(x, y, sx, sy + 30.0, TILT2[0], -TILT2[1])
    c.paint(SHEET_BACK, cover(sd_round_rect(bx, by, sx + 2.0, sy - 2.0, hw, hh, 8.0) / k))

    fold = 26.0
    xr, yt = sx + hw, sy - hh
    cut = ((x - xr + fold) - (y - yt)) / math.sqrt(2.0)
    c.paint(BLACK, 0.18 * soft(sd_round_rect(x, y, sx, sy + 2.0, hw, hh, 8.0) / k, 3.0))
    front = max(sd_round_rect(x, y, sx, sy, hw, hh, 8.0), cut)
    c.paint(SHEET, cover(front / k))
    tri = max(xr - fold - x, y - (yt + fold), cut)
    c.paint(BLACK, 0.20 * soft((tri - 1.5) / k, 3.0))
    c.paint(FOLD, cover(tri / k))

    # Template lines: a title in the accent colour, then text lines.
    left = sx - hw + 16.0
    c.paint(ACCENT, cover(sd_capsule(x, y, left, yt + 22.0, left + 44.0, yt + 22.0, 4.5) / k))
    for i, length in enumerate((74.0, 62.0, 70.0, 40.0, 56.0)):
        ly = yt + 44.0 + 17.0 * i
        c.paint(LINE, cover(sd_capsule(x, y, left, ly, left + length, ly, 3.0) / k))

    # Badge with a downward arrow.
    cx, cy, r = 176.0, 182.0, 38.0
    c.paint(BLACK, 0.30 * soft(sd_circle(x, y, cx + 2.0, cy + 5.0, r + 5.0) / k, 8.0))
    c.paint(WHITE, cover(sd_circle(x, y, cx, cy, r + 5.0) / k))
    t = clamp((y - (cy - r)) / (2.0 * r))
    c.paint(mix(BADGE_TOP, BADGE_BOTTOM, t), cover(sd_circle(x, y, cx, cy, r) / k))
    glow = cover(sd_circle(x, y, cx, cy - 14.0, r - 12.0) / k) * 0.10 * (1.0 - t)
    c.paint(WHITE, glow)
    arrow = min(sd_capsule(x, y, cx, cy - 20.0, cx, cy + 16.0, 5.0),
                sd_capsule(x, y, cx - 15.0, cy + 2.0, cx, cy + 17.0, 5.0),
                sd_capsule(x, y, cx + 15.0, cy + 2.0, cx, cy + 17.0, 5.0))
    c.paint(WHITE, cover(arrow / k))


ICON_TOP = (72.0, 146.0, 222.0)
ICON_BOTTOM = (22.0, 64.0, 140.0)


def icon_pixel(px, py):
    x, y = px + 0.5, py + 0.5
    c = Canvas()
    box = sd_round_rect(x, y, 128.0, 128.0, 120.0, 120.0, 44.0)
    a = cover(box)
    if a <= 0.0:
        return c
    t = clamp((y - 8.0) / 240.0)
    c.paint(mix(ICON_TOP, ICON_BOTTOM, t), 1.0)
    # Soft light from the top and a fine bright rim just inside the edge.
    c.paint(WHITE, 0.10 * soft(sd_circle(x, y, 128.0, -40.0, 150.0), 60.0))
    c.paint(WHITE, 0.22 * cover(abs(box + 2.5) - 1.0))
    emblem(c, (x - 128.0) / 0.92 + 135.0, (y - 128.0) / 0.92 + 134.0, 1.0 / 0.92)
    c.alpha = a
    return c


SIDE_TOP = (44.0, 104.0, 184.0)
SIDE_BOTTOM = (14.0, 40.0, 92.0)


def side_pixel(px, py):
    x, y = px + 0.5, py + 0.5
    w, h = SIDE_SIZE
    c = Canvas()
    t = y / h
    c.paint(mix(SIDE_TOP, SIDE_BOTTOM, t * (0.6 + 0.4 * t)), 1.0)
    # Large faint discs in the lower part and a glow behind the emblem.
    c.paint(WHITE, 0.06 * cover(sd_circle(x, y, 150.0, 268.0, 118.0)))
    c.paint(WHITE, 0.05 * cover(sd_circle(x, y, 6.0, 300.0, 96.0)))
    c.paint(WHITE, 0.04 * cover(abs(sd_circle(x, y, 150.0, 268.0, 136.0)) - 1.0))
    ex, ey, scale = 79.0, 104.0, 0.50
    c.paint(WHITE, 0.16 * soft(sd_circle(x, y, ex, ey, 44.0), 46.0))
    emblem(c, (x - ex) / scale + 122.0, (y - ey) / scale + 140.0, 1.0 / scale)
    # A thin rule under the emblem.
    rule = sd_capsule(x, y, ex - 34.0, 186.0, ex + 34.0, 186.0, 0.8)
    c.paint(WHITE, 0.35 * cover(rule) * (1.0 - abs(x - ex) / 40.0))
    # A slightly darker edge where the picture meets the page.
    c.paint(BLACK, 0.18 * cover(w - 1.0 - x))
    return c


def render(size, pixel):
    w, h = size
    rows = []
    for py in range(h):
        row = []
        for px in range(w):
            c = pixel(px, py)
            if c.alpha < 0.5:
                row.append(None)
            else:
                row.append((int(round(clamp(c.rgb[0], 0.0, 255.0))),
                            int(round(clamp(c.rgb[1], 0.0, 255.0))),
                            int(round(clamp(c.rgb[2], 0.0, 255.0)))))
        rows.append(row)
    return rows


# ------------------------------------------------------------ quantisation

def median_cut(counts, n):
    """Splits the colours of |counts| (colour -> pixels) into at most |n|
    boxes; returns (palette, colour -> palette index)."""
    boxes = [sorted(counts.items())]

    def spread(box):
        best = (0, 0)
        for ch in range(3):
            lo = min(c[0][ch] for c in box)
            hi = max(c[0][ch] for c in box)
            best = max(best, (hi - lo, -ch))
        return best[0], -best[1]

    while len(boxes) < n:
        pick, pick_key = None, None
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            rng, _ = spread(box)
            pop = sum(c[1] for c in box)
            key = (rng * math.sqrt(pop), -i)
            if pick_key is None or key > pick_key:
                pick, pick_key = i, key
        if pick is None:
            break
        box = boxes[pick]
        _, ch = spread(box)
        box = sorted(box, key=lambda c: (c[0][ch], c[0]))
        total = sum(c[1] for c in box)
        acc, cut = 0, 1
        for j, c in enumerate(box[:-1]):
            acc += c[1]
            cut = j + 1
            if acc * 2 >= total:
                break
        boxes[pick:pick + 1] = [box[:cut], box[cut:]]

    palette, index = [], {}
    for box in boxes:
        pop = sum(c[1] for c in box)
        mean = tuple(int(round(sum(c[0][ch] * c[1] for c in box) / pop)) for ch in range(3))
        for c in box:
            index[c[0]] = len(palette)
        palette.append(mean)
    return palette, index


SYMBOLS = "0123456789ABCDEF"


def to_xpm(rows):
    """XPM lines (without quotes): header, colours, pixel rows."""
    h, w = len(rows), len(rows[0])
    counts = {}
    transparent = False
    for row in rows:
        for p in row:
            if p is None:
                transparent = True
            else:
                counts[p] = counts.get(p, 0) + 1
    palette, index = median_cut(counts, COLOURS - (1 if transparent else 0))
    codes = [SYMBOLS[i // 16] + SYMBOLS[i % 16] for i in range(len(palette))]
    lines = ["%d %d %d 2" % (w, h, len(palette) + (1 if transparent else 0))]
    if transparent:
        lines.append("   c None")
    for code, (r, g, b) in zip(codes, palette):
        lines.append("%s c #%02X%02X%02X" % (code, r, g, b))
    for row in rows:
        lines.append("".join("  " if p is None else codes[index[p]] for p in row))
    return lines


def cpp_text(icon, side):
    out = ["// Generated by tools/make_pictures.py: edit the script, not this file.",
           '#include "app/pictures.h"', ""]
    for name, lines in (("kIconXpm", icon), ("kSideXpm", side)):
        out.append("const char* %s[] = {" % name)
        out.extend('    "%s",' % line for line in lines)
        out.append("};")
        out.append("")
    return "\n".join(out)


def xpm_file(name, lines):
    body = ",\n".join('"%s"' % line for line in lines)
    return "/* XPM */\nstatic const char* %s[] = {\n%s\n};\n" % (name, body)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(here, "..", "app", "pictures.cpp")
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=default_out, help="C++ file to write")
    ap.add_argument("--check", metavar="FILE", help="compare with FILE instead of writing")
    ap.add_argument("--xpm", metavar="DIR", help="also write icon.xpm and side.xpm to DIR")
    args = ap.parse_args()

    icon = to_xpm(render(ICON_SIZE, icon_pixel))
    side = to_xpm(render(SIDE_SIZE, side_pixel))
    text = cpp_text(icon, side)

    if args.xpm:
        os.makedirs(args.xpm, exist_ok=True)
        with open(os.path.join(args.xpm, "icon.xpm"), "w") as f:
            f.write(xpm_file("icon", icon))
        with open(os.path.join(args.xpm, "side.xpm"), "w") as f:
            f.write(xpm_file("side", side))

    if args.check:
        with open(args.check) as f:
            if f.read() != text:
                print("%s differs from what %s writes" % (args.check, sys.argv[0]),
                      file=sys.stderr)
                return 1
        return 0

    with open(args.out, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
