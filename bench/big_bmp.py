#!/usr/bin/python3
# Small BMP and icon files that declare a picture at the pixel limit, and the peak memory of the
# command line cutting each of them into a 2 x 2 grid.
"""usage: big_bmp.py FOLDER [CLI [OPTION...]]
writes the files into FOLDER; with CLI, also measures them, the options added to the command."""
import os
import re
import struct
import subprocess
import sys
import zlib

SIDE = 16384  # SIDE x SIDE = 2^28 pixels, the largest picture the reader accepts
WORKING_BYTES = SIDE * SIDE * 3
BOUND = 1.3 * WORKING_BYTES + (64 << 20)


def bmp(bits, compression=0, masks=(), table=0, pixels=b"", header_size=40, size_image=0):
    """A bottom-up BMP whose pixel data (usually cut short) follows its table."""
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, SIDE, SIDE, 1, bits)
        entry = 3
    else:
        info = struct.pack("<IiiHHIIiiII", header_size, SIDE, SIDE, 1, bits, compression, size_image, 0, 0, table, 0)
        info = info.ljust(header_size, b"\0")
        entry = 4
    extra = b"".join(struct.pack("<I", m) for m in masks)
    entries = table or (1 << bits if bits <= 8 else 0)
    colours = bytes(i * 53 % 251 for i in range(entry * entries))
    offset = 14 + len(info) + len(extra) + len(colours)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + extra + colours + pixels


def rle(bits, full=False):
    """A few rows of runs, a jump down most of the picture, a few more rows, the end; or runs
    over every row (2 MiB) when full."""
    row = b"\xff\x07" * (SIDE // 255) + bytes([SIDE % 255, 7]) + b"\0\0"
    data = (row * SIDE if full else row * 8 + b"\0\x02\x00\xff" * 40 + row * 8) + b"\0\x01"
    return bmp(bits, 1 if bits == 8 else 2, table=1 << bits, pixels=data, size_image=len(data))


def icon_dib(bits):
    """The parts of an icon of one SIDE x SIDE picture: directory, header and table, one colour
    row and one mask row, to be repeated SIDE times each."""
    stride = (SIDE * bits + 31) // 32 * 4
    mask_stride = (SIDE + 31) // 32 * 4
    colours = range(1 << bits) if bits <= 8 else ()
    table = b"".join(struct.pack("<BBBB", i * 37 % 256, i * 91 % 256, i * 13 % 256, 0) for i in colours)
    head = struct.pack("<IiiHHIIiiII", 40, SIDE, 2 * SIDE, 1, bits, 0, 0, 0, 0, 0, 0) + table
    row = bytes(i * 29 % 256 for i in range(stride))
    mask = bytes(0x0F if i % 3 else 0 for i in range(mask_stride))
    size = len(head) + (stride + mask_stride) * SIDE
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, bits, size, 22)
    return directory, head, row, mask


def icon_png():
    """An icon whose one picture is a SIDE x SIDE white PNG, a few hundred kilobytes deflated."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = b"\0" + b"\xff" * (SIDE * 3)
    idat = b"".join(z.compress(row) for _ in range(SIDE)) + z.flush()
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", idat) + chunk(b"IEND", b""))
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 24, len(png), 22) + png


def write_all(folder):
    files = {
        "bmp1.bmp": bmp(1), "bmp4.bmp": bmp(4), "bmp8.bmp": bmp(8),
        "rle4.bmp": rle(4), "rle8.bmp": rle(8), "rle4-full.bmp": rle(4, True), "rle8-full.bmp": rle(8, True),
        "bmp16.bmp": bmp(16), "bmp16-565.bmp": bmp(16, 3, (0xF800, 0x07E0, 0x001F)),
        "bmp16-444.bmp": bmp(16, 3, (0x0F00, 0x00F0, 0x000F)),
        "bmp24.bmp": bmp(24), "bmp24-core.bmp": bmp(24, header_size=12), "bmp24-os2.bmp": bmp(24, header_size=64),
        "bmp32.bmp": bmp(32), "bmp32-888.bmp": bmp(32, 3, (0xFF0000, 0xFF00, 0xFF)),
        "bmp32-high.bmp": bmp(32, 3, (0xFF000000, 0xFF0000, 0xFF00)),
        "icon-png.ico": icon_png(),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    # The colour rows are all there: from 64 MiB at 1 bit to 1 GiB at 32 bits.
    for bits in (1, 4, 8, 24, 32):
        directory, head, row, mask = icon_dib(bits)
        with open(os.path.join(folder, f"icon{bits}.ico"), "wb") as f:
            f.write(directory + head)
            for block in (row * 256, mask * 256):
                for _ in range(SIDE // 256):
                    f.write(block)
    return sorted(os.listdir(folder))


def peak(cli, options, path, out):
    run = subprocess.run(["/usr/bin/time", "-v", cli, path, "--grid", "2x2", "--output-dir", out, "--quiet", *options],
                         capture_output=True, text=True)
    kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    failed = run.returncode and run.stderr.splitlines()[0]
    return kib >> 10, failed


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    names = write_all(folder)
    if len(sys.argv) == 2:
        return
    out = os.path.join(folder, "tiles")
    os.makedirs(out, exist_ok=True)
    print(f"bound: {BOUND / (1 << 20):.0f} MiB")
    for name in names:
        if not os.path.isfile(os.path.join(folder, name)):
            continue
        mib, failed = peak(sys.argv[2], sys.argv[3:], os.path.join(folder, name), out)
        print(f"{name:16} {mib:6} MiB {'over' if mib << 20 > BOUND else 'ok  '} {failed or ''}", flush=True)
        for tile in os.listdir(out):
            os.remove(os.path.join(out, tile))


if __name__ == "__main__":
    main()
