#pragma once
// Image header readers of the media terms: width, height and bits per pixel of a PNG, BMP, GIF or
// JPEG file. Each opens and closes the file itself; 1 when the file has that format's header (the
// record is then filled), 0 otherwise (the record is left as it was).
#include <cstdint>

struct image_header {
    uint32_t width;
    uint32_t height;
    uint32_t bits_per_pixel;
};

int image_read_jpeg_header(const char *path, image_header *out);
int image_read_png_header(const char *path, image_header *out);
int image_read_gif_header(const char *path, image_header *out);
int image_read_bmp_header(const char *path, image_header *out);
// The readers in the order JPEG, PNG, GIF, BMP, for a file whose extension is jpg, jpeg, png, gif or
// bmp (ASCII letters folded); 0 for any other name or when none reads it.
int image_read_header(const char *path, int32_t path_length, image_header *out);
