// The database file: its bytes, load and save round trips, damaged and hostile files, the file
// name, and saves that fail.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/mem_internal.h"
#include "base/paths_internal.h"
#include "db/db_file.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "index/db_rdc.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "os/os_file_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/harness.h"
#include "support/volume_table.h"

namespace db_file_test {

namespace {

constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// ---------------------------------------------------------------------------------------------
// Helpers

// Bytes written field by field, with marks at the places the tests patch.
struct Bytes {
    std::string b;
    std::map<std::string, size_t> at;
    Bytes &mark(const std::string &name)
    {
        at[name] = b.size();
        return *this;
    }
    Bytes &u8(uint8_t v)
    {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes &u32(uint32_t v)
    {
        b.append(reinterpret_cast<const char *>(&v), 4);
        return *this;
    }
    Bytes &u64(uint64_t v)
    {
        b.append(reinterpret_cast<const char *>(&v), 8);
        return *this;
    }
    Bytes &len(uint32_t v)
    {
        if (v < 255) return u8(static_cast<uint8_t>(v));
        return u8(255).u32(v);
    }
    Bytes &raw(const std::string &s)
    {
        b += s;
        return *this;
    }
    Bytes &str(const std::string &s) { return len(static_cast<uint32_t>(s.size())).raw(s); }
};

std::string bzip2(const std::string &bytes)
{
    std::string out(bytes.size() + bytes.size() / 100 + 1024, '\0');
    unsigned int n = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char *>(bytes.data()),
                                              static_cast<unsigned int>(bytes.size()), 9, 0, 30));
    out.resize(n);
    return out;
}

std::string bunzip2(const std::string &bytes)
{
    std::string out(1 << 20, '\0');
    unsigned int n = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(out.data(), &n, const_cast<char *>(bytes.data()),
                                                static_cast<unsigned int>(bytes.size()), 0, 0));
    out.resize(n);
    return out;
}

// Sets db_compress for a scope.
struct Compress {
    int8_t saved;
    explicit Compress(bool on) : saved(db_compress) { db_compress = on ? 1 : 0; }
    ~Compress() { db_compress = saved; }
};

// Saves the db through the "db" option into path.
void save_to(struct db *db, const std::string &path, bool compressed)
{
    Compress compress(compressed);
    DbOption option(path);
    db_save(db, 0);
}

std::string saved_bytes(struct db *db, bool compressed)
{
    TempDir dir;
    std::string path = dir.file("saved.db");
    save_to(db, path, compressed);
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes));
    return bytes;
}

// Loads a db from path, as db_create does, and waits for the load job's thread, without running
// the load-complete procedure: the caller checks what the load left, then calls finish_load.
struct db *load_from(const std::string &path, bool compressed)
{
    Compress compress(compressed);
    DbOption option(path);
    struct db *db = db_create();
    if (db->job_thread) os_thread_wait(db->job_thread, INFINITE);
    return db;
}

// Runs the UI thread until the load completed. No source of these files is configured, so the
// load-complete procedure rebuilds whenever the db does not match the configuration; the rebuild
// must start (query event 1) and leave the db loaded, built and as empty as the configuration.
void finish_load(struct db *db)
{
    std::vector<query_event> log;
    {
        StandInQuery query(db, &log, 1);
        EXPECT_TRUE(pump_until_idle(db));
    }
    std::vector<int> codes = codes_of(log, 1);
    EXPECT_EQ(1, db->loaded);
    if (std::count(codes.begin(), codes.end(), DB_QUERY_EVENT_REBUILD_STARTED)) {
        EXPECT_EQ(1, db->built);
        EXPECT_EQ(nullptr, db->index_first);
        EXPECT_EQ(0, db->folder_name_array.count);
        EXPECT_EQ(0, db->file_name_array.count);
    }
}

struct db *load_bytes(const std::string &bytes, bool compressed, std::string *after = nullptr)
{
    TempDir dir;
    std::string path = dir.file("in.db");
    EXPECT_TRUE(write_file(path, bytes));
    take_interim_log();  // an earlier db at the same address may have left lines
    struct db *db = load_from(path, compressed);
    if (after) {
        EXPECT_TRUE(read_file(path, after));
    }
    return db;
}

// The tiny database: an NTFS and a ReFS index with a subfolder each, a folder index, a file list
// with a top file, three folders named "Dir", a 300-byte name, one exclude pattern.
fixture_spec tiny_spec(uint32_t flags)
{
    fixture_spec spec;
    spec.layout_flags = flags;
    spec.loaded_and_built = true;
    fixture_index ntfs, refs, folder, list;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "V0";
    ntfs.path = "C:";
    ntfs.journal_id = 1;
    ntfs.next_usn = 2;
    refs.type = DB_INDEX_REFS;
    refs.tops = {"R:"};
    refs.volume_name = "V1";
    refs.path = "R:";
    refs.journal_id = 3;
    refs.next_usn = 4;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"D:\\d"};
    folder.next_update = 5;
    list.type = DB_INDEX_FILE_LIST;
    list.file_name = "L";
    list.file_date = 6;
    spec.indexes = {ntfs, refs, folder, list};
    auto add = [&](fixture_item item, int32_t index) {
        item.index = index;
        spec.items.push_back(item);
    };
    fixture_item c = fixture_folder("C:");
    c.has_frn = true;
    c.frn = 5;
    add(c, 0);
    fixture_item c_dir = fixture_folder("C:\\Dir");
    c_dir.has_frn = true;
    c_dir.frn = 0x10;
    add(c_dir, 0);
    fixture_item r = fixture_folder("R:");
    r.has_file_id = true;
    r.file_id[0] = 1;  // lower 8 bytes 1, upper 0
    add(r, 1);
    fixture_item r_dir = fixture_folder("R:\\Dir");
    r_dir.has_file_id = true;
    r_dir.file_id[8] = 1;  // upper 8 bytes 1: after R: although its lower bytes are smaller
    add(r_dir, 1);
    add(fixture_folder("D:\\d\\Dir"), 2);
    add(fixture_file("\\\\S"), 3);
    add(fixture_file("C:\\Dir\\" + std::string(300, 'a')), 0);
    return spec;
}

