// Duplicate tests and membership tests (folder sets, file-list names, frn:) over fixture
// databases of NTFS, ReFS, folder and file-list indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_dupe.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_member.h"
#include "query/db_query_op.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"

namespace db_query_member_test {

namespace {

// Stands in as the size of two files in the first database, so both hold the same unavailable
// value and the size test has to pair them.
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// The default attributes, 0x20, give most files one shared value. Only the files that pass their
// own attributes can differ in the attribute test.
fixture_item file(const std::string &path, uint64_t size, uint64_t date, uint32_t attributes = 0x20)
{
    return fixture_file(path, size, date, attributes);
}

// Builds a new database that the caller must release with db_fixture_free.
struct db *dupe_db()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    spec.layout_flags = 0x1F1F;  // every property stored and presorted
    fixture_index folder;
    folder.tops = {"C:\\d"};
    spec.indexes = {folder};
    // Each property repeats only where a case needs it. Sizes run from 10 to 26 without a repeat
    // except for the two NA files, and file dates from 100 to 116 are distinct except for the two
    // files dated 777. A new item with an already used size, date or name would turn some expected
    // 0 into 1.
    spec.items = {
        file("C:\\d\\a\\Report.txt", 10, 100),
        file("C:\\d\\b\\REPORT.TXT", 11, 101),
        file("C:\\d\\a\\r\xC3\xA9sum\xC3\xA9.doc", 12, 102),
        file("C:\\d\\b\\resume.doc", 13, 103),
        file("C:\\d\\a\\archive.tar", 14, 104),
        file("C:\\d\\a\\archive.tar.gz", 15, 105),
        file("C:\\d\\b\\archive.tar.bz2", 16, 106),
        file("C:\\d\\a\\readme", 17, 107),
        file("C:\\d\\b\\readme.txt", 18, 108),
        file("C:\\d\\a\\.profile", 19, 109),
        file("C:\\d\\b\\profile", 20, 110),
        file("C:\\d\\a\\unknown1", NA, 111),
        file("C:\\d\\b\\unknown2", NA, 112),
        file("C:\\d\\a\\attr1", 21, 113, 0x20),
        file("C:\\d\\b\\attr2", 22, 114, 0x28),
        file("C:\\d\\a\\!first", 23, 115, 0x1),
        file("C:\\d\\b\\~last", 24, 116, 0x3),
        file("C:\\d\\a\\same_date", 25, 777),
        file("C:\\d\\b\\other_date", 26, 777),
        fixture_folder("C:\\d\\a\\proj", 500),
        fixture_folder("C:\\d\\b\\proj", 501),
        fixture_folder("C:\\d\\b\\lone", 502),
    };
    return db_fixture_build(spec);
}

}  // namespace

