/* The tile job as a libvips user writes it, in one process: the picture is opened once and the
   cells are cropped and saved by one thread per core, each taking the next cell.
   usage: vips_tiles PICTURE COLUMNS ROWS bmp|jpg|png|gif OUTPUT_FOLDER */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vips/vips.h>

static VipsImage *image;
static int columns, rows, width, height;
static const char *format, *folder;
static gint next_cell;

static gpointer save_cells(gpointer unused) {
    (void)unused;
    for (int cell; (cell = g_atomic_int_add(&next_cell, 1)) < columns * rows;) {
        const int c = cell % columns, r = cell / columns;
        VipsImage *tile;
        char path[4096];
        snprintf(path, sizeof path, "%s/tile_%02d.%s", folder, cell, format);
        if (vips_crop(image, &tile, c * width, r * height, width, height, NULL)) vips_error_exit(NULL);
        int failed;
        if (!strcmp(format, "jpg"))
            failed = vips_jpegsave(tile, path, "Q", 85, NULL);
        else if (!strcmp(format, "png"))
            failed = vips_pngsave(tile, path, "compression", 9, "filter", VIPS_FOREIGN_PNG_FILTER_SUB, NULL);
        else if (!strcmp(format, "gif"))
            failed = vips_gifsave(tile, path, "bitdepth", 8, "dither", 1.0, NULL);
        else
            failed = vips_magicksave(tile, path, "format", "bmp", NULL);
        if (failed) vips_error_exit(NULL);
        g_object_unref(tile);
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (VIPS_INIT(argv[0]) || argc != 6) return 2;
    columns = atoi(argv[2]);
    rows = atoi(argv[3]);
    format = argv[4];
    folder = argv[5];
    image = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_RANDOM, NULL);
    if (!image) vips_error_exit(NULL);
    width = image->Xsize / columns;
    height = image->Ysize / rows;
    const int threads = (int)g_get_num_processors();
    GThread *workers[256];
    for (int i = 0; i < threads && i < 256; ++i) workers[i] = g_thread_new("tiles", save_cells, NULL);
    for (int i = 0; i < threads && i < 256; ++i) g_thread_join(workers[i]);
    g_object_unref(image);
    vips_shutdown();
    return 0;
}
