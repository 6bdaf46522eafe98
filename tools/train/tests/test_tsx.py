import os
import struct
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import tsx  # noqa: E402


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def tiny_model():
    rng = np.random.default_rng(1)
    return tsx.Model([
        tsx.Layer(tsx.INPUT, shape=[8, 16, 3]),
        tsx.Layer(tsx.CONV2D, [0], strides=[1, 1], padding=tsx.PAD_SAME, activation=tsx.ACT_RELU,
                  weights=rng.standard_normal((3, 3, 3, 4)).astype(np.float32),
                  bias=rng.standard_normal(4).astype(np.float32)),
        tsx.Layer(tsx.MAXPOOL2D, [1], pool=[3, 3], strides=[2, 2], padding=tsx.PAD_SAME),
        tsx.Layer(tsx.DECONV2D, [2], strides=[2, 2], padding=tsx.PAD_SAME,
                  weights=rng.standard_normal((4, 4, 4, 4)).astype(np.float32),
                  bias=np.zeros(4, np.float32)),
        tsx.Layer(tsx.CONCAT, [1, 3], axis=-1),
        tsx.Layer(tsx.ADD, [1, 3], activation=tsx.ACT_RELU),
        tsx.Layer(tsx.CONV2D, [4], strides=[1, 1], activation=tsx.ACT_SIGMOID,
                  weights=rng.standard_normal((1, 1, 8, 1)).astype(np.float32)),
    ], outputs=[6])


class RoundTrip(unittest.TestCase):
    def assert_same(self, a, b):
        self.assertEqual(len(a.layers), len(b.layers))
        self.assertEqual(a.outputs, b.outputs)
        for la, lb in zip(a.layers, b.layers):
            self.assertEqual(la.type, lb.type)
            self.assertEqual(la.inputs, lb.inputs)
            self.assertEqual(sorted(la.props), sorted(lb.props))
            for pid, va in la.props.items():
                vb = lb.props[pid]
                if isinstance(va, np.ndarray):
                    np.testing.assert_array_equal(va, vb)
                    self.assertEqual(va.shape, vb.shape)
                else:
                    self.assertEqual(list(va) if isinstance(va, (list, tuple)) else va, vb)

    def test_versions_round_trip(self):
        for version, flags, info in (("1", 0, ""), ("2", 1, '{"a": 1}'), ("i", 0, "x"),
                                     ("i", 0, '{"maps": false}')):
            with self.subTest(version=version, flags=flags, info=info):
                m = tiny_model()
                m.version, m.flags, m.info = version, flags, info
                if "maps" in info:
                    m.blocks = [b"", b"abc"]
                data = tsx.write_bytes(m)
                back = tsx.read_bytes(data)
                self.assert_same(m, back)
                self.assertEqual(back.info, info)
                if "maps" in info:
                    self.assertEqual(back.blocks, [b"", b"abc"])
                # writing what was read gives the same bytes
                self.assertEqual(tsx.write_bytes(back), data)

    def test_data_blocks_follow_the_library_reading_of_the_information_text(self):
        # Blocks are written, and read back, only after a JSON object with a
        # top-level "maps" member, read as the library reads the text: any
        # depth, a closing comma, raw control characters in strings.
        deep = '{"maps": 1, "x": ' + "[" * 5000 + "]" * 5000 + "}"
        for info, blocks in (('{"maps": false}', True), (deep, True), ('{"maps": NaN}', False),
                             ('{"maps": 1, "min": -Infinity}', False), ('{"maps": [1,], "t": "a\tb",}', True),
                             ('{"maps": 1,,}', False), ('{"a": {"maps": 1}}', False), ("[1]", False)):
            with self.subTest(info=info[:40]):
                m = tiny_model()
                m.version, m.info, m.blocks = "i", info, [b"abc"]
                if not blocks:
                    # Blocks the library would not read are refused, not dropped.
                    with self.assertRaises(ValueError):
                        tsx.write_bytes(m)
                    m.blocks = None
                data = tsx.write_bytes(m)
                after_info = 4 + 4 + len(info.encode("utf-8"))
                head = i32(0, 1, 3) + b"abc" if blocks else b""
                self.assertEqual(data[after_info:after_info + len(head)], head)
                self.assertEqual(data[after_info + len(head):after_info + len(head) + 4], i32(len(m.layers)))
                self.assertEqual(tsx.read_bytes(data).blocks, [b"abc"] if blocks else None)

    def test_several_outputs(self):
        m = tiny_model()
        m.outputs = [6, 2]
        data = tsx.write_bytes(m)
        self.assertEqual(data[-12:], i32(-2, 6, 2))
        self.assertEqual(tsx.read_bytes(data).outputs, [6, 2])

    def test_no_outputs_is_refused(self):
        # Written as a count of 0 it would read back as output record 0.
        m = tiny_model()
        m.outputs = []
        with self.assertRaises(ValueError):
            tsx.write_bytes(m)