// Runs two databases one after the other. The first is small and checks each duplicate test
// against a table of known answers. The second holds 1202 files, so that its name array spans
// several blocks and twins can land on either side of a block change.
TEST(QueryDupe, NeighboursInTheSortedArraysDecide)
{
    ui_thread_init();
    struct db *db = dupe_db();
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    // File and folder tests share this signature and take the record as an untyped pointer, which
    // lets one table hold them all.
    typedef int (*dupe_test)(db_query *, const void *);
    struct Case {
        const char *term;
        dupe_test test;
        const char *path;
        // Tells find_record which kind of record to look up. It must agree with the function in
        // the same row, because the untyped pointer cannot reveal a mismatch.
        bool folder;
        int expected;
    };
    // Names pair up without regard to case or diacritics, as with résumé.doc and resume.doc. The
    // name part drops just the last extension: archive.tar.gz and archive.tar.bz2 both give
    // archive.tar, while archive.tar itself gives archive and stays alone. No pair forms between
    // .profile and profile. In the attribute rows attr2 is the one file with 0x28, yet it is
    // expected to match the files with 0x20, so bit 0x08 must not count, whereas 0x1 and 0x3
    // remain different.
    const Case cases[] = {
        {"dupe", _db_file_is_dupe, "C:\\d\\a\\Report.txt", false, 1},
        {"dupe", _db_file_is_dupe, "C:\\d\\b\\REPORT.TXT", false, 1},
        {"dupe", _db_file_is_dupe, "C:\\d\\a\\r\xC3\xA9sum\xC3\xA9.doc", false, 1},
        {"dupe", _db_file_is_dupe, "C:\\d\\b\\resume.doc", false, 1},
        {"dupe", _db_file_is_dupe, "C:\\d\\a\\!first", false, 0},
        {"dupe", _db_file_is_dupe, "C:\\d\\b\\~last", false, 0},
        {"dupe", _db_folder_is_dupe, "C:\\d\\a\\proj", true, 1},
        {"dupe", _db_folder_is_dupe, "C:\\d\\b\\lone", true, 0},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\a\\archive.tar", false, 0},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\a\\archive.tar.gz", false, 1},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\b\\archive.tar.bz2", false, 1},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\a\\readme", false, 1},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\b\\readme.txt", false, 1},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\a\\.profile", false, 0},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\b\\profile", false, 0},
        {"namepartdupe", _db_file_is_namepart_dupe, "C:\\d\\a\\!first", false, 0},
        {"namepartdupe", _db_folder_is_namepart_dupe, "C:\\d\\b\\proj", true, 1},
        {"sizedupe", _db_file_is_size_dupe, "C:\\d\\a\\unknown1", false, 1},
        {"sizedupe", _db_file_is_size_dupe, "C:\\d\\a\\Report.txt", false, 0},
        {"dmdupe", _db_file_is_dm_dupe, "C:\\d\\a\\same_date", false, 1},
        {"dmdupe", _db_file_is_dm_dupe, "C:\\d\\b\\other_date", false, 1},
        {"dmdupe", _db_file_is_dm_dupe, "C:\\d\\a\\readme", false, 0},
        {"dmdupe", _db_folder_is_dm_dupe, "C:\\d\\a\\proj", true, 0},
        {"attribdupe", _db_file_is_attributes_dupe, "C:\\d\\b\\attr2", false, 1},
        {"attribdupe", _db_file_is_attributes_dupe, "C:\\d\\a\\!first", false, 0},
        {"attribdupe", _db_folder_is_attributes_dupe, "C:\\d\\b\\lone", true, 1},
    };
    for (const Case &c : cases) {
        void *record = find_record(db, c.path, c.folder);
        // A fatal check, because the tests below would otherwise be handed a null record.
        ASSERT_NE(nullptr, record) << c.path;
        EXPECT_EQ(c.expected, c.test(q, record)) << c.term << " " << c.path;
    }
    // The query was created on this database, so it is destroyed first. Both variables are reused
    // for the second database.
    db_destroy_query(q);
    db_fixture_free(db);

    // Twins across a block boundary, and unique names at both ends of the array.
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.tops = {"C:\\t"};
    spec.indexes = {folder};
    char name[16];
    // Each name is used twice, once under x and once under y, which gives 600 pairs from b0000 to
    // b0599. Zero padding keeps all names five characters long, so text order equals number order.
    for (int i = 0; i < 600; i++) {
        snprintf(name, sizeof(name), "b%04d", i);
        spec.items.push_back(fixture_file(std::string("C:\\t\\x\\") + name, 1, 1));
        spec.items.push_back(fixture_file(std::string("C:\\t\\y\\") + name, 1, 1));
    }
    // Sorts before every b name and takes index 0, which moves the pairs to indexes 1 and 2, 3 and
    // 4, and so on. A block that starts at an even index therefore splits a pair. Size and date
    // are the same for all files here, so only the names tell them apart.
    spec.items.push_back(fixture_file("C:\\t\\a_first", 1, 1));
    spec.items.push_back(fixture_file("C:\\t\\c_last", 1, 1));
    db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    q = db_query_create(db, 0, nullptr, nullptr);
    const block_array *names = &db->file_name_array;
    int32_t boundary = 0;
    // Starts at 1 because each step also reads the entry before it. That leaves 0 free to mean
    // that nothing was found, and the loop ends at the first split pair.
    for (int32_t i = 1; i < names->count && !boundary; i++) {
        int32_t b0 = 0, b1 = 0;
        void *before = block_array_get(names, i - 1, &b0, nullptr);
        void *after = block_array_get(names, i, &b1, nullptr);
        // The lengths are compared before the bytes, since memcmp takes one length for both names
        // and could otherwise read past the shorter one.
        if (b0 != b1 && _db_item_get_name_length(before) == _db_item_get_name_length(after) &&
            memcmp(_db_item_get_name(before), _db_item_get_name(after), _db_item_get_name_length(after)) ==
                0) {
            boundary = i;
        }
    }
    // Must stop the test here, because a boundary of 0 would make the next lookup ask for index
    // -1.
    ASSERT_NE(0, boundary) << "no twins straddle a block boundary";
    // The twin of this record is the first entry of the next block, and the twin of the record
    // after it is the last entry of the previous block. The two checks thus cover looking forwards
    // and backwards across the change.
    EXPECT_EQ(1, _db_file_is_dupe(q, block_array_get(names, boundary - 1, nullptr, nullptr)));
    EXPECT_EQ(1, _db_file_is_dupe(q, block_array_get(names, boundary, nullptr, nullptr)));
    // The first entry has no left neighbour and the last one no right neighbour, so these two
    // checks cover a missing neighbour on each side.
    EXPECT_EQ(0, _db_file_is_dupe(q, block_array_get(names, 0, nullptr, nullptr)));
    EXPECT_EQ(0, _db_file_is_dupe(q, block_array_get(names, names->count - 1, nullptr, nullptr)));
    db_destroy_query(q);
    db_fixture_free(db);
}

