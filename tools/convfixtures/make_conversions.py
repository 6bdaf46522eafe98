"""Writes the expected results of host values converted into tensors and back.

Usage: /usr/bin/python3 tools/convfixtures/make_conversions.py
Output: tests/tessel/prims/data/conversions.txt.  A write is one line per
source value, the stored element of each of the eleven element types
(Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float16,
Float32, Float64, in that order) as little-endian bytes in hex:

    <path> <input> <Int8 element> <UInt8 element> ... <Float64 element>

Writes (the input is the source value):
    setArrayF64, setArrayF32   a host double or float array, its bits in hex
    setArrayI32                a host integer array, the integer in decimal
    setAt                      the fill of one element with a double (bits)
    number, integer            a new tensor from a host number or integer
    flatI8 .. flatF64          a new tensor from a flat typed array
    nestedU8 .. nestedF64      a new tensor from an array of one such row
    setIf                      a tensor holding 7, every non-zero set to v
A read is one line per element of one type:

    read <element type code, hex> <element bytes, hex> <expected>

with the expected float bits, double bits, integer, flag and the element
read alone as a double, '|' between them ("nan" for any NaN).

The rules are the plain conversions of docs/tensor-core.md (truncation
toward zero through a 32- or 64-bit intermediate whose most negative value
stands for NaN and out-of-range values, low bits kept, the unsigned 64-bit
rule, Float16 through single precision with ties away from zero), computed
here with Python integers and numpy, independently of the library.  Run
once; the output is committed and the tests never need Python.
"""

import math
import os
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "prims", "data", "conversions.txt")

TYPES = [(0x1000008, "s", 8), (0x2000008, "u", 8), (0x1000010, "s", 16), (0x2000010, "u", 16),
         (0x1000020, "s", 32), (0x2000020, "u", 32), (0x1000040, "s", 64), (0x2000040, "u", 64),
         (0x4000010, "f", 16), (0x4000020, "f", 32), (0x4000040, "f", 64)]

DOUBLES = [0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -1.5, 127.5, 128.0, -129.0, 255.9, 256.0, 300.7, -1.0, 32768.0,
           -32769.0, 65536.0, 2147483647.5, 2147483648.0, -2147483648.5, -2147483649.0, 3e9, 4294967295.0,
           4294967296.0, 2.0**53 + 2, 2.0**63, -2.0**63, -2.0**63 - 2048, 2.0**63 + 2048, 1.8e19, 2.0**64, 2e19,
           -1e20, math.inf, -math.inf, math.nan, 65504.0, 65519.0, 65520.0, 2.0**-24, 2.0**-25, 1.5 * 2.0**-25,
           2.0**-26, 2.0**-14 * 1023 / 1024, 1 + 2.0**-11, 1 + 2.0**-24, 0.1, 1e-45, 1e39, 16777217.0]
INTS = [0, 1, -1, 127, 128, -129, 255, 256, 32767, 32768, -32769, 65535, 65536, 2**31 - 1, -2**31, 16777217,
        65519, 65520, -65520]
INT64S = [0, -1, 2**53 + 1, 2**63 - 1, -2**63, 2**32 + 5, 16777217, -(2**53 + 1), -2**63 + 1025]


def f32(x):
    with np.errstate(over="ignore"):
        return float(np.float32(x))


def f32_of_int(i):
    """The float nearest to an integer, ties to even."""
    a = abs(i)
    shift = a.bit_length() - 24
    if shift > 0:
        q, r = divmod(a, 1 << shift)
        half = 1 << (shift - 1)
        if r > half or (r == half and q & 1):
            q += 1
        a = q << shift
    return -float(a) if i < 0 else float(a)


def float_to_half(f):
    b = struct.unpack("<I", struct.pack("<f", f))[0]
    s, e, m = (b >> 16) & 0x8000, (b >> 23) & 0xFF, b & 0x7FFFFF
    if e == 255 and m:
        return s | 0x7C00 | ((m >> 13) or 1)
    if e >= 143:
        return s | 0x7C00
    if e >= 113:
        return s | (((m + 0x1000) >> 13) + ((e - 112) << 10))
    if e >= 102:
        return s | ((((m | 0x800000) >> (113 - e)) + 0x1000) >> 13)
    return s


def trunc(x, bits):
    """Truncation toward zero; NaN, infinities and values out of range give the most negative value."""
    if math.isnan(x) or math.isinf(x) or not -2**(bits - 1) <= int(x) < 2**(bits - 1):
        return -2**(bits - 1)
    return int(x)


def to_u64(x):
    if not math.isnan(x) and x >= 2.0**63:
        return trunc(x - 2.0**63, 64) + 2**63 if x < 2.0**64 else 2**63
    return trunc(x, 64) % 2**64


