// Result sorting and selection restore: every sort id over the query fixture and over real files,
// the shortcuts, the sorts over cached disk values and type names, and the selection that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/compare.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_file.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_results.h"
#include "query/db_query_sort.h"
#include "query/db_query_sort_internal.h"
#include "query_test_util.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/query_fixture.h"

namespace db_query_sort_test {

namespace {

typedef int (*compare_fn)(const void *, const void *);

// The reference order of an ascending sort id: the record comparators of the two kinds, which
// read stored values where the layout has them and the query's cache where it does not.
struct Reference {
    compare_fn folder;
    compare_fn file;
};

Reference reference(uint32_t flags, int32_t even)
{
    auto pick = [flags](uint32_t flag, compare_fn stored, compare_fn cached) {
        return (flags & flag) ? stored : cached;
    };
    switch (even) {
    case 2: return {_db_folder_compare_path, _db_file_compare_path};
    case 4:
        return {(flags & DB_LAYOUT_FOLDER_SIZE) ? _db_folder_compare_size : _db_folder_compare_name,
                pick(DB_LAYOUT_SIZE, _db_file_compare_size, _db_file_compare_size_cached)};
    case 6: return {_db_folder_compare_name, _db_file_compare_extension};
    case 8: return {_db_folder_compare_name, _db_file_compare_type};
    case 10:
        return {pick(DB_LAYOUT_DATE_CREATED, _db_folder_compare_date_created,
                     _db_folder_compare_date_created_cached),
                pick(DB_LAYOUT_DATE_CREATED, _db_file_compare_date_created,
                     _db_file_compare_date_created_cached)};
    case 12:
        return {pick(DB_LAYOUT_DATE_MODIFIED, _db_folder_compare_date_modified,
                     _db_folder_compare_date_modified_cached),
                pick(DB_LAYOUT_DATE_MODIFIED, _db_file_compare_date_modified,
                     _db_file_compare_date_modified_cached)};
    case 14:
        return {
            pick(DB_LAYOUT_ATTRIBUTES, _db_folder_compare_attributes, _db_folder_compare_attributes_cached),
            pick(DB_LAYOUT_ATTRIBUTES, _db_file_compare_attributes, _db_file_compare_attributes_cached)};
    case 16: return {_db_folder_compare_file_list_filename, _db_file_compare_file_list_filename};
    case 22:
        return {pick(DB_LAYOUT_DATE_ACCESSED, _db_folder_compare_date_accessed,
                     _db_folder_compare_date_accessed_cached),
                pick(DB_LAYOUT_DATE_ACCESSED, _db_file_compare_date_accessed,
                     _db_file_compare_date_accessed_cached)};
    default: return {_db_folder_compare_name, _db_file_compare_name};
    }
}

struct Item {
    void *record;
    bool is_folder;
};

// Hand-made recent changes and run history over a few records, in the database's arrays; they
// are emptied again before the database goes.
class History {
public:
    History(struct db *db, const std::vector<Item> &items) : db_(db)
    {
        runs_.reserve(items.size());
        entries_.reserve(items.size() * 2);
        for (size_t i = 0; i < items.size(); i++) {
            // Dates and counts that order the entries apart from names and addresses, with ties.
            entries_.emplace_back(1000 + (i * 7) % 5, items[i].record, items[i].is_folder);
            runs_.push_back({2000 + (i * 3) % 4, static_cast<uint32_t>(1 + (i * 5) % 3)});
            const run *r = &runs_.back();
            uint64_t address;
            memcpy(&address, &r, sizeof(address));
            entries_.emplace_back(address, items[i].record, items[i].is_folder);
        }
        for (size_t i = 0; i < entries_.size(); i++) {
            void *e = entries_[i].get();
            if (i % 2 == 0) {
                block_array_insert(&db->recent_change_by_date, _db_recent_change_compare_newest_first, e, e);
                block_array_insert(&db->recent_change_by_item, _db_compare_entry_item, e, e);
            } else {
                block_array_insert(&db->run_history_links_by_count, _db_run_history_compare_most_run_first, e,
                                   e);
                block_array_insert(&db->run_history_links_by_date, _db_run_history_compare_latest_run_first,
                                   e, e);
                block_array_insert(&db->run_history_links_by_item, _db_compare_entry_item, e, e);
            }
        }
    }
    ~History()
    {
        for (block_array *a :
             {&db_->recent_change_by_date, &db_->recent_change_by_item, &db_->run_history_links_by_count,
              &db_->run_history_links_by_date, &db_->run_history_links_by_item}) {
            block_array_clear(a);
        }
    }
    History(const History &) = delete;
    History &operator=(const History &) = delete;

private:
    struct run {
        uint64_t last_run;
        uint32_t count;
    };
    struct db *db_;
    std::vector<run> runs_;
    std::vector<special_entry> entries_;
};

// The items of the result list, index by index.
std::vector<void *> result_list(db_query *q)
{
    std::vector<void *> items;
    db_result_item r;
    for (int32_t i = 0; _db_query_get_result(q, &r, i); i++) items.push_back(r.item);
    return items;
}

std::vector<void *> selection_list(db_query *q)
{
    std::vector<void *> items;
    db_result_item r;
    for (int32_t i = 0; _db_query_get_selected_item(q, &r, i); i++) items.push_back(r.item);
    return items;
}

bool is_result_folder(db_query *q, void *item)
{
    for (int32_t i = 0;; i++) {
        db_result_item r;
        if (!_db_query_get_result(q, &r, i)) return false;
        if (r.item == item) return r.is_folder != 0;
    }
}

// The reference list of a sort id: for the ascending id of a pair, the folders and then the
// files in the reference order, or in a special order the entries of the database's array that
// are results, in the array's order, then the rest; the descending id is the exact reverse.
std::vector<void *> expected_list(db_query *q, int32_t sort, const std::vector<void *> &folders,
                                  const std::vector<void *> &files)
{
    struct db *db = q->db;
    std::vector<void *> list;
    const block_array *entries = nullptr;
    int32_t even = sort & ~1;
    if (even == 18) entries = &db->run_history_links_by_count;
    if (even == 20) entries = &db->recent_change_by_date;
    if (even == 24) entries = &db->run_history_links_by_date;
    std::vector<void *> rest_folders = folders, rest_files = files;
    if (entries) {
        for (void *e : items_of(entries)) {
            void *item = _db_special_entry_get_item(e);
            for (std::vector<void *> *rest : {&rest_folders, &rest_files}) {
                auto at = std::find(rest->begin(), rest->end(), item);
                if (at == rest->end()) continue;
                rest->erase(at);
                list.push_back(item);
            }
        }
    }
    Reference ref = reference(db->layout.flags, entries ? 0 : even);
    db->current_query = q;
    std::sort(rest_folders.begin(), rest_folders.end(),
              [&](void *a, void *b) { return ref.folder(a, b) < 0; });
    std::sort(rest_files.begin(), rest_files.end(), [&](void *a, void *b) { return ref.file(a, b) < 0; });
    list.insert(list.end(), rest_folders.begin(), rest_folders.end());
    list.insert(list.end(), rest_files.begin(), rest_files.end());
    // The special orders keep their entries first on the descending (odd) id.
    const bool reversed = entries ? (sort == even) : (sort != even);
    if (reversed) std::reverse(list.begin(), list.end());
    return list;
}

void sort_and_wait(db_query *q, int32_t sort)
{
    db_sort(q, sort, 0, 0);
    ASSERT_TRUE(pump_until_idle(q->db));
}

void search_and_wait(db_query *q, const char *text, int32_t sort)
{
    db_query_search(q, 0, 0, 0, 0, 0, 0, 0, text, 0, "", sort, 0, 0, 1);
    ASSERT_TRUE(pump_until_idle(q->db));
}

// Selects every fifth result.
void select_some(db_query *q)
{
    std::vector<void *> list = result_list(q);
    for (size_t i = 0; i < list.size(); i += 5) db_select_result(q, static_cast<int32_t>(i));
}

// The selection holds results only, in result order, with its totals.
void expect_selection_follows(db_query *q, const std::vector<void *> &selected)
{
    std::vector<void *> expected;
    int32_t count = 0;
    uint64_t size = 0;
    for (void *item : result_list(q)) {
        if (std::find(selected.begin(), selected.end(), item) == selected.end()) continue;
        expected.push_back(item);
        if (is_result_folder(q, item)) continue;
        count++;
        if (_db_item_get_u64(item, 0) != FILE_INFO_NOT_AVAILABLE) size += _db_item_get_u64(item, 0);
    }
    EXPECT_EQ(expected, selection_list(q));
    if (q->keep_totals) {
        EXPECT_EQ(count, q->selected_count);
        EXPECT_EQ(size, q->selected_size);
    }
}

// Every sort id from a start order: the reference list, the sort id, folders first, and a flip
// that reverses in place; the selection follows.
void check_every_sort(db_query *q, const char *search, int32_t start)
{
    for (int32_t sort = 0; sort < 26; sort++) {
        SCOPED_TRACE("sort " + std::to_string(sort) + " from " + std::to_string(start));
        search_and_wait(q, search, start);
        // Every result by kind, special-order entries' items included.
        std::vector<void *> folders, files;
        db_result_item r;
        for (int32_t i = 0; _db_query_get_result(q, &r, i); i++)
            (r.is_folder ? folders : files).push_back(r.item);
        select_some(q);
        std::vector<void *> selected = selection_list(q);
        sort_and_wait(q, sort);
        EXPECT_EQ(sort, q->sort);
        std::vector<void *> list = result_list(q);
        EXPECT_EQ(expected_list(q, sort, folders, files), list);
        const int32_t even = sort & ~1;
        const bool special = even == 18 || even == 20 || even == 24;
        EXPECT_EQ(special ? sort != even : sort == even, q->folders_first != 0);
        expect_selection_follows(q, selected);
        // A second sort to the same id changes nothing.
        sort_and_wait(q, sort);
        EXPECT_EQ(list, result_list(q));
        sort_and_wait(q, sort ^ 1);
        std::reverse(list.begin(), list.end());
        EXPECT_EQ(list, result_list(q));
        expect_selection_follows(q, selected);
    }
}

// Raises the query's sort cancel flag at the n-th poll of its sort, from whichever thread polls.
std::atomic<int32_t> sort_polls;
int32_t cancel_at_poll;
void raise_cancel_at_poll(db_query *q)
{
    if (++sort_polls == cancel_at_poll) _db_query_flag_store(&q->cancel_sort, 1);
}

// Every record's parent field: a sort borrows them as marks and must put each one back.
std::vector<db_folder *> parents_of(struct db *db)
{
    std::vector<db_folder *> parents;
    for (const block_array *a : {&db->folder_name_array, &db->file_name_array}) {
        for (void *item : items_of(a)) parents.push_back(_db_item_get_parent(item));
    }
    return parents;
}

// Real files: f.txt (5 bytes), a.zzq (empty), the folders sub and sub2, readme, x., b, with dates
// apart; z indexed and then removed.
class QuerySortFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        struct File {
            const char *name;
            const char *bytes;
            uint64_t modified;
        };
        const File files[] = {{"f.txt", "hello", 5}, {"a.zzq", "", 3}, {"readme", "abc", 9},
                              {"x.", "ab", 1},       {"b", "", 7},     {"c.txt", "0123456789", 2},
                              {"z", "zz", 4}};
        for (const File &f : files) {
            ASSERT_TRUE(write_file(dir_.file(f.name), f.bytes));
            set_modified(dir_.file(f.name), f.modified);
        }
        for (const char *name : {"sub", "sub2"}) {
            ASSERT_TRUE(CreateDirectoryW(to_wide(dir_.file(name)).c_str(), nullptr));
        }
    }
    static void set_modified(const std::string &path, uint64_t hours)
    {
        HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        uint64_t t = 133000000000000000ull + hours * 36000000000ull;
        FILETIME ft = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        SetFileTime(h, &ft, &ft, &ft);
        CloseHandle(h);
    }
    struct db *build(uint32_t layout)
    {
        fixture_spec spec;
        spec.layout_flags = layout;
        spec.loaded_and_built = true;
        fixture_index folder;
        folder.type = DB_INDEX_FOLDER;
        folder.tops = {dir_.path()};
        spec.indexes = {folder};
        for (const char *name : {"sub", "sub2"}) spec.items.push_back(fixture_folder(dir_.file(name)));
        for (const char *name : {"f.txt", "a.zzq", "readme", "x.", "b", "c.txt", "z"}) {
            spec.items.push_back(fixture_file(dir_.file(name)));
        }
        struct db *db = db_fixture_build(spec);
        EXPECT_NE(nullptr, db);
        DeleteFileW(to_wide(dir_.file("z")).c_str());
        return db;
    }
    std::vector<std::string> names(db_query *q)
    {
        std::vector<std::string> out;
        for (void *item : result_list(q)) out.push_back(name_of(item));
        return out;
    }
    TempDir dir_;
};

}  // namespace