struct db *tiny_db()
{
    std::string error;
    struct db *db = db_fixture_build(tiny_spec(0x2000), &error);
    EXPECT_NE(nullptr, db) << error;
    add_pattern(&db->exclude->exclude_folders, EXCLUDE_PATTERN_NAME, "tmp");
    return db;
}

// The tiny database's file, written out by hand.
Bytes tiny_bytes()
{
    std::string refs_dir_id(16, '\0'), refs_root_id(16, '\0');
    refs_dir_id[8] = 1;
    refs_root_id[0] = 1;
    Bytes b;
    b.mark("magic").raw("CSDb").mark("version").u32(0x01070014).mark("flags").u32(0x2000);
    b.mark("F").u32(6).mark("N").u32(2).mark("index count").len(4);
    b.len(0).u8(0).mark("V0").str("V0").str("C:").str("").str("").u64(1).u64(2);
    b.len(3).u8(0).str("V1").str("R:").str("").str("").u64(3).u64(4);
    b.mark("type 2").len(2).u8(0).str("D:\\d").u64(5);
    b.len(1).u8(0).str("L").u64(6);
    b.mark("exclude").u8(0).mark("folder patterns").len(1).mark("kind").u8(1).str("tmp").len(0).len(0);
    // Folders in name order: C:, D:\d, Dir (C:), Dir (D:\d), Dir (R:), R:.
    b.mark("parents").u32(6).u32(8).u32(0).u32(1).u32(5).u32(7);
    b.len(2).len(0).raw("C:").u64(5);
    b.len(4).len(2).raw("D:\\d");
    b.len(2).mark("B of Dir").len(3).raw("ir").u64(0x10);
    b.len(0);
    b.len(0).raw(refs_dir_id);
    b.len(2).len(3).raw("R:").raw(refs_root_id);
    // Files: the top file of the file list, then the long name in C:\Dir.
    b.mark("file 0 parent").u32(9).len(3).len(0).raw("\\\\S");
    b.mark("file 1 parent").u32(2).mark("A of long").len(300).len(3).raw(std::string(300, 'a'));
    b.mark("ntfs count").u32(2).mark("ntfs list").u32(0).u32(2);
    b.mark("refs count").u32(2).mark("refs list").u32(5).u32(4);
    // By parent path, then name: the roots, then the three "Dir".
    b.mark("folder paths").u32(0).u32(1).u32(5).u32(2).u32(3).u32(4);
    b.mark("file paths").u32(0).u32(1);
    return b;
}

// What a failed load must leave once its thread ended: no directory-change thread and no folder
// monitor (a monitor left behind would watch for an index entry that is gone), nothing built.
void expect_failed_load(struct db *db)
{
    EXPECT_EQ(0, db->loaded);
    EXPECT_EQ(0, db->built);
    EXPECT_EQ(0, db->folder_name_array.count);
    EXPECT_EQ(0, db->file_name_array.count);
    EXPECT_EQ(0, db->ntfs_folder_array.count);
    EXPECT_EQ(nullptr, db->index_first);
    EXPECT_EQ(0, db->next_index_id);
    EXPECT_EQ(nullptr, db->exclude->exclude_folders.head);
    EXPECT_EQ(nullptr, db->rdc_thread);
    EXPECT_EQ(nullptr, db->rdc_monitor_first);
    EXPECT_EQ(0, db->rdc_monitor_count);
}

std::vector<void *> array_items(const block_array *array)
{
    return items_of(array);
}

// Two dbs hold the same records in the same arrays: paths, index ids, property bytes and tails.
void expect_same_db(struct db *a, struct db *b)
{
    EXPECT_EQ(a->layout.flags, b->layout.flags);
    EXPECT_EQ(a->next_index_id, b->next_index_id);
    for (db_index *x = a->index_first, *y = b->index_first; x || y; x = x->next, y = y->next) {
        ASSERT_TRUE(x && y);
        EXPECT_EQ(x->type, y->type);
        EXPECT_EQ(x->out_of_date, y->out_of_date);
    }
    for (const db_record_array &p : db_record_arrays) {
        std::vector<void *> xs = array_items(&(a->*p.array));
        std::vector<void *> ys = array_items(&(b->*p.array));
        ASSERT_EQ(xs.size(), ys.size());
        for (size_t i = 0; i < xs.size(); i++) {
            ASSERT_EQ(full_path(xs[i]), full_path(ys[i])) << i;
            db_index *ix = _db_item_get_index(xs[i]);
            db_index *iy = _db_item_get_index(ys[i]);
            ASSERT_EQ(ix->id, iy->id);
            size_t size =
                static_cast<size_t>(p.folders ? a->layout.folder_data_size : a->layout.file_data_size);
            if (p.folders) size += _db_folder_tail_size(ix->type);
            ASSERT_EQ(0, memcmp(_db_item_get_data(xs[i]), _db_item_get_data(ys[i]), size))
                << full_path(xs[i]);
        }
    }
    const exclude_pattern_list *la[] = {&a->exclude->exclude_folders, &a->exclude->include_only_files,
                                        &a->exclude->exclude_files};
    const exclude_pattern_list *lb[] = {&b->exclude->exclude_folders, &b->exclude->include_only_files,
                                        &b->exclude->exclude_files};
    for (int k = 0; k < 3; k++) {
        const exclude_pattern *x = la[k]->head;
        const exclude_pattern *y = lb[k]->head;
        for (; x || y; x = x->next, y = y->next) {
            ASSERT_TRUE(x && y);
            EXPECT_EQ(x->kind, y->kind);
            EXPECT_STREQ(x->text, y->text);
        }
    }
}

class DbFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        take_interim_log();
    }
};

// ---------------------------------------------------------------------------------------------
// Golden bytes

TEST_F(DbFile, EmptyDatabaseBytes)
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    Bytes expected;
    expected.raw("CSDb").u32(0x01070014).u32(0x2505).u32(0).u32(0).len(0);
    expected.u8(0).len(0).len(0).len(0).u32(0).u32(0);
    EXPECT_EQ(expected.b, saved_bytes(db, false));
    db_destroy(db);
}

TEST_F(DbFile, TinyDatabaseBytesRawAndCompressed)
{
    struct db *db = tiny_db();
    std::string expected = tiny_bytes().b;
    EXPECT_EQ(expected, saved_bytes(db, false));
    EXPECT_EQ(expected, bunzip2(saved_bytes(db, true)));
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// Round trips

// Sources of all four types: generated data in the NTFS index, a UNC folder index, a file list
// with a top file and the NTFS path again, a ReFS index with two include-only tops.
fixture_spec all_types(uint32_t flags)
{
    fixture_spec spec;
    spec.layout_flags = flags;
    spec.loaded_and_built = true;
    fixture_index ntfs, list, folder, refs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{c}\\";
    ntfs.journal_id = 77;
    ntfs.next_usn = 1234;
    list.type = DB_INDEX_FILE_LIST;
    list.file_name = "L:\\lists\\mine.cfl";
    list.file_date = 99;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"\\\\srv\\share"};
    folder.out_of_date = 1;
    refs.type = DB_INDEX_REFS;
    refs.tops = {"R:\\Users", "R:\\Temp"};
    refs.path = "R:";
    refs.include_only = "R:\\Users;R:\\Temp";
    spec.indexes = {ntfs, list, folder, refs};
    fixture_generate(&spec, 0, "C:", 5, 300, 3000);
    auto add = [&](fixture_item item, int32_t index) {
        item.index = index;
        spec.items.push_back(item);
    };
    add(fixture_file("\\\\srv\\share\\f.txt", 10, 1000), 1);
    add(fixture_file("notes.txt", 3), 1);
    add(fixture_folder("C:\\lists"), 1);
    add(fixture_file("C:\\lists\\x.txt", 7, NA), 1);
    add(fixture_file("\\\\srv\\share\\f.txt", 11, 2000), 2);
    add(fixture_file("\\\\srv\\share\\sub\\h.txt", 12), 2);
    add(fixture_folder("R:\\Users\\me"), 3);
    add(fixture_file("R:\\Users\\me\\a.txt", 1), 3);
    add(fixture_file("R:\\Temp\\b.txt", 2), 3);
    return spec;
}

TEST_F(DbFile, RoundTripsKeepEveryArray)
{
    // Default, every flag, folder sizes without their array, the size array without folder
    // sizes, folder sizes without file sizes.
    const uint32_t layouts[] = {0, 0x2505, 0x7F3F, 0x2425, 0x0101, 0x0020};
    for (uint32_t flags : layouts) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << flags << (compressed ? " bzip2" : " raw"));
            std::string error;
            struct db *original = db_fixture_build(all_types(flags), &error);
            ASSERT_NE(nullptr, original) << error;
            add_pattern(&original->exclude->exclude_files, EXCLUDE_PATTERN_SUFFIX, ".tmp");
            add_pattern(&original->exclude->include_only_files, EXCLUDE_PATTERN_PATH, "c:\\keep");
            original->exclude->exclude_hidden = 1;
            TempDir dir;
            std::string path = dir.file("round.db");
            save_to(original, path, compressed);
            struct db *loaded = load_from(path, compressed);
            ASSERT_EQ(1, loaded->built);
            std::string report;
            EXPECT_EQ(1, db_check(loaded, &report)) << report;
            expect_same_db(original, loaded);
            EXPECT_EQ(1u, loaded->exclude->exclude_hidden);
            EXPECT_EQ(0u, loaded->exclude->exclude_system);
            EXPECT_EQ(1u, loaded->exclude->files_need_full_path);
            EXPECT_EQ(0u, loaded->exclude->folders_need_full_path);
            // Volume indexes cannot match the configuration: the rebuild follows.
            finish_load(loaded);
            db_destroy(original);
            db_destroy(loaded);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile files

