"""Writers of the test picture in the formats of cameras, archives and film work, for the drops of
the end-to-end tests. Each writes the noise to a path and returns the RGB pixels that a reader true
to the format shows of it."""

import os
import struct
import subprocess


def _tiff(path, width, height, entries, strip):
    """A little-endian TIFF of one directory and one strip; entries are (tag, type, values), the
    values of a text (type 2) as bytes, with the strip's offset and byte count filled in here."""
    entries = sorted(entries + [(273, 4, [0]), (279, 4, [len(strip)])])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 10: 8, 12: 8}
    packs = {1: "B", 3: "H", 4: "I", 12: "d"}
    directory_at = 8
    data_at = directory_at + 2 + 12 * len(entries) + 4
    extra = bytearray()
    body = bytearray(struct.pack("<H", len(entries)))
    strip_at = None
    for tag, kind, values in entries:
        if kind in (5, 10):
            raw = b"".join(struct.pack("<II" if kind == 5 else "<ii", n, d) for n, d in values)
        elif kind == 2:
            raw = values + b"\0"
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


def camera_raw(path, side, rgb):
    """A DNG whose sensor saw the noise through an RGGB mosaic; what it shows is what LibRaw's own
    dcraw_emu -w renders of it."""
    black, white = 1024, 65535
    cfa = (0, 1, 1, 2)
    samples = [black + rgb[(y * side + x) * 3 + cfa[(y % 2) * 2 + x % 2]] * (white - black) // 255
               for y in range(side) for x in range(side)]
    # An XYZ-to-camera matrix of a camera that sees linear sRGB, in ten-thousandths, and a warm light.
    matrix = [(v, 10000) for v in (32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570)]
    _tiff(path, side, side, [(254, 4, [0]), (256, 4, [side]), (257, 4, [side]), (258, 3, [16]), (259, 3, [1]),
                             (262, 3, [32803]), (271, 2, b"Tarnel"), (272, 2, b"Test Camera"), (274, 3, [1]),
                             (277, 3, [1]), (278, 4, [side]), (284, 3, [1]), (306, 2, b"2026:12:15 10:20:30"),
                             (33421, 3, [2, 2]), (33422, 1, list(cfa)), (50706, 1, [1, 4, 0, 0]),
                             (50708, 2, b"Tarnel Test Camera"), (50714, 4, [black]), (50717, 4, [white]),
                             (50721, 10, matrix), (50728, 5, [(55, 100), (1, 1), (75, 100)]),
                             (50778, 3, [21])],
          struct.pack(f"<{len(samples)}H", *samples))
    rendered = subprocess.run(["dcraw_emu", "-w", "-Z", "-", path], check=True, capture_output=True).stdout
    # A binary PPM: its magic, width, height and maximum, each followed by one white space.
    fields, at = [], 0
    while len(fields) < 4:
        end = at
        while rendered[end] not in b" \t\r\n":
            end += 1
        fields.append(rendered[at:end])
        at = end + 1
    if fields != [b"P6", str(side).encode(), str(side).encode(), b"255"]:
        raise ValueError(f"dcraw_emu rendered {fields}")
    return rendered[at:at + side * side * 3]
