// Content and media terms: the ops they compile, the text readers' handling of encodings, limits and
// unreadable files, the image header and tag readers byte for byte, searches over real files, and
// a table of hostile files that must give their answer within their bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "query/db_query_value.h"
#include "query/file_read.h"
#include "query/file_read_internal.h"
#include "query/image_read.h"
#include "query/tag_read.h"
#include "query/tag_read_internal.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"
#include "support/media_writers.h"
#include "query_test_util.h"

namespace db_query_media_test {

using namespace std::string_literals;

namespace {

// Starts a search for text and pumps the database until it is idle, so on a true return the op
// lists and the results on q belong to this text. Callers assert the result before they look at
// either.
bool run(db_query *q, const std::string &text)
{
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0, 0);
    return pump_until_idle(q->db);
}

// An op's operands lie directly behind its header in memory, so op + 1 is their first byte. The
// cast holds only for ops whose operand is a matcher, the text ops that describe picks out by
// opcode.
const db_query_matcher *matcher_of(const db_query_op *op)
{
    return reinterpret_cast<const db_query_matcher *>(op + 1);
}

// What a file op holds: the pattern of a text op, the bounds of a dimension or range op.
std::string describe(const db_query_op *op)
{
    // Clearing the low bit folds a negated op onto its positive twin, 339 onto 338 and 349 onto
    // 348, since both carry the same operands.
    const int32_t c = op->opcode & ~1;
    const char *o = reinterpret_cast<const char *>(op + 1);
    if (c == 348) {
        // The operand bytes are copied out instead of being read through a cast pointer, so the
        // read does not depend on how they are aligned.
        db_query_dimension d;
        memcpy(&d, o, sizeof(d));
        return "k" + std::to_string(d.kind) + " [" + std::to_string(d.min_width) + "," +
               std::to_string(d.max_width) + "] [" + std::to_string(d.min_height) + "," +
               std::to_string(d.max_height) + "]";
    }
    // Track, year and bit depth ops hold two unsigned 32-bit bounds, the lower one first:
    // track:3-5 gives "[3,5]".
    if (c == 350 || c == 352 || c == 364) {
        uint32_t r[2];
        memcpy(r, o, 8);
        return "[" + std::to_string(r[0]) + "," + std::to_string(r[1]) + "]";
    }
    // Two runs of text ops, the content readers at 338 to 346 and the tag fields at 354 to 362.
    // The numeric ops 348, 350 and 352 lie between them, hence the two ranges.
    if ((c >= 338 && c <= 346) || (c >= 354 && c <= 362)) {
        const db_query_matcher *m = matcher_of(op);
        // A regex matcher is known by its match function and reported by a fixed word, so the
        // bytes behind it are never taken for pattern text.
        if (m->match == _db_query_regex_match) return "regex";
        return std::string(reinterpret_cast<const char *>(m + 1), size_t(m->pattern_length));
    }
    // Ops without operands, such as opcode 1, give the empty string, the same value the tables use
    // for operands they do not compare.
    return "";
}

// What the readers handed to the matcher, "<null>" for the absent text.
std::vector<std::string> seen;

// Takes the place of a matcher's match function and ignores the pattern arguments. It answers 1
// throughout, so a 1 from a reader means that the text got here and the answer was passed back,
// and a 0 means that the reader gave up before.
int record(const char *text, int32_t length, const char *, int32_t, int32_t)
{
    // The length is used and not a terminator, so embedded NULs are kept. The marker keeps an
    // absent text apart from a present text of length 0, which would be recorded as "".
    seen.push_back(text ? std::string(text, size_t(length)) : std::string("<null>"));
    return 1;
}

// Turns a table's reader number into a call with record as the matcher. Both UTF-16 numbers go to
// one function, whose second argument picks the byte order, 0 for little endian and 1 for big
// endian.
int read_with(int reader, const std::string &path)
{
    switch (reader) {
    case 0: return file_read_whole(path.c_str(), record, "", 0, 0);
    case 1: return file_read_utf16(path.c_str(), 0, record, "", 0, 0);
    case 2: return file_read_utf16(path.c_str(), 1, record, "", 0, 0);
    case 3: return file_read_ansi(path.c_str(), record, "", 0, 0);
    default: return file_read_ifilter_text(path.c_str(), record, "", 0, 0);
    }
}

// Writes code units as given, with no byte order mark added and no check of surrogates, so a test
// can build broken text as well as good text.
std::string u16(std::initializer_list<uint16_t> units, bool big = false)
{
    std::string out;
    for (uint16_t u : units) out += big ? be16(u) : le16(u);
    return out;
}

// Gives a file a large length without writing that many bytes: start goes in at offset 0, then the
// end of the file is moved to size. False means that one of the steps failed.
bool make_sparse(const std::string &path, const std::string &start, uint64_t size)
{
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    LARGE_INTEGER at;
    // The 64-bit member is set because the sizes used here pass 4 GiB and would not fit the low
    // half alone.
    at.QuadPart = int64_t(size);
    // The order matters: the write starts at position 0 of the new file, and SetEndOfFile cuts or
    // extends at the current position, so the seek must come between them.
    const bool ok = WriteFile(h, start.data(), DWORD(start.size()), &done, nullptr) &&
                    SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
}

}  // namespace

