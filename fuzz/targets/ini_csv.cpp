// Ini text through the ini reader and the configuration loader (every key, list and color it
// knows), and CSV through the CSV reader
// and the row readers of the bookmark and filter lists, of the search history, of the ".cfl"
// file lists and of the run history. The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "services/main_startup.h"
#include "services/search_history.h"
#include "base/csv_reader.h"
#include "base/compare.h"
#include "base/ini_section.h"
#include "base/paths_internal.h"
#include "db/db_internal.h"
#include "fuzz_file.h"
#include "fuzz_start.h"
#include "index/file_list.h"

// The program started without options on its command line.
cmdline_options *main_startup_options = nullptr;

namespace {

// A few keys of each kind the program reads, and one that no ini has.
const char *const ini_keys[] = {
    "app_data", "run_as_admin", "db_location", "http_server_port", "language", "index", "", "no_such_key"};

void read_ini(const uint8_t *data, size_t size)
{
    ini_section *section =
        ini_section_parse_counted(reinterpret_cast<const char *>(data), size, "Corvenlake");
    if (!section) return;
    for (const char *key : ini_keys) ini_section_get(section, key, nullptr);
    for (int32_t i = 0; i < section->count; i++) ini_section_get(section, section->entries[i]->key, nullptr);
    ini_section_free(section);
}

void read_csv(const char *path)
{
    csv_reader *r = csv_reader_open(path);
    if (!r) return;
    do {
        int empty_before_comma;
        while (csv_reader_get_field_ex(r, &empty_before_comma)) {
        }
    } while (csv_reader_next_row(r));
    csv_reader_close(r);
}

void read_file_list(const char *path)
{
    int32_t outcome;
    file_list_reader *r = file_list_reader_open(path, &outcome);
    if (!r) return;
    file_list_row row;
    while (file_list_reader_next(r, &row)) {
    }
    file_list_reader_close(r);
}

// The data folder's "Run History.csv" loaded into an empty database: one entry per path (paths
// compare without case), in path order, none counting 0 runs.
void read_run_history()
{
    struct db *db = _db_new(nullptr);
    _db_run_history_load(db);
    const block_array *a = &db->run_history_entries_by_path;
    const db_run_history_entry *last = nullptr;
    for (int32_t b = 0; b < a->block_count; b++) {
        block_array_block *block = a->blocks[b];
        void **items = block->items();
        for (int32_t i = 0; i < block->count; i++) {
            auto *e = static_cast<const db_run_history_entry *>(items[i]);
            if (e->count == 0) __builtin_trap();
            if (last && utf8_compare_nocase_counted(_db_run_history_entry_path(last), int32_t(last->length),
                                                    _db_run_history_entry_path(e), int32_t(e->length)) >= 0)
                __builtin_trap();
            last = e;
        }
    }
    _db_free(db);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    _paths_override_folders(fuzz_folder_path(), "", "");
    // As at start-up: the settings take their defaults before any ini is read.
    config_set_defaults();
    // Rows are dropped by age at load; the two loads of one input must keep the same ones.
    run_history_keep_forever = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    uint8_t reader = data[0] % 8;
    data++;
    size--;
    if (reader == 0) {
        read_ini(data, size);
        return 0;
    }
    const char *path = fuzz_write_file(data, size,
                                       reader == 4   ? "list.cfl"
                                       : reader == 6 ? "Corvenlake.ini"
                                       : reader == 7 ? "Run History.csv"
                                                     : "list.csv");
    switch (reader) {
    case 1: read_csv(path); break;
    case 2: {
        bookmark *head = nullptr, *tail = nullptr;
        bookmark_list_load(&head, &tail, path);
        bookmark_list_free(&head, &tail);
        break;
    }
    case 3: {
        search_filter *head = nullptr, *tail = nullptr;
        filter_list_load(&head, &tail, path);
        filter_list_free(&head, &tail);
        break;
    }
    case 4: read_file_list(path); break;
    case 7: read_run_history(); break;
    case 5: {
        search_history_list list;
        search_history_list_init(&list);
        search_history_import(&list, path);
        search_history_list_free(&list);
        break;
    }
    default:
        config_load_file(path);
        // Back to the state before the load, so that an input leaves no settings behind: what one
        // input kept would pass for a leak of the next.
        config_free();
        config_set_defaults();
        break;
    }
    return 0;
}
