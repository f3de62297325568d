#!/usr/bin/python3
"""Writes the seed corpora: small pictures of every variant each reader meets, made with Pillow,
ImageMagick and libtiff's tiffcp, so that the fuzzers start from valid structure. Run again to
regenerate, naming readers (make_corpus.py tif) to regenerate only theirs; the folders of the
fuzzers' own finds (png_nocrc, gif_paint) are never touched."""
import io
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def picture(mode, size=(7, 5)):
    im = Image.new("RGB", size)
    im.putdata([((x * 37) % 256, (y * 59) % 256, ((x + y) * 23) % 256) for y in range(size[1]) for x in range(size[0])])
    if mode == "RGB":
        return im
    if mode == "P":
        return im.quantize(16)
    if mode == "RGBA":
        im = im.convert("RGBA")
        im.putalpha(Image.linear_gradient("L").resize(size))
        return im
    return im.convert(mode)


def pil_bytes(im, fmt, **kw):
    out = io.BytesIO()
    im.save(out, fmt, **kw)
    return out.getvalue()


def magick(src_im, target, *options):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.png")
        src_im.save(src)
        dst = os.path.join(tmp, "out")
        subprocess.run(["convert", src, *options, target.replace("OUT", dst)], check=True)
        produced = [f for f in os.listdir(tmp) if f.startswith("out")]
        with open(os.path.join(tmp, produced[0]), "rb") as f:
            return f.read()


def tiffcp(src_im, *options):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "src.tif"), os.path.join(tmp, "out.tif")
        src_im.save(src)
        subprocess.run(["tiffcp", *options, src, dst], check=True)
        with open(dst, "rb") as f:
            return f.read()


def seeds():
    rgb, pal, grey, rgba = picture("RGB"), picture("P"), picture("L"), picture("RGBA")
    one = picture("1")
    yield "bmp", "rgb24", pil_bytes(rgb, "BMP")
    yield "bmp", "pal8", pil_bytes(pal, "BMP")
    yield "bmp", "bits1", pil_bytes(one, "BMP")
    yield "bmp", "rgba32", pil_bytes(rgba, "BMP")
    yield "bmp", "rle8", magick(pal, "BMP3:OUT.bmp", "-type", "Palette", "-compress", "RLE")
    yield "bmp", "os2", magick(pal, "BMP2:OUT.bmp", "-type", "Palette")
    yield "bmp", "v5", magick(rgba, "BMP:OUT.bmp")
    yield "bmp", "rgb565", magick(rgb, "BMP:OUT.bmp", "-define", "bmp:subtype=RGB565")
    for mode, im in (("rgb", rgb), ("pal", pal), ("grey", grey), ("rgba", rgba), ("la", picture("LA")), ("one", one)):
        yield "png", mode, pil_bytes(im, "PNG")
    yield "png", "interlaced", magick(rgb, "PNG24:OUT.png", "-interlace", "PNG")
    yield "png", "grey16", magick(grey, "PNG48:OUT.png", "-depth", "16")
    yield "png", "trns", magick(pal, "PNG8:OUT.png", "-transparent", "black")
    yield "gif", "plain", pil_bytes(pal, "GIF")
    yield "gif", "interlaced", pil_bytes(pal, "GIF", interlace=True)
    yield "gif", "transparent", pil_bytes(pal, "GIF", transparency=0)
    frames = [picture("P", (6, 6)), picture("P", (6, 6)).transpose(Image.Transpose.ROTATE_90)]
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], duration=30, loop=0, disposal=2)
    yield "gif", "animated", out.getvalue()
    yield "jpg", "baseline", pil_bytes(rgb, "JPEG", quality=80)
    yield "jpg", "progressive", pil_bytes(rgb, "JPEG", progressive=True)
    yield "jpg", "grey", pil_bytes(grey, "JPEG")
    yield "jpg", "cmyk", pil_bytes(picture("CMYK"), "JPEG")
    # What cameras add: an EXIF orientation (a quarter turn), a colour profile, a resolution.
    exif = Image.Exif()
    exif[0x0112] = 6
    carried = dict(exif=exif.tobytes(), icc_profile=bytes(range(256)) * 2, dpi=(300, 300))
    yield "jpg", "exif", pil_bytes(rgb, "JPEG", **carried)
    yield "png", "exif", pil_bytes(rgb, "PNG", **carried)
    yield "ico", "png", pil_bytes(rgba.resize((16, 16)), "ICO", sizes=[(16, 16)])
    yield "ico", "bmp8", magick(pal.resize((16, 16)), "ICO:OUT.ico", "-type", "Palette")
    yield "ico", "bmp32", magick(rgba.resize((16, 16)), "ICO:OUT.ico")
    yield "tif", "rgb", pil_bytes(rgb, "TIFF")
    yield "tif", "rgba-lzw", pil_bytes(rgba, "TIFF", compression="tiff_lzw")
    yield "tif", "grey-deflate", pil_bytes(grey, "TIFF", compression="tiff_deflate")
    yield "tif", "pal-packbits", pil_bytes(pal, "TIFF", compression="packbits")
    yield "tif", "one-group4", pil_bytes(one, "TIFF", compression="group4")
    yield "tif", "rgb-jpeg", pil_bytes(rgb, "TIFF", compression="jpeg")
    # Two tiles across and down, in BigTIFF too; separate planes; YCbCr subsampled in JPEG.
    wide = picture("RGBA", (20, 18))
    yield "tif", "tiles", tiffcp(wide, "-c", "lzw", "-t", "-w", "16", "-l", "16")
    yield "tif", "bigtiff-tiles", tiffcp(wide, "-8", "-t", "-w", "16", "-l", "16")
    yield "tif", "planes", tiffcp(wide, "-p", "separate", "-r", "5")
    yield "tif", "ycbcr-jpeg", tiffcp(wide.convert("RGB"), "-c", "jpeg", "-r", "16")


def main(readers):
    chosen = [seed for seed in seeds() if not readers or seed[0] in readers]
    # The readers the cut target's first byte picks from, in its order (FuzzCut.cpp).
    order = ["bmp", "png", "gif", "jpg", "ico"]
    cut = os.path.join(CORPUS, "cut")
    for reader in {seed[0] for seed in chosen}:
        shutil.rmtree(os.path.join(CORPUS, reader), ignore_errors=True)
        if os.path.isdir(cut):
            for name in os.listdir(cut):
                if name.startswith(reader + "-"):
                    os.remove(os.path.join(cut, name))
    for reader, name, data in chosen:
        targets = [(reader, data)]
        if reader in order:
            targets.append(("cut", bytes([order.index(reader)]) + data))
        for target, payload in targets:
            folder = os.path.join(CORPUS, target)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"{reader}-{name}"), "wb") as f:
                f.write(payload)


if __name__ == "__main__":
    main(sys.argv[1:])