// A machine without volumes, for tests that load many files: each load and each rebuild lists the
// volumes twice, and under Wine a real listing asks the server once per drive letter and volume.
// Every letter answers as a drive of another driver with no root folder, and volume enumeration
// finds nothing.
class NoVolumes {
public:
    NoVolumes()
    {
        for (char letter = 'A'; letter <= 'Z'; letter++)
            EXPECT_TRUE(
                table_.letter(std::string(1, letter) + ":", "device=\\Device\\HarddiskVolume0\ttype=1"));
        find_first_.emplace(os_FindFirstVolumeW, [](LPWSTR, DWORD) -> HANDLE {
            SetLastError(ERROR_NO_MORE_FILES);
            return INVALID_HANDLE_VALUE;
        });
    }

private:
    VolumeTable table_;
    std::optional<EntryOverride<decltype(os_FindFirstVolumeW)>> find_first_;
};

TEST_F(DbFile, EveryCutOfTheFileFailsTheLoad)
{
    NoVolumes no_volumes;
    std::string bytes = tiny_bytes().b;
    for (size_t size = 0; size < bytes.size(); size++) {
        SCOPED_TRACE(size);
        std::string cut = bytes.substr(0, size), after;
        struct db *db = load_bytes(cut, false, &after);
        expect_failed_load(db);
        EXPECT_EQ(cut, after);
        finish_load(db);
        db_destroy(db);
    }
}

