// Value, date, folder and list terms through db_query_search: the ops each compiles (opcodes,
// operands, compile flags) and the items a search with them finds over a fixture of sizes, dates,
// attributes, names and a small tree, each row also run negated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/paths.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "query/db_query.h"
#include "query/db_query_compile_folder_internal.h"
#include "query/db_query_date_internal.h"
#include "query/db_query_match.h"
#include "query/db_query_member.h"
#include "query/db_query_parse.h"
#include "query/db_query_op.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_query_terms_test {

namespace {

// The largest value that still counts as known, 2^64 - 2. Ranges without an upper limit end here,
// so the all-ones value meaning unknown stays outside: size: compiles to [0, MAX] and does not
// find the file whose size is unknown.
constexpr uint64_t MAX = ~0ull - 1;
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// Gives a moment in FILETIME units, 100 ns ticks since 1601. Without an hour it is midnight, so
// utc(2021, 4, 1) - 1 is the last tick of 31 March. The date must exist, since the result of the
// conversion is not checked.
uint64_t utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    // Zeroing leaves seconds, milliseconds and the weekday at 0. The conversion ignores the
    // weekday, so it needs no value.
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // The halves are joined by shifting because a FILETIME is only aligned for 32-bit access and
    // should not be read as one 64-bit integer.
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Wednesday 2021-03-31 14:30:15.250, Sunday first, month-day-year, years up to 2049.
class FixedDateFacts {
public:
    // Date terms compiled while this object lives see these facts instead of the real clock, so
    // ranges such as today can be written as constants in the tables.
    FixedDateFacts()
    {
        facts_ = {};
        // After the year come the month and then the weekday, both 3 here, and only then the day
        // 31. The weekday counts from Sunday as 0.
        facts_.now = {2021, 3, 3, 31, 14, 30, 15, 250};
        facts_.first_weekday = 0;
        facts_.date_order = 0;
        facts_.two_digit_year_max = 2049;
        _db_query_date_facts_override = &facts_;
    }
    // Resets the override to null and not to an earlier value, so two of these objects must not
    // overlap in lifetime.
    ~FixedDateFacts() { _db_query_date_facts_override = nullptr; }

private:
    // The global override points at this member, so the object has to stay in place until the last
    // search that relies on it has finished.
    db_query_date_facts facts_;
};

// Option bits of this test only. run() takes them apart into the separate arguments of
// db_query_search.
enum : uint32_t { O_CASE = 0x1, O_DIAC = 0x8 };

// Starts a search and pumps until the database is idle. Only then may a test read the compiled ops
// or the results, which belong to the latest search and are replaced by the next one.
bool run(db_query *q, const std::string &text, uint32_t options = 0)
{
    db_query_search(q, options & O_CASE, 0, 0, (options & O_DIAC) != 0, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0,
                    0);
    return pump_until_idle(q->db);
}

// Reads a value from the operand bytes that directly follow the op header, with the offset counted
// from the end of the header. It copies because operands can be unaligned: the folder pointer of
// op 282 sits at offset 12.
template <class T> T operand(const db_query_op *op, size_t offset)
{
    T v;
    memcpy(&v, reinterpret_cast<const char *>(op + 1) + offset, sizeof(T));
    return v;
}

std::string range_text(uint64_t a, uint64_t b)
{
    return "[" + std::to_string(a) + "," + std::to_string(b) + "]";
}

// The signed twin of range_text, for ops that hold two 32-bit bounds. A negative bound would print
// as such and not as a huge number.
std::string range_text_s32(int32_t a, int32_t b)
{
    return "[" + std::to_string(a) + "," + std::to_string(b) + "]";
}

// What an op holds, by its family.
std::string describe(const db_query_op *op)
{
    // A negated op is the even opcode plus one, so clearing the low bit lets both share a
    // description: 201 becomes 200 and prints the same range. The opcode itself is compared
    // separately by the test.
    const int32_t c = op->opcode & ~1;
    const char *o = reinterpret_cast<const char *>(op + 1);
    if (c == 188 || c == 190 || c == 192 || c == 196 || c == 328)
        return range_text_s32(operand<int32_t>(op, 0), operand<int32_t>(op, 4));
    // Has to come before the range test below, because 208 and 210 lie within 198 to 212 but hold
    // a 32-bit attribute mask and not two 64-bit bounds.
    if (c == 208 || c == 210) return "m" + std::to_string(operand<uint32_t>(op, 0));
    if ((c >= 198 && c <= 212) || c == 220 || c == 326 || c == 330 || c == 332)
        return range_text(operand<uint64_t>(op, 0), operand<uint64_t>(op, 8));
    if (c == 334) return "limit " + std::to_string(operand<uint32_t>(op, 0));
    // The 128-bit file id is written as low half, then high half, so 0x1F reads 31:0.
    if (c == 336)
        return "frn " + std::to_string(operand<uint64_t>(op, 0)) + ":" +
               std::to_string(operand<uint64_t>(op, 8));
    // The child count ops keep their bounds after eight other bytes, hence offsets 8 and 12 where
    // the other 32-bit ranges use 0 and 4.
    if (c >= 368 && c <= 372) return range_text_s32(operand<int32_t>(op, 8), operand<int32_t>(op, 12));
    // The form for a path that matched no folder: the text length is at 8 and the text at 12, with
    // no folder pointer between them.
    if (c == 280) return "none " + std::string(o + 12, static_cast<size_t>(operand<int32_t>(op, 8)));
    // The form for exactly one folder: length at 8, pointer at 12, text at 20. The pointer may be
    // null, which is how infolder: without a value compiles.
    if (c == 282) {
        const void *folder = operand<const void *>(op, 12);
        return (folder ? full_path(folder) : std::string("null")) + " " +
               std::string(o + 20, static_cast<size_t>(operand<int32_t>(op, 8)));
    }
    // The form for several folders: their count at 0, the text length at 16, the pointers from 24
    // on and the text after the last pointer. With two folders the text starts at 24 + 16 = 40.
    if (c == 284) {
        // The folders in address order, written by path.
        const int32_t n = operand<int32_t>(op, 0);
        std::vector<std::string> paths;
        std::string out = std::to_string(n);
        for (int32_t i = 0; i < n; i++) {
            const void *folder = operand<const void *>(op, 24 + 8 * static_cast<size_t>(i));
            // The pointers must rise strictly, so a folder listed twice is marked as well. The
            // mark ends up in the description and makes the comparison with the row fail.
            if (i && folder <= operand<const void *>(op, 24 + 8 * static_cast<size_t>(i - 1)))
                out += " UNSORTED";
            paths.push_back(full_path(folder));
        }
        // Addresses differ from run to run, so the paths are sorted to give a fixed text. Byte
        // order puts C:\vt\case\ABC before C:\vt\case\abc.
        std::sort(paths.begin(), paths.end());
        for (const std::string &path : paths) out += " " + path;
        return out + " " +
               std::string(o + 24 + 8 * static_cast<size_t>(n),
                           static_cast<size_t>(operand<int32_t>(op, 16)));
    }
    if (c >= 384 && c <= 386) {
        const db_query_filelist_operands *list = reinterpret_cast<const db_query_filelist_operands *>(o);
        return _db_query_filelist_text(list);
    }
    // Text ops are read by pointer and length, so the description does not rely on a terminator.
    if ((c >= 2 && c <= 32) || (c >= 122 && c <= 156))
        return std::string(_db_query_op_text(op), static_cast<size_t>(_db_query_op_text_length(op)));
    // Ops without a description give an empty string. Their rows leave the operands empty too, and
    // the test then compares only opcodes.
    return "";
}

// One search text with the opcodes expected for folders and for files. Opcode 0 lets every item
// through and 1 lets none through: type:fold gives 0 for folders, and size:>1mb gives 1 for
// folders where their sizes are not indexed. Negating such a constant swaps the two.
struct Row {
    std::string text;
    int32_t folder;
    int32_t file;
    // An empty string means the operands are not compared, not that they are expected to be empty.
    std::string operands;  // the file op's (the folder op's when the file op is a constant)
    // Decides which values the index stores, and with that which opcode a term gets: size:>1mb is
    // 200 with this layout but 198 with layout 0.
    uint32_t layout = 0x2505;
    uint32_t options = 0;
    int32_t fileinfo = -1;  // needs_fileinfo_values; -1: not compared
    int8_t convert_slash = 0;
};

// The extra items of the search table, below C:\vt.
void add_vt(fixture_spec *spec)
{
    // The default modified date lies in 2019, so files added without a date of their own stay out
    // of ranges around the fixed today. The created date is unknown unless given.
    auto file = [&](const std::string &path, uint64_t size, uint64_t modified = 0x01D5000000000000ull,
                    uint32_t attributes = 0x20, uint64_t created = NA) {
        fixture_item item = fixture_file(path, size, modified, attributes);
        item.fd.date_created = created;
        spec->items.push_back(item);
    };
    auto folder = [&](const std::string &path) {
        spec->items.push_back(fixture_folder(path, 0x01D5000000000000ull));
    };
    folder("C:\\vt");
    folder("C:\\vt\\sizes");
    // The sizes sit on the edges of the rounding to whole kB. 1024 is the last size of 1 kB and
    // 1025 the first of 2 kB. 1571841 is 1535 * 1024 + 1, the smallest size that rounds up to 1536
    // kB, which is what size:1.5mb asks for.
    for (uint64_t size : {0ull, 1ull, 1024ull, 1025ull, 1571841ull, 2000000ull})
        file("C:\\vt\\sizes\\s" + std::to_string(size), size);
    file("C:\\vt\\sizes\\sx", NA);
    folder("C:\\vt\\dates");
    // These files cover each order of the two dates: modified after created for d-today and d-old,
    // equal for d-monday, before for d-march, and both unknown for d-unknown.
    file("C:\\vt\\dates\\d-today", 1, utc(2021, 3, 31, 10), 0x20, utc(2021, 3, 31, 9));
    file("C:\\vt\\dates\\d-monday", 1, utc(2021, 3, 29, 10), 0x20, utc(2021, 3, 29, 10));
    file("C:\\vt\\dates\\d-march", 1, utc(2021, 3, 5, 10), 0x20, utc(2021, 3, 6, 10));
    file("C:\\vt\\dates\\d-old", 1, utc(2020, 6, 1, 10), 0x20, utc(2019, 6, 1, 10));
    file("C:\\vt\\dates\\d-unknown", 1, NA, 0x20, NA);
    folder("C:\\vt\\attrs");
    // Attribute bits: 1 read-only, 2 hidden, 4 system, 0x20 archive. The file hs has both bits of
    // attrib:HS, while h has just one and must not be found by it.
    file("C:\\vt\\attrs\\h", 1, 0x01D5000000000000ull, 0x2);
    file("C:\\vt\\attrs\\hs", 1, 0x01D5000000000000ull, 0x6);
    file("C:\\vt\\attrs\\r", 1, 0x01D5000000000000ull, 0x1);
    file("C:\\vt\\attrs\\plain", 1, 0x01D5000000000000ull, 0x20);
    folder("C:\\vt\\names");
    // Two names of five characters, one with an extension and one without, show that len: counts
    // the whole name.
    file("C:\\vt\\names\\a.txt", 1);
    file("C:\\vt\\names\\ab.txt", 1);
    file("C:\\vt\\names\\abcde", 1);
    folder("C:\\vt\\tree");
    // f1 stays empty, f2 holds one file, d2 two folders and m two files, so each child count term
    // in the search table has its own answer. Adding an item here changes those answers.
    folder("C:\\vt\\tree\\f1");
    folder("C:\\vt\\tree\\f2");
    file("C:\\vt\\tree\\f2\\x.txt", 1);
    folder("C:\\vt\\tree\\d2");
    folder("C:\\vt\\tree\\d2\\a");
    folder("C:\\vt\\tree\\d2\\b");
    folder("C:\\vt\\tree\\m");
    file("C:\\vt\\tree\\m\\child-x", 1);
    file("C:\\vt\\tree\\m\\y", 1);
    file("C:\\vt\\tree\\t.txt", 1);
    folder("C:\\vt\\case");
    // Two folders whose paths differ only in case. A search that ignores case must resolve to
    // both, which gives the op with a folder list.
    folder("C:\\vt\\case\\abc");
    folder("C:\\vt\\case\\ABC");
    file("C:\\vt\\case\\abc\\one", 1);
    file("C:\\vt\\case\\ABC\\two", 1);
}

// The run history of the search table, in a data folder of its own.
const char *const vt_run_history = "Filename,Run Count,Last Run Date\r\n"
                                   "C:\\vt\\sizes\\s1,5,2021-03-31T13:30:00Z\r\n"
                                   "C:\\vt\\sizes\\s1024,1,2020-06-01T10:00:00Z\r\n";

// Shares one temporary data folder among the databases of a test. A database and its query are
// built when a layout is first asked for and kept until TearDown, so rows with the same layout
// search the same index.
class QueryTerms : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        os_system_image_list_init();
        // Must precede asking for the run history path, which is resolved against the data folder.
        // Otherwise the test would write into a folder outside its own.
        _paths_override_folders(data_.path().c_str(), data_.path().c_str(), data_.path().c_str());
        utf8_buf path;
        utf8_buf_init(&path);
        utf8_buf_data_file_path(&path, "Run History", ".csv");
        // The file has to be in place before the first call of query(), which loads it into each
        // new database.
        EXPECT_TRUE(write_file(std::string(path.buf, path.len), vt_run_history));
        utf8_buf_kill(&path);
    }
    void TearDown() override
    {
        // Queued messages are handled while the queries and databases they may refer to still
        // exist. After that each query goes before the database it was created on.
        pump_queued();
        for (auto &entry : dbs_) {
            db_destroy_query(entry.second.second);
            db_fixture_free(entry.second.first);
        }
        _paths_override_folders(nullptr, nullptr, nullptr);
    }
    // Returns the query for a layout, building its database on first use. The fixture keeps
    // ownership, so callers must not destroy it, and a later call with the same layout returns the
    // same query with its last search still in it.
    db_query *query(uint32_t layout)
    {
        auto it = dbs_.find(layout);
        if (it != dbs_.end()) return it->second.second;
        fixture_spec spec = query_fixture_spec(layout);
        add_vt(&spec);
        struct db *db = db_fixture_build(spec);
        EXPECT_NE(nullptr, db);
        if (db) _db_run_history_load(db);
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        dbs_[layout] = {db, q};
        return q;
    }
    // Puts folder and file results together as full paths. A set drops order and repeats, so
    // comparisons built on this check which items were found, not how they were sorted.
    std::set<std::string> found(db_query *q)
    {
        std::set<std::string> out;
        for (const block_array *a : {&q->folder_results, &q->file_results}) {
            for (void *item : items_of(a)) out.insert(full_path(item));
        }
        return out;
    }
    TempDir data_;
    ScopedValue<int8_t> keep_forever_{run_history_keep_forever, 1};
    // Keyed by layout flags. The first of the pair is the database and the second the query
    // created on it.
    std::map<uint32_t, std::pair<struct db *, db_query *>> dbs_;
};

}  // namespace

