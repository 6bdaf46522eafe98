#!/usr/bin/python3
"""Trains the two networks on synthetic photographs and exports them.

Usage: train.py [--seed N] [--cell-minutes M] [--tray-minutes M] [--work DIR]
                [--assets DIR] [--threads T] [--until HH:MM] [--resume]

Training scenes use seeds from TRAIN_SEED_BASE up; the held-out evaluation
uses seeds below it (see evaluate), so the two never meet.  Checkpoints and
data stay in --work (not part of the repository); the exported files go to
--assets/networks and the manifest beside this script.

Generated data is cached in --work (one .npz per network, named after the
seed range and generator version), so a later stage with the same seeds
skips generation.  Every network saves its weights (NAME.pt) and optimiser
state (NAME.opt.pt) to --work every 20 steps and at the end; --resume
continues from them (weights, optimiser and step count), e.g.

  nice -n 19 /usr/bin/python3 tools/train/train.py --stage 2 --resume \
      --cell-minutes 60 --tray-minutes 20

(--init DIR takes only the weights of an earlier run.)  --until HH:MM (UTC)
cuts every network's minutes so training ends by then; the time left is
shared in proportion to the asked minutes.  A file named STOP in --work
ends training at the next step (the network is then saved and exported).
"""

import argparse
import functools
import json
import math
import multiprocessing as mp
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import export  # noqa: E402
import widen  # noqa: E402
import nets  # noqa: E402
import synth  # noqa: E402

TRAIN_SEED_BASE = 1_000_000
THREADS = 4  # at most: the machine is shared
CELL_CROP = 256
TRAY_W, TRAY_H = 512, 384
PEAK_WEIGHT = 2.0
PEAK_FLOOR = 0.02  # the peak loss's least divisor, as a share of the batch's pixels
GRAD_CLIP = 5.0  # largest gradient norm of a step


def _cell_sample(seed, pitch_range=synth.CROP_PITCH, wide_share=synth.WIDE_SHARE):
    img, target, _, _ = synth.training_crop(seed, CELL_CROP, pitch_range=pitch_range, wide_share=wide_share)
    return img, (target * 255).astype(np.uint8)


def _cell_target(seed, pitch_range=synth.CROP_PITCH, wide_share=synth.WIDE_SHARE):
    return (synth.training_crop_target(seed, CELL_CROP, pitch_range, wide_share) * 255).astype(np.uint8)


# cell network samples of close-ups: cells 25 to 48 px apart
_cell_close_sample = functools.partial(_cell_sample, pitch_range=synth.CLOSE_UP_PITCH)
_cell_close_target = functools.partial(_cell_target, pitch_range=synth.CLOSE_UP_PITCH)

# cell network samples of the hard mix (synth.HARD_WIDE_SHARE)
_cell_hard_sample = functools.partial(_cell_sample, wide_share=synth.HARD_WIDE_SHARE)
_cell_hard_target = functools.partial(_cell_target, wide_share=synth.HARD_WIDE_SHARE)

# cell network samples at the smallest pitches (synth.SMALL_PITCH), of the
# mix and of the hard mix
_cell_small_sample = functools.partial(_cell_sample, pitch_range=synth.SMALL_PITCH)
_cell_small_target = functools.partial(_cell_target, pitch_range=synth.SMALL_PITCH)
_cell_small_hard_sample = functools.partial(_cell_sample, pitch_range=synth.SMALL_PITCH,
                                            wide_share=synth.HARD_WIDE_SHARE)
_cell_small_hard_target = functools.partial(_cell_target, pitch_range=synth.SMALL_PITCH,
                                            wide_share=synth.HARD_WIDE_SHARE)


def _tray_scene_sample(scene):
    img, _ = synth.render_tray_input(scene, TRAY_W, TRAY_H)
    return img, (synth.tray_target(scene, TRAY_W, TRAY_H) * 255).astype(np.uint8)


def _tray_sample(seed):
    return _tray_scene_sample(synth.Scene(seed))


def _tray_target(seed):
    return (synth.tray_target(synth.Scene(seed), TRAY_W, TRAY_H) * 255).astype(np.uint8)


def _tray_full_sample(seed):
    """A frame locator sample of a scene capped from edge to edge."""
    return _tray_scene_sample(synth.Scene(seed).fill_with_brood())


def _tray_turned_sample(seed):
    """A frame locator sample of a picture stored a quarter turned, as a
    camera held upright stores it when its orientation tag is not applied:
    the frame stands in the pixels and the fitted input is taller than wide."""
    return _tray_scene_sample(synth.Scene(seed).turned())


def _tray_cut_sample(seed):
    """A frame locator sample of a photograph cut down to the frame or its
    comb, as users crop pictures before counting: the comb fills most or all
    of the picture, whatever its proportions."""
    return _tray_scene_sample(synth.Scene(seed).cut_to_frame())


