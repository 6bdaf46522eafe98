#!/usr/bin/python3
"""Writes the fixture table of CoreInfoLabelFiles_test.cpp to standard output.

Each tray is written as a label file the way a labeller's file holds it
(pretty-printed JSON, coordinates as "%.15g"), and its interpretation is
computed here by a separate reading of the tray rules in numpy: rows from the
row quadrilaterals whose vertex mean lies in the tray outline's box, runs
from the core polygons whose vertex mean lies in a row's box, overlapping
runs joined, rows top to bottom, depths along the runs in reading order.
Nothing is shared with the C++ side, so the test compares two separate
readings of one labelled tray.

Run:  /usr/bin/python3 tests/pnd/geom/independent_trays.py > /tmp/trays.inc
"""
import math

import numpy as np

ROW, CORE, TRAY = 1, 2, 7


def num(v):
    if not math.isfinite(v):
        return "null"
    return "%.15g" % v


def label_file(polys, depth0=0.0, depth1=0.0):
    """The text of a label file holding the typed polygons and the depth range."""
    lines = ["{", ' "status": 3,', ' "use": 1,', ' "srcWidth": 4000,', ' "srcHeight": 3000,', ' "polys": [']
    for k, (_, pts) in enumerate(polys):
        if not pts:
            lines.append("  []" + ("," if k + 1 < len(polys) else ""))
            continue
        lines.append("  [")
        for j, (x, y) in enumerate(pts):
            lines.append("   {")
            lines.append('    "x": %s,' % num(x))
            lines.append('    "y": %s' % num(y))
            lines.append("   }" + ("," if j + 1 < len(pts) else ""))
        lines.append("  ]" + ("," if k + 1 < len(polys) else ""))
    lines.append(" ],")
    lines.append(' "polyTypes": [')
    for k, (t, _) in enumerate(polys):
        lines.append("  %d" % t + ("," if k + 1 < len(polys) else ""))
    tail = []
    if depth0 != 0:
        tail.append(' "depth0": %s' % num(depth0))
    if depth1 != 0:
        tail.append(' "depth1": %s' % num(depth1))
    lines.append(" ]" + ("," if tail else ""))
    for k, t in enumerate(tail):
        lines.append(t + ("," if k + 1 < len(tail) else ""))
    lines.append("}")
    return "\n".join(lines)


def mean(pts):
    a = np.array(pts, dtype=np.float64)
    return a[:, 0].mean(), a[:, 1].mean()


def interpret(polys, depth0, depth1, length=1.1):
    """(rows, trayPix, mPerPix); rows: list of (p0, p1, runs), runs: [a0, a1, d0, d1, npolys]."""
    tray = next((np.array(p, dtype=np.float64) for t, p in polys if t == TRAY), None)
    if tray is None or len(tray) == 0:
        return [], 0.0, 1.0
    x0, y0 = tray.min(axis=0)
    x1, y1 = tray.max(axis=0)
    cores = [p for t, p in polys if t == CORE and len(p) >= 3]
    rows = []
    for t, q in polys:
        if t != ROW or len(q) != 4:
            continue
        cx, cy = mean(q)
        if not (x0 <= cx < x1 and y0 <= cy < y1):
            continue
        c = np.array(q, dtype=np.float64)
        p0 = (c[0] + c[3]) / 2
        p1 = (c[1] + c[2]) / 2
        d = p1 - p0
        n = math.hypot(d[0], d[1])
        u = d / n if n > 1e-7 else np.zeros(2)
        left, top = c[0]
        right, bottom = c[2]
        runs = []
        for k, cp in enumerate(cores):
            mx, my = mean(cp)
            if not (left <= mx < right and top <= my < bottom):
                continue
            along = (np.array(cp, dtype=np.float64) - p0) @ u
            runs.append([along.min(), along.max(), k])
        if not runs:
            continue
        runs.sort(key=lambda r: r[0])  # stable: equal starts keep label order
        # Each run in turn takes in every later run it overlaps by more than
        # nothing; a run of no length inside another stays apart.
        joined = [[a0, a1, 1] for a0, a1, _ in runs]
        i = 0
        while i < len(joined) - 1:
            r = joined[i]
            j = i + 1
            while j < len(joined):
                o = joined[j]
                if min(o[1], r[1]) > max(o[0], r[0]):
                    r[0], r[1], r[2] = min(r[0], o[0]), max(r[1], o[1]), r[2] + o[2]
                    del joined[j]
                else:
                    j += 1
            i += 1
        rows.append((p0, p1, joined))
    # Top to bottom; the trays here keep the rows apart in height, so the
    # order is the one of the axes' left ends.
    rows.sort(key=lambda r: r[0][1])
    tray_pix = (x1 - x0) * 0.92
    m = length / tray_pix
    depth, gap = 0.0, 0.0
    if depth0 != depth1:
        depth = depth0
        rng = depth1 - depth0
        total = sum(r[1] - r[0] for _, _, runs in rows for r in runs)
        if total > 0 and total * m > rng:
            m = rng / total
        elif len(rows) > 1:
            gap = (rng - total * m) / (len(rows) - 1)
    out = []
    for p0, p1, runs in rows:
        rs = []
        for a0, a1, n in runs:
            ln = (a1 - a0) * m
            rs.append([a0, a1, depth, depth + ln, n])
            depth += ln
        depth += gap
        out.append((p0, p1, rs))
    return out, tray_pix, m


