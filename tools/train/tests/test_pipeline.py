import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import postproc  # noqa: E402
import synth  # noqa: E402
import tsx  # noqa: E402
import tsxrun  # noqa: E402

try:
    import torch
    import export
    import nets
    import widen
except ImportError:  # the numpy-only parts still run
    torch = None


@unittest.skipIf(torch is None, "python3-torch not installed")
def hex_cells(pitch, origin, skip=None, rng=None):
    """Centres (xs, ys) of an 8 x 8 hexagonal patch of cells `pitch` apart
    from (origin, origin), the cell at (row, column) `skip` left out, each
    moved by up to half a pixel drawn from rng (x then y) when given."""
    xs, ys = [], []
    for r in range(8):
        for q in range(8):
            if (r, q) == skip:
                continue
            jx, jy = (rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5)) if rng is not None else (0.0, 0.0)
            xs.append(origin + pitch * (q + 0.5 * (r % 2)) + jx)
            ys.append(origin + pitch * 0.866 * r + jy)
    return np.array(xs), np.array(ys)


class ExportAgreesWithTorch(unittest.TestCase):
    def test_both_graphs_through_the_file(self):
        torch.manual_seed(3)
        for name, shape in (("crvs", (48, 80)), ("tray", (64, 96)), ("tray", (96, 32))):
            with self.subTest(name=name, shape=shape):
                g = nets.GRAPHS[name]()
                net = nets.Net(g).eval()
                model = tsx.read_bytes(tsx.write_bytes(export.to_model(g, net.state_dict())))
                x = np.random.default_rng(0).uniform(-0.5, 0.5, shape + (3,)).astype(np.float32)
                with torch.no_grad():
                    ref = net(torch.from_numpy(x).permute(2, 0, 1)[None])[0, 0].numpy()
                out = tsxrun.run(model, x)[..., 0]
                self.assertEqual(out.shape, shape)
                self.assertLess(np.abs(out - ref).max(), 1e-5)
                # and back: the file's weights give the same network
                net2 = nets.Net(g)
                net2.load_state_dict(export.state_from_model(g, model))
                for k, v in net.state_dict().items():
                    self.assertTrue(torch.equal(v, net2.state_dict()[k]), k)

    def test_grown_network_starts_as_the_one_it_grew_from(self):
        # the network before its grown blocks, written to a file, fills the
        # grown network, which must then answer what the file answers
        torch.manual_seed(4)
        grown = nets.cell_graph()
        before = nets.Graph(grown.name, grown.input_shape)
        before.nodes = []
        remap = {}
        for i, n in enumerate(grown.nodes):
            if n.get("grown"):
                # the block's output is its input
                remap[i] = remap[n["in"][0]] if n["op"] == "add" else None
                continue
            remap[i] = len(before.nodes)
            before.nodes.append(dict(n, **{"in": [remap[j] for j in n["in"]]}))
        old = nets.Net(before).eval()
        model = tsx.read_bytes(tsx.write_bytes(export.to_model(before, old.state_dict())))
        net = nets.Net(grown).eval()
        missing, unexpected = net.load_state_dict(export.state_from_model(grown, model), strict=False)
        self.assertFalse(unexpected)
        self.assertEqual(len(missing), 2 * len([n for n in grown.nodes
                                                if n.get("grown") and n["op"] in ("conv", "deconv")]))
        x = np.random.default_rng(1).uniform(-0.5, 0.5, (48, 80, 3)).astype(np.float32)
        with torch.no_grad():
            out = net(torch.from_numpy(x).permute(2, 0, 1)[None])[0, 0].numpy()
        self.assertLess(np.abs(out - tsxrun.run(model, x)[..., 0]).max(), 1e-5)
        with self.assertRaises(ValueError):
            export.state_from_model(nets.tray_graph(), model)

    def test_widened_network_answers_as_the_narrow_one(self):
        # a trained file's network grown wider must answer what the file
        # answers until training moves it, and read its widths back
        torch.manual_seed(5)
        narrow = nets.cell_graph((12, 24, 32, 48, 64))
        old = nets.Net(narrow).eval()
        with torch.no_grad():
            for p in old.parameters():  # trained: no block at zero any more
                p.add_(0.1 * torch.randn_like(p))
        model = tsx.read_bytes(tsx.write_bytes(export.to_model(narrow, old.state_dict())))
        self.assertEqual(widen.widths_of_model(model), (12, 24, 32, 48, 64))
        for widths in ((16, 32, 48, 64, 96), (12, 32, 32, 56, 64)):
            with self.subTest(widths=widths):
                wide = nets.cell_graph(widths)
                net = nets.Net(wide).eval()
                net.load_state_dict(widen.widened_state(narrow, export.state_from_model(narrow, model), wide))
                x = torch.from_numpy(np.random.default_rng(2).uniform(-0.5, 0.5, (1, 3, 48, 80)).astype(np.float32))
                with torch.no_grad():
                    want, got = old(x, logits=True), net(x, logits=True)
                self.assertGreater(want.std().item(), 0.1)
                self.assertLess((want - got).abs().max().item(), 1e-5 * want.abs().max().item() + 1e-5)
                wide_model = tsx.read_bytes(tsx.write_bytes(export.to_model(wide, net.state_dict())))
                self.assertEqual(widen.widths_of_model(wide_model), widths)
                self.assertEqual(widen.widths_of_state(net.state_dict()), widths)
        with self.assertRaises(ValueError):
            widen.widened_state(narrow, old.state_dict(), nets.tray_graph())


