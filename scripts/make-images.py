#!/usr/bin/env python3
"""Draws the two knob images of the editor into resources/ (run by hand, output committed).

blackHole.png (206 x 205) is the knob body, blackHoleVerySmall.png (30 x 30) the tick-box body:
a black disc whose lower rim is lit blue, with a soft glow spilling out below it. The look and
feel turns the blue to teal at load time by shifting the hue of every saturated pixel, so the rim
and its glow must stay well saturated. Only the standard library is used, and nothing is random:
running it again gives the same bytes.
"""

import math
import os
import struct
import zlib

RIM = (64, 146, 255)        # the lit rim, a saturated blue
HOT = (150, 205, 255)       # the brightest line of the rim (still saturated)
BODY = (5, 8, 16)           # the disc itself: near black with a hint of blue


def smoothstep(edge0, edge1, x):
    t = min(max((x - edge0) / (edge1 - edge0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


def shade(dx, dy, radius, ring, glow):
    """Premultiplied (r, g, b, a) 0..1 of one sample at (dx, dy) from the disc's centre."""
    r = math.hypot(dx, dy)
    # 1 straight below the centre, 0 at the top; the light sits on the lower rim.
    below = 0.5 * (1.0 + (dy / r if r > 0.0 else 0.0))
    lit = below ** 2.2
    coverage = smoothstep(radius + 0.5, radius - 0.5, r)   # anti-aliased disc edge

    # Inside: dark body, a faint lift towards the top-left (a curved surface), and the rim light
    # bleeding inwards along the lower edge.
    lift = 0.035 * max(0.0, 1.0 - math.hypot(dx + 0.35 * radius, dy + 0.4 * radius) / radius)
    inner = lit * math.exp(-(radius - r) / (0.09 * radius)) * 0.85
    band = math.exp(-((r - (radius - ring)) / ring) ** 2)          # the thin bright line
    line = band * (0.12 + 0.88 * lit)
    col = []
    for c, (body, rim, hot) in enumerate(zip(BODY, RIM, HOT)):
        v = body / 255.0 + lift + inner * rim / 255.0
        v = v * (1.0 - line) + line * hot / 255.0
        col.append(min(v, 1.0))

    # Outside: the glow, strongest below, with a faint halo all around.
    out = max(r - radius, 0.0)
    halo = lit * math.exp(-out / glow) * 0.75 + 0.18 * math.exp(-out / (0.45 * glow))
    halo = min(halo, 1.0) * (1.0 - coverage)

    a = coverage + halo
    rgb = [coverage * col[c] + halo * RIM[c] / 255.0 for c in range(3)]
    return rgb[0], rgb[1], rgb[2], a


def render(width, height, radius, ring, glow, oversample=4):
    cx, cy = width / 2.0, height / 2.0
    rows = []
    n = oversample * oversample
    for y in range(height):
        row = bytearray()
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(oversample):
                for sx in range(oversample):
                    px = x + (sx + 0.5) / oversample - cx
                    py = y + (sy + 0.5) / oversample - cy
                    s = shade(px, py, radius, ring, glow)
                    for k in range(4):
                        acc[k] += s[k]
            a = min(acc[3] / n, 1.0)
            if a <= 1.0 / 510.0:
                row += bytes((0, 0, 0, 0))
                continue
            # un-premultiply for the PNG's straight alpha
            rgb = [min(int(round(acc[k] / n / a * 255.0)), 255) for k in range(3)]
            row += bytes((rgb[0], rgb[1], rgb[2], int(round(a * 255.0))))
        rows.append(bytes(row))
    return rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    raw = b"".join(b"\x00" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "resources")
    # The knob body is drawn 2.5 x the pointer length wide, so the disc fills about 3/4 of it
    # and the glow the rest.
    write_png(os.path.join(out, "blackHole.png"), 206, 205, render(206, 205, 78.0, 2.6, 8.0))
    write_png(os.path.join(out, "blackHoleVerySmall.png"), 30, 30, render(30, 30, 10.5, 1.1, 2.2))


if __name__ == "__main__":
    main()
