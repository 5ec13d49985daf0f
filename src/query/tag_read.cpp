// Audio tag readers. Every length read from a file is checked against what remains of the tag,
// the block and the file before anything is read or allocated, so a text buffer is never larger
// than the file and every walk takes bytes of the file at each step.
#include "query/tag_read.h"

#include <windows.h>

#include <cstring>

#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "query/tag_read_internal.h"

// The position is the genre number, used both for the ID3v1 genre byte and for "(n)" in a TCON
// frame, so entries must not be reordered. The strings are copied out as the property's value. The
// limit 126 is repeated in _apply_genre and tag_read_id3v1 and has to change together with the
// array.
const char *const id3_genre_names[126] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
};

namespace {

// The look-ahead both stream-based readers ask for before their first read. It is no limit on the
// size of a tag.
constexpr uint32_t TAG_FIRST_FILL = 4096;

// The frame id of each property, version 3 and 4 spelling.
const char tag_frame_ids[7][5] = {"TIT2", "TPE1", "TALB", "TYER", "COMM", "TRCK", "TCON"};

// Version 2 ids and the longer ids they stand for; any other 3-byte id matches no frame.
struct tag_v2_id {
    // Only the first three bytes are compared and only four of the longer id are copied; the NULs
    // are there for the string literals.
    char id[4];
    char full[5];
};
const tag_v2_id tag_v2_ids[] = {{"TT2", "TIT2"}, {"TI2", "TIT2"}, {"TYE", "TYER"}, {"TRK", "TRCK"},
                                {"TAL", "TALB"}, {"COM", "COMM"}, {"TCO", "TCON"}};

// The unsynchronisation filter: the tag's stream and one held byte. Its callback delivers what
// the tag's data holds, and no filler once the data has ended, so the filter's own stream tells
// the end of the data like any other.
struct tag_unsync {
    // Borrowed: closing the filter leaves this stream open for its owner.
    read_stream *source;
    int32_t held;  // -1 when nothing is held
};

// Nothing to release: the state is a local of tag_read_id3v2, which also closes the source stream
// itself.
void _tag_unsync_close(void *) {}

// One byte of the stream, -1 past the end of its data.
int32_t _byte(read_stream *s)
{
    // The end shows only after a read has run into it, so the byte is read first and judged
    // afterwards.
    const uint8_t b = read_stream_read_byte(s);
    return read_stream_past_end(s) ? -1 : b;
}

// The next byte with each 0x00 after a 0xFF dropped, -1 past the end.
int32_t _unsync_byte(tag_unsync *u)
{
    int32_t b;
    if (u->held >= 0) {
        b = u->held;
        u->held = -1;
    } else {
        b = _byte(u->source);
    }
    // FF 00 E0 comes out as FF E0. A held FF passes through here as well, so in FF FF 00 the
    // second FF still drops the 00 behind it.
    if (b == 0xFF) {
        const int32_t next = _byte(u->source);
        // A 0 is the filler and is dropped. At the end of the data nothing is held, and the next
        // call reports the end by itself.
        if (next > 0) u->held = next;
    }
    return b;
}

// Seven bits per byte, the high bit ignored: 00 00 02 01 is 2 * 128 + 1 = 257. The result stays
// below 2^28.
uint32_t _syncsafe(const uint8_t *p)
{
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           (p[3] & 0x7F);
}

// Version 3 frame sizes use all eight bits, so here 00 00 02 01 is 513.
uint32_t _be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The UTF-16 units of the bytes in aligned storage, swapped when big-endian; null when empty or
// when the storage cannot be had (then *ok is 0).
wchar_t *_units(const uint8_t *p, uint32_t count, int swap, int *ok)
{
    *ok = 1;
    // No units is not a failure: null comes back with *ok at 1, and the caller tells the two nulls
    // apart by *ok.
    if (!count) return nullptr;
    wchar_t *units = static_cast<wchar_t *>(mem_try_alloc(uint64_t(count) * 2));
    if (!units) {
        *ok = 0;
        return nullptr;
    }
    // Copied rather than cast, since the text can begin at an odd address: it follows a single
    // encoding byte.
    memcpy(units, p, size_t(count) * 2);
    if (swap) wchar_byte_swap(units, int32_t(count));
    return units;
}

// Writes the text behind the optional description to out. The caller has emptied out, so each
// early return leaves an empty value. An odd last byte is ignored.
void _decode_utf16(const uint8_t *p, uint32_t left, int swap, int bom_after_description, int has_description,
                   utf8_buf *out)
{
    uint32_t count = left / 2;
    int ok;
    wchar_t *units = _units(p, count, swap, &ok);
    if (!ok) return;
    uint32_t first = 0;
    if (has_description) {
        while (first < count && units[first] != 0) first++;
        // A description without its terminating NUL has no value behind it.
        if (first == count) {
            mem_try_free(units);
            return;
        }
        first++;
        // With encoding 1 the value can start with a byte order mark of its own, which is not part
        // of the text.
        if (bom_after_description && first < count && (units[first] == 0xFEFF || units[first] == 0xFFFE))
            first++;
    }
    if (first < count) utf8_buf_copy_wchar_counted(out, units + first, int32_t(count - first));
    mem_try_free(units);
}

// The value of a TCON text: "(n)" with n below 126 is the genre's name; "(" digits ")" with a
// larger number keeps the text before the ")"; anything else is the text up to its first NUL.
void _apply_genre(utf8_buf *value)
{
    // The NUL is searched for within len only, so the scan stays inside the value whether or not
    // it contains one.
    const int32_t length = int32_t(strnlen(value->buf, size_t(value->len)));
    const char *t = value->buf;
    if (length >= 2 && t[0] == '(') {
        int32_t i = 1;
        uint32_t number = 0;
        while (i < length && t[i] >= '0' && t[i] <= '9') {
            // Only the first three digits are added up, so a long run of digits cannot overflow;
            // the length test below then rejects it as a genre number.
            if (i <= 3) number = number * 10 + uint32_t(t[i] - '0');
            i++;
        }
        if (i < length && t[i] == ')') {
            // "(17)" stops with i at 3 and number 17, which gives "Rock". Text behind the
            // parenthesis, as in "(17)Other", is dropped.
            if (i - 1 >= 1 && i - 1 <= 3 && number < 126) {
                utf8_buf_copy_utf8(value, id3_genre_names[number]);
            } else {
                value->len = i;
                value->buf[i] = 0;
            }
            return;
        }
    }
    value->len = length;
    value->buf[length] = 0;
}

// One shape for the frame headers of all three versions. The id has no NUL and is compared as four
// bytes; size leaves out the header itself; version 2 has no flags, so they stay 0.
struct tag_frame_header {
    uint8_t id[4];
    uint32_t size;
    uint8_t flags[2];
};

// Reads frame after frame from s, which stands just behind the tag header, and stops at the first
// usable frame of the wanted property. Here remaining is the number of tag bytes not yet walked.
// The caller has checked that header[3] is 2, 3 or 4. Returns 0 when the frame is not found or the
// tag is cut short.
int _id3v2_walk(read_stream *s, const char *path, const uint8_t *header, uint64_t remaining, int whole_unsync,
                tag_property property, utf8_buf *out)
{
    const int version = header[3];
    // Version 2 has a 3-byte id and a 3-byte size; versions 3 and 4 have four of each and two flag
    // bytes.
    const uint32_t frame_header_size = version == 2 ? 6 : 10;
    if (remaining < frame_header_size) return 0;
    // The property is used as an index, so tag_frame_ids must keep the order of the tag_property
    // values.
    const char *wanted = tag_frame_ids[property];
    for (;;) {
        uint8_t raw[10] = {};
        read_stream_read(s, raw, frame_header_size);
        if (read_stream_past_end(s)) return 0;
        tag_frame_header f = {};
        bool pass_over = false, frame_unsync = false;
        if (version == 2) {
            // Three size bytes, high byte first: 00 01 02 is 258.
            f.size = (uint32_t(raw[3]) << 16) | (uint32_t(raw[4]) << 8) | raw[5];
            for (const tag_v2_id &v2 : tag_v2_ids) {
                if (!memcmp(raw, v2.id, 3)) memcpy(f.id, v2.full, 4);
            }
        } else {
            memcpy(f.id, raw, 4);
            // Only version 4 stores frame sizes with seven bits per byte. Reading one form as the
            // other goes wrong from 128 bytes on, and the walk would lose its place.
            f.size = version == 4 ? _syncsafe(raw + 4) : _be32(raw + 4);
            f.flags[0] = raw[8];
            f.flags[1] = raw[9];
            if (version == 4) {
                // Grouped, compressed or encrypted frames, and those with a data length in front,
                // do not start with plain text, so they are stepped over even when the id matches.
                pass_over = (f.flags[1] & (0x40 | 0x08 | 0x04 | 0x01)) != 0;
                // When the whole tag already runs through the filter, filtering the frame again
                // would remove genuine zero bytes.
                frame_unsync = !whole_unsync && (f.flags[1] & 0x02);
            } else {
                pass_over = (f.flags[1] & (0x80 | 0x40 | 0x20)) != 0;
            }
        }
        if (debug_verbose) {
            if (f.flags[0] || f.flags[1])
                debug_color_printf(DEBUG_RED, "%s %d.%d: frame flags %04x\n", path, version, header[4],
                                   f.flags[0] | (f.flags[1] << 8));
            uint32_t id_number;
            memcpy(&id_number, raw, 4);
            // A version 2 id has three bytes; the fourth one copied already belongs to the size
            // and is masked off.
            if (version == 2) id_number &= 0xFFFFFF;
            debug_printf("size_left %d, frame %08x size %08x %d\n", int32_t(remaining), id_number, f.size,
                         int32_t(f.size));
        }
        // Padding behind the last frame is zero bytes, which read as a frame of size 0. This ends
        // the walk there, and at an empty frame too.
        if (f.size == 0) return 0;
        // Added in 64 bits: a version 3 size near 2^32 plus the header would wrap in 32 bits and
        // pass the check below.
        const uint64_t step = uint64_t(frame_header_size) + f.size;
        if (step > remaining) {
            if (debug_verbose)
                debug_color_printf(DEBUG_RED, "frame overflow %d + %d > %d\n", int32_t(f.size),
                                   int32_t(frame_header_size), int32_t(remaining));
            return 0;
        }
        // The first match decides. A frame that is present but decodes to an empty text still
        // counts as found.
        if (!pass_over && !memcmp(f.id, wanted, 4)) {
            if (!tag_read_id3v2_text(s, f.size, out, frame_unsync, property == TAG_COMMENT)) return 0;
            if (property == TAG_GENRE) _apply_genre(out);
            return 1;
        }
        if (frame_unsync) {
            tag_unsync u = {s, -1};
            for (uint32_t produced = 0; produced < f.size; produced++) {
                if (_unsync_byte(&u) < 0) return 0;
            }
        } else {
            read_stream_skip(s, f.size);
            if (read_stream_past_end(s)) return 0;
        }
        // A step equal to what remains was the last frame. Otherwise the rest must still have room
        // for a whole frame header, or there is nothing more to read.
        if (step >= remaining) return 0;
        remaining -= step;
        if (remaining < frame_header_size) return 0;
    }
}

}  // namespace