class LibraryGeometry(unittest.TestCase):
    def test_maxpool_windows(self):
        x = np.arange(6, dtype=np.float32).reshape(1, 6, 1)
        # even width: windows start at 0, 2, 4 and the last one is cut
        np.testing.assert_array_equal(tsxrun.maxpool(x)[0, :, 0], [2, 4, 5])
        x = -np.arange(5, dtype=np.float32).reshape(1, 5, 1)
        # odd width: one leading pad position that takes no part
        np.testing.assert_array_equal(tsxrun.maxpool(x)[0, :, 0], [0, -1, -3])


class PostProcessing(unittest.TestCase):
    def test_find_range_cases(self):
        self.assertEqual(postproc._find_range(np.array([0, 0, 5, 5, 5, 0.0])), (1, 3))
        self.assertEqual(postproc._find_range(np.zeros(4)), (0, 1))
        self.assertEqual(postproc._find_range(np.ones(4)), (0, 5))

    def test_find_rect_of_a_block(self):
        m = np.zeros((8, 10))
        m[2:5, 3:7] = 1
        self.assertEqual(postproc.find_rect(m), (2, 1, 4, 3))

    def test_a_map_that_nowhere_reaches_the_level_shows_no_frame(self):
        # the program's frame: the whole input unless the map reaches 0.5
        for name, top, rect in (("a frame", 1.0, (2, 1, 4, 3)), ("at the level", 0.5, (2, 1, 4, 3)),
                                ("a faint patch", 0.3, (0, 0, 10, 8)), ("zeros", 0.0, (0, 0, 10, 8))):
            with self.subTest(name):
                m = np.zeros((8, 10))
                m[2:5, 3:7] = top
                self.assertEqual(postproc.locate_frame(m), rect)

    def test_maxima_rule(self):
        m = np.zeros((3, 4), np.float32)
        m[1, 1] = m[1, 2] = 5
        xs, ys = postproc.local_maxima(m, 1)
        self.assertEqual((list(xs), list(ys)), ([1], [1]))
        m = np.zeros((3, 3), np.float32)
        m[1, 1] = np.float32(0.7)  # just below 0.7 in double
        self.assertEqual(len(postproc.local_maxima(m)[0]), 0)

    def test_remove_close_keeps_order_rule(self):
        xs, ys = postproc.remove_close([0, 3, 100, 200], [0, 0, 0, 0], 6)
        self.assertEqual(list(xs), [0, 200, 100])

    def test_smoothing_keeps_a_constant(self):
        m = np.full((20, 30), 0.8, np.float32)
        np.testing.assert_allclose(postproc.smooth(m), m, rtol=1e-6)


@unittest.skipIf(torch is None, "python3-torch not installed")
class BoxHead(unittest.TestCase):
    def test_axis_maxima_through_torch_and_the_file(self):
        # every pixel takes its row's (column's) largest value, at the
        # smallest and the largest sides the head is exact for
        for h, w in ((64, 96), (1024, 992)):
            with self.subTest(size=(h, w)):
                g = nets.Graph("axes", [h, w, 1])
                r, c = g.axis_max(0, 1), g.axis_max(0, 0)
                g.concat(r, c)
                m = np.random.default_rng(h).random((h, w)).astype(np.float32)
                with torch.no_grad():
                    got = nets.Net(g)(torch.from_numpy(m)[None, None])[0].numpy()
                np.testing.assert_array_equal(got[0], np.broadcast_to(m.max(1, keepdims=True), (h, w)))
                np.testing.assert_array_equal(got[1], np.broadcast_to(m.max(0, keepdims=True), (h, w)))
                through_file = tsxrun.run(export.to_model(g, {}), m[:, :, None])
                np.testing.assert_array_equal(through_file.transpose(2, 0, 1), got)

    def test_the_floored_map_keeps_a_thin_frames_rows_apart(self):
        # a frame across a tenth of the rows or less: rows of faint
        # background set the rectangle search's threshold and all pass it,
        # unless the map is exactly zero there
        m = np.full((100, 80), 0.01, np.float32) + np.random.default_rng(2).uniform(0, 0.005, (100, 80))
        m[40:47, 10:60] = 0.95
        t = torch.from_numpy(m)[None, None]
        self.assertEqual(postproc.find_rect(m)[1:4:2], (0, 101))
        g = nets.Graph("floored", [100, 80, 1])
        g.floor(0, nets.FRAME_FLOOR)
        with torch.no_grad():
            floored = nets.Net(g)(t)[0, 0].numpy()
        self.assertEqual(postproc.find_rect(floored), (9, 39, 50, 7))
        np.testing.assert_allclose(floored, tsxrun.run(export.to_model(g, {}), m[:, :, None])[..., 0], atol=1e-7)
        np.testing.assert_array_equal(floored, np.maximum(m - np.float32(nets.FRAME_FLOOR), 0))

    def test_the_frame_locators_floor_leaves_training_and_older_files_alone(self):
        torch.manual_seed(4)
        bare, floored = nets.tray_graph(floor=0), nets.tray_graph()
        self.assertEqual(floored.nodes[-1]["op"], "floor")
        net = nets.Net(bare).eval()
        x = torch.from_numpy(np.random.default_rng(3).uniform(-0.5, 0.5, (1, 3, 64, 96)).astype(np.float32))
        # a file written before the floor fills the floored network
        older = tsx.read_bytes(tsx.write_bytes(export.to_model(bare, net.state_dict())))
        now = nets.Net(floored).eval()
        now.load_state_dict(export.state_from_model(floored, older))
        with torch.no_grad():
            self.assertTrue(torch.equal(now(x, logits=True), net(x, logits=True)))
            self.assertTrue(torch.equal(now(x), torch.relu(net(x) - np.float32(nets.FRAME_FLOOR))))
        # and a floored file's floor is no weight of the network
        written = tsx.read_bytes(tsx.write_bytes(export.to_model(floored, now.state_dict())))
        self.assertEqual(export.state_from_model(floored, written).keys(), net.state_dict().keys())


