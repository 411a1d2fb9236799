#!/usr/bin/env python3
"""Writes one image of the program's icon (resources/brelvin.ico) as a PNG file.

    python3 ico_to_png.py ICON.ico SIZE OUT.png

Takes the SIZE x SIZE image with the most colours (the icon holds 48, 32 and 16 pixels, each
in 256 and in 16 colours: palette images with an AND mask for the transparent pixels) and
writes it as an 8-bit RGBA PNG, transparent where the mask is set. Standard library only.
"""
import struct
import sys
import zlib


def read_images(data):
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon file")
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        yield (w or 256), (h or 256), bits, data[offset:offset + size]


def decode(dib, size):
    """RGBA rows, top row first, of a palette DIB (BITMAPINFOHEADER, XOR then AND bitmap)."""
    header_size, width, height2, _, bits, compression = struct.unpack_from("<IiiHHI", dib, 0)
    colours_used = struct.unpack_from("<I", dib, 32)[0]
    if compression != 0 or bits not in (1, 4, 8) or width != size or height2 != 2 * size:
        raise ValueError("unexpected icon image")
    ncolours = colours_used or (1 << bits)
    pal_at = header_size
    # Palette entries are blue, green, red, reserved.
    palette = [(dib[pal_at + 4 * i + 2], dib[pal_at + 4 * i + 1], dib[pal_at + 4 * i])
               for i in range(ncolours)]
    xor_at = pal_at + 4 * ncolours
    xor_stride = ((size * bits + 31) // 32) * 4
    and_at = xor_at + xor_stride * size
    and_stride = ((size + 31) // 32) * 4
    rows = []
    for y in range(size):
        src = size - 1 - y  # bottom-up
        line = dib[xor_at + src * xor_stride:]
        mask = dib[and_at + src * and_stride:]
        row = bytearray()
        for x in range(size):
            bit = x * bits
            index = (line[bit // 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)
            transparent = mask[x // 8] & (0x80 >> (x % 8))
            row += bytes(palette[index]) + (b"\x00" if transparent else b"\xff")
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(ico_path, size_text, out_path):
    size = int(size_text)
    with open(ico_path, "rb") as f:
        data = f.read()
    candidates = [(bits, dib) for w, h, bits, dib in read_images(data) if w == h == size]
    if not candidates:
        raise SystemExit(f"{ico_path} has no {size}x{size} image")
    _, dib = max(candidates, key=lambda c: c[0])
    with open(out_path, "wb") as f:
        f.write(png(decode(dib, size), size))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
