// File-information requests, workers and merges over real files in a temporary folder, with real
// shell calls, on queries from db_query_create, run from the UI thread's pump.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/mem.h"
#include "base/mem_internal.h"
#include "db/db_internal.h"
#include "db/db_extended_info.h"
#include "db/db_results.h"
#include "os/os_registry.h"
#include "os/os_shell.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_fileinfo_internal.h"
#include "query/db_query_results.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_query_fileinfo_test {

namespace {

// A fetch held until released.
struct Gate {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate()
    {
        CloseHandle(entered);
        CloseHandle(release);
    }
    bool wait_entered() { return WaitForSingleObject(entered, 60000) == WAIT_OBJECT_0; }
    void open() { SetEvent(release); }
};

// The worker seam: holds the workers' fetches of the gated texts (set before any fetch), counts
// fetches. The test's own thread is never held: a step may read a gated path at once.
struct Hook {
    std::map<std::string, Gate> gates;
    DWORD ui_thread = GetCurrentThreadId();
    std::atomic<int> fetches{0};
    std::atomic<int> priority{-99};  // of the last file-data fetch's thread
};

Hook *hook_ = nullptr;
HANDLE release_ = nullptr;

void hook_proc(int32_t kind, const char *text)
{
    hook_->fetches++;
    if (kind == DB_REQUEST_FILEINFO) hook_->priority = GetThreadPriority(GetCurrentThread());
    auto gate = hook_->gates.find(text);
    if (gate == hook_->gates.end() || GetCurrentThreadId() == hook_->ui_thread) return;
    SetEvent(gate->second.entered);
    WaitForSingleObject(gate->second.release, INFINITE);
}

// What the event-5 callback saw: per report, the rows whose change bits were not 0.
struct Reports {
    db_query *query = nullptr;
    int32_t rows = 0;
    std::vector<std::map<int32_t, uint32_t>> reports;
    std::vector<int> codes;
};

void note(void *user_data, int32_t code)
{
    auto *r = static_cast<Reports *>(user_data);
    r->codes.push_back(code);
    if (code != DB_QUERY_EVENT_CHANGED_ITEMS || !r->query) return;
    std::map<int32_t, uint32_t> changed;
    for (int32_t i = 0; i < r->rows; i++) {
        uint32_t bits = db_get_result_file_info_change(r->query, i);
        if (bits) changed[i] = bits;
    }
    r->reports.push_back(changed);
}

class FileInfoRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        static bool images = false;
        if (!images) os_system_image_list_init();
        images = true;
        hook_ = &hook_data_;
        _db_query_fileinfo_fetch_hook = hook_proc;
    }
    void TearDown() override
    {
        for (auto &gate : hook_data_.gates) gate.second.open();
        if (q_) db_destroy_query(q_);
        _db_query_fileinfo_fetch_hook = nullptr;
        if (db_) db_fixture_free(db_);
    }
    // The folder with the files, indexed with that layout; the query's results from an empty search.
    void build(const std::vector<std::string> &files, uint32_t layout = 0)
    {
        fixture_spec spec;
        spec.loaded_and_built = true;
        spec.layout_flags = layout;
        fixture_index folder;
        folder.tops = {dir_.path()};
        spec.indexes = {folder};
        spec.items.push_back(fixture_folder(dir_.path()));
        for (const std::string &name : files) {
            if (name.back() == '\\') {
                CreateDirectoryA(dir_.file(name.substr(0, name.size() - 1)).c_str(), nullptr);
                spec.items.push_back(fixture_folder(dir_.file(name.substr(0, name.size() - 1))));
            } else {
                write_file(dir_.file(name), name);
                spec.items.push_back(fixture_file(dir_.file(name), 1));
            }
        }
        db_ = db_fixture_build(spec);
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 1, note, &reports_);
        db_query_search(q_, 0, 0, 0, 0, 0, 0, 1, "", 0, "", 0, 0, 0, 0);
        ASSERT_TRUE(pump_until_idle(db_));
        pump_queued();
        reports_.query = q_;
        reports_.rows = _db_query_get_result_total(q_);
        reports_.reports.clear();
        reports_.codes.clear();
    }
    void *row(int32_t i)
    {
        db_result_item item;
        EXPECT_TRUE(_db_query_get_result(q_, &item, i));
        return item.item;
    }
    std::string path_of_row(int32_t i) { return full_path(row(i)); }
    bool idle()
    {
        EnterCriticalSection(&q_->lock);
        bool running = false;
        for (int32_t r : q_->fileinfo_running) running = running || r;
        bool done = true;
        for (auto &kind : q_->fileinfo_requests) done = done && !kind.done.head && !kind.pending.head;
        LeaveCriticalSection(&q_->lock);
        return !running && done;
    }
    void settle()
    {
        ASSERT_TRUE(pump_until([&] { return idle(); }));
        pump_queued();
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
    }
    std::set<void *> cached()
    {
        std::set<void *> out;
        for (void *e : items_of(&q_->fileinfo_cache)) out.insert(static_cast<fileinfo_entry *>(e)->item);
        return out;
    }

    TempDir dir_;
    Hook hook_data_;
    Reports reports_;
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

