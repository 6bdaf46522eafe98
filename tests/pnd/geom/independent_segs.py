#!/usr/bin/python3
"""Writes the fixture table of SegsIndependentFiles_test.cpp to standard output.

The ".segs" files are made here by an encoder of this script's own (numpy),
read back by a reader of its own, and their outlines come from a tracer and
simplifier of its own; none of it shares code with the C++ side, so the test
compares two separate readings of one file format.

Run:  /usr/bin/python3 tests/pnd/geom/independent_segs.py
"""
import math
import struct

import numpy as np
def encode_runs(mask_flat, size, split_style="max0"):
    fmax = {1: 255, 2: 65535, 4: 2**31 - 1}[size]
    stretches = []
    on = False; n = 0
    for b in mask_flat:
        if (b != 0) != on:
            stretches.append(n); n = 0; on = not on
        n += 1
    stretches.append(n)
    runs = []
    for s in stretches:
        while s > fmax:
            runs += [fmax, 0]; s -= fmax
        runs.append(s)
    return runs

def write_segs(w, h, regions, count=None):
    """regions: list of (x0,y0,x1,y1,size,runs) """
    out = b"SEGS" + struct.pack("<iii", w, h, len(regions) if count is None else count)
    for (x0, y0, x1, y1, size, runs) in regions:
        out += struct.pack("<HHHHi", x0, y0, x1, y1, (len(runs) << 3) | size)
        fmt = {1: "<B", 2: "<H", 4: "<i"}[size]
        for r in runs:
            out += struct.pack(fmt, r)
    return out

def region(x0, y0, mask, size):
    h, w = mask.shape
    return (x0, y0, x0 + w, y0 + h, size, encode_runs(mask.reshape(-1), size))

class Err(Exception): pass

def read_segs(b):
    pos = 0
    def take(n):
        nonlocal pos
        if pos + n > len(b): raise Err("EOF")
        r = b[pos:pos + n]; pos += n; return r
    if take(4) != b"SEGS": raise Err("Not SEGS file")
    w, h, c = struct.unpack("<iii", take(12))
    if w < 1 or h < 1 or c < 0 or w > 50000 or h > 50000 or c > 10000: raise Err("Bad dimensions")
    segs = []
    for _ in range(c):
        x0, y0, x1, y1 = struct.unpack("<HHHH", take(8))
        if not (x0 < x1 and y0 < y1): raise Err("Invalid segment dimensions")
        code, = struct.unpack("<i", take(4))
        size = code & 7
        if size not in (1, 2, 4): raise Err("Invalid BGR when reading segment")
        runs = code >> 3
        pix = (x1 - x0) * (y1 - y0)
        buf = np.zeros(pix, np.uint8); p = 0; on = False
        for _ in range(runs):
            n, = struct.unpack({1: "<B", 2: "<H", 4: "<i"}[size], take(size))
            if n < 0 or p + n > pix: raise Err("Bad data sync")
            if on: buf[p:p + n] = 255
            p += n; on = not on
        if p != pix: raise Err("Short run-length encoding")
        segs.append((x0, y0, x1, y1, buf.reshape(y1 - y0, x1 - x0)))
    return w, h, segs

INS = {0: (0, -1), 1: (0, 0), 2: (-1, 0), 3: (-1, -1)}
OUTS = {0: (-1, -1), 1: (0, -1), 2: (0, 0), 3: (-1, 0)}
STEP = {0: (0, -1), 1: (1, 0), 2: (0, 1), 3: (-1, 0)}

def trace(mask, ox, oy):
    m = (np.array(mask) != 0).astype(np.uint8)
    h, w = m.shape
    def at(x, y): return 0 <= x < w and 0 <= y < h and m[y, x] != 0
    polys = []
    for gy in range(h):
        for gx in range(w):
            if not m[gy, gx]: continue
            px, py, d = gx, gy, 2; poly = []
            while True:
                poly.append((ox + px, oy + py))
                for t in (-1, 0, 1):
                    c = (d + t + 4) % 4
                    i = INS[c]; o = OUTS[c]
                    if at(px + i[0], py + i[1]) and not at(px + o[0], py + o[1]):
                        d = c; break
                else: raise RuntimeError("lost")
                px += STEP[d][0]; py += STEP[d][1]
                if (px, py) == (gx, gy): break
            # 4-fill
            st = [(gx, gy)]; m[gy, gx] = 0; cnt = 0
            while st:
                fx, fy = st.pop(); cnt += 1
                for nx, ny in ((fx - 1, fy), (fx, fy - 1), (fx + 1, fy), (fx, fy + 1)):
                    if 0 <= nx < w and 0 <= ny < h and m[ny, nx]:
                        m[ny, nx] = 0; st.append((nx, ny))
            if len(poly) >= 4 and cnt > 10: polys.append(poly)
    return polys

