// Journal records queued by hand and applied to fixture databases: after each batch the db holds
// what the records say, stays consistent (db_check) and its live queries equal fresh searches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_monitor.h"
#include "index/exclude_filter.h"
#include "query/db_query.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"

namespace db_monitor_apply_test {

namespace {

// The base of the dates used here: the fixture's folders get T0, its files T0 + 1 to T0 + 4, so a
// later date on an item shows that a record wrote it.
constexpr uint64_t T0 = 133000000000000000ull;
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;
// Chosen to differ from the sizes and dates the cases expect, and from NA, because a check against
// this value is skipped.
constexpr uint64_t ANY = 0xA11A11A11ull;

// Journal reasons.
constexpr uint32_t R_DATA_EXTEND = 0x2;
constexpr uint32_t R_CREATE = 0x100;
constexpr uint32_t R_DELETE = 0x200;
// A rename comes as two records: this one carries the old parent and name, R_NEW_NAME the new
// ones. They are tied by the item's id and may arrive in different batches.
constexpr uint32_t R_OLD_NAME = 0x1000;
constexpr uint32_t R_NEW_NAME = 0x2000;
constexpr uint32_t R_BASIC_INFO = 0x8000;
constexpr uint32_t R_CLOSE = 0x80000000;

constexpr uint32_t FILE_ATTR = 0x20;
// This bit alone decides in queue_record whether a record is about a folder.
constexpr uint32_t DIR_ATTR = 0x10;
constexpr uint32_t HIDDEN = 0x2;
constexpr uint32_t SYSTEM = 0x4;

// Ids of the records; ROOT stands for the volume's root in the form the volume uses.
constexpr uint64_t ROOT = 1;
// A, B and C are given to fixture folders. NEW_DIR is in no fixture and exists only once a record
// adds it; UNKNOWN is used only as a parent that the db does not hold.
constexpr uint64_t A = 0x100, B = 0x101, C = 0x102, NEW_DIR = 0x200, UNKNOWN = 0x999;
// The fixture files are built without ids, so these values live only in the records. What matters
// is that both halves of one rename use the same value and that different items use different
// ones.
constexpr uint64_t F_A = 0x3001, F_R = 0x3002, F_NEW = 0x3003, F_X = 0x3004;

// Exclusions of a case.
constexpr uint32_t EX_HIDDEN = 1, EX_SYSTEM = 2, EX_TMP = 4;

// One volume form the cases run on. The root id is kept as two 64-bit halves because a ReFS id is
// 128 bits wide; NTFS uses the low half only.
struct Volume {
    const char *what;
    int32_t type;
    const char *top;
    uint64_t root_low, root_high;
};

// The order matters: RecordsQueuedDuringAJobAreAppliedAfterItInOrder picks entries 0 and 2 by
// position and needs an NTFS and a ReFS volume with different tops.
const Volume volumes[] = {
    {"NTFS", DB_INDEX_NTFS, "C:", 0x0005000000000005ull, 0},
    {"ReFS, root id in the low half", DB_INDEX_REFS, "E:", 0x600, 0},
    {"ReFS, root id in the high half", DB_INDEX_REFS, "E:", 0, 0x600},
};

// Turns a short id of the tables into the full pair, low half first. On the NTFS volume A becomes
// {0x100, 0}, on a ReFS volume {0x100, 0xEE}, while ROOT becomes the volume's own root pair.
// Fixture items and records both go through here, so their ids match.
void id_of(const Volume &v, uint64_t id, uint64_t out[2])
{
    if (id == ROOT) {
        out[0] = v.root_low;
        out[1] = v.root_high;
    } else {
        out[0] = id;
        // A high half that is neither 0 nor that of a root, so ids on ReFS are distinct from the
        // root in both halves.
        out[1] = v.type == DB_INDEX_REFS ? 0xEE : 0;
    }
}

// Takes the item by value and returns it with the id in the field its volume type uses: the low
// half as frn for NTFS, all 16 bytes as file_id for ReFS.
fixture_item with_id(const Volume &v, fixture_item item, uint64_t id)
{
    uint64_t full[2];
    id_of(v, id, full);
    if (v.type == DB_INDEX_NTFS) {
        item.has_frn = true;
        item.frn = full[0];
    } else {
        item.has_file_id = true;
        memcpy(item.file_id, full, 16);
    }
    return item;
}

// One volume index: root, \a (A), \a\b (B), \c (C) and four files.
fixture_spec apply_spec(const Volume &v)
{
    fixture_spec spec;
    spec.layout_flags = 0x2535;
    spec.loaded_and_built = true;
    fixture_index index;
    index.type = v.type;
    index.tops = {v.top};
    index.volume_name = "\\\\?\\Volume{v}\\";
    spec.indexes = {index};
    const std::string top = v.top;
    // The sizes 1 to 4 differ so that folder totals tell which file came or went: \a holds 1 + 2 +
    // 3 = 6 with its subfolder, and 5 once a.txt has left.
    spec.items = {
        with_id(v, fixture_folder(top, T0), ROOT),         with_id(v, fixture_folder(top + "\\a", T0), A),
        with_id(v, fixture_folder(top + "\\a\\b", T0), B), with_id(v, fixture_folder(top + "\\c", T0), C),
        fixture_file(top + "\\a\\a.txt", 1, T0 + 1),       fixture_file(top + "\\a\\keep.txt", 2, T0 + 2),
        fixture_file(top + "\\a\\b\\y.txt", 3, T0 + 3),    fixture_file(top + "\\c\\r.doc", 4, T0 + 4),
    };
    return spec;
}

// One journal record in short form. The name is the bare item name, the parent is given by id, and
// a size left out is queued as not available.
struct Rec {
    uint32_t reason;
    uint32_t attributes;
    uint64_t id;
    uint64_t parent;
    const char *name;
    uint64_t size = NA;
};

// What the db holds after a batch: kind 'd' a folder, 'f' a file at the path below the top
// ("" is the top); 'x' no record of that name anywhere. ANY skips the size or date check.
struct Has {
    char kind;
    const char *path;
    bool present;
    uint64_t size = ANY;
    uint64_t date_modified = ANY;
};

// Records applied in one go and the state expected right after them. The batches of a case share
// one db and one monitor, so an old name seen in one batch can be completed by the next.
struct Batch {
    std::vector<Rec> records;
    std::vector<Has> after;
};

struct Case {
    const char *what;
    uint32_t exclude;
    std::vector<Batch> batches;
};

// The parent's date differs from the record's own, so a check can tell whether a folder was
// updated as the parent of a changed item or by a record of its own.
constexpr uint64_t PARENT_DATE = T0 + 50;
constexpr uint64_t RECORD_DATE = T0 + 100;

// Builds a record as the reader would and appends it to the queue of the volume's type. The record
// then belongs to the queue; the tests do not free it. Nothing is applied yet.
void queue_record(struct db *db, const Volume &v, db_monitor *monitor, const Rec &r)
{
    size_t length = strlen(r.name);
    // The name is stored in the same block as the record, without a terminator, so name_length is
    // what bounds it.
    auto *u = static_cast<usn_update *>(mem_alloc(sizeof(usn_update) + length));
    // Clears the next pointer too, which must be null because the record becomes the end of the
    // list.
    memset(u, 0, sizeof(usn_update));
    u->monitor = monitor;
    bool is_folder = (r.attributes & DIR_ATTR) != 0;
    // A folder's size is queued as not available whatever the case gives, since a folder's total
    // comes from the files below it.
    u->fd = file_info{is_folder ? NA : r.size, RECORD_DATE, T0, T0, r.attributes};
    u->want_fd = 1;
    u->parent_fd = file_info{NA, PARENT_DATE, T0, T0, DIR_ATTR};
    u->want_parent_fd = 1;
    id_of(v, r.id, u->id);
    id_of(v, r.parent, u->parent_id);
    u->attributes = r.attributes;
    u->reason = r.reason;
    u->timestamp = RECORD_DATE;
    u->name_length = static_cast<uint16_t>(length);
    memcpy(u->name(), r.name, length);
    bool ntfs = v.type == DB_INDEX_NTFS;
    // Pointers to the head and tail let one append serve both queues.
    usn_update **first = ntfs ? &db->ntfs_usn_first : &db->refs_usn_first;
    usn_update **last = ntfs ? &db->ntfs_usn_last : &db->refs_usn_last;
    // The lock covers head and tail together: on an empty queue both must become the new record,
    // otherwise the old tail is linked first and then moved.
    EnterCriticalSection(&db->monitor_lock);
    if (*last) {
        (*last)->next = u;
    } else {
        *first = u;
    }
    *last = u;
    LeaveCriticalSection(&db->monitor_lock);
}

// Scans folders and files for an exact name, wherever it sits, so it also finds an item left under
// the wrong parent. It needs names that occur nowhere else in the fixture, such as y.txt.
bool has_name(struct db *db, const std::string &name)
{
    for (const block_array *array : {&db->folder_name_array, &db->file_name_array}) {
        for (void *item : items_of(array)) {
            if (std::string(_db_item_get_name(item), _db_item_get_name_length(item)) == name) return true;
        }
    }
    return false;
}

// A fixture db of one volume with live queries and the volume's monitor, as the reader fills it.
class ApplyFixture {
public:
    // Keeps a reference to the volume, which must outlive the fixture. If the build fails, db
    // stays null and the test has to check it before calling anything else.
    ApplyFixture(const Volume &v, uint32_t exclude) : volume(v)
    {
        ui_thread_init();
        db = db_fixture_build(apply_spec(v));
        if (!db) return;
        db->recent_changes_enabled = 1;
        // The exclusions are set after the build, so the fixture's items are all present at first
        // and only the records are judged by them.
        db->exclude->exclude_hidden = (exclude & EX_HIDDEN) != 0;
        db->exclude->exclude_system = (exclude & EX_SYSTEM) != 0;
        if (exclude & EX_TMP) {
            exclude_filter_parse_pattern(&db->exclude->exclude_files, "*.tmp");
            exclude_filter_update_full_path_flags(db->exclude);
        }
        monitor.index = static_cast<db_index_volume *>(_db_index_get(db, 0));
        // -1 marks a monitor that is read in this process, not through the service.
        monitor.service_monitor_id = -1;
        // The searches are opened before the first record, so their results have to follow the
        // changes. The empty one covers everything, the other two only some items, which makes
        // items enter and leave their results.
        const struct {
            const char *text;
            int32_t sort;
        } searches[] = {{"", 0}, {"doc", 2}, {"ext:txt", 12}};
        for (const auto &s : searches) queries.push_back(live_search_open(db, s.text, s.sort));
    }
    // The queries go before the db they search. The monitor is a member here, so an old name still
    // remembered, from a rename whose second half never came, is freed here too.
    ~ApplyFixture()
    {
        for (live_search &s : queries) db_destroy_query(s.query);
        if (monitor.rename_name) mem_free(monitor.rename_name);
        if (db) db_fixture_free(db);
    }
    // A copy would destroy the same queries and db twice.
    ApplyFixture(const ApplyFixture &) = delete;
    ApplyFixture &operator=(const ApplyFixture &) = delete;

