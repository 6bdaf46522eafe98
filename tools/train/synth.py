"""Deterministic synthetic photographs of hive frames.

A seed gives a `Scene`: a wooden frame with a comb of hexagonal cells (worker
cells 5.2-5.5 mm, drone patches 6.2-6.6 mm) holding capped brood, open cells
with eggs or larvae, nectar, capped honey and pollen, bees on top, a
background, uneven light and a camera (4-24 megapixels, the frame filling
50-95 % of the picture, slight rotation and perspective).

The scene is described in frame-plane millimetres and rendered through a
view: a 3x3 matrix mapping output pixels to frame-plane points.  So the same
scene can be sampled as the whole photograph at any size (the frame locator's
512x384 input), as a working image of a processing area at 1024x512, or as a
training crop, without ever materialising a 24-megapixel image.

Ground truth: the centres of capped brood cells whose centre no bee covers
(worker cells and the larger, bullet-capped drone cells alike: both are
brood cells), and the frame's inner rectangle (the comb area), both in
photograph pixels.

Pixel convention: an output pixel with integer coordinates (x, y) shows the
scene at the photograph point view(x, y); the cell centres map the same way.
"""

import io
import math

import numpy as np

GENERATOR_VERSION = "1.2"
# The version of the rendered pixels.  1.2 changed only the ground truth
# (capped drone brood counts, a cell counts when no bee covers its centre)
# and the cell targets (wider peaks), so images
# rendered by 1.1 are still valid and only their targets need making again
# (train.py does that).
RENDER_VERSION = "1.1"

SQ3 = math.sqrt(3.0)

# Cell kinds.
EMPTY, EGG, LARVA, NECTAR, HONEY, POLLEN, BROOD, DRONE = range(8)

POLLEN_COLOURS = np.array([
    [225, 185, 40], [230, 140, 30], [170, 80, 35], [150, 150, 55], [215, 205, 170],
    [200, 110, 50], [240, 210, 80], [120, 95, 60]], np.float32)


# ---------------------------------------------------------------- helpers

def _hash(a, b, salt):
    """Integer hash of two int arrays to uniform floats in [0, 1)."""
    h = (a.astype(np.int64) * 73856093) ^ (b.astype(np.int64) * 19349663) ^ (salt * 83492791)
    h = h & 0xFFFFFFFF
    h = ((h >> 16) ^ h) * 0x45d9f3b & 0xFFFFFFFF
    h = ((h >> 16) ^ h) * 0x45d9f3b & 0xFFFFFFFF
    h = (h >> 16) ^ h
    return (h & 0xFFFFFF).astype(np.float32) / float(0x1000000)


class Field:
    """Smooth random field: a sum of a few plane waves, values about -1..1."""

    def __init__(self, rng, wavelength, n=6):
        ang = rng.uniform(0, 2 * np.pi, n)
        lam = wavelength * rng.uniform(0.6, 1.6, n)
        self.kx = (2 * np.pi / lam * np.cos(ang)).astype(np.float32)
        self.ky = (2 * np.pi / lam * np.sin(ang)).astype(np.float32)
        self.ph = rng.uniform(0, 2 * np.pi, n).astype(np.float32)
        self.scale = np.float32(math.sqrt(2.0 / n))

    def __call__(self, u, v):
        acc = np.zeros(np.shape(u), np.float32)
        for kx, ky, ph in zip(self.kx, self.ky, self.ph):
            acc += np.sin(u * kx + v * ky + ph)
        return acc * self.scale


def homography_from_points(src, dst):
    """3x3 matrix mapping the four src points to the four dst points."""
    a = []
    for (x, y), (X, Y) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -X * x, -X * y, -X])
        a.append([0, 0, 0, x, y, 1, -Y * x, -Y * y, -Y])
    a = np.array(a, np.float64)
    _, _, vt = np.linalg.svd(a)
    h = vt[-1].reshape(3, 3)
    return h / h[2, 2]


def apply_h(h, x, y):
    d = h[2, 0] * x + h[2, 1] * y + h[2, 2]
    return (h[0, 0] * x + h[0, 1] * y + h[0, 2]) / d, (h[1, 0] * x + h[1, 1] * y + h[1, 2]) / d


def affine(scale_x, scale_y, tx, ty):
    """Matrix mapping (x, y) to (scale_x x + tx, scale_y y + ty)."""
    return np.array([[scale_x, 0, tx], [0, scale_y, ty], [0, 0, 1]], np.float64)


# ---------------------------------------------------------------- the scene

