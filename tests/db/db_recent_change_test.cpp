// Recent changes: the two arrays, the journal walk over hand-built reads, the load from image
// volumes' journals into fixture databases, the clear and the option switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "db/db_internal.h"
#include "db/db_recent_change_internal.h"
#include "os/os_volume_image.h"
#include "query/db_query.h"
#include "query/db_query_results.h"
#include "query/db_query_sort.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_recent_change_test {

namespace {

// Uses EXPECT, not ASSERT, so a failed check is reported with db_check's text and the caller still
// goes on to free its database.
void expect_check(struct db *db)
{
    std::string report;
    EXPECT_TRUE(db_check(db, &report)) << report;
}

// "path@date" of the by-date array, newest first.
std::vector<std::string> by_date(struct db *db)
{
    std::vector<std::string> out;
    for (void *e : items_of(&db->recent_change_by_date)) {
        auto *entry = static_cast<db_recent_change *>(e);
        out.push_back(full_path(entry->item) + "@" + std::to_string(entry->date));
    }
    return out;
}

// The smallest database with a file and a folder to change: one folder index over D:\r. The clear
// test also uses it, and since the index is not a journaled volume's, entries there come only from
// direct adds.
fixture_spec small_spec()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.tops = {"D:\\r"};
    spec.indexes = {folder};
    spec.items = {fixture_folder("D:\\r"), fixture_file("D:\\r\\a.txt", 1), fixture_file("D:\\r\\b.txt", 2),
                  fixture_folder("D:\\r\\dir")};
    return spec;
}