std::vector<std::string> numbered(int count, const std::string &extension)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof(name), "f%03d%s", i, extension.c_str());
        names.push_back(name);
    }
    return names;
}

TEST_F(FileInfoRequests, ScrollingFreesUnstartedRequestsAndMergesWhatWasFetched)
{
    build(numbered(150, ".dat"));
    Gate &gate = hook_data_.gates[path_of_row(0)];
    db_request_fileinfo(q_, -5, 55, 0x1F);  // rows 0-49
    ASSERT_TRUE(gate.wait_entered());
    EXPECT_EQ(50, q_->request_indexes[DB_REQUEST_FILEINFO].count);
    db_request_fileinfo(q_, 100, 50, 0x1F);
    // Row 0 is being fetched; rows 1-49 went with the step.
    EXPECT_EQ(51, q_->request_indexes[DB_REQUEST_FILEINFO].count);
    gate.open();
    settle();
    std::set<void *> expected = {row(0)};
    for (int32_t i = 100; i < 150; i++) expected.insert(row(i));
    EXPECT_EQ(expected, cached());
    EXPECT_EQ(0, q_->request_indexes[DB_REQUEST_FILEINFO].count);
    // Every row fetched was reported once with its file data.
    std::map<int32_t, uint32_t> reported;
    for (auto &r : reports_.reports)
        for (auto &[index, bits] : r) reported[index] |= bits;
    EXPECT_EQ(expected.size(), reported.size());
    for (auto &[index, bits] : reported) EXPECT_EQ(0x1Fu, bits) << index;
    // A merge that took nothing still reports, with no bit set.
    reports_.reports.clear();
    _db_query_fileinfo_merge(q_);
    ASSERT_EQ(1u, reports_.reports.size());
    EXPECT_TRUE(reports_.reports[0].empty());
}

TEST_F(FileInfoRequests, OneRequestPerExtensionAndCachedReadsOfTheirAnswers)
{
    std::vector<std::string> names = numbered(200, ".txt");
    names.push_back("readme");
    names.push_back("readme2");
    names.push_back("readme3");
    names.push_back("sub\\");
    build(names);
    Gate &gate = hook_data_.gates["txt"];
    db_request_fileinfo(q_, 0, reports_.rows, 0x60);
    EXPECT_EQ(1, q_->request_indexes[DB_REQUEST_TYPENAME].count);
    EXPECT_EQ(1, q_->request_indexes[DB_REQUEST_EXTENSION_ICON].count);
    // Layout 0 stores nothing, but only icons and type names were wanted.
    EXPECT_EQ(0, q_->request_indexes[DB_REQUEST_FILEINFO].count);
    EXPECT_EQ(reports_.rows, q_->request_indexes[DB_REQUEST_ICON].count);
    gate.open();
    settle();
    struct Case {
        const char *name;
        bool folder;
        const char *type_name;
        uint32_t attributes_bit;
    };
    const Case cases[] = {
        {"f000.txt", false, "Text Document", 0},
        {"readme", false, os_file_type_name, 0},
        {"sub", true, os_folder_type_name, FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = _db_query_get_result_index(q_, find_record(db_, dir_.file(c.name), c.folder));
        ASSERT_LE(0, index);
        result_file_info info;
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, index, 0x7F, &info));
        ASSERT_NE(nullptr, info.type_name);
        EXPECT_STREQ(c.type_name, info.type_name);
        EXPECT_EQ(c.attributes_bit, info.fd.attributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, info.fd.size);  // not read: the cached road never reads
        ASSERT_EQ(1, db_get_result_file_info(q_, index, 0x1F, &info));
        EXPECT_EQ(c.folder ? FILE_INFO_NOT_AVAILABLE : strlen(c.name), info.fd.size);
    }
    result_file_info info;
    EXPECT_EQ(0, db_get_cached_result_file_info(q_, -1, 0x7F, &info));
    EXPECT_EQ(0, db_get_result_file_info(q_, reports_.rows, 0x1F, &info));
}