TEST_F(DbFile, ShortOrMismatchedCompressionFailsTheLoad)
{
    std::string bytes = tiny_bytes().b;
    std::string packed = bzip2(bytes);
    struct Case {
        const char *name;
        std::string file;
        bool compressed;
    };
    const Case cases[] = {
        {"bzip2 cut short", packed.substr(0, packed.size() / 2), true},
        {"raw file read as bzip2", bytes, true},
        {"bzip2 file read raw", packed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string after;
        struct db *db = load_bytes(c.file, c.compressed, &after);
        expect_failed_load(db);
        EXPECT_EQ(c.file, after);
        finish_load(db);
        db_destroy(db);
    }
    // The whole bzip2 file loads.
    struct db *db = load_bytes(packed, true);
    EXPECT_EQ(1, db->built);
    EXPECT_EQ(4, db->next_index_id);
    finish_load(db);
    db_destroy(db);
}

struct Hostile {
    const char *name;
    std::function<void(Bytes &)> patch;
    bool also_compressed;
    // The start of the debug-log line that names the check the row trips; "" for a row that has
    // no line of its own and must fail before any read reaches the end of the file.
    const char *reason;
    const char *compressed_reason = nullptr;  // when the compressed form trips another check
};

void set_u32(Bytes &b, const char *mark, uint32_t value, size_t plus = 0)
{
    memcpy(&b.b[b.at.at(mark) + plus], &value, 4);
}

void set_u8(Bytes &b, const char *mark, uint8_t value)
{
    b.b[b.at.at(mark)] = static_cast<char>(value);
}

void replace(Bytes &b, const char *mark, size_t old_size, const std::string &bytes)
{
    b.b.replace(b.at.at(mark), old_size, bytes);
}

const std::string huge_length("\xFF\xFF\xFF\xFF\xFF", 5);

const Hostile hostile_cases[] = {
    {"magic", [](Bytes &b) { set_u8(b, "magic", 'X'); }, false, "invalid db magic"},
    {"version", [](Bytes &b) { set_u32(b, "version", 0x01070015); }, false, "unsupported db version"},
    {"index type 7", [](Bytes &b) { set_u8(b, "type 2", 7); }, false, "invalid index type 7"},
    {"pattern kind 3", [](Bytes &b) { set_u8(b, "kind", 3); }, false, "invalid exclude pattern kind 3"},
    {"pattern kind 11", [](Bytes &b) { set_u8(b, "kind", 11); }, false, "invalid exclude pattern kind 11"},
    {"F of 0xFFFFFFFF", [](Bytes &b) { set_u32(b, "F", 0xFFFFFFFF); }, true, "invalid db counts"},
    {"N of 0xFFFFFFFF", [](Bytes &b) { set_u32(b, "N", 0xFFFFFFFF); }, true, "invalid db counts"},
    // Within what a block array holds: the raw file's size, or in a compressed file the data
    // that never comes, stops them.
    {"F of 0x7FFFFFFF", [](Bytes &b) { set_u32(b, "F", 0x7FFFFFFF); }, true, "db counts need ",
     "BZ2_bzDecompress(): 4: Unexpected EOF"},
    // (Compressed, the bytes after the last file are read as files and fail first.)
    {"N of 0x7FFFFFFF", [](Bytes &b) { set_u32(b, "N", 0x7FFFFFFF); }, true, "db counts need ",
     "invalid parent folder index "},
    {"index count 0xFFFFFFFF", [](Bytes &b) { replace(b, "index count", 1, huge_length); }, true,
     "invalid index count 4294967295"},
    {"NTFS id count 0xFFFFFFFF", [](Bytes &b) { set_u32(b, "ntfs count", 0xFFFFFFFF); }, true,
     "invalid folder id list count 4294967295 for 2 folders"},
    {"ReFS id count 0xFFFFFFFF", [](Bytes &b) { set_u32(b, "refs count", 0xFFFFFFFF); }, true,
     "invalid folder id list count 4294967295 for 2 folders"},
    {"pattern count 0xFFFFFFFF", [](Bytes &b) { replace(b, "folder patterns", 1, huge_length); }, true,
     "invalid exclude pattern count 4294967295"},
    {"A of 0xFFFFFFFF", [](Bytes &b) { replace(b, "A of long", 5, huge_length); }, true,
     "invalid name length 4294967295"},
    {"B above the previous length", [](Bytes &b) { set_u8(b, "B of Dir", 5); }, false,
     "Invalid folder code offset 5 > 4."},
    {"folder parent F + entries", [](Bytes &b) { set_u32(b, "parents", 10); }, false,
     "invalid parent folder index 10 >= 6 + 4"},
    {"file parent F + entries", [](Bytes &b) { set_u32(b, "file 0 parent", 10); }, false,
     "invalid parent folder index 10 >= 6 + 4"},
    {"parent cycle", [](Bytes &b) { set_u32(b, "parents", 2); }, false, "folder parent cycle at "},
    {"presorted entry of F", [](Bytes &b) { set_u32(b, "folder paths", 6); }, false,
     "invalid folder index 6"},
    {"duplicate presorted entry", [](Bytes &b) { set_u32(b, "folder paths", 0, 4); }, false,
     "duplicate presorted index 0"},
    {"NTFS id list names a folder-index folder", [](Bytes &b) { set_u32(b, "ntfs list", 3, 4); }, false,
     "invalid folder id list entry 3"},
    {"duplicate NTFS id entry", [](Bytes &b) { set_u32(b, "ntfs list", 0, 4); }, false,
     "folder id list out of order at 0"},
    {"NTFS id entries swapped",
     [](Bytes &b) {
         set_u32(b, "ntfs list", 2);
         set_u32(b, "ntfs list", 0, 4);
     },
     false, "folder id list out of order at 0"},
    {"ReFS id entries swapped",
     [](Bytes &b) {
         set_u32(b, "refs list", 4);
         set_u32(b, "refs list", 5, 4);
     },
     false, "folder id list out of order at 5"},
    // The stream refuses the length without allocating or reading on: nothing reaches the end.
    {"string length 0x7FFFFFFE",
     [](Bytes &b) { replace(b, "V0", 1, std::string("\xFF\xFE\xFF\xFF\x7F", 5)); }, true, ""},
    {"flags 0x100 without 0x1", [](Bytes &b) { set_u32(b, "flags", 0x2100); }, false,
     "invalid db layout 00002100"},
};

TEST_F(DbFile, HostileFilesFailTheLoad)
{
    NoVolumes no_volumes;
    for (const Hostile &h : hostile_cases) {
        for (bool compressed : {false, true}) {
            if (compressed && !h.also_compressed) continue;
            SCOPED_TRACE(testing::Message() << h.name << (compressed ? " bzip2" : " raw"));
            Bytes b = tiny_bytes();
            h.patch(b);
            std::string file = compressed ? bzip2(b.b) : b.b, after;
            struct db *db = load_bytes(file, compressed, &after);
            expect_failed_load(db);
            EXPECT_EQ(file, after);
            finish_load(db);
            db_destroy(db);
        }
    }
}

// Every hostile row loaded once more in a child with its own debug log, each after a line that
// names it, so that the parent can see which check each row trips.
TEST_CHILD(db_hostile_log)
{
    debug_open_log(0);
    ui_thread_init();
    NoVolumes no_volumes;
    TempDir dir;
    std::string path = dir.file("in.db");
    for (const Hostile &h : hostile_cases) {
        for (bool compressed : {false, true}) {
            if (compressed && !h.also_compressed) continue;
            Bytes b = tiny_bytes();
            h.patch(b);
            if (!write_file(path, compressed ? bzip2(b.b) : b.b)) return 2;
            debug_printf("hostile row %s%s\n", h.name, compressed ? " bzip2" : " raw");
            Compress compress(compressed);
            DbOption option(path);
            struct db *db = db_create();
            if (db->job_thread) os_thread_wait(db->job_thread, INFINITE);
            if (db->built) return 3;
            // The rebuild that may follow is none of this row's lines.
            debug_printf("hostile row end\n");
            if (!pump_until_idle(db)) return 4;
            db_destroy(db);
        }
    }
    return 0;
}

TEST(DbFileLog, EachHostileRowFailsAtItsOwnCheck)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    RunResult result = run_child("db_hostile_log", options);
    ASSERT_EQ(0u, result.exit_code);
    // The lines of each row, by its marker.
    std::map<std::string, std::vector<std::string>> rows;
    std::vector<std::string> *row = nullptr;
    for (const std::string &line : read_debug_log(logs.path())) {
        if (line.rfind("hostile row end", 0) == 0) {
            row = nullptr;
        } else if (line.rfind("hostile row ", 0) == 0) {
            row = &rows[line.substr(12, line.size() - 12 - 2)];
        } else if (row) {
            row->push_back(line);
        }
    }
    for (const Hostile &h : hostile_cases) {
        for (bool compressed : {false, true}) {
            if (compressed && !h.also_compressed) continue;
            std::string name = std::string(h.name) + (compressed ? " bzip2" : " raw");
            SCOPED_TRACE(name);
            ASSERT_EQ(1u, rows.count(name));
            const std::vector<std::string> &lines = rows[name];
            std::string all;
            for (const std::string &line : lines) all += line;
            const char *reason = compressed && h.compressed_reason ? h.compressed_reason : h.reason;
            if (*reason) {
                int found = 0;
                for (const std::string &line : lines) found += line.rfind(reason, 0) == 0;
                EXPECT_EQ(1, found) << all;
            } else {
                EXPECT_EQ(std::string::npos, all.find("Failed to read")) << all;
                EXPECT_EQ(std::string::npos, all.find("Unexpected EOF")) << all;
            }
        }
    }
}