class Scene:
    def __init__(self, seed):
        self.seed = int(seed)
        rng = np.random.default_rng([self.seed, 7919])
        self.rng_seed = int(rng.integers(1 << 30))
        # Frame (mm): outer box [0, fw] x [0, fh]; top bar with lugs.
        self.fw = rng.uniform(400, 490)
        self.fh = rng.uniform(150, 310)
        self.top = rng.uniform(17, 26)
        self.side = rng.uniform(8, 14)
        self.bottom = rng.uniform(8, 14)
        self.lug = rng.uniform(10, 25)
        self.inner = (self.side, self.top, self.fw - self.side, self.fh - self.bottom)
        self.gap = rng.uniform(0, 6) if rng.random() < 0.6 else 0.0
        wr = rng.uniform(150, 220)
        self.wood = np.array([wr, wr * rng.uniform(0.72, 0.85), wr * rng.uniform(0.42, 0.6)], np.float32)
        if rng.random() < 0.3:  # weathered grey wood
            g = self.wood.mean()
            self.wood = (self.wood * 0.4 + g * 0.6) * 0.85
        self.wood_grain = Field(rng, 3.0, 4)
        self.stain = Field(rng, 40.0)
        # Comb.
        self.pitch = rng.uniform(5.2, 5.5)
        self.drone_pitch = rng.uniform(6.2, 6.6)
        self.angle = rng.uniform(-0.12, 0.12) if rng.random() < 0.7 else rng.uniform(-0.5, 0.5)
        self.off = rng.uniform(0, 10, 2)
        self.wall = rng.uniform(0.10, 0.17)
        age = rng.random()  # 0 new light comb .. 1 old dark comb
        self.wax = np.array([225, 205, 150], np.float32) * (1 - 0.45 * age)
        self.cell_floor = np.array([150, 115, 65], np.float32) * (1 - 0.6 * age) + 10
        self.cap = np.array([rng.uniform(160, 215), rng.uniform(115, 165), rng.uniform(55, 105)],
                            np.float32) * (1 - 0.25 * age)
        self.honey_cap = np.array([rng.uniform(215, 240), rng.uniform(200, 225), rng.uniform(145, 185)],
                                  np.float32)
        # Content layout.
        x0, y0, x1, y1 = self.inner
        iw, ih = x1 - x0, y1 - y0
        kind = rng.random()
        self.has_brood = kind > 0.06
        self.nest_c = (x0 + iw * rng.uniform(0.3, 0.7), y0 + ih * rng.uniform(0.4, 0.75))
        self.nest_a = (iw * rng.uniform(0.15, 0.6), ih * rng.uniform(0.25, 0.75))
        if kind > 0.85:  # a frame full of brood
            self.nest_a = (iw * rng.uniform(0.6, 0.8), ih * rng.uniform(0.7, 0.95))
        self.capped_frac = rng.uniform(0.55, 0.98)
        self.nest_noise = Field(rng, 60.0)
        self.patch_noise = Field(rng, 12.0)
        self.honey_band = ih * rng.uniform(0.05, 0.45)
        self.drone_patches = []
        for _ in range(rng.integers(0, 3)):
            self.drone_patches.append((x0 + iw * rng.choice([rng.uniform(0, 0.2), rng.uniform(0.8, 1)]),
                                       y0 + ih * rng.uniform(0.6, 1.0), rng.uniform(15, 45)))
        self.unbuilt = rng.random() < 0.15
        self.unbuilt_noise = Field(rng, 80.0)
        # Bees.
        nbees = int(rng.choice([0, rng.integers(0, 30), rng.integers(20, 150), rng.integers(100, 400)],
                               p=[0.15, 0.35, 0.35, 0.15]))
        fx = rng.uniform(-self.lug, self.fw + self.lug, nbees)
        fy = rng.uniform(-10, self.fh + 10, nbees)
        self.bees = np.stack([fx, fy, rng.uniform(0, 2 * np.pi, nbees),
                              rng.uniform(11.5, 15, nbees), rng.uniform(0.85, 1.15, nbees)], 1) \
            if nbees else np.zeros((0, 5))
        # Background and light.
        self.bg_kind = int(rng.integers(0, 6))
        self.bg_col = rng.uniform(20, 200, 3).astype(np.float32)
        self.bg_col2 = rng.uniform(20, 200, 3).astype(np.float32)
        self.bg_noise = Field(rng, 50.0)
        self.bg_fine = Field(rng, 6.0)
        self.light_field = Field(rng, 300.0)
        self.light_amp = rng.uniform(0.0, 0.35)
        self.light_grad = rng.uniform(-0.3, 0.3, 2)
        self.brightness = rng.uniform(0.7, 1.25)
        self.tint = rng.uniform(0.9, 1.1, 3).astype(np.float32)
        self.light_dir = np.array([math.cos(a := rng.uniform(0, 2 * np.pi)), math.sin(a)], np.float32)
        # Camera.
        aspect = float(rng.choice([4 / 3, 3 / 2, 16 / 9]))
        mp = rng.uniform(4e6, 24e6)
        pw = math.sqrt(mp * aspect)
        ph = pw / aspect
        if rng.random() < 0.1:
            pw, ph = ph, pw
        self.photo_w, self.photo_h = int(pw), int(ph)
        fill = rng.uniform(0.5, 0.95)
        full_w = self.fw + 2 * self.lug
        s = min(fill * self.photo_w / full_w, fill * self.photo_h / (self.fh * 1.05)) \
            if rng.random() < 0.5 else fill * min(self.photo_w / full_w, self.photo_h / self.fh)
        rot = rng.uniform(-0.08, 0.08)
        cx = self.photo_w / 2 + rng.uniform(-0.5, 0.5) * max(0.0, self.photo_w - s * full_w)
        cy = self.photo_h / 2 + rng.uniform(-0.5, 0.5) * max(0.0, self.photo_h - s * self.fh)
        src = [(0, 0), (self.fw, 0), (self.fw, self.fh), (0, self.fh)]
        dst = []
        jit = 0.03 * s * self.fh
        for (u, v) in src:
            du, dv = (u - self.fw / 2) * s, (v - self.fh / 2) * s
            x = cx + du * math.cos(rot) - dv * math.sin(rot) + rng.uniform(-jit, jit)
            y = cy + du * math.sin(rot) + dv * math.cos(rot) + rng.uniform(-jit, jit)
            dst.append((x, y))
        self.h_plane_to_photo = homography_from_points(src, dst)
        self.h_photo_to_plane = np.linalg.inv(self.h_plane_to_photo)
        self.px_per_mm = s
        self.blur = rng.uniform(0.3, 2.5) * (self.photo_w / 4000)  # photograph pixels
        self.noise = rng.uniform(1, 6)
        self.jpeg = int(rng.integers(55, 96))
        self._gt = None

    def fill_with_brood(self, keep_bees=True):
        """Makes this a frame side capped from edge to edge (no honey, pollen
        band or drone brood; bees kept unless asked not to): a strong
        colony's brood frame, rare among the random scenes.  Draws nothing
        from the scene's random streams, so every other scene stays as it
        was."""
        x0, y0, x1, y1 = self.inner
        self.nest_a = (10 * (x1 - x0), 10 * (y1 - y0))
        self.has_brood, self.capped_frac, self.unbuilt = True, 0.995, False
        self.drone_patches, self.honey_band, self.gap = [], 0.0, 0.0
        if not keep_bees:
            self.bees = np.zeros((0, 5))
        self._gt = None
        return self

    # ---------------------------------------------------------- ground truth

    def frame_rect(self):
        """Bounding box (x, y, w, h) of the comb area in photograph pixels."""
        x0, y0, x1, y1 = self.inner
        xs, ys = apply_h(self.h_plane_to_photo, np.array([x0, x1, x1, x0]), np.array([y0, y0, y1, y1]))
        return (xs.min(), ys.min(), xs.max() - xs.min(), ys.max() - ys.min())

    def inner_quad(self):
        x0, y0, x1, y1 = self.inner
        return apply_h(self.h_plane_to_photo, np.array([x0, x1, x1, x0]), np.array([y0, y0, y1, y1]))

    def brood_centres_plane(self):
        """Plane (mm) centres of visible capped brood cells, worker and drone:
        a cell counts when no bee covers its centre, as a person counting
        would take a cell whose middle shows."""
        if self._gt is None:
            us, vs = [], []
            for is_drone in (False, True):
                u, v = self._capped_centres(self.drone_pitch if is_drone else self.pitch, is_drone)
                us.append(u)
                vs.append(v)
            u, v = np.concatenate(us), np.concatenate(vs)
            if len(self.bees):
                cover = self._bee_cover(u, v)
                u, v = u[~cover], v[~cover]
            self._gt = (u.astype(np.float64), v.astype(np.float64))
        return self._gt

    def _capped_centres(self, p, is_drone):
        """Centres of the capped brood cells of one lattice (worker or drone),
        classified exactly as `_cells` draws them."""
        x0, y0, x1, y1 = self.inner
        cu, cv = (x0 + x1) / 2, (y0 + y1) / 2
        rad = math.hypot(x1 - x0, y1 - y0) / 2 + 2 * p
        n = int(rad / (p * SQ3 / 2)) + 2
        r, q = np.meshgrid(np.arange(-n, n + 1), np.arange(-2 * n, 2 * n + 1), indexing="ij")
        # lattice origin near the comb centre, aligned as in _cells
        lu, lv = self._to_lattice(np.float32(cu), np.float32(cv))
        r0 = np.round(lv / (p * SQ3 / 2))
        q0 = np.round(lu / p - r0 / 2)
        r = (r + r0).ravel()
        q = (q + q0).ravel()
        lu = p * (q + r / 2.0)
        lv = p * SQ3 / 2 * r
        u, v = self._from_lattice(lu, lv)
        inside = (u > x0 + 0.6 * p) & (u < x1 - 0.6 * p) & (v > y0 + 0.6 * p) & (v < y1 - 0.6 * p)
        u, v, q, r = u[inside], v[inside], q[inside], r[inside]
        drone = self._drone_mask(u, v)
        kind = self._cell_kind(q, r, u, v, drone, self._gap_mask(u, v))
        if is_drone:
            keep = drone & ((kind == BROOD) | (kind == DRONE))
        else:
            keep = (kind == BROOD) & ~drone
        return u[keep], v[keep]

    def brood_centres_photo(self):
        u, v = self.brood_centres_plane()
        return apply_h(self.h_plane_to_photo, u, v)

    # ---------------------------------------------------------- geometry

    def _to_lattice(self, u, v):
        c, s = math.cos(self.angle), math.sin(self.angle)
        u = u - self.off[0]
        v = v - self.off[1]
        return (c * u + s * v), (-s * u + c * v)

    def _from_lattice(self, lu, lv):
        c, s = math.cos(self.angle), math.sin(self.angle)
        return c * lu - s * lv + self.off[0], s * lu + c * lv + self.off[1]

    def _drone_mask(self, u, v):
        m = np.zeros(np.shape(u), bool)
        for (du, dv, rr) in self.drone_patches:
            m |= (u - du) ** 2 + (v - dv) ** 2 < rr * rr
        return m

    def _gap_mask(self, u, v):
        x0, y0, x1, y1 = self.inner
        g = self.gap
        return (u < x0 + g) | (u > x1 - g) | (v > y1 - g * 1.5)

    def _cell_kind(self, q, r, u, v, drone, gap):
        """Kind of every cell given its lattice index and plane centre."""
        r1 = _hash(q, r, self.rng_seed)
        r2 = _hash(q, r, self.rng_seed + 1)
        x0, y0, x1, y1 = self.inner
        kind = np.full(np.shape(u), EMPTY, np.int8)
        nu = (u - self.nest_c[0]) / self.nest_a[0]
        nv = (v - self.nest_c[1]) / self.nest_a[1]
        e = nu * nu + nv * nv + 0.35 * self.nest_noise(u, v) + 0.2 * self.patch_noise(u, v)
        in_nest = (e < 1.0) & self.has_brood
        ring = (e >= 1.0) & (e < 1.6)
        top = (v - y0) < self.honey_band * (1 + 0.3 * self.nest_noise(v, u))
        # outside everything: nectar, honey, pollen, empty
        kind = np.where(r1 < 0.25, NECTAR, kind)
        kind = np.where((r1 >= 0.25) & (r1 < 0.33), POLLEN, kind)
        kind = np.where(top & (r1 < 0.85), HONEY, kind)
        kind = np.where(top & (r1 >= 0.85), NECTAR, kind)
        kind = np.where(ring & ~top, np.where(r1 < 0.45, POLLEN, np.where(r1 < 0.7, NECTAR, EMPTY)), kind)
        nest_kind = np.where(r1 < self.capped_frac, BROOD,
                             np.where(r2 < 0.35, LARVA, np.where(r2 < 0.55, EGG,
                                      np.where(r2 < 0.75, EMPTY, np.where(r2 < 0.9, POLLEN, NECTAR)))))
        kind = np.where(in_nest, nest_kind, kind)
        kind = np.where(drone & in_nest, np.where(r1 < 0.85, DRONE, LARVA), kind)
        kind = np.where(drone & ~in_nest & (r1 < 0.3), DRONE, kind)
        if self.unbuilt:
            kind = np.where(self.unbuilt_noise(u, v) > 0.9, -1, kind)
        kind = np.where(gap, -2, kind)
        return kind

    def _bee_parts(self):
        """Ellipses (cu, cv, angle, a, b, part) of every bee: 0 head, 1 thorax, 2 abdomen."""
        parts = []
        for (bu, bv, ang, length, fat) in self.bees:
            ca, sa = math.cos(ang), math.sin(ang)
            for t, a, b, part in ((0.38, 0.11, 0.11, 0), (0.16, 0.15, 0.15 * fat, 1),
                                  (-0.2, 0.29, 0.17 * fat, 2)):
                parts.append((bu + ca * t * length, bv + sa * t * length, ang, a * length, b * length, part))
        return parts

    def _bee_cover(self, u, v, margin=0.0):
        cover = np.zeros(np.shape(u), bool)
        for (cu, cv, ang, a, b, _) in self._bee_parts():
            ca, sa = math.cos(ang), math.sin(ang)
            du, dv = u - cu, v - cv
            x = (ca * du + sa * dv) / (a + margin)
            y = (-sa * du + ca * dv) / (b + margin)
            cover |= x * x + y * y < 1
        return cover

    # ---------------------------------------------------------- rendering

    def render(self, view, width, height, ss=2, rng=None, post=True):
        """Renders the scene through `view` (output pixel -> photograph pixel).

        Returns a uint8 array [height, width, 3] (R, G, B).  The output pixel
        size in photograph pixels sets the amount of optical blur, noise and
        supersampling footprint.
        """
        rng = rng if rng is not None else np.random.default_rng([self.seed, width, height, 11])
        # footprint of one output pixel in photograph pixels
        sx, sy = apply_h(view, np.array([0.0, 1.0, 0.0]), np.array([0.0, 0.0, 1.0]))
        px_size = math.sqrt(abs((sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0])))
        img = np.zeros((height, width, 3), np.float32)
        offs = [((i + 0.5) / ss - 0.5) for i in range(ss)]
        ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
        for oy in offs:
            for ox in offs:
                px, py = apply_h(view, xs + ox, ys + oy)
                img += self._shade(px, py, px_size)
        img /= ss * ss
        if post:
            img = self._post(img, px_size, rng)
        return img

    def _shade(self, px, py, px_size):
        h = self.h_photo_to_plane
        u, v = apply_h(h, px, py)
        u = u.astype(np.float32)
        v = v.astype(np.float32)
        out = self._background(px, py)
        # frame wood
        x0, y0, x1, y1 = self.inner
        in_outer = (u >= 0) & (u <= self.fw) & (v >= 0) & (v <= self.fh)
        in_top = (u >= -self.lug) & (u <= self.fw + self.lug) & (v >= 0) & (v <= self.top)
        wood = (in_outer | in_top)
        if wood.any():
            wu, wv = u[wood], v[wood]
            vertical = (wv > self.top) & ((wu < x0) | (wu > x1))
            grain = np.where(vertical, self.wood_grain(wu * 0.3, wv * 3), self.wood_grain(wu * 3, wv * 0.3))
            shade = 1 + 0.08 * grain - 0.25 * np.clip(self.stain(wu, wv) - 0.4, 0, 1)
            col = self.wood[None, :] * shade[:, None]
            # edge shading of the bars
            out[wood] = col
        comb = (u > x0) & (u < x1) & (v > y0) & (v < y1)
        if comb.any():
            out[comb] = self._comb(u[comb], v[comb], px_size)
        if len(self.bees):
            self._bees(out, u, v)
        # light
        x_rel = px / max(self.photo_w, 1) - 0.5
        y_rel = py / max(self.photo_h, 1) - 0.5
        light = self.brightness * (1 + self.light_grad[0] * x_rel + self.light_grad[1] * y_rel
                                   + self.light_amp * self.light_field(px * 0.5, py * 0.5) * 0.5)
        light *= 1 - 0.35 * (x_rel * x_rel + y_rel * y_rel)
        return out * light[..., None] * self.tint

    def _background(self, px, py):
        k = self.bg_kind
        n = self.bg_noise(px * 0.05, py * 0.05)[..., None]
        f = self.bg_fine(px * 0.5, py * 0.5)[..., None]
        if k == 0:  # grass
            base = np.array([70, 110, 40], np.float32) * (1 + 0.3 * n) + 25 * f
        elif k == 1:  # hive box planks
            plank = (np.floor(py / 180.0) % 2)[..., None]
            base = self.bg_col * 0.5 + np.array([120, 95, 60], np.float32) * 0.6 * (1 + 0.1 * n) \
                - 20 * plank + 8 * f
        elif k == 2:  # dark cloth
            base = self.bg_col * 0.25 + 10 * n + 4 * f
        elif k == 3:  # smooth gradient
            t = np.clip(py / max(self.photo_h, 1), 0, 1)[..., None]
            base = self.bg_col * (1 - t) + self.bg_col2 * t + 6 * f
        elif k == 4:  # soil
            base = np.array([110, 85, 60], np.float32) * (1 + 0.25 * n) + 18 * f
        else:  # mottled
            base = self.bg_col * (1 + 0.35 * n) + self.bg_col2 * 0.2 * f
        return np.broadcast_to(base, px.shape + (3,)).astype(np.float32).copy()

    def _comb(self, u, v, px_size):
        drone = self._drone_mask(u, v)
        n = u.shape[0]
        col = np.empty((n, 3), np.float32)
        for is_drone in (False, True):
            sel = drone == is_drone
            if sel.any():
                col[sel] = self._cells(u[sel], v[sel], self.drone_pitch if is_drone else self.pitch, is_drone)
        return col

    def _cells(self, u, v, p, is_drone):
        lu, lv = self._to_lattice(u, v)
        rf = lv / (p * SQ3 / 2)
        qf = lu / p - rf / 2
        # cube rounding
        sf = -qf - rf
        q, r, s = np.round(qf), np.round(rf), np.round(sf)
        dq, dr, ds = np.abs(q - qf), np.abs(r - rf), np.abs(s - sf)
        fix_q = (dq > dr) & (dq > ds)
        fix_r = ~fix_q & (dr > ds)
        q = np.where(fix_q, -r - s, q)
        r = np.where(fix_r, -q - s, r)
        clu = p * (q + r / 2)
        clv = p * SQ3 / 2 * r
        dx = (lu - clu) / (p / 2)
        dy = (lv - clv) / (p / 2)
        hexd = np.maximum(np.abs(dy * (SQ3 / 2) + dx * 0.5), np.abs(dy * (SQ3 / 2) - dx * 0.5))
        hexd = np.maximum(hexd, np.abs(dx))  # pointy-top: edges normal to the neighbour directions
        rad2 = dx * dx + dy * dy
        cu, cv = self._from_lattice(clu, clv)
        qi, ri = q.astype(np.int64) + (100000 if is_drone else 0), r.astype(np.int64)
        drone_c = self._drone_mask(cu, cv)
        kind = self._cell_kind(qi - (100000 if is_drone else 0), ri, cu, cv, drone_c, self._gap_mask(cu, cv))
        # a cell whose centre lies in the other pattern's region: irregular
        # transition comb, drawn as bare wax
        kind = np.where(drone_c != is_drone, -1, kind)
        if is_drone:
            kind = np.where(kind == BROOD, DRONE, kind)
        c1 = _hash(qi, ri, self.rng_seed + 5)
        c2 = _hash(qi, ri, self.rng_seed + 6)
        c3 = _hash(qi, ri, self.rng_seed + 7)
        grain = _hash(np.floor(u * 2.5).astype(np.int64), np.floor(v * 2.5).astype(np.int64), self.rng_seed + 9)
        ld = self.light_dir
        tilt = (dx * ld[0] + dy * ld[1])
        out = np.empty(u.shape + (3,), np.float32)

        wall = hexd > 1 - self.wall
        rr = np.sqrt(rad2)
        # open cell: dark floor, darker in the middle, lit wall side
        floor = self.cell_floor[None, :] * (0.45 + 0.45 * np.clip(rr, 0, 1) ** 2 + 0.15 * tilt)[:, None]
        floor *= (0.85 + 0.3 * c1)[:, None]
        out[:] = floor
        k = kind
        # egg: small white ellipse in the middle
        m = k == EGG
        if m.any():
            ang = c2[m] * np.pi
            ex = dx[m] * np.cos(ang) + dy[m] * np.sin(ang)
            ey = -dx[m] * np.sin(ang) + dy[m] * np.cos(ang)
            egg = (ex / 0.22) ** 2 + (ey / 0.09) ** 2 < 1
            out[m] = np.where(egg[:, None], np.array([235, 232, 220], np.float32), out[m])
        m = k == LARVA
        if m.any():
            size = 0.3 + 0.5 * c2[m]
            ang = c3[m] * 2 * np.pi
            ex = dx[m] * np.cos(ang) + dy[m] * np.sin(ang)
            ey = -dx[m] * np.sin(ang) + dy[m] * np.cos(ang)
            rl = np.sqrt(ex * ex + ey * ey)
            body = (np.abs(rl - size * 0.6) < size * 0.35) & (ex > -size * 0.5)
            gloss = 0.85 + 0.25 * np.clip(1 - np.abs(rl - size * 0.6) / (size * 0.35), 0, 1)
            lar = np.array([238, 232, 212], np.float32)[None, :] * gloss[:, None]
            out[m] = np.where(body[:, None], lar, out[m])
        m = k == NECTAR
        if m.any():
            amber = np.array([200, 150, 50], np.float32)
            base = out[m] * 0.6 + amber * 0.35 * (0.5 + c1[m])[:, None] * 0.6
            spot = np.exp(-((dx[m] - 0.3 * ld[0]) ** 2 + (dy[m] - 0.3 * ld[1]) ** 2) / 0.04)
            out[m] = base + 200 * spot[:, None]
        m = k == POLLEN
        if m.any():
            pc = POLLEN_COLOURS[(c2[m] * len(POLLEN_COLOURS)).astype(int) % len(POLLEN_COLOURS)]
            tex = 0.8 + 0.3 * grain[m] - 0.2 * rad2[m]
            out[m] = pc * tex[:, None]
        m = k == HONEY
        if m.any():
            tex = 0.92 + 0.1 * grain[m] + 0.05 * c1[m] - 0.04 * tilt[m]
            out[m] = self.honey_cap[None, :] * tex[:, None]
        m = (k == BROOD) | (k == DRONE)
        if m.any():
            dome = np.clip(1 - rad2[m], 0, 1)
            strength = np.where(k[m] == DRONE, 0.45, 0.25)
            shade = 0.72 + strength * dome + 0.22 * tilt[m] * np.where(k[m] == DRONE, 1.5, 1.0) \
                + 0.18 * (grain[m] - 0.5) + 0.12 * (c1[m] - 0.5)
            capc = self.cap[None, :] * (0.9 + 0.2 * c2[m])[:, None]
            capc = np.where((k[m] == DRONE)[:, None], capc * 0.85, capc)
            out[m] = capc * shade[:, None]
            groove = hexd[m] > 0.9
            out[m] = np.where(groove[:, None], out[m] * 0.7, out[m])
        capped = (k == BROOD) | (k == DRONE) | (k == HONEY)
        # walls: wax rims, thinner where cells are capped
        wall_here = wall & ~capped
        wall_here |= capped & (hexd > 1 - self.wall * 0.4)
        wax = self.wax[None, :] * (0.9 + 0.2 * grain[:, None]) * (1 + 0.12 * tilt[:, None])
        out = np.where(wall_here[:, None], wax, out)
        out = np.where((k == -1)[:, None], self.wax[None, :] * (0.85 + 0.1 * (hexd > 0.85))[:, None], out)
        out = np.where((k == -2)[:, None], np.array([25, 20, 15], np.float32), out)
        return out

    def _bees(self, out, u, v):
        for (cu, cv, ang, a, b, part) in self._bee_parts():
            ca, sa = math.cos(ang), math.sin(ang)
            du, dv = u - cu, v - cv
            if not ((np.abs(du) < a + 1) & (np.abs(dv) < a + 1)).any():
                continue
            x = (ca * du + sa * dv) / a
            y = (-sa * du + ca * dv) / b
            d = x * x + y * y
            m = d < 1
            if not m.any():
                continue
            shade = (0.75 + 0.35 * np.sqrt(np.clip(1 - d[m], 0, 1)))[:, None]
            if part == 0:
                col = np.array([35, 28, 22], np.float32) * shade
            elif part == 1:
                col = np.array([95, 70, 40], np.float32) * shade
            else:
                band = (np.floor((x[m] + 1) * 3.2) % 2)[:, None]
                col = np.where(band > 0, np.array([195, 145, 60], np.float32),
                               np.array([45, 32, 20], np.float32)) * shade
            out[m] = col
            if part == 1:  # wings over the abdomen
                for side in (-1, 1):
                    wx = (ca * du + sa * dv + 0.75 * a) / (0.95 * a)
                    wy = (-sa * du + ca * dv - side * 0.55 * b) / (0.45 * b)
                    w = wx * wx + wy * wy < 1
                    if w.any():
                        out[w] = out[w] * 0.6 + np.array([200, 200, 205], np.float32) * 0.35

    def _post(self, img, px_size, rng):
        from scipy.ndimage import gaussian_filter
        sigma = self.blur / max(px_size, 1e-6)
        if sigma > 0.25:
            img = gaussian_filter(img, (sigma, sigma, 0), mode="nearest")
        noise = self.noise / max(1.0, px_size)
        img = img + rng.normal(0, noise, img.shape).astype(np.float32)
        img = np.clip(img, 0, 255).astype(np.uint8)
        if self.jpeg < 95:
            img = jpeg_roundtrip(img, max(self.jpeg, int(self.jpeg + 10 * math.log2(max(px_size, 1)))))
        return img


