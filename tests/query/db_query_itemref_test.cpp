// Item references through their states, and ghosts across a flipped order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/block_array.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/query_fixture.h"

namespace db_query_itemref_test {

namespace {

// Walks the bound references from head to tail and checks each back link and the tail pointer on
// the way. A caller that compares the returned vector therefore tests both the membership and the
// integrity of the doubly linked list.
std::vector<db_itemref *> bound_list(const db_query *q)
{
    std::vector<db_itemref *> refs;
    const db_itemref *prev = nullptr;
    for (db_itemref *r = q->itemrefs_head; r; r = r->next) {
        EXPECT_EQ(prev, r->prev);
        refs.push_back(r);
        prev = r;
    }
    EXPECT_EQ(q->itemrefs_tail, refs.empty() ? nullptr : refs.back());
    return refs;
}

// The same walk over the second pair of links, which joins the references that hold a cached
// index. A bound reference can be missing here, for instance after the results changed and before
// its index is asked for again.
std::vector<db_itemref *> indexed_list(const db_query *q)
{
    std::vector<db_itemref *> refs;
    const db_itemref *prev = nullptr;
    for (db_itemref *r = q->indexed_itemrefs_head; r; r = r->next_indexed) {
        EXPECT_EQ(prev, r->prev_indexed);
        refs.push_back(r);
        prev = r;
    }
    EXPECT_EQ(q->indexed_itemrefs_tail, refs.empty() ? nullptr : refs.back());
    return refs;
}

class DbItemref : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 0, nullptr, nullptr);
        query_fill_results(q_);
    }
    // The consistency check runs while the query still exists, so damage done by a test shows up
    // with its report. The query is destroyed before the database it belongs to.
    void TearDown() override
    {
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
        db_destroy_query(q_);
        db_fixture_free(db_);
    }
    void *file(const std::string &path) { return find_record(db_, path, false); }
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

TEST_F(DbItemref, StatesFollowSetGetChangesAndRemovals)
{
    db_itemref *a = db_itemref_create();
    db_itemref *b = db_itemref_create();
    EXPECT_EQ(-1, db_itemref_get(q_, a));  // unbound
    db_itemref_set(q_, a, 5);              // unbound -> bound with index
    db_itemref_set(q_, b, 600);
    EXPECT_EQ(5, db_itemref_get(q_, a));
    EXPECT_EQ((std::vector<db_itemref *>{a, b}), bound_list(q_));
    EXPECT_EQ((std::vector<db_itemref *>{a, b}), indexed_list(q_));
    db_result_item at5;
    _db_query_get_result(q_, &at5, 5);
    // A reference remembers the record itself, not just the position, which is what lets it find a
    // new index later.
    EXPECT_EQ(at5.item, a->item);

    db_itemref_set(q_, a, 7);  // bound -> bound with a new item and index
    db_result_item at7;
    _db_query_get_result(q_, &at7, 7);
    EXPECT_EQ(at7.item, a->item);
    EXPECT_EQ(7, db_itemref_get(q_, a));
    // Setting a reference that is already bound keeps its place: a still stands before b instead
    // of moving to the tail.
    EXPECT_EQ((std::vector<db_itemref *>{a, b}), indexed_list(q_));

    // Results changed: only the indexed list empties.
    _db_query_results_changed(q_);
    EXPECT_TRUE(indexed_list(q_).empty());
    EXPECT_EQ((std::vector<db_itemref *>{a, b}), bound_list(q_));
    EXPECT_EQ(-1, a->cached_index);
    EXPECT_EQ(7, db_itemref_get(q_, a));  // bound without index -> bound with index
    // Only a was asked for its index, so only a is back on this list; b stays bound without one.
    EXPECT_EQ((std::vector<db_itemref *>{a}), indexed_list(q_));

    // Not found among the results: stays bound, no index.
    void *b_item = b->item;
    // Cached indexes are dropped before the array is altered, since a position remembered from
    // before the removal would no longer be right.
    _db_query_results_changed(q_);
    q_->db->current_query = q_;
    // The record is taken out of the results by hand, behind the reference's back. The comparator
    // locates it, and a null return would mean it was not there.
    ASSERT_NE(nullptr, block_array_remove(&q_->file_results, q_->file_compare, b_item));
    EXPECT_EQ(-1, db_itemref_get(q_, b));
    EXPECT_EQ(b_item, b->item);
    EXPECT_EQ((std::vector<db_itemref *>{a, b}), bound_list(q_));
    _db_query_add_file_result(q_, b_item);
    // The record went back into its sorted place, so the fresh lookup arrives at 600 again. This
    // works because the failed lookup above left the item bound.
    EXPECT_EQ(600, db_itemref_get(q_, b));

    // Replace follows the new record; its index is recomputed.
    void *old_item = a->item;
    void *other = file("C:\\q\\ab.cd");
    _db_itemref_replace_item(q_, old_item, other);
    EXPECT_EQ(other, a->item);
    EXPECT_EQ(-1, a->cached_index);
    // The expected index is looked up from the record, so the test does not depend on where that
    // file sorts.
    EXPECT_EQ(_db_query_get_result_index(q_, other), db_itemref_get(q_, a));

    // Remove unbinds for good, even when an equal record comes back.
    _db_itemref_remove_item(q_, b_item);
    EXPECT_EQ(nullptr, b->item);
    EXPECT_EQ((std::vector<db_itemref *>{a}), bound_list(q_));
    EXPECT_EQ((std::vector<db_itemref *>{a}), indexed_list(q_));
    // The record itself is still among the results, having been added back above. The answer is -1
    // because the reference no longer holds an item.
    EXPECT_EQ(-1, db_itemref_get(q_, b));

    // Set to a negative index, or past the end: unbound.
    db_itemref_set(q_, b, 3);
    db_itemref_set(q_, b, -1);
    EXPECT_EQ(nullptr, b->item);
    db_itemref_set(q_, b, 3);
    // The total is one past the last valid index, the smallest index that is too large.
    db_itemref_set(q_, b, _db_query_get_result_total(q_));
    EXPECT_EQ(nullptr, b->item);
    EXPECT_EQ((std::vector<db_itemref *>{a}), bound_list(q_));

    // Replace without a new record unbinds.
    db_itemref_set(q_, b, 3);
    _db_itemref_replace_item(q_, b->item, nullptr);
    EXPECT_EQ(nullptr, b->item);
    EXPECT_EQ(-1, b->cached_index);

    // Destroying a bound reference unlinks it from both lists; an unbound one is only freed.
    db_itemref *c = db_itemref_create();
    // With b unbound and a about to go, c is the reference that must remain as both head and tail.
    db_itemref_set(q_, c, 9);
    db_itemref_destroy(q_, a);
    EXPECT_EQ((std::vector<db_itemref *>{c}), bound_list(q_));
    EXPECT_EQ((std::vector<db_itemref *>{c}), indexed_list(q_));
    db_itemref_destroy(q_, b);

    // Emptying the results drops every cached index with them.
    _db_query_clear_results(q_);
    EXPECT_EQ(-1, c->cached_index);
    EXPECT_TRUE(indexed_list(q_).empty());
    EXPECT_EQ(-1, db_itemref_get(q_, c));
    query_fill_results(q_);

    // Clearing unbinds references without freeing them: c can still be read afterwards and has to
    // be destroyed separately.
    _db_itemref_clear_all(q_);
    EXPECT_EQ(nullptr, c->item);
    EXPECT_EQ(-1, c->cached_index);
    EXPECT_TRUE(bound_list(q_).empty());
    EXPECT_TRUE(indexed_list(q_).empty());
    db_itemref_destroy(q_, c);
}