@unittest.skipIf(torch is None, "python3-torch not installed")
class TrainingLoss(unittest.TestCase):
    def test_training_smoothing_is_the_programs(self):
        import train
        m = np.random.default_rng(3).random((23, 37)).astype(np.float32)
        got = train.smoothed(torch.from_numpy(m)[None, None])[0, 0].numpy()
        np.testing.assert_allclose(got, postproc.smooth(m), atol=1e-5)

    def test_grey_margins_clear_the_target_under_the_grey(self):
        import train
        rng = np.random.default_rng(5)
        xb = rng.integers(0, 128, (40, 32, 48, 3)).astype(np.uint8)
        tb = np.full((40, 32, 48), 200, np.uint8)
        train.grey_margins(xb, tb, rng, p=1.0)
        grey = (xb == 128).all(axis=3)
        self.assertTrue(grey.any(axis=(1, 2)).all())
        self.assertTrue((tb[grey] == 0).all())
        self.assertTrue((tb[~grey] == 200).all())

    def test_grey_crops_turn_a_share_of_the_crops_grey(self):
        import train
        xb = np.stack([np.full((8, 8, 3), (200, 40, 10), np.uint8)] * 64)
        train.grey_crops(xb, np.random.default_rng(1), 0.25)
        greyed = (xb[..., 0] == xb[..., 2]).all(axis=(1, 2))
        self.assertTrue(0 < greyed.sum() < 32)
        self.assertTrue((xb[greyed] == 84).all() and (xb[~greyed] == (200, 40, 10)).all())

    def test_whole_picture_loss_asks_what_the_rectangle_search_needs(self):
        # maps of a picture 64 x 36 at the top of a 64 x 48 input (a black
        # margin below): the loss accepts a map exactly when the program's
        # rectangle search gives the picture itself (among these maps)
        import train
        h, w, ph = 48, 64, 36
        rows = np.arange(h)[:, None]
        cols = np.arange(w)[None, :]
        cases = (
            ("flat and low, the margin far lower", np.where(rows < ph, 1e-6, 1e-9) + 0 * cols, True),
            ("rows within a tenth, the margin lower", np.where(rows < ph, 1e-4 * (1 - 0.002 * rows), 3e-5)
             + 0 * cols, True),
            ("flat over the margin too", np.full((h, w), 1e-6), False),
            ("a frame found in it", np.where((rows > 8) & (rows < 20) & (cols > 10) & (cols < 40), 0.99, 1e-6),
             False),
            ("one side of the picture high", np.where(cols < 20, 0.5, 1e-3) * (rows < ph), False),
        )
        for name, m, accepted in cases:
            with self.subTest(name):
                logits = torch.logit(torch.tensor(m, dtype=torch.float64))[None, None]
                loss = train.whole_picture_loss(logits, torch.from_numpy(np.arange(h) < ph)[None],
                                                torch.ones(1, w, dtype=torch.bool)).item()
                x, y, rw, rh = postproc.find_rect(m)
                whole = x == 0 and y == 0 and rw in (w, w + 1) and rh in (ph, ph + 1)
                self.assertEqual(loss == 0, accepted, loss)
                self.assertEqual(whole, accepted, (x, y, rw, rh))

    def test_comb_background_band_gives_the_rectangle_search_its_answer(self):
        # comb maps of a 64 x 36 picture on a 64 x 48 input, through the box
        # head as it starts (10 r + 10 c - 15 on the row and column maxima)
        # and the program's rectangle search: maps the loss accepts give the
        # picture without a frame whole and a frame picture its box
        import train
        h, w, ph = 48, 64, 36
        rng = np.random.default_rng(8)
        picture = np.zeros((h, w), bool)
        picture[:ph] = True
        band = rng.uniform(*train.COMB_BACKGROUND, (h, w))
        box = np.zeros((h, w))
        box[10:25, 12:40] = 1
        no_box = np.zeros((h, w))
        cases = (  # name, comb map, box target, accepted, rectangle
            ("no frame, in the band", np.where(picture, band, 0.005), no_box, True, (0, 0, w, ph)),
            ("no frame, all at zero", np.full((h, w), 1e-9), no_box, False, (0, 0, w, h)),
            ("a frame, its background in the band", np.where(box > 0, 0.99, np.where(picture, band, 0.005)), box,
             True, (11, 9, 28, 15)),
        )
        for name, m, target, accepted, rect in cases:
            with self.subTest(name):
                z = torch.logit(torch.tensor(m, dtype=torch.float64))[None, None]
                loss = train.comb_background_loss(z, torch.tensor(target)[None, None],
                                                  torch.from_numpy(picture)[None, None]).item()
                self.assertEqual(loss == 0, accepted, loss)
                out = 1 / (1 + np.exp(-(10 * m.max(axis=1)[:, None] + 10 * m.max(axis=0)[None, :] - 15)))
                x, y, rw, rh = postproc.find_rect(out)
                self.assertEqual((x, y), rect[:2])
                self.assertIn(rw, (rect[2], rect[2] + 1))
                self.assertIn(rh, (rect[3], rect[3] + 1))

    def test_no_frame_flat_loss_takes_what_the_rectangle_search_gives_whole(self):
        # comb maps of a picture without a frame, 64 x 36 on a 64 x 48 input,
        # through the box head as it starts (10 r + 10 c - 15 on the row and
        # column maxima), the program's rectangle search and its cut to the
        # picture: the maps the loss accepts are searched whole, the ones it
        # refuses are not
        import train
        h, w, ph = 48, 64, 36
        rng = np.random.default_rng(9)
        picture = np.zeros((h, w), bool)
        picture[:ph] = True
        low = rng.uniform(0, train.NO_FRAME_COMB_TOP, (h, w))
        bump = low.copy()
        bump[2:12, 30:40] = 0.15
        cases = (  # name, comb map, accepted
            ("low and uneven", np.where(picture, low, 1e-6), True),
            ("at the top", np.where(picture, train.NO_FRAME_COMB_TOP * 0.999, 1e-6), True),
            ("high over the margin only", np.where(picture, low, 0.5), False),
            ("a bump on the picture", np.where(picture, bump, 1e-6), False),
        )
        for name, m, accepted in cases:
            with self.subTest(name):
                z = torch.logit(torch.tensor(m, dtype=torch.float64))[None, None]
                loss = train.no_frame_flat_loss(z).item()
                self.assertEqual(loss == 0, accepted, loss)
                out = 1 / (1 + np.exp(-(10 * m.max(axis=1)[:, None] + 10 * m.max(axis=0)[None, :] - 15)))
                x, y, rw, rh = postproc.find_rect(out)
                rw, rh = min(x + rw, w) - x, min(y + rh, ph) - y
                self.assertEqual((x, y, rw, rh) == (0, 0, w, ph), accepted, (x, y, rw, rh))

    def test_picture_extent_is_what_is_not_the_black_margin(self):
        import train
        xb = np.zeros((2, 6, 8, 3), np.uint8)
        xb[0, :4, :8] = 30  # a picture on top, the margin below
        xb[1, :6, :5] = 30  # a portrait one, the margin beside it
        xb[1, 2, 1] = 0     # a black pixel inside a picture is still the picture
        rows, cols = train.picture_extent(xb)
        np.testing.assert_array_equal(rows, [[1, 1, 1, 1, 0, 0], [1] * 6])
        np.testing.assert_array_equal(cols, [[1] * 8, [1, 1, 1, 1, 1, 0, 0, 0]])

    def test_valley_marks_the_walls_between_neighbouring_cells(self):
        # a hexagonal patch at 9 px with one cell left out, and a second
        # sample holding two cells 50 px apart: every wall between two
        # neighbours is marked at its midpoint, nothing across the gap,
        # between cells too far apart to meet or between the samples, and the perfect output keeps its walls under
        # the level the loss asks
        import train
        pitch, side = 9.0, 96
        xs, ys = hex_cells(pitch, 14, skip=(4, 4))
        t = np.zeros((2, side, side), np.uint8)
        t[0] = synth.cell_target(xs, ys, side, side, pitch) * 255
        t[1] = synth.cell_target(np.array([20.0, 70.0]), np.array([30.0, 30.0]), side, side, pitch) * 255
        v = train.valley_mask(t)
        self.assertEqual(v[1].sum(), 0)
        d = np.hypot(xs[:, None] - xs[None], ys[:, None] - ys[None])
        i, j = np.nonzero(np.triu(d < 1.1 * pitch, 1))
        mids = np.stack([(ys[i] + ys[j]) / 2, (xs[i] + xs[j]) / 2], 1)
        marked = np.argwhere(v[0])
        self.assertEqual(len(marked), len(mids))
        gap = np.hypot(*(marked[:, None] - mids[None]).transpose(2, 0, 1))
        self.assertLess(gap.min(axis=0).max(), 1.0)  # every wall marked, at its middle
        smooth = postproc.smooth(t[0] / 255.0)
        self.assertLess(smooth[v[0] > 0].max(), train.VALLEY_LEVEL)
        self.assertGreater(smooth[np.rint(ys).astype(int), np.rint(xs).astype(int)].min(), 0.8)

    def test_stages_joined_in_order_and_counted(self):
        import train
        stages = [(np.full((n, 4, 4, 3), k, np.uint8), np.full((n, 4, 4), 10 + k, np.uint8))
                  for k, n in enumerate((3, 2, 4))]
        x, t = train.join_stages(iter(stages), 9)
        self.assertEqual((x.shape, t.shape, x.dtype), ((9, 4, 4, 3), (9, 4, 4), np.uint8))
        np.testing.assert_array_equal(x[:, 0, 0, 0], [0, 0, 0, 1, 1, 2, 2, 2, 2])
        np.testing.assert_array_equal(t[:, 0, 0], [10, 10, 10, 11, 11, 12, 12, 12, 12])
        with self.assertRaises(ValueError):  # a stage short of its samples is not trained on as zeros
            train.join_stages(iter(stages), 10)


