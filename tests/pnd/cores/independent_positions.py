#!/usr/bin/python3
"""Writes the table of CorePositionsIndependent_test.cpp to standard output.

Positions along a run of cores and snapped points, computed here by a
separate reading of the rules in numpy: core i of n covers the fractions
i / n to (i + 1) / n; the nearest axis segment wins, the earliest of equal
ones; snapping adds a penalty of a quarter of the core's thickness per core
of difference from an expected fraction.  Nothing is shared with the C++
side.

Run:  /usr/bin/python3 tests/pnd/cores/independent_positions.py > /tmp/positions.inc
"""
import math

import numpy as np


def axis(q):
    c = np.array(q, dtype=np.float64)
    p0 = (c[0] + c[3]) * 0.5
    p1 = (c[1] + c[2]) * 0.5
    thick = ((c[3][1] - c[0][1]) + (c[2][1] - c[1][1])) * 0.5
    return p0, p1, thick


def project(q, x, y):
    p0, p1, _ = axis(q)
    a = p1 - p0
    with np.errstate(invalid="ignore", divide="ignore"):
        t = ((x - p0[0]) * a[0] + (y - p0[1]) * a[1]) / (a[0] * a[0] + a[1] * a[1])
    if not math.isnan(t):
        t = max(0.0, min(1.0, t))
    e = np.array([x, y]) - (p0 + t * a)
    return e[0] * e[0] + e[1] * e[1], t


def position(cores, x, y, shift):
    n = len(cores)
    best = None
    for i, q in enumerate(cores):
        yy = y + axis(q)[2] * 0.4 if shift else y
        d, t = project(q, x, yy)
        if math.isnan(d):
            continue  # an axis without length measures nothing
        if best is None or best[0] > d:
            best = (d, (i + t) / n)
    return 0.5 if best is None else best[1]


def snap(cores, x, y, expected):
    n = len(cores)
    best = None
    for i, q in enumerate(cores):
        d, t = project(q, x, y)
        if math.isnan(d):
            continue
        pen = (expected - (i + t) / n) * axis(q)[2] * n * 0.25 if expected >= 0 else 0.0
        s = d + pen * pen
        if best is None or best[0] > s:
            best = (s, t, q)
    if best is None:
        return x, y
    p0, p1, _ = axis(best[2])
    return tuple(p0 + (p1 - p0) * best[1])


def box(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def cases():
    rows = [box(0, 0, 100, 20), box(0, 30, 100, 50)]
    yield "midway between two rows", rows, [(50, 25), (0, 25), (100, 25), (150, 25)], [-1, 0.5, 0.5000001, 0.4999999]
    yield "midway, the lower row listed first", rows[::-1], [(50, 25), (-10, 25)], [-1, 0.5]
    line = [box(0, 0, 100, 20), box(100, 0, 250, 20), box(250, 0, 260, 20)]
    yield "a run of touching cores along one row", line, [(100, 10), (100, 0), (250, 30), (-5, 10), (400, 10),
                                                          (175, -40)], [-1, 0, 1 / 3, 2 / 3, 1]
    flat = [box(40, 0, 40, 20), box(0, 30, 100, 50), box(0, 60, 1e-7, 80)]
    yield "axes of no length and of 1e-7", flat, [(40, 10), (0, 70), (1e-7, 70), (50, 55)], [-1, 0.9]
    yield "only axes of no length", [box(5, 0, 5, 20), box(9, 9, 9, 9)], [(5, 10), (0, 0)], [-1, 0.3]
    tilted = [[(0, 0), (200, 40), (200, 60), (0, 20)], [(0, 50), (200, 10), (200, 30), (0, 70)]]
    yield "crossing tilted cores", tilted, [(100, 30), (50, 25), (150, 35), (100, -100)], [-1, 0.25, 0.75]
    wound = [[(0, 20), (100, 20), (100, 0), (0, 0)], box(0, 30, 100, 60)]
    yield "a core wound the other way", wound, [(50, 20), (50, 22), (50, 26)], [-1, 0, 1]
    far = 1e12
    yield "far from the origin", [box(far, far, far + 3000, far + 200), box(far, far + 300, far + 3000, far + 500)], \
        [(far + 1500, far + 250), (far - 7, far + 1000), (far + 2999.5, far + 90)], [-1, 0.1, 0.9]
    yield "marks outside every core", rows, [(-1e6, -1e6), (1e6, 25), (50, 1e6), (-50, 12)], [-1, 0, 1, 0.75]


def num(v):
    if math.isnan(v):
        return "NAN"
    return repr(float(v))


def main():
    print("// Written by independent_positions.py.")
    print("const IndependentPositions independentPositions[] = {")
    for what, cores, points, expects in cases():
        print('    {"%s",' % what)
        print("     {" + ", ".join("{" + ", ".join("{%s, %s}" % (num(x), num(y)) for x, y in q) + "}" for q in cores) + "},")
        print("     {")
        for x, y in points:
            snaps = ", ".join("{%s, %s, %s}" % ((num(e),) + tuple(num(v) for v in snap(cores, x, y, e))) for e in expects)
            print("      {%s, %s, %s, %s, {%s}}," % (num(x), num(y), num(position(cores, x, y, False)),
                                                  num(position(cores, x, y, True)), snaps))
        print("     }},")
    print("};")


if __name__ == "__main__":
    main()
