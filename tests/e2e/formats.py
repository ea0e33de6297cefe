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