// The first byte is the encoding: 0 ANSI, 1 UTF-16 with a byte order mark, 2 big-endian UTF-16
// without one, 3 UTF-8. A comment frame then has a three-byte language and a description ending in
// NUL before its value. Malformed or unknown content gives an empty text, not an error.
void _tag_decode_id3v2_text(const uint8_t *bytes, uint32_t n, int has_description, utf8_buf *out)
{
    utf8_buf_empty(out);
    if (n == 0) return;
    const uint8_t encoding = bytes[0];
    const uint8_t *p = bytes + 1;
    uint32_t left = n - 1;
    if (has_description) {
        if (left < 3) return;
        p += 3;
        left -= 3;
    }
    switch (encoding) {
    case 0:
    case 3: {
        if (has_description) {
            const uint8_t *nul = static_cast<const uint8_t *>(memchr(p, 0, left));
            if (!nul) return;
            // The count is corrected while p still marks the start: for "ab", NUL, "xyz" left goes
            // from 6 to 3. Moving p first would lose the distance.
            left -= uint32_t(nul + 1 - p);
            p = nul + 1;
        }
        if (encoding == 0) {
            utf8_buf_copy_ansi_counted(out, reinterpret_cast<const char *>(p), int32_t(left));
        } else {
            utf8_buf_copy_counted(out, reinterpret_cast<const char *>(p), int32_t(left));
        }
        return;
    }
    case 1: {
        // Encoding 1 has to state its byte order; without a mark the text stays empty.
        if (left < 2) return;
        int swap;
        if (p[0] == 0xFF && p[1] == 0xFE) {
            swap = 0;
        } else if (p[0] == 0xFE && p[1] == 0xFF) {
            swap = 1;
        } else {
            return;
        }
        _decode_utf16(p + 2, left - 2, swap, 1, has_description, out);
        return;
    }
    case 2: _decode_utf16(p, left, 1, 0, has_description, out); return;
    default: return;
    }
}