// Runs each text and looks at the last op of the folder list and of the file list. Comparing two
// dates has only a few ops: dm:>dc: and dc:<dm: both give 218, and dc:>=dm: is its negation, 219.
TEST_F(QueryTerms, CompileIntoTheirOpsAndFlags)
{
    FixedDateFacts facts;
    const uint64_t today = utc(2021, 3, 31), tomorrow = utc(2021, 4, 1);
    // Ranges include both ends, so a day ends one tick before the next midnight.
    const std::string today_range = range_text(today, tomorrow - 1);
    // Bounds follow the unit typed. size:>1mb starts at 1048576 + 1, and size:1kb is [1, 1024]
    // because sizes round up to whole kB. Names are matched in lower case only: Size:1 is searched
    // as plain text. The repeated rows with another layout show a stored value and one that must
    // be fetched getting different opcodes.
    const Row rows[] = {
        {"size:>1mb", 1, 200, range_text(1048577, MAX), 0x2505, 0, 0},
        {"size:>1mb", 1, 198, range_text(1048577, MAX), 0, 0, 1},
        {"size:>1mb", 200, 200, range_text(1048577, MAX), 0x21},
        {"!size:>1mb", 0, 201, range_text(1048577, MAX)},
        {"file:size:1kb", 1, 200, range_text(1, 1024), 0x21},
        {"size:", 1, 200, range_text(0, MAX)},
        {"fsi:", 188, 188, "[1,2147483647]"},
        {"len:>5", 190, 190, "[6,2147483647]"},
        {"path:len:5", 191, 191, "[5,5]"},
        {"!len:5", 192, 192, "[5,5]"},
        {"parents:<2", 196, 196, "[0,1]"},
        {"depth:3", 196, 196, "[3,3]"},
        {"runcount:>0", 328, 328, "[1,2147483647]"},
        {"count:1,000", 334, 334, "limit 1000"},
        {"count:", 334, 334, "limit 0"},
        {"attrib:HS", 210, 210, "m6", 0x2505, 0, 1},
        {"attrib:HS", 208, 208, "m6", 0x10, 0, 0},
        {"attributes:", 210, 210, "m0"},
        {"attribute:xyz", 210, 210, "m0"},
        {"child:foo", 366, 1, ""},
        {"!child:foo", 367, 0, ""},
        {"folder:child:foo", 366, 1, ""},
        {"childcount:", 368, 1, "[1,2147483647]"},
        {"childfilecount:2", 370, 1, "[2,2]"},
        {"childfoldercount:<1", 372, 1, "[0,0]"},
        {"infolder:", 282, 282, "null "},
        {"infolder:\\", 280, 280, "none "},
        {"case:infolder:c:", 280, 280, "none c:"},
        {"infolder:C:\\vt\\", 282, 282, "C:\\vt c:\\vt"},
        {"parent:C:\\vt", 282, 282, "C:\\vt c:\\vt"},
        {"nosubfolders:c:\\VT\\TREE\\", 282, 282, "C:\\vt\\tree c:\\vt\\tree"},
        {"!infolder:C:\\vt", 283, 283, "C:\\vt c:\\vt"},
        {"infolder:C:\\vt\\case\\abc", 284, 284, "2 C:\\vt\\case\\ABC C:\\vt\\case\\abc c:\\vt\\case\\abc"},
        {"infolder:C:/vt", 280, 280, "none c:/vt"},
        {"infolder:C:/vt", 282, 282, "C:\\vt c:\\vt", 0x2505, 0, -1, 1},
        {"frn:0x1F", 336, 336, "frn 31:0"},
        {"frn:31", 336, 336, "frn 31:0"},
        {"frn:0X1f", 336, 336, "frn 31:0"},
        {"frn:abc", 336, 336, "frn 0:0"},
        {"!frn:0x20", 337, 337, "frn 32:0"},
        // 2^128 + 1 wraps to 1; of 40 digits the last 32 stay.
        {"frn:0x1" + std::string(31, '0') + "1", 336, 336, "frn 1:0"},
        {"frn:0xAAAAAAAA11111111111111112222222222222222", 336, 336,
         "frn " + std::to_string(0x2222222222222222ull) + ":" + std::to_string(0x1111111111111111ull)},
        {"filelist:\"a.txt|b.txt\"", 384, 384, "a.txt|b.txt"},
        {"filelist:\"C:\\a.txt|b.txt\"", 385, 385, "c:\\a.txt|b.txt"},
        {"!filelist:\"a.txt|b.txt\"", 386, 386, "a.txt|b.txt"},
        {"!filelist:\"C:\\a.txt|b.txt\"", 387, 387, ""},
        {"startwith:abc", 122, 122, "abc"},
        {"case:path:startwith:abc", 127, 127, "abc"},
        {"!endwith:x", 150, 150, "x"},
        {"diacritics:endwith:\xC3\xA9", 144, 144, "\xC3\xA9"},
        {"type:text", 1, 222, ""},
        {"type:fold", 0, 222, ""},
        {"!type:fold", 1, 223, ""},
        {"folder:type:fold", 0, 1, ""},
        {"filelistfilename:x", 224, 224, ""},
        {"dm:today", 202, 202, today_range, 0x2505, 0, 0},
        {"datemodified:today", 212, 212, today_range, 0, 0, 1},
        {"!dm:today", 203, 203, today_range},
        {"!dm:today", 213, 213, today_range, 0},
        {"dc:today", 220, 220, today_range, 0x2505, 0, 1},
        {"dc:today", 204, 204, today_range, 0x2},
        {"da:today", 332, 332, today_range},
        {"da:today", 206, 206, today_range, 0x8},
        {"rc:today", 326, 326, today_range},
        {"drc:today", 326, 326, today_range},
        {"dr:<today", 330, 330, range_text(0, today - 1)},
        {"dm:>today", 202, 202, range_text(tomorrow, MAX)},
        {"dm:>=today", 202, 202, range_text(today, MAX)},
        {"dm:<=today", 202, 202, range_text(0, tomorrow - 1)},
        {"dm:==today", 202, 202, today_range},
        {"dm:>unknown", 202, 202, range_text(0, MAX)},
        {"dm:>=unknown", 202, 202, range_text(~0ull, MAX)},
        {"dm:<unknown", 202, 202, range_text(0, ~0ull - 1)},
        {"dm:<=unknown", 202, 202, range_text(0, ~0ull)},
        {"dm:=unknown", 202, 202, range_text(~0ull, ~0ull)},
        {"dm:", 202, 202, range_text(0, MAX)},
        {"dm:dc:", 214, 214, "", 0x2505, 0, 0},
        {"!dm:=dc:", 215, 215, ""},
        {"dm:>dc:", 218, 218, ""},
        {"dc:>=dm:", 219, 219, "", 0x2505, 0, 1},
        {"dc:<dm:", 218, 218, ""},
        {"dm:>dc", 202, 202, range_text(utc(2001, 1, 1), MAX)},
        {"file:dm:today", 1, 202, today_range},
        {"!file:dm:today", 0, 203, today_range},
        {"dc:today size:1", 1, 200, range_text(1, 1), 0x2505, 0, 0},
        {"size:1 dc:today", 220, 220, today_range, 0x2505, 0, 1},
        {"Size:1", 2, 2, "size:1"},
        {"TYPE:x", 2, 2, "type:x"},
    };
    for (const Row &row : rows) {
        db_query *q = query(row.layout);
        // The setting has to be in place before the search, since it decides whether the slashes
        // of infolder:C:/vt are converted while the term compiles.
        ScopedValue<int8_t> slash(convert_forward_slash_to_backslash, row.convert_slash);
        ASSERT_TRUE(run(q, row.text, row.options)) << row.text;
        // The tail is the op of the last term, so a row with two terms such as dc:today size:1 is
        // judged by size:1 alone.
        const db_query_op *folder = q->folder_ops_tail;
        const db_query_op *file = q->file_ops_tail;
        ASSERT_NE(nullptr, folder);
        EXPECT_EQ(row.folder, folder->opcode) << row.text << " layout " << row.layout;
        EXPECT_EQ(row.file, file->opcode) << row.text << " layout " << row.layout;
        if (!row.operands.empty()) {
            // Opcodes 0 and 1 carry no operands. For childcount: the file op is 1, so the bounds
            // are read from the folder op 368.
            EXPECT_EQ(row.operands, describe(file->opcode > 1 ? file : folder)) << row.text;
        }
        // A term is compiled once for folders and once for files. Where both get the same opcode
        // they must hold the same operands.
        if (folder->opcode > 1 && file->opcode > 1 && folder->opcode == file->opcode) {
            EXPECT_EQ(describe(folder), describe(file)) << row.text;
        }
        if (row.fileinfo >= 0) {
            EXPECT_EQ(row.fileinfo, q->needs_fileinfo_values) << row.text;
        }
    }
    db_query *q = query(0x2505);
    ASSERT_TRUE(run(q, "count:10"));
    // A limit of n items only has a meaning when the items come in result order and are counted
    // one after the other, so count: must set both flags.
    EXPECT_EQ(1, q->single_threaded);
    EXPECT_EQ(1, q->needs_result_order);
    ASSERT_TRUE(run(q, "type:text"));
    EXPECT_EQ(1, q->uses_type_names);
    ASSERT_TRUE(run(q, "size:1"));
    EXPECT_EQ(1, q->uses_property_values);
}