// Runs each term on one reused query and looks at the last op of the folder list and of the file
// list. Content terms are about files, so the folder side gets opcode 1, or 0 when negated, the
// same pair that orientation:square yields on the file side.
TEST(ContentTerms, CompileIntoTheirOpsAndMarkTheQuery)
{
    ui_thread_init();
    struct db *db = db_fixture_build(query_fixture_spec());
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    struct Row {
        const char *text;
        int32_t folder, file;
        // 1 where the file op has to read files. Terms that end in file op 0 or 1, such as
        // folder:title:abc and orientation:square, leave it at 0.
        int32_t single_threaded;
        // Left empty where the operands are not compared.
        std::string operands;
        const char *probe = nullptr;  // a text the file op's matcher is run over
        int probe_answer = 0;
    };
    // The largest unsigned 32-bit value is the upper bound of a side the term does not limit. An
    // open range that was asked for ends at 2147483647 instead, so width:>800 shows both:
    // [801,2147483647] for the width, [0,4294967295] for the height.
    const std::string any = "4294967295";
    // Bounds are inclusive, so >800 is stored as 801 and <600 as 599. An empty width: starts at 1
    // and so leaves out a width of 0. The two-sided dimension terms keep 800 and 600 as they are
    // and put the comparison in the kind, 1 for < and 2 for >. Without the wildcards: prefix the
    // star in content:*.txt is a plain character, which is why "a.txt" is refused there and
    // accepted in the row after it.
    const Row rows[] = {
        {"content:abc", 1, 338, 1, "abc"},
        {"!content:abc", 0, 339, 1, "abc"},
        {"file:content:abc", 1, 338, 1, "abc"},
        {"!file:content:abc", 0, 339, 1, "abc"},
        {"folder:title:abc", 1, 1, 0, ""},
        {"utf16content:x", 1, 340, 1, "x"},
        {"contentw:x", 1, 340, 1, "x"},
        {"utf16becontent:x", 1, 342, 1, "x"},
        {"contenta:x", 1, 344, 1, "x"},
        {"utf8content:x", 1, 346, 1, "x"},
        {"title:x", 1, 354, 1, "x"},
        {"artist:x", 1, 356, 1, "x"},
        {"album:x", 1, 358, 1, "x"},
        {"comment:x", 1, 360, 1, "x"},
        {"genre:x", 1, 362, 1, "x"},
        {"width:>800", 1, 348, 1, "k3 [801,2147483647] [0," + any + "]"},
        {"high:<600", 1, 348, 1, "k3 [0," + any + "] [0,599]"},
        {"width:", 1, 348, 1, "k3 [1,2147483647] [0," + any + "]"},
        {"dimension:<800x600", 1, 348, 1, "k1 [800,800] [600,600]"},
        {"dimension:>800x600", 1, 348, 1, "k2 [800,800] [600,600]"},
        {"dimensions:800x600", 1, 348, 1, "k3 [800,800] [600,600]"},
        {"dimension:", 1, 348, 1, "k3 [0," + any + "] [0," + any + "]"},
        {"orientation:landscape", 1, 348, 1, "k4 [0," + any + "] [0," + any + "]"},
        {"orientation:landscapes", 1, 348, 1, "k4 [0," + any + "] [0," + any + "]"},
        {"!orientation:portrait", 0, 349, 1, "k5 [0," + any + "] [0," + any + "]"},
        {"orientation:square", 1, 1, 0, ""},
        {"!orientation:square", 0, 0, 0, ""},
        {"track:3-5", 1, 350, 1, "[3,5]"},
        {"year:>2000", 1, 352, 1, "[2001,2147483647]"},
        {"bitdepth:", 1, 364, 1, "[1,2147483647]"},
        {"content:*.txt", 1, 338, 1, "*.txt", "a.txt", 0},
        {"wildcards:content:*.txt", 1, 338, 1, "", "a.txt", 1},
        {"regex:content:a.c", 1, 338, 1, "regex", "xabcx", 1},
    };
    for (const Row &row : rows) {
        ASSERT_TRUE(run(q, row.text)) << row.text;
        const db_query_op *folder = q->folder_ops_tail;
        const db_query_op *file = q->file_ops_tail;
        ASSERT_NE(nullptr, folder);
        EXPECT_EQ(row.folder, folder->opcode) << row.text;
        EXPECT_EQ(row.file, file->opcode) << row.text;
        EXPECT_EQ(row.single_threaded, q->single_threaded) << row.text;
        // The wildcards row also has no operands listed although its op is 338; its probe is what
        // checks it.
        if (!row.operands.empty()) {
            EXPECT_EQ(row.operands, describe(file)) << row.text;
        }
        // Calls the compiled matcher the way the op stores it, with the pattern bytes directly
        // behind the matcher struct.
        if (row.probe) {
            const db_query_matcher *m = matcher_of(file);
            EXPECT_EQ(row.probe_answer,
                      m->match(row.probe, int32_t(strlen(row.probe)), reinterpret_cast<const char *>(m + 1),
                               m->pattern_length, m->pattern_slack))
                << row.text;
        }
    }
    // Not of the form of a function: plain text, and the query is not marked.
    ASSERT_TRUE(run(q, "Content:abc"));
    EXPECT_NE(338, q->file_ops_tail->opcode);
    EXPECT_EQ(0, q->single_threaded);
    // A marked search followed by a plain one shows that the mark is set anew for each search and
    // does not stick to the query.
    ASSERT_TRUE(run(q, "content:abc"));
    ASSERT_TRUE(run(q, "abc"));
    EXPECT_EQ(0, q->single_threaded);
    pump_queued();
    // The query was created on db, so it goes before the database is freed.
    db_destroy_query(q);
    db_fixture_free(db);
}