class ByteLayout(unittest.TestCase):
    def test_exact_bytes_of_a_small_file(self):
        w = np.arange(2, dtype=np.float32).reshape(1, 1, 1, 2)
        m = tsx.Model([tsx.Layer(tsx.INPUT, shape=[4, 8, 1]),
                       tsx.Layer(tsx.CONV2D, [0], strides=[1], padding=0, activation=2,
                                 weights=w, bias=np.array([0.5, -1], np.float32))], [1])
        expected = (b"tsx1" + i32(2)
                    + i32(0, 0, 0) + i32(12, 1, 3, 0, 4, 0, 8, 0, 1) + i32(0)
                    + i32(1, 1, 1, 0)
                    + i32(4, 1, 1, 0, 1)            # strides (1)
                    + i32(6, 2, 0) + i32(7, 2, 2)   # padding same, sigmoid
                    + i32(13, 4, 1, 1, 1, 2) + struct.pack("<2f", 0, 1)
                    + i32(14, 6, 2) + struct.pack("<2f", 0.5, -1)
                    + i32(0)
                    + i32(1))
        self.assertEqual(tsx.write_bytes(m), expected)


class ReaderChecks(unittest.TestCase):
    def test_failures(self):
        head = b"tsx1" + i32(1)
        cases = [
            (b"tsx", "missing data"),
            (b"tsx3" + i32(0, 0), "mad magic"),
            (b"TSX1" + i32(0, 0), "mad magic"),
            (b"tsxi" + i32(100), "info too long"),
            (head + i32(25, 0, 0), "unknown layer type"),
            (head + i32(1, 0, 0, 18), "unknown property"),
            (head + i32(1, 0, 0, 4, 1, 1, 3, 5), "expected int type"),
            (head + i32(1, 0, 0, 6, 2, 2), "enum out of range:6"),
            (head + i32(1, 0, 0, 13, 4, 3, 0, 3, 64), "bad tensor shape"),
            (head + i32(11, 0, 0, 0, 0), "unknown layer"),
            (head + i32(1, 0), "eof"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(tsx.TsxError) as ctx:
                    tsx.read_bytes(data)
                self.assertEqual(str(ctx.exception), message)

    def test_list_properties_accumulate_and_restart(self):
        head = b"tsx1" + i32(1) + i32(2, 0, 0)
        data = head + i32(4, 0, 2, 4, 1, 2, 0, 3, 8) + i32(4, 0, 2) + i32(0, 0)
        rec = tsx.read_bytes(data).layers[0]
        self.assertEqual(rec.get(tsx.P_STRIDES), [3, 0, 2])

    def test_bias_with_tag_5_reads_a_count(self):
        data = b"tsx1" + i32(1) + i32(1, 0, 0, 14, 5, 2) + struct.pack("<2f", 1, 2) + i32(0, 0)
        np.testing.assert_array_equal(tsx.read_bytes(data).layers[0].get(tsx.P_BIAS), [1, 2])


if __name__ == "__main__":
    unittest.main()