// Read callback of the filter stream. It fills dst with filtered bytes, and the end of the data
// shows as fewer bytes in *done than asked for, while the return value stays 1.
int tag_id3v2_unsync_read(void *handle, void *dst, uint32_t count, uint32_t *done)
{
    tag_unsync *u = static_cast<tag_unsync *>(handle);
    uint8_t *out = static_cast<uint8_t *>(dst);
    uint32_t n = 0;
    while (n < count) {
        const int32_t b = _unsync_byte(u);
        if (b < 0) break;
        out[n++] = uint8_t(b);
    }
    *done = n;
    return 1;
}

// Loads one frame's content and decodes it. The size is allocated as given, so the caller must
// first check it against the tag. Returns 0 when memory or data runs short; an empty frame is a
// success with an empty text.
int tag_read_id3v2_text(read_stream *s, uint32_t size, utf8_buf *out, int unsynchronised, int has_description)
{
    utf8_buf_empty(out);
    if (size == 0) return 1;
    uint8_t *bytes = static_cast<uint8_t *>(mem_try_alloc(size));
    if (!bytes) return 0;
    int ok = 1;
    if (unsynchronised) {
        tag_unsync u = {s, -1};
        for (uint32_t i = 0; i < size && ok; i++) {
            const int32_t b = _unsync_byte(&u);
            // The failed byte is still stored, but with ok at 0 the buffer is never decoded.
            if (b < 0) ok = 0;
            bytes[i] = uint8_t(b);
        }
    } else {
        read_stream_read(s, bytes, size);
        // A frame cut short by the end of the file is dropped whole rather than decoded in part.
        ok = !read_stream_past_end(s);
    }
    if (ok) _tag_decode_id3v2_text(bytes, size, has_description, out);
    mem_try_free(bytes);
    return ok;
}

