# Writes the pictures of the memory benchmark: for every input format, a valid file declaring
# 2^28 pixels (16384 x 16384, one colour) that is small on disk because its data compress so well.
"""usage: memory_files.py FOLDER [NAME...]   prints the names of the files it wrote, one a line"""
import os
import struct
import subprocess
import sys
import zlib

SIDE = 16384


# ---------------------------------------------------------------- PNG

ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def packed_row(pixels, depth, channels, sample):
    """One scanline without its filter byte: every sample of every pixel set to sample(channel)."""
    if depth == 16:
        pixel = b"".join(struct.pack(">H", sample(c) * 257) for c in range(channels))
        return pixel * pixels
    if depth == 8:
        return bytes(sample(c) for c in range(channels)) * pixels
    per_byte = 8 // depth
    value = sample(0) & ((1 << depth) - 1)
    byte = 0
    for i in range(per_byte):
        byte |= value << (8 - depth * (i + 1))
    return bytes([byte]) * ((pixels * depth + 7) // 8)


def png_idat(width, height, depth, channels, sample, interlaced):
    """The deflated image data, made one run of identical scanlines at a time so that no full
    copy of the picture is ever held here either."""
    z = zlib.compressobj(9)
    out = []
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for start_row, start_col, row_step, col_step in passes:
        columns = (width - start_col + col_step - 1) // col_step if width > start_col else 0
        rows = (height - start_row + row_step - 1) // row_step if height > start_row else 0
        if columns == 0 or rows == 0:
            continue
        line = b"\0" + packed_row(columns, depth, channels, sample)
        batch = max(1, (1 << 22) // len(line))
        done = 0
        while done < rows:
            n = min(batch, rows - done)
            out.append(z.compress(line * n))
            done += n
    out.append(z.flush())
    return b"".join(out)


PNG_KINDS = {
    # name: (colour type, depth, interlaced, extra chunks before IDAT)
    "png-rgb8": (2, 8, False, []),
    "png-rgb8-gamma": (2, 8, False, [(b"gAMA", struct.pack(">I", 100000))]),
    "png-rgb8-key": (2, 8, False, [(b"tRNS", struct.pack(">HHH", 200, 100, 50))]),
    "png-rgb8-interlaced": (2, 8, True, []),
    "png-rgb16": (2, 16, False, []),
    "png-rgb16-key": (2, 16, False, [(b"tRNS", struct.pack(">HHH", 200 * 257, 100 * 257, 50 * 257))]),
    "png-rgba8": (6, 8, False, []),
    "png-rgba8-interlaced": (6, 8, True, []),
    "png-rgba16": (6, 16, False, []),
    "png-palette8": (3, 8, False, [(b"PLTE", bytes([200, 100, 50, 10, 20, 30]))]),
    "png-palette8-alpha": (3, 8, False, [(b"PLTE", bytes([200, 100, 50, 10, 20, 30])), (b"tRNS", bytes([128, 255]))]),
    "png-palette1": (3, 1, False, [(b"PLTE", bytes([200, 100, 50, 10, 20, 30]))]),
    "png-grey8": (0, 8, False, []),
    "png-grey2-interlaced": (0, 2, True, []),
    "png-grey16": (0, 16, False, []),
    "png-grey16-key": (0, 16, False, [(b"tRNS", struct.pack(">H", 200 * 257))]),
    "png-greyalpha8": (4, 8, False, []),
    "png-greyalpha8-interlaced": (4, 8, True, []),
    "png-greyalpha16": (4, 16, False, []),
}

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def make_png(kind, width=SIDE, height=SIDE):
    colour_type, depth, interlaced, extra = PNG_KINDS[kind]
    channels = CHANNELS[colour_type]
    def sample(c):
        if colour_type == 3:
            return 0  # palette index 0
        if colour_type in (4, 6) and c == channels - 1:
            return 128  # half transparent
        return (200, 100, 50)[c % 3]  # the key colour where there is one
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0)
    data = png_idat(width, height, depth, channels, sample, interlaced)
    return (bytes([137, 80, 78, 71, 13, 10, 26, 10]) + png_chunk(b"IHDR", header)
            + b"".join(png_chunk(k, v) for k, v in extra) + png_chunk(b"IDAT", data) + png_chunk(b"IEND", b""))


# ---------------------------------------------------------------- GIF

class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, code, width):
        self.acc |= code << self.bits
        self.bits += width
        while self.bits >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.bits -= 8

    def done(self):
        if self.bits:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def lzw_one_colour(pixels, min_code_size=2):
    """LZW codes of pixels copies of index 0, as a greedy encoder makes them: after a clear code
    the strings of index 0 grow by one pixel per code, so the codes are known without a table."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    w = BitWriter()
    w.put(clear, min_code_size + 1)
    width, next_code, longest = min_code_size + 1, end + 1, 1
    left = pixels
    while left > 0:
        length = min(longest, left)
        w.put(0 if length == 1 else end + length - 1, width)
        left -= length
        # The code adds the string one pixel longer as entry next_code; a full table starts over.
        if next_code == 4095:
            w.put(clear, width)
            width, next_code, longest = min_code_size + 1, end + 1, 1
            continue
        if next_code == 1 << width:
            width += 1
        next_code += 1
        longest = length + 1
    w.put(end, width)
    return w.done()


def make_gif(width=SIDE, height=SIDE):
    palette = bytes([200, 100, 50, 10, 20, 30, 0, 0, 0, 255, 255, 255])
    screen = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0) + palette
    frame = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    codes = lzw_one_colour(width * height)
    blocks = b"".join(bytes([len(codes[i:i + 255])]) + codes[i:i + 255] for i in range(0, len(codes), 255))
    return screen + frame + b"\x02" + blocks + b"\0;"


# ---------------------------------------------------------------- BMP

def bmp_headers(width, height, bits, compression, image_size, colours):
    offset = 14 + 40 + 4 * colours
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)
    return b"BM" + struct.pack("<IHHI", offset + image_size, 0, 0, offset) + info


def write_bmp24(path, truncated):
    """A whole 24-bit picture of black pixels, the pixels being a hole in a sparse file; or only
    its headers, the file ending where the pixels should start."""
    stride = (SIDE * 3 + 3) // 4 * 4
    with open(path, "wb") as f:
        f.write(bmp_headers(SIDE, SIDE, 24, 0, stride * SIDE, 0))
        if not truncated:
            f.truncate(14 + 40 + stride * SIDE)


def make_bmp_rle8():
    run = b"".join(bytes([255, 0]) for _ in range(SIDE // 255)) + bytes([SIDE % 255, 0])
    data = (run + b"\0\0") * (SIDE - 1) + run + b"\0\1"
    palette = bytes([50, 100, 200, 0, 30, 20, 10, 0])
    return bmp_headers(SIDE, SIDE, 8, 1, len(data), 2) + palette + data


# ---------------------------------------------------------------- JPEG and icon

def write_jpeg(path, progressive):
    """cjpeg fed a one-colour PPM through a pipe, a band of rows at a time."""
    args = ["cjpeg", "-quality", "90"] + (["-progressive"] if progressive else []) + ["-outfile", path]
    with subprocess.Popen(args, stdin=subprocess.PIPE) as p:
        p.stdin.write(b"P6 %d %d 255\n" % (SIDE, SIDE))
        band = bytes([200, 100, 50]) * SIDE * 256
        for _ in range(SIDE // 256):
            p.stdin.write(band)
        p.stdin.close()
        if p.wait() != 0:
            raise SystemExit("cjpeg failed")


def make_ico():
    picture = make_png("png-rgba8")
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(picture), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + picture


def write(folder, name):
    path = os.path.join(folder, name + {"png": ".png", "gif": ".gif", "bmp": ".bmp", "jpeg": ".jpg", "ico": ".ico"}[name.split("-")[0]])
    if name.startswith("png-"):
        data = make_png(name)
    elif name == "gif":
        data = make_gif()
    elif name in ("bmp-24", "bmp-24-truncated"):
        write_bmp24(path, name.endswith("truncated"))
        return path
    elif name == "bmp-8-rle8":
        data = make_bmp_rle8()
    elif name in ("jpeg-baseline", "jpeg-progressive"):
        write_jpeg(path, name.endswith("progressive"))
        return path
    elif name == "ico-png":
        data = make_ico()
    else:
        raise SystemExit("unknown picture " + name)
    with open(path, "wb") as f:
        f.write(data)
    return path


ALL = list(PNG_KINDS) + ["gif", "bmp-24", "bmp-24-truncated", "bmp-8-rle8", "jpeg-baseline", "jpeg-progressive", "ico-png"]

if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name in sys.argv[2:] or ALL:
        print(write(folder, name), flush=True)