// Writes each row's bytes to a file, runs one reader over it under the row's size limit, and
// compares both the answer and the exact text that reached record.
TEST(ContentReaders, HandTheFileTextToTheMatcher)
{
    TempDir dir;
    struct Row {
        const char *name;
        std::string bytes;
        int reader;  // 0 raw, 1 UTF-16LE, 2 UTF-16BE, 3 ANSI, 4 the filter road
        // Limit on the text in bytes, inclusive: 64 bytes pass a limit of 64 and 65 do not.
        uint64_t limit;
        int answer;
        // One entry for each call of the matcher; an empty list means that it must not be called
        // at all.
        std::vector<std::string> seen;
    };
    // Read once before the loop starts changing the global, so rows that name L run under the
    // normal limit.
    const uint64_t L = _file_read_text_limit;
    // Forty times U+4E00 is 80 bytes in UTF-16 and 120 in UTF-8, both above the 64 that the large
    // rows allow.
    std::string cjk_le, cjk_be;
    for (int i = 0; i < 40; i++) {
        cjk_le += u16({0x4E00});
        cjk_be += u16({0x4E00}, true);
    }
    // A byte order mark is converted like other text and arrives as EF BB BF. An odd last byte is
    // dropped, and a lone surrogate D800 becomes ED A0 80. The ansi-large file has only 30 bytes,
    // but each 0x80 turns into three, so 90 bytes of converted text pass the limit of 64. The ANSI
    // rows rely on a code page that maps 0x80 to the euro sign, as 1252 does. Texts with a NUL
    // need the s suffix, or they would end there.
    const Row rows[] = {
        {"raw", "abc", 0, L, 1, {"abc"}},
        {"raw-empty", "", 0, L, 1, {"<null>"}},
        {"le-empty", "", 1, L, 1, {"<null>"}},
        {"be-empty", "", 2, L, 1, {"<null>"}},
        {"ansi-empty", "", 3, L, 1, {"<null>"}},
        {"le", "\xFF\xFEh\0\xE9\0"s, 1, L, 1, {"\xEF\xBB\xBFh\xC3\xA9"}},
        {"le-odd", "a\0b"s, 1, L, 1, {"a"}},
        {"le-lone", "\x00\xD8\0\0"s, 1, L, 1, {"\xED\xA0\x80\0"s}},
        {"be", "\0h\0\xE9"s, 2, L, 1, {"h\xC3\xA9"}},
        {"ansi", "\x80\xE9", 3, L, 1, {"\xE2\x82\xAC\xC3\xA9"}},
        {"content.txt", "abc", 4, L, 1, {"abc"}},
        {"le-large", cjk_le, 1, 64, 0, {}},
        {"be-large", cjk_be, 2, 64, 0, {}},
        {"ansi-large", std::string(30, '\x80'), 3, 64, 0, {}},
        {"raw-large", std::string(65, 'a'), 0, 64, 0, {}},
        {"raw-at-limit", std::string(64, 'a'), 0, 64, 1, {std::string(64, 'a')}},
    };
    for (const Row &row : rows) {
        ASSERT_TRUE(write_file(dir.file(row.name), row.bytes));
        // Restored at the end of each pass, so the unreadable files further down are tried under
        // the normal limit.
        ScopedValue<uint64_t> limit(_file_read_text_limit, row.limit);
        // record only appends, so without this a row would also see the texts of the rows before
        // it.
        seen.clear();
        EXPECT_EQ(row.answer, read_with(row.reader, dir.file(row.name))) << row.name;
        EXPECT_EQ(row.seen, seen) << row.name;
    }
    // Unreadable files give 0 without calling the matcher: missing, held without sharing, and
    // sparse files of 2 GiB and more.
    ASSERT_TRUE(write_file(dir.file("held"), "abc"));
    // Share mode 0 makes other opens of the file fail while this handle lives, so it stays open
    // until all readers have tried.
    HANDLE held =
        CreateFileW(to_wide(dir.file("held")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // The low 32 bits of this size are 3, just the length of "abc". A reader that cut the size to
    // 32 bits would take it for a small file and call the matcher.
    ASSERT_TRUE(make_sparse(dir.file("big4"), "abc", (4ull << 30) + 3));
    // 2147483658 bytes is more than a signed 32-bit length can hold, and that is the type in which
    // the matcher receives its text length.
    ASSERT_TRUE(make_sparse(dir.file("big2"), "", (2ull << 30) + 10));
    for (const char *name : {"missing", "held", "big4", "big2"}) {
        for (int reader = 0; reader < 5; reader++) {
            seen.clear();
            EXPECT_EQ(0, read_with(reader, dir.file(name))) << name << " " << reader;
            EXPECT_TRUE(seen.empty()) << name << " " << reader;
        }
    }
    // Closed before dir goes out of scope, as a file held without sharing cannot be deleted.
    CloseHandle(held);
}

// The extension decides whether a file is looked at, and the content decides the format: JPEG
// bytes named .png give the JPEG's size, while good PNG bytes under .tif or no extension give 0.
TEST(ImageReaders, HeadersOfEachFormat)
{
    TempDir dir;
    struct Row {
        const char *name;
        std::string bytes;
        int answer;
        uint32_t width, height, bits;
    };
    const std::string gif87 = gif("GIF87a", 10, 20);
    const std::string jpg = jpeg(640, 480);
    // PNG bits are the sample depth times the channels of the colour type: 8 x 3 = 24 for type 2,
    // 16 x 4 = 64 for type 6, and a palette counts as one channel. A negative BMP height means
    // rows stored top down and is reported as 600. The BMP bit count sits at offsets 28 and 29, so
    // 29 bytes cut it in half. In cc.jpg a good frame header follows the CC segment, yet the
    // answer is 0, so that marker ends the search and is not skipped.
    const Row rows[] = {
        {"g.png", png(3, 4, 8, 0), 1, 3, 4, 8},
        {"rgb.png", png(3, 4, 8, 2), 1, 3, 4, 24},
        {"pal.png", png(3, 4, 8, 3), 1, 3, 4, 8},
        {"ga.png", png(3, 4, 8, 4), 1, 3, 4, 16},
        {"rgba.png", png(3, 4, 8, 6), 1, 3, 4, 32},
        {"rgba16.png", png(3, 4, 16, 6), 1, 3, 4, 64},
        {"a.bmp", bmp(800, 600, 24), 1, 800, 600, 24},
        {"topdown.bmp", bmp(800, -600, 24), 1, 800, 600, 24},
        {"short.bmp", bmp(800, 600, 24).substr(0, 29), 0, 0, 0, 0},
        {"a.gif", gif87, 1, 10, 20, 8},
        {"b.gif", gif("GIF89a", 7, 9), 1, 7, 9, 8},
        {"c.gif", gif("GIF88a", 7, 9), 0, 0, 0, 0},
        {"a.jpg", jpg, 1, 640, 480, 24},
        {"prog.jpeg", jpeg(30, 20, 0xC2, 1), 1, 30, 20, 8},
        {"sof1.jpg", jpeg(30, 20, 0xC1), 0, 0, 0, 0},
        {"cc.jpg", "\xFF\xD8\xFF\xCC"s + be16(4) + "ab" + jpeg(30, 20).substr(2), 0, 0, 0, 0},
        {"jpeg-in.png", jpg, 1, 640, 480, 24},
        {"UPPER.JPG", jpg, 1, 640, 480, 24},
        {"a.tif", png(3, 4, 8, 0), 0, 0, 0, 0},
        {"noext", png(3, 4, 8, 0), 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        const std::string path = dir.file(row.name);
        ASSERT_TRUE(write_file(path, row.bytes));
        // Zeroed for each row, so the zeros expected for a refused file show that the reader left
        // no partial values behind.
        image_header h = {};
        EXPECT_EQ(row.answer, image_read_header(path.c_str(), int32_t(path.size()), &h)) << row.name;
        EXPECT_EQ(row.width, h.width) << row.name;
        EXPECT_EQ(row.height, h.height) << row.name;
        EXPECT_EQ(row.bits, h.bits_per_pixel) << row.name;
    }
}

// Reads one property from each file. A readable ID3v2 frame wins over the ID3v1 tag at the end,
// even when its text is empty. A missing frame, a compressed one, or one with a data length flag
// leads to the ID3v1 value. TDRC is not taken as the year, so tdrc.mp3 gives 1999.
TEST(TagReaders, ValuesByteForByte)
{
    TempDir dir;
    struct Row {
        const char *name;
        std::string bytes;
        tag_property property;
        // 1 as soon as the property is there, even with an empty value as in enc1bad.mp3; 0 leaves
        // value uncompared.
        int found;
        std::string value;
    };
    // Appended behind ID3v2 tags so that a fallback is visible through its different values. Its
    // text fields come back at their full 30 bytes, which is why the rows expect fixed(...) and
    // not the bare text.
    const std::string v1 = id3v1("Old Title", "V1 Artist", "1999", 7, 17);
    // A comment frame is an encoding byte, three language bytes, a terminated description and then
    // the text; the expected value is the text alone.
    const std::string comm0 = "\0eng"s + "desc\0"s + "hello";
    // The same layout in UTF-16: description and text each carry their own byte order mark, and
    // the terminator is a two-byte unit.
    const std::string comm1 = "\1eng"s + "\xFF\xFE" + u16({'d', 0}) + "\xFF\xFE" + u16({'h', 'i'});
    // The lower-case title stands first, so getting "Song" shows that field names are compared
    // with case and that the walk goes on after a near miss.
    const std::string flac_tags =
        "fLaC" + flac_block(0, false, std::string(34, '\0')) +
        flac_block(4, true,
                   vorbis("ref", {"title=Lower", "TITLE=Song", "DATE=2004-05-01", "TRACKNUMBER=3/12"}));
    // In the unsync rows the frame size counts the bytes after decoding: 00 61 FF 00 62 is stored
    // with size 4, and dropping the 00 behind FF leaves 00 61 FF 62. The genre 4294967313 is 2^32
    // + 17, which would turn into 17 and give Rock if it were read into 32 bits. Literals such as
    // "\0" "2001" are split because an octal escape would swallow the digits that follow.
    const Row rows[] = {
        {"v22.mp3",
         id3v2(2, frame2("TT2", "\0Two"s) + frame2("TAL", "\0Alb"s) +
                      frame2("TYE", "\0"
                                    "2001"s)) +
             v1,
         TAG_TITLE, 1, "Two"},
        {"v22a.mp3",
         id3v2(2, frame2("TT2", "\0Two"s) + frame2("TYE", "\0"
                                                          "2001"s)) +
             v1,
         TAG_ARTIST, 1, fixed("V1 Artist", 30)},
        {"v22y.mp3",
         id3v2(2, frame2("TYE", "\0"
                                "2001"s)),
         TAG_YEAR, 1, "2001"},
        {"v23.mp3", id3v2(3, frame3("TPE1", "\0Band"s)), TAG_ARTIST, 1, "Band"},
        {"v24.mp3", id3v2(4, frame4("TALB", "\3Alb\xC3\xA9"s)), TAG_ALBUM, 1, "Alb\xC3\xA9"},
        {"enc1le.mp3", id3v2(3, frame3("TIT2", "\1\xFF\xFE"s + u16({'h', 0xE9}))), TAG_TITLE, 1, "h\xC3\xA9"},
        {"enc1be.mp3", id3v2(3, frame3("TIT2", "\1\xFE\xFF"s + u16({'h', 0xE9}, true))), TAG_TITLE, 1,
         "h\xC3\xA9"},
        {"enc1bad.mp3", id3v2(3, frame3("TIT2", "\1\xFE\xFE"s + u16({'h'}))), TAG_TITLE, 1, ""},
        {"enc2.mp3", id3v2(3, frame3("TIT2", "\2"s + u16({'h', 0xE9}, true))), TAG_TITLE, 1, "h\xC3\xA9"},
        {"enc0.mp3", id3v2(3, frame3("TIT2", "\0\xE9t\xE9"s)), TAG_TITLE, 1, "\xC3\xA9t\xC3\xA9"},
        {"nulend.mp3", id3v2(3, frame3("TIT2", "\0ab\0"s)), TAG_TITLE, 1, "ab\0"s},
        {"comm0.mp3", id3v2(3, frame3("COMM", comm0)), TAG_COMMENT, 1, "hello"},
        {"comm1.mp3", id3v2(3, frame3("COMM", comm1)), TAG_COMMENT, 1, "hi"},
        {"g17.mp3", id3v2(3, frame3("TCON", "\0(17)"s)), TAG_GENRE, 1, "Rock"},
        {"g17r.mp3", id3v2(3, frame3("TCON", "\0(17)Rock"s)), TAG_GENRE, 1, "Rock"},
        {"grock.mp3", id3v2(3, frame3("TCON", "\0Rock\0"s)), TAG_GENRE, 1, "Rock"},
        {"g200.mp3", id3v2(3, frame3("TCON", "\0(200)"s)), TAG_GENRE, 1, "(200"},
        {"gbig.mp3", id3v2(3, frame3("TCON", "\0(4294967313)"s)), TAG_GENRE, 1, "(4294967313"},
        {"g255.mp3", id3v1("t", "a", "2000", 0, 255), TAG_GENRE, 0, ""},
        {"unsync.mp3", id3v2(3, frame3("TIT2", "\0a\xFF\0b"s, 0, 4), 0x80), TAG_TITLE, 1,
         "a\xC3\xBF"
         "b"},
        {"unsyncff.mp3", id3v2(3, frame3("TIT2", "\0\xFF\xFF\0"s, 0, 3), 0x80), TAG_TITLE, 1,
         "\xC3\xBF\xC3\xBF"},
        {"frameunsync.mp3", id3v2(4, frame4("TIT2", "\0a\xFF\0b"s, 0x0002, 4)), TAG_TITLE, 1,
         "a\xC3\xBF"
         "b"},
        {"compressed.mp3", id3v2(3, frame3("TIT2", "\0x"s, 0x0080)) + v1, TAG_TITLE, 1,
         fixed("Old Title", 30)},
        {"datalen.mp3", id3v2(4, frame4("TIT2", "\0x"s, 0x0001)) + v1, TAG_TITLE, 1, fixed("Old Title", 30)},
        {"emptytitle.mp3", id3v2(3, frame3("TIT2", "\0"s)) + v1, TAG_TITLE, 1, ""},
        {"tdrc.mp3",
         id3v2(4, frame4("TDRC", "\0"
                                 "2005"s)) +
             v1,
         TAG_YEAR, 1, "1999"},
        {"v1track.mp3", v1, TAG_TRACK, 1, "7"},
        {"v1notrack.mp3", id3v1("t", "a", "2000", 0, 1), TAG_TRACK, 0, ""},
        {"v1genre.mp3", v1, TAG_GENRE, 1, "Rock"},
        {"f.flac", flac_tags, TAG_TITLE, 1, "Song"},
        {"fd.flac", flac_tags, TAG_YEAR, 1, "2004-05-01"},
        {"nocomment.flac", "fLaC" + flac_block(0, true, std::string(34, '\0')), TAG_TITLE, 0, ""},
    };
    // Indexed by tag_property, so the order here must follow the values of that enum.
    const char *const flac_fields[7] = {"TITLE",   "ARTIST",      "ALBUM", "DATE",
                                        "COMMENT", "TRACKNUMBER", "GENRE"};
    for (const Row &row : rows) {
        const std::string path = dir.file(row.name);
        ASSERT_TRUE(write_file(path, row.bytes));
        utf8_buf value;
        utf8_buf_init(&value);
        const bool flac = strstr(row.name, ".flac") != nullptr;
        const int found = flac ? tag_read_flac(path.c_str(), flac_fields[row.property], &value)
                               : tag_read_mp3(path.c_str(), row.property, &value);
        EXPECT_EQ(row.found, found) << row.name;
        if (found) {
            // Compared by length, so the trailing NUL expected in nulend.mp3 counts.
            EXPECT_EQ(row.value, std::string(value.buf, size_t(value.len))) << row.name;
        }
        utf8_buf_kill(&value);
    }
    struct Genre {
        int number;
        const char *name;
    };
    // Pins entries across the table with their spelling as it stands. Numeric genres are turned
    // into these names before matching, so changing one changes what genre: finds.
    for (const Genre g :
         {Genre{0, "Blues"}, Genre{17, "Rock"}, Genre{67, "Psychadelic"}, Genre{79, "Hard Rock"},
          Genre{80, "Folk"}, Genre{85, "Bebob"}, Genre{123, "A capella"}, Genre{125, "Dance Hall"}})
        EXPECT_STREQ(g.name, id3_genre_names[g.number]);
}

// Each term through a search over a folder index of real files; the negation finds the other files.
TEST(MediaTerms, SearchesReadTheFilesOnDisk)
{
    ui_thread_init();
    TempDir dir;
    struct File {
        const char *name;
        std::string bytes;
    };
    // The sizes lie one pixel around 800x600, so a comparison that is off by one moves a file into
    // or out of a result. t.tif holds good PNG bytes but must not turn up in any image search.
    const File files[] = {
        {"a.png", png(800, 600, 8, 6)},
        {"b.png", png(800, 599, 8, 2)},
        {"c.bmp", bmp(801, 600, 24)},
        {"td.bmp", bmp(800, -600, 24)},
        {"sq.gif", gif("GIF89a", 10, 10)},
        {"p.JPG", jpeg(480, 640)},
        {"t.tif", png(800, 600, 8, 6)},
        {"s.mp3", id3v2(3, frame3("TIT2", "\0Song"s) +
                               frame3("TRCK", "\0"
                                              "3/12"s) +
                               frame3("TCON", "\0(17)"s))},
        {"v.mp3", id3v1("Old", "V1 Artist", "1999", 4, 80)},
        {"f.flac", "fLaC" + flac_block(4, true, vorbis("ref", {"title=Lower", "DATE=2004-05-01"}))},
        {"x.txt", "hello wide world"},
        {"w.txt", "\xFF\xFE"s + u16({'w', 'i', 'd', 'e'})},
        {"e.txt", ""},
    };
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = 2;
    folder.tops = {dir.path()};
    spec.indexes = {folder};
    std::set<std::string> all;
    for (const File &f : files) {
        ASSERT_TRUE(write_file(dir.file(f.name), f.bytes));
        // The index entry is made by hand from the same path and size as the file on disk: the
        // search takes the name from the index and then opens the real file.
        spec.items.push_back(fixture_file(dir.file(f.name), f.bytes.size(), 0x01D5000000000000ull, 0x20));
        all.insert(f.name);
    }
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    // Collects names into a set, so the comparison does not depend on the sort order of the
    // results.
    auto found = [&]() {
        std::set<std::string> out;
        for (void *item : items_of(&q->file_results)) out.insert(name_of(item));
        return out;
    };
    struct Row {
        const char *term;
        std::set<std::string> expected;
    };
    // dimension:<800x600 wants neither side larger and at least one smaller: 800x599 fits, 800x600
    // itself does not, and 480x640 fails by its height. The square GIF belongs to neither
    // orientation. content:wide misses w.txt, whose UTF-16 bytes have NULs between the letters.
    // title:lower finds nothing because the FLAC field name is in lower case.
    const Row rows[] = {
        {"content:wide", {"x.txt"}},
        {"utf8content:hello", {"x.txt"}},
        {"utf16content:wide", {"w.txt"}},
        {"regex:content:^$", {"e.txt"}},
        {"width:800", {"a.png", "b.png", "td.bmp"}},
        {"height:600", {"a.png", "c.bmp", "td.bmp"}},
        {"dimension:<800x600", {"b.png", "sq.gif"}},
        {"dimension:>800x600", {"c.bmp"}},
        {"dimension:", {"a.png", "b.png", "c.bmp", "td.bmp", "sq.gif", "p.JPG"}},
        {"orientation:landscape", {"a.png", "b.png", "c.bmp", "td.bmp"}},
        {"orientation:portrait", {"p.JPG"}},
        {"bitdepth:32", {"a.png"}},
        {"bitdepth:8", {"sq.gif"}},
        {"title:song", {"s.mp3"}},
        {"track:3", {"s.mp3"}},
        {"track:4", {"v.mp3"}},
        {"genre:rock", {"s.mp3"}},
        {"genre:folk", {"v.mp3"}},
        {"artist:v1", {"v.mp3"}},
        {"year:2004", {"f.flac"}},
        {"year:<2000", {"v.mp3"}},
        {"title:lower", {}},
    };
    // Limits both searches to the test folder; the space ends the path so that the term after it
    // stands on its own.
    const std::string prefix = dir.path() + "\\ ";
    for (const Row &row : rows) {
        ASSERT_TRUE(run(q, prefix + row.term)) << row.term;
        EXPECT_EQ(row.expected, found()) << row.term;
        ASSERT_TRUE(run(q, prefix + "!" + row.term)) << row.term;
        std::set<std::string> rest;
        for (const std::string &name : all) {
            // The negation must give the full complement, so files the reader cannot use at all,
            // such as x.txt for width:800, belong in it.
            if (!row.expected.count(name)) rest.insert(name);
        }
        EXPECT_EQ(rest, found()) << "!" << row.term;
    }
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

namespace {

enum hostile_reader { H_TITLE, H_FLAC_TITLE, H_IMAGE };

// One crafted file, the reader to run over it, and the answer that reader must give.
struct Hostile {
    const char *name;
    std::string bytes;
    hostile_reader reader;
    int answer;
};

// Shared by the test and its worker thread. rows is borrowed and must outlive the thread.
struct hostile_run {
    const std::vector<Hostile> *rows;
    std::string folder;
    // Row in work, -1 before the first and -2 after the last. Atomic because the test reads it
    // while the worker may still be running.
    std::atomic<int32_t> at{-1};
    // Written by the worker alone and read by the test after the thread has ended, so it needs no
    // lock.
    std::vector<int> answers;
};

// Runs the rows in order and appends one answer for each, so answers[i] belongs to rows[i]. The
// checks are left to the test thread.
DWORD WINAPI hostile_thread(void *param)
{
    hostile_run *run = static_cast<hostile_run *>(param);
    for (size_t i = 0; i < run->rows->size(); i++) {
        // Set before the reader is called, so that a reader which never returns can be named.
        run->at = int32_t(i);
        const Hostile &row = (*run->rows)[i];
        const std::string path = run->folder + "\\" + row.name;
        utf8_buf value;
        utf8_buf_init(&value);
        image_header h = {};
        int answer = 0;
        switch (row.reader) {
        case H_TITLE: answer = tag_read_mp3(path.c_str(), TAG_TITLE, &value); break;
        case H_FLAC_TITLE: answer = tag_read_flac(path.c_str(), "TITLE", &value); break;
        case H_IMAGE: answer = image_read_header(path.c_str(), int32_t(path.size()), &h); break;
        }
        utf8_buf_kill(&value);
        run->answers.push_back(answer);
    }
    run->at = -2;
    return 0;
}

}  // namespace

// Crafted files: every row gives its answer, returns, and asks for no allocation of 1 MiB.
TEST(MediaReaders, HostileFilesGiveTheirAnswerWithinTheirBytes)
{
    TempDir dir;
    // A good title frame, placed behind broken or odd ones: an answer of 1 then shows that the
    // walk got past them.
    const std::string title = frame3("TIT2", "\0T"s);
    std::string many;
    for (int i = 0; i < 2000; i++) many += frame3("TXXX", "x");
    // 200 stored bytes that decode to 100. To reach the title behind this frame, the walk must
    // skip the stored length and not the decoded one.
    std::string ff00;
    for (int i = 0; i < 100; i++) ff00 += "\xFF\0"s;
    // Blocks of length 0, where the header is all that moves the walk forward.
    std::string empties;
    for (int i = 0; i < 1000; i++) empties += flac_block(1, false, "");
    const std::string vc_title = le32(7) + "TITLE=x";
    std::string soi;
    for (int i = 0; i < 500; i++) soi += "\xFF\xD8";
    // In wrap23.mp3 the frame size 0xFFFFFFF6 plus its 10-byte header is 2^32, so a 32-bit sum is
    // 0: it would seem to fit and would not move the walk on. bigtag.mp3 claims 268435455 bytes in
    // a file of 200, and its title must still be found. v1short.mp3 has 127 bytes, one less than
    // an ID3v1 tag. A JPEG segment length includes its own two bytes, so 0 and 1 are impossible
    // values.
    const std::vector<Hostile> rows = {
        {"cut.mp3", "ID3\3\0"s, H_TITLE, 0},
        {"topbit.mp3", "ID3\3\0\0\x80\0\0\x10"s + title, H_TITLE, 0},
        {"bigtag.mp3", id3v2(3, title + std::string(200 - 10 - title.size(), '\0'), 0, 0x0FFFFFFF), H_TITLE,
         1},
        {"wrap23.mp3", id3v2(3, frame3("TIT2", "\0T"s, 0, 0xFFFFFFF6), 0, 0x0FFFFFFF), H_TITLE, 0},
        {"big24.mp3", id3v2(4, frame4("TIT2", "\0T"s, 0, 0x0FFFFFFF), 0, 0x0FFFFFFF), H_TITLE, 0},
        {"big22.mp3", id3v2(2, "TT2"s + be24(0xFFFFFF) + "\0T"s, 0, 0x0FFFFFFF), H_TITLE, 0},
        {"pastend.mp3", id3v2(3, frame3("TIT2", "\0T"s, 0, 100), 0, 200), H_TITLE, 0},
        {"many.mp3", id3v2(3, many), H_TITLE, 0},
        {"unsyncff.mp3", id3v2(3, frame3("TXXX", "ab") + "\xFF"s, 0x80, 100), H_TITLE, 0},
        {"skipff00.mp3", id3v2(4, frame4("TXXX", ff00, 0x0002, 100) + title), H_TITLE, 1},
        {"comm2.mp3", id3v2(3, frame3("COMM", "\0e"s) + title), H_TITLE, 1},
        {"enc1one.mp3", id3v2(3, frame3("TIT2", "\1"s)), H_TITLE, 1},
        {"enc1three.mp3", id3v2(3, frame3("TIT2", "\1\xFF\xFE"s)), H_TITLE, 1},
        {"v1empty.mp3", "", H_TITLE, 0},
        {"v1fifty.mp3", std::string(50, 'T'), H_TITLE, 0},
        {"v1short.mp3", "TAG" + std::string(124, 'x'), H_TITLE, 0},
        {"magic.flac", "fLaC", H_FLAC_TITLE, 0},
        {"empties.flac", "fLaC" + empties + flac_block(1, true, ""), H_FLAC_TITLE, 0},
        {"longblock.flac", "fLaC" + flac_block(1, false, "abc", 0xFFFFFF), H_FLAC_TITLE, 0},
        {"vendor.flac", "fLaC" + flac_block(4, true, le32(0xFFFFFFFE) + "abc"), H_FLAC_TITLE, 0},
        {"count.flac", "fLaC" + flac_block(4, true, le32(0) + le32(0xFFFFFFFF) + std::string(12, '\0')),
         H_FLAC_TITLE, 0},
        {"comment.flac", "fLaC" + flac_block(4, true, le32(0) + le32(1) + le32(0xFFFFFFFE) + "TITLE=x"),
         H_FLAC_TITLE, 0},
        {"skipped.flac", "fLaC" + flac_block(4, true, le32(0) + le32(2) + le32(0xFFFFFFFF) + vc_title),
         H_FLAC_TITLE, 1},
        {"len0.jpg", "\xFF\xD8\xFF\xE0\0\0"s, H_IMAGE, 0},
        {"len1.jpg", "\xFF\xD8\xFF\xE0\0\1"s, H_IMAGE, 0},
        {"lenmax.jpg", "\xFF\xD8\xFF\xE0\xFF\xFF"s, H_IMAGE, 0},
        {"soi.jpg", soi, H_IMAGE, 0},
        {"sofcut.jpg", "\xFF\xD8\xFF\xC0\0\x11"s, H_IMAGE, 0},
        {"notff.jpg", "\xFE\xD8\xFF\xC0"s, H_IMAGE, 0},
        {"short.png", png(1, 1, 8, 0).substr(0, 25), H_IMAGE, 0},
        {"short.gif", gif("GIF89a", 1, 1).substr(0, 9), H_IMAGE, 0},
        {"short.bmp", bmp(1, 1, 24).substr(0, 29), H_IMAGE, 0},
    };
    for (const Hostile &row : rows) ASSERT_TRUE(write_file(dir.file(row.name), row.bytes)) << row.name;
    hostile_run run;
    run.rows = &rows;
    run.folder = dir.path();
    // Reset right before the worker starts, so the figure checked at the end belongs to the
    // readers' run.
    mem_largest_alloc_reset();
    // The readers run on their own thread so that an endless loop fails the test with the name of
    // the file and does not hang the whole run.
    HANDLE thread = CreateThread(nullptr, 0, hostile_thread, &run, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    const DWORD waited = WaitForSingleObject(thread, 120000);
    if (waited != WAIT_OBJECT_0) {
        // Copied once, so the value that is tested is also the one used as index, even if the
        // worker moves on.
        const int32_t at = run.at;
        FAIL() << "never returned: " << (at >= 0 ? rows[size_t(at)].name : "?");
    }
    CloseHandle(thread);
    // Asserted before the loop, which indexes both lists with one counter.
    ASSERT_EQ(rows.size(), run.answers.size());
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i].answer, run.answers[i]) << rows[i].name;
    // Several rows claim lengths from 16 MiB to nearly 4 GiB, so a buffer sized by the claim and
    // not by the file would pass this bound.
    EXPECT_LT(mem_largest_alloc(), 1u << 20);
}

// The frame decoder reads no byte behind its input: each input ends on a page that cannot be read.
TEST(TagReaders, TextDecodingStaysWithinItsBytes)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Protection works on whole pages, so the boundary has to lie at a multiple of this size.
    const size_t page = info.dwPageSize;
    char *area =
        static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, area);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(area + page, page, PAGE_NOACCESS, &old));
    // The first byte names the encoding, 0 to 3 and an unknown 4. The rest stops at awkward
    // places: inside a byte order mark, inside a UTF-16 unit, inside the language code, or in a
    // description without its terminator.
    const std::string inputs[] = {
        "\0abc"s,
        "\0eng"s + "desc",
        "\1"s,
        "\1\xFF"s,
        "\1\xFF\xFE"
        "a"s,
        "\1eng\xFF\xFE"
        "d"s,
        "\2a"s,
        "\2abc"s,
        "\2eng"
        "a\0b"s,
        "\3abc"s,
        "\3eng"
        "abc"s,
        "\4abc"s,
        "\0e"s,
        ""s,
    };
    for (const std::string &input : inputs) {
        for (int description = 0; description < 2; description++) {
            // Placed so that the last byte touches the unreadable page; reading one byte more
            // faults and ends the run. For the empty input the pointer itself lies on that page,
            // so not even the encoding byte may be read.
            uint8_t *at = reinterpret_cast<uint8_t *>(area + page - input.size());
            memcpy(at, input.data(), input.size());
            utf8_buf out;
            utf8_buf_init(&out);
            // The decoded text is not compared: returning without a fault is the whole check.
            _tag_decode_id3v2_text(at, uint32_t(input.size()), description, &out);
            utf8_buf_kill(&out);
        }
    }
    VirtualFree(area, 0, MEM_RELEASE);
}