// The rows run in order on one database, so each expected list builds on the rows before it. Every
// row checks the by-item lookup through find, the by-date array through by_date, and the whole
// database through expect_check.
TEST(RecentChange, AddRemoveDeleteAndFindKeepBothArrays)
{
    struct db *db = db_fixture_build(small_spec());
    void *a = find_record(db, "D:\\r\\a.txt", false);
    void *b = find_record(db, "D:\\r\\b.txt", false);
    void *dir = find_record(db, "D:\\r\\dir", true);
    // With recent_changes_enabled still 0 the add must return null and store nothing. The flag is
    // then set by hand, which turns the adds on without running a load.
    EXPECT_EQ(nullptr, _db_recent_change_add(db, 0, a, 5));  // off
    db->recent_changes_enabled = 1;
    struct Step {
        const char *name;
        char op;  // a add, r remove (and free), d delete
        void *item;
        int is_folder;
        uint64_t date;
        std::vector<std::string> expected;
    };
    const std::string A = "D:\\r\\a.txt", B = "D:\\r\\b.txt", DIR = "D:\\r\\dir";
    // Equal dates order by address.
    std::string first = a < dir ? A : DIR, second = a < dir ? DIR : A;
    // Dates sort newest first: after dir@10, adding a@20 gives a, dir. An item may have one entry
    // at a time, so a new date for a takes an 'r' row first and then an 'a' row; adding twice
    // without the remove is a corruption stop.
    const Step steps[] = {
        {"add a", 'a', a, 0, 10, {A + "@10"}},
        {"add dir at the same date", 'a', dir, 1, 10, {first + "@10", second + "@10"}},
        {"a changes again", 'r', a, 0, 0, {DIR + "@10"}},
        {"a's new entry first", 'a', a, 0, 20, {A + "@20", DIR + "@10"}},
        {"a a third time", 'r', a, 0, 0, {DIR + "@10"}},
        {"a at the front", 'a', a, 0, 30, {A + "@30", DIR + "@10"}},
        {"b has none to delete", 'd', b, 0, 0, {A + "@30", DIR + "@10"}},
        {"delete dir", 'd', dir, 0, 0, {A + "@30"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.op == 'a') {
            void *entry = _db_recent_change_add(db, s.is_folder, s.item, s.date);
            ASSERT_NE(nullptr, entry);
            // The entry is looked up by item here, while by_date below reads the other array, so
            // an add that reached just one of them fails.
            EXPECT_EQ(entry, _db_recent_change_find(db, s.item));
        } else if (s.op == 'r') {
            // Remove takes the entry out of both arrays and hands it to the caller, who then owns
            // it and must free it. The item is no longer found even before the free.
            void *entry = _db_recent_change_remove(db, s.item);
            ASSERT_NE(nullptr, entry);
            EXPECT_EQ(nullptr, _db_recent_change_find(db, s.item));
            _db_item_entry_free(db, entry);
        } else {
            // Delete returns no entry to free. The row for b shows that an item without an entry
            // is accepted and leaves the list as it was.
            _db_recent_change_delete(db, s.item);
            EXPECT_EQ(nullptr, _db_recent_change_find(db, s.item));
        }
        EXPECT_EQ(s.expected, by_date(db));
        expect_check(db);
    }
    // No row ever added b, so remove has nothing to hand over and returns null.
    EXPECT_EQ(nullptr, _db_recent_change_remove(db, b));
    db_fixture_free(db);
}

// ---------------------------------------------------------------------------------------------
// The journal walk

// A read: the next USN, then the records.
struct ReadBuffer {
    // The eight zero bytes stand for the next USN, so the first record starts at offset 8.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    // A record of that version with a name; returns its offset.
    size_t add(int version, uint64_t id, uint64_t parent, uint64_t time, const std::u16string &name,
               uint32_t attributes = 0x20)
    {
        // The fixed part of a V3 record is 16 bytes longer because its two file ids take 16 bytes
        // each instead of 8. The length is rounded up to a multiple of 8: a one-letter name in V2
        // gives 60 + 2 = 62, stored as 64, and in V3 76 + 2 = 78, stored as 80.
        size_t fixed = version == 3 ? 76 : 60;
        size_t length = (fixed + name.size() * 2 + 7) & ~size_t(7);
        size_t at = bytes.size();
        bytes.resize(at + length, 0);
        // Taken after the resize, which may move the storage. The resize also zeroes the new
        // bytes, so the high halves of V3 ids, the padding and the fields not written below are 0.
        uint8_t *r = bytes.data() + at;
        uint32_t length32 = static_cast<uint32_t>(length);
        uint16_t major = static_cast<uint16_t>(version);
        memcpy(r, &length32, 4);
        memcpy(r + 4, &major, 2);
        // The offset just past both ids: 8 + 2 * 8 = 24 for V2 and 8 + 2 * 16 = 40 for V3. From
        // there on the two layouts are the same, so the later fields are written relative to it;
        // the V2 time, for one, lands at 24 + 8 = 32.
        size_t base = version == 3 ? 40 : 24;
        memcpy(r + 8, &id, 8);
        memcpy(r + (version == 3 ? 24 : 16), &parent, 8);
        memcpy(r + base + 8, &time, 8);
        memcpy(r + base + 28, &attributes, 4);
        // The length is in bytes, not characters, and the offset counts from the start of the
        // record.
        uint16_t name_length = static_cast<uint16_t>(name.size() * 2),
                 name_offset = static_cast<uint16_t>(fixed);
        memcpy(r + base + 32, &name_length, 2);
        memcpy(r + base + 34, &name_offset, 2);
        memcpy(r + fixed, name.data(), name.size() * 2);
        // An offset stays valid when a later add moves the storage; a pointer would not.
        return at;
    }
    // Copies by bytes, so the offset needs no alignment. Nothing is checked: the caller must keep
    // the offset plus the size of T within bytes.
    template <typename T> void poke(size_t at, T value) { memcpy(bytes.data() + at, &value, sizeof(value)); }
};

struct Seen {
    std::vector<std::string> names;
};

// The record's name_length counts UTF-16 units here, hence the times two for the copy. Each unit
// is narrowed to one char, which suits the ASCII names of these tests.
void note_record(void *user_data, const db_usn_record *record)
{
    std::u16string name(record->name_length, u'\0');
    memcpy(name.data(), record->name, record->name_length * 2);
    std::string text(name.begin(), name.end());
    static_cast<Seen *>(user_data)->names.push_back(text + "@" + std::to_string(record->time_stamp) + "/" +
                                                    std::to_string(record->parent_id_low));
}

// The walk returns 1 when it reaches the end of the buffer over sound records and 0 when it stops
// early. Records before the broken one have been handed over by then, so "a" is expected in every
// row.
TEST(UsnWalk, SoundRecordsAreHandedAndHostileOnesEndTheBuffer)
{
    struct Case {
        const char *name;
        int version;
        // What to break in the second record (its offset given), after two sound records.
        void (*breaker)(ReadBuffer &buffer, size_t second);
        std::vector<std::string> expected;
        int complete;
    };
    // In V2 the second record starts at 8 + 64 = 72 and the buffer ends at 136. A length of 61
    // covers the fixed 60 bytes but neither the name's end at 62 nor a multiple of 8; 77 does the
    // same to V3. Length 4096 and name offset 4000 point past 136, and cutting at 40 bytes leaves
    // part of the fixed 60.
    const Case cases[] = {
        {"sound V2", 2, nullptr, {"a@1/5", "b@2/5"}, 1},
        {"sound V3", 3, nullptr, {"a@1/5", "b@2/5"}, 1},
        {"record length 0", 2, [](ReadBuffer &r, size_t at) { r.poke<uint32_t>(at, 0); }, {"a@1/5"}, 0},
        {"record length 61", 2, [](ReadBuffer &r, size_t at) { r.poke<uint32_t>(at, 61); }, {"a@1/5"}, 0},
        {"V3 record length 77", 3, [](ReadBuffer &r, size_t at) { r.poke<uint32_t>(at, 77); }, {"a@1/5"}, 0},
        {"record past the data",
         2,
         [](ReadBuffer &r, size_t at) { r.poke<uint32_t>(at, 4096); },
         {"a@1/5"},
         0},
        {"name past the data",
         2,
         [](ReadBuffer &r, size_t at) { r.poke<uint16_t>(at + 58, 4000); },
         {"a@1/5"},
         0},
        {"another major version",
         2,
         [](ReadBuffer &r, size_t at) { r.poke<uint16_t>(at + 4, 3); },
         {"a@1/5"},
         0},
        {"fixed part cut off", 2, [](ReadBuffer &r, size_t at) { r.bytes.resize(at + 40); }, {"a@1/5"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadBuffer buffer;
        buffer.add(c.version, 100, 5, 1, u"a");
        size_t second = buffer.add(c.version, 101, 5, 2, u"b");
        if (c.breaker) c.breaker(buffer, second);
        Seen seen;
        // The size is read after the breaker has run, since the last row shortens the buffer.
        EXPECT_EQ(c.complete,
                  _db_usn_walk_records(buffer.bytes.data(), static_cast<uint32_t>(buffer.bytes.size()),
                                       c.version, note_record, &seen));
        EXPECT_EQ(c.expected, seen.names);
    }
}

// ---------------------------------------------------------------------------------------------
// The load

class RecentChangeLoad : public ::testing::Test {
protected:
    void SetUp() override { ui_thread_init(); }
    // The image must stay declared ahead of the two volumes, because members are constructed in
    // declaration order and both volumes are built from it.
    NtfsImage image_;
    ImageVolume volume_{image_};
    ImageVolume other_{image_};
    ScopedValue<int8_t> option_{index_recent_changes, 1};
};

// Both volumes get the same records, and their folders the same numbers 5 and 100. An O: entry
// would therefore show that the flag was ignored or that a record was matched in the wrong index.
TEST_F(RecentChangeLoad, JournalsGiveEachItemItsLastChange)
{
    ASSERT_TRUE(os_volume_image_journal_activate(volume_.journal.c_str()));
    ASSERT_TRUE(os_volume_image_journal_activate(other_.journal.c_str()));
    fixture_spec spec;
    spec.loaded_and_built = true;
    // N: reads its journal; O: has its flag off; then an unregistered volume and a denied drive.
    const char *names[] = {volume_.volume.c_str(), other_.volume.c_str(),
                           "\\\\?\\Volume{00000000-dead-0000-0000-000000000000}\\", "\\\\.\\Z:"};
    const char *tops[] = {"N:", "O:", "P:", "Z:"};
    // Only O: has its flag off. P: and Z: ask for a load that cannot open its volume, which must
    // not keep N: from loading.
    for (int i = 0; i < 4; i++) {
        fixture_index ntfs;
        ntfs.type = DB_INDEX_NTFS;
        ntfs.tops = {tops[i]};
        ntfs.volume_name = names[i];
        ntfs.load_recent_changes = i != 1;
        spec.indexes.push_back(ntfs);
    }
    // Folders carry a file reference number, the files below none. A record for a file can thus be
    // matched only by its parent's number and its own name.
    auto folder = [&](const std::string &path, uint64_t frn, int index) {
        fixture_item item = fixture_folder(path);
        item.has_frn = true;
        item.frn = frn;
        item.index = index;
        spec.items.push_back(item);
    };
    auto file = [&](const std::string &path, int index) {
        fixture_item item = fixture_file(path, 1);
        item.index = index;
        spec.items.push_back(item);
    };
    folder("N:", 5, 0);
    folder("N:\\dir", 100, 0);
    folder("N:\\quiet", 101, 0);
    file("N:\\dir\\a.txt", 0);
    file("N:\\dir\\b.txt", 0);
    file("N:\\top.txt", 0);
    folder("O:", 5, 1);
    folder("O:\\dir", 100, 1);
    folder("P:", 5, 2);
    folder("Z:", 5, 3);
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db->recent_changes_enabled = 1;
    struct Change {
        uint32_t attributes;
        uint64_t frn, parent;
        int64_t time;
        const char *name;
    };
    // Parent 100 with "a.txt" gives N:\dir\a.txt, whose times 10, 11 and 12 leave 12. Parent 5
    // with "top.txt" gives N:\top.txt, and folder 100 ends at 18. Parent 999 and folder 777 match
    // no folder. "B.TXT" does not count for b.txt, so names are compared with their case, and
    // N:\quiet has no record at all.
    const Change changes[] = {
        {0x20, 200, 100, 10, "a.txt"}, {0x20, 200, 100, 11, "a.txt"},    {0x20, 200, 100, 12, "a.txt"},
        {0x10, 100, 5, 13, "dir"},     {0x20, 201, 100, 14, "gone.txt"}, {0x20, 202, 999, 15, "a.txt"},
        {0x10, 777, 5, 16, "unknown"}, {0x20, 203, 5, 17, "top.txt"},    {0x10, 100, 5, 18, "dir"},
        {0x20, 204, 100, 19, "B.TXT"},
    };
    for (const Change &c : changes) {
        // The two high halves of the ids are left out of the initializer and so are 0.
        os_volume_image_change change{0x100, c.attributes, c.frn, c.parent, c.time, c.name};
        ASSERT_LE(0, os_volume_image_journal_append(volume_.journal.c_str(), &change));
        ASSERT_LE(0, os_volume_image_journal_append(other_.journal.c_str(), &change));
    }
    _db_recent_change_load(db);
    expect_check(db);
    // Three records of a.txt give its last time; names and folders not in the database, and the
    // volumes with their flag off, unknown or denied, give nothing.
    EXPECT_EQ((std::vector<std::string>{"N:\\dir@18", "N:\\top.txt@17", "N:\\dir\\a.txt@12"}), by_date(db));
    db_fixture_free(db);
}

// The same matching as on NTFS, but with 16-byte ids, of which both halves must agree.
TEST_F(RecentChangeLoad, AReFSJournalMatchesWholeFileIds)
{
    // Declared before the volume built on it, so the folder outlives the volume when the test
    // ends.
    TempDir host;
    FolderVolume refs(host.path());
    ASSERT_TRUE(refs.registered);
    ASSERT_TRUE(os_volume_image_journal_activate(refs.journal.c_str()));
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index index;
    index.type = DB_INDEX_REFS;
    index.tops = {"R:"};
    index.volume_name = refs.volume;
    index.load_recent_changes = 1;
    spec.indexes = {index};
    // Ids are {low, high}; every item's high half is 1.
    auto folder = [&](const std::string &path, uint64_t low) {
        fixture_item item = fixture_folder(path);
        item.has_file_id = true;
        const uint64_t high = 1;
        // The low half goes first in the 16 bytes, then the high half.
        memcpy(item.file_id, &low, 8);
        memcpy(item.file_id + 8, &high, 8);
        spec.items.push_back(item);
    };
    folder("R:", 5);
    folder("R:\\dir", 100);
    spec.items.push_back(fixture_file("R:\\dir\\a.txt", 1));
    spec.items.push_back(fixture_file("R:\\dir\\b.txt", 1));
    spec.items.push_back(fixture_file("R:\\top.txt", 1));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db->recent_changes_enabled = 1;
    struct Change {
        uint32_t attributes;
        uint64_t id, id_high, parent, parent_high;
        int64_t time;
        const char *name;
    };
    // Records whose id or parent id differs from an item's only in the high half name nothing.
    const Change changes[] = {
        {0x20, 200, 1, 100, 1, 11, "a.txt"}, {0x20, 200, 1, 100, 1, 12, "a.txt"},
        {0x10, 100, 1, 5, 1, 13, "dir"},     {0x20, 201, 1, 100, 1, 14, "gone.txt"},
        {0x20, 202, 1, 100, 2, 15, "b.txt"}, {0x20, 203, 1, 5, 1, 17, "top.txt"},
        {0x10, 100, 1, 5, 1, 18, "dir"},     {0x10, 100, 2, 5, 1, 19, "dir"},
    };
    for (const Change &c : changes) {
        os_volume_image_change change{0x100,  c.attributes, c.id,      c.parent,
                                      c.time, c.name,       c.id_high, c.parent_high};
        ASSERT_LE(0, os_volume_image_journal_append(refs.journal.c_str(), &change));
    }
    _db_recent_change_load(db);
    expect_check(db);
    EXPECT_EQ((std::vector<std::string>{"R:\\dir@18", "R:\\top.txt@17", "R:\\dir\\a.txt@12"}), by_date(db));
    db_fixture_free(db);
}

// A live query has the recent changes as its special results, so the clear must empty those along
// with the two arrays, or the query would keep pointing at entries that are gone.
TEST_F(RecentChangeLoad, ClearEmptiesHistoryResultsAndTheOptionSwitches)
{
    struct db *db = db_fixture_build(small_spec());
    db->recent_changes_enabled = 1;
    _db_recent_change_add(db, 0, find_record(db, "D:\\r\\a.txt", false), 7);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    query_fill_results(q);
    _db_query_set_sort(q, 21);
    ASSERT_EQ(DB_SPECIAL_ORDER_RECENT_CHANGES, q->special_order);
    ASSERT_EQ(1, q->special_results.count);
    // Taken while the one recent change still counts in the total, for the comparison after the
    // steps.
    const int32_t results = _db_query_get_result_total(q);
    expect_check(db);
    struct Step {
        int8_t option;
        int expected;
        int32_t entries;
    };
    // The enabled flag is 1 at the start. Option 0 differs from it, so the call returns 1 and
    // clears. Option 1 differs again and returns 1, but brings back no entry. The second 1 changes
    // nothing and returns 0.
    const Step steps[] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.option);
        ScopedValue<int8_t> option(index_recent_changes, s.option);
        EXPECT_EQ(s.expected, _db_recent_change_enabled_changed(db));
        EXPECT_EQ(s.entries, db->recent_change_by_item.count);
        EXPECT_EQ(0, q->special_results.count);
        expect_check(db);
    }
    // Just the one history entry has left the total; the ordinary results are still there.
    EXPECT_EQ(results - 1, _db_query_get_result_total(q));
    // The query goes first, as it refers to the database.
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace

}  // namespace db_recent_change_test