def box(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def tilted(cx, cy, w, h, deg):
    """A box of w x h about (cx, cy) turned by deg, corners in label order."""
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)
    pts = []
    for dx, dy in ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)):
        pts.append((cx + c * dx - s * dy, cy + s * dx + c * dy))
    return pts


def blob(cx, cy, rx, ry, n):
    """An outline of n vertices round (cx, cy), as a labeller traces a core."""
    return [(cx + rx * math.cos(2 * math.pi * k / n), cy + ry * math.sin(2 * math.pi * k / n)) for k in range(n)]


def cases():
    tray = (TRAY, box(100, 80, 3900, 2900))
    rows3 = [(ROW, box(200, 200 + 800 * k, 3800, 900 + 800 * k)) for k in range(3)]
    yield "three rows, cores listed in no order", [
        tray, rows3[2], (CORE, blob(1000, 1850, 700, 250, 17)), rows3[0],
        (CORE, box(2600, 300, 3700, 800)), (CORE, box(250, 280, 2500, 820)),
        rows3[1], (CORE, blob(2200, 1050, 1500, 260, 23)),
    ], 0, 0
    yield "overlapping, touching and contained cores", [
        tray, rows3[0],
        (CORE, box(900, 300, 1500, 800)), (CORE, box(300, 300, 1000, 800)),
        (CORE, box(1500, 300, 2000, 800)), (CORE, box(1600, 400, 1800, 700)),
        (CORE, box(2500, 300, 3000, 800)), (CORE, box(2990, 300, 3400, 800)),
        (CORE, [(1200, 300), (1200, 800), (1200, 550)]),  # of no length, inside the first run
    ], 12.5, 14.0
    yield "one core", [tray, rows3[1], (CORE, blob(2000, 1350, 900, 200, 40))], 0, 0
    yield "rows without cores", [tray] + rows3, 0, 0
    yield "a core across two rows counts in the row of its middle", [
        tray, rows3[0], rows3[1], (CORE, [(500, 600), (1500, 600), (1500, 1100), (500, 1100)]),
        (CORE, box(2000, 300, 2400, 800)),
    ], 100, 101
    yield "a run across two rows: one core in each", [
        tray, rows3[0], rows3[1], (CORE, box(3000, 300, 3790, 800)), (CORE, box(210, 1100, 900, 1600)),
    ], 20, 25
    yield "quads wound either way", [
        tray,
        (ROW, [(200, 200), (200, 900), (3800, 900), (3800, 200)]),  # down the left side first
        (ROW, [(3800, 1000), (200, 1000), (200, 1700), (3800, 1700)]),  # from the top right
        (ROW, box(200, 1800, 3800, 2500)),
        (CORE, box(500, 300, 900, 800)), (CORE, box(500, 1100, 900, 1600)), (CORE, box(500, 1900, 900, 2400)),
    ], 0, 0
    yield "self-crossing and degenerate quads", [
        tray,
        (ROW, [(200, 200), (3800, 200), (200, 900), (3800, 900)]),  # crossing
        (ROW, [(200, 1000), (200, 1000), (200, 1000), (200, 1000)]),  # one point
        (ROW, [(200, 1800), (3800, 1800), (3800, 1800), (200, 1800)]),  # no height
        (ROW, box(200, 2000, 3800, 2700)),
        (CORE, box(500, 300, 900, 800)), (CORE, box(500, 2100, 900, 2600)),
    ], 0, 0
    yield "a tilted tray", [
        (TRAY, tilted(2000, 1500, 3800, 2800, 3)),
        (ROW, tilted(2000 - 700 * math.sin(math.radians(3)), 1500 - 700 * math.cos(math.radians(3)), 3500, 600, 3)),
        (ROW, tilted(2000 + 700 * math.sin(math.radians(3)), 1500 + 700 * math.cos(math.radians(3)), 3500, 600, 3)),
        (CORE, tilted(1200, 780, 1500, 400, 3)), (CORE, tilted(2700, 860, 900, 400, 3)),
        (CORE, tilted(1700, 2200, 2600, 380, 3)),
    ], 3.5, 6.5
    yield "duplicate depths", [tray, rows3[0], (CORE, box(300, 300, 1300, 800))], 42.25, 42.25
    yield "out-of-order depths", [
        tray, rows3[0], rows3[1], (CORE, box(300, 300, 1300, 800)), (CORE, box(300, 1100, 2300, 1600)),
    ], 60, 55
    yield "a range longer than the cores", [
        tray, rows3[0], rows3[1], rows3[2], (CORE, box(300, 300, 1300, 800)),
        (CORE, box(300, 1100, 2300, 1600)), (CORE, box(300, 1900, 800, 2400)),
    ], 250, 262
    big = 1e9
    yield "huge coordinates", [
        (TRAY, box(big, big, big + 3.8e6, big + 2.8e6)),
        (ROW, box(big + 1e5, big + 1e5, big + 3.7e6, big + 8e5)),
        (CORE, box(big + 2e5, big + 2e5, big + 1.2e6, big + 7e5)),
        (CORE, box(big + 1.1e6, big + 2e5, big + 2.5e6, big + 7e5)),
    ], 1000, 1003
    # The squares of the axis' extent overflow; the axis still has its direction.
    for scale in (1e160, 1e300):
        s = lambda pts: [(x * scale, y * scale) for x, y in pts]
        yield "coordinates times %g" % scale, [
            (TRAY, s(box(100, 80, 3900, 2900))),
            (ROW, s(box(200, 200, 3800, 900))), (ROW, s(box(200, 1000, 3800, 1700))),
            (CORE, s(box(300, 300, 1300, 800))), (CORE, s(box(1200, 300, 2000, 800))),
            (CORE, s(box(400, 1100, 1900, 1600))),
        ], 100, 103
    yield "no tray", [rows3[0], (CORE, box(300, 300, 1300, 800))], 0, 0


