// Audio tag terms: the tags of an audio file.
#include "query/db_query_tag.h"

#include <cstring>

#include "base/compare.h"
#include "base/parse.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "query/db_query_op.h"
#include "query/tag_read.h"

namespace {

// The FLAC field name of each property.
const char *const tag_flac_fields[7] = {"TITLE",   "ARTIST",      "ALBUM", "DATE",
                                        "COMMENT", "TRACKNUMBER", "GENRE"};

// 1 with the field's value of an mp3 or flac file.
int _field_of(const void *file, tag_property property, utf8_buf *value)
{
    utf8_buf path;
    utf8_buf_init(&path);
    // The tag readers take a path, not a record, so the full path is built first; the extension is
    // then looked up inside that same buffer, which must live until the read is over.
    _db_get_full_path(&path, file);
    const char *extension = path_get_extension_counted(path.buf, path.len);
    int found = 0;
    // The extension alone picks the reader, in any ASCII case. Any other extension leaves found at
    // 0 and the caller's value as it was initialised.
    if (utf8_compare_ascii_nocase_to_folded(extension, "mp3") == 0) {
        found = tag_read_mp3(path.buf, property, value);
    } else if (utf8_compare_ascii_nocase_to_folded(extension, "flac") == 0) {
        // The property is used as an index, so the order of tag_flac_fields must follow the values
        // of tag_property; adding a property means extending both.
        found = tag_read_flac(path.buf, tag_flac_fields[property], value);
    }
    utf8_buf_kill(&path);
    return found;
}

int _number_matches(const void *file, const db_query_op *op, tag_property property)
{
    utf8_buf value;
    utf8_buf_init(&value);
    int result = 0;
    // A tag that is missing, empty or starts with a non-digit fails here, before the range is
    // looked at, so a range starting at 0 does not take in files without a number.
    if (_field_of(file, property, &value) && value.len > 0 && value.buf[0] >= '0' && value.buf[0] <= '9') {
        uint32_t range[2];
        // The operands are two 32-bit bounds, lower then upper, both inclusive. The const_cast
        // only serves the accessor's signature; the op is just read.
        memcpy(range, _db_query_op_operands(const_cast<db_query_op *>(op)), sizeof(range));
        const uint32_t number = parse_u32(value.buf);
        result = range[0] <= number && number <= range[1];
    }
    utf8_buf_kill(&value);
    return result;
}

int _text_matches(const void *file, const db_query_op *op, tag_property property)
{
    utf8_buf value;
    utf8_buf_init(&value);
    int result = 0;
    // Without the field the result stays 0 and the matcher is not run, so even a pattern that
    // would accept empty text does not select the file.
    if (_field_of(file, property, &value)) {
        const db_query_matcher *m =
            static_cast<const db_query_matcher *>(_db_query_op_operands(const_cast<db_query_op *>(op)));
        // The pattern text is stored directly behind the matcher in the operands, hence m + 1.
        result = m->match(value.buf, value.len, reinterpret_cast<const char *>(m + 1), m->pattern_length,
                          m->pattern_slack);
    }
    utf8_buf_kill(&value);
    return result;
}

}  // namespace

int _db_file_track_matches(db_query *, const void *file, const db_query_op *op)
{
    return _number_matches(file, op, TAG_TRACK);
}

int _db_file_year_matches(db_query *, const void *file, const db_query_op *op)
{
    return _number_matches(file, op, TAG_YEAR);
}

int _db_file_title_matches(db_query *, const void *file, const db_query_op *op)
{
    return _text_matches(file, op, TAG_TITLE);
}

int _db_file_artist_matches(db_query *, const void *file, const db_query_op *op)
{
    return _text_matches(file, op, TAG_ARTIST);
}

int _db_file_album_matches(db_query *, const void *file, const db_query_op *op)
{
    return _text_matches(file, op, TAG_ALBUM);
}

int _db_file_comment_matches(db_query *, const void *file, const db_query_op *op)
{
    return _text_matches(file, op, TAG_COMMENT);
}

int _db_file_genre_matches(db_query *, const void *file, const db_query_op *op)
{
    return _text_matches(file, op, TAG_GENRE);
}
