"""Writes the tensor container files of the container tests.

Usage: /usr/bin/python3 tools/tqxfixtures/make_containers.py
Output: tests/tessel/host/data/tqx/*.tqx, laid out field by field by hand
(magic, version, JSON length and text, reserved word, data magic, blob
count, then every (reserved, size) pair and every blob), with the JSON
text as a one-blank indented writer prints it.  Run once; the output is committed and the tests never need Python.

every_type.tqx: a list of eleven tensors, one per element type, each
holding that type's awkward values (limits, -0, infinities, NaNs with
payloads, Float16 subnormals), as raw little-endian bytes.
one_of_each_shape.tqx: a record holding a one-element tensor, a five-axis
tensor and the same tensor twice (one blob, two records).
"""

import json
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "host", "data", "tqx")


def record(data_id, type_name, shape):
    return {"_tensor_": True, "dataId": data_id, "type": type_name, "shape": list(shape)}


def container(value, blobs):
    text = json.dumps(value, indent=1, ensure_ascii=False).encode("utf-8")
    out = b"tqio" + struct.pack("<ii", 1, len(text)) + text
    out += struct.pack("<i", 0) + b"tqxd" + struct.pack("<i", len(blobs))
    for blob in blobs:
        out += struct.pack("<ii", 0, len(blob))
    for blob in blobs:
        out += blob
    return out


def halves(*patterns):
    return np.array(patterns, dtype="<u2").tobytes()


def every_type():
    i64 = np.iinfo(np.int64)
    cases = [
        ("Int8", np.array([-128, -1, 0, 1, 127, 64], dtype="<i1").tobytes()),
        ("UInt8", np.array([0, 1, 127, 128, 254, 255], dtype="<u1").tobytes()),
        ("Int16", np.array([-32768, -1, 0, 1, 32767, 258], dtype="<i2").tobytes()),
        ("UInt16", np.array([0, 1, 32767, 32768, 65534, 65535], dtype="<u2").tobytes()),
        ("Int32", np.array([-2**31, -1, 0, 1, 2**31 - 1, 16777217], dtype="<i4").tobytes()),
        ("UInt32", np.array([0, 1, 2**31 - 1, 2**31, 2**32 - 2, 2**32 - 1], dtype="<u4").tobytes()),
        ("Int64", np.array([i64.min, -1, 0, 2**53 + 1, i64.max, 2**32 + 5], dtype="<i8").tobytes()),
        ("UInt64", np.array([0, 1, 2**53 + 1, 2**63, 2**63 + 2**11, 2**64 - 1], dtype="<u8").tobytes()),
        # 0, -0, smallest subnormal, largest subnormal, smallest normal, 65504,
        # +inf, -inf, a quiet NaN, a NaN with its lowest payload bit, -1.5
        ("Float16", halves(0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x7BFF, 0x7C00, 0xFC00, 0x7E00, 0x7C01, 0xBE00,
                           0x3C01)),
        ("Float32", np.array([0x00000000, 0x80000000, 0x00000001, 0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
                              0x7F800001, 0xFFC00123, 0x3F800001], dtype="<u4").tobytes()),
        ("Float64", np.array([0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x7FEFFFFFFFFFFFFF,
                              0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 0x7FF0000000000001,
                              0x3FF0000000000001, 0xC1E0000000000000], dtype="<u8").tobytes()),
    ]
    shapes = {"Float16": [3, 4], "Float32": [2, 5], "Float64": [5, 2]}
    value, blobs = [], []
    for k, (name, blob) in enumerate(cases):
        size = {"8": 1, "16": 2, "32": 4, "64": 8}[name.lstrip("UIntFloat")]
        shape = shapes.get(name, [2, 3])
        assert len(blob) == size * int(np.prod(shape)), name
        value.append(record(k, name, shape))
        blobs.append(blob)
    return container(value, blobs)


def one_of_each_shape():
    single = np.array([-2.5], dtype="<f4").tobytes()
    five = np.arange(2 * 1 * 3 * 1 * 2, dtype="<i2").tobytes()
    twice = halves(0x3C00, 0xC000)
    value = {"single": record(0, "Float32", [1]), "five": record(1, "Int16", [2, 1, 3, 1, 2]),
             "twice": [record(2, "Float16", [2]), record(2, "Float16", [2])]}
    return container(value, [single, five, twice])


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in (("every_type.tqx", every_type()), ("one_of_each_shape.tqx", one_of_each_shape())):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