    // Queues the whole batch before applying it, so records of one batch are seen together. It
    // calls the apply function directly; the way through the process functions and a busy db is
    // left to the second test.
    void apply(const std::vector<Rec> &records)
    {
        for (const Rec &r : records) queue_record(db, volume, &monitor, r);
        _db_wait(db, "apply");
        if (volume.type == DB_INDEX_NTFS) {
            _db_monitor_ntfs_apply_usn_records(db);
        } else {
            _db_monitor_refs_apply_usn_records(db);
        }
        // Lets messages queued by the apply step run before the db and the live queries are
        // checked.
        pump_queued();
    }

    void expect(const Has &h)
    {
        SCOPED_TRACE(testing::Message() << h.kind << " " << h.path);
        if (h.kind == 'x') {
            EXPECT_EQ(h.present, has_name(db, h.path));
            return;
        }
        bool is_folder = h.kind == 'd';
        void *item = find_record(db, std::string(volume.top) + h.path, is_folder);
        EXPECT_EQ(h.present, item != nullptr);
        // Ends here for a missing item, expected or not, so the size and date checks below never
        // read a null record.
        if (!item) return;
        if (h.size != ANY) {
            // Also used for folders, where the size is the total of the files below.
            EXPECT_EQ(h.size, _db_file_get_size(db, item));
        }
        if (h.date_modified != ANY) {
            int32_t offset =
                is_folder ? db->layout.folder_date_modified_offset : db->layout.file_date_modified_offset;
            EXPECT_EQ(h.date_modified, _db_item_get_u64(item, offset));
        }
    }

