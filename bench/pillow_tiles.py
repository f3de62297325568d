# The tile job as a Pillow user writes it: open, crop each cell, save it in the chosen format.
# usage: pillow_tiles.py PICTURE COLUMNS ROWS bmp|jpg|png|gif OUTPUT_FOLDER
import sys

from PIL import Image

picture, columns, rows, fmt, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
image = Image.open(picture)
image.load()
w, h = image.width // columns, image.height // rows
for r in range(rows):
    for c in range(columns):
        tile = image.crop((c * w, r * h, c * w + w, r * h + h))
        path = "%s/tile_%02d.%s" % (out, r * columns + c, fmt)
        if fmt == "bmp":
            tile.save(path, "BMP")
        elif fmt == "jpg":
            tile.save(path, "JPEG", quality=85)
        elif fmt == "png":
            tile.save(path, "PNG", compress_level=9)
        else:
            tile.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG).save(path, "GIF")
