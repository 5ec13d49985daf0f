#pragma once
// Audio tag readers of the media terms: ID3v2 and ID3v1 tags of mp3 files and the Vorbis comments
// of FLAC files. Each opens, reads and closes the file within one call and stays within the file's
// bytes: a hostile file gives 0, never a read past a buffer or an allocation larger than the file.
#include <cstdint>

#include "base/read_stream.h"
#include "base/utf8_buf.h"

// Which field a reader looks for.
enum tag_property : int32_t {
    TAG_TITLE = 0,
    TAG_ARTIST = 1,
    TAG_ALBUM = 2,
    TAG_YEAR = 3,
    TAG_COMMENT = 4,
    TAG_TRACK = 5,
    TAG_GENRE = 6,
};

// The genre names of ID3v1 and its extensions, by genre number.
extern const char *const id3_genre_names[126];

// 1 when the ID3v2 tag holds the field, else the ID3v1 answer.
int tag_read_mp3(const char *path, tag_property property, utf8_buf *out);
// 1 when the tag holds the field's frame (the value may be empty).
int tag_read_id3v2(const char *path, tag_property property, utf8_buf *out);
// 1 when the file ends in an ID3v1 tag that has the field.
int tag_read_id3v1(const char *path, tag_property property, utf8_buf *out);
// 1 when the file's Vorbis comments hold the field name (upper case, exactly).
int tag_read_flac(const char *path, const char *field, utf8_buf *out);
// Decodes one text frame of size bytes from the stream; 0 when the frame runs past the data.
int tag_read_id3v2_text(read_stream *s, uint32_t size, utf8_buf *out, int unsynchronised,
                        int has_description);
// The read callback of the unsynchronisation filter, a read_stream over the tag's read_stream.
int tag_id3v2_unsync_read(void *handle, void *dst, uint32_t count, uint32_t *done);