// A raw file of one folder index whose first file has a long name and whose later files repeat it
// (each 5 bytes: its parent and A = 0): a few megabytes that a load would turn into far more.
std::string repeated_name_file(uint32_t name_length, uint32_t files)
{
    Bytes b;
    b.raw("CSDb").u32(0x01070014).u32(0).u32(0).u32(files).len(1);
    b.len(2).u8(0).str("D:\\d").u64(5);
    b.u8(0).len(0).len(0).len(0);
    b.u32(0).len(name_length).len(0).raw(std::string(name_length, 'n'));
    for (uint32_t i = 1; i < files; i++) b.u32(0).len(0);
    b.u32(0).u32(0);
    return b.b;
}

struct HeapRefusal {
    const char *name;
    uint32_t name_length;
    uint32_t files;
};

// Large records (heap blocks of their own) and small ones (carved from pool blocks).
const HeapRefusal heap_refusals[] = {
    {"large records", 256 << 10, 200},
    {"pool blocks", 200, 300000},
};

// Each file loaded with the heap refusing past 16 MB, then without a limit. The fatal path must
// not be taken: it would end this child with exit code 1.
TEST_CHILD(db_load_heap_refuses)
{
    debug_is_service = 1;
    debug_open_log(0);
    ui_thread_init();
    TempDir dir;
    std::string path = dir.file("in.db");
    for (const HeapRefusal &r : heap_refusals) {
        if (!write_file(path, repeated_name_file(r.name_length, r.files))) return 2;
        Compress compress(false);
        DbOption option(path);
        _mem_set_limit(16 << 20);
        struct db *db = db_create();
        bool idle = pump_until_idle(db);
        _mem_set_limit(0);
        // The failed load leaves nothing loaded; the rebuild it starts has no source to read.
        if (!idle || db->file_name_array.count) return 3;
        db_destroy(db);
        db = db_create();
        // The load itself is read from the log: the configuration names no folder, so the rebuild
        // that follows it empties the db again.
        if (!pump_until_idle(db)) return 4;
        db_destroy(db);
    }
    return 0;
}

TEST(DbFileHeap, LoadFailsLikeADamagedFileWhenTheHeapRefuses)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    RunResult result = run_child("db_load_heap_refuses", options);
    std::string all;
    for (const std::string &line : read_debug_log(logs.path())) all += line;
    ASSERT_EQ(0u, result.exit_code) << all;
    EXPECT_EQ(std::string::npos, all.find("Fatal error")) << all;
    size_t refused = 0;
    for (size_t at = all.find("out of memory for a record of "); at != std::string::npos;
         at = all.find("out of memory for a record of ", at + 1))
        refused++;
    EXPECT_EQ(std::size(heap_refusals), refused) << all;
    for (const HeapRefusal &r : heap_refusals) {
        std::string loaded = "loaded 0 folders, " + std::to_string(r.files) + " files";
        EXPECT_NE(std::string::npos, all.find(loaded)) << loaded << "\n" << all;
    }
}

TEST_F(DbFile, TopFileOfAVolumeIndexLoadsWithoutChildCount)
{
    // The long-named file of C:\Dir named as a top of the NTFS index (F + 0), then of the ReFS
    // index (F + 1).
    for (uint32_t parent : {6u, 7u}) {
        SCOPED_TRACE(parent);
        Bytes b = tiny_bytes();
        set_u32(b, "file 1 parent", parent);
        struct db *db = load_bytes(b.b, false);
        ASSERT_EQ(1, db->built);
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        void *file = block_array_get(&db->file_name_array, 1, nullptr, nullptr);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(nullptr, _db_item_get_parent(file));
        EXPECT_EQ(static_cast<int32_t>(parent - 6), _db_root_get_index(file)->id);
        void *dir = find_record(db, "C:\\Dir", true);
        ASSERT_NE(nullptr, dir);
        EXPECT_EQ(0, _db_ntfs_folder_get_child_count(db, static_cast<db_folder *>(dir)));
        finish_load(db);
        db_destroy(db);
    }
}