class Generator(unittest.TestCase):
    def test_deterministic_and_targets_match_truth(self):
        a = synth.training_crop(1234, 96)
        b = synth.training_crop(1234, 96)
        np.testing.assert_array_equal(a[0], b[0])
        np.testing.assert_array_equal(a[1], b[1])
        img, target, (xs, ys), pitch = synth.training_crop(77, 128)
        self.assertEqual(img.shape, (128, 128, 3))
        self.assertTrue(8 <= pitch <= 25)
        for x, y in zip(xs, ys):
            if 2 <= x <= 125 and 2 <= y <= 125:
                self.assertGreater(target[int(round(y)), int(round(x))], 0.9)

    def test_a_perfect_cell_output_finds_every_cell_once(self):
        # the target itself, through the program's smoothing, 0.7 maxima and
        # thinning: one detection on each centre at every pitch the working
        # image can have (8 to 25 px, close-ups to 48 px)
        for pitch in (8.0, 9.0, 12.5, 25.0, 36.0, 48.0):
            with self.subTest(pitch=pitch):
                rng = np.random.default_rng(int(pitch))
                xs, ys = hex_cells(pitch, 12, rng=rng)
                side = int(24 + 9 * pitch)
                target = synth.cell_target(xs, ys, side, side, pitch)
                dx, dy = postproc.detect_points(target)
                self.assertEqual(len(dx), len(xs))
                d = np.hypot(dx[:, None] - np.array(xs)[None], dy[:, None] - np.array(ys)[None])
                self.assertLess(d.min(axis=0).max(), 1.0)

    def test_target_without_rendering_is_the_crops_target(self):
        for seed, pitches in ((1234, synth.CROP_PITCH), (4290015, synth.CROP_PITCH),
                              (4390012, synth.CLOSE_UP_PITCH)):
            with self.subTest(seed=seed):
                img, target, _, pitch = synth.training_crop(seed, 96, pitch_range=pitches)
                self.assertTrue(pitches[0] <= pitch <= pitches[1])
                np.testing.assert_array_equal(synth.training_crop_target(seed, 96, pitches), target)

    def test_close_up_shows_its_cells_at_the_drawn_pitch(self):
        # fitted into 1024 x 512 the whole picture shows the cells about the
        # drawn pitch apart (perspective moves it a little), the comb fills
        # the picture, and the scene is otherwise the same scene
        from scipy.spatial import cKDTree
        for seed in (7, 310005):
            with self.subTest(seed=seed):
                plain, close = synth.Scene(seed), synth.Scene(seed).close_up()
                self.assertTrue(synth.CLOSE_UP_PITCH[0] <= close.close_up_pitch <= synth.CLOSE_UP_PITCH[1])
                gx, gy = close.brood_centres_photo()
                nearest = cKDTree(np.stack([gx, gy], 1)).query(np.stack([gx, gy], 1), 2)[0][:, 1]
                fit = min(1024 / close.photo_w, 512 / close.photo_h)
                self.assertAlmostEqual(np.median(nearest) * fit / close.close_up_pitch, 1.0, delta=0.06)
                self.assertEqual(close.frame_rect(), (0.0, 0.0, float(close.photo_w), float(close.photo_h)))
                self.assertEqual((close.photo_w, close.photo_h, close.factors), (plain.photo_w, plain.photo_h,
                                                                                 plain.factors))
                self.assertLess(len(gx), len(plain.brood_centres_photo()[0]))

    def test_a_turned_picture_shows_the_upright_one_a_quarter_turned(self):
        # the true cells and the frame box are the upright picture's, turned
        for seed in (7, 20):
            with self.subTest(seed=seed):
                plain, turned = synth.Scene(seed), synth.Scene(seed).turned()
                w, h = plain.photo_w, plain.photo_h
                self.assertEqual((turned.photo_w, turned.photo_h), (h, w))
                px, py = plain.brood_centres_photo()
                tx, ty = turned.brood_centres_photo()
                np.testing.assert_allclose(tx, py, atol=1e-6)
                np.testing.assert_allclose(ty, w - px, atol=1e-6)
                x, y, bw, bh = plain.frame_rect()
                np.testing.assert_allclose(turned.frame_rect(), (y, w - x - bw, bh, bw), atol=1e-6)
                # every stored pixel shows the point of the frame plane the
                # upright picture shows at (W - y', x')
                ys, xs = np.mgrid[0:w:97, 0:h:89].astype(np.float64)
                np.testing.assert_allclose(np.stack(synth.apply_h(turned.h_photo_to_plane, xs, ys)),
                                           np.stack(synth.apply_h(plain.h_photo_to_plane, w - ys, xs)), atol=1e-6)

    def test_a_cut_picture_is_the_part_of_the_photograph_around_the_frame(self):
        # the cut keeps the photograph's pixels (plane to picture shifted by
        # the cut's corner), its cells are the uncut picture's inside it,
        # and the comb box it is cut to fills it to within the drawn margins
        for seed in range(1, 9):
            with self.subTest(seed=seed):
                plain, cut = synth.Scene(seed), synth.Scene(seed).cut_to_frame()
                self.assertLessEqual((cut.photo_w, cut.photo_h), (plain.photo_w, plain.photo_h))
                ox, oy = synth.apply_h(cut.h_plane_to_photo @ np.linalg.inv(plain.h_plane_to_photo),
                                       np.array([0.0]), np.array([0.0]))
                ox, oy = -ox[0], -oy[0]  # the cut's corner in the uncut photograph
                self.assertAlmostEqual(ox, round(ox), places=6)
                px, py = plain.brood_centres_photo()
                inside = (px >= ox) & (py >= oy) & (px < ox + cut.photo_w) & (py < oy + cut.photo_h)
                cx, cy = cut.brood_centres_photo()
                np.testing.assert_allclose(np.sort(cx), np.sort(px[inside] - ox), atol=1e-6)
                np.testing.assert_allclose(np.sort(cy), np.sort(py[inside] - oy), atol=1e-6)
                x, y, bw, bh = cut.frame_rect()
                self.assertGreater(bw * bh, 0.5 * cut.photo_w * cut.photo_h)
        # both kinds of cut occur: some pictures show wood around the comb
        # on every side, some are all comb
        shares = [(lambda s: s.frame_rect()[2] * s.frame_rect()[3] / (s.photo_w * s.photo_h))(
            synth.Scene(seed).cut_to_frame()) for seed in range(1, 21)]
        self.assertTrue(any(v < 0.8 for v in shares) and any(v > 0.97 for v in shares))

    def test_a_grey_picture_is_the_colour_one_reduced_to_its_luminance(self):
        # the grey scene keeps the colour scene's cells and frame, and its
        # render is PIL's own grey conversion of the colour render in every
        # channel, so a grey training crop is the crop of a grey scene
        from PIL import Image
        for seed in (3, 18):
            with self.subTest(seed=seed):
                plain, grey = synth.Scene(seed), synth.Scene(seed).in_grey()
                np.testing.assert_array_equal(np.stack(grey.brood_centres_photo()),
                                              np.stack(plain.brood_centres_photo()))
                self.assertEqual(grey.frame_rect(), plain.frame_rect())
                view = synth.affine(4, 4, 0, 0)
                colour, shown = plain.render(view, 64, 48), grey.render(view, 64, 48)
                luminance = np.asarray(Image.fromarray(colour).convert("L"))
                for c in range(3):
                    np.testing.assert_array_equal(shown[..., c], luminance)
        # the working image's grey margin stays the margin's grey
        self.assertTrue((synth.to_grey(np.full((2, 2, 3), 128, np.uint8)) == 128).all())

    def test_capped_drone_brood_counts(self):
        # a scene with drone patches: some true centres lie in a patch, on
        # the drone lattice (as far apart as its pitch), none on bare
        # transition comb
        for seed in range(40):
            scene = synth.Scene(seed)
            if scene.drone_patches and scene.has_brood:
                u, v = scene.brood_centres_plane()
                drone = scene._drone_mask(u, v)
                if drone.sum() >= 10:
                    break
        else:
            self.skipTest("no scene with capped drone brood among the first 40")
        du, dv = u[drone], v[drone]
        d = np.hypot(du[:, None] - du[None], dv[:, None] - dv[None]) + np.eye(len(du)) * 1e9
        self.assertAlmostEqual(float(d.min()), scene.drone_pitch, delta=0.05)

    def test_working_image_fits_the_whole_area(self):
        # a long and a tall area: every corner of the area inside the
        # working image, the area centred and everything around it grey;
        # the tall one lies on its side (its x along the image's rows)
        for area in ((100, 200, 3000, 800), (500, 100, 800, 900)):
            with self.subTest(area=area):
                view, s, box = synth.working_view(area)
                inv = np.linalg.inv(view)
                x, y, w, h = area
                cx, cy = synth.apply_h(inv, np.array([x, x + w]), np.array([y, y + h]))
                if h > w:
                    self.assertAlmostEqual(box[2] - box[0], s * h, delta=1e-6)
                    # a point right of the area's top-left corner lies below it in the image
                    px, py = synth.apply_h(inv, np.array([x + 10.0]), np.array([float(y)]))
                    self.assertAlmostEqual(float(px[0]), float(cx[0]), delta=1e-6)
                    self.assertAlmostEqual(float(py[0]), float(cy[0]) + 10 * s, delta=1e-6)
                self.assertGreaterEqual(cx.min(), -1e-6)
                self.assertLessEqual(cx.max(), 1024 + 1e-6)
                self.assertGreaterEqual(cy.min(), -1e-6)
                self.assertLessEqual(cy.max(), 512 + 1e-6)
                self.assertAlmostEqual(max(cx.max() - cx.min(), 2 * (cy.max() - cy.min())), 1024, delta=1e-6)
                np.testing.assert_allclose(box, (cx[0], cy[0], cx[1], cy[1]))
                img = synth.grey_outside(np.zeros((512, 1024, 3), np.uint8), box)
                inside = np.zeros((512, 1024), bool)
                inside[int(np.ceil(box[1] - 0.5)):int(np.floor(box[3] - 0.5)) + 1,
                       int(np.ceil(box[0] - 0.5)):int(np.floor(box[2] - 0.5)) + 1] = True
                self.assertTrue((img[inside] == 0).all())
                self.assertTrue((img[~inside] == 128).all())

    def test_frame_rect_inside_photo(self):
        for seed in range(5):
            s = synth.Scene(seed)
            x, y, w, h = s.frame_rect()
            self.assertGreater(w, 0.3 * s.photo_w * 0.5)
            self.assertGreater(x, -0.05 * s.photo_w)
            self.assertLess(x + w, 1.05 * s.photo_w)

    def test_a_perfect_locator_output_gives_the_frame_rectangle(self):
        # the locator's target through the program's rectangle search comes
        # back as the frame rectangle (rotated and tilted frames included)
        for seed, stress in [(k, None) for k in range(6)] + [(206000 + k, "perspective") for k in range(4)]:
            with self.subTest(seed=seed, stress=stress):
                scene = synth.Scene(seed, stress)
                s = synth.fit_view(scene)[3]
                x, y, w, h = postproc.find_rect(synth.tray_target(scene))
                tx, ty, tw, th = scene.frame_rect()
                iw = max(0.0, min(x / s + w / s, tx + tw) - max(x / s, tx))
                ih = max(0.0, min(y / s + h / s, ty + th) - max(y / s, ty))
                inter = iw * ih
                self.assertGreater(inter / (w * h / s / s + tw * th - inter), 0.93)