// With verbose output the walk logs the tag's flags, each frame's flags and size, and a frame that
// does not fit what is left of the tag.
TEST_CHILD(id3v2_log)
{
    debug_open_log(0);
    debug_verbose = 1;
    const std::vector<std::string> args = child_arguments();
    // Exit codes differ by cause, 2 for wrong arguments and 3 for a file that could not be
    // written; the parent test expects 0.
    if (args.size() != 1) return 2;
    const std::pair<const char *, std::string> rows[] = {
        {"flags.mp3", id3v2(3, frame3("TIT2", "\0Song"s), 0x20)},
        {"frameflags.mp3", id3v2(3, frame3("TIT2", "\0Song"s, 0x4000))},
        {"overflow.mp3", id3v2(3, frame3("TIT2", "\0Song"s, 0, 100))},
    };
    for (const auto &[name, bytes] : rows) {
        const std::string path = args[0] + "\\" + name;
        if (!write_file(path, bytes)) return 3;
        // Written ahead of each read, so the parent can tell which file the log lines after it
        // belong to.
        debug_printf("row %s\n", name);
        utf8_buf out;
        utf8_buf_init(&out);
        tag_read_id3v2(path.c_str(), TAG_TITLE, &out);
        utf8_buf_kill(&out);
    }
    // Closes the last file's section; the parent expects nothing under "end".
    debug_printf("row end\n");
    return 0;
}