TEST(QuerySort, EverySortIdGivesTheReferenceOrder)
{
    ui_thread_init();
    struct Case {
        uint32_t layout;
        const char *search;
    };
    const Case cases[] = {{0x2505, "e"}, {0x7F3F, "e"}, {0x7F3F, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        struct db *db = query_fixture_build(c.layout);
        ASSERT_NE(nullptr, db);
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        search_and_wait(q, c.search, 0);
        // A few folders and files with history entries, and one entry whose item is no result.
        std::vector<Item> items;
        std::vector<void *> folders = items_of(&q->folder_results), files = items_of(&q->file_results);
        for (size_t i = 0; i < 6; i++) items.push_back({folders[i * folders.size() / 7], true});
        for (size_t i = 0; i < 9; i++) items.push_back({files[i * files.size() / 10], false});
        {
            History history(db, items);
            // Start orders: names, a sort without an array, a flip of the searched array (13 on
            // a layout that keeps dates modified), a special order.
            for (int32_t start : {0, 7, 13, 19}) check_every_sort(q, c.search, start);
            db_destroy_query(q);
        }
        db_fixture_free(db);
    }
}

TEST(QuerySort, ANewSearchKeepsTheSelectedResultsInResultOrder)
{
    ui_thread_init();
    struct db *db = query_fixture_build();
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    search_and_wait(q, "e", 0);
    ASSERT_EQ(1, q->keep_totals);
    select_some(q);
    std::vector<void *> before = selection_list(q);
    search_and_wait(q, "re", 12);
    std::vector<void *> list = result_list(q);
    size_t dropped = 0;
    for (void *item : before) dropped += !std::count(list.begin(), list.end(), item);
    EXPECT_LT(0u, dropped);
    EXPECT_LT(dropped, before.size());
    expect_selection_follows(q, before);
    db_destroy_query(q);
    db_fixture_free(db);
}

// A search whose results depend on the order (count:) is searched again when sorted: the sorted
// query equals a fresh search in the new order, on layouts with and without the presorted arrays.
TEST(QuerySort, ResortedCountSearchEqualsAFreshSearchInTheNewOrder)
{
    ui_thread_init();
    for (uint32_t layout : {0x2505u, 0x7F3Fu}) {
        SCOPED_TRACE(layout);
        struct db *db = query_fixture_build(layout);
        ASSERT_NE(nullptr, db);
        for (const char *text : {"count:3", "e count:40"}) {
            for (int32_t sort : {2, 3, 4, 5, 12, 13, 0}) {
                live_search live = live_search_open(db, text, 0);
                select_some(live.query);
                const std::vector<void *> selected = selection_list(live.query);
                db_sort(live.query, sort, 0, 0);
                ASSERT_TRUE(pump_until_idle(db));
                pump_queued();
                live.sort = sort;
                EXPECT_EQ(sort, live.query->sort);
                EXPECT_EQ("", fresh_search_diff(db, {live})) << text;
                expect_selection_follows(live.query, selected);
                db_destroy_query(live.query);
            }
        }
        db_fixture_free(db);
    }
}

// A sort cancelled at one poll after another, by a sort job or by the sort that ends a search, each
// time on a new query: every borrowed parent field is back and the database checks clean; a
// stopped sort leaves the results and the selection as they were, marked not valid for the sort
// asked for; the same sort then runs to the end in the order a fresh query gets, and the next
// search equals a fresh one.
TEST(QuerySort, CancelledAtAnyPollLeavesTheOldOrderAndTheNextSortAndSearchAgree)
{
    ui_thread_init();
    struct Case {
        const char *road;
        int32_t start;
        int32_t sort;
        bool search;  // the sort that ends a search in that order, else a sort job
    };
    const Case cases[] = {
        {"presorted array", 0, 3, false},
        {"presorted array with run history", 0, 19, false},
        {"comparison sort from run history", 19, 7, false},
        {"type names", 0, 9, false},
        {"values read from the disk", 0, 11, false},
        {"search then presorted array", 0, 19, true},
    };
    struct db *db = query_fixture_build(0x2505);
    ASSERT_NE(nullptr, db);
    const std::vector<db_folder *> parents = parents_of(db);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.road);
        // Hand-made history entries, which the checker does not take for the database's own.
        const bool special = c.start == 19 || c.sort == 19;
        std::optional<History> history;
        if (special) {
            std::vector<Item> items;
            std::vector<void *> folders = items_of(&db->folder_name_array),
                                files = items_of(&db->file_name_array);
            for (size_t i = 0; i < 5; i++) items.push_back({folders[i * folders.size() / 6], true});
            for (size_t i = 0; i < 8; i++) items.push_back({files[i * files.size() / 9], false});
            history.emplace(db, items);
        }
        // Cancelled at the n-th poll; INT32_MAX never. 0 when the sort ran to the end, else the polls.
        auto run = [&](int32_t at, const std::vector<void *> &sorted) {
            db_query *q = db_query_create(db, 0, nullptr, nullptr);
            search_and_wait(q, "e", c.start);
            select_some(q);
            const std::vector<void *> before = result_list(q), selected = selection_list(q);
            sort_polls = 0;
            cancel_at_poll = at;
            _db_query_sort_poll_hook = raise_cancel_at_poll;
            if (c.search) {
                db_query_search(q, 0, 0, 0, 0, 0, 0, 0, "e", 0, "", c.sort, 0, 0, 1);
            } else {
                db_sort(q, c.sort, 0, 0);
            }
            EXPECT_TRUE(pump_until_idle(db));
            _db_query_sort_poll_hook = nullptr;
            pump_queued();
            const int32_t polls = sort_polls;
            const bool completed = polls < at;
            EXPECT_EQ(parents, parents_of(db));
            std::string report;
            if (!special) {
                EXPECT_TRUE(db_check(db, &report)) << report;
            }
            EXPECT_EQ(c.sort, q->sort);
            EXPECT_EQ(completed ? 1 : 0, q->sort_valid);
            if (completed) {
                if (!sorted.empty()) {
                    EXPECT_EQ(sorted, result_list(q));
                }
                expect_selection_follows(q, selected);
            } else {
                EXPECT_EQ(before, result_list(q));
                EXPECT_EQ(selected, selection_list(q));
                sort_and_wait(q, c.sort);
                EXPECT_EQ(sorted, result_list(q));
                expect_selection_follows(q, selected);
            }
            std::vector<void *> list = result_list(q);
            search_and_wait(q, "re", c.sort);
            live_search live;
            live.query = q;
            live.text = "re";
            live.sort = c.sort;
            EXPECT_EQ("", fresh_search_diff(db, {live}));
            db_destroy_query(q);
            return std::make_pair(completed ? 0 : polls, list);
        };
        // A whole sort counts the polls and gives the order; then a stop at the first polls, which
        // come before anything shows, in the middle and at the last.
        auto [none, sorted] = run(INT32_MAX, {});
        ASSERT_EQ(0, none);
        int32_t polls = sort_polls;
        ASSERT_LT(0, polls);
        std::vector<int32_t> stops = {1, 2, 3, polls / 3, polls / 2, polls - 1, polls};
        for (int32_t at : stops) {
            if (at < 1 || at > polls) continue;
            SCOPED_TRACE("cancelled at poll " + std::to_string(at));
            EXPECT_EQ(at, run(at, sorted).first);
        }
    }
    db_fixture_free(db);
}