class Factors(unittest.TestCase):
    def test_each_factor_within_its_familys_range(self):
        # the held-out mix and every stress family: a stress scene takes its
        # own family wide and every other family mild
        for stress in (None,) + synth.FAMILIES:
            for seed in (3, 41, 977):
                with self.subTest(stress=stress, seed=seed):
                    values, wide = synth.draw_factors(seed, stress)
                    self.assertEqual(set(values), set(synth.FACTORS))
                    if stress is not None:
                        self.assertEqual([f for f, w in wide.items() if w], [stress])
                    for name, (fam, wr, mr, _) in synth.FACTORS.items():
                        lo, hi = wr if wide[fam] else mr
                        self.assertTrue(lo <= values[name] <= hi, (name, values[name]))

    def test_mix_takes_each_family_wide_about_its_share(self):
        # the held-out mix's share and the hard training mix's
        for share in (None, synth.HARD_WIDE_SHARE):
            with self.subTest(share=share):
                kw = {} if share is None else {"wide_share": share}
                wide = np.array([[synth.draw_factors(s, **kw)[1][f] for f in synth.FAMILIES]
                                 for s in range(400)])
                np.testing.assert_allclose(wide.mean(0), share or synth.WIDE_SHARE, atol=0.08)

    def test_hard_mix_keeps_the_scenes_draws_but_widens_more_families(self):
        # the same seed draws the same uniforms: a family wide in the mix stays
        # wide in the hard mix, and a factor of a family mild in both keeps
        # its value
        for seed in range(40):
            v0, w0 = synth.draw_factors(seed)
            v1, w1 = synth.draw_factors(seed, wide_share=synth.HARD_WIDE_SHARE)
            self.assertTrue(all(w1[f] for f in synth.FAMILIES if w0[f]), seed)
            for name, (fam, *_rest) in synth.FACTORS.items():
                if w0[fam] == w1[fam]:
                    self.assertEqual(v0[name], v1[name], (seed, name))

    def test_unknown_family_refused(self):
        with self.assertRaises(ValueError):
            synth.Scene(5, stress="weather")

    def test_scene_deterministic_and_stress_sets_apart(self):
        a, b = synth.Scene(202003, "bees"), synth.Scene(202003, "bees")
        view = synth.fit_view(a, 128, 96)[0]
        np.testing.assert_array_equal(a.render(view, 128, 96), b.render(view, 128, 96))
        np.testing.assert_array_equal(a.brood_centres_plane()[0], b.brood_centres_plane()[0])
        self.assertNotEqual(a.cache_tag, synth.Scene(202003, "light").cache_tag)
        self.assertNotEqual(synth.Scene(202003).factors, a.factors)

    def test_stress_seeds_stay_held_out(self):
        import train
        last = max(synth.STRESS_SEEDS.values()) + synth.STRESS_SET_SIZE
        self.assertLess(last, train.TRAIN_SEED_BASE)
        firsts = sorted(synth.STRESS_SEEDS.values())
        self.assertTrue(all(b - a >= synth.STRESS_SET_SIZE for a, b in zip(firsts, firsts[1:])))