// ---------------------------------------------------------------------------------------------
// Membership

namespace {

// NTFS C: and F:, ReFS G: (one folder id with a high half of 0), a folder index and a file list.
struct db *member_db()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index c, f, g, list;
    c.type = DB_INDEX_NTFS;
    c.tops = {"C:"};
    c.volume_name = "\\\\?\\Volume{member-c}\\";
    f.type = DB_INDEX_NTFS;
    f.tops = {"F:"};
    f.volume_name = "\\\\?\\Volume{member-f}\\";
    g.type = DB_INDEX_REFS;
    g.tops = {"G:"};
    g.volume_name = "\\\\?\\Volume{member-g}\\";
    list.type = DB_INDEX_FILE_LIST;
    list.file_name = "L:\\lists\\member.cfl";
    // The position in this list is the index number that items refer to: C: is 0, F: is 1, G: is 2
    // and the file list is 3. Reordering it would break the literal 3 used below and in the test.
    spec.indexes = {c, f, g, list};
    auto ntfs_folder = [](const std::string &path, uint64_t frn) {
        fixture_item item = fixture_folder(path);
        item.has_frn = true;
        item.frn = frn;
        return item;
    };
    // Stores the 16-byte id with the low half in the first eight bytes and the high half in the
    // last eight.
    auto refs_folder = [](const std::string &path, uint64_t low, uint64_t high) {
        fixture_item item = fixture_folder(path);
        item.has_file_id = true;
        memcpy(item.file_id, &low, 8);
        memcpy(item.file_id + 8, &high, 8);
        return item;
    };
    // Some numbers repeat on purpose of the frn: cases: C:\m and G:\h share 0x1234, and C:\m\n and
    // F:\p share 0x77. The folder C:\m\n also holds two files whose names differ only in case.
    spec.items = {ntfs_folder("C:\\m", 0x1234),       ntfs_folder("C:\\m\\n", 0x77),
                  fixture_file("C:\\m\\n\\same.txt"), fixture_file("C:\\m\\n\\Same.txt"),
                  fixture_file("C:\\m\\top.txt"),     ntfs_folder("F:\\p", 0x77),
                  fixture_file("F:\\p\\same.txt"),    refs_folder("G:\\h", 0x1234, 0),
                  refs_folder("G:\\r", 0x55, 0x99),   fixture_file("G:\\r\\r.txt"),
                  fixture_file("G:\\r\\same.txt")};
    fixture_item listed = fixture_file("L:\\x\\same.txt");
    listed.index = 3;
    spec.items.push_back(listed);
    return db_fixture_build(spec);
}

