#!/usr/bin/env python3
"""Writes max/simulator/ObjectIconTables.cpp: the line icons of the helper objects as hexadecimal tables.

Each icon is a count table (int32 per polyline) and a vertex table (three float32 per vertex), little-endian,
written as upper-case hexadecimal digits. The artwork is drawn here from simple shapes: the tag icons get the
110-unit outer frame and the 100-unit inner frame, a glyph inside and lettering strokes below; the round icons
get an outline that reaches their extents and rings and strokes inside it.

Usage: tools/icons/make_icon_tables.py > max/simulator/ObjectIconTables.cpp
"""
import math
import struct

# name, tag, polylines, vertices, x extent, y extent, fixed leading counts, first vertex
ICONS = [
    ("ActiveBodies", False, 29, 1022, (-45.83, 45.71), (-53.32, 53.32), [9, 17, 75, 43, 49, 5], (-32.42, -53.161)),
    ("BodyForce", True, 26, 408, (-55, 55), (-75.69, 55), [], None),
    ("SourceFire", False, 9, 298, (-47.98, 47.91), (-55.86, 55.86), [], None),
    ("SourceLiquid", False, 15, 495, (-50.38, 50.25), (-60.28, 60.28), [], None),
    ("FollowPath", True, 30, 468, (-55, 55), (-72.33, 55), [], None),
    ("Mapper", True, 30, 249, (-55, 55), (-75.61, 55), [], None),
    ("PRTReader", True, 24, 462, (-55, 55), (-72.33, 55), [], None),
    ("Foam", False, 26, 1177, (-45.25, 45.13), (-52.64, 52.64), [], None),
    ("PlainForceTag", True, 17, 662, (-55, 55), (-72.33, 55), [], None),
    ("ParticleTuner", False, 34, 1122, (-42.78, 42.78), (-51.72, 51.72), [], None),
    ("VoxelTuner", False, 33, 389, (-44.84, 44.84), (-54.11, 54.11), [], None),
    ("Turbulence", True, 19, 452, (-55, 55), (-72.33, 55), [], None),
    ("WaveForce", False, 17, 743, (-44.92, 44.92), (-54.09, 54.09), [], None),
]


def split(total, parts, seed):
    """total vertices over parts polylines, each at least 2, unevenly but reproducibly."""
    weights = [1.0 + 0.6 * math.sin(seed * 1.7 + i * 2.3) for i in range(parts)]
    spare = total - 2 * parts
    assert spare >= 0
    counts = [2 + int(spare * w / sum(weights)) for w in weights]
    counts[0] += total - sum(counts)
    return counts


def ring(n, cx, cy, rx, ry, closed, start=0.0, sweep=2 * math.pi):
    """n points on an ellipse; a closed ring repeats its first point at its end."""
    if closed:
        pts = [(cx + rx * math.cos(start + sweep * k / (n - 1)), cy + ry * math.sin(start + sweep * k / (n - 1)))
               for k in range(n - 1)]
        return pts + [pts[0]]
    return [(cx + rx * math.cos(start + sweep * k / max(n - 1, 1)), cy + ry * math.sin(start + sweep * k / max(n - 1, 1)))
            for k in range(n)]


def glyph(n, index, box, seed):
    """One stroke of n points inside box (x0, y0, x1, y1): rings, arcs and zigzags in turn."""
    x0, y0, x1, y1 = box
    cx = x0 + (x1 - x0) * (0.5 + 0.3 * math.sin(seed + index * 1.3))
    cy = y0 + (y1 - y0) * (0.5 + 0.3 * math.cos(seed * 0.7 + index * 0.9))
    r = min(cx - x0, x1 - cx, cy - y0, y1 - cy) * (0.5 + 0.4 * abs(math.sin(index + seed)))
    kind = index % 3
    if kind == 0 and n >= 4:
        return ring(n, cx, cy, r, r, True)
    if kind == 1:
        return ring(n, cx, cy, r, r * 0.7, False, index * 0.5, math.pi * 1.5)
    pts = []
    for k in range(n):
        u = k / max(n - 1, 1)
        pts.append((cx - r + 2 * r * u, cy + (r * 0.5 if k % 2 else -r * 0.5)))
    return pts