def jpeg_roundtrip(img, quality):
    from PIL import Image
    buf = io.BytesIO()
    Image.fromarray(img).save(buf, format="JPEG", quality=min(int(quality), 95))
    buf.seek(0)
    return np.asarray(Image.open(buf).convert("RGB"))


# ---------------------------------------------------------------- views

def fit_view(scene, width=512, height=384):
    """The frame locator's input: the photograph scaled to fit within
    width x height at the top-left corner (the rest black).  Returns
    (view, used_w, used_h, scale) with scale = output px per photo px."""
    s = min(width / scene.photo_w, height / scene.photo_h)
    return affine(1 / s, 1 / s, 0, 0), int(scene.photo_w * s), int(scene.photo_h * s), s


def render_tray_input(scene, width=512, height=384, ss=2):
    view, uw, uh, s = fit_view(scene, width, height)
    img = np.zeros((height, width, 3), np.uint8)
    img[:uh, :uw] = scene.render(view, uw, uh, ss=ss)
    return img, s


def tray_target(scene, width=512, height=384):
    """1 over the frame rectangle (the axis-aligned box of the comb area,
    `Scene.frame_rect`) in tray-input pixels.  A box, not the comb's own
    quadrilateral: the program reads the rectangle from the longest runs
    of high column and row means, which on a rotated quadrilateral come out
    tighter than its box (IoU >= 0.9 on 40 % of scenes) and on the box
    itself exact to a pixel."""
    _, uw, uh, s = fit_view(scene, width, height)
    x, y, w, h = scene.frame_rect()
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    cx, cy = xs + 0.5, ys + 0.5
    t = (cx > x * s) & (cx < (x + w) * s) & (cy > y * s) & (cy < (y + h) * s) & (xs < uw) & (ys < uh)
    return t.astype(np.float32)