TEST_F(DbFile, FailedLoadStopsTheFolderMonitorsBeforeClearing)
{
    ASSERT_EQ(0, monitor_pause);
    // The whole file: the unconfigured folder index D:\d is monitored, with the default buffer and
    // no rescan, and the directory-change thread runs.
    struct db *whole = load_bytes(tiny_bytes().b, false);
    ASSERT_EQ(1, whole->rdc_monitor_count);
    db_rdc_monitor *m = whole->rdc_monitor_first;
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("D:\\d", m->path);
    EXPECT_EQ(65536, m->buffer_size);
    EXPECT_EQ(0, m->rescan_if_full);
    ASSERT_NE(nullptr, m->index);
    EXPECT_STREQ("D:\\d", m->index->path);
    EXPECT_NE(nullptr, whole->rdc_thread);
    finish_load(whole);
    db_destroy(whole);

    Bytes b = tiny_bytes();
    set_u8(b, "B of Dir", 5);  // damaged after the index entries, once the monitor was added
    struct db *db = load_bytes(b.b, false);
    expect_failed_load(db);
    finish_load(db);
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// The file name

TEST(DbFilePath, NamesTheDatabaseFile)
{
    utf8_buf computer, user;
    utf8_buf_init(&computer);
    utf8_buf_init(&user);
    ASSERT_TRUE(os_get_computer_name(&computer));
    ASSERT_TRUE(os_get_user_name(&user));
    std::string multi = std::string("Corvenlake.") + computer.buf + "." + user.buf;
    utf8_buf_kill(&computer);
    utf8_buf_kill(&user);

    struct Case {
        const char *name;
        const char *location;
        int8_t app_data;
        const char *local;  // the local application-data folder; "" when there is none
        const char *instance;
        int multi_user;
        const char *option;
        std::string final_path;
        std::string temporary_path;
    };
    const Case cases[] = {
        {"default", "", 0, "C:\\local\\Corvenlake", "", 0, "", "C:\\exe\\Corvenlake.db",
         "C:\\exe\\Corvenlake.db.tmp"},
        {"instance", "", 0, "C:\\local\\Corvenlake", "a/b", 0, "", "C:\\exe\\Corvenlake-a%2Fb.db",
         "C:\\exe\\Corvenlake-a%2Fb.db.tmp"},
        {"multi-user", "", 0, "C:\\local\\Corvenlake", "", 1, "", "C:\\exe\\" + multi + ".db",
         "C:\\exe\\" + multi + ".db.tmp"},
        {"relative, app data off", "dbs", 0, "C:\\local\\Corvenlake", "", 0, "",
         "C:\\exe\\dbs\\Corvenlake.db", "C:\\exe\\dbs\\Corvenlake.db.tmp"},
        {"relative, app data on", "dbs", 1, "C:\\local\\Corvenlake", "", 0, "",
         "C:\\local\\Corvenlake\\dbs\\Corvenlake.db", "C:\\local\\Corvenlake\\dbs\\Corvenlake.db.tmp"},
        {"relative, no local folder", "dbs", 1, "", "", 0, "", "C:\\roam\\Corvenlake\\dbs\\Corvenlake.db",
         "C:\\roam\\Corvenlake\\dbs\\Corvenlake.db.tmp"},
        {"absolute, app data on", "E:\\dbs", 1, "C:\\local\\Corvenlake", "", 0, "", "E:\\dbs\\Corvenlake.db",
         "E:\\dbs\\Corvenlake.db.tmp"},
        {"absolute, app data off", "E:\\dbs", 0, "C:\\local\\Corvenlake", "", 0, "", "E:\\dbs\\Corvenlake.db",
         "E:\\dbs\\Corvenlake.db.tmp"},
        {"db option", "dbs", 1, "C:\\local\\Corvenlake", "x", 1, "F:\\my.db", "F:\\my.db", "F:\\my.db"},
    };
    char *saved_location = db_location;
    char *saved_instance = instance_name;
    int8_t saved_app_data = app_data;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _paths_override_folders("C:\\exe", "C:\\roam\\Corvenlake", c.local);
        db_location = const_cast<char *>(c.location);
        instance_name = const_cast<char *>(c.instance);
        app_data = c.app_data;
        DbOption option(c.option);
        utf8_buf path;
        utf8_buf_init(&path);
        _db_get_path(&path, 0, c.multi_user);
        EXPECT_EQ(c.final_path, std::string(path.buf, path.len));
        _db_get_path(&path, 1, c.multi_user);
        EXPECT_EQ(c.temporary_path, std::string(path.buf, path.len));
        utf8_buf_kill(&path);
    }
    _paths_override_folders(nullptr, nullptr, nullptr);
    db_location = saved_location;
    instance_name = saved_instance;
    app_data = saved_app_data;
}

// ---------------------------------------------------------------------------------------------
// Saving

// The database file under its default name in a temporary folder (db_location).
class DbSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        take_interim_log();
        saved_location_ = db_location;
        location_ = dir_.path();
        db_location = location_.data();
        final_ = dir_.file("Corvenlake.db");
        temporary_ = dir_.file("Corvenlake.db.tmp");
    }
    void TearDown() override { db_location = saved_location_; }

    // A db whose file is larger than one 64 KB buffer.
    struct db *big_db(uint32_t seed)
    {
        fixture_spec spec;
        spec.loaded_and_built = true;
        fixture_index ntfs;
        ntfs.type = DB_INDEX_NTFS;
        ntfs.tops = {"C:"};
        spec.indexes = {ntfs};
        fixture_generate(&spec, 0, "C:", seed, 200, 4000);
        struct db *db = db_fixture_build(spec);
        EXPECT_NE(nullptr, db);
        return db;
    }

    std::string file_bytes(const std::string &path)
    {
        std::string bytes;
        EXPECT_TRUE(read_file(path, &bytes));
        return bytes;
    }

    // The failed save left the old file, the db is intact, and a second save succeeds.
    void expect_kept_then_saved(struct db *db, const std::string &old_bytes)
    {
        EXPECT_EQ(old_bytes, file_bytes(final_));
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        db_save(db, 0);
        std::string now = file_bytes(final_);
        EXPECT_NE(old_bytes, now);
        EXPECT_EQ(saved_bytes(db, false), now);
        EXPECT_FALSE(file_exists(temporary_));
    }

    TempDir dir_;
    std::string location_;
    std::string final_;
    std::string temporary_;
    char *saved_location_ = nullptr;
};

TEST_F(DbSave, SuccessfulSaveLeavesNoTemporaryFile)
{
    struct db *db = big_db(1);
    db_save(db, 0);
    EXPECT_EQ(saved_bytes(db, false), file_bytes(final_));
    EXPECT_FALSE(file_exists(temporary_));
    db_destroy(db);
}

