// File contents through the text readers of the content terms (raw UTF-8, UTF-16 LE and BE,
// ANSI), the image header readers and the audio tag readers. Byte 0 picks the reader; the rest is
// the file. The readers must stay within the file and within the program's own size bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/match.h"
#include "base/utf8_buf.h"
#include "fuzz_file.h"
#include "fuzz_start.h"
#include "query/file_read.h"
#include "query/image_read.h"
#include "query/tag_read.h"

namespace {

// The match function sees the whole text: every byte of it is read once.
int read_all(const char *text, int32_t length, const char *pattern, int32_t pattern_length, int32_t)
{
    if (length < 0 || (length && !text)) __builtin_trap();
    return utf8_contains(text ? text : "", length, pattern, pattern_length);
}

const char *const image_names[] = {"image.jpg", "image.png", "image.gif", "image.bmp"};
const char *const flac_fields[] = {"TITLE", "ARTIST", "ALBUM", "DATE", "COMMENT", "TRACKNUMBER", "GENRE"};

}  // namespace

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    uint8_t reader = data[0] % 12;
    data++;
    size--;
    const char *pattern = "needle";
    int32_t pattern_length = int32_t(strlen(pattern));
    if (reader < 4) {
        const char *path = fuzz_write_file(data, size, "text.txt");
        switch (reader) {
        case 0: file_read_whole(path, read_all, pattern, pattern_length, 0); break;
        case 1: file_read_utf16(path, 0, read_all, pattern, pattern_length, 0); break;
        case 2: file_read_utf16(path, 1, read_all, pattern, pattern_length, 0); break;
        default: file_read_ansi(path, read_all, pattern, pattern_length, 0); break;
        }
    } else if (reader < 8) {
        const char *name = image_names[reader - 4];
        const char *path = fuzz_write_file(data, size, name);
        image_header header = {};
        image_read_header(path, int32_t(strlen(path)), &header);
    } else {
        utf8_buf value;
        utf8_buf_init(&value);
        if (reader < 11) {
            const char *path = fuzz_write_file(data, size, "audio.mp3");
            for (int p = TAG_TITLE; p <= TAG_GENRE; p++) {
                tag_property property = tag_property(p);
                if (reader == 8) tag_read_mp3(path, property, &value);
                if (reader == 9) tag_read_id3v2(path, property, &value);
                if (reader == 10) tag_read_id3v1(path, property, &value);
            }
        } else {
            const char *path = fuzz_write_file(data, size, "audio.flac");
            for (const char *field : flac_fields) tag_read_flac(path, field, &value);
        }
        utf8_buf_kill(&value);
    }
    return 0;
}