class Truth(unittest.TestCase):
    def _brood_scene(self):
        scene = synth.Scene(11).fill_with_brood(keep_bees=False)
        scene.hands = []
        return scene

    def test_cap_states_and_the_count(self):
        # sunken and perforated caps are still capped brood; a cap the bees
        # opened shows the pupa and is not
        base = len(self._brood_scene().brood_centres_plane()[0])
        self.assertGreater(base, 500)
        for factor, value, expect in (("cap_sunken", 1.0, "same"), ("cap_perforated", 1.0, "same"),
                                      ("cap_opened", 1.0, "none"), ("cap_opened", 0.5, "about half")):
            with self.subTest(factor=factor, value=value):
                scene = self._brood_scene()
                scene.factors[factor] = value
                n = len(scene.brood_centres_plane()[0])
                if expect == "same":
                    self.assertEqual(n, base)
                elif expect == "none":
                    self.assertEqual(n, 0)
                else:
                    self.assertAlmostEqual(n / base, 0.5, delta=0.08)

    def test_opened_caps_are_drawn_open(self):
        # the drawing follows the truth: the middle of a counted cell shows
        # its cap, the middle of an opened one the white pupa
        scene = self._brood_scene()
        u, v = scene.brood_centres_plane()
        worker = ~scene._drone_mask(u, v)
        u, v = u[worker][:200].astype(np.float32), v[worker][:200].astype(np.float32)
        capped = scene._cells(u, v, scene.pitch, False)
        scene.factors["cap_opened"] = 1.0
        opened = scene._cells(u, v, scene.pitch, False)
        np.testing.assert_allclose(opened.mean(0), [240, 236, 226], atol=25)
        self.assertGreater(np.abs(capped.mean(0) - opened.mean(0)).max(), 40)

    def test_hands_and_bees_hide_cells(self):
        scene = self._brood_scene()
        u, v = scene.brood_centres_plane()
        hu, hv = float(u[len(u) // 2]), float(v[len(v) // 2])
        for occluder in ("hand", "bee"):
            with self.subTest(occluder=occluder):
                s = self._brood_scene()
                if occluder == "hand":
                    s.hands = [(hu, hv, 12.0, 8.0)]
                else:
                    s.bees = np.array([[hu, hv, 0.0, 13.0, 1.0]])
                su, sv = s.brood_centres_plane()
                self.assertLess(len(su), len(u))
                self.assertFalse(((np.abs(su - hu) < 1e-6) & (np.abs(sv - hv) < 1e-6)).any())

    def test_truth_and_frame_inside_the_photograph(self):
        # frames filling the whole picture, tilted: the box and the cells
        # that count stay in the picture
        for seed in range(206000, 206006):
            with self.subTest(seed=seed):
                scene = synth.Scene(seed, "perspective")
                x, y, w, h = scene.frame_rect()
                self.assertTrue(x >= 0 and y >= 0 and x + w <= scene.photo_w + 1e-6
                                and y + h <= scene.photo_h + 1e-6)
                gx, gy = scene.brood_centres_photo()
                self.assertTrue(((gx >= 0) & (gx < scene.photo_w) & (gy >= 0) & (gy < scene.photo_h)).all())

    def test_cells_the_wood_cuts_count_by_their_centre(self):
        # a frame full of brood: the row along each bar counts up to the
        # cells whose centre is just inside the comb area, never one beyond
        scene = self._brood_scene()
        u, v = scene.brood_centres_plane()
        x0, y0, x1, y1 = scene.inner
        inward = np.minimum(np.minimum(u - x0, x1 - u), np.minimum(v - y0, y1 - v))
        self.assertTrue((inward > 0).all())
        cut = inward < 0.5 * scene.pitch  # less than half the cell shows beyond its centre
        self.assertGreater(cut.sum(), 20)
        self.assertLess(inward.min(), 0.2 * scene.pitch)

    def test_a_picture_without_a_frame(self):
        # nothing counts, the rectangle to give is the whole picture (the
        # locator's target 1 over the picture, 0 on the black beyond it), and
        # no comb or wood is drawn in it
        for seed, loose in ((3, False), (4_330_001, True), (4_330_005, True)):
            with self.subTest(seed=seed, loose=loose):
                scene = synth.Scene(seed).without_frame(keep_loose=loose)
                self.assertEqual(len(scene.brood_centres_plane()[0]), 0)
                self.assertEqual(len(scene.brood_centres_photo()[0]), 0)
                self.assertEqual(scene.frame_rect(), (0.0, 0.0, float(scene.photo_w), float(scene.photo_h)))
                _, uw, uh, _ = synth.fit_view(scene, 96, 72)
                target = synth.tray_target(scene, 96, 72)
                self.assertTrue((target[:uh, :uw] == 1).all())
                self.assertTrue((target[uh:] == 0).all() and (target[:, uw:] == 0).all())
                if not loose:
                    u, v = synth.apply_h(scene.h_photo_to_plane, np.array([0.0, scene.photo_w]),
                                         np.array([0.0, scene.photo_h]))
                    self.assertTrue(((u < -scene.lug) | (u > scene.fw + scene.lug)).all())

    def test_loose_bees_and_hands_without_their_frame(self):
        # the frame's bees and hands stay in the picture; everywhere else it
        # is the background alone, as with the frame moved out of view
        for seed in (4_330_001, 4_330_005):
            with self.subTest(seed=seed):
                loose = synth.Scene(seed).without_frame(keep_loose=True)
                alone = synth.Scene(seed).without_frame()
                self.assertGreater(len(loose.bees), 0)
                w, h = 192, 144
                view = synth.fit_view(loose, w, h)[0]
                a = loose.render(view, w, h, post=False)
                b = alone.render(view, w, h, post=False)
                differs = np.abs(a - b).max(axis=2) > 1e-3
                ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
                px, py = synth.apply_h(view, xs.ravel() + 0.5, ys.ravel() + 0.5)
                u, v = synth.apply_h(loose.h_photo_to_plane, px, py)
                mm_per_px = 2.0 / (loose.px_per_mm * synth.fit_view(loose, w, h)[3])
                near = (loose._bee_cover(u, v, margin=mm_per_px) | loose._hand_cover(u, v)).reshape(h, w)
                self.assertTrue(differs.any())
                self.assertFalse((differs & ~near).any())

    def test_resampled_camera_keeps_the_size(self):
        scene = synth.Scene(205002, "camera")
        scene.resample, scene.jpeg = 3.0, 50
        view = synth.fit_view(scene, 160, 120)[0]
        img = scene.render(view, 160, 120)
        self.assertEqual(img.shape, (120, 160, 3))
        self.assertEqual(img.dtype, np.uint8)

def _evaluate_module():
    import importlib.machinery
    import importlib.util
    path = os.path.join(os.path.dirname(__file__), "..", "evaluate")
    loader = importlib.machinery.SourceFileLoader("evaluate_tool", path)
    spec = importlib.util.spec_from_loader("evaluate_tool", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


class EvaluationSets(unittest.TestCase):
    def test_sets_are_fixed_and_apart(self):
        ev = _evaluate_module()
        seen = set()
        for name in synth.FAMILIES + ("no frame",):
            with self.subTest(set=name):
                items = ev.set_items(name)
                self.assertEqual(items, ev.set_items(name))
                self.assertEqual(len(items), 10 if name == "no frame" else synth.STRESS_SET_SIZE)
                seeds = {s for s, _ in items}
                self.assertFalse(seeds & seen)
                seen |= seeds
                scene = ev.scene_of(items[0])
                if name == "no frame":
                    self.assertTrue(scene.no_frame)
                else:
                    self.assertEqual(scene.stress, name)

    def test_set_figures(self):
        # two pictures: 100 true, 90 found, 81 matched, IoU 0.95; 50 true,
        # 60 found, 45 matched, IoU 0.8; one picture without brood
        ev = _evaluate_module()
        rows = [{"truth": 100, "found": 90, "matched": 81, "found_true_rect": 100, "matched_true_rect": 100,
                 "iou": 0.95},
                {"truth": 50, "found": 60, "matched": 45, "found_true_rect": 50, "matched_true_rect": 50,
                 "iou": 0.8},
                {"truth": 0, "found": 3, "matched": 0, "found_true_rect": 0, "matched_true_rect": 0,
                 "iou": 0.88}]
        f = ev.set_figures(rows)
        self.assertAlmostEqual(f["precision"], 126 / 153)
        self.assertAlmostEqual(f["recall"], 126 / 150)
        self.assertAlmostEqual(f["median_abs_count_error"], 0.15)  # 10 % and 20 %
        self.assertEqual(f["frames_with_brood"], 2)
        self.assertAlmostEqual(f["frame_iou_at_least_0_9"], 1 / 3)
        self.assertAlmostEqual(f["frame_iou_at_least_0_85"], 2 / 3)
        self.assertEqual(f["cell_network_on_true_frame"]["recall"], 1.0)

if __name__ == "__main__":
    unittest.main()