def working_view(area, out_w=1024, out_h=512):
    """The cell network's working image of an area (x, y, w, h) of the
    photograph: the whole area scaled to fit within out_w x out_h, centred.
    Returns (view, scale, box) with box = the area's (x0, y0, x1, y1) in
    output pixels; `render_working` paints everything outside it grey, so
    only the area is searched and none of it is cut off."""
    x, y, w, h = area
    s = min(out_w / w, out_h / h)
    ox = out_w * 0.5 - s * (x + w * 0.5)
    oy = out_h * 0.5 - s * (y + h * 0.5)
    box = (ox + s * x, oy + s * y, ox + s * (x + w), oy + s * (y + h))
    return affine(1 / s, 1 / s, -ox / s, -oy / s), s, box


def grey_outside(img, box):
    """A copy of img with the pixels whose centres lie outside box
    (x0, y0, x1, y1) painted grey (128)."""
    img = np.array(img)
    h, w = img.shape[:2]
    x0, y0, x1, y1 = box
    cols = (np.arange(w) + 0.5 < x0) | (np.arange(w) + 0.5 > x1)
    rows = (np.arange(h) + 0.5 < y0) | (np.arange(h) + 0.5 > y1)
    img[:, cols] = 128
    img[rows] = 128
    return img


def render_working(scene, area, out_w=1024, out_h=512):
    """(view, image) of the cell network's working image of an area."""
    view, _, box = working_view(area, out_w, out_h)
    return view, grey_outside(scene.render(view, out_w, out_h), box)


