/* The tile job as a libvips user writes it, in one process: the picture is opened once and each
   cell is cropped and saved. usage: vips_tiles PICTURE COLUMNS ROWS bmp|jpg|png|gif OUTPUT_FOLDER */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vips/vips.h>

int main(int argc, char **argv) {
    if (VIPS_INIT(argv[0]) || argc != 6) return 2;
    const int columns = atoi(argv[2]), rows = atoi(argv[3]);
    const char *fmt = argv[4];
    VipsImage *image = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_RANDOM, NULL);
    if (!image) vips_error_exit(NULL);
    const int w = image->Xsize / columns, h = image->Ysize / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            VipsImage *tile;
            char path[4096];
            snprintf(path, sizeof path, "%s/tile_%02d.%s", argv[5], r * columns + c, fmt);
            if (vips_crop(image, &tile, c * w, r * h, w, h, NULL)) vips_error_exit(NULL);
            int failed;
            if (!strcmp(fmt, "jpg"))
                failed = vips_jpegsave(tile, path, "Q", 85, NULL);
            else if (!strcmp(fmt, "png"))
                failed = vips_pngsave(tile, path, "compression", 9, "filter", VIPS_FOREIGN_PNG_FILTER_SUB, NULL);
            else if (!strcmp(fmt, "gif"))
                failed = vips_gifsave(tile, path, "bitdepth", 8, "dither", 1.0, NULL);
            else
                failed = vips_magicksave(tile, path, "format", "bmp", NULL);
            if (failed) vips_error_exit(NULL);
            g_object_unref(tile);
        }
    g_object_unref(image);
    vips_shutdown();
    return 0;
}