// Two file classes of this process registered under HKCR for the test's span: one with an icon,
// one without. The shell reads HKCR at once, and only HKCR.
struct RegisteredClasses {
    std::string icon_ext, type_ext;
    std::string icon_class, type_class;
    RegisteredClasses()
    {
        const unsigned long pid = GetCurrentProcessId();
        icon_ext = "cvi" + std::to_string(pid);
        type_ext = "cvt" + std::to_string(pid);
        icon_class = "Corvenlake.TestIcon" + std::to_string(pid);
        type_class = "Corvenlake.TestType" + std::to_string(pid);
        os_reg_set_string(HKEY_CLASSES_ROOT, ("." + icon_ext).c_str(), nullptr, icon_class.c_str());
        os_reg_set_string(HKEY_CLASSES_ROOT, icon_class.c_str(), nullptr, "Corvenlake Icon Test");
        os_reg_set_string(HKEY_CLASSES_ROOT, (icon_class + "\\DefaultIcon").c_str(), nullptr,
                          "shell32.dll,3");
        os_reg_set_string(HKEY_CLASSES_ROOT, ("." + type_ext).c_str(), nullptr, type_class.c_str());
        os_reg_set_string(HKEY_CLASSES_ROOT, type_class.c_str(), nullptr, "Corvenlake Type Test");
    }
    ~RegisteredClasses()
    {
        for (const std::string &key : {"." + icon_ext, icon_class, "." + type_ext, type_class})
            os_reg_delete_tree(HKEY_CLASSES_ROOT, key.c_str());
    }
};

TEST_F(FileInfoRequests, ARegisteredClassReportsItsIconAndTypeNameAndTheCachedReadGivesThem)
{
    RegisteredClasses classes;
    SHFILEINFOW shell = {};
    ASSERT_NE(0u, os_shell_get_file_info(("foo." + classes.icon_ext).c_str(), FILE_ATTRIBUTE_NORMAL, &shell,
                                         sizeof(shell), 0x4111));
    if (shell.hIcon) DestroyIcon(shell.hIcon);
    const int32_t class_icon = shell.iIcon;
    ASSERT_NE(os_file_icon_index, class_icon);
    // The shell's type names of both classes: neither is the generic file type name.
    std::string type_names[2];
    for (int i = 0; i < 2; i++) {
        utf8_buf text;
        utf8_buf_init(&text);
        os_shell_get_type_name(("foo." + (i ? classes.type_ext : classes.icon_ext)).c_str(),
                               FILE_ATTRIBUTE_NORMAL, &text);
        type_names[i].assign(text.buf, text.len);
        utf8_buf_kill(&text);
        ASSERT_STRNE(os_file_type_name, type_names[i].c_str());
    }
    struct Case {
        std::string name;
        uint32_t bits;  // the union over the event-5 callbacks
        int32_t icon;
        const char *type_name;
    };
    const Case cases[] = {
        {"a." + classes.icon_ext, 0x60, class_icon, type_names[0].c_str()},
        {"b." + classes.type_ext, 0x40, os_file_icon_index, type_names[1].c_str()},
        // No extension entry stands for the icon the row showed: its first icon counts as changed.
        {"plain", 0x20, os_file_icon_index, os_file_type_name},
    };
    std::vector<std::string> names;
    for (const Case &c : cases) names.push_back(c.name);
    build(names);
    db_request_fileinfo(q_, 0, reports_.rows, 0x60);
    settle();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t index = _db_query_get_result_index(q_, find_record(db_, dir_.file(c.name), false));
        ASSERT_LE(0, index);
        uint32_t bits = 0;
        for (auto &report : reports_.reports) {
            auto found = report.find(index);
            if (found != report.end()) bits |= found->second;
        }
        EXPECT_EQ(c.bits, bits);
        EXPECT_EQ(0u, db_get_result_file_info_change(q_, index));
        result_file_info info;
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, index, 0x60, &info));
        EXPECT_EQ(c.icon, info.icon_index);
        EXPECT_STREQ(c.type_name, info.type_name);
    }
}