// Checks the ten-byte tag header, then lets _id3v2_walk search the frames, through the filter
// stream when the header marks the whole tag as unsynchronised. Returns 1 once the wanted frame
// has been read into out.
int tag_read_id3v2(const char *path, tag_property property, utf8_buf *out)
{
    uint64_t file_size = 0;
    read_stream *s = read_stream_open_file_size(path, &file_size);
    if (!s) return 0;
    read_stream_peek(s, TAG_FIRST_FILL);
    uint8_t h[10];
    read_stream_read(s, h, 10);
    int result = 0;
    // The end is tested first, since h holds nothing usable after a short read. A size byte with
    // its high bit set is not a valid seven-bit size, so such a header is refused.
    if (!read_stream_past_end(s) && h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] >= 2 && h[3] <= 4 &&
        h[4] != 0xFF && !((h[6] | h[7] | h[8] | h[9]) & 0x80)) {
        if (debug_verbose && h[5])
            debug_color_printf(DEBUG_RED, "%s %d.%d: flags %02x\n", path, h[3], h[4], h[5]);
        // Unsynchronisation only removes bytes: the tag never holds more than the file does.
        uint64_t remaining = _syncsafe(h + 6);
        // The header has been read, so file_size is at least 10 and the subtraction cannot wrap.
        // In a 1000-byte file a tag claiming 5000 is walked for 990 bytes.
        if (remaining > file_size - 10) remaining = file_size - 10;
        if (h[5] & 0x80) {
            // Created after the header was read from s, because the header itself is not filtered.
            // It must outlive the filter stream, which works through its address.
            tag_unsync u = {s, -1};
            read_stream *filter = read_stream_open(&u, _tag_unsync_close, tag_id3v2_unsync_read);
            result = _id3v2_walk(filter, path, h, remaining, 1, property, out);
            // The filter goes before s, the stream it reads from.
            read_stream_close(filter);
        } else {
            result = _id3v2_walk(s, path, h, remaining, 0, property, out);
        }
    }
    read_stream_close(s);
    return result;
}