TEST_F(DbItemref, SetOnADatabaseNotLoaded)
{
    db_->loaded = 0;
    _db_query_clear_results(q_);
    db_itemref *r = db_itemref_create();
    // The results are empty here, so even index 0 lies past the end and the reference stays
    // unbound.
    db_itemref_set(q_, r, 0);
    EXPECT_EQ(nullptr, r->item);
    EXPECT_EQ(-1, db_itemref_get(q_, r));
    // A bound reference is unlinked on destruction whatever the loaded flag says.
    db_->loaded = 1;
    query_fill_results(q_);
    db_itemref_set(q_, r, 2);
    db_->loaded = 0;
    db_itemref_destroy(q_, r);
    EXPECT_TRUE(bound_list(q_).empty());
    EXPECT_TRUE(indexed_list(q_).empty());
    // Restored so that the check and the cleanup in TearDown see a loaded database again.
    db_->loaded = 1;
}

TEST_F(DbItemref, GhostsStayGhostsAcrossAFlippedOrder)
{
    db_ghost_selection(q_);
    EXPECT_EQ(0, q_->ghosts.count);  // an empty selection ghosts nothing
    std::vector<void *> files = items_of(&q_->file_results);
    // Positions near the start, in the middle and far down the file results. The fixture must hold
    // more than 1000 files for the last one.
    std::vector<void *> cut = {files[3], files[510], files[1000]};
    for (void *f : cut) _db_query_select_file(q_, f);
    db_ghost_selection(q_);
    EXPECT_EQ(3, q_->ghosts.count);
    // The first pass checks the original order and then flips it; the second checks the flipped
    // order and flips it back. The code after the loop thus works on the original order again.
    for (int flip = 0; flip < 2; flip++) {
        std::vector<void *> ghosts;
        int32_t n = _db_query_get_result_total(q_);
        for (int32_t i = 0; i < n; i++) {
            if (!db_is_ghost_result(q_, i)) continue;
            db_result_item r;
            _db_query_get_result(q_, &r, i);
            ghosts.push_back(r.item);
        }
        std::vector<void *> expected = cut;
        // Both lists are sorted by address, because the flip changes the order in which the ghosts
        // are met.
        std::sort(expected.begin(), expected.end());
        std::sort(ghosts.begin(), ghosts.end());
        EXPECT_EQ(expected, ghosts);
        EXPECT_EQ(0, db_is_ghost_result(q_, -1));
        EXPECT_EQ(0, db_is_ghost_result(q_, n));
        // The flip by hand: every set reversed, the comparators swapped with their twins.
        for (block_array *set :
             {&q_->folder_results, &q_->file_results, &q_->folder_selection, &q_->file_selection}) {
            block_array_reverse(set);
        }
        // The arrays are searched through these comparators, so array and comparator must turn
        // together or lookups would miss. The ghost set is not among the reversed arrays, and the
        // second pass shows that its members are still found.
        std::swap(q_->folder_compare, q_->folder_compare_reversed);
        std::swap(q_->file_compare, q_->file_compare_reversed);
        // Mirroring the whole list also moves the folders from one end to the other.
        q_->folders_first = !q_->folders_first;
        _db_query_results_changed(q_);
    }
    EXPECT_EQ(cut[1], _db_ghost_remove(q_, cut[1]));
    // The first removal hands back the record; a second finds nothing and returns null.
    EXPECT_EQ(nullptr, _db_ghost_remove(q_, cut[1]));
    int32_t index = _db_query_get_result_index(q_, cut[1]);
    // The file is still a result with an index of its own, just no longer a ghost.
    EXPECT_EQ(0, db_is_ghost_result(q_, index));
    db_clear_ghosts(q_);
    EXPECT_EQ(0, q_->ghosts.count);
}

}  // namespace

}  // namespace db_query_itemref_test