def _tray_close_sample(seed):
    """A frame locator sample of a close-up (the comb filling most or all of
    the picture)."""
    return _tray_scene_sample(synth.Scene(seed).close_up())


def _tray_close_turned_sample(seed):
    """A frame locator sample of a close-up stored a quarter turned."""
    return _tray_scene_sample(synth.Scene(seed).close_up().turned())


# A no-frame sample keeps the frame's bees and hands in the picture with this
# chance (`Scene.without_frame(keep_loose=True)`), else shows the background
# alone.  Its scene takes each family wide with the hard mix's chance, so
# the backgrounds come under every light and camera the generator draws.
NO_FRAME_LOOSE_SHARE = 0.4


def _tray_no_frame_sample(seed):
    """A frame locator sample of a picture without a frame.  Its target is
    empty: there is no comb to mark.  What the program's rectangle search
    needs of the map there, to answer the whole picture, is asked by
    `whole_picture_loss`."""
    loose = np.random.default_rng([int(seed), 53]).random() < NO_FRAME_LOOSE_SHARE
    img, _ = synth.render_tray_input(synth.Scene(seed, wide_share=synth.HARD_WIDE_SHARE).without_frame(keep_loose=loose),
                                     TRAY_W, TRAY_H)
    return img, np.zeros((TRAY_H, TRAY_W), np.uint8)


def generate(fn, seeds, procs):
    with mp.Pool(procs) as pool:
        out = pool.map(fn, seeds, chunksize=8)
    return np.stack([o[0] for o in out]), np.stack([o[1] for o in out])


def cached(work, name, fn, target_fn, first, count, procs, log):
    """The samples of seeds [first, first + count), from the cache in work
    when it holds them, else generated and stored there.  Images rendered by
    an earlier generator version with the same pixels (synth.RENDER_VERSION)
    are kept and only their targets made again."""
    def path_of(version):
        return os.path.join(work, "%s_%d_%d_v%s.npz" % (name, first, first + count, version))
    path = path_of(synth.GENERATOR_VERSION)
    if os.path.exists(path):
        with np.load(path) as d:
            log("%s: %d samples from %s" % (name, count, path))
            return d["x"], d["t"]
    rendered = path_of(synth.RENDER_VERSION)
    if target_fn and os.path.exists(rendered):
        with np.load(rendered) as d:
            x = d["x"]
        log("%s: %d images from %s, targets made again" % (name, count, rendered))
        with mp.Pool(procs) as pool:
            t = np.stack(pool.map(target_fn, range(first, first + count), chunksize=8))
    else:
        x, t = generate(fn, range(first, first + count), procs)
    np.savez(path + ".part.npz", x=x, t=t)
    os.replace(path + ".part.npz", path)
    return x, t