// The older tag is the last 128 bytes of the file, with each field at a fixed offset. For a
// property it does not hold, out is left alone and the answer is 0.
int tag_read_id3v1(const char *path, tag_property property, utf8_buf *out)
{
    HANDLE h = os_file_open_read(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    uint8_t b[128];
    uint64_t size = 0;
    DWORD done = 0;
    // The size is tested before the seek, so that 128 bytes back from the end never lies before
    // the start of the file.
    const bool read = os_file_get_size(h, &size) && size >= 128 && os_file_seek(h, -128, FILE_END) &&
                      ReadFile(h, b, 128, &done, nullptr) && done == 128;
    CloseHandle(h);
    if (!read || b[0] != 'T' || b[1] != 'A' || b[2] != 'G') return 0;
    const char *bytes = reinterpret_cast<const char *>(b);
    switch (property) {
    case TAG_TITLE: utf8_buf_copy_ansi_counted(out, bytes + 3, 30); return 1;
    case TAG_ARTIST: utf8_buf_copy_ansi_counted(out, bytes + 33, 30); return 1;
    case TAG_ALBUM: utf8_buf_copy_ansi_counted(out, bytes + 63, 30); return 1;
    case TAG_YEAR: utf8_buf_copy_ansi_counted(out, bytes + 93, 4); return 1;
    case TAG_COMMENT: utf8_buf_copy_ansi_counted(out, bytes + 97, 30); return 1;
    case TAG_TRACK:
        // A track number exists only when byte 125 is 0 and byte 126 is not; otherwise both bytes
        // belong to the comment text.
        if (b[125] != 0 || b[126] == 0) return 0;
        utf8_buf_printf(out, "%d", int32_t(b[126]));
        return 1;
    case TAG_GENRE:
        // Numbers without an entry in the table, 255 among them, mean no genre.
        if (b[127] >= 126) return 0;
        utf8_buf_copy_utf8(out, id3_genre_names[b[127]]);
        return 1;
    }
    return 0;
}

// The older tag is asked only when the newer one gives no answer. A frame found with an empty text
// is an answer, so it hides the ID3v1 value.
int tag_read_mp3(const char *path, tag_property property, utf8_buf *out)
{
    if (tag_read_id3v2(path, property, out)) return 1;
    return tag_read_id3v1(path, property, out);
}

namespace {

// Lengths and counts inside the comment block are little-endian, unlike the block headers around
// it. The caller checks for the end of the stream after the read.
uint32_t _le32(read_stream *s)
{
    uint8_t b[4];
    read_stream_read(s, b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// The comments of one VORBIS_COMMENT block of block bytes (already bounded by the file).
int _flac_comments(read_stream *s, uint64_t block, const char *field, utf8_buf *out)
{
    // Here block is what is left of the comment block; it is lowered with each read, and every
    // length is compared with it before use. The vendor text comes first and is skipped.
    if (block < 4) return 0;
    const uint32_t vendor = _le32(s);
    block -= 4;
    if (vendor > block) return 0;
    read_stream_skip(s, vendor);
    block -= vendor;
    if (block < 4) return 0;
    const uint32_t count = _le32(s);
    block -= 4;
    // One check covers the vendor length, the skip and the count read before it.
    if (read_stream_past_end(s)) return 0;
    const size_t field_length = strlen(field);
    // Each comment takes at least its 4-byte length of the block, so the count needs no check.
    for (uint32_t i = 0; i < count; i++) {
        if (block < 4) return 0;
        const uint32_t length = _le32(s);
        block -= 4;
        if (read_stream_past_end(s)) return 0;
        if (length == 0xFFFFFFFF) continue;
        // Compared before the allocation, so a false length cannot ask for more memory than the
        // block has bytes.
        if (length > block) return 0;
        char *text = static_cast<char *>(mem_try_alloc(uint64_t(length) + 1));
        if (!text) return 0;
        read_stream_read(s, text, length);
        block -= length;
        // Ends the search for '=' in a comment that has none.
        text[length] = 0;
        if (read_stream_past_end(s)) {
            mem_try_free(text);
            return 0;
        }
        const char *eq = text;
        while (*eq && *eq != '=') eq++;
        // The name must match in full length: for the field ARTIST, "ALBUMARTIST=x" has its '=' at
        // 11 instead of 6 and is passed over.
        const bool found =
            *eq == '=' && size_t(eq - text) == field_length && !memcmp(text, field, field_length);
        // The value is copied before text is freed. The first comment with the field wins.
        if (found) utf8_buf_copy_utf8(out, eq + 1);
        mem_try_free(text);
        if (found) return 1;
    }
    return 0;
}

}  // namespace

// Walks the metadata blocks behind the "fLaC" mark until the comment block, then returns what
// _flac_comments finds there. Here left counts the file's bytes not yet walked.
int tag_read_flac(const char *path, const char *field, utf8_buf *out)
{
    uint64_t size = 0;
    read_stream *s = read_stream_open_file_size(path, &size);
    if (!s) return 0;
    read_stream_peek(s, TAG_FIRST_FILL);
    uint8_t magic[4];
    read_stream_read(s, magic, 4);
    int result = 0;
    if (!read_stream_past_end(s) && !memcmp(magic, "fLaC", 4)) {
        // Four bytes have been read, so the size is at least 4 and this cannot wrap.
        uint64_t left = size - 4;
        for (;;) {
            uint8_t h[4];
            read_stream_read(s, h, 4);
            if (read_stream_past_end(s) || read_stream_get_error(s) || left < 4) break;
            left -= 4;
            const uint32_t length = (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
            // The low seven bits are the block type, 4 being the comments. This comes before the
            // test of the high bit, which marks the last block, so a comment block in last place
            // is still read.
            if ((h[0] & 0x7F) == 4) {
                // A block claiming more than the file holds is cut to what is there, and its
                // comments are searched up to that point.
                result = _flac_comments(s, length < left ? length : left, field, out);
                break;
            }
            if ((h[0] & 0x80) || length > left) break;
            read_stream_skip(s, length);
            left -= length;
        }
    }
    read_stream_close(s);
    return result;
}