    void expect_consistent()
    {
        std::string report;
        EXPECT_TRUE(db_check(db, &report)) << report;
        EXPECT_EQ("", fresh_search_diff(db, queries));
    }

    const Volume &volume;
    struct db *db = nullptr;
    // Zeroed, so no old name is remembered at the start, and kept for all batches of the case,
    // which is what lets a split rename find its first half.
    db_monitor monitor{};
    std::vector<live_search> queries;
};

// Each case lists its batches as records, then expectations. In the data change case \a starts at
// 1 + 2 + 3 = 6; the record sets a.txt to 500, so \a must show 500 + 2 + 3 = 505, while the 7
// bytes of gone.txt must not count because a data change adds no item. A folder that turns visible
// again returns without y.txt, as the record names only the folder.
const Case cases[] = {
    {"a file created, then deleted",
     0,
     {{{{R_CREATE | R_CLOSE, FILE_ATTR, F_NEW, A, "new.txt", 9}}, {{'f', "\\a\\new.txt", true, 9}}},
      {{{R_DELETE | R_CLOSE, FILE_ATTR, F_NEW, A, "new.txt"}}, {{'f', "\\a\\new.txt", false}}}}},
    {"a folder created, then a folder deleted with its subtree",
     0,
     {{{{R_CREATE | R_CLOSE, DIR_ATTR, NEW_DIR, C, "n"}}, {{'d', "\\c\\n", true}}},
      {{{R_DELETE | R_CLOSE, DIR_ATTR, A, ROOT, "a"}},
       {{'d', "\\a", false}, {'d', "\\a\\b", false}, {'x', "y.txt", false}, {'d', "\\c\\n", true}}}}},
    {"a rename pair in one batch moves the file",
     0,
     {{{{R_OLD_NAME, FILE_ATTR, F_A, A, "a.txt"}, {R_NEW_NAME, FILE_ATTR, F_A, C, "z.txt", 1}},
       {{'f', "\\a\\a.txt", false}, {'f', "\\c\\z.txt", true, 1}}}}},
    {"a rename pair split across two batches moves the file",
     0,
     {{{{R_OLD_NAME, FILE_ATTR, F_A, A, "a.txt"}}, {{'f', "\\a\\a.txt", true}}},
      {{{R_NEW_NAME, FILE_ATTR, F_A, C, "z.txt", 1}},
       {{'f', "\\a\\a.txt", false}, {'f', "\\c\\z.txt", true}}}}},
    {"a folder renamed into another folder takes its subtree",
     0,
     {{{{R_OLD_NAME, DIR_ATTR, B, A, "b"}, {R_NEW_NAME, DIR_ATTR, B, C, "bb"}},
       {{'d', "\\a\\b", false}, {'d', "\\c\\bb", true}, {'f', "\\c\\bb\\y.txt", true}}}}},
    {"a folder turning hidden leaves with its subtree and comes back alone",
     EX_HIDDEN,
     {{{{R_BASIC_INFO | R_CLOSE, DIR_ATTR | HIDDEN, B, A, "b"}},
       {{'d', "\\a\\b", false}, {'x', "y.txt", false}}},
      {{{R_BASIC_INFO | R_CLOSE, DIR_ATTR, B, A, "b"}},
       {{'d', "\\a\\b", true, ANY, RECORD_DATE},
        {'x', "y.txt", false},
        {'d', "\\a", true, ANY, PARENT_DATE}}}}},
    {"a file turning hidden leaves and comes back",
     EX_HIDDEN,
     {{{{R_BASIC_INFO | R_CLOSE, FILE_ATTR | HIDDEN, F_A, A, "a.txt"}}, {{'f', "\\a\\a.txt", false}}},
      {{{R_BASIC_INFO | R_CLOSE, FILE_ATTR, F_A, A, "a.txt", 1}}, {{'f', "\\a\\a.txt", true, 1}}}}},
    {"a hidden system root stays",
     EX_HIDDEN | EX_SYSTEM,
     {{{{R_BASIC_INFO | R_CLOSE, DIR_ATTR | HIDDEN | SYSTEM, ROOT, ROOT, "."}},
       {{'d', "", true}, {'d', "\\a", true}, {'f', "\\a\\b\\y.txt", true}}}}},
    {"records under an unknown parent add nothing",
     0,
     {{{{R_CREATE | R_CLOSE, FILE_ATTR, F_NEW, UNKNOWN, "lost.txt"},
        {R_CREATE | R_CLOSE, DIR_ATTR, NEW_DIR, UNKNOWN, "lost dir"},
        {R_BASIC_INFO | R_CLOSE, DIR_ATTR, NEW_DIR, UNKNOWN, "lost dir"}},
       {{'x', "lost.txt", false}, {'x', "lost dir", false}}}}},
    {"a data change updates the file and its parent and adds nothing",
     0,
     {{{{R_DATA_EXTEND | R_CLOSE, FILE_ATTR, F_A, A, "a.txt", 500},
        {R_DATA_EXTEND | R_CLOSE, FILE_ATTR, F_NEW, A, "gone.txt", 7},
        {R_DATA_EXTEND | R_CLOSE, FILE_ATTR, F_X, UNKNOWN, "far.txt", 7},
        {R_DATA_EXTEND | R_CLOSE, DIR_ATTR, NEW_DIR, C, "gone dir"}},
       {{'f', "\\a\\a.txt", true, 500, RECORD_DATE},
        {'d', "\\a", true, 505, PARENT_DATE},
        {'x', "gone.txt", false},
        {'x', "far.txt", false},
        {'x', "gone dir", false}}}}},
    {"a file renamed to an excluded name leaves",
     EX_TMP,
     {{{{R_OLD_NAME, FILE_ATTR, F_A, A, "a.txt"}, {R_NEW_NAME, FILE_ATTR, F_A, A, "a.tmp"}},
       {{'f', "\\a\\a.txt", false}, {'x', "a.tmp", false}, {'d', "\\a", true, 5}}}}},
    {"a file renamed to a hidden item leaves its old folder",
     EX_HIDDEN,
     {{{{R_OLD_NAME, FILE_ATTR, F_A, A, "a.txt"}, {R_NEW_NAME, FILE_ATTR | HIDDEN, F_A, C, "a.txt"}},
       {{'f', "\\a\\a.txt", false}, {'f', "\\c\\a.txt", false}, {'d', "\\a", true, 5, PARENT_DATE}}}}},
    {"a new name whose old half was filtered out is added, an earlier rename's file stays",
     EX_TMP,
     {{{{R_OLD_NAME, FILE_ATTR, F_R, C, "r.doc"}, {R_NEW_NAME, FILE_ATTR, F_R, C, "r-old.doc"}},
       {{'f', "\\c\\r.doc", false}, {'f', "\\c\\r-old.doc", true}}},
      {{{R_CREATE | R_CLOSE, FILE_ATTR, F_NEW, C, "r.doc"}}, {{'f', "\\c\\r.doc", true}}},
      {{{R_NEW_NAME, FILE_ATTR, F_X, C, "final.doc"}},
       {{'f', "\\c\\r.doc", true}, {'f', "\\c\\r-old.doc", true}, {'f', "\\c\\final.doc", true}}}}},
    {"a new name of another item keeps the remembered old name for its own",
     0,
     {{{{R_OLD_NAME, FILE_ATTR, F_R, C, "r.doc"}, {R_NEW_NAME, FILE_ATTR, F_X, C, "final.doc"}},
       {{'f', "\\c\\r.doc", true}, {'f', "\\c\\final.doc", true}}},
      {{{R_NEW_NAME, FILE_ATTR, F_R, A, "r-old.doc"}},
       {{'f', "\\c\\r.doc", false}, {'f', "\\a\\r-old.doc", true}}}}},
    {"a folder's new name is found by id and leaves a file's remembered rename alone",
     0,
     {{{{R_OLD_NAME, FILE_ATTR, F_A, A, "a.txt"}, {R_NEW_NAME, DIR_ATTR, B, C, "moved"}},
       {{'f', "\\a\\a.txt", true}, {'d', "\\a\\b", false}, {'f', "\\c\\moved\\y.txt", true}}},
      {{{R_NEW_NAME, FILE_ATTR, F_A, A, "a2.txt"}},
       {{'f', "\\a\\a.txt", false}, {'f', "\\a\\a2.txt", true}}}}},
    {"a folder renamed to a hidden folder leaves with its subtree",
     EX_HIDDEN,
     {{{{R_OLD_NAME, DIR_ATTR, B, A, "b"}, {R_NEW_NAME, DIR_ATTR | HIDDEN, B, A, "b2"}},
       {{'d', "\\a\\b", false}, {'x', "b2", false}, {'x', "y.txt", false}}}}},
    {"a folder's new name without its folder adds the folder",
     0,
     {{{{R_NEW_NAME, DIR_ATTR, NEW_DIR, C, "in"}}, {{'d', "\\c\\in", true}}}}},
};

}  // namespace

TEST(JournalApply, QueuedRecordsChangeTheDbAsTheirReasonsSay)
{
    for (const Volume &v : volumes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << v.what << ": " << c.what);
            ApplyFixture f(v, c.exclude);
            ASSERT_NE(nullptr, f.db);
            for (size_t n = 0; n < c.batches.size(); n++) {
                SCOPED_TRACE(testing::Message() << "batch " << n + 1);
                f.apply(c.batches[n].records);
                // An applied batch must leave nothing queued, or its rest would mix with the next
                // batch.
                EXPECT_EQ(nullptr,
                          f.volume.type == DB_INDEX_NTFS ? f.db->ntfs_usn_first : f.db->refs_usn_first);
                for (const Has &h : c.batches[n].after) f.expect(h);
                f.expect_consistent();
            }
            // Stops at the first failing case, since the EXPECT checks alone would let the loops
            // go on.
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Records that come while another job holds the db wait for it; the ready procedure then starts
// the apply jobs, which keep the queue order.
TEST(JournalApply, RecordsQueuedDuringAJobAreAppliedAfterItInOrder)
{
    const Volume &ntfs = volumes[0];
    const Volume &refs = volumes[2];
    ui_thread_init();
    fixture_spec spec = apply_spec(ntfs);
    fixture_spec refs_spec = apply_spec(refs);
    spec.indexes.push_back(refs_spec.indexes[0]);
    for (fixture_item item : refs_spec.items) {
        // The items were made for a db with a single volume; without this they would be placed
        // under the NTFS index instead of the second one.
        item.index = 1;
        spec.items.push_back(item);
    }
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    // One monitor for each volume, as each remembers its own pending rename.
    db_monitor ntfs_monitor{}, refs_monitor{};
    ntfs_monitor.index = static_cast<db_index_volume *>(_db_index_get(db, 0));
    refs_monitor.index = static_cast<db_index_volume *>(_db_index_get(db, 1));
    live_search live = live_search_open(db, "", 0);

    TestJob job;
    job.db = db;
    job.start();
    // The order shows in the result: the first f.txt moves to \c\g.txt, then a second f.txt of
    // size 6 takes its place. Only the second has a size, so finding 6 at \a\f.txt proves which
    // one it is.
    const Rec ntfs_records[] = {
        {R_CREATE | R_CLOSE, FILE_ATTR, F_NEW, A, "f.txt"},
        {R_OLD_NAME, FILE_ATTR, F_NEW, A, "f.txt"},
        {R_NEW_NAME, FILE_ATTR, F_NEW, C, "g.txt"},
        {R_CREATE | R_CLOSE, FILE_ATTR, F_X, A, "f.txt", 6},
    };
    for (const Rec &r : ntfs_records) queue_record(db, ntfs, &ntfs_monitor, r);
    // Applied in reverse, the create would come last and leave e.txt behind.
    const Rec refs_records[] = {
        {R_CREATE | R_CLOSE, FILE_ATTR, F_NEW, A, "e.txt"},
        {R_DELETE | R_CLOSE, FILE_ATTR, F_NEW, A, "e.txt"},
        {R_CREATE | R_CLOSE, DIR_ATTR, NEW_DIR, C, "n"},
    };
    for (const Rec &r : refs_records) queue_record(db, refs, &refs_monitor, r);
    // The job still holds the db, so these calls must return with both queues untouched; the
    // checks below confirm it.
    _db_monitor_ntfs_process_usn_records(db);
    _db_monitor_refs_process_usn_records(db);
    EXPECT_NE(nullptr, db->ntfs_usn_first);
    EXPECT_NE(nullptr, db->refs_usn_first);
    EXPECT_EQ(nullptr, find_record(db, "C:\\a\\f.txt", false));

    job.release_now();
    // Messages must be pumped here for the ready procedure to run. Empty queues alone are not
    // enough, as a job that took the records may still be pending; the lock guards only the
    // reading of the queue heads.
    EXPECT_TRUE(pump_until([&] {
        EnterCriticalSection(&db->monitor_lock);
        bool drained = !db->ntfs_usn_first && !db->refs_usn_first;
        LeaveCriticalSection(&db->monitor_lock);
        return drained && db->pending_jobs == 0;
    }));
    _db_wait(db, "test");
    EXPECT_NE(nullptr, find_record(db, "C:\\c\\g.txt", false));
    void *f = find_record(db, "C:\\a\\f.txt", false);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(6u, _db_file_get_size(db, f));
    EXPECT_EQ(nullptr, find_record(db, "E:\\a\\e.txt", false));
    EXPECT_NE(nullptr, find_record(db, "E:\\c\\n", true));
    std::string report;
    EXPECT_TRUE(db_check(db, &report)) << report;
    EXPECT_EQ("", fresh_search_diff(db, {live}));

    db_destroy_query(live.query);
    if (ntfs_monitor.rename_name) mem_free(ntfs_monitor.rename_name);
    if (refs_monitor.rename_name) mem_free(refs_monitor.rename_name);
    db_fixture_free(db);
}

}  // namespace db_monitor_apply_test
