// The journal road end to end: a model volume changed the way Windows changes it, its journal read
// by the real monitors (in this process, or by a "-svc" child for a volume this process may not
// open) and applied to a db with live queries. After each batch the db is consistent and each live
// query equals a fresh search; at the end the db holds what the model holds and what a fresh
// rebuild of the final image gives. A ReFS stand-in volume runs a shorter table on a host folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_monitor.h"
#include "os/os_volume_image.h"
#include "query/db_query.h"
#include "support/rebuild_test_support.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/folder_volume.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/journal_wait.h"
#include "support/ntfs_volume_model.h"
#include "support/scoped_value.h"
#include "support/service_child.h"

namespace db_journal_differential_test {

namespace {

// A name term, a wildcard sorted by size and an empty search sorted by date modified.
std::vector<live_search> start_live_queries(struct db *db)
{
    const struct {
        const char *text;
        int32_t sort;
    } searches[] = {{"report", 0}, {"*.txt", 4}, {"", 12}};
    std::vector<live_search> out;
    for (const auto &s : searches) out.push_back(live_search_open(db, s.text, s.sort));
    return out;
}

class JournalDifferential : public RebuildTest {
protected:
    MonitorDelays delays_;
    std::unique_ptr<ServiceChild> child_;
    std::unique_ptr<ScopedValue<char *>> pipe_;