def grey_margins(xb, tb, rng, p=0.3):
    """The program's working image is grey (128) outside the processing area:
    on a share p of the crops, paints one or two sides grey from a random
    cut on and clears the target there, so the network meets such edges."""
    n, h, w = tb.shape
    for i in np.nonzero(rng.random(n) < p)[0]:
        for side in rng.choice(4, size=int(rng.integers(1, 3)), replace=False):
            if side == 0:
                c = int(rng.integers(w // 10, w * 9 // 10))
                xb[i, :, :c], tb[i, :, :c] = 128, 0
            elif side == 1:
                c = int(rng.integers(w // 10, w * 9 // 10))
                xb[i, :, c:], tb[i, :, c:] = 128, 0
            elif side == 2:
                c = int(rng.integers(h // 10, h * 9 // 10))
                xb[i, :c], tb[i, :c] = 128, 0
            else:
                c = int(rng.integers(h // 10, h * 9 // 10))
                xb[i, c:], tb[i, c:] = 128, 0


def _smoothing_kernel(sigma=2.2):
    """The program's map smoothing (weights exp(-i^2 / sigma^2), radius
    int(2.5 sigma)) as a normalised 1-D kernel."""
    r = int(2.5 * sigma)
    w = torch.exp(-torch.arange(-r, r + 1, dtype=torch.float32) ** 2 / sigma ** 2)
    return w / w.sum()


SMOOTH = _smoothing_kernel()


def smoothed(p):
    """p [N, 1, H, W] smoothed as the program does, weights renormalised at
    the borders."""
    r = len(SMOOTH) // 2
    kx, ky = SMOOTH.view(1, 1, 1, -1), SMOOTH.view(1, 1, -1, 1)
    num = F.conv2d(F.conv2d(p, kx, padding=(0, r)), ky, padding=(r, 0))
    ones = torch.ones_like(p[:1])
    den = F.conv2d(F.conv2d(ones, kx, padding=(0, r)), ky, padding=(r, 0))
    return num / den


VALLEY_LEVEL = 0.66  # the smoothed map's most on the wall between two neighbouring cells
VALLEY_SPAN = 24.0  # px: cells farther apart than this leave no wall to keep down


def valley_mask(t):
    """t [N, H, W] uint8 cell targets -> float32 [N, H, W], 1 at the midpoint
    of every two neighbouring cell centres (centres: the peaks' tops, t >
    0.99; neighbours: no farther apart than 1.2 times the nearer of the two
    centres' nearest-neighbour distances, nor than VALLEY_SPAN).  Between
    two capped cells the target never comes near 0, so nothing else keeps
    the wall between them under the program's threshold, and a plateau over
    several small cells gives one maximum for all of them."""
    from scipy import ndimage
    from scipy.spatial import cKDTree
    n, h, w = t.shape
    out = np.zeros(t.shape, np.float32)
    tops = t >= 253
    lab, count = ndimage.label(tops, structure=np.array([[[0, 0, 0]] * 3, [[0, 1, 0], [1, 1, 1], [0, 1, 0]],
                                                         [[0, 0, 0]] * 3]))
    if count < 2:
        return out
    where = np.nonzero(lab)
    ids = lab[where] - 1
    size = np.bincount(ids, minlength=count)
    c = np.stack([np.bincount(ids, weights=v, minlength=count) for v in where], 1) / size[:, None]  # (sample, y, x)
    # one tree over every sample, the samples set far apart
    far = 4.0 * (h + w)
    pts = np.stack([c[:, 1] + far * c[:, 0], c[:, 2]], 1)
    tree = cKDTree(pts)
    nn = tree.query(pts, k=2)[0][:, 1]
    nn[nn > h + w] = 0.0  # alone in its sample
    near = tree.query_ball_point(pts, 1.2 * nn)
    a = np.repeat(np.arange(len(pts)), [len(j) for j in near])
    b = np.concatenate([np.asarray(j, int) for j in near]) if len(a) else np.zeros(0, int)
    d = np.hypot(*(pts[a] - pts[b]).T)
    keep = (a < b) & (d <= 1.2 * np.minimum(nn[a], nn[b])) & (d <= VALLEY_SPAN)
    a, b = a[keep], b[keep]
    if len(a) == 0:
        return out
    mid = np.rint(0.5 * (c[a] + c[b])).astype(int)
    out[mid[:, 0], mid[:, 1], mid[:, 2]] = 1.0
    return out


def peak_loss(logits, t, valley=None):
    """What the program's detection needs of the cell map: after its
    smoothing, at least 0.8 at every cell centre (t ~ 1), at most 0.45
    far from any cell (t ~ 0) and at most VALLEY_LEVEL (or the smoothed
    target's own value there, if higher) on the wall between two
    neighbouring cells (valley, see `valley_mask`), squared hinges.  The
    sums count per centre pixel, so a pixel far from cells weighs as much as
    one at a centre (averaged over their own, far more numerous, pixels the
    false peaks on pollen or bee-covered cells hardly counted)."""
    s = smoothed(torch.sigmoid(logits))
    centre = (t > 0.99).float()
    clear = (t < 0.01).float()
    low = (F.relu(0.8 - s) ** 2 * centre).sum()
    high = (F.relu(s - 0.45) ** 2 * clear).sum()
    if valley is not None:
        # never below the perfect output's own wall (cells brought closer by
        # the perspective than the crop's pitch)
        level = torch.clamp(smoothed(t) + 0.02, min=VALLEY_LEVEL)
        high = high + (F.relu(s - level) ** 2 * valley).sum()
    # a batch with next to no brood (crops of bare wood or background, grey
    # margins over most of a crop) would divide the far sum by a handful of
    # pixels: one such batch threw a trained network far off its course
    return (low + high) / centre.sum().clamp(min=PEAK_FLOOR * t.numel())


RECT_SHARE = 0.6  # Counter.findRect's threshold: this share of the profile's 90th percentile
WHOLE_PICTURE_SAFETY = 1.5  # how far inside that threshold `whole_picture_loss` asks each side to stay
WHOLE_PICTURE_WEIGHT = 0.25  # of `whole_picture_loss` beside the box's cross-entropy


def whole_picture_loss(logits, rows_in, cols_in):
    """What the program's rectangle search (Counter.findRect) needs of the
    frame locator's map on a picture without a frame, for it to answer the
    whole picture and no more: along each axis the search's profile (the
    map's mean over the other axis) at least RECT_SHARE * WHOLE_PICTURE_SAFETY
    of its largest value over the picture, and at most RECT_SHARE /
    WHOLE_PICTURE_SAFETY of it over the black margin below or beside a
    picture that does not fill the input.  rows_in [N, H] and cols_in [N, W]
    mark the picture's rows and columns.  Hinges on the profiles'
    logarithms: the search reads shares, and on such a picture the whole map
    is low; plain hinges, since a frame found in such a picture puts its
    profiles many powers of ten apart.  (A target of 1 over the picture
    would fight the frame pictures' background, which no view of the
    locator's size tells apart from a picture of the background alone.)"""
    ls = F.logsigmoid(logits[:, 0])
    far = 1e4
    loss = logits.new_zeros(())
    for profile, inside in ((torch.logsumexp(ls, 2) - math.log(ls.shape[2]), rows_in),
                            (torch.logsumexp(ls, 1) - math.log(ls.shape[1]), cols_in)):
        top = profile.max(1).values
        low = torch.where(inside, profile, far).min(1).values
        high = torch.where(inside, -far, profile).max(1).values
        loss = loss + (F.relu(math.log(RECT_SHARE * WHOLE_PICTURE_SAFETY) - (low - top))
                       + F.relu(high - top - math.log(RECT_SHARE / WHOLE_PICTURE_SAFETY))).sum()
    return loss


# The frame locator's comb map outside the comb's box: in a low band over
# the picture, far lower over the black margin of the fitted input.
COMB_BACKGROUND = (0.06, 0.12)
COMB_MARGIN = 0.01
COMB_BACKGROUND_WEIGHT = 0.05


def comb_map_node(graph):
    """The frame locator's comb map: its last sigmoid layer before the box head."""
    return sorted(i for i, n in enumerate(graph.nodes) if n["op"] == "conv" and n["act"] == "sigmoid")[-2]


def comb_background_loss(z, t, picture):
    """Hinges on the comb map's logits z [N, 1, H, W]: over the picture
    outside the box (target t below 1/2) within COMB_BACKGROUND, over the
    margin (not picture) at most COMB_MARGIN, each averaged over its pixels.
    The box head reads the comb map's row and column maxima, so a picture
    without a frame then gives rows and columns alike, all within the
    rectangle search's threshold of one another, and the margin's below it:
    the whole picture and no more; a frame picture's background stays far
    below its box.  On the logits, since a comb map at zero (as the
    background's was) passes no gradient through its sigmoid; and on every
    picture alike, so that nothing needs a view of the whole picture to
    tell a picture without a frame from a frame picture's background."""
    lo, hi, top = (math.log(p / (1 - p)) for p in COMB_BACKGROUND + (COMB_MARGIN,))
    background = (picture & (t < 0.5)).float()
    margin = (~picture).float()
    band = (F.relu(lo - z) + F.relu(z - hi)) * background
    over = F.relu(z - top) * margin
    return band.sum() / background.sum().clamp(min=1) + over.sum() / margin.sum().clamp(min=1)


# A picture without a frame: the program's rectangle search reads the box
# head's profiles as shares of their 90th percentile, and the head lifts a
# row or column through a comb map of m by e^(10 m) over the rest, so a
# bump of 0.05 on a map at zero is already boxed as a frame.  What such a
# picture needs is a comb map low everywhere (the margin too, which the
# convolutions see across the picture's edge); no frame picture is asked
# anything by it.
NO_FRAME_COMB_TOP = 0.02
NO_FRAME_FLAT_WEIGHT = 1.0


def no_frame_flat_loss(z):
    """Hinges on the comb map's logits z [N, 1, H, W] of pictures without a
    frame: at most NO_FRAME_COMB_TOP everywhere, averaged over the pixels
    and the samples.  On the logits, since the box head's output is at its
    floor there and passes no gradient."""
    top = math.log(NO_FRAME_COMB_TOP / (1 - NO_FRAME_COMB_TOP))
    return F.relu(z - top).mean()


def picture_extent(xb):
    """The rows [N, H] and columns [N, W] of each input that the picture
    takes: the rest is the exactly black margin of the fitted input."""
    lit = xb.any(axis=3)
    return lit.any(axis=2), lit.any(axis=1)


def box_max(t, r):
    """The maximum over a (2r+1)-square around every pixel, as two passes."""
    t = F.max_pool2d(t, (2 * r + 1, 1), stride=1, padding=(r, 0))
    return F.max_pool2d(t, (1, 2 * r + 1), stride=1, padding=(0, r))


def to_input(img_u8):
    """uint8 [N, H, W, 3] -> float NCHW valued (v - 128) / 255."""
    x = torch.from_numpy(img_u8).float().permute(0, 3, 1, 2)
    return (x - 128.0) / 255.0


def initial_state(name, init):
    """The weights a run starts from: a PyTorch state file, or a shipped
    .tsx network file (its records read back into the graph's parameters)."""
    if init.endswith(".tsx"):
        import tsx
        model = tsx.read(init)
        graph, stored = nets.GRAPHS[name](), export.graph_of_model(name, model)
        if stored.to_json() != graph.to_json():
            # a narrower network file: grown to the asked widths, answering as it did
            return widen.widened_state(stored, export.state_from_model(stored, model), graph)
        return export.state_from_model(graph, model)
    return torch.load(init, map_location="cpu")


def join_stages(loads, count):
    """The samples of every stage as one array of images and one of targets.
    loads yields each stage's (images, targets) in turn; each is copied into
    arrays sized for count samples and let go before the next is loaded, so
    a run holds its samples once plus one stage, never twice."""
    x = t = None
    at = 0
    for px, pt in loads:
        if x is None:
            x = np.empty((count,) + px.shape[1:], px.dtype)
            t = np.empty((count,) + pt.shape[1:], pt.dtype)
        x[at:at + len(px)] = px
        t[at:at + len(pt)] = pt
        at += len(px)
        del px, pt
    if at != count:
        raise ValueError("stages gave %d samples, expected %d" % (at, count))
    return x, t


def grey_crops(xb, rng, share):
    """Turns a share of the crops grey (`synth.to_grey`), as a photograph
    stored grey reaches the networks: the renders end with the camera's
    pixels, so a grey crop is the crop a grey scene renders."""
    if share <= 0:
        return
    for i in np.flatnonzero(rng.random(len(xb)) < share):
        xb[i] = synth.to_grey(xb[i])


def train_net(name, images, targets, minutes, batch, crop, lr, log, seed, init=None, work=None,
              resume=False, no_frame=None, no_frame_flat=False, grey_share=0.0):
    """no_frame marks the frame locator's samples without a frame in view;
    with any, its comb map's background is held in its band too
    (`comb_background_loss`), else the frame locator trains as before.
    no_frame_flat asks those samples for a low comb map instead
    (`no_frame_flat_loss`), and nothing more of any sample.
    grey_share is the share of samples turned grey (`grey_crops`)."""
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    net = nets.Net(nets.GRAPHS[name]())
    # the frame locator's whole-picture steps run 1.7 times faster with the
    # channels innermost (Debian's PyTorch takes its oneDNN path then)
    layout = torch.channels_last if name == "tray" else torch.contiguous_format
    no_frame = no_frame if no_frame is not None and no_frame.any() else None
    comb_node = comb_map_node(nets.GRAPHS[name]()) if no_frame is not None else None
    net = net.to(memory_format=layout)
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    pt = os.path.join(work, name + ".pt")
    opt_pt = os.path.join(work, name + ".opt.pt")
    done_before = 0
    if resume and os.path.exists(pt):
        net.load_state_dict(torch.load(pt, map_location="cpu"))
        if os.path.exists(opt_pt):
            saved = torch.load(opt_pt, map_location="cpu")
            opt.load_state_dict(saved["opt"])
            done_before = saved["steps"]
        log("%s: resumed from %s after %d steps" % (name, pt, done_before))
    elif init:
        # a layer the earlier network did not have keeps its own start
        missing, unexpected = net.load_state_dict(initial_state(name, init), strict=False)
        if unexpected:
            raise SystemExit("%s: %s does not fit the network: %s" % (name, init, unexpected))
        if missing:
            log("%s: new layers start fresh: %s" % (name, ", ".join(missing)))

    def save(step):
        torch.save({k: v.contiguous() for k, v in net.state_dict().items()}, pt + ".part")
        os.replace(pt + ".part", pt)
        torch.save({"opt": opt.state_dict(), "steps": done_before + step}, opt_pt + ".part")
        os.replace(opt_pt + ".part", opt_pt)

    n, h, w = targets.shape
    ch, cw = crop
    start = time.time()
    budget = minutes * 60
    step, ema = 0, None
    while True:
        elapsed = time.time() - start
        if elapsed > budget or os.path.exists(os.path.join(work, "STOP")):
            break
        frac = elapsed / budget
        for g in opt.param_groups:
            g["lr"] = lr * (0.03 + 0.97 * 0.5 * (1 + math.cos(math.pi * frac)))
        idx = rng.integers(0, n, batch)
        ys = rng.integers(0, h - ch + 1, batch) // 8 * 8
        xs = rng.integers(0, w - cw + 1, batch) // 8 * 8
        xb = np.stack([images[i, y:y + ch, x:x + cw] for i, y, x in zip(idx, ys, xs)])
        tb = np.stack([targets[i, y:y + ch, x:x + cw] for i, y, x in zip(idx, ys, xs)])
        flip = rng.random(batch) < 0.5
        xb[flip] = xb[flip, :, ::-1]
        tb[flip] = tb[flip, :, ::-1]
        if name == "crvs":
            vflip = rng.random(batch) < 0.5
            xb[vflip] = xb[vflip, ::-1]
            tb[vflip] = tb[vflip, ::-1]
            grey_margins(xb, tb, rng)
        grey_crops(xb, rng, grey_share)
        x = to_input(np.ascontiguousarray(xb)).contiguous(memory_format=layout)
        t = torch.from_numpy(np.ascontiguousarray(tb)).float()[:, None] / 255.0
        if comb_node is not None:
            logits, comb_logits = net(x, logits=True, tap=comb_node)
        else:
            logits = net(x, logits=True)
        if name == "crvs":
            # the peaks cover about a third of the comb and far less of a
            # crop with little brood: weigh them up so the network commits to
            # their full height, which the 0.7 threshold after smoothing needs
            valley = torch.from_numpy(valley_mask(tb))[:, None]
            loss = F.binary_cross_entropy_with_logits(logits, t, weight=1.0 + 3.0 * t) \
                + PEAK_WEIGHT * peak_loss(logits, t, valley)
        else:
            # the box's corners lie on wood or background beside a rotated
            # comb: weigh a band around the box's edges up, or the network
            # settles for the comb's own outline
            dil = box_max(t, 16)
            ero = -box_max(-t, 16)
            loss = F.binary_cross_entropy_with_logits(logits, t, weight=1.0 + 4.0 * (dil - ero))
            if no_frame is not None:
                rows_in, cols_in = (torch.from_numpy(v) for v in picture_extent(xb))
                picture = (rows_in[:, :, None] & cols_in[:, None, :])[:, None]
                empty = torch.from_numpy(no_frame[idx])
                if no_frame_flat:
                    if empty.any():
                        loss = loss + NO_FRAME_FLAT_WEIGHT * no_frame_flat_loss(comb_logits[empty]) * empty.sum() / batch
                else:
                    loss = loss + COMB_BACKGROUND_WEIGHT * comb_background_loss(comb_logits, t, picture)
                if not no_frame_flat and empty.any():
                    loss = loss + WHOLE_PICTURE_WEIGHT * whole_picture_loss(logits[empty], rows_in[empty],
                                                                            cols_in[empty]) / batch
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), GRAD_CLIP)
        opt.step()
        step += 1
        ema = loss.item() if ema is None else 0.98 * ema + 0.02 * loss.item()
        if step % 20 == 0:
            save(step)
        if step % 25 == 0:
            log("%s step %d  %.0fs  loss %.4f  lr %.5f" % (name, step, time.time() - start, ema,
                                                          opt.param_groups[0]["lr"]))
    save(step)
    return net, {"steps": step, "steps_before": done_before, "batch": batch, "crop": list(crop), "final_loss": ema,
                 "seconds": round(time.time() - start)}


def stage_list(text):
    """A comma-separated list of stage numbers (none: empty)."""
    return [int(v) for v in text.split(",")] if text else []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=32)
    ap.add_argument("--cell-samples", type=int, default=3000)
    ap.add_argument("--tray-samples", type=int, default=600)
    ap.add_argument("--cell-minutes", type=float, default=28)
    ap.add_argument("--tray-minutes", type=float, default=10)
    ap.add_argument("--work", default="/tmp/corvane-train")
    ap.add_argument("--assets", default=os.path.join(HERE, "..", "..", "assets"))
    ap.add_argument("--only", choices=("both", "tray", "crvs"), default="both",
                    help="train one network only; the other keeps its exported file")
    ap.add_argument("--init", default=None,
                    help="folder with tray.pt / crvs.pt (or tray.tsx / crvs.tsx, e.g. assets/networks) "
                         "to continue from (a later stage)")
    ap.add_argument("--stage", type=int, default=0,
                    help="stage number: moves the training seeds to a fresh range")
    ap.add_argument("--data-stages", default=None,
                    help="comma-separated stages whose samples (cached in --work) train together; default --stage")
    ap.add_argument("--full-brood-stages", default=None,
                    help="comma-separated stages whose frame-locator scenes are capped from edge to edge")
    ap.add_argument("--close-up-stages", default=None,
                    help="comma-separated stages whose samples are close-ups (cells 25 to 48 px apart in the "
                         "working image)")
    ap.add_argument("--no-frame-stages", default=None,
                    help="comma-separated stages whose frame-locator samples show no frame (no comb to mark; the "
                         "rectangle search is asked for the whole picture)")
    ap.add_argument("--no-frame-flat", action="store_true",
                    help="the no-frame stages' samples ask only for a comb map low over the whole picture "
                         "(no_frame_flat_loss), in place of the whole-picture and comb-band losses")
    ap.add_argument("--cut-stages", default=None,
                    help="comma-separated stages whose frame-locator samples are photographs cut down to "
                         "the frame or its comb (Scene.cut_to_frame)")
    ap.add_argument("--turned-stages", default=None,
                    help="comma-separated stages whose frame-locator samples are stored a quarter turned "
                         "(Scene.turned: the frame stands in the pixels), close-ups turned where the stage is "
                         "also a close-up stage; their cell samples are as usual")
    ap.add_argument("--small-pitch-stages", default=None,
                    help="stages whose cell crops take the smallest pitches (synth.SMALL_PITCH); "
                         "of the hard mix where the stage is also a hard stage")
    ap.add_argument("--hard-stages", default=None,
                    help="comma-separated stages whose cell samples take each factor family wide with chance "
                         "%.2f (the held-out mix: %.2f)" % (synth.HARD_WIDE_SHARE, synth.WIDE_SHARE))
    ap.add_argument("--generate-only", action="store_true",
                    help="only generate (and cache) the samples of --stage, then stop")
    ap.add_argument("--cell-widths", default=None,
                    help="comma-separated channels of the cell network's five levels (default %s); "
                         "a narrower --init file is grown to them (widen.py)" % ",".join(map(str, nets.CELL_WIDTHS)))
    ap.add_argument("--grey-share", type=float, default=0.0,
                    help="share of the training samples turned grey, as photographs stored grey read")
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--tray-crop", default="256x320", help="HxW of the tray training crops")
    ap.add_argument("--cell-crop", type=int, default=192, help="side of the cell training crops")
    ap.add_argument("--threads", type=int, default=THREADS, help="torch threads and generator processes")
    ap.add_argument("--until", default=None, help="HH:MM UTC by which training must end")
    ap.add_argument("--resume", action="store_true",
                    help="continue from the weights and optimiser state saved in --work")
    args = ap.parse_args()
    if args.cell_widths:
        nets.CELL_WIDTHS = tuple(int(v) for v in args.cell_widths.split(","))
    torch.set_num_threads(args.threads)
    os.makedirs(args.work, exist_ok=True)
    logf = open(os.path.join(args.work, "train.log"), "a")

    def log(msg):
        line = time.strftime("%H:%M:%S ") + msg
        print(line, flush=True)
        logf.write(line + "\n")
        logf.flush()

    t0 = time.time()
    want = ("tray", "crvs") if args.only == "both" else (args.only,)
    ntray = args.tray_samples if "tray" in want else 0
    ncell = args.cell_samples if "crvs" in want else 0
    full_stages = stage_list(args.full_brood_stages)
    close_stages = stage_list(args.close_up_stages)
    hard_stages = stage_list(args.hard_stages)
    small_stages = stage_list(args.small_pitch_stages)
    no_frame_stages = stage_list(args.no_frame_stages)
    turned_stages = stage_list(args.turned_stages)
    cut_stages = stage_list(args.cut_stages)
    stages = [args.stage] if args.generate_only or not args.data_stages \
        else stage_list(args.data_stages)
    log("generating %d tray and %d cell samples per stage, stages %s" % (ntray, ncell, stages))
    # each stage's samples as a call that loads (or first generates) them, so
    # the stages are read one at a time into the joined arrays
    tray_loads, cell_loads, seeds = [], [], {"tray": [], "crvs": []}
    tray_no_frame = []  # per frame-locator stage: its samples show no frame
    for stage in stages:
        base = TRAIN_SEED_BASE + args.seed * 100_000 + stage * 10_000
        if ntray:
            tray_no_frame.append(stage in no_frame_stages)
        if ntray and stage in full_stages:
            tray_loads.append(lambda b=base: cached(args.work, "trayfull", _tray_full_sample, None, b, ntray,
                                                    args.threads, log))
        elif ntray and stage in close_stages:
            turned = stage in turned_stages
            tray_loads.append(lambda b=base, t=turned: cached(
                args.work, "traycloseturned" if t else "trayclose",
                _tray_close_turned_sample if t else _tray_close_sample, None, b, ntray, args.threads, log))
            seeds.setdefault("tray_close_up_turned" if turned else "tray_close_up", []).append([base, base + ntray])
        elif ntray and stage in cut_stages:
            tray_loads.append(lambda b=base: cached(args.work, "traycut", _tray_cut_sample, None, b, ntray,
                                                    args.threads, log))
            seeds.setdefault("tray_cut", []).append([base, base + ntray])
        elif ntray and stage in turned_stages:
            tray_loads.append(lambda b=base: cached(args.work, "trayturned", _tray_turned_sample, None, b, ntray,
                                                    args.threads, log))
            seeds.setdefault("tray_turned", []).append([base, base + ntray])
        elif ntray and stage in no_frame_stages:
            tray_loads.append(lambda b=base: cached(args.work, "traynoframe", _tray_no_frame_sample, None, b, ntray,
                                                    args.threads, log))
            seeds.setdefault("tray_no_frame", []).append([base, base + ntray])
        elif ntray:
            tray_loads.append(lambda b=base: cached(args.work, "traybox", _tray_sample, _tray_target, b, ntray,
                                                    args.threads, log))
            seeds["tray"].append([base, base + ntray])
        if ncell and stage in close_stages:
            cell_loads.append(lambda b=base + 50_000: cached(args.work, "crvsclose", _cell_close_sample,
                                                             _cell_close_target, b, ncell, args.threads, log))
            seeds.setdefault("crvs_close_up", []).append([base + 50_000, base + 50_000 + ncell])
        elif ncell and stage in small_stages:
            kind = "crvssmallhard" if stage in hard_stages else "crvssmall"
            sample, target = ((_cell_small_hard_sample, _cell_small_hard_target) if stage in hard_stages
                              else (_cell_small_sample, _cell_small_target))
            cell_loads.append(lambda b=base + 50_000, k=kind, f=sample, g=target:
                              cached(args.work, k, f, g, b, ncell, args.threads, log))
            seeds.setdefault("crvs_small_pitch" + ("_hard" if stage in hard_stages else ""), []).append(
                [base + 50_000, base + 50_000 + ncell])
        elif ncell and stage in hard_stages:
            cell_loads.append(lambda b=base + 50_000: cached(args.work, "crvshard", _cell_hard_sample,
                                                             _cell_hard_target, b, ncell, args.threads, log))
            seeds.setdefault("crvs_hard", []).append([base + 50_000, base + 50_000 + ncell])
        elif ncell:
            cell_loads.append(lambda b=base + 50_000: cached(args.work, "crvs", _cell_sample, _cell_target, b,
                                                             ncell, args.threads, log))
            seeds["crvs"].append([base + 50_000, base + 50_000 + ncell])
    if args.generate_only:
        for load in tray_loads + cell_loads:
            load()
        log("generated in %ds" % (time.time() - t0))
        return
    if ntray:
        tray_x, tray_t = join_stages((load() for load in tray_loads), ntray * len(tray_loads))
    if ncell:
        cell_x, cell_t = join_stages((load() for load in cell_loads), ncell * len(cell_loads))
    gen_seconds = round(time.time() - t0)
    log("generated in %ds" % gen_seconds)
    minutes = {"tray": args.tray_minutes, "crvs": args.cell_minutes}
    if args.until:
        hh, mm = (int(v) for v in args.until.split(":"))
        now = time.gmtime()
        left = ((hh * 60 + mm) - (now.tm_hour * 60 + now.tm_min + now.tm_sec / 60.0)) % (24 * 60)
        asked = sum(minutes[n] for n in want)
        if left < asked:
            for n in want:
                minutes[n] *= left / asked
        log("minutes: %s" % minutes)

    results = {}
    trained = {}
    crop_h, crop_w = (int(v) for v in args.tray_crop.split("x"))
    for name in want:
        init = None
        if args.init:
            init = os.path.join(args.init, name + ".pt")
            if not os.path.exists(init):
                init = os.path.join(args.init, name + ".tsx")
        if name == "tray":
            net, results[name] = train_net("tray", tray_x, tray_t, minutes["tray"], 6, (crop_h, crop_w),
                                           args.lr, log, args.seed + args.stage, init, args.work, args.resume,
                                           no_frame=np.repeat(tray_no_frame, ntray), no_frame_flat=args.no_frame_flat,
                                           grey_share=args.grey_share)
        else:
            net, results[name] = train_net("crvs", cell_x, cell_t, minutes["crvs"], 8,
                                           (args.cell_crop, args.cell_crop), args.lr, log,
                                           args.seed + 1 + args.stage, init, args.work, args.resume,
                                           grey_share=args.grey_share)
        trained[name] = net

    out_dir = os.path.join(args.assets, "networks")
    os.makedirs(out_dir, exist_ok=True)
    sizes = {}
    for name in want:
        sizes[name] = export.export(name, os.path.join(args.work, name + ".pt"),
                                    os.path.join(out_dir, name + ".tsx"))
    manifest_path = os.path.join(HERE, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
    training = manifest.get("training", {})
    if "stages" not in training:
        training = {"stages": [training]} if training else {"stages": []}
    if args.stage == 0:
        training["stages"] = []
    training["stages"].append({
        "stage": args.stage,
        "seed": args.seed,
        "generator_version": synth.GENERATOR_VERSION,
        "train_seeds": seeds,
        "command": " ".join(["tools/train/train.py"] + sys.argv[1:]),
        "threads": args.threads,
        "torch": torch.__version__,
        "data_seconds": gen_seconds,
        "total_seconds": round(time.time() - t0),
        "runs": results,
        **({"hard_wide_share": synth.HARD_WIDE_SHARE} if "crvs_hard" in seeds else {}),
        **({"small_pitch": list(synth.SMALL_PITCH)} if any(k.startswith("crvs_small_pitch") for k in seeds)
           else {}),
        **({"valley_level": VALLEY_LEVEL} if ncell else {}),
        **({"grey_share": args.grey_share} if args.grey_share else {}),
        **({"no_frame_comb_top": NO_FRAME_COMB_TOP, "no_frame_flat_weight": NO_FRAME_FLAT_WEIGHT}
           if args.no_frame_flat and no_frame_stages else {}),
    })
    manifest["training"] = training
    nets_info = manifest.get("networks", {})
    for name, n in trained.items():
        nets_info[name] = {"file": "assets/networks/%s.tsx" % name, "bytes": sizes[name],
                           "parameters": nets.parameter_count(n), "graph": nets.GRAPHS[name]().to_json()}
    manifest["networks"] = nets_info
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)
    log("done in %ds; files %s" % (time.time() - t0, sizes))


if __name__ == "__main__":
    main()
