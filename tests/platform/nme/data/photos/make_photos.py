#!/usr/bin/python3
"""Makes the small photograph fixtures of Photos_test, and for each the
pixels it holds (<name>.rgba: width x height 8-bit RGBA, rows top to
bottom).  Most are written by Pillow and their pixels are Pillow's decode;
the 16-bit PNGs and the JPEG with restart markers are written here byte by
byte, their pixels known exactly.  Run from this folder; the files are
checked in.
"""
import io
import struct
import zlib

import numpy as np
from PIL import Image

W, H = 21, 13  # no side a multiple of a JPEG block


def picture(mode="RGB"):
    y, x = np.mgrid[0:H, 0:W]
    r = (x * 255 // (W - 1)).astype(np.uint8)
    g = (y * 255 // (H - 1)).astype(np.uint8)
    b = (((x // 4 + y // 4) % 2) * 200 + 30).astype(np.uint8)
    a = ((x + y) * 255 // (W + H - 2)).astype(np.uint8)
    rgba = Image.fromarray(np.dstack([r, g, b, a]), "RGBA")
    return rgba if mode == "RGBA" else rgba.convert("RGB").convert(mode)


def expected(data):
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.convert("RGBA").tobytes()


def exif(orientation):
    # Little-endian TIFF, IFD0 holding the orientation tag alone.
    tiff = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + b"\0\0\0\0"
    return b"Exif\0\0" + tiff


def save(name, im, **options):
    out = io.BytesIO()
    im.save(out, **options)
    data = out.getvalue()
    return name, data, expected(data)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png16(name, samples, colour_type):
    """A 16-bit PNG written by hand (Pillow writes 16 bits for grey only),
    no gAMA or sRGB chunk; its pixels are the samples scaled to 8 bits."""
    h, w, _ = samples.shape
    rows = b"".join(b"\0" + samples[y].astype(">u2").tobytes() for y in range(h))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, colour_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    eight = ((samples.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    if eight.shape[2] < 3:  # grey, grey and alpha
        eight = np.dstack([eight[:, :, :1]] * 3 + ([eight[:, :, 1:]] if eight.shape[2] == 2 else []))
    if eight.shape[2] == 3:
        eight = np.dstack([eight, np.full((h, w, 1), 255, np.uint8)])
    return name, data, eight.tobytes()


def samples16(channels):
    # Low bytes differ from the high ones, so a decoder that drops either shows.
    a = np.asarray(picture("RGBA"), dtype=np.uint32) * 257 + 100
    return np.minimum(a, 65535)[:, :, channels]


def restart_jpeg():
    """A greyscale baseline JPEG written by hand with a restart marker after
    every block (RST0 to RST7 and round again): 37 x 21, five by three flat
    8 x 8 blocks, so each pixel is exactly its block's value."""
    bw, bh = 5, 3
    values = [(37 * i + 20) % 256 for i in range(bw * bh)]
    counts = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]  # the usual luminance DC table
    codes, code, k = {}, 0, 0
    for length, n in enumerate(counts, 1):
        for _ in range(n):
            codes[k] = (code, length)
            code, k = code + 1, k + 1
        code <<= 1

    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    out = b"\xff\xd8"
    out += segment(0xDB, b"\0" + bytes([8] * 64))  # every step 8: a DC of v - 128 is v
    out += segment(0xC0, struct.pack(">BHHB", 8, 21, 37, 1) + bytes([1, 0x11, 0]))
    out += segment(0xC4, b"\x00" + bytes(counts) + bytes(range(12)))
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")  # end of block: the code 0
    out += segment(0xDD, struct.pack(">H", 1))
    out += segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0]))
    for i, v in enumerate(values):
        diff = v - 128  # the prediction starts again at 0 after each restart
        size = abs(diff).bit_length()
        bits = "{:0{}b}".format(*codes[size])
        if size:
            bits += "{:0{}b}".format(diff if diff > 0 else diff + (1 << size) - 1, size)
        bits += "0"
        bits += "1" * (-len(bits) % 8)
        for j in range(0, len(bits), 8):
            byte = int(bits[j:j + 8], 2)
            out += bytes([byte, 0]) if byte == 0xFF else bytes([byte])
        if i + 1 < len(values):
            out += bytes([0xFF, 0xD0 + i % 8])
    out += b"\xff\xd9"
    pixels = np.zeros((21, 37, 4), np.uint8)
    for y in range(21):
        for x in range(37):
            v = values[(y // 8) * bw + x // 8]
            pixels[y, x] = (v, v, v, 255)
    return "restarts.jpg", out, pixels.tobytes()


def fixtures():
    rgb = picture()
    yield save("baseline-420.jpg", rgb, format="JPEG", quality=90, subsampling=2)
    yield save("baseline-422.jpg", rgb, format="JPEG", quality=90, subsampling=1)
    yield save("baseline-444.jpg", rgb, format="JPEG", quality=90, subsampling=0)
    yield save("progressive.jpg", rgb, format="JPEG", quality=90, progressive=True)
    yield save("optimized.jpg", rgb, format="JPEG", quality=75, optimize=True)
    yield save("grey.jpg", picture("L"), format="JPEG", quality=90)
    yield save("cmyk.jpg", rgb.convert("CMYK"), format="JPEG", quality=95)
    yield save("exif-6.jpg", rgb, format="JPEG", quality=90, exif=exif(6))
    name, data, pixels = save("trailing-junk.jpg", rgb, format="JPEG", quality=90)
    # A second picture after the first one's end, as phones append one, then junk.
    yield name, data + save("", picture("L"), format="JPEG")[1] + b"\0junk\xff", pixels
    name, data, pixels = save("padded.jpg", rgb, format="JPEG", quality=90)
    # Stray bytes before a segment and before the end, as some cameras leave.
    dqt = data.index(b"\xff\xdb")
    yield name, data[:dqt] + b"\0\0\0" + data[dqt:-2] + b"\0\0" + data[-2:], pixels
    yield save("rgb.png", rgb, format="PNG")
    yield save("rgba.png", picture("RGBA"), format="PNG")
    yield save("grey.png", picture("L"), format="PNG")
    yield save("grey-alpha.png", picture("RGBA").convert("LA"), format="PNG")
    yield save("palette.png", rgb.quantize(16), format="PNG")
    yield save("palette-transparent.png", rgb.quantize(16), format="PNG", transparency=3)
    yield save("one-bit.png", picture("L").convert("1"), format="PNG")
    yield png16("rgb16.png", samples16([0, 1, 2]), 2)
    yield png16("rgba16.png", samples16([0, 1, 2, 3]), 6)
    yield png16("grey16.png", samples16([1]), 0)
    yield png16("grey-alpha16.png", samples16([1, 3]), 4)
    yield restart_jpeg()


for name, data, pixels in fixtures():
    with open(name, "wb") as f:
        f.write(data)
    with open(name + ".rgba", "wb") as f:
        f.write(pixels)