int writes_seen = 0;

int fail_second_write(HANDLE h)
{
    (void)h;
    return ++writes_seen == 2;
}

TEST_F(DbSave, FailedSavesKeepTheOldFile)
{
    struct db *old_db = big_db(1);
    db_save(old_db, 0);
    std::string old_bytes = file_bytes(final_);
    db_destroy(old_db);

    // A temporary file the save made is removed when the save fails: on a full disk it would take
    // the last room there is.
    struct Case {
        const char *name;
        std::function<void()> before;
        std::function<void()> after;
        bool made_temporary;
    };
    HANDLE held = nullptr;
    const Case cases[] = {
        {"a write failing mid-file",
         [] {
             writes_seen = 0;
             _os_write_fail_hook = fail_second_write;
         },
         [] { _os_write_fail_hook = nullptr; }, true},
        {"a folder at the temporary path",
         [&] { ASSERT_TRUE(CreateDirectoryW(to_wide(temporary_).c_str(), nullptr)); },
         [&] { RemoveDirectoryW(to_wide(temporary_).c_str()); }, false},
        {"the target held open",
         [&] {
             held = CreateFileW(to_wide(final_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
             ASSERT_NE(INVALID_HANDLE_VALUE, held);
         },
         [&] { CloseHandle(held); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct db *db = big_db(2);
        c.before();
        db_save_failure failure = {};
        utf8_buf_init(&failure.path);
        EXPECT_EQ(0, db_save(db, 0, &failure));
        if (c.made_temporary) {
            EXPECT_FALSE(file_exists(temporary_));
        }
        c.after();
        EXPECT_EQ(final_, failure.path.buf);
        EXPECT_NE(0u, failure.error);
        utf8_buf_kill(&failure.path);
        expect_kept_then_saved(db, old_bytes);
        // Back to the old file for the next case.
        ASSERT_TRUE(write_file(final_, old_bytes));
        db_destroy(db);
    }
}

// The failed move's log line, in a child with its own debug log.
TEST_CHILD(db_save_held_open)
{
    debug_open_log(0);
    ui_thread_init();
    std::vector<std::string> args = child_arguments();
    if (args.size() != 1) return 2;
    std::string folder = args[0];
    db_location = const_cast<char *>(folder.c_str());
    std::string final_path = folder + "\\Corvenlake.db";
    if (!write_file(final_path, "old")) return 3;
    HANDLE held = CreateFileW(to_wide(final_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 4;
    fixture_spec spec;
    spec.loaded_and_built = true;
    struct db *db = db_fixture_build(spec);
    db_save(db, 0);
    CloseHandle(held);
    std::string bytes;
    if (!read_file(final_path, &bytes) || bytes != "old") return 5;
    db_destroy(db);
    return 0;
}

TEST(DbSaveLog, FailedMoveIsLogged)
{
    TempDir logs, data;
    RunOptions options = temp_run_options(logs.path());
    options.args = "\"" + data.path() + "\"";
    RunResult result = run_child("db_save_held_open", options);
    ASSERT_EQ(0u, result.exit_code);
    std::string expected = "failed to save " + data.file("Corvenlake.db.tmp") + " 5\r\n";
    int found = 0, saved = 0;
    for (const std::string &line : read_debug_log(logs.path())) {
        found += line == expected;
        saved += line.rfind("saved db", 0) == 0;
    }
    EXPECT_EQ(1, found);
    // Only a save that was made is logged as one.
    EXPECT_EQ(0, saved);
}

TEST_F(DbSave, NotBuiltAsksForARebuildAndWritesNothing)
{
    fixture_spec spec;
    struct db *db = db_fixture_build(spec);  // neither loaded nor built
    db_save(db, 1);
    EXPECT_NE(nullptr, db->job_thread);
    EXPECT_FALSE(file_exists(final_));
    EXPECT_FALSE(file_exists(temporary_));
    EXPECT_TRUE(pump_until_idle(db));
    EXPECT_EQ(1, db->built);
    db_destroy(db);
}

TEST_F(DbSave, NoDatabaseAndReadOnlyTouchNothing)
{
    struct db *db = big_db(1);
    {
        StartupFlags no_db(CMDLINE_NO_DB);
        db_save(db, 1);
        EXPECT_FALSE(file_exists(final_));
        // The first load becomes a rebuild.
        struct db *fresh = db_create();
        EXPECT_NE(nullptr, fresh->job_thread);
        EXPECT_TRUE(pump_until_idle(fresh));
        EXPECT_EQ(1, fresh->built);
        db_destroy(fresh);
    }
    db_read_only = 1;
    db_save(db, 1);
    db_read_only = 0;
    EXPECT_FALSE(file_exists(final_));
    EXPECT_FALSE(file_exists(temporary_));
    EXPECT_EQ(nullptr, db->job_thread);
    db_destroy(db);
}

TEST_F(DbSave, DbOptionWritesStraightIntoTheNamedFile)
{
    struct db *db = big_db(1);
    TempDir named;
    std::string path = named.file("named.db");
    save_to(db, path, false);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(to_wide(named.path() + "\\*").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    std::vector<std::string> names;
    do {
        std::string name = to_utf8(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    EXPECT_EQ(std::vector<std::string>{"named.db"}, names);
    EXPECT_FALSE(file_exists(final_));
    db_destroy(db);
}

}  // namespace

}  // namespace db_file_test