def points_in_view(view, xs, ys, width, height, margin=0):
    inv = np.linalg.inv(view)
    ox, oy = apply_h(inv, np.asarray(xs, np.float64), np.asarray(ys, np.float64))
    keep = (ox >= -margin) & (oy >= -margin) & (ox <= width - 1 + margin) & (oy <= height - 1 + margin)
    return ox[keep], oy[keep]


def cell_target(xs, ys, width, height, pitch_px):
    """Training target of the cell network: a flat-topped peak of radius
    0.4 of the pitch, never below 5 px, at every brood centre, so that the
    program's smoothing leaves one maximum per cell well above 0.7.

    The smoothing (weights exp(-i^2 / 2.2^2)) spreads a peak over about
    3 px: a perfect output with peaks of radius 2.8 comes out at 0.69 and no
    cell is found; radius 4 keeps 0.87 for a cell with no capped neighbour,
    which a real output, a little lower and narrower, loses; radius 5 keeps
    0.94 there, and still one maximum per cell down to an 8 px pitch."""
    t = np.zeros((height, width), np.float32)
    rad = max(0.4 * pitch_px, 5.0)
    k = int(math.ceil(rad * 1.6))
    for cx, cy in zip(xs, ys):
        ix, iy = int(round(cx)), int(round(cy))
        x0, x1 = max(ix - k, 0), min(ix + k + 1, width)
        y0, y1 = max(iy - k, 0), min(iy + k + 1, height)
        if x0 >= x1 or y0 >= y1:
            continue
        gy, gx = np.mgrid[y0:y1, x0:x1]
        d2 = ((gx - cx) ** 2 + (gy - cy) ** 2) / (rad * rad)
        np.maximum(t[y0:y1, x0:x1], np.exp(-d2 * d2), out=t[y0:y1, x0:x1])
    return t


