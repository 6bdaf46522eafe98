"""Deterministic synthetic photographs of hive frames.

A seed gives a `Scene`: a wooden frame with a comb of hexagonal cells (worker
cells 5.2-5.5 mm, drone patches 6.2-6.6 mm) holding capped brood, open cells
with eggs, larvae or pupae, nectar, capped honey and pollen, bees on top and
clustered on the bars, wires, burr comb, hands, a background, light and a
camera.  How far each of these varies is a table of factors (`FACTORS`),
each drawn per scene from its range; `Scene(seed, stress=family)` takes one
family of factors over its whole range and the others mild, for the
held-out stress sets.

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

GENERATOR_VERSION = "2.2"
# The version of the rendered pixels.  When only the ground truth or the
# targets change, GENERATOR_VERSION moves and RENDER_VERSION stays: images
# rendered before are still valid and only their targets are made again
# (train.py does that).  2.0: the factor table (the wide generator); 2.1:
# cell peaks of half the pitch below a 10 px pitch; 2.2: a cell the wood cuts
# counts when its centre lies in the comb area.
RENDER_VERSION = "2.0"

SQ3 = math.sqrt(3.0)

# Cell kinds.
EMPTY, EGG, LARVA, NECTAR, HONEY, POLLEN, BROOD, DRONE, PUPA = range(9)

POLLEN_COLOURS = np.array([
    [225, 185, 40], [230, 140, 30], [170, 80, 35], [150, 150, 55], [215, 205, 170],
    [200, 110, 50], [240, 210, 80], [120, 95, 60], [185, 60, 40], [110, 120, 150],
    [150, 90, 130], [235, 235, 225], [95, 130, 70], [250, 170, 60]], np.float32)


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


# ---------------------------------------------------------------- factors

# Every way a photograph varies is a factor: a number drawn per scene from
# its own range.  A factor has a wide range (everything beekeepers'
# pictures show) and a mild one (a flat, well-lit frame photographed square
# on).  Factors are grouped in families; a scene takes each family from its
# wide ranges with probability WIDE_SHARE, else from its mild ones, so the
# mix holds easy pictures and pictures hard in one or two respects.  A
# stress scene takes one family wide and every other one mild.
# name: (family, wide (lo, hi), mild (lo, hi), drawn on a log scale)
FACTORS = {
    # caps: tone along CAP_PALETTE (0 pale new wax .. 5 pinkish), shine,
    # shares of sunken, perforated and bee-opened caps (an opened cap shows
    # the pupa: an open cell, not counted)
    "cap_tone": ("colour", (0.0, 5.0), (0.8, 2.2), False),
    "cap_tone_spread": ("colour", (0.0, 0.5), (0.0, 0.15), False),
    "cap_shine": ("colour", (0.0, 1.0), (0.0, 0.25), False),
    "cap_sunken": ("colour", (0.0, 0.45), (0.0, 0.04), False),
    "cap_perforated": ("colour", (0.0, 0.3), (0.0, 0.02), False),
    "cap_opened": ("colour", (0.0, 0.15), (0.0, 0.02), False),
    # comb: age (0 new white wax .. 1 old, almost black), open cells' contents
    "comb_age": ("comb", (0.0, 1.0), (0.2, 0.55), False),
    "honey_gloss": ("comb", (0.3, 1.0), (0.3, 0.6), False),
    "pollen_share": ("comb", (0.02, 0.35), (0.05, 0.12), False),
    "open_brood": ("comb", (0.02, 0.5), (0.05, 0.3), False),
    "pupa_share": ("comb", (0.0, 0.4), (0.0, 0.05), False),
    # bees on the comb and clusters on the top and bottom bars
    "bees_on_comb": ("bees", (0.0, 450.0), (0.0, 12.0), False),
    "bar_clusters": ("bees", (0.0, 1.0), (0.0, 0.0), False),
    # frame: bar widths (mm), wood darkness, wires, foundation showing, burr
    # comb, the background (index into BACKGROUNDS) and hands holding it
    "top_bar": ("bars", (15.0, 32.0), (18.0, 24.0), False),
    "end_bar": ("bars", (8.0, 28.0), (9.0, 13.0), False),
    "bottom_bar": ("bars", (6.0, 20.0), (8.0, 12.0), False),
    "wood_dark": ("bars", (0.0, 1.0), (0.0, 0.3), False),
    "wires": ("bars", (0.0, 4.99), (0.0, 0.0), False),
    "foundation": ("bars", (0.0, 0.35), (0.0, 0.02), False),
    "burr_comb": ("bars", (0.0, 1.0), (0.0, 0.1), False),
    "background": ("bars", (0.0, 6.99), (0.0, 6.99), False),
    "hands": ("bars", (0.0, 1.0), (0.0, 0.0), False),
    # light: hard sun (shadow edges, stronger relief), exposure (above about
    # 1.3 highlights blow out), flash, white balance, vignetting
    "sun": ("light", (0.0, 1.0), (0.0, 0.15), False),
    "exposure": ("light", (0.55, 1.75), (0.85, 1.15), True),
    "flash": ("light", (0.0, 1.0), (0.0, 0.0), False),
    "cast_red": ("light", (0.75, 1.3), (0.95, 1.05), True),
    "cast_blue": ("light", (0.75, 1.3), (0.95, 1.05), True),
    "vignetting": ("light", (0.0, 0.7), (0.0, 0.2), False),
    # camera (lengths in photograph pixels of a 4000-pixel-wide picture)
    "defocus": ("camera", (0.3, 4.5), (0.3, 1.2), True),
    "motion_blur": ("camera", (0.0, 12.0), (0.0, 0.5), False),
    "noise": ("camera", (1.0, 14.0), (1.0, 4.0), True),
    "jpeg_quality": ("camera", (50.0, 95.0), (80.0, 95.0), False),
    "resample": ("camera", (1.0, 3.0), (1.0, 1.0), True),
    # view: roll in the picture (radians), tilt out of it (degrees) and its axis
    "roll": ("perspective", (-0.3, 0.3), (-0.05, 0.05), False),
    "tilt": ("perspective", (0.0, 30.0), (0.0, 5.0), False),
    "tilt_axis": ("perspective", (0.0, 6.2832), (0.0, 6.2832), False),
    # the picture: megapixels and the share of it the frame fills
    "megapixels": ("resolution", (0.5, 24.0), (6.0, 16.0), True),
    "fill": ("resolution", (0.3, 1.0), (0.6, 0.9), False),
}
FAMILIES = ("colour", "comb", "bees", "bars", "light", "camera", "perspective", "resolution")
WIDE_SHARE = 0.4
# A hard training mix takes each family wide with this chance instead, so
# that scenes hard in four or more respects at once are common, not rare.
HARD_WIDE_SHARE = 0.65
# A photograph cut down to the frame (`Scene.cut_to_frame`): to the comb
# area's box with this chance, else to the whole frame's, each side moved
# out (positive) or in by a share of the box from this range.
CUT_TO_COMB = 0.6
CUT_MARGIN = (-0.04, 0.08)

# Held-out stress sets: 30 photographs per family, seeds fixed here.
STRESS_SET_SIZE = 30
STRESS_SEEDS = {f: 200_000 + 1_000 * i for i, f in enumerate(FAMILIES)}

CAP_PALETTE = np.array([
    [232, 218, 172],  # pale new wax
    [214, 172, 82],   # yellow
    [186, 136, 84],   # tan
    [112, 74, 42],    # dark brown
    [150, 142, 134],  # grey
    [196, 150, 142],  # pinkish
], np.float32)
COMB_PALETTE = np.array([  # wax of the cell walls by age
    [242, 236, 214], [228, 204, 142], [176, 124, 62], [92, 62, 36], [48, 34, 24]], np.float32)
BACKGROUNDS = ("grass", "hive body", "cloth", "gradient", "soil", "mottled", "gloves")
GLOVE_COLOURS = np.array([[222, 180, 150], [196, 150, 120], [235, 210, 90], [70, 90, 170], [150, 90, 160],
                          [235, 235, 228], [40, 40, 44], [110, 150, 80]], np.float32)


def factor_ranges():
    """The factors' table as the manifest records it."""
    return {name: {"family": fam, "wide": list(wide), "mild": list(mild), "log": log}
            for name, (fam, wide, mild, log) in FACTORS.items()}


