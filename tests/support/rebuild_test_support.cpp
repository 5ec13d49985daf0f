/*
 * Builds folder trees with known names and times, rebuilds a db from them and checks the result.
 * make_file(), make_folder() and set_folder_times() prepare the disk, and rebuild() pumps the job
 * to its end on the calling thread. walk() collects the items of a tree straight from the disk,
 * independently of a rebuild, and expect_same_arrays() compares two dbs record by record. A failed
 * ASSERT leaves only the helper it stands in, so a caller continues unless it checks for the
 * failure itself.
 */
#include "support/rebuild_test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/block_array.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_rebuild.h"
#include "os/os_file.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"

// Runs a rebuild to its end on the test thread as UI thread; the db is then loaded and idle.
void rebuild(struct db *db, int all)
{
    ASSERT_NE(nullptr, db_rebuild(db, all));
    ASSERT_TRUE(pump_until_idle(db));
    ASSERT_EQ(1, db->built);
}

struct db *rebuilt_db()
{
    struct db *db = _db_new(nullptr);
    // A failure inside is recorded, but the db is returned all the same; the caller owns it.
    rebuild(db);
    return db;
}

std::vector<std::string> paths_of(struct db *db, bool folders)
{
    std::vector<std::string> paths;
    // The paths come in the order of the name array, so callers can check the sorting as well as
    // the contents.
    for (void *item : items_of(folders ? &db->folder_name_array : &db->file_name_array))
        paths.push_back(full_path(item));
    return paths;
}

bool has(const std::vector<std::string> &paths, const std::string &path)
{
    // Compares bytes exactly, so a difference in case counts as a different path.
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void make_folder(const std::string &path)
{
    // An existing folder counts as a failure too, and the parent must already exist.
    ASSERT_TRUE(CreateDirectoryW(to_wide(path).c_str(), nullptr)) << path;
}

std::vector<std::string> make_dot_and_blank_folders(const std::string &top)
{
    std::vector<std::string> files;
    for (const char *folder : {"\\dirdot.", "\\dirsp "}) {
        make_folder("\\\\?\\" + top + folder);
        files.push_back(top + folder + "\\in.txt");
        EXPECT_TRUE(write_file("\\\\?\\" + files.back(), "in"));
    }
    return files;
}

// A file with known times. The access time lies ahead, so that reading the tree never moves it.
void make_file(const std::string &path, const std::string &bytes, uint64_t modified)
{
    ASSERT_TRUE(write_file(path, bytes));
    HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // FILETIME counts steps of 100 ns, so 864000000000 is one day.
    uint64_t accessed = os_get_system_time() + 864000000000ull;
    // Low half first: 0x01D5000000000000 splits into 0 and 0x01D50000.
    FILETIME m = {DWORD(modified), DWORD(modified >> 32)}, a = {DWORD(accessed), DWORD(accessed >> 32)};
    // The null leaves the creation time as it is. The times are set after the bytes are written,
    // as writing would move the modified time again.
    ASSERT_TRUE(SetFileTime(h, nullptr, &a, &m));
    CloseHandle(h);
}

// Known times on a folder, once its contents exist (adding to a folder changes its times).
void set_folder_times(const std::string &path, uint64_t modified)
{
    // FILE_FLAG_BACKUP_SEMANTICS is required here: CreateFileW doesn't open a folder without it.
    HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << path;
    uint64_t accessed = os_get_system_time() + 864000000000ull;
    FILETIME m = {DWORD(modified), DWORD(modified >> 32)}, a = {DWORD(accessed), DWORD(accessed >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, &a, &m));
    CloseHandle(h);
}

// The items of a folder tree as a rebuild reads them: the top's own information and a walk of
// every entry.
void walk(const std::string &top, int32_t index, std::vector<fixture_item> *items)
{
    fixture_item item;
    item.path = top;
    item.index = index;
    file_info_init(&item.fd);
    EXPECT_TRUE(_db_folder_get_info(top.c_str(), &item.fd));
    items->push_back(item);
    std::vector<std::string> folders = {top};
    // folders is both the list of work and its record: subfolders found below are appended and
    // reached later, level by level. It is indexed because push_back may move its elements, which
    // would invalidate iterators.
    for (size_t i = 0; i < folders.size(); i++) {
        utf8_buf name;
        utf8_buf_init(&name);
        file_info fd;
        HANDLE find = os_find_first((folders[i] + "\\*").c_str(), &name, &fd);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            std::string n(name.buf, size_t(name.len));
            if (n == "." || n == "..") continue;
            fixture_item entry;
            entry.path = folders[i] + "\\" + n;
            entry.index = index;
            entry.fd = fd;
            if (fd.attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A folder found in the walk gets NA in place of the size from the directory
                // entry; the top keeps what _db_folder_get_info() gave.
                entry.fd.size = NA;
                folders.push_back(entry.path);
            }
            items->push_back(entry);
        } while (os_find_next(find, &name, &fd));
        FindClose(find);
        utf8_buf_kill(&name);
    }
}

// Two dbs hold the same records in the same order in every array: full path, index id, property
// bytes (folder sizes included).
void expect_same_arrays(struct db *a, struct db *b)
{
    // Equal flags are a precondition for the rest: the data sizes below come from a and are used
    // to read the records of b as well.
    ASSERT_EQ(a->layout.flags, b->layout.flags);
    for (const auto &[array, is_folder] : db_record_arrays) {
        std::vector<void *> xs = items_of(&(a->*array)), ys = items_of(&(b->*array));
        // Must stop here on a difference, because the loop indexes ys by the length of xs.
        ASSERT_EQ(xs.size(), ys.size());
        size_t size = size_t(is_folder ? a->layout.folder_data_size : a->layout.file_data_size);
        for (size_t i = 0; i < xs.size(); i++) {
            // A different path ends the comparison, since the records after it would probably be
            // shifted and all differ. The checks below use EXPECT, so one run shows every
            // differing property.
            ASSERT_EQ(full_path(xs[i]), full_path(ys[i])) << i;
            EXPECT_EQ(_db_item_get_index(xs[i])->id, _db_item_get_index(ys[i])->id) << full_path(xs[i]);
            EXPECT_EQ(0, memcmp(_db_item_get_data(xs[i]), _db_item_get_data(ys[i]), size))
                << full_path(xs[i]);
            if (!is_folder) continue;
            auto *x = static_cast<const db_folder *>(xs[i]), *y = static_cast<const db_folder *>(ys[i]);
            // The type of x decides for both sides. Folders of other index types have no further
            // checks.
            int32_t type = _db_item_get_index(x)->type;
            if (type == DB_INDEX_NTFS) {
                EXPECT_EQ(_db_folder_get_frn(a, x), _db_folder_get_frn(b, y)) << full_path(xs[i]);
                EXPECT_EQ(_db_ntfs_folder_get_child_count(a, x), _db_ntfs_folder_get_child_count(b, y))
                    << full_path(xs[i]);
            } else if (type == DB_INDEX_REFS) {
                // The ids are compared as 16 raw bytes, whereas the NTFS reference numbers above
                // compare as plain values.
                EXPECT_EQ(0, memcmp(_db_folder_get_file_id(a, x), _db_folder_get_file_id(b, y), 16))
                    << full_path(xs[i]);
                EXPECT_EQ(_db_refs_folder_get_child_count(a, x), _db_refs_folder_get_child_count(b, y))
                    << full_path(xs[i]);
            }
        }
    }
}