// A type sort keeps the type texts it was handed and compares them after the lock is let go, while
// a worker's answer for the same extension may be merged: the merge must leave the held text as it
// was, whether the answer is the same or the class was renamed in between.
TEST_F(FileInfoRequests, AHeldTypeNameStaysReadableWhenAMergeAnswersTheSameOrANewName)
{
    RegisteredClasses classes;
    build({"a." + classes.icon_ext, "b." + classes.type_ext});
    for (const std::string &ext : {classes.icon_ext, classes.type_ext}) hook_data_.gates[ext];
    db_request_fileinfo(q_, 0, reports_.rows, 0x40);
    // Read at once on this thread while the worker's fetches are held.
    const char *same = _db_query_get_type_text(q_, classes.icon_ext.c_str());
    const char *renamed = _db_query_get_type_text(q_, classes.type_ext.c_str());
    const std::string same_text = same, renamed_text = renamed;
    ASSERT_STRNE(os_file_type_name, same);
    ASSERT_STRNE(os_file_type_name, renamed);
    // The extension moves to the other class, whose type name differs.
    os_reg_set_string(HKEY_CLASSES_ROOT, ("." + classes.type_ext).c_str(), nullptr,
                      classes.icon_class.c_str());
    utf8_buf now;
    utf8_buf_init(&now);
    os_shell_get_type_name(("foo." + classes.type_ext).c_str(), FILE_ATTRIBUTE_NORMAL, &now);
    const std::string renamed_now(now.buf, now.len);
    utf8_buf_kill(&now);
    ASSERT_NE(renamed_text, renamed_now);
    for (auto &gate : hook_data_.gates) gate.second.open();
    settle();
    EXPECT_EQ(0, q_->request_indexes[DB_REQUEST_TYPENAME].count);
    // The same answer keeps the text that was handed out; a new one is taken and the old one is
    // still what it was.
    EXPECT_EQ(same, _db_query_get_type_text(q_, classes.icon_ext.c_str()));
    EXPECT_EQ(same_text, same);
    EXPECT_EQ(renamed_now, _db_query_get_type_text(q_, classes.type_ext.c_str()));
    EXPECT_EQ(renamed_text, renamed);
}

TEST_F(FileInfoRequests, ARequestStepKeepsFetchedRequestsIndexedSoADroppedItemLeavesNoEntryAndNoNode)
{
    // The step of a search that reads file data itself frees the pending file-data requests; the
    // one being fetched and those fetched before stay in the index, so removing the item being
    // fetched still finds its request, and the clear still finds the fetched ones.
    struct Case {
        const char *name;
        int32_t held_row;  // rows before it are fetched and wait for the merge, rows after it wait
        bool merge;        // merge before the clear, or clear with fetched requests unmerged
    };
    const Case cases[] = {{"merged", 2, true}, {"not merged", 3, false}};
    build(numbered(6, ".dat"));
    // The worker's pooled thread exists before the bytes held are counted.
    db_request_fileinfo(q_, 0, reports_.rows, 0x1F);
    settle();
    block_array *index = &q_->request_indexes[DB_REQUEST_FILEINFO];
    auto indexed = [&](int32_t i) {
        return block_array_find(index, _db_query_compare_request_item, row(i)) != nullptr;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _db_query_fileinfo_clear(q_);
        q_->needs_fileinfo_values = 0;
        _mem_set_limit(uint64_t(1) << 62);
        void *held = row(c.held_row);
        Gate &gate = hook_data_.gates[full_path(held)];
        db_request_fileinfo(q_, 0, reports_.rows, 0x1F);
        ASSERT_TRUE(gate.wait_entered());
        EXPECT_EQ(reports_.rows, index->count);
        q_->needs_fileinfo_values = 1;
        db_request_fileinfo(q_, 0, reports_.rows, 0x1F);
        for (int32_t i = 0; i < reports_.rows; i++) EXPECT_EQ(i <= c.held_row, indexed(i)) << i;
        _db_query_fileinfo_remove_item(q_, held);
        EXPECT_FALSE(indexed(c.held_row));
        EXPECT_EQ(c.held_row, index->count);
        gate.open();
        if (c.merge) {
            settle();
            std::set<void *> expected;
            for (int32_t i = 0; i < reports_.rows; i++)
                if (i != c.held_row) expected.insert(row(i));
            EXPECT_EQ(expected, cached());
            EXPECT_EQ(0, index->count);
        }
        _db_query_fileinfo_clear(q_);
        EXPECT_EQ(0, _mem_held_since_limit());
        _mem_set_limit(0);
    }
}