// Builds a single frn: node by hand. The list head and tail are locals that vanish on return, so
// the caller owns the node and frees it by itself. Each entry is a file name with the low and high
// half of its parent's id.
db_query_op *frn_op(uint64_t low, uint64_t high,
                    std::vector<std::tuple<std::string, uint64_t, uint64_t>> entries)
{
    db_query_op *head = nullptr, *tail = nullptr;
    db_query_op *op =
        _db_query_op_new(&head, &tail, sizeof(db_query_op) + sizeof(db_query_frn_operands), 336, 0);
    db_query_frn_operands *operands = static_cast<db_query_frn_operands *>(_db_query_op_operands(op));
    operands->id_low = low;
    operands->id_high = high;
    operands->chain = nullptr;
    // Points at the slot that the next entry goes into, first the chain itself and later the next
    // field of the entry before. Entries so keep the order given, and the first needs no special
    // case.
    db_query_frn_entry **link = reinterpret_cast<db_query_frn_entry **>(&operands->chain);
    for (const auto &[name, parent_low, parent_high] : entries) {
        // One allocation holds the entry and, directly behind it, the name bytes. No terminator is
        // stored, so name_length is the only record of where the name ends.
        db_query_frn_entry *entry =
            static_cast<db_query_frn_entry *>(mem_alloc(sizeof(db_query_frn_entry) + name.size()));
        entry->next = nullptr;
        // The same 0 is used for entries that are expected to match on C:, F: and G: alike.
        entry->index_id = 0;
        entry->parent_low = parent_low;
        entry->parent_high = parent_high;
        entry->name_length = static_cast<int32_t>(name.size());
        memcpy(entry + 1, name.data(), name.size());
        *link = entry;
        link = &entry->next;
    }
    return op;
}

}  // namespace

