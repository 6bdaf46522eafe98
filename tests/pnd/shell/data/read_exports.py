"""Reads the files of a training export knowing only their formats.

Given the manifest the test writes (the export folder and settings, every
source's image, name and labels), it checks what a training program that
never saw the exporter would rely on, and prints one line per fault; no
output means every file reads right.
"""
import hashlib
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageOps

faults = []


def fault(text):
    faults.append(text)


def md5part(text, suffix):
    return hashlib.md5(text.encode("utf-8")).hexdigest()[:16] + suffix


TURN_BY_TAG = False


def source_image(path):
    """The photograph as the program shows it: turned by its tag or not."""
    with Image.open(path) as im:
        im.load()
        return ImageOps.exif_transpose(im) if TURN_BY_TAG else im.copy()


def fitted(w, h, bw, bh):
    ew, eh = bw, bh
    if ew * h < eh * w:
        eh = int((ew * h) / w)
    else:
        ew = int((eh * w) / h)
    return max(ew, 1), max(eh, 1)


def load_rgb(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"), dtype=np.float64)


def shift_error(a, b, dx, dy):
    """Mean absolute difference of a and b with b shifted by (dx, dy)."""
    h, w = a.shape[:2]
    ya, yb = max(0, dy), max(0, -dy)
    xa, xb = max(0, dx), max(0, -dx)
    hh, ww = h - abs(dy), w - abs(dx)
    if hh <= 2 or ww <= 2:
        return 0.0
    return float(np.abs(a[ya:ya + hh, xa:xa + ww] - b[yb:yb + hh, xb:xb + ww]).mean())


def compare_pixels(what, got, want, tolerance):
    if got.shape != want.shape:
        fault(f"{what}: {got.shape[1]}x{got.shape[0]}, expected {want.shape[1]}x{want.shape[0]}")
        return
    e0 = shift_error(got, want, 0, 0)
    if e0 > tolerance:
        fault(f"{what}: pixels differ from the source by {e0:.1f} on average")
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        if min(got.shape[:2]) > 8 and shift_error(got, want, dx, dy) < e0 * 0.8:
            fault(f"{what}: matches the source better shifted by ({dx}, {dy})")
            return


def export_points(points, ew, eh, w, h, up):
    return [(x * ew / w, ((h - y) if up else y) * eh / h) for x, y in points]


def polygon_mask(points, ew, eh):
    im = Image.new("L", (ew, eh), 0)
    if len(points) >= 2:
        ImageDraw.Draw(im).polygon([(x - 0.5, y - 0.5) for x, y in points], fill=255)
    return np.asarray(im) > 0


def away_from_edges(a, reach=1):
    """True where the pixels within `reach` of a pixel hold one value."""
    p = np.pad(a, reach, mode="edge")
    same = np.ones(a.shape, bool)
    for dy in range(2 * reach + 1):
        for dx in range(2 * reach + 1):
            same &= p[dy:dy + a.shape[0], dx:dx + a.shape[1]] == a
    return same


def agreement(what, got, want, min_iou=0.8):
    inter = np.logical_and(got, want).sum()
    union = np.logical_or(got, want).sum()
    if union == 0:
        return
    if inter / union < min_iou:
        fault(f"{what}: drawing covers {got.sum()} pixels, expected {want.sum()}, overlap {inter / union:.2f}")


def graded(points_list, ew, eh):
    acc = np.zeros((eh, ew), np.uint8)
    for pts in points_list:
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        minx, maxx, miny, maxy = min(xs), max(xs), min(ys), max(ys)
        mx, my = (minx + maxx) * 0.5, (miny + maxy) * 0.5
        border = int((maxy - miny) * 0.1)
        for b in range(-border, border):
            q = [(x + (-1 if mx > x else 1) * b, y + (-1 if my > y else 1) * b) for x, y in pts]
            m = polygon_mask(q, ew, eh)
            value = int(128 - (b * 127) / border + 0.5)
            acc[m] = np.maximum(acc[m], value)
    return acc


def read_summary(path):
    """The summary an export wrote; None, with the fault noted, when it
    cannot be read."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except Exception as e:
        fault(f"summary {path}: {e}")
        return None


def check_dataset(man):
    d = man["dir"]
    up = man["invertY"]
    summary = read_summary(os.path.join(d, man["modelName"] + ".json"))
    if summary is None:
        return
    for key, want in (("modelName", man["modelName"]), ("expWidth", man["expWidth"]),
                      ("expHeight", man["expHeight"])):
        if summary.get(key) != want:
            fault(f"summary {key}: {summary.get(key)!r}, expected {want!r}")
    records = summary.get("data", [])
    sources = man["sources"]
    if len(records) != len(sources):
        fault(f"summary lists {len(records)} images, expected {len(sources)}")
    cats = man["categories"]
    for src, rec in zip(sources, records):
        n = src["name"]
        w, h = source_image(src["image"]).size
        hires = man.get("keepOriginal", False)
        ew, eh = (w, h) if hires else fitted(w, h, man["expWidth"], man["expHeight"])
        p = src["image"]
        ext = ".png" if p.endswith("png") else ".jpg"
        want_name = p if hires else n + "_" + md5part(f"{ew} {eh} {p}", ext)
        if rec.get("srcName") != want_name:
            fault(f"{n}: srcName {rec.get('srcName')!r}, expected {want_name!r}")
        img_path = os.path.join(d, rec.get("srcName", ""))
        if hires:
            pass  # the photograph itself
        elif not os.path.isfile(img_path):
            fault(f"{n}: no image file {img_path}")
        else:
            with Image.open(img_path) as im:
                fmt = im.format
                size = im.size
            if fmt != ("PNG" if ext == ".png" else "JPEG"):
                fault(f"{n}: image is {fmt}")
            if size != (ew, eh):
                fault(f"{n}: image {size}, expected {(ew, eh)}")
            else:
                want = np.asarray(source_image(src["image"]).convert("RGB").resize((ew, eh), Image.BOX),
                                  dtype=np.float64)
                compare_pixels(f"{n}: exported image", load_rgb(img_path), want, 40)
        names = rec.get("targetNames", [])
        boxes = rec.get("targetBoxes", [])
        lines = rec.get("targetLines", [])
        want_boxes, want_lines, masks = [], [], []
        box_id = 0
        for c in cats:
            polys = [pp for pp, t in zip(src["polys"], src["polyTypes"]) if t == c["id"]]
            mode = c["export"]
            if mode in ("ExpBordered", "ExpBinary", "ExpTSeg"):
                masks.append((c, polys))
            elif mode == "ExpAABBDir":
                for pp in polys:
                    e = export_points(pp, ew, eh, w, h, up)
                    xs = [q[0] for q in e]
                    ys = [q[1] for q in e]
                    want_boxes.append({"h": max(ys) - min(ys), "w": max(xs) - min(xs),
                                       "cx": (min(xs) + max(xs)) * 0.5, "cy": (min(ys) + max(ys)) * 0.5,
                                       "id": box_id,
                                       "dir": math.atan2(pp[1][1] - pp[0][1], pp[1][0] - pp[0][0])})
                box_id += 1
            if c["type"] == "line":
                for pp in polys:
                    if len(pp) == 2:
                        e = export_points(pp, ew, eh, w, h, up)
                        want_lines.append([e[0][0], e[0][1], e[1][0], e[1][1]])
        if boxes != want_boxes:
            fault(f"{n}: targetBoxes {boxes}, expected {want_boxes}")
        if ("targetBoxes" in rec) != bool(want_boxes):
            fault(f"{n}: targetBoxes present {'targetBoxes' in rec}")
        if lines != want_lines:
            fault(f"{n}: targetLines {lines}, expected {want_lines}")
        if len(names) != len(masks):
            fault(f"{n}: {len(names)} mask names, expected {len(masks)}")
            continue
        seen = set()
        for name, (c, polys) in zip(names, masks):
            what = f"{n}: mask of {c['name']}"
            if hires and polys and name != n + ".png" and not name.startswith(n + "_"):
                fault(f"{what}: name {name}")
            if name in seen:
                continue  # a second category naming the first one's file
            seen.add(name)
            if not polys and name != n + "_" + md5part(f"empty {ew} {eh}", ".png"):
                fault(f"{what}: name {name}")
            mpath = os.path.join(d, name)
            if not os.path.isfile(mpath):
                fault(f"{what}: no file {name}")
                continue
            with Image.open(mpath) as im:
                if im.format != "PNG" or im.size != (ew, eh):
                    fault(f"{what}: {im.format} {im.size}, expected PNG {(ew, eh)}")
                    continue
                a = np.asarray(im.convert("L"))
            e = [export_points(pp, ew, eh, w, h, up) for pp in polys]
            if not polys:
                if a.any():
                    fault(f"{what}: empty mask has marks")
            elif c["export"] == "ExpBordered":
                want = graded(e, ew, eh)
                # Where a fill covers an edge pixel is the drawing kit's
                # affair: pixels next to a change of value are not compared.
                differ = (np.abs(a.astype(int) - want.astype(int)) > 40) & away_from_edges(want)
                if differ.sum() > 0.02 * (want > 0).sum() or (a == 255).sum() < 0.7 * (want == 255).sum():
                    fault(f"{what}: graded border differs at {differ.sum()} pixels")
            elif c["type"] == "line" and c["export"] == "ExpTSeg":
                want = np.zeros((eh, ew), bool)
                for pts in e:
                    (x0, y0), (x1, y1) = pts
                    dx, dy = x1 - x0, y1 - y0
                    ln = math.hypot(dx, dy)
                    dx, dy = dx * c["width"] / ln, dy * c["width"] / ln
                    want |= polygon_mask([(x0 - dy, y0 + dx), (x0 + dy, y0 - dx),
                                          (x1 + dy, y1 - dx), (x1 - dy, y1 + dx)], ew, eh)
                agreement(what, a > 0, want, 0.6)
            else:
                want = np.zeros((eh, ew), bool)
                for pts in e:
                    want |= polygon_mask(pts, ew, eh)
                agreement(what, a > 0, want)


def check_classes(man):
    d = man["dir"]
    summary = read_summary(os.path.join(d, man["listName"] + ".json"))
    if summary is None:
        return
    classes = man["classes"]
    for key, want in (("classes", classes), ("expWidth", man["expWidth"]), ("expHeight", man["expHeight"])):
        if summary.get(key) != want:
            fault(f"summary {key}: {summary.get(key)!r}, expected {want!r}")
    for key in ("procWidth", "procHeight", "modelName"):
        if key in summary:
            fault(f"class summary holds {key}")
    for c in classes:
        if not os.path.isdir(os.path.join(d, c)):
            fault(f"no folder for the class {c}")
    want_records = []
    for src in man["sources"]:
        c = src["imageClass"]
        if c is None or c not in classes:
            continue
        w, h = source_image(src["image"]).size
        ew, eh = fitted(w, h, man["expWidth"], man["expHeight"])
        p = src["image"]
        ext = ".png" if p.endswith("png") else ".jpg"
        name = c + "/" + src["name"] + "_" + md5part(f"{ew} {eh} {p}", ext)
        want_records.append({"image": name, "className": c, "origin": src["origin"], "classId": classes.index(c)})
        ipath = os.path.join(d, name)
        if not os.path.isfile(ipath):
            fault(f"{src['name']}: no image {name}")
            continue
        with Image.open(ipath) as im:
            if im.size != (ew, eh) or im.format != ("PNG" if ext == ".png" else "JPEG"):
                fault(f"{src['name']}: {im.format} {im.size}, expected {(ew, eh)}")
                continue
        want = np.asarray(source_image(p).convert("RGB").resize((ew, eh), Image.BOX), dtype=np.float64)
        compare_pixels(f"{src['name']}: class image", load_rgb(ipath), want, 40)
    if summary.get("data") != want_records:
        fault(f"summary data {summary.get('data')}, expected {want_records}")
    listed = {r["image"] for r in want_records}
    for c in classes:
        folder = os.path.join(d, c)
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if c + "/" + f not in listed:
                fault(f"{c}/{f} written but not listed")


COLOURS = [0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0xFFFFFF]
CLASS_NAMES = ["From", "To", "Edge", "Block", "On Core", "Big From", "Big To"]


def rgb(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255)


def find_angle(points, height, up):
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    if up:
        my = height - my
    best, length, angle = 1e20, 0.0, 0.0
    for deg in range(180):
        t = deg * math.pi / 180
        c = math.cos(t)
        s = math.sin(-t) if up else math.sin(t)
        us = [c * x + s * y for x, y in points]
        vs = [-s * x + c * y for x, y in points]
        width = max(vs) - min(vs)
        if width < best:
            best, length, angle = width, max(us) - min(us), t
    return mx, my, length, best, angle


def bilinear(pixels, xs, ys):
    """Samples at image points (pixel centres at +0.5), zero outside."""
    h, w = pixels.shape[:2]
    x = xs - 0.5
    y = ys - 0.5
    x0 = np.floor(x).astype(int)
    y0 = np.floor(y).astype(int)
    fx = (x - x0)[..., None]
    fy = (y - y0)[..., None]
    out = np.zeros(xs.shape + (3,))
    for dy, wy in ((0, 1 - fy), (1, fy)):
        for dx, wx in ((0, 1 - fx), (1, fx)):
            xi, yi = x0 + dx, y0 + dy
            inside = (xi >= 0) & (xi < w) & (yi >= 0) & (yi < h)
            v = np.zeros(xs.shape + (3,))
            v[inside] = pixels[yi[inside], xi[inside]]
            out += v * wx * wy
    return out


def rotated_patch(pixels, info):
    mx, my = info[0], info[1]
    w, h = int(info[2]), int(info[3])
    if w < 1 or h < 1:
        return None
    a = info[4] + math.pi
    c, s = math.cos(a), math.sin(a)
    tx = w / 2 - (c * mx + s * my)
    ty = h / 2 - (-s * mx + c * my)
    v, u = np.mgrid[0:h, 0:w] + 0.5
    # the inverse of (x, y) -> (c x + s y + tx, -s x + c y + ty)
    pu, pv = u - tx, v - ty
    xs = c * pu - s * pv
    ys = s * pu + c * pv
    return bilinear(pixels, xs, ys)


def check_single(man):
    d = man["dir"]
    up = man["invertY"]
    chosen = next(c for c in man["categories"] if c["name"] == man["mode"])
    n = 0
    for src in man["sources"]:
        polys = [pp for pp, t in zip(src["polys"], src["polyTypes"]) if t == chosen["id"] and len(pp) >= 2]
        if not polys:
            continue
        image = source_image(src["image"]).convert("RGB")
        pixels = np.asarray(image, dtype=np.float64)
        for pp in polys:
            want = rotated_patch(pixels, find_angle(pp, image.size[1], up))
            if want is None:
                continue
            path = os.path.join(d, f"img{n}.jpg")
            if not os.path.isfile(path):
                fault(f"{src['name']}: no patch img{n}.jpg")
            else:
                compare_pixels(f"{src['name']}: turned patch img{n}.jpg", load_rgb(path), want, 30)
            n += 1
    try:
        with open(os.path.join(d, "strings.json"), encoding="utf-8") as f:
            if f.read() != "{}":
                fault("strings.json of the single-class mode is not {}")
    except OSError as e:
        fault(f"strings.json: {e}")


def check_subrects(man):
    if man["mode"] not in ("from/to", "from/to/edge/block/core"):
        check_single(man)
        return
    d = man["dir"]
    up = man["invertY"]
    full = man["mode"] == "from/to/edge/block/core"
    slots = [None] * 7
    for c in man["categories"]:
        for pos, nm in enumerate(CLASS_NAMES):
            if c["name"] == nm and (pos < 2 or full):
                slots[pos] = c
    strings_want = {}
    n = 0
    m = 0
    for src in man["sources"]:
        image = None
        qualifying = []
        for poly, t in zip(src["polys"], src["polyTypes"]):
            pos = next((k for k, c in enumerate(slots) if c and c["id"] == t), -1)
            if pos < 0 or len(poly) < 2:
                continue
            qualifying.append((poly, pos))
        if not qualifying:
            continue
        image = source_image(src["image"]).convert("RGB")
        w, h = image.size
        pixels = np.asarray(image, dtype=np.float64)
        for poly, pos in qualifying:
            texts = src["texts"]
            nearest = None
            for t in texts:
                dd = (t["x"] - poly[0][0]) ** 2 + (t["y"] - poly[0][1]) ** 2
                if nearest is None or dd < nearest[0]:
                    nearest = (dd, t["text"])
            if not man["doSubs"] or nearest is None:
                continue
            number = n
            n += 1
            xs = [x for x, _ in poly]
            rs = [(h - y) if up else y for _, y in poly]
            x0, x1, r0, r1 = int(min(xs)), int(max(xs)), int(min(rs)), int(max(rs))
            if not (r0 < r1 and x0 < x1):
                continue
            strings_want[str(number)] = nearest[1]
            path = os.path.join(d, f"img{number}.jpg")
            if not os.path.isfile(path):
                fault(f"{src['name']}: no patch img{number}.jpg")
                continue
            want = np.zeros((r1 - r0, x1 - x0, 3))
            cy0, cy1, cx0, cx1 = max(r0, 0), min(r1, h), max(x0, 0), min(x1, w)
            if cy0 < cy1 and cx0 < cx1:
                want[cy0 - r0:cy1 - r0, cx0 - x0:cx1 - x0] = pixels[cy0:cy1, cx0:cx1]
            compare_pixels(f"{src['name']}: patch img{number}.jpg", load_rgb(path), want, 30)
        if man["doLabels"]:
            mask_set(man, src, image, qualifying, m, up)
            m += 1
    path = os.path.join(d, "strings.json")
    try:
        with open(path, encoding="utf-8") as f:
            got = json.load(f)
        if got != strings_want:
            fault(f"strings.json {got}, expected {strings_want}")
    except Exception as e:
        fault(f"strings.json: {e}")
    if man["doSubs"]:
        extra = sorted(f for f in os.listdir(d) if f.startswith("img") and f[3:-4] not in strings_want)
        if extra:
            fault(f"patches without a text: {extra}")


def mask_set(man, src, image, qualifying, m, up):
    md = os.path.join(man["dir"], "masks")
    w, h = image.size
    fw, fh = (1024, int(1024 * h / w)) if 1024 * h < 768 * w else (int(768 * w / h), 768)
    sx, sy = fw / w, fh / h
    want_tag = Image.new("RGB", (fw, fh), (0, 0, 0))
    want_dir = Image.new("L", (fw, fh), 128)
    for poly, pos in qualifying:
        pts = [(x * sx, ((h - y) if up else y) * sy) for x, y in poly]
        ImageDraw.Draw(want_tag).polygon([(x - 0.5, y - 0.5) for x, y in pts], fill=rgb(COLOURS[pos]))
        if len(pts) >= 3:
            dd = math.hypot(pts[-1][0] - pts[0][0], pts[-1][1] - pts[0][1])
            if dd > 0:
                g = int((pts[-1][0] - pts[0][0]) / dd * 127 + 128)
                ImageDraw.Draw(want_dir).polygon([(x - 0.5, y - 0.5) for x, y in pts], fill=g)
    for name, want, mode in ((f"img{m}.jpg", None, "JPEG"), (f"tag{m}.png", want_tag, "PNG"),
                             (f"xdir{m}.png", want_dir, "PNG")):
        path = os.path.join(md, name)
        what = f"{src['name']}: masks/{name}"
        if not os.path.isfile(path):
            fault(f"{what}: missing")
            continue
        with Image.open(path) as im:
            if im.format != mode or im.size != (fw, fh):
                fault(f"{what}: {im.format} {im.size}, expected {mode} {(fw, fh)}")
                continue
            got = np.asarray(im.convert("RGB" if want is None or want.mode == "RGB" else "L"), dtype=np.float64)
        if want is None:
            ref = np.asarray(image.resize((fw, fh), Image.BOX), dtype=np.float64)
            compare_pixels(what, got, ref, 40)
        else:
            ref = np.asarray(want, dtype=np.float64)
            key = ref if ref.ndim == 2 else ref @ np.array([65536.0, 256.0, 1.0])
            differ = np.abs(got - ref).reshape(got.shape[0], got.shape[1], -1).max(axis=2) > 2
            # The fill's edge pixels are blended (anti-aliased).
            differ &= away_from_edges(key, 2)
            if differ.any():
                fault(f"{what}: differs at {differ.sum()} pixels away from the outlines")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        man = json.load(f)
    global TURN_BY_TAG
    TURN_BY_TAG = man.get("turnByTag", False)
    {"dataset": check_dataset, "subrects": check_subrects, "classes": check_classes}[man["kind"]](man)
    for line in faults:
        print(line)


main()
