// Applying journal records: microseconds per record when a queue of records goes through the
// journal apply, against the same changes made by calling the record-change entry points directly
// with the same arguments. Two identical dbs of one NTFS index (generated records, layout 0x2505);
// the changes: 30% file creates, 20% file deletes, 20% file rename pairs (half across folders),
// 25% size and date changes, 5% creates and deletes of empty folders. Each with 0, 1 and 10 live
// queries (name terms of about 10,000 results, sorted by name and by size). Prints figures only.
// Run by hand through the emulator:
//   wine64 bin/usn_apply_bench.exe [files, default 1000000] [records, default 100000]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_names.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "index/db_monitor.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/fresh_search.h"

namespace {

// Base of the dates in the changes: a file change adds the number of records made so far to its
// modification date, so later changes carry later dates, while folder_fd keeps the plain base.
constexpr uint64_t T0 = 133000000000000000ull;
// The reasons the apply reads are the program's own (index/db_monitor.h); these two it only passes.
constexpr uint32_t USN_DATA_EXTEND = 0x2;
constexpr uint32_t USN_CLOSE = 0x80000000;
constexpr int32_t TARGET_RESULTS = 10000;

uint32_t next_random(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    // The multiplication wraps modulo 2^32, where the lowest bits of such a generator repeat after
    // short periods, so the low 8 are dropped. Results lie between 0 and 16,777,215, and the same
    // seed gives the same sequence.
    return *state >> 8;
}

enum class change_kind { file_add, file_remove, file_rename, file_update, folder_add, folder_remove };

// One change: the entry point the apply reaches and its arguments; a rename is two records.
struct change {
    change_kind kind;
    uint64_t id;  // the item's FRN (files get ids of their own, as the journal gives them)
    // FRN of the folder that holds the item; for a rename, the new one. A folder_remove leaves it
    // 0, since that entry point finds the folder by id alone.
    uint64_t parent;
    std::string name;
    // Set for a rename only, together with old_name; the other kinds leave 0 and an empty string.
    uint64_t old_parent;
    std::string old_name;
    file_info fd;
};

// Stands for the parent folder's information in both the direct calls and the records, and for a
// new folder's own, so the two sides work from equal values.
const file_info folder_fd{FILE_INFO_NOT_AVAILABLE, T0, T0, T0, FILE_ATTRIBUTE_DIRECTORY};

// FRN and a copy of the name rather than a pointer to the record: the list is taken from one db
// but applied to two, and must still hold after the records it came from are gone.
struct existing_file {
    uint64_t parent;
    std::string name;
};

// The changes, drawn from the db's folders and files; each existing file is touched at most once.
std::vector<change> make_changes(struct db *db, int32_t records, uint32_t seed)
{
    db_index *ix = _db_index_get(db, 0);
    std::vector<uint64_t> folders;
    for (int32_t b = 0; b < db->folder_name_array.block_count; b++) {
        void **run = db->folder_name_array.blocks[b]->items();
        for (int32_t i = 0; i < db->folder_name_array.blocks[b]->count; i++) {
            if (_db_item_get_index(run[i]) == ix)
                folders.push_back(_db_folder_get_frn(db, static_cast<db_folder *>(run[i])));
        }
    }
    std::vector<existing_file> files;
    for (int32_t b = 0; b < db->file_name_array.block_count; b++) {
        void **run = db->file_name_array.blocks[b]->items();
        for (int32_t i = 0; i < db->file_name_array.blocks[b]->count; i++) {
            db_folder *parent = _db_item_get_parent(run[i]);
            files.push_back({_db_folder_get_frn(db, parent),
                             std::string(_db_item_get_name(run[i]), _db_item_get_name_length(run[i]))});
        }
    }
    // Fisher-Yates shuffle: the last slot is swapped with a random one at or below it, then the
    // slot before, down to the second. Walking the result with next_file then draws files at
    // random without repeating one.
    for (size_t i = files.size(); i > 1; i--) std::swap(files[i - 1], files[next_random(&seed) % i]);
    size_t next_file = 0;
    std::vector<change> out;
    std::vector<uint64_t> empty_folders;
    // Counted up for each new id, so two items share none; only a folder_remove reuses an id, that
    // of the folder it takes away.
    uint64_t next_id = 0x9000000000ull;
    int32_t made = 0;
    // Counts records, not changes, so a rename drawn when one record is still wanted ends the list
    // one above the request: 99 of 100 made becomes 101. The list ends early if the existing files
    // run out.
    while (made < records && next_file < files.size()) {
        // A value from 0 to 99, and the width of each range below is its share of the changes: 0
        // to 29 creates, 30 to 49 deletes, 50 to 69 renames, 70 to 94 updates, 95 to 99 folders.
        uint32_t r = next_random(&seed) % 100;
        uint64_t parent = folders[next_random(&seed) % folders.size()];
        file_info fd{next_random(&seed) % 100000, T0 + made, T0, T0, FILE_ATTRIBUTE_ARCHIVE};
        std::string n = std::to_string(made);
        if (r < 30) {
            out.push_back({change_kind::file_add, next_id++, parent, "usn new " + n + ".txt", 0, "", fd});
            made++;
        } else if (r < 50) {
            const existing_file &f = files[next_file++];
            out.push_back({change_kind::file_remove, next_id++, f.parent, f.name, 0, "", fd});
            made++;
        } else if (r < 70) {
            const existing_file &f = files[next_file++];
            // The parity of r splits the range evenly: 51, 53 and on to 69 take the randomly drawn
            // folder, while 50, 52 and on to 68 stay where they are. The name changes in both
            // cases.
            uint64_t new_parent = (r & 1) ? parent : f.parent;
            out.push_back({change_kind::file_rename, next_id++, new_parent, f.name + " moved " + n, f.parent,
                           f.name, fd});
            made += 2;
        } else if (r < 95) {
            const existing_file &f = files[next_file++];
            out.push_back({change_kind::file_update, next_id++, f.parent, f.name, 0, "", fd});
            // Of 95 to 99, the odd values remove a folder if one made here is left; the even ones,
            // and odd ones with none left, create one.
            made++;
        } else if (!empty_folders.empty() && (r & 1)) {
            // Takes the newest folder made here, whose creation stands earlier in the list. It is
            // empty, because parents are drawn only from the folders that existed before the first
            // change.
            out.push_back({change_kind::folder_remove, empty_folders.back(), 0, "", 0, "", folder_fd});
            empty_folders.pop_back();
            made++;
        } else {
            uint64_t id = next_id++;
            out.push_back({change_kind::folder_add, id, parent, "usn dir " + n, 0, "", folder_fd});
            empty_folders.push_back(id);
            made++;
        }
    }
    return out;
}

// (a): the entry points, as the apply calls them for these records.
void apply_directly(struct db *db, const std::vector<change> &changes)
{
    db_index *ix = _db_index_get(db, 0);
    for (const change &c : changes) {
        const int32_t length = static_cast<int32_t>(c.name.size());
        switch (c.kind) {
        case change_kind::file_add:
            // The modification date doubles as the record's timestamp; make_record stores the same
            // value in both places.
            _db_ntfs_file_add(db, ix, c.parent, c.name.c_str(), length, c.fd.date_modified, &folder_fd,
                              &c.fd);
            break;
        case change_kind::file_remove:
            _db_ntfs_file_remove(db, ix, c.parent, c.name.c_str(), length, c.fd.date_modified, &folder_fd);
            break;
        case change_kind::file_rename:
            _db_ntfs_file_rename(db, ix, c.old_parent, c.old_name.c_str(),
                                 static_cast<int32_t>(c.old_name.size()), c.parent, c.name.c_str(), length,
                                 c.fd.date_modified, &folder_fd, &c.fd);
            break;
        case change_kind::file_update: {
            // An update takes two lookups before the entry point: the folder by FRN, then the file
            // by folder and name. The change's own id plays no part, and the lookups count in the
            // measured time.
            db_folder *parent = _db_ntfs_folder_find(db, ix, c.parent);
            if (!parent) break;
            db_name_key key{ix, parent, c.name.c_str(), length};
            void *file = block_array_find(&db->file_name_array, _db_file_compare_name_key, &key);
            // A file that is not found is passed over, but its folder is still updated below.
            if (file) _db_file_update(db, ix, static_cast<db_file *>(file), c.fd.date_modified, &c.fd);
            _db_folder_update(db, ix, parent, 0, 0, &folder_fd);
            break;
        }
        case change_kind::folder_add:
            // This entry point takes the parent as a record, where the file ones take its FRN, so
            // the lookup is done here; with an unknown parent the change is skipped.
            if (db_folder *parent = _db_ntfs_folder_find(db, ix, c.parent)) {
                _db_ntfs_folder_add(db, ix, parent, c.id, c.name.c_str(), length, c.fd.date_modified,
                                    &folder_fd, &c.fd);
            }
            break;
        case change_kind::folder_remove: _db_ntfs_folder_remove(db, ix, c.id, &folder_fd); break;
        }
    }
}

usn_update *make_record(db_monitor *monitor, uint32_t reason, uint32_t attributes, uint64_t id,
                        uint64_t parent, const std::string &name, const file_info &fd, uint64_t *bytes)
{
    // One block holds the fixed part and the name's bytes right after it, with no terminator;
    // name_length gives the end. "usn new 0.txt" adds 13 bytes.
    size_t size = sizeof(usn_update) + name.size();
    auto *u = static_cast<usn_update *>(mem_alloc(size));
    // Clears the fixed part only, as the name is copied in below. This also leaves next null,
    // which ends the queue at the last record.
    memset(u, 0, sizeof(usn_update));
    u->monitor = monitor;
    u->fd = fd;
    u->want_fd = 1;
    u->parent_fd = folder_fd;
    u->want_parent_fd = 1;
    u->id[0] = id;
    u->parent_id[0] = parent;
    u->attributes = attributes;
    u->reason = reason;
    u->timestamp = fd.date_modified;
    u->name_length = static_cast<uint16_t>(name.size());
    memcpy(u->name(), name.data(), name.size());
    *bytes += size;
    return u;
}

// The queue the journal reader would leave for these changes; returns the records' bytes.
uint64_t queue_records(struct db *db, db_monitor *monitor, const std::vector<change> &changes, int32_t *count)
{
    uint64_t bytes = 0;
    std::vector<usn_update *> records;
    for (const change &c : changes) {
        switch (c.kind) {
        case change_kind::file_add:
            records.push_back(make_record(monitor, USN_CREATE | USN_CLOSE, FILE_ATTRIBUTE_ARCHIVE, c.id,
                                          c.parent, c.name, c.fd, &bytes));
            break;
        case change_kind::file_remove:
            records.push_back(make_record(monitor, USN_DELETE | USN_CLOSE, FILE_ATTRIBUTE_ARCHIVE, c.id,
                                          c.parent, c.name, c.fd, &bytes));
            break;
        case change_kind::file_rename:
            // A rename becomes two records with one id, old name first as NTFS journals it, and
            // only the second carries the close reason.
            records.push_back(make_record(monitor, USN_RENAME_OLD_NAME, FILE_ATTRIBUTE_ARCHIVE, c.id,
                                          c.old_parent, c.old_name, c.fd, &bytes));
            records.push_back(make_record(monitor, USN_RENAME_NEW_NAME | USN_CLOSE, FILE_ATTRIBUTE_ARCHIVE,
                                          c.id, c.parent, c.name, c.fd, &bytes));
            break;
        case change_kind::file_update:
            records.push_back(make_record(monitor, USN_DATA_EXTEND | USN_CLOSE, FILE_ATTRIBUTE_ARCHIVE, c.id,
                                          c.parent, c.name, c.fd, &bytes));
            break;
        case change_kind::folder_add:
            records.push_back(make_record(monitor, USN_CREATE | USN_CLOSE, FILE_ATTRIBUTE_DIRECTORY, c.id,
                                          c.parent, c.name, c.fd, &bytes));
            break;
        case change_kind::folder_remove:
            records.push_back(make_record(monitor, USN_DELETE | USN_CLOSE, FILE_ATTRIBUTE_DIRECTORY, c.id,
                                          c.parent, c.name, c.fd, &bytes));
            break;
        }
    }
    // Written as i + 1 < size so that an empty list does not wrap below zero. The last record
    // keeps its null next.
    for (size_t i = 0; i + 1 < records.size(); i++) records[i]->next = records[i + 1];
    // First and last are set together under the lock. They replace the queue instead of adding to
    // it, so it has to be empty beforehand. The vector held only pointers; the records now hang on
    // the db.
    EnterCriticalSection(&db->monitor_lock);
    db->ntfs_usn_first = records.empty() ? nullptr : records.front();
    db->ntfs_usn_last = records.empty() ? nullptr : records.back();
    LeaveCriticalSection(&db->monitor_lock);
    *count = static_cast<int32_t>(records.size());
    return bytes;
}

// Syllable pairs whose file counts lie nearest to the target.
std::vector<std::string> pick_terms(struct db *db, size_t wanted)
{
    static const char *const syllables[] = {"ba", "ko", "ri", "te", "nu", "sa", "lo", "mi", "de", "fa"};
    std::vector<std::pair<int64_t, std::string>> scored;
    for (const char *first : syllables) {
        for (const char *second : {"ba", "ko", "ri"}) {
            std::string term = std::string(first) + second;
            int64_t n = 0;
            for (int32_t b = 0; b < db->file_name_array.block_count; b++) {
                void **run = db->file_name_array.blocks[b]->items();
                for (int32_t i = 0; i < db->file_name_array.blocks[b]->count; i++) {
                    std::string_view name(_db_item_get_name(run[i]), _db_item_get_name_length(run[i]));
                    // Adds 0 or 1, so a name counts once however often the term occurs in it. The
                    // match is case-sensitive.
                    n += name.find(term) != std::string_view::npos;
                }
            }
            // The distance comes first in the pair so that sorting puts the nearest terms in
            // front: 9,400 and 10,600 files both score 600, and such a tie goes to the
            // alphabetically earlier term.
            scored.push_back({n > TARGET_RESULTS ? n - TARGET_RESULTS : TARGET_RESULTS - n, term});
        }
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> terms;
    for (size_t i = 0; i < wanted && i < scored.size(); i++) terms.push_back(scored[i].second);
    return terms;
}

std::vector<live_search> start_queries(struct db *db, const std::vector<std::string> &terms, int32_t count)
{
    std::vector<live_search> queries;
    for (int32_t i = 0; i < count; i++) {
        live_search q;
        q.query = db_query_create(db, 0, nullptr, nullptr);
        // Neighbouring queries share a term and differ in sort: 0 and 1 take the first term by
        // name and by size, 2 and 3 the second. Ten queries thus cover five terms in both orders.
        q.text = terms[static_cast<size_t>(i / 2) % terms.size()];
        q.sort = (i & 1) ? 4 : 0;  // by size, by name
        live_search_start(db, q);
        queries.push_back(q);
    }
    return queries;
}

// Builds a fresh pair of dbs for each query count, since the changes use them up, and times the
// direct calls on one and the queue on the other.
void run(const fixture_spec &spec, int32_t records, int32_t query_count, std::vector<std::string> *terms)
{
    struct db *direct = db_fixture_build(spec);
    struct db *applied = db_fixture_build(spec);
    if (!direct || !applied) return;
    direct->recent_changes_enabled = applied->recent_changes_enabled = 1;
    // Picked in the first run and kept by the caller, so later runs search for the same terms and
    // skip the scan over the file names.
    if (terms->empty()) *terms = pick_terms(direct, 5);
    // Drawn from one db yet valid for both, as they are built from the same spec. The fixed seed
    // gives each query count the same changes.
    std::vector<change> changes = make_changes(direct, records, 11);
    std::vector<live_search> direct_queries = start_queries(direct, *terms, query_count);
    std::vector<live_search> applied_queries = start_queries(applied, *terms, query_count);
    // Lives on the stack while each queued record points to it, so it has to outlast the apply
    // below.
    db_monitor monitor{};
    monitor.index = static_cast<db_index_volume *>(_db_index_get(applied, 0));
    monitor.service_monitor_id = -1;
    int32_t count = 0;
    uint64_t bytes = queue_records(applied, &monitor, changes, &count);

    // Waiting before the clock starts keeps the time for it out of the figure.
    _db_wait(direct, "bench");
    double start = bench_seconds();
    apply_directly(direct, changes);
    // Divided by records, not changes, as for (b), so the ratio compares equal work: 0.2 s over
    // 100,000 records gives 2.00 us.
    double a = (bench_seconds() - start) * 1e6 / count;
    // Messages left by the changes are handled after the clock is read, so neither figure includes
    // them.
    pump_queued();

    _db_wait(applied, "bench");
    start = bench_seconds();
    _db_monitor_ntfs_apply_usn_records(applied);
    double b = (bench_seconds() - start) * 1e6 / count;
    pump_queued();

    printf(
        "  %2d queries: %d records, (a) %.2f us, (b) %.2f us per record, b/a %.2f; queue %.1f bytes per record "
        "(%u fixed)\n",
        query_count, count, a, b, b / a, double(bytes) / count, unsigned(sizeof(usn_update)));
    // A check on totals only: equal counts do not show that names or dates agree, and a difference
    // is printed without stopping the run.
    if (direct->file_name_array.count != applied->file_name_array.count ||
        direct->folder_name_array.count != applied->folder_name_array.count) {
        printf("  the two dbs differ: %d/%d files, %d/%d folders\n", direct->file_name_array.count,
               applied->file_name_array.count, direct->folder_name_array.count,
               applied->folder_name_array.count);
    }
    // The queries go before the dbs they were created on.
    for (live_search &q : direct_queries) db_destroy_query(q.query);
    for (live_search &q : applied_queries) db_destroy_query(q.query);
    // The apply can leave a name held in the monitor, which is a local without a clean-up of its
    // own here.
    if (monitor.rename_name) mem_free(monitor.rename_name);
    db_fixture_free(direct);
    db_fixture_free(applied);
}

}  // namespace

int main(int argc, char **argv)
{
    // Unbuffered, so each line shows as soon as its run ends.
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    int32_t files = argc > 1 ? atoi(argv[1]) : 1000000;
    int32_t records = argc > 2 ? atoi(argv[2]) : 100000;
    ui_thread_init();
    fixture_spec spec;
    spec.layout_flags = 0x2505;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{bench}\\";
    spec.indexes = {ntfs};
    // Six folders for each 100 files, multiplied before dividing so that small counts still get
    // some: 50 files give 3 folders, 1,000,000 give 60,000.
    fixture_generate(&spec, 0, "C:", 31, files * 6 / 100, files);
    printf("layout 0x2505, %d files in %d folders\n", files, files * 6 / 100);
    std::vector<std::string> terms;
    for (int32_t queries : {0, 1, 10}) run(spec, records, queries, &terms);
    return 0;
}