def _training_view(seed, size, rng):
    """The scene, view and working-image pitch of a training crop; draws from
    rng exactly what the crop's placement needs, before any rendering."""
    scene = Scene(seed)
    pitch_w = math.exp(rng.uniform(math.log(8), math.log(25)))
    k = pitch_w / (scene.pitch * scene.px_per_mm)  # working px per photo px
    x, y, w, h = scene.frame_rect()
    # centre of the crop: mostly on the comb, sometimes on its border
    cx = x + w * rng.uniform(-0.05, 1.05)
    cy = y + h * rng.uniform(-0.08, 1.08)
    view = affine(1 / k, 1 / k, cx - size / (2 * k), cy - size / (2 * k))
    return scene, view, pitch_w


def _crop_target(scene, view, size, pitch_w):
    gx, gy = scene.brood_centres_photo()
    ox, oy = points_in_view(view, gx, gy, size, size, margin=pitch_w)
    return cell_target(ox, oy, size, size, pitch_w), (ox, oy)


def training_crop(seed, size=256, rng=None):
    """One training sample of the cell network: (image uint8 [size, size, 3],
    target float32 [size, size], centres (xs, ys), pitch in pixels)."""
    rng = rng if rng is not None else np.random.default_rng([seed, 31])
    scene, view, pitch_w = _training_view(seed, size, rng)
    img = scene.render(view, size, size, ss=2, rng=rng)
    target, centres = _crop_target(scene, view, size, pitch_w)
    return img, target, centres, pitch_w


def training_crop_target(seed, size=256):
    """The target `training_crop(seed, size)` gives, without rendering."""
    scene, view, pitch_w = _training_view(seed, size, np.random.default_rng([seed, 31]))
    return _crop_target(scene, view, size, pitch_w)[0]
