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

#include "app/config_keys.h"
#include "app/config_lists.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_monitor.h"
#include "os/os_volume_image.h"
#include "query/db_query.h"
#include "rebuild_test_support.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/folder_volume.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/journal_wait.h"
#include "support/ntfs_volume_model.h"
#include "support/scoped_value.h"
#include "support/service_child.h"

namespace {

// A name term, a wildcard sorted by size and an empty search sorted by date modified.
std::vector<live_search> start_live_queries(struct db *db)
{
    const struct {
        const char *text;
        int32_t sort;
    } searches[] = {{"report", 0}, {"*.txt", 4}, {"", 12}};
    std::vector<live_search> out;
    for (const auto &s : searches) {
        live_search live;
        live.query = db_query_create(db, 1, nullptr, nullptr);
        live.text = s.text;
        live.sort = s.sort;
        live_search_start(db, live);
        out.push_back(live);
    }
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
    run(9, 150, true, [&](NtfsVolumeModel &model) {
        child_ = std::make_unique<ServiceChild>(std::vector<std::string>{model.table_line()});
        ASSERT_TRUE(child_->ready());
        pipe_ = std::make_unique<ScopedValue<char *>>(service_pipe_name, (char *)child_->pipe_name().c_str());
        ASSERT_TRUE(os_volume_image_deny(model.volume().c_str(), 1));
    });
}

}  // namespace