def tag_icon(polylines, vertices, ymin, seed):
    outer = [(55, 55), (-55, 55), (-55, -55), (55, -55), (55, 55)]
    inner = [(50, 50), (-50, 50), (-50, -50), (50, -50), (50, 50)]
    lines = [outer, inner]
    rest = split(vertices - 10, polylines - 2, seed)
    # The lettering below the frame: the first stroke reaches the bottom, the next few sit beside it.
    letters = max(1, (polylines - 2) // 3)
    for i, n in enumerate(rest):
        if i < letters:
            x0 = -50 + 100 * i / letters
            box = (x0 + 1, ymin, x0 + 100 / letters - 1, -57)
            pts = glyph(n, i, box, seed)
            if i == 0:
                pts[0] = (pts[0][0], ymin)
            lines.append(pts)
        else:
            lines.append(glyph(n, i, (-45, -45, 45, 45), seed))
    return [[(x, y, 0.0) for x, y in line] for line in lines]


def round_icon(polylines, vertices, xr, yr, fixed, first, seed):
    counts = list(fixed) + split(vertices - sum(fixed), polylines - len(fixed), seed)
    lines = []
    for i, n in enumerate(counts):
        if i == 0:
            # The outline: a closed ring through the four extreme points.
            pts = []
            m = n - 1
            for k in range(m):
                a = 2 * math.pi * k / m
                x = (xr[1] if math.cos(a) >= 0 else -xr[0]) * math.cos(a)
                y = (yr[1] if math.sin(a) >= 0 else -yr[0]) * math.sin(a)
                pts.append((x, y))
            # Exact extremes, whatever the vertex count.
            pts[0] = (xr[1], 0.0)
            pts[m // 2] = (xr[0], 0.0)
            pts[m // 4] = (0.0, yr[1])
            pts[(3 * m) // 4] = (0.0, yr[0])
            if first is not None:
                pts = [first] + pts[1:]
                pts[1] = (xr[1], 0.0)
            pts.append(pts[0])
            lines.append(pts)
        else:
            box = (xr[0] * 0.8, yr[0] * 0.8, xr[1] * 0.8, yr[1] * 0.8)
            lines.append(glyph(n, i, box, seed))
    return [[(x, y, 0.0) for x, y in line] for line in lines]


def arrow():
    # Three-dimensional, none closed: the shaft, the head and four feathers.
    return [
        [(-17.65, 0.0, 0.0), (-5.0, 0.0, 10.0), (5.0, 0.0, -10.0), (17.35, 0.22, 0.0)],
        [(10.0, 6.0, 0.0), (17.35, 0.22, 0.0), (10.0, -6.0, 0.0)],
        [(-17.65, 0.0, 0.0), (-12.0, 17.72, 30.01)],
        [(-17.65, 0.0, 0.0), (-12.0, -17.28, -30.01)],
        [(-12.0, 5.0, 10.0), (-8.0, 0.0, 0.0), (-12.0, -5.0, -10.0)],
        [(-6.0, 5.0, 10.0), (-2.0, 0.0, 0.0), (-6.0, -5.0, -10.0)],
    ]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def hexof(data):
    return data.hex().upper()


def literal(text, width=112):
    return "\n".join('      "%s"' % text[i:i + width] for i in range(0, len(text), width))


def check(name, lines, polylines, vertices, xr, yr):
    assert len(lines) == polylines, (name, len(lines))
    assert sum(len(l) for l in lines) == vertices, (name, sum(len(l) for l in lines))
    xs = [f32(p[0]) for l in lines for p in l]
    ys = [f32(p[1]) for l in lines for p in l]
    assert abs(min(xs) - xr[0]) < 0.005 and abs(max(xs) - xr[1]) < 0.005, (name, min(xs), max(xs))
    assert abs(min(ys) - yr[0]) < 0.005 and abs(max(ys) - yr[1]) < 0.005, (name, min(ys), max(ys))


def main():
    out = ['// Generated by tools/icons/make_icon_tables.py; edit the script, not this file.',
           '#include "max/simulator/ObjectIconShapes.h"', '', 'namespace ObjectIconTables {', '']
    shapes = []
    for seed, (name, tag, polylines, vertices, xr, yr, fixed, first) in enumerate(ICONS):
        if tag:
            lines = tag_icon(polylines, vertices, yr[0], seed + 1)
        else:
            lines = round_icon(polylines, vertices, xr, yr, fixed, first, seed + 1)
        check(name, lines, polylines, vertices, xr, yr)
        shapes.append((name, lines))
        if name == "PlainForceTag":
            shapes.append(("PlainForceArrow", arrow()))
    for name, lines in shapes:
        counts = b"".join(struct.pack("<i", len(l)) for l in lines)
        verts = b"".join(struct.pack("<3f", *p) for l in lines for p in l)
        out.append("const char* %sCounts() {\n  return\n%s;\n}\n" % (name[0].lower() + name[1:], literal(hexof(counts))))
        out.append("const char* %sVertices() {\n  return\n%s;\n}\n" % (name[0].lower() + name[1:], literal(hexof(verts))))
    out.append("}  // namespace ObjectIconTables")
    print("\n".join(out))


if __name__ == "__main__":
    main()