def line_ok(poly, i0, i1, tol):
    p0, p1 = poly[i0], poly[i1]
    dx, dy = p1[0] - p0[0], p1[1] - p0[1]
    if dx == 0 and dy == 0: return False
    ln = math.sqrt(dx * dx + dy * dy); ux, uy = -dy / ln, dx / ln
    c = -(ux * p0[0] + uy * p0[1])
    for k in range(i0 + 1, i1):
        if abs(ux * poly[k][0] + uy * poly[k][1] + c) > tol: return False
    return True

def filter_poly(poly, tol):
    n = len(poly); res = [poly[0]]; a = 0
    while a < n:
        e = a + 2
        while True:
            if e >= n: res.append(poly[n - 1]); a = e; break
            if not line_ok(poly, a, e, tol): res.append(poly[e - 1]); a = e - 1; break
            e += 1
    return res

def point_in_poly(p, poly):
    wnd = 0; qy = p[1] + 0.0001212312; n = len(poly)
    for i in range(n):
        a = poly[i]; b = poly[(i + 1) % n]
        if (qy > a[1] and b[1] > qy) or (a[1] > qy and qy > b[1]):
            t = abs(a[1] - qy) / abs(b[1] - a[1]); ix = a[0] + (b[0] - a[0]) * t
            if ix > p[0]: wnd += 1 if qy > a[1] else -1
    return wnd != 0

def to_polygons(seg, hit, sx, sy):
    x0, y0, x1, y1, mask = seg
    res = []
    for poly in trace(mask, x0, y0):
        if hit is not None and not point_in_poly(hit, poly): continue
        if len(poly) > 10:
            tol = max(min(x1 - x0, y1 - y0) * 0.01, 2.1)
            poly = filter_poly(poly, tol)
        res.append([(x * sx, y * sy) for x, y in poly])
    return res


def ring(w, h):
    m = np.full((h, w), 255, np.uint8)
    m[1:-1, 1:-1] = 0
    return m


def noisy_mask():
    rng = np.random.default_rng(21)
    m = np.zeros((16, 24), np.uint8)
    yy, xx = np.mgrid[0:16, 0:24]
    m[:, :12][rng.random((16, 12)) < 0.15] = 255            # specks, some touching only at corners
    m[(xx - 6) ** 2 + (yy - 7) ** 2 <= 20] = 255
    m[(xx - 6) ** 2 + (yy - 7) ** 2 <= 3] = 0               # a hole
    m[:, 12] = 0
    m[2:15, 13:24] = 255; m[4:11, 15:22] = 0; m[5:10, 16:21] = 255   # a ring round an island
    m[14, 11] = 255; m[15, 12] = 255                        # corner contacts at the ring's foot
    return m


# (name, width, height, [(x0, y0, mask, run field size)])
FIXTURES = [
    ("regions touching every edge of their boxes", 100, 100,
     [(0, 0, ring(12, 9), 1), (5, 5, np.full((7, 13), 255, np.uint8), 2), (0, 0, np.full((300, 2), 255, np.uint8), 1)]),
    ("one-pixel regions at both ends of the fields, empty masks", 1, 1,
     [(0, 0, np.full((1, 1), 255, np.uint8), 1), (65534, 65534, np.full((1, 1), 255, np.uint8), 4),
      (3, 4, np.zeros((2, 150), np.uint8), 1), (0, 65534, np.zeros((1, 65535), np.uint8), 2),
      (7, 7, np.zeros((3, 3), np.uint8), 4)]),
    ("specks, a hole and a ring round an island", 24, 16, [(40, 30, noisy_mask(), 1), (40, 30, noisy_mask(), 2)]),
]


def cxx():
    out = []
    for name, w, h, regs in FIXTURES:
        b = write_segs(w, h, [region(x, y, m, s) for x, y, m, s in regs])
        W, H, segs = read_segs(b)
        hexes = [f"0x{v:02X}" for v in b]
        lines = ["       " + ", ".join(hexes[i:i + 16]) + "," for i in range(0, len(hexes), 16)]
        lines[0] = "      {" + lines[0][7:]
        lines[-1] = lines[-1][:-1] + "},"
        out.append('  {"%s",\n' % name + "\n".join(lines) + "\n")
        out.append("   {" + ", ".join(str(s) for *_, s in regs) + "},\n")
        out.append(f'   "Segs({W},{H},{len(segs)})",\n   {{')
        rs = []
        for s in segs:
            polys = to_polygons(s, None, 1, 1)
            rs.append("{" + ", ".join('"' + " ".join("%.15g,%.15g" % p for p in poly) + '"' for poly in polys) + "}")
        out.append(",\n    ".join(rs) + "}},\n")
    return "".join(out)


if __name__ == "__main__":
    print(cxx(), end="")