// The stand-in thumbnail loader: counts loads and frees and fails for one name.
std::atomic<int> loads{0}, frees{0};

thumbnail_image *load_thumbnail(const char *path)
{
    if (strstr(path, "f001")) return nullptr;
    loads++;
    return reinterpret_cast<thumbnail_image *>(mem_alloc(16));
}

void free_thumbnail(thumbnail_image *image)
{
    frees++;
    mem_free(image);
}

TEST_F(FileInfoRequests, ThumbnailsDropsAndDestroyLeaveNothingBehind)
{
    db_query_set_thumbnail_functions(load_thumbnail, free_thumbnail, nullptr);
    build(numbered(6, ".dat"));
    db_request_fileinfo(q_, 0, reports_.rows, 0x80);
    settle();
    int32_t failed = _db_query_get_result_index(q_, find_record(db_, dir_.file("f001.dat"), false));
    result_file_info info;
    ASSERT_EQ(1, db_get_cached_result_file_info(q_, failed, 0x80, &info));
    EXPECT_EQ(nullptr, info.thumbnail);
    const int fetched = hook_data_.fetches;
    db_request_fileinfo(q_, 0, reports_.rows, 0x80);
    settle();
    EXPECT_EQ(fetched, hook_data_.fetches.load());  // known, never asked again

    // Drops of a pending, a done and an in-progress request: row 1 is held, 2 waits, 3 is done
    // while 4 is held.
    void *held = row(1), *pending = row(2), *done = row(3), *last = row(4);
    for (void *item : {held, pending, done, last}) _db_query_fileinfo_remove_item(q_, item);
    Gate &first = hook_data_.gates[full_path(held)];
    Gate &second = hook_data_.gates[full_path(last)];
    db_request_fileinfo(q_, 1, 1, 0x1F);
    ASSERT_TRUE(first.wait_entered());
    db_request_fileinfo(q_, 1, 4, 0x1F);
    EXPECT_EQ(1, _db_query_drop_fileinfo_request(q_, pending));
    EXPECT_EQ(1, _db_query_drop_fileinfo_request(q_, held));
    EXPECT_EQ(0, _db_query_drop_fileinfo_request(q_, held));
    first.open();
    ASSERT_TRUE(second.wait_entered());
    EXPECT_EQ(1, _db_query_drop_fileinfo_request(q_, done));
    second.open();
    settle();
    for (void *gone : {held, pending, done}) {
        auto *entry = static_cast<fileinfo_entry *>(
            block_array_find(&q_->fileinfo_cache, _db_compare_entry_pointer, gone));
        EXPECT_EQ(nullptr, entry);
    }
    EXPECT_NE(cached().end(), cached().find(last));
    db_destroy_query(q_);
    q_ = nullptr;
    EXPECT_EQ(loads.load(), frees.load());
    db_query_set_thumbnail_functions(nullptr, nullptr, nullptr);
}

// Each stand-in image weighs 64 MiB, so that eight rows reach the bound on held images.
uint64_t charge_64_mib(const thumbnail_image *)
{
    return 64ull << 20;
}