// Runs id3v2_log as a child process with its log in one folder and its files in another, then
// compares the walk's log lines file by file.
TEST(TagReaders, VerboseWalkLogsFlagsSizesAndOverflows)
{
    TempDir logs, files;
    RunOptions options = temp_run_options(logs.path());
    // Quoted so that a folder path with spaces stays one argument, as the child insists on exactly
    // one.
    options.args = "\"" + files.path() + "\"";
    ASSERT_EQ(0u, run_child("id3v2_log", options).exit_code);
    const std::string dir = files.path() + "\\";
    const auto rows = log_rows(read_debug_log(logs.path()), {dir, "size_left", "frame overflow"});
    // size_left 15 is the 10-byte frame header plus the 5 bytes of "\0Song". 32544954 is "TIT2"
    // read as a little-endian number, and the frame flags 0x4000 appear with their bytes swapped
    // as 0040. The overflow row claims 100 bytes, and 100 + 10 exceeds 15.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"flags.mp3", {dir + "flags.mp3 3.0: flags 20", "size_left 15, frame 32544954 size 00000005 5"}},
        {"frameflags.mp3",
         {dir + "frameflags.mp3 3.0: frame flags 0040", "size_left 15, frame 32544954 size 00000005 5"}},
        {"overflow.mp3", {"size_left 15, frame 32544954 size 00000064 100", "frame overflow 100 + 10 > 15"}},
        {"end", {}},
    };
    EXPECT_EQ(expected, rows);
}