TEST(QueryMember, FolderSetsFileListNamesAndReferenceNumbers)
{
    struct db *db = member_db();
    ASSERT_NE(nullptr, db);
    // Uses a non-fatal check because a fatal one returns without a value, which a lambda returning
    // a pointer cannot do. Callers can therefore receive null.
    auto at = [&](const std::string &path, bool folder, int32_t index = -1) {
        void *r = find_record(db, path, folder, index);
        EXPECT_NE(nullptr, r) << path;
        return r;
    };
    void *m = at("C:\\m", true), *n = at("C:\\m\\n", true), *top = at("C:\\m\\top.txt", false);
    void *same = at("C:\\m\\n\\same.txt", false), *root = at("C:", true);
    std::vector<const void *> set = {m};
    // The second field is the kind: with 0 only what lies below the listed folder matches, with 1
    // the folder itself matches too.
    db_query_path_entry flag0[1] = {{m, 0, 0}}, flag1[1] = {{m, 1, 0}};
    struct SetCase {
        const char *what;
        int result;
        int expected;
    };
    // The calls run while the table is being filled, and the loop after it merely compares
    // results. The parent chain of same.txt is C:\m\n, then C:\m, so it counts as below C:\m even
    // though it is two levels down. The drive lies above C:\m and never matches.
    const SetCase sets[] = {
        {"roots kind 0: the listed folder", _db_folder_under_roots(m, flag0, 1), 0},
        {"roots kind 0: a folder below", _db_folder_under_roots(n, flag0, 1), 1},
        {"roots kind 1: the listed folder", _db_folder_under_roots(m, flag1, 1), 1},
        {"roots: a file below", _db_file_under_roots(same, flag0, 1), 1},
        {"roots: the drive", _db_folder_under_roots(root, flag1, 1), 0},
        {"under folders: the listed folder", _db_item_under_folders(m, set.data(), 1), 0},
        {"in or under folders: the listed folder", _db_item_in_or_under_folders(m, set.data(), 1), 1},
        {"under folders: a file in it", _db_item_under_folders(top, set.data(), 1), 1},
        {"under folders: null", _db_item_under_folders(nullptr, set.data(), 1), 0},
        {"under folder: itself", _db_item_under_folder(m, m), 0},
        {"in or under folder: itself", _db_item_in_or_under_folder(m, m), 1},
        {"in or under folder: a file two down", _db_item_in_or_under_folder(same, m), 1},
        {"in or under folder: the drive", _db_item_in_or_under_folder(root, m), 0},
    };
    for (const SetCase &c : sets) EXPECT_EQ(c.expected, c.result) << c.what;

    // infolder: with several folders: the parent's address in the set; a root has none.
    std::string operands(24 + sizeof(void *), '\0');
    // The operand bytes are laid out by hand: the count at offset 0, zeros up to offset 24, then
    // one folder address. If the node's operand layout changes, these offsets must change with it.
    const int32_t one = 1;
    memcpy(&operands[0], &one, 4);
    memcpy(&operands[24], &m, sizeof(void *));
    db_query_op *head = nullptr, *tail = nullptr;
    db_query_op *infolder =
        _db_query_op_new(&head, &tail, static_cast<int32_t>(sizeof(db_query_op) + operands.size()), 284, 0);
    memcpy(infolder + 1, operands.data(), operands.size());
    // Only the direct parent counts. The parent of top.txt and of C:\m\n is C:\m, which is in the
    // set, but the parent of same.txt is C:\m\n, which is not.
    EXPECT_EQ(1, _db_item_parent_in_folders(top, infolder));
    EXPECT_EQ(1, _db_item_parent_in_folders(n, infolder));
    EXPECT_EQ(0, _db_item_parent_in_folders(same, infolder));
    EXPECT_EQ(0, _db_item_parent_in_folders(root, infolder));
    _db_query_op_free_list(head);

    // The list file's name, for list items only.
    utf8_buf text;
    utf8_buf_init(&text);
    // Expects the last part of L:\lists\member.cfl without its folder.
    _db_file_get_filelist_filename(at("L:\\x\\same.txt", false, 3), &text);
    EXPECT_STREQ("member.cfl", text.buf);
    _db_folder_get_filelist_filename(at("L:\\x", true, 3), &text);
    EXPECT_STREQ("member.cfl", text.buf);
    // The buffer still holds member.cfl from the call before, so an empty result shows that the
    // old text is cleared for a file outside the list.
    _db_file_get_filelist_filename(same, &text);
    EXPECT_STREQ("", text.buf);
    utf8_buf_kill(&text);

    // frn: folders by their own number or id; files by name and parent number, on every volume.
    struct FrnCase {
        const char *what;
        uint64_t low, high;
        std::vector<std::tuple<std::string, uint64_t, uint64_t>> entries;
        const char *path;
        bool folder;
        int expected;
    };
    // Both halves of an id must agree. An NTFS number fills only the low half, so 0x1234 with a
    // high half of 1 misses C:\m, and 0x55 without 0x99 misses G:\r. File names are compared with
    // case, so Same.txt fails. The ReFS file row puts an entry that does not match first, so the
    // chain has to be followed to its second entry.
    const FrnCase frns[] = {
        {"NTFS folder", 0x1234, 0, {}, "C:\\m", true, 1},
        {"ReFS folder with a high half of 0", 0x1234, 0, {}, "G:\\h", true, 1},
        {"NTFS folder, high half set", 0x1234, 1, {}, "C:\\m", true, 0},
        {"ReFS folder, whole id", 0x55, 0x99, {}, "G:\\r", true, 1},
        {"ReFS folder, low half only", 0x55, 0, {}, "G:\\r", true, 0},
        {"NTFS file", 0, 0, {{"same.txt", 0x77, 0}}, "C:\\m\\n\\same.txt", false, 1},
        {"same name and parent number on F:", 0, 0, {{"same.txt", 0x77, 0}}, "F:\\p\\same.txt", false, 1},
        {"another case", 0, 0, {{"same.txt", 0x77, 0}}, "C:\\m\\n\\Same.txt", false, 0},
        {"ReFS parent, other id", 0, 0, {{"same.txt", 0x77, 0}}, "G:\\r\\same.txt", false, 0},
        {"ReFS file", 0, 0, {{"x", 1, 1}, {"r.txt", 0x55, 0x99}}, "G:\\r\\r.txt", false, 1},
        {"ReFS file, high half missing", 0, 0, {{"r.txt", 0x55, 0}}, "G:\\r\\r.txt", false, 0},
        {"file-list file", 0, 0, {{"same.txt", 0x77, 0}}, "L:\\x\\same.txt", false, 0},
    };
    for (const FrnCase &c : frns) {
        db_query_op *op = frn_op(c.low, c.high, c.entries);
        void *record = at(c.path, c.folder);
        if (!record) continue;
        EXPECT_EQ(c.expected,
                  c.folder ? _db_folder_frn_matches(record, op) : _db_file_frn_matches(record, op))
            << c.what;
        // Frees the node together with the chain of entries built for this case.
        _db_query_op_free(op);
    }
    db_fixture_free(db);
}

}  // namespace db_query_member_test