// A long scroll through thumbnails must not hold every image it loaded: past the bound, the
// images of rows requested longest ago go, never those of the rows just requested.
TEST_F(FileInfoRequests, HeldImagesPastTheBoundLoseTheOldestRowsImages)
{
    db_query_set_thumbnail_functions(load_thumbnail, free_thumbnail, charge_64_mib);
    std::vector<std::string> names;
    for (int i = 0; i < 8; i++) names.push_back("p" + std::to_string(i) + ".png");
    build(names);
    const int32_t first = _db_query_get_result_index(q_, find_record(db_, dir_.file(names[0]), false));
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(first + i, _db_query_get_result_index(q_, find_record(db_, dir_.file(names[i]), false)));
    auto held = [&] {
        std::string rows;
        for (int i = 0; i < 8; i++) {
            result_file_info info;
            EXPECT_EQ(1, db_get_cached_result_file_info(q_, first + i, 0x80, &info));
            rows += info.thumbnail ? 'x' : '.';
        }
        return rows;
    };
    struct Step {
        int32_t row, count;
        int loaded;  // images loaded by the step
        const char *held;
        uint64_t charge_mib;
    };
    const Step steps[] = {
        {0, 4, 4, "xxxx....", 256},
        {4, 4, 4, "....xxxx", 256},
        {0, 4, 4, "xxxx....", 256},  // asked again: loaded again
        {0, 8, 4, "xxxxxxxx", 512},  // all rows of one step stay
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.row << "+" << s.count);
        const int before = loads;
        db_request_fileinfo(q_, first + s.row, s.count, 0x80);
        settle();
        EXPECT_EQ(s.loaded, loads - before);
        EXPECT_EQ(s.held, held());
        EXPECT_EQ(s.charge_mib << 20, q_->thumbnail_charge);
    }
    db_destroy_query(q_);
    q_ = nullptr;
    EXPECT_EQ(loads.load(), frees.load());
    db_query_set_thumbnail_functions(nullptr, nullptr, nullptr);
}

TEST_F(FileInfoRequests, DestroyOrRefreshWhileAWorkerFetchesWaitsForItAndLeavesNoRequestImageOrEvent)
{
    db_query_set_thumbnail_functions(load_thumbnail, free_thumbnail, nullptr);
    build(numbered(10, ".dat"));
    struct Case {
        const char *name;
        int32_t held_row;
        bool destroy;
    };
    // The refresh keeps the query, so the destroy comes second.
    const Case cases[] = {{"refresh", 3, false}, {"destroy", 5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gate &gate = hook_data_.gates[path_of_row(c.held_row)];
        db_request_fileinfo(q_, 0, reports_.rows, 0x9F);
        ASSERT_TRUE(gate.wait_entered());
        // The releaser lets the fetch return once the running flags were cleared.
        release_ = gate.release;
        HANDLE releaser = CreateThread(
            nullptr, 0,
            [](void *param) -> DWORD {
                auto *query = static_cast<db_query *>(param);
                for (;;) {
                    EnterCriticalSection(&query->lock);
                    bool cleared = !query->fileinfo_running[0];
                    LeaveCriticalSection(&query->lock);
                    if (cleared) break;
                    SwitchToThread();
                }
                SetEvent(release_);
                return 0;
            },
            q_, 0, nullptr);
        if (c.destroy) {
            db_destroy_query(q_);
            q_ = nullptr;
        } else {
            db_refresh(q_);
        }
        WaitForSingleObject(releaser, INFINITE);
        CloseHandle(releaser);
        EXPECT_EQ(loads.load(), frees.load());
        if (q_) {
            for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++)
                EXPECT_EQ(0, q_->request_indexes[kind].count) << kind;
            EXPECT_EQ(0, q_->fileinfo_cache.count);
        }
        reports_.codes.clear();
        pump_queued();
        // The refresh's own merge may report, but no row.
        for (auto &r : reports_.reports) EXPECT_TRUE(r.empty());
        if (c.destroy) {
            EXPECT_TRUE(reports_.codes.empty());
        }
    }
    db_query_set_thumbnail_functions(nullptr, nullptr, nullptr);
}

// The hook's paths in order, and a cancel of the extended-information job at the n-th read.
struct JobWatch {
    std::vector<std::string> paths;
    size_t cancel_at = 0;
    db_query *query = nullptr;
    std::string status;  // the query's status text at the first read
};
JobWatch *watch_ = nullptr;

void watch_proc(int32_t kind, const char *text)
{
    if (kind != DB_REQUEST_FILEINFO) return;
    watch_->paths.push_back(text);
    // The job's own thread is the one that clears the status text: it cannot change meanwhile.
    if (watch_->paths.size() == 1)
        watch_->status = watch_->query->status_text ? watch_->query->status_text : "";
    if (watch_->paths.size() == watch_->cancel_at)
        _db_query_flag_store(&watch_->query->cancel_extended_info, 1);
}