def cpp_num(v):
    if math.isnan(v):
        return "NAN"
    if math.isinf(v):
        return "INFINITY" if v > 0 else "-INFINITY"
    return repr(float(v))


def main():
    print("// Written by independent_trays.py.")
    print("const IndependentTray independentTrays[] = {")
    for what, polys, d0, d1 in cases():
        # The interpretation reads the coordinates as the file holds them.
        polys = [(t, [(float(num(x)), float(num(y))) for x, y in pts]) for t, pts in polys]
        rows, tray_pix, m = interpret(polys, d0, d1)
        print("    {%s," % ('"' + what + '"'))
        print('     R"(%s)",' % label_file(polys, d0, d1))
        print("     %s, %s," % (cpp_num(tray_pix), cpp_num(m)))
        print("     {")
        for p0, p1, runs in rows:
            print("      {{%s, %s}, {%s, %s}, {" % tuple(cpp_num(v) for v in (p0[0], p0[1], p1[0], p1[1])))
            for a0, a1, dd0, dd1, n in runs:
                print("        {%s, %s, %s, %s, %d}," % (cpp_num(a0), cpp_num(a1), cpp_num(dd0), cpp_num(dd1), n))
            print("      }},")
        print("     }},")
    print("};")


if __name__ == "__main__":
    main()