TEST_F(QuerySortFiles, EverySortIdOverRealFilesWithNothingStored)
{
    struct db *db = build(0);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    search_and_wait(q, "", 0);
    std::vector<Item> items = {{find_record(db, dir_.file("sub"), true), true},
                               {find_record(db, dir_.file("readme"), false), false},
                               {find_record(db, dir_.file("b"), false), false}};
    {
        History history(db, items);
        for (int32_t start : {0, 5}) check_every_sort(q, "", start);
    }
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST_F(QuerySortFiles, CachedSizesComeFromTheDiskOnceAndUnknownSortsFirst)
{
    struct db *db = build(0);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    search_and_wait(q, "", 0);
    sort_and_wait(q, 4);
    // Folders by name, then the removed file's unknown size, then sizes (names on ties).
    std::vector<std::string> by_size;
    for (void *folder : items_of(&db->folder_name_array)) by_size.push_back(name_of(folder));
    for (const char *name : {"z", "a.zzq", "b", "x.", "readme", "f.txt", "c.txt"}) by_size.push_back(name);
    EXPECT_EQ(by_size, names(q));
    for (void *folder : items_of(&q->folder_results)) {
        fileinfo_entry *e = static_cast<fileinfo_entry *>(
            block_array_find(&q->fileinfo_cache, _db_compare_entry_pointer, folder));
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, e->fd.size);
    }
    // The cache serves the next sort by size even with the files gone.
    for (const char *name : {"f.txt", "a.zzq", "readme", "x.", "b", "c.txt"}) {
        DeleteFileW(to_wide(dir_.file(name)).c_str());
    }
    sort_and_wait(q, 0);
    sort_and_wait(q, 4);
    EXPECT_EQ(by_size, names(q));
    // Dates modified over the real files (a created date reads as the modified one here).
    sort_and_wait(q, 12);
    EXPECT_EQ(12, q->sort);
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST_F(QuerySortFiles, CancelledCachedSortKeepsTheOrderAndReadsAgainNextTime)
{
    struct db *db = build(0);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    search_and_wait(q, "", 0);
    std::vector<std::string> before = names(q);
    q->cancel_sort = 1;
    _db_query_set_sort(q, 4);
    q->cancel_sort = 0;
    EXPECT_EQ(0, q->sort_valid);
    EXPECT_EQ(4, q->sort);
    EXPECT_EQ(before, names(q));
    EXPECT_EQ(0, q->fileinfo_cache.count);
    sort_and_wait(q, 4);
    EXPECT_EQ(1, q->sort_valid);
    EXPECT_LT(0, q->fileinfo_cache.count);
    EXPECT_EQ("z", names(q)[static_cast<size_t>(db->folder_name_array.count)]);
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST_F(QuerySortFiles, TypeSortGroupsFilesByTheirTypeNames)
{
    struct db *db = build(0);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    search_and_wait(q, "", 0);
    sort_and_wait(q, 8);
    // Expected from the names the query's own cache gives, names ordering ties.
    std::vector<void *> files = items_of(&db->file_name_array);
    std::stable_sort(files.begin(), files.end(), [q](void *a, void *b) {
        auto type = [q](void *f) {
            std::string name = name_of(f);
            size_t dot = name.rfind('.');
            std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            return std::string(_db_query_get_type_text(q, ext.c_str()));
        };
        return utf8_compare_nocase(type(a).c_str(), type(b).c_str()) < 0;
    });
    EXPECT_EQ(files, items_of(&q->file_results));
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace db_query_sort_test