TEST_F(FileInfoRequests, ExtendedInformationReadsTheSelectionInPathOrderAndStopsWhenCancelled)
{
    std::vector<std::string> names = {"noext", "b.dat", "a.dat", "sub\\", "c.dat",
                                      "d.dat", "e.dat", "f.dat", "g.dat"};
    build(names);
    for (int32_t i = 0; i < reports_.rows; i++) {
        db_result_item item;
        ASSERT_TRUE(_db_query_get_result(q_, &item, i));
        if (item.is_folder)
            _db_query_select_folder(q_, item.item);
        else
            _db_query_select_file(q_, item.item);
    }
    JobWatch watch;
    watch.query = q_;
    watch_ = &watch;
    _db_query_fileinfo_fetch_hook = watch_proc;
    auto size_of = [&](const std::string &name) {
        int32_t index = _db_query_get_result_index(q_, find_record(db_, dir_.file(name), false));
        result_file_info info;
        db_get_cached_result_file_info(q_, index, 0x41, &info);
        return info.fd.size;
    };
    db_read_extended_info_on_selection(q_, 0x5F, 0, 0);
    ASSERT_TRUE(pump_until_idle(db_));
    pump_queued();
    std::vector<std::string> expected;
    for (const char *name : {"", "\\a.dat", "\\b.dat", "\\c.dat", "\\d.dat", "\\e.dat", "\\f.dat", "\\g.dat",
                             "\\noext", "\\sub"})
        expected.push_back(dir_.path() + name);
    EXPECT_EQ(expected, watch.paths);
    EXPECT_EQ(5u, size_of("noext"));
    int32_t index = _db_query_get_result_index(q_, find_record(db_, dir_.file("noext"), false));
    result_file_info info;
    db_get_cached_result_file_info(q_, index, 0x40, &info);
    EXPECT_STREQ("File", info.type_name);
    EXPECT_EQ(nullptr, q_->status_text);
    EXPECT_EQ(1, std::count(reports_.codes.begin(), reports_.codes.end(), 0));

    // Every file grows on disk; a cancel at the fifth read leaves the rest as they were.
    for (const std::string &name : names)
        if (name.back() != '\\') write_file(dir_.file(name), name + "++");
    watch.paths.clear();
    watch.cancel_at = 5;
    const int32_t extensions = q_->extension_cache.count;
    db_read_extended_info_on_selection(q_, 0x5F, 0, 0);
    ASSERT_TRUE(pump_until_idle(db_));
    EXPECT_EQ("Reading extended information...", watch.status);
    pump_queued();
    EXPECT_EQ(5u, watch.paths.size());
    for (const char *name : {"a.dat", "b.dat", "c.dat", "d.dat"})
        EXPECT_EQ(strlen(name) + 2, size_of(name)) << name;
    for (const char *name : {"e.dat", "f.dat", "g.dat", "noext"})
        EXPECT_EQ(strlen(name), size_of(name)) << name;
    EXPECT_EQ(extensions, q_->extension_cache.count);
    std::string report;
    EXPECT_TRUE(db_check(db_, &report)) << report;
}

TEST_F(FileInfoRequests, ResultGettersAndTheWorkersPriority)
{
    build({".profile", "a.", "a.tar.gz", "sub\\"});
    struct Case {
        const char *name;
        bool folder;
        const char *extension;
    };
    const Case cases[] = {
        {".profile", false, "profile"}, {"a.", false, ""}, {"a.tar.gz", false, "gz"}, {"sub", true, ""}};
    utf8_buf text;
    utf8_buf_init(&text);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t index = _db_query_get_result_index(q_, find_record(db_, dir_.file(c.name), c.folder));
        ASSERT_LE(0, index);
        db_get_result_extension(q_, index, &text);
        EXPECT_EQ(c.extension, std::string(text.buf, text.len));
        db_get_result_file_list_filename(q_, index, &text);
        EXPECT_EQ(0, text.len);
        EXPECT_EQ(0u, db_get_result_run_count(q_, index));
        EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, db_get_result_date_run(q_, index));
        EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, db_get_result_date_recently_changed(q_, index));
    }
    db_get_result_extension(q_, -1, &text);
    EXPECT_EQ(0, text.len);
    EXPECT_EQ(0u, db_get_result_run_count(q_, -1));
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, db_get_result_date_run(q_, reports_.rows));
    utf8_buf_kill(&text);

    ScopedValue<int8_t> priority(load_fileinfo_priority, -5);
    db_request_fileinfo(q_, 0, reports_.rows, 0x1F);
    settle();
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, hook_data_.priority.load());
}

}  // namespace

}  // namespace db_query_fileinfo_test