// Each matcher the content compiler builds reads no byte behind its text, even when the text ends
// inside a UTF-8 sequence, and gives for the absent text (null, 0) what it gives for an empty one.
TEST(ContentTerms, MatchersStayWithinTheText)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    char *area =
        static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, area);
    DWORD old;
    // The second page becomes unreadable, so a matcher that runs past a text placed against its
    // start faults at once.
    ASSERT_TRUE(VirtualProtect(area + page, page, PAGE_NOACCESS, &old));
    struct Family {
        uint32_t flags;
        const char *pattern;
    };
    // The wildcard patterns vary in where the star stands, at the front, at the end, inside or
    // nowhere, so that differently shaped patterns are all run against the page end.
    const Family families[] = {
        {0, "abc"},
        {TERM_WHOLE_WORD, "abc"},
        {TERM_WHOLE_FILENAME, "abc\xC3\xA9"},
        {TERM_WILDCARDS | TERM_WILDCARDS_GIVEN, "a?c*\xC3\xA9"},
        {TERM_WILDCARDS | TERM_WILDCARDS_GIVEN | TERM_WHOLE_WORD, "a?c"},
        {TERM_WILDCARDS | TERM_WILDCARDS_GIVEN | TERM_WHOLE_FILENAME_WILDCARDS, "a?c"},
        {TERM_WILDCARDS | TERM_WILDCARDS_GIVEN | TERM_WHOLE_FILENAME_WILDCARDS, "*c"},
        {TERM_WILDCARDS | TERM_WILDCARDS_GIVEN | TERM_WHOLE_FILENAME_WILDCARDS, "a*"},
        {TERM_REGEX, "a.c"},
        {TERM_REGEX, "^$"},
    };
    // The first four end inside a character: two of three bytes, one of two, three of four, and
    // one of three. A decoder that trusts the lead byte would read on into the next page. "a\0c"
    // checks that a NUL in the middle does no harm.
    const std::string texts[] = {
        "abc\xE2\x82"s, "x abc \xC3"s, "\xF0\x9F\x98"s, "\xE2"s, "ABC\xC3\xA9"s, "abc"s, "a\0c"s, ""s,
    };
    for (const Family &family : families) {
        for (const uint32_t flavour :
             {0u, uint32_t(TERM_CASE), uint32_t(TERM_DIACRITICS), uint32_t(TERM_CASE | TERM_DIACRITICS)}) {
            std::string pattern_text = family.pattern;
            utf8_buf pattern;
            utf8_buf_init(&pattern);
            db_query_matcher matcher;
            // The pattern bytes go to a buffer of their own here, so the calls below pass
            // pattern.buf and not the address behind the matcher as for a compiled op.
            _db_query_matcher_new(family.flags | flavour, pattern_text.data(), &matcher, &pattern);
            for (const std::string &text : texts) {
                char *at = area + page - text.size();
                memcpy(at, text.data(), text.size());
                // The answer is dropped, since this loop checks just that no byte beyond the text
                // is read.
                matcher.match(at, int32_t(text.size()), pattern.buf, matcher.pattern_length,
                              matcher.pattern_slack);
            }
            // The first pointer is the start of the unreadable page, so with length 0 the matcher
            // may not look at a single byte.
            EXPECT_EQ(
                matcher.match(area + page, 0, pattern.buf, matcher.pattern_length, matcher.pattern_slack),
                matcher.match(nullptr, 0, pattern.buf, matcher.pattern_length, matcher.pattern_slack))
                << family.pattern << " " << (family.flags | flavour);
            // release still takes the pattern buffer, so it must run before the buffer is killed.
            matcher.release(pattern.buf, matcher.pattern_length);
            utf8_buf_kill(&pattern);
        }
    }
    VirtualFree(area, 0, MEM_RELEASE);
}

}  // namespace db_query_media_test