    // A seeded run of `operations` model operations in batches that end at random points of the
    // journal; `serve` runs once the image exists and before the db is built.
    void run(uint32_t seed, int operations, bool split_close,
             const std::function<void(NtfsVolumeModel &)> &serve = nullptr)
    {
        NtfsVolumeModel model;
        model.split_close = split_close;
        model.populate(seed, 30, 220);
        ASSERT_TRUE(model.start());
        settings_.layout(0x2535);
        exclude_hidden_files_and_folders = 1;
        settings_.exclude_files_text("*.tmp");
        settings_.ntfs_volume(model.volume(), "X:", "", "", 1);
        const NtfsModelFilter filter = {true, {".tmp"}};
        if (serve) serve(model);
        if (HasFatalFailure()) return;
        auto story = [&] { return "seed " + std::to_string(seed) + "\n" + model.history(); };
        auto applied = [&](struct db *db) {
            return pump_until([&] { return journal_applied(db, model.volume(), model.journal()); }) &&
                   pump_queued();
        };

        struct db *db = rebuilt_db();
        ASSERT_EQ(1, db->ntfs_monitor_count);
        EXPECT_EQ(serve != nullptr, db->ntfs_monitor_first->service_monitor_id != -1);
        std::vector<live_search> queries = start_live_queries(db);
        std::mt19937 rng(seed);
        for (int done = 0, batch = 1; done < operations && !HasFailure(); batch++) {
            int count = std::min(operations - done, 5 + int(rng() % 40));
            model.random_operations(seed * 1000 + uint32_t(batch), count);
            done += count;
            // The journal stops anywhere, a rename pair's old name in this read and its new name
            // in the next; the image is then ahead of the journal.
            model.flush(rng() % (model.pending_count() + 1));
            ASSERT_TRUE(applied(db)) << story();
            std::string report;
            EXPECT_TRUE(db_check(db, &report)) << report << story();
            EXPECT_EQ("", fresh_search_diff(db, queries)) << story();
        }
        model.flush();
        EXPECT_TRUE(applied(db)) << story();
        std::string report;
        EXPECT_TRUE(db_check(db, &report)) << report << story();
        EXPECT_EQ("", fresh_search_diff(db, queries)) << story();
        EXPECT_EQ("", model.difference(db, "X:", filter)) << story();
        for (live_search &s : queries) db_destroy_query(s.query);

        struct db *fresh = rebuilt_db();
        {
            SCOPED_TRACE(story());
            expect_same_arrays(db, fresh);
        }
        db_destroy(fresh);
        db_destroy(db);
    }
};

TEST_F(JournalDifferential, SeededOperationsInSplitBatchesKeepTheDbEqualToTheImage)
{
    struct Case {
        uint32_t seed;
        bool split_close;
    };
    const Case cases[] = {{7, false}, {8, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        run(c.seed, 300, c.split_close);
    }
}

TEST_F(JournalDifferential, ServiceMonitoredVolumeFollowsTheSeededOperations)
{
    ScopedValue<int32_t> retry(monitor_retry_delay, 600000);
    run(9, 100, true, [&](NtfsVolumeModel &model) {
        child_ = std::make_unique<ServiceChild>(std::vector<std::string>{model.table_line()});
        ASSERT_TRUE(child_->ready());
        pipe_ = std::make_unique<ScopedValue<char *>>(service_pipe_name, (char *)child_->pipe_name().c_str());
        ASSERT_TRUE(os_volume_image_deny(model.volume().c_str(), 1));
    });
}

// ---------------------------------------------------------------------------------------------
// A ReFS stand-in volume

constexpr uint32_t R_CREATE = 0x100, R_DELETE = 0x200, R_OLD_NAME = 0x1000, R_NEW_NAME = 0x2000,
                   R_CLOSE = 0x80000000u;
constexpr uint64_t T0 = 133000000000000000ull;

// Every folder of the host tree gets the same dates again: a change inside a folder moves its own
// dates without a record for the folder, which the journal road does not promise to follow.
void settle_folder_times(const std::string &folder)
{
    set_folder_times(folder, T0);
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(to_wide(folder + "\\*").c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = to_utf8(d.cFileName);
        if (name != "." && name != ".." && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            settle_folder_times(folder + "\\" + name);
    } while (FindNextFileW(find, &d));
    FindClose(find);
}

class RefsJournalDifferential : public RebuildTest {
protected:
    MonitorDelays delays_;
};

TEST_F(RefsJournalDifferential, CreateRenameMoveAndDeleteLeaveTheDbEqualToARebuild)
{
    struct Step {
        const char *what;
        char op;  // 'f' a file made, 'd' a folder made, 'r' renamed or moved, 'x' deleted
        const char *path;
        const char *to;
    };
    const Step steps[] = {
        {"a file made in the root", 'f', "new.txt", nullptr},
        {"a folder made", 'd', "box", nullptr},
        {"a file made in the new folder", 'f', "box\\inner.doc", nullptr},
        {"a file renamed in its folder", 'r', "new.txt", "renamed.txt"},
        {"a file moved into a folder with a new name", 'r', "renamed.txt", "box\\moved.txt"},
        {"a folder with files renamed", 'r', "box", "crate"},
        {"a file moved out to the root", 'r', "crate\\inner.doc", "inner.doc"},
        {"a folder moved into another", 'r', "crate", "old\\crate"},
        {"a file deleted", 'x', "old\\crate\\moved.txt", nullptr},
        {"an emptied folder deleted", 'x', "old\\crate", nullptr},
        {"a file of the first tree deleted", 'x', "old\\keep.txt", nullptr},
    };
    for (bool root_high : {false, true}) {
        SCOPED_TRACE(root_high ? "root id in the high half" : "root id in the low half");
        TempDir dir;
        const std::string host = dir.file("host");
        make_folder(host);
        make_folder(host + "\\old");
        make_file(host + "\\old\\keep.txt", "keep", T0);
        make_file(host + "\\top.txt", "top", T0);
        settle_folder_times(host);
        FolderVolume volume(host, root_high);
        ASSERT_TRUE(volume.registered);
        ASSERT_TRUE(os_volume_image_journal_activate(volume.journal.c_str()));
        config_refs_volume_list_free();
        settings_.refs_volume(volume.volume, "R:", "", "", 1);
        struct db *db = rebuilt_db();
        ASSERT_EQ(1, db->refs_monitor_count);

        // The whole id of a host path: the root in the volume's form, any other item {index, 1}.
        auto id_of = [&](const std::string &path, uint64_t id[2]) {
            if (path.empty()) {
                id[0] = root_high ? 0 : 0x600;
                id[1] = root_high ? 0x600 : 0;
                return;
            }
            id[1] = 1;
            EXPECT_TRUE(folder_volume_host_id(host + "\\" + path, &id[0])) << path;
        };
        auto parent_of = [](const std::string &path) {
            size_t at = path.rfind('\\');
            return at == std::string::npos ? std::string() : path.substr(0, at);
        };
        auto name_of = [](const std::string &path) { return path.substr(path.rfind('\\') + 1); };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            const std::string path = s.path;
            const DWORD before = GetFileAttributesW(to_wide(host + "\\" + path).c_str());
            const bool folder_item =
                s.op == 'd' || (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY));
            const uint32_t attributes = folder_item ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
            uint64_t id[2] = {}, parent[2] = {};
            if (s.op != 'f' && s.op != 'd') id_of(path, id);
            id_of(parent_of(path), parent);
            struct Record {
                uint32_t reason;
                uint64_t parent[2];
                std::string name;
            };
            std::vector<Record> out;
            switch (s.op) {
            case 'f': make_file(host + "\\" + path, "12345", T0); break;
            case 'd': make_folder(host + "\\" + path); break;
            case 'r':
                ASSERT_TRUE(
                    MoveFileW(to_wide(host + "\\" + path).c_str(), to_wide(host + "\\" + s.to).c_str()));
                out.push_back({R_OLD_NAME, {parent[0], parent[1]}, name_of(path)});
                break;
            case 'x':
                if (folder_item)
                    ASSERT_TRUE(RemoveDirectoryW(to_wide(host + "\\" + path).c_str()));
                else
                    ASSERT_TRUE(DeleteFileW(to_wide(host + "\\" + path).c_str()));
                out.push_back({R_DELETE | R_CLOSE, {parent[0], parent[1]}, name_of(path)});
                break;
            }
            if (s.op == 'f' || s.op == 'd') {
                id_of(path, id);
                out.push_back({R_CREATE | R_CLOSE, {parent[0], parent[1]}, name_of(path)});
            } else if (s.op == 'r') {
                id_of(parent_of(s.to), parent);
                out.push_back({R_NEW_NAME | R_CLOSE, {parent[0], parent[1]}, name_of(s.to)});
            }
            settle_folder_times(host);
            for (const Record &r : out) {
                os_volume_image_change c = {r.reason,    attributes,     id[0], r.parent[0],
                                            int64_t(T0), r.name.c_str(), id[1], r.parent[1]};
                ASSERT_GE(os_volume_image_journal_append(volume.journal.c_str(), &c), 0);
            }
            ASSERT_TRUE(pump_until([&] { return journal_applied(db, volume.volume, volume.journal); }));
            std::string report;
            EXPECT_TRUE(db_check(db, &report)) << report;
        }
        std::vector<std::string> files = paths_of(db, false), folders = paths_of(db, true);
        EXPECT_TRUE(has(files, "R:\\inner.doc"));
        EXPECT_TRUE(has(files, "R:\\top.txt"));
        EXPECT_FALSE(has(files, "R:\\old\\keep.txt"));
        EXPECT_FALSE(has(folders, "R:\\old\\crate"));
        struct db *fresh = rebuilt_db();
        expect_same_arrays(db, fresh);
        db_destroy(fresh);
        db_destroy(db);
    }
}

}  // namespace

}  // namespace db_journal_differential_test