def draw_factors(seed, stress=None, wide_share=WIDE_SHARE):
    """The factor values of a scene: one uniform draw per factor (its own
    stream, so the layout's stream stays apart), mapped into the wide or
    the mild range of its family.  wide_share is each family's chance of its
    wide range (a hard training mix takes more than the held-out mix's)."""
    rng = np.random.default_rng([int(seed), 104729])
    wide = {f: rng.random() < wide_share for f in FAMILIES}
    if stress is not None:
        if stress not in FAMILIES:
            raise ValueError("no factor family %r" % stress)
        wide = {f: f == stress for f in FAMILIES}
    out = {}
    for name, (fam, wr, mr, log) in FACTORS.items():
        lo, hi = wr if wide[fam] else mr
        u = rng.random()
        out[name] = float(math.exp(math.log(lo) + u * (math.log(hi) - math.log(lo)))) if log \
            else float(lo + u * (hi - lo))
    return out, wide


def along(palette, t):
    """Linear interpolation along the rows of palette at t in [0, len - 1]."""
    t = float(np.clip(t, 0, len(palette) - 1))
    i = min(int(t), len(palette) - 2)
    f = t - i
    return palette[i] * (1 - f) + palette[i + 1] * f


# ---------------------------------------------------------------- the scene

class Scene:
    def __init__(self, seed, stress=None, wide_share=WIDE_SHARE):
        self.seed = int(seed)
        self.stress = stress
        if stress is not None:
            self.cache_tag = "%s%d" % (stress, self.seed)
        f, self.wide = draw_factors(self.seed, stress, wide_share)
        self.factors = f
        rng = np.random.default_rng([self.seed, 7919])
        self.rng_seed = int(rng.integers(1 << 30))
        # Frame (mm): outer box [0, fw] x [0, fh]; top bar with lugs.
        self.fw = rng.uniform(400, 490)
        self.fh = rng.uniform(150, 310)
        self.top = f["top_bar"]
        self.side = f["end_bar"]
        self.bottom = f["bottom_bar"]
        self.lug = rng.uniform(10, 25)
        self.inner = (self.side, self.top, self.fw - self.side, self.fh - self.bottom)
        self.gap = rng.uniform(0, 6) if rng.random() < 0.6 else 0.0
        wr = rng.uniform(170, 225)
        self.wood = np.array([wr, wr * rng.uniform(0.72, 0.85), wr * rng.uniform(0.42, 0.6)], np.float32)
        grey = rng.random() < 0.3  # weathered grey wood
        if grey:
            self.wood = self.wood * 0.4 + self.wood.mean() * 0.6
        # darkened by propolis and age towards a dark brown
        self.wood = self.wood * (1 - f["wood_dark"]) + np.array([80, 55, 30], np.float32) * f["wood_dark"]
        self.wood_grain = Field(rng, 3.0, 4)
        self.stain = Field(rng, 40.0)
        # Comb.
        self.pitch = rng.uniform(5.2, 5.5)
        self.drone_pitch = rng.uniform(6.2, 6.6)
        self.angle = rng.uniform(-0.12, 0.12) if rng.random() < 0.7 else rng.uniform(-0.5, 0.5)
        self.off = rng.uniform(0, 10, 2)
        self.wall = rng.uniform(0.10, 0.17)
        age = f["comb_age"]
        self.wax = along(COMB_PALETTE, age * (len(COMB_PALETTE) - 1))
        self.cell_floor = np.array([150, 115, 65], np.float32) * (1 - 0.75 * age) + 8
        self.cap = along(CAP_PALETTE, f["cap_tone"]) * rng.uniform(0.92, 1.08, 3).astype(np.float32)
        self.cap_alt = along(CAP_PALETTE, f["cap_tone"] + rng.choice([-1, 1]) * 1.5)  # patches of another tone
        self.honey_cap = np.array([rng.uniform(215, 240), rng.uniform(200, 225), rng.uniform(145, 185)],
                                  np.float32) * (1 - 0.25 * age)
        # Content layout.
        x0, y0, x1, y1 = self.inner
        iw, ih = x1 - x0, y1 - y0
        kind = rng.random()
        self.has_brood = kind > 0.06
        self.nest_c = (x0 + iw * rng.uniform(0.3, 0.7), y0 + ih * rng.uniform(0.4, 0.75))
        self.nest_a = (iw * rng.uniform(0.15, 0.6), ih * rng.uniform(0.25, 0.75))
        if kind > 0.85:  # a frame full of brood
            self.nest_a = (iw * rng.uniform(0.6, 0.8), ih * rng.uniform(0.7, 0.95))
        self.capped_frac = 1 - f["open_brood"]
        self.nest_noise = Field(rng, 60.0)
        self.patch_noise = Field(rng, 12.0)
        self.honey_band = ih * rng.uniform(0.05, 0.45)
        self.drone_patches = []
        for _ in range(rng.integers(0, 3)):
            self.drone_patches.append((x0 + iw * rng.choice([rng.uniform(0, 0.2), rng.uniform(0.8, 1)]),
                                       y0 + ih * rng.uniform(0.6, 1.0), rng.uniform(15, 45)))
        self.unbuilt = f["foundation"] > 0.005
        self.unbuilt_noise = Field(rng, 80.0)
        # the foundation showing: the share of the comb above a level of
        # the smooth field (its values spread about as a standard normal)
        from scipy.special import ndtri
        self.unbuilt_level = float(ndtri(1 - max(f["foundation"], 1e-4)))
        self.wires = [y0 + ih * (k + 1) / (int(f["wires"]) + 1) + rng.uniform(-5, 5) for k in range(int(f["wires"]))]
        self.burr = Field(rng, 9.0)
        self.burr_amount = f["burr_comb"]
        # Bees: scattered over the comb, and clustered on the bars.
        nbees = int(f["bees_on_comb"])
        fx = rng.uniform(-self.lug, self.fw + self.lug, nbees)
        fy = rng.uniform(-10, self.fh + 10, nbees)
        bees = [np.stack([fx, fy, rng.uniform(0, 2 * np.pi, nbees), rng.uniform(11.5, 15, nbees),
                          rng.uniform(0.85, 1.15, nbees)], 1)]
        if f["bar_clusters"] > 0.05:
            for v0, depth in ((0.0, self.top), (self.fh - self.bottom, self.bottom)):
                n = int(f["bar_clusters"] * rng.uniform(20, 90))
                cu = rng.uniform(0.1, 0.9) * self.fw
                span = self.fw * rng.uniform(0.15, 0.7)
                bu = cu + rng.normal(0, span / 3, n)
                # on the bar, spilling a little over the comb's edge
                bv = v0 - 4 + rng.uniform(0, 1, n) ** 0.7 * (depth + 14) if v0 == 0.0 \
                    else v0 + depth + 4 - rng.uniform(0, 1, n) ** 0.7 * (depth + 14)
                bees.append(np.stack([bu, bv, rng.uniform(0, 2 * np.pi, n), rng.uniform(11.5, 15, n),
                                      rng.uniform(0.85, 1.15, n)], 1))
        self.bees = np.concatenate(bees) if sum(len(b) for b in bees) else np.zeros((0, 5))
        # Hands or gloves holding the end bars (plane ellipses: u, v, a, b)
        self.hands = []
        if f["hands"] > 0.4:
            self.hand_col = GLOVE_COLOURS[int(rng.integers(len(GLOVE_COLOURS)))]
            for side in (0, 1):
                u = -self.lug * 0.5 if side == 0 else self.fw + self.lug * 0.5
                v = rng.uniform(0.0, self.top + 20)
                reach = rng.uniform(0, 18)  # fingers over the end bar, perhaps the comb
                for k in range(4):
                    fu = u + (1 if side == 0 else -1) * (self.lug * 0.5 + self.side * 0.5 + reach * rng.random())
                    self.hands.append((fu, v + 12 + 17 * k, 16 + reach, 8.0))
                self.hands.append((u - (1 if side == 0 else -1) * 25, v + 40, 50.0, 45.0))
        # Background and light.
        self.bg_kind = int(f["background"])
        self.bg_col = rng.uniform(20, 200, 3).astype(np.float32)
        self.bg_col2 = rng.uniform(20, 200, 3).astype(np.float32)
        self.bg_noise = Field(rng, 50.0)
        self.bg_fine = Field(rng, 6.0)
        self.light_field = Field(rng, 300.0)
        self.light_amp = rng.uniform(0.0, 0.35) * (1 - 0.5 * f["sun"])
        self.light_grad = rng.uniform(-0.3, 0.3, 2)
        self.brightness = f["exposure"]
        self.tint = np.array([f["cast_red"], 1.0, f["cast_blue"]], np.float32) * rng.uniform(0.97, 1.03, 3)
        self.light_dir = np.array([math.cos(a := rng.uniform(0, 2 * np.pi)), math.sin(a)], np.float32)
        self.relief = 1 + 1.2 * f["sun"] + 0.5 * f["flash"]
        # a hard shadow edge across the picture (a bar, a hand, the hive)
        self.shadow = None
        if f["sun"] > 0.35:
            a = rng.uniform(0, 2 * np.pi)
            self.shadow = (math.cos(a), math.sin(a), rng.uniform(-0.35, 0.35), rng.uniform(0.35, 0.6),
                           rng.uniform(0.002, 0.02))
        self.flash = f["flash"] if f["flash"] > 0.5 else 0.0
        self.vignetting = f["vignetting"]
        self.shine = f["cap_shine"]
        # Camera.
        aspect = float(rng.choice([4 / 3, 3 / 2, 16 / 9]))
        mp = f["megapixels"] * 1e6
        pw = math.sqrt(mp * aspect)
        ph = pw / aspect
        if rng.random() < 0.1:
            pw, ph = ph, pw
        self.photo_w, self.photo_h = int(pw), int(ph)
        self._place(rng, f)
        scale = self.photo_w / 4000
        self.blur = f["defocus"] * scale  # photograph pixels
        self.motion = (f["motion_blur"] * scale, rng.uniform(0, np.pi))
        self.noise = f["noise"]
        self.jpeg = int(round(f["jpeg_quality"]))
        self.resample = f["resample"]
        self._gt = None

    def _place(self, rng, f):
        """The frame plane into the photograph: rolled in the picture, tilted
        out of it about an axis in the plane, seen in perspective from a
        distance of about 1.3 frame widths, scaled so the frame fills its
        share of the picture, shifted within the room left."""
        full_w = self.fw + 2 * self.lug
        roll, tilt, axis = f["roll"], math.radians(f["tilt"]), f["tilt_axis"]
        src = [(0, 0), (self.fw, 0), (self.fw, self.fh), (0, self.fh)]
        ax, ay = math.cos(axis), math.sin(axis)
        ct, st = math.cos(tilt), math.sin(tilt)
        dist = 1.3 * full_w
        pts = []
        for (u, v) in src:
            x, y = u - self.fw / 2, v - self.fh / 2
            x, y = x * math.cos(roll) - y * math.sin(roll), x * math.sin(roll) + y * math.cos(roll)
            # Rodrigues' rotation of (x, y, 0) about the axis (ax, ay, 0)
            d = ax * x + ay * y
            rx = x * ct + ax * d * (1 - ct)
            ry = y * ct + ay * d * (1 - ct)
            rz = (ax * y - ay * x) * st
            k = dist / (dist + rz)
            pts.append((rx * k, ry * k))
        pts = np.array(pts)
        ext_w = (pts[:, 0].max() - pts[:, 0].min()) * full_w / self.fw
        ext_h = (pts[:, 1].max() - pts[:, 1].min()) * 1.05
        s = f["fill"] * min(self.photo_w / ext_w, self.photo_h / ext_h)
        room_x = max(0.0, self.photo_w - s * ext_w)
        room_y = max(0.0, self.photo_h - s * ext_h)
        cx = self.photo_w / 2 + rng.uniform(-0.5, 0.5) * room_x
        cy = self.photo_h / 2 + rng.uniform(-0.5, 0.5) * room_y
        jit = 0.01 * s * self.fh
        dst = [(cx + s * x + rng.uniform(-jit, jit), cy + s * y + rng.uniform(-jit, jit)) for x, y in pts]
        self.h_plane_to_photo = homography_from_points(src, dst)
        self.h_photo_to_plane = np.linalg.inv(self.h_plane_to_photo)
        # pixels per millimetre at the comb's centre
        x0, y0, x1, y1 = self.inner
        mu, mv = (x0 + x1) / 2, (y0 + y1) / 2
        xs, ys = apply_h(self.h_plane_to_photo, np.array([mu, mu + 1, mu]), np.array([mv, mv, mv + 1]))
        self.px_per_mm = math.sqrt(abs((xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])))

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
        self.factors = dict(self.factors, cap_opened=0.0, pupa_share=0.0)
        if not keep_bees:
            self.bees = np.zeros((0, 5))
        self._gt = None
        return self

    def without_frame(self, keep_loose=False):
        """Makes this a picture of the background alone: the frame moved two
        picture widths to the side.  No cell counts, and the frame
        rectangle is the whole picture (what the locator is to give when no
        frame is in view).  With keep_loose only the frame's wood and comb
        go: its bees and the hands stay where they were in the picture (bees
        and gloves over the background, with nothing to count under them).
        Draws nothing from the scene's random streams."""
        if keep_loose:
            self.frame_hidden = True
            self.cache_tag = "loose%d" % self.seed
        else:
            self.h_plane_to_photo = affine(1, 1, 2.0 * self.photo_w + 1000, 0) @ self.h_plane_to_photo
            self.h_photo_to_plane = np.linalg.inv(self.h_plane_to_photo)
            self.cache_tag = "noframe%d" % self.seed
        self.no_frame = True
        self._gt = None
        return self

    def close_up(self):
        """Makes this a close-up: the camera nearer the comb, so that fitted
        whole into 1024 x 512 the picture shows its cells CLOSE_UP_PITCH
        apart (a pitch drawn from the seed), centred on a point of the comb
        drawn the same way; the rest of the scene as it was.  The frame
        rectangle is then the part of the comb in the picture, most often
        the whole picture.  Draws nothing from the scene's random streams."""
        rng = np.random.default_rng([self.seed, 41])
        pitch = math.exp(rng.uniform(math.log(CLOSE_UP_PITCH[0]), math.log(CLOSE_UP_PITCH[1])))
        x0, y0, x1, y1 = self.inner
        u, v = x0 + (x1 - x0) * rng.uniform(0.2, 0.8), y0 + (y1 - y0) * rng.uniform(0.2, 0.8)
        px, py = apply_h(self.h_plane_to_photo, np.array([u]), np.array([v]))
        fit = min(1024 / self.photo_w, 512 / self.photo_h)  # working px per photograph px
        zoom = pitch / fit / (self.pitch * self.px_per_mm)
        self.h_plane_to_photo = affine(zoom, zoom, self.photo_w / 2 - zoom * px[0],
                                       self.photo_h / 2 - zoom * py[0]) @ self.h_plane_to_photo
        self.h_photo_to_plane = np.linalg.inv(self.h_plane_to_photo)
        self.px_per_mm *= zoom
        self.close_up_pitch = pitch
        self.cache_tag = "closeup%d" % self.seed
        self._gt = None
        return self

    def turned(self):
        """Makes this the picture a camera held upright stores when its
        orientation tag is not applied: the photograph turned a quarter
        (stored pixel (x', y') shows the upright picture's (W - y', x')), so
        a frame lying in the picture stands in the stored pixels.  Light,
        background and camera are the upright picture's, drawn over the
        stored pixels.  Draws nothing from the scene's random streams."""
        turn = np.array([[0.0, 1.0, 0.0], [-1.0, 0.0, float(self.photo_w)], [0.0, 0.0, 1.0]])
        self.h_plane_to_photo = turn @ self.h_plane_to_photo
        self.h_photo_to_plane = np.linalg.inv(self.h_plane_to_photo)
        self.photo_w, self.photo_h = self.photo_h, self.photo_w
        self.cache_tag = "turned%s" % getattr(self, "cache_tag", self.seed)
        self._gt = None
        return self

    def in_grey(self):
        """Makes this a photograph stored grey (a monochrome camera, a
        scanner's grey mode, or a picture a user turned grey): the finished
        picture, camera and JPEG included, reduced to its luminance in all
        three channels, as a grey file reads.  Draws nothing from the
        scene's random streams."""
        self.grey = True
        self.cache_tag = "grey%s" % getattr(self, "cache_tag", self.seed)
        return self

    def cut_to_frame(self):
        """Makes this the photograph cut down to the frame, as a user crops
        a picture before counting: the box of the comb area (with
        probability CUT_TO_COMB) or of the whole frame, each side moved out
        or in by a share of the box drawn from CUT_MARGIN (a side moved in
        cuts the comb), cut to the photograph.  The frame rectangle is then
        the comb's part of the cut picture, often all of it.  Draws nothing
        from the scene's random streams."""
        rng = np.random.default_rng([self.seed, 43])
        to_comb = rng.random() < CUT_TO_COMB
        x0, y0, x1, y1 = self.inner if to_comb else (0.0, 0.0, self.fw, self.fh)
        xs, ys = apply_h(self.h_plane_to_photo, np.array([x0, x1, x1, x0]), np.array([y0, y0, y1, y1]))
        bw, bh = xs.max() - xs.min(), ys.max() - ys.min()
        left, top, right, bottom = rng.uniform(CUT_MARGIN[0], CUT_MARGIN[1], 4)
        cx0 = max(math.floor(xs.min() - left * bw), 0)
        cy0 = max(math.floor(ys.min() - top * bh), 0)
        cx1 = min(math.ceil(xs.max() + right * bw), self.photo_w)
        cy1 = min(math.ceil(ys.max() + bottom * bh), self.photo_h)
        self.h_plane_to_photo = affine(1, 1, -cx0, -cy0) @ self.h_plane_to_photo
        self.h_photo_to_plane = np.linalg.inv(self.h_plane_to_photo)
        self.photo_w, self.photo_h = cx1 - cx0, cy1 - cy0
        self.cache_tag = "cut%s" % getattr(self, "cache_tag", self.seed)
        self._gt = None
        return self

    # ---------------------------------------------------------- ground truth

    def frame_rect(self):
        """Bounding box (x, y, w, h) of the comb area in photograph pixels,
        cut to the photograph; the whole picture when no frame is in it."""
        if getattr(self, "no_frame", False):
            return (0.0, 0.0, float(self.photo_w), float(self.photo_h))
        xs, ys = self.inner_quad()
        x0, y0 = max(xs.min(), 0.0), max(ys.min(), 0.0)
        x1, y1 = min(xs.max(), float(self.photo_w)), min(ys.max(), float(self.photo_h))
        return (x0, y0, x1 - x0, y1 - y0)

    def inner_quad(self):
        x0, y0, x1, y1 = self.inner
        return apply_h(self.h_plane_to_photo, np.array([x0, x1, x1, x0]), np.array([y0, y0, y1, y1]))

    def brood_centres_plane(self):
        """Plane (mm) centres of visible capped brood cells, worker and drone:
        a cell counts when no bee (nor a hand) covers its centre, as a
        person counting would take a cell whose middle shows, and when its
        centre lies in the comb area and in the photograph.  A cell the wood
        or the picture's edge cuts counts as one the edge of the processing
        area cuts: by its centre, the rule the cell network learns at the
        grey margins of its training crops (a cell there cut by the wood but
        not counted showed the network the same half cap as a counted one
        cut by the grey)."""
        if self._gt is None and getattr(self, "frame_hidden", False):
            self._gt = (np.zeros(0), np.zeros(0))
        if self._gt is None:
            us, vs = [], []
            for is_drone in (False, True):
                u, v = self._capped_centres(self.drone_pitch if is_drone else self.pitch, is_drone)
                us.append(u)
                vs.append(v)
            u, v = np.concatenate(us), np.concatenate(vs)
            if len(self.bees) or self.hands:
                cover = self._bee_cover(u, v) | self._hand_cover(u, v)
                u, v = u[~cover], v[~cover]
            x, y = apply_h(self.h_plane_to_photo, u.astype(np.float64), v.astype(np.float64))
            seen = (x >= 0) & (y >= 0) & (x < self.photo_w) & (y < self.photo_h)
            self._gt = (u[seen].astype(np.float64), v[seen].astype(np.float64))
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
        inside = (u > x0) & (u < x1) & (v > y0) & (v < y1)
        u, v, q, r = u[inside], v[inside], q[inside], r[inside]
        drone = self._drone_mask(u, v)
        qi = q.astype(np.int64) + (100000 if is_drone else 0)
        kind = self._cell_kind(q, r, u, v, drone, self._gap_mask(u, v))
        kind = self._cap_states(kind, qi, r.astype(np.int64))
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
        ps = self.factors["pollen_share"]
        # outside everything: nectar, honey, pollen, empty
        kind = np.where(r1 < 0.25, NECTAR, kind)
        kind = np.where((r1 >= 0.25) & (r1 < 0.25 + ps), POLLEN, kind)
        kind = np.where(top & (r1 < 0.85), HONEY, kind)
        kind = np.where(top & (r1 >= 0.85), NECTAR, kind)
        kind = np.where(ring & ~top, np.where(r1 < 0.15 + ps, POLLEN, np.where(r1 < 0.7, NECTAR, EMPTY)), kind)
        pupa = self.factors["pupa_share"]
        nest_kind = np.where(r1 < self.capped_frac, BROOD,
                             np.where(r2 < pupa, PUPA,
                                      np.where(r2 < pupa + (1 - pupa) * 0.35, LARVA,
                                               np.where(r2 < pupa + (1 - pupa) * 0.55, EGG,
                                                        np.where(r2 < pupa + (1 - pupa) * 0.75, EMPTY,
                                                                 np.where(r2 < pupa + (1 - pupa) * 0.9, POLLEN,
                                                                          NECTAR))))))
        kind = np.where(in_nest, nest_kind, kind)
        kind = np.where(drone & in_nest, np.where(r1 < 0.85, DRONE, LARVA), kind)
        kind = np.where(drone & ~in_nest & (r1 < 0.3), DRONE, kind)
        if self.unbuilt:
            kind = np.where(self.unbuilt_noise(u, v) > self.unbuilt_level, -1, kind)
        kind = np.where(gap, -2, kind)
        return kind

    def _cap_states(self, kind, qi, ri):
        """Caps opened by the bees show the pupa: those brood cells become
        open PUPA cells (not counted)."""
        opened = _hash(qi, ri, self.rng_seed + 21) < self.factors["cap_opened"]
        return np.where(opened & ((kind == BROOD) | (kind == DRONE)), PUPA, kind).astype(np.int8)

    def _bee_parts(self):
        """Ellipses (cu, cv, angle, a, b, part) of every bee: 0 head, 1 thorax, 2 abdomen."""
        if getattr(self, "_parts", None) is None or len(self._parts[0]) != len(self.bees):
            parts = []
            for (bu, bv, ang, length, fat) in self.bees:
                ca, sa = math.cos(ang), math.sin(ang)
                for t, a, b, part in ((0.38, 0.11, 0.11, 0), (0.16, 0.15, 0.15 * fat, 1),
                                      (-0.2, 0.29, 0.17 * fat, 2)):
                    parts.append((bu + ca * t * length, bv + sa * t * length, ang, a * length, b * length, part))
            self._parts = (self.bees, parts)
        return self._parts[1]

    def _bee_cover(self, u, v, margin=0.0):
        cover = np.zeros(np.shape(u), bool)
        for (cu, cv, ang, a, b, _) in self._bee_parts():
            ca, sa = math.cos(ang), math.sin(ang)
            du, dv = u - cu, v - cv
            x = (ca * du + sa * dv) / (a + margin)
            y = (-sa * du + ca * dv) / (b + margin)
            cover |= x * x + y * y < 1
        return cover

    def _hand_cover(self, u, v):
        cover = np.zeros(np.shape(u), bool)
        for (hu, hv, a, b) in self.hands:
            cover |= ((u - hu) / a) ** 2 + ((v - hv) / b) ** 2 < 1
        return cover

    # ---------------------------------------------------------- rendering

    def render(self, view, width, height, ss=2, rng=None, post=True):
        """Renders the scene through `view` (output pixel -> photograph pixel).

        Returns a uint8 array [height, width, 3] (R, G, B).  The output pixel
        size in photograph pixels sets the amount of optical blur, noise and
        supersampling footprint.  Rendered in bands of rows, so the bees and
        hands are tested only against the bands they reach.
        """
        rng = rng if rng is not None else np.random.default_rng([self.seed, width, height, 11])
        # footprint of one output pixel in photograph pixels
        sx, sy = apply_h(view, np.array([0.0, 1.0, 0.0]), np.array([0.0, 0.0, 1.0]))
        px_size = math.sqrt(abs((sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0])))
        img = np.zeros((height, width, 3), np.float32)
        offs = [((i + 0.5) / ss - 0.5) for i in range(ss)]
        band = max(1, 65536 // max(width, 1))
        for r0 in range(0, height, band):
            r1 = min(height, r0 + band)
            ys, xs = np.mgrid[r0:r1, 0:width].astype(np.float32)
            for oy in offs:
                for ox in offs:
                    px, py = apply_h(view, xs + ox, ys + oy)
                    img[r0:r1] += self._shade(px, py, px_size)
        img /= ss * ss
        if post:
            img = self._post(img, px_size, rng)
        if getattr(self, "grey", False):
            img = to_grey(img)
        return img

    def _shade(self, px, py, px_size):
        h = self.h_photo_to_plane
        u, v = apply_h(h, px, py)
        u = u.astype(np.float32)
        v = v.astype(np.float32)
        out = self._background(px, py)
        if getattr(self, "frame_hidden", False):
            return self._bees_hands_and_light(out, u, v, px, py)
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
            # the bars' edges darker (their sides face away from the light)
            edge = np.minimum(np.minimum(np.abs(wv - self.top), np.abs(wv - (self.fh - self.bottom))),
                              np.minimum(np.abs(wu - x0), np.abs(wu - x1)))
            shade = shade * (1 - 0.25 * np.exp(-edge / 1.2) * (wu > 0) * (wu < self.fw))
            out[wood] = self.wood[None, :] * shade[:, None]
            if self.burr_amount > 0.05:
                self._burr(out, wood, wu, wv)
        comb = (u > x0) & (u < x1) & (v > y0) & (v < y1)
        if comb.any():
            out[comb] = self._comb(u[comb], v[comb], px_size)
            if self.wires:
                self._wires(out, comb, u[comb], v[comb])
        return self._bees_hands_and_light(out, u, v, px, py)

    def _bees_hands_and_light(self, out, u, v, px, py):
        """The bees and hands over what is drawn so far, then the light."""
        if len(self.bees):
            self._bees(out, u, v)
        if self.hands:
            self._hands(out, u, v)
        return self._light(out, px, py)

    def _light(self, out, px, py):
        x_rel = px / max(self.photo_w, 1) - 0.5
        y_rel = py / max(self.photo_h, 1) - 0.5
        light = self.brightness * (1 + self.light_grad[0] * x_rel + self.light_grad[1] * y_rel
                                   + self.light_amp * self.light_field(px * 0.5, py * 0.5) * 0.5)
        r2 = x_rel * x_rel + y_rel * y_rel
        light *= 1 - (0.35 + self.vignetting) * r2 / (0.5 + 0.5 * self.vignetting)
        if self.flash:
            light *= 0.75 + 0.9 * self.flash * np.exp(-r2 / 0.08)
        col = out * light[..., None] * self.tint
        if self.shadow is not None:
            cx, cy, c0, depth, soft = self.shadow
            d = cx * x_rel + cy * y_rel - c0
            s = 1 / (1 + np.exp(np.clip(-d / soft, -50, 50)))
            # the shadow side lit by the blue sky only
            col = col * (1 - depth * s)[..., None] * (1 + s[..., None] * np.array([-0.08, 0, 0.12], np.float32))
        return col

    def _background(self, px, py):
        k = self.bg_kind
        n = self.bg_noise(px * 0.05, py * 0.05)[..., None]
        f = self.bg_fine(px * 0.5, py * 0.5)[..., None]
        if k == 0:  # grass: blades
            blades = self.bg_fine(px * 2.5, py * 0.4)[..., None]
            base = np.array([70, 110, 40], np.float32) * (1 + 0.3 * n) + 25 * f + 30 * blades
        elif k == 1:  # a hive body: planks, the top bars of other frames in it
            plank = (np.floor(py / 180.0) % 2)[..., None]
            bars = (np.floor(px / 60.0) % 3 == 0)[..., None]
            base = self.bg_col * 0.5 + np.array([120, 95, 60], np.float32) * 0.6 * (1 + 0.1 * n) \
                - 20 * plank + 8 * f
            base = np.where(bars, base * 1.15, base * 0.45)
        elif k == 2:  # dark cloth
            base = self.bg_col * 0.25 + 10 * n + 4 * f
        elif k == 3:  # smooth gradient
            t = np.clip(py / max(self.photo_h, 1), 0, 1)[..., None]
            base = self.bg_col * (1 - t) + self.bg_col2 * t + 6 * f
        elif k == 4:  # soil
            base = np.array([110, 85, 60], np.float32) * (1 + 0.25 * n) + 18 * f
        elif k == 5:  # mottled
            base = self.bg_col * (1 + 0.35 * n) + self.bg_col2 * 0.2 * f
        else:  # a beekeeper's suit and gloves
            g = GLOVE_COLOURS[self.seed % len(GLOVE_COLOURS)]
            base = np.where(n > 0.2, g, np.array([225, 225, 215], np.float32)) * (1 + 0.08 * f)
        return np.broadcast_to(base, px.shape + (3,)).astype(np.float32).copy()

    def _burr(self, out, wood, wu, wv):
        """Burr comb: lumps of wax on the bars, more with the factor."""
        on_bar = (wu > 0) & (wu < self.fw)
        lump = on_bar & (self.burr(wu, wv) > 1.1 - 0.7 * self.burr_amount)
        if lump.any():
            tex = 0.85 + 0.25 * _hash(np.floor(wu[lump] * 1.5).astype(np.int64),
                                      np.floor(wv[lump] * 1.5).astype(np.int64), self.rng_seed + 31)
            sub = out[wood]
            sub[lump] = self.wax[None, :] * 1.05 * tex[:, None]
            out[wood] = sub

    def _wires(self, out, comb, u, v):
        """Frame wires across the comb, bright thin lines partly sunk in wax."""
        sub = out[comb]
        for wv in self.wires:
            d = np.abs(v - wv)
            on = d < 0.35
            if on.any():
                glint = 1 - d[on] / 0.35
                sub[on] = np.array([150, 150, 148], np.float32) * (0.7 + 0.6 * glint)[:, None]
        out[comb] = sub

    def _hands(self, out, u, v):
        for (hu, hv, a, b) in self.hands:
            if not ((u.min() < hu + a) and (u.max() > hu - a) and (v.min() < hv + b) and (v.max() > hv - b)):
                continue
            d = ((u - hu) / a) ** 2 + ((v - hv) / b) ** 2
            m = d < 1
            if m.any():
                out[m] = self.hand_col * (0.7 + 0.35 * np.sqrt(1 - d[m]))[:, None]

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
        kind = self._cap_states(kind, qi, ri)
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
        tilt = (dx * ld[0] + dy * ld[1]) * self.relief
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
        m = k == PUPA
        if m.any():
            # the white head of a pupa filling the cell, dark or purple eyes,
            # torn cap wax round the rim
            head = rad2[m] < 0.62
            eye = ((np.abs(dx[m]) - 0.33) ** 2 + (dy[m] + 0.1) ** 2) < 0.035
            eyec = np.array([70, 40, 60], np.float32) * (0.6 + 0.8 * c3[m])[:, None]
            pup = np.array([240, 236, 226], np.float32)[None, :] * (0.85 + 0.25 * np.sqrt(
                np.clip(1 - rad2[m] / 0.62, 0, 1)))[:, None]
            pup = np.where((eye & (c2[m] > 0.3))[:, None], eyec, pup)
            torn = (rad2[m] > 0.6) & (grain[m] > 0.4)
            cur = np.where(head[:, None], pup, out[m])
            out[m] = np.where(torn[:, None], self.cap[None, :] * 0.9, cur)
        m = k == NECTAR
        if m.any():
            amber = np.array([200, 150, 50], np.float32)
            base = out[m] * 0.6 + amber * 0.35 * (0.5 + c1[m])[:, None] * 0.6
            gl = self.factors["honey_gloss"]
            spot = np.exp(-((dx[m] - 0.3 * ld[0]) ** 2 + (dy[m] - 0.3 * ld[1]) ** 2) / (0.02 + 0.03 * gl))
            # a second reflection: the rim of the meniscus
            ring = np.exp(-((rr[m] - 0.75) ** 2) / 0.01) * np.clip(dx[m] * -ld[0] + dy[m] * -ld[1], 0, 1)
            out[m] = base + (120 + 180 * gl) * spot[:, None] + 90 * gl * ring[:, None]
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
            f = self.factors
            dome = np.clip(1 - rad2[m], 0, 1)
            sunken = _hash(qi[m], ri[m], self.rng_seed + 22) < f["cap_sunken"]
            holed = _hash(qi[m], ri[m], self.rng_seed + 23) < f["cap_perforated"]
            strength = np.where(k[m] == DRONE, 0.45, 0.25)
            relief = tilt[m] * np.where(k[m] == DRONE, 1.5, 1.0) * np.where(sunken, -1.0, 1.0)
            shade = 0.72 + strength * np.where(sunken, -0.6, 1.0) * dome + 0.22 * relief \
                + 0.18 * (grain[m] - 0.5) + 0.12 * (c1[m] - 0.5)
            # cap tone: the scene's, some cells towards a second tone
            mix = np.clip((c3[m] - (1 - 2 * f["cap_tone_spread"])) * 4, 0, 1)[:, None] \
                if f["cap_tone_spread"] > 0 else 0
            capc = (self.cap[None, :] * (1 - mix) + self.cap_alt[None, :] * mix) * (0.9 + 0.2 * c2[m])[:, None]
            capc = np.where((k[m] == DRONE)[:, None], capc * 0.85, capc)
            col = capc * shade[:, None]
            # a shiny cap: a highlight towards the light
            if self.shine > 0.02:
                hl = np.exp(-((dx[m] - 0.35 * ld[0]) ** 2 + (dy[m] - 0.35 * ld[1]) ** 2) / 0.05)
                col = col + (160 * self.shine * hl * (~sunken))[:, None]
            # a perforated cap: a small dark hole off the middle
            hole = holed & ((dx[m] - 0.15 * (c1[m] - 0.5)) ** 2 + (dy[m] - 0.15 * (c2[m] - 0.5)) ** 2
                            < (0.05 + 0.08 * c3[m]))
            col = np.where(hole[:, None], self.cell_floor[None, :] * 0.5, col)
            groove = hexd[m] > 0.9
            out[m] = np.where(groove[:, None], col * 0.7, col)
        capped = (k == BROOD) | (k == DRONE) | (k == HONEY)
        # walls: wax rims, thinner where cells are capped
        wall_here = wall & ~capped
        wall_here |= capped & (hexd > 1 - self.wall * 0.4)
        wax = self.wax[None, :] * (0.9 + 0.2 * grain[:, None]) * (1 + 0.12 * tilt[:, None])
        out = np.where(wall_here[:, None], wax, out)
        # foundation or transition comb: flat wax with the cell pattern pressed in
        out = np.where((k == -1)[:, None], self.wax[None, :] * (0.85 + 0.1 * (hexd > 0.85))[:, None], out)
        out = np.where((k == -2)[:, None], np.array([25, 20, 15], np.float32), out)
        return out

    def _bees(self, out, u, v):
        umin, umax, vmin, vmax = float(u.min()), float(u.max()), float(v.min()), float(v.max())
        for (cu, cv, ang, a, b, part) in self._bee_parts():
            if cu + a + 1 < umin or cu - a - 1 > umax or cv + a + 1 < vmin or cv - a - 1 > vmax:
                continue
            ca, sa = math.cos(ang), math.sin(ang)
            du, dv = u - cu, v - cv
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
        """The camera: defocus and motion blur, then the sensor's pixels
        (noise and JPEG at the photograph's own resolution, or at the lower
        one it was resampled from), at the output's scale."""
        from scipy.ndimage import gaussian_filter
        sigma = self.blur / max(px_size, 1e-6)
        if sigma > 0.25:
            img = gaussian_filter(img, (sigma, sigma, 0), mode="nearest")
        length = self.motion[0] / max(px_size, 1e-6)
        if length > 1.0:
            img = motion_blur(img, min(length, 40.0), self.motion[1])
        # one sensor pixel in output pixels
        grain = self.resample / max(px_size, 1e-6)
        h, w = img.shape[:2]
        small = grain > 1.2 and h / grain >= 8 and w / grain >= 8
        if small:
            img = resize(img, int(round(w / grain)), int(round(h / grain)))
        noise = self.noise / max(1.0, px_size / self.resample)
        img = img + rng.normal(0, noise, img.shape).astype(np.float32)
        img = np.clip(img, 0, 255).astype(np.uint8)
        if self.jpeg < 95:
            img = jpeg_roundtrip(img, max(self.jpeg, int(self.jpeg + 10 * math.log2(max(px_size, 1)))))
        if small:
            img = np.clip(resize(img.astype(np.float32), w, h), 0, 255).astype(np.uint8)
        return img


def to_grey(img):
    """The luminance of uint8 RGB pixels (ITU-R 601: 299, 587 and 114 in
    1000, rounded) in all three channels, as a grey picture reads in the
    program.  Grey (128) stays grey."""
    rgb = np.asarray(img, np.uint32)
    y = ((rgb[..., 0] * 299 + rgb[..., 1] * 587 + rgb[..., 2] * 114 + 500) // 1000).astype(np.uint8)
    return np.repeat(y[..., None], 3, axis=-1)


def motion_blur(img, length, angle):
    """img [H, W, 3] float averaged along a line of `length` output pixels."""
    from scipy.ndimage import shift
    n = max(2, int(math.ceil(length)))
    acc = np.zeros_like(img)
    for i in range(n):
        t = (i / (n - 1) - 0.5) * length
        acc += shift(img, (t * math.sin(angle), t * math.cos(angle), 0), order=1, mode="nearest")
    return acc / n


def resize(img, width, height):
    """Bilinear resize of a [H, W, 3] array (PIL, per channel in float)."""
    from PIL import Image
    chans = [np.asarray(Image.fromarray(np.ascontiguousarray(img[..., c], np.float32), mode="F")
                        .resize((width, height), Image.BILINEAR)) for c in range(3)]
    return np.stack(chans, -1).astype(np.float32)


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


def lies_on_its_side(area):
    """Whether an area (x, y, w, h) stands taller than wide, and so lies on
    its side in the cell network's working image (`working_view`)."""
    return area[3] > area[2]


# Exchanges x and y: the view of an area drawn lying on its side.
AXES_EXCHANGED = np.array([[0.0, 1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])


def working_view(area, out_w=1024, out_h=512):
    """The cell network's working image of an area (x, y, w, h) of the
    photograph: the whole area scaled to fit within out_w x out_h, centred.
    Returns (view, scale, box) with box = the area's (x0, y0, x1, y1) in
    output pixels; `render_working` paints everything outside it grey, so
    only the area is searched and none of it is cut off.  An area taller
    than wide (a frame standing in a photograph stored a quarter turned)
    lies on its side, its axes exchanged, as the program draws it: at the
    scale of the same frame lying."""
    x, y, w, h = area
    if lies_on_its_side(area):
        view, s, box = working_view((y, x, h, w), out_w, out_h)
        return AXES_EXCHANGED @ view, s, box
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
    0.4 of the pitch, never below 5 px (half the pitch below a 10 px pitch)
    nor above 10 px, at every brood centre, so that the program's smoothing
    leaves one maximum per cell well above 0.7.

    The smoothing (weights exp(-i^2 / 2.2^2)) spreads a peak over about
    3 px: a perfect output with peaks of radius 2.8 comes out at 0.69 and no
    cell is found; radius 4 keeps 0.87 for a cell with no capped neighbour,
    which a real output, a little lower and narrower, loses; radius 5 keeps
    0.94 there.  Below a 10 px pitch radius 5 overlaps the neighbours:
    smoothed, the wall between two cells stays at 0.83 of 0.94 at 8 px, and a
    network's output there merged into plateaus that held one maximum for
    several cells; half the pitch keeps the walls under the threshold (0.65
    at 8 px, the centre at 0.88).  In
    close-ups (pitch above 25 px) the peak stays at 10 px: a wider flat top
    would leave the network's small ripples on it as several maxima, 6 px
    apart, in one cell."""
    t = np.zeros((height, width), np.float32)
    rad = min(max(0.4 * pitch_px, min(5.0, 0.5 * pitch_px)), 10.0)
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


# Cell pitch in the working image of the training crops: a whole frame fitted
# into 1024 x 512 puts its cells 11 to 16 px apart; close-ups (part of a comb
# filling the picture, about 14 to 27 cells across a 4:3 photograph) 25 to 48.
CROP_PITCH = (8.0, 25.0)
# Crops of the smallest pitches a whole frame reaches (a frame filling a wide
# picture), where neighbouring cells' peaks come closest.
SMALL_PITCH = (7.5, 11.0)
CLOSE_UP_PITCH = (25.0, 48.0)


def _training_view(seed, size, rng, pitch_range=CROP_PITCH, wide_share=WIDE_SHARE):
    """The scene, view and working-image pitch of a training crop; draws from
    rng exactly what the crop's placement needs, before any rendering."""
    scene = Scene(seed, wide_share=wide_share)
    pitch_w = math.exp(rng.uniform(math.log(pitch_range[0]), math.log(pitch_range[1])))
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


def training_crop(seed, size=256, rng=None, pitch_range=CROP_PITCH, wide_share=WIDE_SHARE):
    """One training sample of the cell network: (image uint8 [size, size, 3],
    target float32 [size, size], centres (xs, ys), pitch in pixels)."""
    rng = rng if rng is not None else np.random.default_rng([seed, 31])
    scene, view, pitch_w = _training_view(seed, size, rng, pitch_range, wide_share)
    img = scene.render(view, size, size, ss=2, rng=rng)
    target, centres = _crop_target(scene, view, size, pitch_w)
    return img, target, centres, pitch_w


def training_crop_target(seed, size=256, pitch_range=CROP_PITCH, wide_share=WIDE_SHARE):
    """The target `training_crop(seed, size, pitch_range=..., wide_share=...)`
    gives, without rendering."""
    scene, view, pitch_w = _training_view(seed, size, np.random.default_rng([seed, 31]), pitch_range,
                                          wide_share)
    return _crop_target(scene, view, size, pitch_w)[0]