def store(kind, bits, value):
    if kind == "f":
        fmt = {16: "<H", 32: "<f", 64: "<d"}[bits]
        return struct.pack(fmt, value)
    return (value % 2**bits).to_bytes(bits // 8, "little")


def from_float(x, kind, bits):
    if kind == "f":
        return store("f", bits, {16: lambda: float_to_half(f32(x)), 32: lambda: f32(x), 64: lambda: x}[bits]())
    if kind == "u" and bits == 64:
        return store("u", 64, to_u64(x))
    if bits < 32 or (kind == "s" and bits == 32):
        return store(kind, bits, trunc(x, 32))
    return store(kind, bits, trunc(x, 64))


def from_int(i, kind, bits):
    if kind == "f":
        return store("f", bits, {16: lambda: float_to_half(f32_of_int(i)), 32: lambda: f32_of_int(i),
                                 64: lambda: float(i)}[bits]())
    return store(kind, bits, i)


def wrap(i, bits, signed):
    i %= 2**bits
    return i - 2**bits if signed and i >= 2**(bits - 1) else i


def hex_double(x):
    return struct.pack(">d", x).hex()


def hex_float(x):
    return struct.pack(">f", x).hex()


def writes(out):
    for code, kind, bits in TYPES:
        t = "%x" % code
        for x in DOUBLES:
            out.append(("setArrayF64", t, hex_double(x), from_float(x, kind, bits)))
            out.append(("setArrayF32", t, hex_float(f32(x)), from_float(f32(x), kind, bits)))
            cleared = bytes(bits // 8) if x == 0 else from_float(x, kind, bits)
            out.append(("setAt", t, hex_double(x), cleared))
            out.append(("number", t, hex_double(x), cleared))
            out.append(("flatF64", t, hex_double(x), from_float(x, kind, bits)))
            out.append(("nestedF64", t, hex_double(x), from_float(x, kind, bits)))
            out.append(("flatF32", t, hex_float(f32(x)), from_float(f32(x), kind, bits)))
            out.append(("nestedF32", t, hex_float(f32(x)), from_float(f32(x), kind, bits)))
            if kind == "f":
                kept = from_float(x, kind, bits)
            else:
                kept = store(kind, bits, trunc(x, 64 if bits == 64 else 32))
            out.append(("setIf", t, hex_double(x), kept))
        for i in INTS:
            out.append(("setArrayI32", t, str(i), from_int(i, kind, bits)))
            out.append(("integer", t, str(i), bytes(bits // 8) if i == 0 else from_int(i, kind, bits)))
            out.append(("flatI32", t, str(i), from_int(i, kind, bits)))
            out.append(("nestedI32", t, str(i), from_int(i, kind, bits)))
            out.append(("flatI16", t, str(wrap(i, 16, True)), from_int(wrap(i, 16, True), kind, bits)))
            out.append(("nestedI16", t, str(wrap(i, 16, True)), from_int(wrap(i, 16, True), kind, bits)))
            # A flat array of bytes is read as signed 8-bit integers, a row of
            # nested data as unsigned ones.
            out.append(("flatI8", t, str(wrap(i, 8, False)), from_int(wrap(i, 8, True), kind, bits)))
            out.append(("nestedU8", t, str(wrap(i, 8, False)), from_int(wrap(i, 8, False), kind, bits)))
        for i in INT64S:
            out.append(("flatI64", t, str(i), from_int(i, kind, bits)))
            out.append(("nestedI64", t, str(i), from_int(i, kind, bits)))


def half_value(h):
    return float(np.frombuffer(struct.pack("<H", h), dtype="<f2")[0])


def patterns(kind, bits):
    if kind == "f" and bits == 16:
        return [struct.pack("<H", h) for h in (0x0000, 0x8000, 0x0001, 0x03FF, 0x3C01, 0x7BFF, 0x7C00, 0xFC00,
                                               0x7C01, 0xFE00, 0xC100, 0x8001)]
    if kind == "f" and bits == 32:
        return [struct.pack("<f", x) for x in (0.0, -0.0, 2.7, -2.7, 3e9, 2147483520.0, -2147483648.0, 1e-45,
                                               math.inf, -math.inf, 16777217.0)] + \
               [struct.pack("<I", b) for b in (0x7FC00001, 0xFFC00000)]
    if kind == "f":
        return [struct.pack("<d", x) for x in (0.0, -0.0, -1.5, 2147483647.9, 2147483648.0, -2147483648.9,
                                               -2147483649.0, 1e300, -math.inf, 5e-324, 3.4028235677973366e38,
                                               6.8e38, 1 + 2.0**-24)] + [struct.pack("<Q", 0x7FF8000000000001)]
    values = [0, 1, 5, 2**(bits - 1) - 1, 2**(bits - 1), 2**bits - 1, 2**(bits - 2)]
    if bits == 32:
        values += [2**24 + 1, 2**25 + 3]
    if bits == 64:
        values += [2**53 + 1, 2**63 + 2**11, 2**63 + 2**10, 2**32 + 5, 2**31, 2**24 + 1]
    return [v.to_bytes(bits // 8, "little") for v in values]


def reads(out):
    for code, kind, bits in TYPES:
        for p in patterns(kind, bits):
            if kind == "f":
                x = {16: lambda: half_value(struct.unpack("<H", p)[0]), 32: lambda: struct.unpack("<f", p)[0],
                     64: lambda: struct.unpack("<d", p)[0]}[bits]()
                as_int = trunc(x, 32)
                as_float = hex_float(f32(x))
                as_double = hex_double(x)
            else:
                x = wrap(int.from_bytes(p, "little"), bits, kind == "s")
                as_int = wrap(x, 32, True)
                as_float = hex_float(f32_of_int(x))
                as_double = hex_double(float(x))
            if kind == "f" and math.isnan(x):
                as_float, as_double = "nan", "nan"
            flag = 1 if x != 0 else 0
            expected = "|".join([as_float, as_double, str(as_int), str(flag), as_double])
            out.append(("read", "%x" % code, p.hex(), expected))


def main():
    lines = []
    writes(lines)
    reads(lines)
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    rows = {}
    with open(OUT, "w") as f:
        for path, t, given, expected in lines:
            if path == "read":
                f.write("read %s %s %s\n" % (t, given, expected))
            else:
                # A source value met twice (two doubles with one nearest
                # float, integers with the same low bits) is one line.
                rows.setdefault((path, given), {})[t] = expected.hex()
        for (path, given), elements in rows.items():
            assert len(elements) == len(TYPES)
            f.write("%s %s %s\n" % (path, given, " ".join(elements["%x" % code] for code, _, _ in TYPES)))


if __name__ == "__main__":
    main()
