"""Writers of the test picture in the formats of cameras, archives and film work, for the drops of
the end-to-end tests. Each writes the noise to a path and returns the RGB pixels that a reader true
to the format shows of it."""

import os
import struct
import subprocess


def _tiff(path, width, height, entries, strip):
    """A little-endian TIFF of one directory and one strip; entries are (tag, type, values) with
    the strip's offset and byte count filled in here."""
    entries = sorted(entries + [(273, 4, [0]), (279, 4, [len(strip)])])
    sizes = {3: 2, 4: 4, 5: 8, 12: 8, 1: 1, 2: 1}
    packs = {3: "H", 4: "I", 1: "B", 2: "B", 12: "d"}
    directory_at = 8
    data_at = directory_at + 2 + 12 * len(entries) + 4
    extra = bytearray()
    body = bytearray(struct.pack("<H", len(entries)))
    strip_at = None
    for tag, kind, values in entries:
        if kind == 5:
            raw = b"".join(struct.pack("<II", n, d) for n, d in values)
        else:
            raw = b"".join(struct.pack("<" + packs[kind], v) for v in values)
        count = len(raw) // sizes[kind]
        if tag == 273:
            body += struct.pack("<HHI", tag, kind, count)
            strip_at = len(body)
            body += b"\0\0\0\0"
            continue
        if len(raw) <= 4:
            body += struct.pack("<HHI", tag, kind, count) + raw.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, kind, count, data_at + len(extra))
            extra += raw + (b"\0" if len(raw) % 2 else b"")
    body += b"\0\0\0\0"
    offset = data_at + len(extra)
    body[strip_at:strip_at + 4] = struct.pack("<I", offset)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", directory_at) + bytes(body) + bytes(extra) + strip)


def float_tiff(path, side, rgb):
    """32-bit IEEE samples of v / 255: each comes back as the byte it was made of."""
    strip = struct.pack(f"<{len(rgb)}f", *(v / 255 for v in rgb))
    _tiff(path, side, side, [(256, 4, [side]), (257, 4, [side]), (258, 3, [32, 32, 32]), (259, 3, [1]),
                             (262, 3, [2]), (277, 3, [3]), (278, 4, [side]), (284, 3, [1]),
                             (339, 3, [3, 3, 3])], strip)
    return rgb


def jpeg2000(path, side, rgb):
    """A lossless JP2 by OpenJPEG's own encoder, from a PPM of the noise."""
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (side, side) + rgb)
    subprocess.run(["opj_compress", "-i", ppm, "-o", path], check=True, capture_output=True)
    os.unlink(ppm)
    return rgb


def _srgb_byte(linear):
    """A sample of linear light as the viewer shows it: sRGB's transfer function, clamped, scaled
    to 0..255 and rounded to nearest."""
    if not linear > 0:
        return 0
    encoded = 12.92 * linear if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return 255 if encoded >= 1 else int(encoded * 255 + 0.5)


def _linear(byte):
    v = byte / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def openexr(path, side, rgb):
    """An uncompressed scanline OpenEXR file of half samples, the noise's bytes taken back to
    linear light; what it shows is each half sample through sRGB again."""
    def attribute(name, kind, value):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value

    channels = b"".join(name + b"\0" + struct.pack("<iB3xii", 1, 0, 1, 1) for name in (b"B", b"G", b"R"))
    window = struct.pack("<iiii", 0, 0, side - 1, side - 1)
    header = (b"\x76\x2f\x31\x01" + struct.pack("<i", 2) +
              attribute("channels", "chlist", channels + b"\0") +
              attribute("compression", "compression", b"\0") +
              attribute("dataWindow", "box2i", window) + attribute("displayWindow", "box2i", window) +
              attribute("lineOrder", "lineOrder", b"\0") +
              attribute("pixelAspectRatio", "float", struct.pack("<f", 1)) +
              attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0)) +
              attribute("screenWindowWidth", "float", struct.pack("<f", 1)) + b"\0")
    halves = [struct.unpack("<e", struct.pack("<e", _linear(v)))[0] for v in rgb]
    line_bytes = side * 3 * 2
    first = len(header) + 8 * side
    offsets = b"".join(struct.pack("<Q", first + y * (8 + line_bytes)) for y in range(side))
    lines = bytearray()
    for y in range(side):
        row = halves[y * side * 3:(y + 1) * side * 3]
        lines += struct.pack("<ii", y, line_bytes)
        for channel in (2, 1, 0):
            lines += struct.pack(f"<{side}e", *row[channel::3])
    with open(path, "wb") as f:
        f.write(header + offsets + bytes(lines))
    return bytes(_srgb_byte(h) for h in halves)
