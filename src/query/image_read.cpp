// Image header readers. Each reads only the header, and a field cut short by the end of the file
// makes its reader answer 0.
#include "query/image_read.h"

#include <windows.h>

#include "base/compare.h"
#include "base/parse.h"
#include "base/read_stream.h"
#include "os/os_file.h"

namespace {

// PNG stores its sizes with the high byte first; the BMP and GIF fields go through the
// little-endian readers below.
uint32_t _be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t _le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t _le16(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// One read of n bytes at the start of the file; 1 only when all n came.
int _read_start(const char *path, uint8_t *out, DWORD n)
{
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD done = 0;
    const BOOL ok = ReadFile(h, out, n, &done, nullptr);
    CloseHandle(h);
    // ReadFile succeeds on a file shorter than n and reports fewer bytes, so the count has to be
    // compared too.
    return ok && done == n;
}

uint16_t _read_be16(read_stream *s)
{
    uint8_t b[2];
    read_stream_read(s, b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Steps from marker to marker until a frame header gives the dimensions. The record is written
// only after the whole frame header has been read, so a failed walk leaves it untouched.
int _jpeg_walk(read_stream *s, image_header *out)
{
    for (;;) {
        uint8_t marker[2];
        read_stream_read(s, marker, 2);
        if (read_stream_past_end(s) || marker[0] != 0xFF) return 0;
        const uint8_t code = marker[1];
        // These markers (restart and start of image) stand alone, with no length behind them.
        if (code >= 0xD0 && code <= 0xD8) continue;
        // The restart interval segment has a fixed size: two length bytes and two of value.
        if (code == 0xDD) {
            read_stream_skip(s, 4);
        } else if (code == 0xC4 || code == 0xDA || code == 0xDB || (code >= 0xE0 && code <= 0xEF) ||
                   code == 0xFE) {
            const uint16_t length = _read_be16(s);
            // The length counts its own two bytes, so 16 means 14 more to skip. Below 2 the
            // subtraction would wrap to a huge skip.
            if (length < 2) return 0;
            read_stream_skip(s, length - 2u);
        } else if (code == 0xC0 || code == 0xC2) {
            // Layout: length (2), bits per sample (1), height (2), width (2), components (1). 8
            // bits in 3 components give 24 bits per pixel.
            uint8_t frame[8];
            read_stream_read(s, frame, 8);
            if (read_stream_past_end(s)) return 0;
            out->height = (uint32_t(frame[3]) << 8) | frame[4];
            out->width = (uint32_t(frame[5]) << 8) | frame[6];
            out->bits_per_pixel = uint32_t(frame[2]) * frame[7];
            return 1;
        } else {
            return 0;
        }
    }
}

}  // namespace

int image_read_jpeg_header(const char *path, image_header *out)
{
    read_stream *s = read_stream_open_file(path);
    if (!s) return 0;
    read_stream_peek(s, 512);
    const int result = _jpeg_walk(s, out);
    read_stream_close(s);
    return result;
}

// The 26 bytes cover the signature, the IHDR chunk's length and name, and its fields up to the
// colour type at offset 25.
int image_read_png_header(const char *path, image_header *out)
{
    uint8_t b[26];
    if (!_read_start(path, b, sizeof(b))) return 0;
    if (b[1] != 'P' || b[2] != 'N' || b[3] != 'G' || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' ||
        b[15] != 'R')
        return 0;
    // Samples per pixel by colour type: 2 is RGB, 4 grey with alpha, 6 RGB with alpha; grey and
    // palette have one. Depth 8 with type 6 gives 32.
    const uint32_t samples = b[25] == 2 ? 3 : b[25] == 4 ? 2 : b[25] == 6 ? 4 : 1;
    out->width = _be32(b + 16);
    out->height = _be32(b + 20);
    out->bits_per_pixel = b[24] * samples;
    return 1;
}

int image_read_gif_header(const char *path, image_header *out)
{
    uint8_t b[10];
    if (!_read_start(path, b, sizeof(b))) return 0;
    if (b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8' ||
        !((b[4] == '9' || b[4] == '7') && b[5] == 'a'))
        return 0;
    out->width = _le16(b + 6);
    out->height = _le16(b + 8);
    // Reported as 8 for each GIF; the size of its colour table is not looked at.
    out->bits_per_pixel = 8;
    return 1;
}

int image_read_bmp_header(const char *path, image_header *out)
{
    uint8_t b[30];
    if (!_read_start(path, b, sizeof(b))) return 0;
    if (b[0] != 'B' || b[1] != 'M') return 0;
    out->width = _le32(b + 18);
    // A top-down image stores its height negated: the height is the magnitude.
    const int32_t height = static_cast<int32_t>(_le32(b + 22));
    // Negating as unsigned also holds for the lowest int32_t: -480 gives 480 and -2147483648 gives
    // 2147483648.
    out->height = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
    out->bits_per_pixel = _le16(b + 28);
    return 1;
}

// The extension only decides whether to look at all. The signature picks the format, so a PNG
// named .jpg is still read, by the second reader.
int image_read_header(const char *path, int32_t path_length, image_header *out)
{
    const char *extension = path_get_extension_counted(path, path_length);
    // Entries must be lower case: the comparison expects an already folded keyword.
    static const char *const known[] = {"jpg", "jpeg", "png", "gif", "bmp"};
    bool is_image = false;
    for (const char *keyword : known) {
        if (utf8_compare_ascii_nocase_to_folded(extension, keyword) == 0) is_image = true;
    }
    if (!is_image) return 0;
    return image_read_jpeg_header(path, out) || image_read_png_header(path, out) ||
           image_read_gif_header(path, out) || image_read_bmp_header(path, out);
}