// Runs each term three ways: the path prefix alone for all candidates, the prefix with the term,
// and the prefix with the negated term. The last two results must split the first between them
// without overlap.
TEST_F(QueryTerms, SearchesFindTheItemsAndTheirNegationsTheRest)
{
    FixedDateFacts facts;
    struct Case {
        const char *prefix;
        const char *term;
        std::vector<const char *> names;  // below the prefix
        uint32_t layout = 0x2505;
    };
    // Some results depend on what is stored. The default layout does not index created dates and
    // the files do not exist on disk, so dc:unknown finds all five. Unknown equals unknown, so
    // dc:<=dm: includes d-unknown. A file that never ran counts as run before today. size:<1kb
    // finds only s0, because a single byte already rounds up to 1 kB.
    const Case cases[] = {
        {"C:\\vt\\sizes\\", "size:0kb", {"s0"}},
        {"C:\\vt\\sizes\\", "size:empty", {"s0"}},
        {"C:\\vt\\sizes\\", "size:1.5mb", {"s1571841"}},
        {"C:\\vt\\sizes\\", "size:unknown", {"sx"}},
        {"C:\\vt\\sizes\\", "size:", {"s0", "s1", "s1024", "s1025", "s1571841", "s2000000"}},
        {"C:\\vt\\sizes\\", "size:>1kb", {"s1025", "s1571841", "s2000000"}},
        {"C:\\vt\\sizes\\", "size:1kb..1mb", {"s1", "s1024", "s1025"}},
        {"C:\\vt\\sizes\\", "size:<1kb", {"s0"}},
        {"C:\\vt\\sizes\\", "size:tiny", {"s1", "s1024", "s1025"}},
        {"C:\\vt\\dates\\", "dm:today", {"d-today"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dm:thisweek", {"d-today", "d-monday"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dm:last1months", {"d-today", "d-monday", "d-march"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dm:<today", {"d-monday", "d-march", "d-old"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dm:>dc:", {"d-today", "d-old"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dc:<=dm:", {"d-today", "d-monday", "d-old", "d-unknown"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dm:2021", {"d-today", "d-monday", "d-march"}, 0x7F3F},
        {"C:\\vt\\dates\\", "dc:unknown", {"d-today", "d-monday", "d-march", "d-old", "d-unknown"}},
        {"C:\\vt\\dates\\", "dc:", {}},
        {"C:\\vt\\attrs\\", "attrib:h", {"h", "hs"}, 0x7F3F},
        {"C:\\vt\\attrs\\", "attrib:HS", {"hs"}, 0x7F3F},
        {"C:\\vt\\attrs\\", "attrib:", {"h", "hs", "r", "plain"}, 0x7F3F},
        {"C:\\vt\\names\\", "len:5", {"a.txt", "abcde"}},
        {"C:\\vt\\names\\", "len:6", {"ab.txt"}},
        {"C:\\vt\\names\\", "type:text", {"a.txt", "ab.txt"}},
        {"C:\\vt\\names\\", "startwith:ab", {"ab.txt", "abcde"}},
        {"C:\\vt\\names\\", "endwith:.txt", {"a.txt", "ab.txt"}},
        {"C:\\vt\\tree\\", "depth:3", {"f1", "f2", "d2", "m", "t.txt"}},
        {"C:\\vt\\tree\\", "childcount:0", {"f1", "d2\\a", "d2\\b"}},
        {"C:\\vt\\tree\\", "childcount:", {"f2", "d2", "m"}},
        {"C:\\vt\\tree\\", "childfilecount:2", {"m"}},
        {"C:\\vt\\tree\\", "childfoldercount:2", {"d2"}},
        {"C:\\vt\\tree\\", "child:child-x", {"m"}},
        {"C:\\vt\\tree\\", "type:fold", {"f1", "f2", "d2", "d2\\a", "d2\\b", "m"}},
        {"C:\\vt\\", "infolder:C:\\vt\\tree", {"tree\\f1", "tree\\f2", "tree\\d2", "tree\\m", "tree\\t.txt"}},
        {"C:\\vt\\",
         "nosubfolders:c:\\VT\\TREE\\",
         {"tree\\f1", "tree\\f2", "tree\\d2", "tree\\m", "tree\\t.txt"}},
        {"C:\\vt\\", "infolder:C:\\vt\\case\\abc", {"case\\abc\\one", "case\\ABC\\two"}},
        {"C:\\vt\\", "infolder:C:\\vt\\nothing", {}},
        {"C:\\vt\\",
         "path:startwith:C:\\vt\\si",
         {"sizes", "sizes\\s0", "sizes\\s1", "sizes\\s1024", "sizes\\s1025", "sizes\\s1571841",
          "sizes\\s2000000", "sizes\\sx"}},
        {"C:\\vt\\sizes\\", "filelist:\"s1|s0|zz\"", {"s0", "s1"}},
        {"C:\\vt\\sizes\\", "filelist:\"C:\\vt\\sizes\\s1|s0\"", {"s0", "s1"}},
        {"C:\\vt\\sizes\\", "count:3", {"s0", "s1", "s1024"}},
        // Without recent changes every item's change date is unknown.
        {"C:\\vt\\sizes\\", "rc:unknown", {"s0", "s1", "s1024", "s1025", "s1571841", "s2000000", "sx"}},
        {"C:\\vt\\sizes\\", "rc:today", {}},
        // The run history: s1 ran 5 times, last an hour ago; s1024 once, in 2020; the others never.
        {"C:\\vt\\sizes\\", "runcount:0", {"s0", "s1025", "s1571841", "s2000000", "sx"}},
        {"C:\\vt\\sizes\\", "runcount:5", {"s1"}},
        {"C:\\vt\\sizes\\", "runcount:>0", {"s1", "s1024"}},
        {"C:\\vt\\sizes\\", "runcount:2", {}},
        {"C:\\vt\\sizes\\", "dr:today", {"s1"}},
        {"C:\\vt\\sizes\\", "dr:2020", {"s1024"}},
        {"C:\\vt\\sizes\\", "dr:<today", {"s0", "s1024", "s1025", "s1571841", "s2000000", "sx"}},
    };
    for (const Case &c : cases) {
        db_query *q = query(c.layout);
        // The prefix ends in a backslash, so it finds what lies below the folder but not the
        // folder itself, whose path has no trailing backslash.
        ASSERT_TRUE(run(q, c.prefix));
        const std::set<std::string> all = found(q);
        std::set<std::string> expected;
        for (const char *name : c.names) expected.insert(std::string(c.prefix) + name);
        const std::string text = std::string(c.prefix) + " " + c.term;
        ASSERT_TRUE(run(q, text)) << text;
        EXPECT_EQ(expected, found(q)) << text << " layout " << c.layout;
        // A limit is not a property of an item, so its negation does not select the remaining
        // items and is not compared.
        if (std::string(c.term).rfind("count:", 0) == 0) continue;
        std::set<std::string> rest;
        // Needs both inputs sorted the same way, which two sets of strings guarantee.
        std::set_difference(all.begin(), all.end(), expected.begin(), expected.end(),
                            std::inserter(rest, rest.end()));
        ASSERT_TRUE(run(q, std::string(c.prefix) + " !" + c.term));
        EXPECT_EQ(rest, found(q)) << "!" << text << " layout " << c.layout;
    }
    // infolder: alone: the items at the top of each index.
    db_query *q = query(0x2505);
    ASSERT_TRUE(run(q, "infolder:"));
    for (const std::string &path : found(q)) {
        EXPECT_TRUE(path == "C:" || path == "D:\\data\\projects" || path == "\\\\srv\\share" ||
                    path.find('\\') == std::string::npos)
            << path;
    }
    // The loop above would also pass with no results at all. This makes sure that at least one top
    // folder was really found.
    EXPECT_EQ(1u, found(q).count("D:\\data\\projects"));
}

// Values of 100,000 digits or bars: each compiles, searches and the process goes on.
TEST_F(QueryTerms, HostileValuesCompileAndSearch)
{
    // Far more digits than any integer type can hold, so each number parser has to cope with
    // overflow.
    const std::string digits(100000, '7');
    // The long run is placed at a different point in each text: whole number, fraction,
    // hexadecimal id, date, time after T in three date styles, path and list separators. No
    // particular result is expected, only that the search completes.
    const std::string texts[] = {
        "size:" + digits,
        "size:1." + digits + "kb",
        "len:" + digits,
        "count:" + digits,
        "frn:0x" + digits,
        "dm:" + digits,
        "dm:2020-05-01T" + digits,
        "dm:20200501t" + digits,
        "infolder:C:\\" + std::string(100000, 'a'),
        "filelist:\"" + std::string(100000, '|') + "\"",
        "dm:1/1/2020t" + digits + ":" + digits,
    };
    db_query *q = query(0x2505);
    // Prints only the start of a failing text, to keep 100,000 characters out of the test output.
    for (const std::string &text : texts) EXPECT_TRUE(run(q, text)) << text.substr(0, 30);
}

// Layouts without stored values answer from the disk, the others from the record: a 7-byte
// hidden file recorded with 5 bytes, a date of 1601 and no attribute but archive.
TEST_F(QueryTerms, ValuesNotStoredAreReadFromTheDisk)
{
    // Uses a real file, so that disk and record can disagree: each term is true for only one of
    // the two sources.
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("seven.bin"), "1234567"));
    ASSERT_TRUE(SetFileAttributesW(to_wide(dir.file("seven.bin")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    struct Case {
        const char *term;
        bool from_disk;  // found when the disk answers, else when the record does
    };
    const Case cases[] = {
        {"size:7", true},   {"size:5", false},  {"dm:>2020", true}, {"dm:<2000", false},
        {"dc:>2020", true}, {"da:>2020", true}, {"attrib:h", true}, {"dm:=dc:", true},
    };
    // Layout 0 stores none of the tested values, and 0x1F stores size, dates and attributes.
    for (uint32_t layout : {0x0u, 0x1Fu}) {
        fixture_spec spec;
        spec.layout_flags = layout;
        spec.loaded_and_built = true;
        fixture_index folder;
        folder.type = DB_INDEX_FOLDER;
        folder.tops = {dir.path()};
        spec.indexes = {folder};
        // The record deliberately differs from the file. The date 777 is less than a millisecond
        // after the start of 1601, so dm:<2000 is true for the record, while the file just written
        // satisfies dm:>2020.
        spec.items = {fixture_file(dir.file("seven.bin"), 5, 777, 0x20)};
        struct db *db = db_fixture_build(spec);
        ASSERT_NE(nullptr, db);
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        for (const Case &c : cases) {
            // The folder path limits the search to the temporary folder, and the space separates
            // it from the term.
            const std::string text = dir.path() + "\\ " + c.term;
            ASSERT_TRUE(run(q, text));
            // Found when the source that makes the term true is the one in use. size:5 has
            // from_disk false, so with layout 0 it is not expected and with 0x1F it is.
            const bool expected = c.from_disk == (layout == 0);
            EXPECT_EQ(expected ? 1u : 0u, found(q).count(dir.file("seven.bin")))
                << c.term << " layout " << layout;
        }
        pump_queued();
        db_destroy_query(q);
        db_fixture_free(db);
    }
}

// The name-first walk finds what the walk over every full path finds, in the four flavours, over
// the fixture and 20,000 generated folders, some named with the two characters that fold to '\'.
TEST_F(QueryTerms, InfolderWalkFindsWhatTheFullPathsFind)
{
    fixture_spec spec = query_fixture_spec();
    add_vt(&spec);
    fixture_generate(&spec, 0, "C:", 7, 20000, 10);
    // The small and the fullwidth reverse solidus in UTF-8. Here they are part of a single folder
    // name, not separators.
    const char *const twins[] = {"\xEF\xB9\xA8", "\xEF\xBC\xBC"};
    spec.items.push_back(fixture_folder("C:\\vt\\a"));
    spec.items.push_back(fixture_folder("C:\\vt\\a\\b"));
    spec.items.push_back(fixture_folder(std::string("C:\\vt\\a") + twins[0] + "b"));
    spec.items.push_back(fixture_folder(std::string("C:\\vt\\A") + twins[1] + "B"));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    std::vector<std::string> texts;
    int32_t i = 0;
    for (void *folder : items_of(&db->folder_name_array)) {
        // Takes every 251st folder as a search path, since each text costs two walks in each of
        // the four flavours.
        if (i++ % 251 == 0) texts.push_back(full_path(folder));
    }
    // Adds paths in another case, a drive alone, tops of an index, a path that leads nowhere, an
    // empty text, a lone separator and a relative path.
    for (const char *t : {"c:\\vt\\a\\b", "C:\\vt\\A\\B", "C:", "D:\\data\\projects", "d:\\DATA",
                          "nothing\\here", "", "\\", "a\\b"})
        texts.push_back(t);
    // Indexed by the result of _db_query_flavour, so the order of the four functions must match
    // its numbering.
    const db_query_match_function equals[] = {_db_query_equals_nocase_nodiacritics,
                                              _db_query_equals_nodiacritics, _db_query_equals_nocase,
                                              _db_query_equals};
    for (int32_t flags = 0; flags < 4; flags++) {
        const uint32_t term_flags =
            (flags & 1 ? uint32_t{TERM_CASE} : 0u) | (flags & 2 ? uint32_t{TERM_DIACRITICS} : 0u);
        for (const std::string &text : texts) {
            utf8_buf folded;
            utf8_buf_init(&folded);
            // The text is folded with the same flags that choose the comparison function. Mixing
            // the two would compare text folded one way under the rules of another.
            _db_query_fold_copy(&folded, text.c_str(), term_flags);
            ptr_page_list a, b;
            ptr_page_list_init(&a);
            ptr_page_list_init(&b);
            const db_query_match_function eq = equals[_db_query_flavour(term_flags)];
            _db_query_infolder_walk(db, eq, folded.buf, folded.len, &a);
            _db_query_infolder_walk_literal(db, eq, folded.buf, folded.len, &b);
            std::vector<void *> va(ptr_page_list_get_count(&a)), vb(ptr_page_list_get_count(&b));
            ptr_page_list_copy_to_array(&a, va.data());
            ptr_page_list_copy_to_array(&b, vb.data());
            // Comparing vectors demands the same folders in the same order, not just the same set.
            // The literal walk is the reference.
            EXPECT_EQ(vb, va) << text << " flavour " << flags;
            ptr_page_list_kill(&a);
            ptr_page_list_kill(&b);
            utf8_buf_kill(&folded);
        }
    }
    // The base-letter flavours fold both characters to '\': a name holding one is found by a
    // path of two components.
    utf8_buf folded;
    utf8_buf_init(&folded);
    _db_query_fold_copy(&folded, "C:\\vt\\a\\b", 0);
    ptr_page_list found_folders;
    ptr_page_list_init(&found_folders);
    _db_query_infolder_walk(db, _db_query_equals_nocase_nodiacritics, folded.buf, folded.len, &found_folders);
    // The three are a\b as two real levels and the two single folders whose names hold a character
    // that folds to the separator, one of them in upper case.
    EXPECT_EQ(3u, ptr_page_list_get_count(&found_folders));
    ptr_page_list_kill(&found_folders);
    utf8_buf_kill(&folded);
    db_fixture_free(db);
}

// Journal records as the file-id lookup gets them back: only a record whose lengths fit the bytes
// returned is read.
TEST(QueryFrn, RecordsAreReadOnlyWhenTheirLengthsFit)
{
    // A zero in a numeric field stands for the correct value, so each refused case names only what
    // it gets wrong.
    struct Case {
        const char *name;
        uint16_t version;
        uint32_t record_length;  // 0: the record's own
        uint16_t name_offset;    // 0: right after the fixed part
        uint16_t name_length;    // 0: the name's
        uint32_t returned;       // 0: the record's length
        bool accepted;
    };
    // The name takes 18 bytes, so a version 2 record is 60 + 18 = 78 bytes long. A name length of
    // 200 runs past that, 70 returned bytes are too few, and a length of 50 is below the 76 fixed
    // bytes of version 3. The version 4 row is laid out like version 2, so only its version number
    // gets it refused.
    const Case cases[] = {
        {"good version 2", 2, 0, 0, 0, 0, true},
        {"good version 3", 3, 0, 0, 0, 0, true},
        {"name past the bytes returned", 2, 0, 0, 200, 0, false},
        {"odd name length", 3, 0, 0, 5, 0, false},
        {"name inside the fixed part", 2, 0, 40, 0, 0, false},
        {"record longer than the bytes returned", 2, 0, 0, 0, 70, false},
        {"record shorter than its fixed part", 3, 50, 0, 0, 0, false},
        {"version 4", 4, 0, 0, 0, 0, false},
    };
    const std::wstring name = L"na\u00EFve.txt";
    for (const Case &c : cases) {
        // Much larger than any record built here, so the wrong lengths still point inside the
        // buffer and the reader has to refuse them from the numbers alone.
        std::vector<char> buffer(65536, 0);
        // Size of the part before the name. Version 3 has two 128-bit file ids where version 2 has
        // 64-bit ones, which adds 16 bytes.
        const uint32_t fixed = c.version == 3 ? 76 : 60;
        const uint16_t length = c.name_length ? c.name_length : static_cast<uint16_t>(name.size() * 2);
        const uint16_t offset = c.name_offset ? c.name_offset : static_cast<uint16_t>(fixed);
        const uint32_t record_length =
            c.record_length ? c.record_length : fixed + static_cast<uint32_t>(name.size() * 2);
        memcpy(&buffer[0], &record_length, 4);
        memcpy(&buffer[4], &c.version, 2);
        const uint64_t parent_low = 0x1122334455667788ull, parent_high = 0x99;
        // The parent id follows the file's own id, which starts at 8: at 16 after a 64-bit id, at
        // 24 after a 128-bit one.
        memcpy(&buffer[c.version == 3 ? 24 : 16], &parent_low, 8);
        if (c.version == 3) memcpy(&buffer[32], &parent_high, 8);
        // The name's length and offset are the last two 16-bit fields of the fixed part: 56 and 58
        // in version 2, 72 and 74 in version 3. The length counts bytes, not characters.
        memcpy(&buffer[fixed - 4], &length, 2);
        memcpy(&buffer[fixed - 2], &offset, 2);
        memcpy(&buffer[offset], name.data(), name.size() * 2);
        uint64_t low = 0, high = 0;
        utf8_buf out;
        utf8_buf_init(&out);
        const int accepted = _db_query_frn_read_record(buffer.data(), c.returned ? c.returned : record_length,
                                                       &low, &high, &out);
        EXPECT_EQ(c.accepted ? 1 : 0, accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(parent_low, low) << c.name;
            // Version 2 has no upper half, so the reader must report 0 there.
            EXPECT_EQ(c.version == 3 ? parent_high : 0u, high) << c.name;
            EXPECT_EQ("na\xC3\xAFve.txt", std::string(out.buf, out.len)) << c.name;
        }
        utf8_buf_kill(&out);
    }
}

// Without the system's file-id lookup the file op holds no entry; with it, the fixture's volume
// (no such device) gives none either.
TEST_F(QueryTerms, FrnWithoutAVolumeHoldsNoEntry)
{
    db_query *q = query(0x2505);
    for (bool slot : {false, true}) {
        // Nulling the function pointer imitates a system without this call. With slot true it
        // keeps its own value, and the original is back before the next round.
        ScopedValue<decltype(os_OpenFileById)> lookup(os_OpenFileById, slot ? os_OpenFileById : nullptr);
        ASSERT_TRUE(run(q, "frn:0x1F"));
        const db_query_frn_operands *operands =
            static_cast<const db_query_frn_operands *>(_db_query_op_operands(q->file_ops_tail));
        // The id is parsed in both rounds, so only the chain depends on the lookup.
        EXPECT_EQ(31u, operands->id_low);
        EXPECT_EQ(nullptr, operands->chain) << slot;
    }
}

// frn: on the volumes of the index list, in order: an NTFS volume that is no device, then a ReFS
// volume played by a host folder, whose file opens by its id while the journal record cannot be
// read there. Each row's log lines follow its marker.
TEST_CHILD(query_frn_log)
{
    // Runs in a child process, which gives the log a process of its own. Each failing setup step
    // returns its own exit code, 2 to 5, so the parent's check on the code tells where it stopped.
    debug_open_log(0);
    ui_thread_init();
    TempDir host;
    if (!write_file(host.file("target.txt"), "x")) return 2;
    // Declared before the database and destroyed after it is freed, so the played volume exists
    // for as long as anything can ask for it.
    FolderVolume volume(host.path());
    uint64_t low = 0;
    if (!volume.registered || !folder_volume_host_id(host.file("target.txt"), &low)) return 3;
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs, refs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"F:"};
    ntfs.volume_name = "\\\\?\\Volume{no-such-device}\\";
    refs.type = DB_INDEX_REFS;
    refs.tops = {"G:"};
    refs.volume_name = volume.volume + "\\";
    spec.indexes = {ntfs, refs};
    spec.items = {fixture_file("F:\\a.txt", 1), fixture_file("G:\\b.txt", 1)};
    struct db *db = db_fixture_build(spec);
    if (!db) return 4;
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    char id[40];
    // The padding to 16 digits matters: it pushes the leading 1 into the upper half of the id and
    // leaves the host file's id alone in the lower half.
    snprintf(id, sizeof(id), "frn:0x1%016llx", static_cast<unsigned long long>(low));
    const std::string rows[] = {id, "frn:0x100000000000F423F", "null slot"};
    for (const std::string &row : rows) {
        // The parent splits the log at these markers, so the line must be written before the
        // search starts.
        debug_printf("row %s\n", row.c_str());
        ScopedValue<decltype(os_OpenFileById)> lookup(os_OpenFileById,
                                                      row == "null slot" ? nullptr : os_OpenFileById);
        // The last row repeats the id that can be found, this time without the lookup function, so
        // any difference in the log comes from the missing function.
        db_query_search(q, 0, 0, 0, 0, 0, 0, 1, row == "null slot" ? id : row.c_str(), 0, "", 0, 0, 0, 0);
        if (!pump_until_idle(db)) return 5;
    }
    // Closes the last row, so that later log lines are not counted with it. The parent sees it as
    // a fourth, empty group.
    debug_printf("row end\n");
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}

// Reads the child's log, sorts the watched lines into one group per marker and compares each group
// with the exact sequence expected.
TEST(QueryFrn, LooksTheFileUpOnEachVolumeAndLogsWhatFails)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    RunResult result = run_child("query_frn_log", options);
    ASSERT_EQ(0u, result.exit_code);
    std::vector<std::vector<std::string>> rows;
    const char *const watched[] = {
        "frn: invalid volume handle",       "NO file from frn", "got refs file handle from id",
        "no refs FSCTL_READ_FILE_USN_DATA", "REFS parent frn",  "NTFS parent frn"};
    for (const std::string &line : read_debug_log(logs.path())) {
        if (line.rfind("row ", 0) == 0) {
            rows.emplace_back();
            continue;
        }
        // Lines before the first marker come from startup and belong to no search.
        if (rows.empty()) continue;
        for (const char *w : watched) {
            // Matches at the start of the line only and cuts the line ending, so the kept text can
            // be compared directly.
            if (line.rfind(w, 0) == 0) rows.back().push_back(line.substr(0, line.find_first_of("\r\n")));
        }
    }
    // Three searches and the closing marker. Fewer groups would mean that the child's log is
    // incomplete.
    ASSERT_EQ(4u, rows.size());
    // The first volume gives no handle and the search goes on to the second, where the file opens
    // by its id but its journal record cannot be read.
    const std::vector<std::string> found = {"frn: invalid volume handle", "got refs file handle from id",
                                            "no refs FSCTL_READ_FILE_USN_DATA"};
    const std::vector<std::string> missing = {"frn: invalid volume handle", "NO file from frn 2"};
    EXPECT_EQ(found, rows[0]);
    EXPECT_EQ(missing, rows[1]);
    // Without the lookup function no volume is tried at all, so not even the handle failure of the
    // first volume is logged.
    EXPECT_EQ(std::vector<std::string>{}, rows[2]);
}

}  // namespace db_query_terms_test
