#pragma once
// Test fixture builder: makes a database from a list of (path, file_info) the way the rebuild
// makes one from its sources, so that database, query and server tests (and the benches) get a
// correct database without scanning volumes. Beside it a seeded synthetic generator, so that
// tests and benches share one data set.
#include <cstdint>
#include <string>
#include <vector>

#include "base/output_file.h"

struct db;

// One source. Its entries are created in the given order, so ids follow that order.
struct fixture_index {
    int32_t type = 2;  // db_index_type: 0 NTFS, 1 file list, 2 folder, 3 ReFS
    // Folder, NTFS and ReFS indexes: the top records, each named by its whole path (a folder
    // index's folder; a volume's drive or mount point, or its include-only folders). A file list
    // takes its tops from its items' paths instead: their drives and servers.
    std::vector<std::string> tops;
    int32_t out_of_date = 0;
    int32_t monitor = 0;
    // NTFS and ReFS. An empty path is the first top.
    std::string volume_name;
    std::string path;
    std::string root;
    std::string include_only;
    uint64_t journal_id = 0;
    uint64_t next_usn = 0;
    int32_t load_recent_changes = 0;
    // File list.
    std::string file_name;
    uint64_t file_date = 0;
    // Folder (the path above; empty means the first top).
    int32_t buffer_size = 0x10000;
    int32_t rescan_if_full = 0;
    int32_t schedule_type = 0;
    int32_t schedule_value = 0;
    uint64_t next_update = 0;
};

// One folder or file: a folder when its attributes carry FILE_ATTRIBUTE_DIRECTORY (0x10).
struct fixture_item {
    std::string path;
    file_info fd{FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE,
                 FILE_INFO_NOT_AVAILABLE, 0};
    // The index it belongs to; -1: the first folder, NTFS or ReFS index with a top above it.
    // Items of a file list always name their index.
    int32_t index = -1;
    // Folders of NTFS and ReFS indexes; folders without one get ids of their own.
    bool has_frn = false;
    uint64_t frn = 0;
    bool has_file_id = false;
    uint8_t file_id[16] = {};
};

struct fixture_spec {
    uint32_t layout_flags = 0x2505;
    std::vector<fixture_index> indexes;
    std::vector<fixture_item> items;
    // The db as a finished rebuild and its load-complete procedure leave it: loaded and built,
    // so that its entry points answer and db_save writes it. Otherwise neither.
    bool loaded_and_built = false;
};

// Items with the usual values; FILE_INFO_NOT_AVAILABLE stands for "not available".
fixture_item fixture_folder(const std::string &path, uint64_t date_modified = FILE_INFO_NOT_AVAILABLE,
                            uint32_t attributes = 0x10);
fixture_item fixture_file(const std::string &path, uint64_t size = FILE_INFO_NOT_AVAILABLE,
                          uint64_t date_modified = FILE_INFO_NOT_AVAILABLE, uint32_t attributes = 0x20);

// The database, or null with a message for what it refuses: a duplicate path within one index,
// an item outside every top, a duplicate FRN or file id within one index, a presorted flag
// without its property flag, and paths it cannot read as a path.
struct db *db_fixture_build(const fixture_spec &spec, std::string *error = nullptr);
// Frees a database the builder made.
void db_fixture_free(struct db *db);

// Appends `files` files in `folders` folders below the top (one of spec's index tops) to the
// items, all of index `index`: folder depth, short and long names (some of 255 bytes and more),
// extensions, case and diacritic twins, sizes and dates with some values not available. The same
// seed gives the same items.
void fixture_generate(fixture_spec *spec, int32_t index, const std::string &top, uint32_t seed,
                      int32_t folders, int32_t files);
