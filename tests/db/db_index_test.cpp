// The index list and the record layout.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "services/config_keys.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "support/db_fixture.h"
#include "support/harness.h"

namespace db_index_test {

namespace {

// An offset the flags do not select, which nothing reads.
constexpr int32_t NOT_READ = -1;

// One flag value with the data sizes and offsets it must give. The offsets stand in the order in
// which the test builds its own array, so both lists must be changed together.
struct LayoutCase {
    uint32_t flags;
    int32_t file_data_size, folder_data_size;
    // date created, date modified, date accessed, attributes: file then folder
    int32_t offsets[8];
};

// The offsets follow from packing the selected properties. With 0x1A, files hold date created at
// 0, date accessed at 8 and attributes at 16, and the total of 20 shows that dates take 8 bytes
// and attributes 4. With 0x24, the folder size pushes the folder's date modified to 8, while the
// file's stays at 0. With 0x7F3F, size, three dates and attributes make 8 + 24 + 4 = 36.
const LayoutCase layout_cases[] = {
    {0, 0, 0, {NOT_READ, NOT_READ, NOT_READ, NOT_READ, NOT_READ, NOT_READ, NOT_READ, NOT_READ}},
    // The default configuration: size and date modified for files, date modified for folders.
    {0x2505, 16, 8, {NOT_READ, NOT_READ, 8, 0, NOT_READ, NOT_READ, NOT_READ, NOT_READ}},
    {0x7F3F, 36, 36, {8, 8, 16, 16, 24, 24, 32, 32}},
    // Folder sizes without file sizes: only a loaded file can bring this.
    {0x24, 8, 16, {NOT_READ, NOT_READ, 0, 8, NOT_READ, NOT_READ, NOT_READ, NOT_READ}},
    {0x1A, 20, 20, {0, 0, NOT_READ, NOT_READ, 8, 8, 16, 16}},
};

TEST(DbLayout, FlagsGiveDataSizesAndOffsets)
{
    for (const LayoutCase &c : layout_cases) {
        db_layout layout;
        // The fill makes a field that the call forgets to write show up as 0x55555555 instead of
        // passing as a zero.
        memset(&layout, 0x55, sizeof(layout));
        _db_layout_set_flags(&layout, c.flags);
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        EXPECT_EQ(layout.flags, c.flags);
        EXPECT_EQ(layout.file_data_size, c.file_data_size);
        EXPECT_EQ(layout.folder_data_size, c.folder_data_size);
        // File and folder offsets alternate here, property by property, to match the columns of
        // the case table.
        const int32_t got[8] = {
            layout.file_date_created_offset,  layout.folder_date_created_offset,
            layout.file_date_modified_offset, layout.folder_date_modified_offset,
            layout.file_date_accessed_offset, layout.folder_date_accessed_offset,
            layout.file_attributes_offset,    layout.folder_attributes_offset,
        };
        for (int i = 0; i < 8; i++) {
            // Offsets of unselected properties are left out of the comparison, so their value is
            // not part of what this test fixes.
            if (c.offsets[i] != NOT_READ) {
                EXPECT_EQ(got[i], c.offsets[i]) << "offset " << i;
            }
        }
    }
}

// The thirteen layout keys, restored after each test.
struct LayoutKeys {
    // Points at the live configuration variable, so a write through it changes what
    // _db_layout_from_config reads.
    int8_t *variable;
    int8_t saved;
};

class DbLayoutConfig : public testing::Test {
protected:
    void SetUp() override
    {
        // Saving comes before the test body, so the zeros in the initialiser below never reach the
        // configuration.
        for (LayoutKeys &k : keys_) k.saved = *k.variable;
    }
    void TearDown() override
    {
        for (LayoutKeys &k : keys_) *k.variable = k.saved;
    }
    // Gives every layout key one value, so a case starts from a known state whatever the process
    // had configured.
    void set_all(int8_t value)
    {
        for (LayoutKeys &k : keys_) *k.variable = value;
    }
    // A key missing from this list would be neither cleared by set_all nor restored afterwards,
    // and could leak from one test into the next.
    LayoutKeys keys_[13] = {
        {&index_size, 0},
        {&index_folder_size, 0},
        {&fast_size_sort, 0},
        {&index_date_created, 0},
        {&fast_date_created_sort, 0},
        {&index_date_modified, 0},
        {&fast_date_modified_sort, 0},
        {&index_date_accessed, 0},
        {&fast_date_accessed_sort, 0},
        {&index_attributes, 0},
        {&fast_attributes_sort, 0},
        {&fast_path_sort, 0},
        {&fast_extension_sort, 0},
    };
};

// Switches keys on over an all-off configuration and compares the resulting flags. Folder size,
// and the sorts by size, date created and attributes, give 0 when the size, date or attribute they
// depend on is not indexed. The path and extension sorts need nothing else and give 0x6000 on
// their own.
TEST_F(DbLayoutConfig, KeysGiveFlagsAndDependentKeysNeedTheirProperty)
{
    struct Case {
        const char *name;
        // Slots that a case does not fill are null, which the loop over them has to skip.
        int8_t *on[4];  // keys switched on over all keys off
        uint32_t flags;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"folder size alone", {&index_folder_size}, 0},
        {"fast size sort alone", {&fast_size_sort}, 0},
        {"fast date created sort alone", {&fast_date_created_sort}, 0},
        {"fast attributes sort alone", {&fast_attributes_sort}, 0},
        {"size and folder size", {&index_size, &index_folder_size}, 0x21},
        {"size and its sort", {&index_size, &fast_size_sort}, 0x101},
        {"date accessed and its sort", {&index_date_accessed, &fast_date_accessed_sort}, 0x808},
        {"path and extension sorts alone", {&fast_path_sort, &fast_extension_sort}, 0x6000},
    };
    for (const Case &c : cases) {
        // Without this reset, keys from the previous case would stay on and add their bits to the
        // next one.
        set_all(0);
        for (int8_t *key : c.on) {
            if (key) *key = 1;
        }
        db_layout layout;
        _db_layout_from_config(&layout);
        EXPECT_EQ(layout.flags, c.flags) << c.name;
    }
    // With every key on no dependency is unmet, so all bits appear and files and folders both
    // reach the full 36 bytes.
    set_all(1);
    db_layout all;
    _db_layout_from_config(&all);
    EXPECT_EQ(all.flags, 0x7F3Fu);
    EXPECT_EQ(all.file_data_size, 36);
    EXPECT_EQ(all.folder_data_size, 36);
    set_all(0);
    // These five keys give 0x2505. Files then store size and date modified, 16 bytes, and folders
    // only the date, 8 bytes.
    index_size = fast_size_sort = index_date_modified = fast_date_modified_sort = fast_path_sort = 1;
    db_layout defaults;
    _db_layout_from_config(&defaults);
    EXPECT_EQ(defaults.flags, 0x2505u);
    EXPECT_EQ(defaults.file_data_size, 16);
    EXPECT_EQ(defaults.folder_data_size, 8);
}

// Compares the flags a database was built with against a wanted layout. The answer is 1 only where
// the records lack a property that would have to be read anew; dropped properties, folder sizes
// and sort arrays do not count.
TEST(DbLayout, OnlyMissingPropertiesNeedMoreProperties)
{
    struct Case {
        uint32_t db_flags, new_flags;
        int expected;
    };
    // For example, 0x2505 to 0x2507 adds bit 0x02, a date that the records do not hold, and gives
    // 1. From 0x2505 to 0x6D05 only 0x4800 is added, which is two sort bits, and the answer stays
    // 0.
    const Case cases[] = {
        {0x2505, 0x2507, 1},  // adds date created
        {0x2505, 0x2515, 1},  // adds attributes
        {0x2505, 0x2525, 0},  // adds folder sizes only
        {0x2505, 0x6D05, 0},  // adds presorted arrays only
        {0x2505, 0x0001, 0},  // drops properties
        {0x0000, 0x0008, 1},
    };
    for (const Case &c : cases) {
        db_layout layout;
        _db_layout_set_flags(&layout, c.new_flags);
        EXPECT_EQ(_db_layout_needs_more_properties(c.db_flags, &layout), c.expected)
            << std::hex << c.db_flags << " -> " << c.new_flags;
    }
}

// Copies the text with its terminator into mem_alloc memory, so that an entry gets a string of its
// own and not a pointer to a literal.
char *copy(const char *text)
{
    size_t n = strlen(text) + 1;
    char *p = static_cast<char *>(mem_alloc(n));
    memcpy(p, text, n);
    return p;
}

// Appends a volume entry. The volume name is the same for every call, so entries made here differ
// only in type, path and out-of-date mark.
db_index_volume *add_volume(struct db *db, int32_t type, int32_t out_of_date, const char *path)
{
    auto *v = static_cast<db_index_volume *>(_db_index_add(db, type, out_of_date, sizeof(db_index_volume)));
    v->volume_name = copy("\\\\?\\Volume{1}\\");
    v->path = copy(path);
    v->root = copy("");
    v->include_only = copy("");
    return v;
}

// Appends a file list entry that takes over the given change handle: _db_index_free_all closes it
// if it is a real one, so the caller must not close it again.
db_index_file_list *add_file_list(struct db *db, const char *file_name, int32_t monitor, HANDLE handle)
{
    auto *l = static_cast<db_index_file_list *>(
        _db_index_add(db, DB_INDEX_FILE_LIST, 0, sizeof(db_index_file_list)));
    l->file_name = copy(file_name);
    l->monitor = monitor;
    l->change_handle = handle;
    return l;
}

// Appends a folder entry with fixed settings. The finder test repeats these values and changes one
// at a time, so a change here must be made there too.
db_index_folder *add_folder(struct db *db, const char *path, int32_t schedule_value)
{
    auto *f = static_cast<db_index_folder *>(_db_index_add(db, DB_INDEX_FOLDER, 0, sizeof(db_index_folder)));
    f->path = copy(path);
    f->monitor = 1;
    f->buffer_size = 0x10000;
    f->rescan_if_full = 0;
    f->schedule_type = 2;
    f->schedule_value = schedule_value;
    return f;
}

// Ids count up from 0 in the order of adding and equal the position that _db_index_get takes. A
// position past the end gives null, as does any position in an empty list.
TEST(DbIndex, EntriesAreNumberedInListOrderAndFoundByPosition)
{
    struct db *db = _db_new(nullptr);
    EXPECT_EQ(_db_index_get(db, 0), nullptr);
    db_index *a = add_volume(db, DB_INDEX_NTFS, 0, "C:");
    db_index *b = add_folder(db, "D:\\data", 3);
    db_index *c = add_file_list(db, "E:\\l.cfl", 0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(c->id, 2);
    EXPECT_EQ(db->next_index_id, 3);
    EXPECT_EQ(a->db, db);
    EXPECT_EQ(_db_index_get(db, 0), a);
    EXPECT_EQ(_db_index_get(db, 2), c);
    EXPECT_EQ(_db_index_get(db, 3), nullptr);
    _db_set_all_indexes_out_of_date(db);
    EXPECT_TRUE(a->out_of_date && b->out_of_date && c->out_of_date);
    // Freeing the entries also resets the counter, so that a list filled again starts at id 0. The
    // pointers a, b and c are dead from here on.
    _db_index_free_all(db);
    EXPECT_EQ(db->index_first, nullptr);
    EXPECT_EQ(db->next_index_id, 0);
    EXPECT_EQ(_db_index_get(db, 0), nullptr);
    db_fixture_free(db);
}

TEST(DbIndex, VolumeFinderPrefersAnEntryThatIsNotOutOfDate)
{
    struct db *db = _db_new(nullptr);
    add_volume(db, DB_INDEX_REFS, 0, "C:");  // same strings, other type
    // The stale entry stands earlier in the list than the current one, so a finder that simply
    // took the first match would fail.
    db_index_volume *first = add_volume(db, DB_INDEX_NTFS, 1, "C:");
    db_index_volume *second = add_volume(db, DB_INDEX_NTFS, 0, "C:");
    add_volume(db, DB_INDEX_NTFS, 0, "D:");
    EXPECT_EQ(_db_index_find_ntfs(db, "\\\\?\\Volume{1}\\", "C:", "", ""), second);
    // With both matches out of date the finder falls back to the first in list order, not to null.
    second->out_of_date = 1;
    EXPECT_EQ(_db_index_find_ntfs(db, "\\\\?\\Volume{1}\\", "C:", "", ""), first);
    // The path is compared with case, so "c:" does not match "C:". The next line shows that a
    // different last setting alone is also enough to miss.
    EXPECT_EQ(_db_index_find_ntfs(db, "\\\\?\\Volume{1}\\", "c:", "", ""), nullptr);
    EXPECT_EQ(_db_index_find_ntfs(db, "\\\\?\\Volume{1}\\", "C:", "", "x"), nullptr);
    EXPECT_EQ(_db_index_find_refs(db, "\\\\?\\Volume{1}\\", "C:", "", "")->type, DB_INDEX_REFS);
    db_fixture_free(db);
}

// Each failing lookup differs from an existing entry in a single argument, so a finder that
// ignored that argument would return the entry instead of null.
TEST(DbIndex, FileListAndFolderFindersMatchEverySetting)
{
    struct db *db = _db_new(nullptr);
    db_index_file_list *watched = add_file_list(db, "E:\\l.cfl", 1, nullptr);
    db_index_folder *daily = add_folder(db, "D:\\data", 3);
    // Differs from the entry before it only in the schedule value, so each lookup must tell 3 from
    // 4.
    db_index_folder *later = add_folder(db, "D:\\data", 4);
    EXPECT_EQ(_db_index_find_file_list(db, "E:\\l.cfl", 1), watched);
    EXPECT_EQ(_db_index_find_file_list(db, "E:\\l.cfl", 0), nullptr);
    EXPECT_EQ(_db_index_find_file_list(db, "E:\\L.cfl", 1), nullptr);
    EXPECT_EQ(_db_index_find_folder(db, "D:\\data", 1, 0x10000, 0, 2, 3), daily);
    EXPECT_EQ(_db_index_find_folder(db, "D:\\data", 1, 0x10000, 0, 2, 4), later);
    EXPECT_EQ(_db_index_find_folder(db, "D:\\data", 1, 0x8000, 0, 2, 3), nullptr);
    EXPECT_EQ(_db_index_find_folder(db, "D:\\data", 0, 0x10000, 0, 2, 3), nullptr);
    EXPECT_EQ(_db_index_find_folder(db, "D:\\data", 1, 0x10000, 1, 2, 3), nullptr);
    EXPECT_EQ(_db_index_find_folder(db, "D:\\data", 1, 0x10000, 0, 1, 3), nullptr);
    db_fixture_free(db);
}

// Frees three entries whose handles are null, INVALID_HANDLE_VALUE and open, and then asks the
// system whether the open one is gone.
TEST(DbIndex, FreeAllClosesARealChangeHandleOnly)
{
    TempDir dir;
    HANDLE handle = FindFirstChangeNotificationW(dir.wpath().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD flags = 0;
    // Proves that the handle is valid beforehand; otherwise the failure expected after the free
    // would show nothing.
    ASSERT_TRUE(GetHandleInformation(handle, &flags));
    struct db *db = _db_new(nullptr);
    add_file_list(db, "E:\\none.cfl", 1, nullptr);
    add_file_list(db, "E:\\failed.cfl", 1, INVALID_HANDLE_VALUE);
    add_file_list(db, "E:\\watched.cfl", 1, handle);
    _db_index_free_all(db);
    EXPECT_FALSE(GetHandleInformation(handle, &flags));
    // The error code tells a closed handle from a query that failed for another reason. It has to
    // be read before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(db->next_index_id, 0);
    db_fixture_free(db);
}

// The two flag values differ only in bit 0x20, the folder size, so the answer must come from that
// bit.
TEST(DbIndex, FolderSizeIndexedFollowsTheLayout)
{
    struct db *db = _db_new(nullptr);
    _db_layout_set_flags(&db->layout, 0x2505);
    EXPECT_EQ(db_is_folder_size_indexed(db), 0);
    _db_layout_set_flags(&db->layout, 0x2525);
    EXPECT_EQ(db_is_folder_size_indexed(db), 1);
    db_fixture_free(db);
}

}  // namespace

}  // namespace db_index_test
