"""The program's post-processing of network outputs, reimplemented in numpy.

A Python copy of the program's point detection and frame-rectangle search,
for `evaluate --stand-in` (a cross-check of the program's own code, which
`evaluate` drives through tools/detect) and the training tests.  Smoothing: the normalised separable Gaussian of sigma 2.2 (radius 5,
weights exp(-i^2 / sigma^2), each position divided by the sum of the
weights inside the line); maxima: interior values >= 0.7 (in double) that are
strictly greater than the four neighbours before them in row order and at
least equal to the four after; thinning: of two points closer than 6 pixels
the earlier stays, its place taken by the last point.
"""

import math

import numpy as np


def gaussian_coeffs(sigma=2.2):
    r = int(sigma * 2.5)
    scale = -1.0 / (sigma * sigma)
    return np.array([math.exp(float(i * i) * scale) for i in range(-r, r + 1)]), r


def _norm(coeffs, r, size):
    out = np.empty(size)
    prev = None
    for i in range(size):
        lo, hi = max(i - r, 0), min(i + r + 1, size)
        if lo > 0 and hi < size and prev is not None:
            out[i] = prev
            continue
        s = sum(coeffs[r + j - i] for j in range(lo, hi))
        out[i] = 1.0 / s if s > 0 else 1.0
        prev = out[i]
    return out


def smooth(m, sigma=2.2):
    """Smooths a [H, W] map along the width then along the height."""
    coeffs, r = gaussian_coeffs(sigma)
    h, w = m.shape
    out = np.asarray(m, np.float64)
    for axis, n in ((1, w), (0, h)):
        pad = [(0, 0), (0, 0)]
        pad[axis] = (r, r)
        p = np.pad(out, pad)
        acc = np.zeros_like(out)
        for k in range(2 * r + 1):
            sl = [slice(None), slice(None)]
            sl[axis] = slice(k, k + n)
            acc += coeffs[k] * p[tuple(sl)]
        norm = _norm(coeffs, r, n)
        out = acc * (norm[None, :] if axis == 1 else norm[:, None])
        out = out.astype(np.float32).astype(np.float64)
    return out.astype(np.float32)


def local_maxima(m, threshold=0.7):
    """(xs, ys) of the maxima, rows top to bottom, left to right."""
    v = m[1:-1, 1:-1].astype(np.float64)
    ok = v >= threshold
    ok &= v > m[1:-1, :-2]
    ok &= v > m[:-2, :-2]
    ok &= v > m[:-2, 1:-1]
    ok &= v > m[:-2, 2:]
    ok &= v >= m[1:-1, 2:]
    ok &= v >= m[2:, :-2]
    ok &= v >= m[2:, 1:-1]
    ok &= v >= m[2:, 2:]
    ys, xs = np.nonzero(ok)
    return xs + 1, ys + 1


def remove_close(xs, ys, distance):
    pts = list(zip(list(map(float, xs)), list(map(float, ys))))
    d2 = distance * distance
    n = len(pts)
    # grid buckets keep this fast for thousands of points while giving the
    # same answer as the pairwise loop
    i = 0
    while i < n:
        px, py = pts[i]
        j = i + 1
        while j < n:
            dx, dy = px - pts[j][0], py - pts[j][1]
            if dx * dx + dy * dy < d2:
                n -= 1
                pts[j] = pts[n]
            else:
                j += 1
        i += 1
    pts = pts[:n]
    return np.array([p[0] for p in pts]), np.array([p[1] for p in pts])


def detect_points(out_map, min_distance=6.0):
    """Cell detection on a network output [H, W]: smoothing, maxima, thinning."""
    s = smooth(out_map)
    xs, ys = local_maxima(s)
    if min_distance > 0 and len(xs):
        xs, ys = remove_close(xs, ys, min_distance)
    return xs, ys


def _find_range(profile):
    n = len(profile)
    if n == 0:
        return 0, 1
    thr = np.sort(profile)[int(n * 0.9)] * 0.6
    start, end, best_start, best_len = 0, 1, 0, 1
    for i in range(n):
        if profile[i] > thr:
            end += 1
            if end - start > best_len:
                best_len, best_start = end - start, start
        else:
            start = end = i
    return best_start, best_len


def find_rect(out_map):
    """The frame rectangle (x, y, w, h) of a locator output [H, W]."""
    m = np.asarray(out_map, np.float64)
    cx, cw = _find_range(m.mean(axis=0))
    cy, chh = _find_range(m.mean(axis=1))
    return cx, cy, cw, chh


# The program's NN::frameFoundLevel: a locator output that nowhere reaches
# it shows no frame, and the frame is the whole input.
FRAME_FOUND_LEVEL = 0.5


def locate_frame(out_map):
    """The program's frame of a locator output [H, W] (NN::calcTray): the
    rectangle search's answer, or the whole input when no frame is in view."""
    m = np.asarray(out_map)
    if not (m >= FRAME_FOUND_LEVEL).any():
        return 0, 0, m.shape[1], m.shape[0]
    return find_rect(m)
