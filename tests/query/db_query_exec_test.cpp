// The search job, its drivers and the executors: the executors against the evaluator on
// generated programs, thread counts, pre-passes that borrow record fields, the sort choice and
// the job's roads.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_eval.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_exec.h"
#include "query/db_query_match.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query/db_query_search.h"
#include "query/db_query_search_internal.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_query_exec_test {

namespace {

using Items = std::vector<void *>;

// Searches by text and pumps until the job is done, so the programs and results in the query are
// complete on return. A fatal assertion leaves only this helper: the failure is recorded, but the
// calling test goes on.
void run_search(db_query *q, const std::string &text, int match_case = 0, int word = 0, int path = 0,
                int diac = 0, int sort = 0, int want_totals = 0)
{
    db_query_search(q, match_case, word, path, diac, 0, 0, 1, text.c_str(), 0, "", sort, 0, 0, want_totals);
    ASSERT_TRUE(pump_until_idle(q->db)) << text;
}

// Starts the search job on the programs already in the query, as db_query_search does.
void run_job(db_query *q, int32_t requested_sort = 0)
{
    struct db *db = q->db;
    // An earlier job has to be over before its results are cleared and the job fields are written
    // again.
    _db_wait(db, "test");
    _db_query_clear_results(q);
    q->requested_sort = requested_sort;
    // A cancel flag left at 1 would end the job with empty results.
    _db_query_flag_store(&q->cancel_search, 0);
    // The job is booked before its thread starts. With pending_jobs raised first, pump_until_idle
    // cannot take the database for idle while the thread is still coming up.
    db->pending_jobs++;
    db->job_query = q;
    db->job_kind = 0;
    db->job_thread = os_thread_create(_db_query_search_thread_proc, q);
    ASSERT_TRUE(pump_until_idle(db));
}

// The executor over blocks [first, first + count) of the array.
Items run_unit(db_query *q, bool folder, const block_array *source, int32_t first, int32_t count,
               const uint8_t *empty_marks = nullptr)
{
    // Fills in by hand what a driver gives to one thread and runs the slice function on the
    // calling thread, so the executor is tested apart from any splitting.
    db_search_unit unit = {};
    unit.query = q;
    block_array_init(&unit.results);
    // The unit points into itself here, so it must not be copied or moved from now on.
    unit.out = &unit.results;
    unit.source = source;
    unit.first_block = first;
    unit.block_count = count;
    unit.empty_marks = empty_marks;
    if (folder) {
        _db_query_search_folder_slice(&unit);
    } else {
        _db_query_search_file_slice(&unit);
    }
    // The item pointers are copied out before the array that holds them is released; the records
    // themselves belong to the database.
    Items items = items_of(&unit.results);
    block_array_kill(&unit.results);
    return items;
}

// The executor over n contiguous slices, joined in order.
Items run_split(db_query *q, bool folder, const block_array *source, int32_t n)
{
    Items all;
    const int32_t blocks = source->block_count;
    for (int32_t i = 0; i < n; i++) {
        // Neighbouring slices share a bound, so no block is skipped or searched twice. Seven
        // blocks in three slices give [0, 2), [2, 4) and [4, 7). With fewer blocks than slices
        // some slices are empty, which the executor has to take as well.
        const int32_t first = blocks * i / n, last = blocks * (i + 1) / n;
        Items part = run_unit(q, folder, source, first, last - first);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The reference result: asks the evaluator about one record after the other in the order of the
// array, so that the list can be compared with an executor's position by position.
Items evaluate(db_query *q, bool folder, const block_array *source)
{
    Items out;
    for (void *item : items_of(source)) {
        if (folder ? _db_query_match_folder(q, item, 0) : _db_query_match_file(q, item, 0))
            out.push_back(item);
    }
    return out;
}

// Names the first position at which the two lists differ, with a dash for a list that has already
// ended, and returns an empty text for equal lists. Full paths make a mismatch readable where
// addresses would not.
std::string describe_difference(const Items &expected, const Items &found)
{
    for (size_t i = 0; i < std::max(expected.size(), found.size()); i++) {
        void *a = i < expected.size() ? expected[i] : nullptr;
        void *b = i < found.size() ? found[i] : nullptr;
        if (a != b) {
            return "at " + std::to_string(i) + ": evaluator " + (a ? full_path(a) : "-") + ", executor " +
                   (b ? full_path(b) : "-");
        }
    }
    return "";
}

// Hand-built ops for terms whose compilers have not landed.
db_query_op *new_op(db_query_op **head, db_query_op **tail, int32_t opcode, const void *operands = nullptr,
                    size_t size = 0)
{
    db_query_op *op =
        _db_query_op_new(head, tail, static_cast<int32_t>(sizeof(db_query_op) + size), opcode, 0);
    // The operands lie directly behind the op in the same allocation, so op + 1 is their address.
    // Ops without operands pass a null pointer and size 0 and skip the copy.
    if (size) memcpy(op + 1, operands, size);
    return op;
}

// A child: op: contains, ignoring ASCII case, over the children's names.
db_query_op *new_child(db_query_op **head, db_query_op **tail, const std::string &pattern, bool negated)
{
    // The operands are the matcher, a pointer-sized field left zero, and the pattern without a
    // terminator, since the matcher carries its length. The zero field has to be there, or the
    // pattern would start at the wrong offset.
    std::string operands(sizeof(db_query_matcher) + sizeof(void *), '\0');
    db_query_matcher matcher = {db_query_unbounded<utf8_contains_ascii_nocase>, nullptr, nullptr,
                                static_cast<int32_t>(pattern.size()), 0};
    memcpy(&operands[0], &matcher, sizeof(matcher));
    operands += pattern;
    return new_op(head, tail, negated ? 367 : 366, operands.data(), operands.size());
}

// Both bounds are inclusive, as the expectation for 2 to 5 children below shows. The pointer in
// front of them starts out null.
db_query_op *new_child_count(db_query_op **head, db_query_op **tail, int32_t opcode, int32_t minimum,
                             int32_t maximum)
{
    db_query_child_count_operands operands = {nullptr, minimum, maximum};
    return new_op(head, tail, opcode, &operands, sizeof(operands));
}

// Orders by bytes, so case counts. If one text is the beginning of the other, the shorter comes
// first: a before ab, and the empty entry before all others.
int compare_bytes(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    int r = memcmp(a, b, static_cast<size_t>(std::min(a_length, b_length)));
    if (r) return r;
    return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

db_query_op *new_filelist(db_query_op **head, db_query_op **tail, const std::string &text, bool negated)
{
    db_query_filelist_operands operands = {};
    operands.compare = compare_bytes;
    operands.text_length = static_cast<int32_t>(text.size());
    std::string bytes(reinterpret_cast<const char *>(&operands), sizeof(operands));
    bytes += text;
    bytes += '\0';
    // A backslash anywhere in the list selects the opcode that also looks at full paths. The
    // opcode is 384, plus 1 for paths, plus 2 for a negated list: abc gives 384, abc negated 386,
    // and a negated list with a path 387.
    const bool paths = text.find('\\') != std::string::npos;
    return new_op(head, tail, 384 + (paths ? 1 : 0) + (negated ? 2 : 0), bytes.data(), bytes.size());
}

// Replaces both programs.
void set_programs(db_query *q, const std::function<void(db_query_op **, db_query_op **)> &folder,
                  const std::function<void(db_query_op **, db_query_op **)> &file)
{
    // The old programs are freed first. A null function leaves its side without a program.
    _db_query_free_ops(q);
    if (folder) folder(&q->folder_ops, &q->folder_ops_tail);
    if (file) file(&q->file_ops, &q->file_ops_tail);
}

// Each record's name-length byte and parent field.
uint64_t record_checksum(struct db *db)
{
    // Covers the two fields a pre-pass could leave changed: the parent in the first 8 bytes of a
    // record and the name length in the byte behind it. Multiplying after each XOR makes the sum
    // depend on the order, so two records that swapped their values show up too.
    uint64_t sum = 1469598103934665603ull;
    for (const block_array *a : {&db->folder_name_array, &db->file_name_array}) {
        for (void *item : items_of(a)) {
            uint64_t parent;
            memcpy(&parent, item, sizeof(parent));
            sum = (sum ^ static_cast<uint8_t *>(item)[8]) * 1099511628211ull;
            sum = (sum ^ parent) * 1099511628211ull;
        }
    }
    return sum;
}

// One database and one query without a callback, shared by the helpers. Tests fill the query's
// programs through run_search or set_programs and then run the job or single executor slices on
// them.
class QueryExec : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        db_ = query_fixture_build();
        ASSERT_NE(nullptr, db_);
        q_ = db_query_create(db_, 0, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Events still queued may refer to the query, so they are delivered before it is
        // destroyed; the query in turn goes before the database it points to.
        pump_queued();
        db_destroy_query(q_);
        db_fixture_free(db_);
    }
    // Both executors on one unit and on 2 to 4 slices against the evaluator.
    void check_against_evaluator(const std::string &what)
    {
        // Works on whatever programs the query holds at the moment. The lists are compared as
        // vectors, so a right set of records in a wrong order fails as well.
        for (bool folder : {true, false}) {
            const block_array *source = folder ? &db_->folder_name_array : &db_->file_name_array;
            const Items expected = evaluate(q_, folder, source);
            const Items whole = run_unit(q_, folder, source, 0, source->block_count);
            EXPECT_EQ(expected, whole)
                << what << (folder ? " folders " : " files ") << describe_difference(expected, whole);
            for (int32_t n = 2; n <= 4; n++) {
                const Items split = run_split(q_, folder, source, n);
                EXPECT_EQ(expected, split)
                    << what << " in " << n << (folder ? " folder" : " file") << " slices";
            }
        }
    }
    struct db *db_ = nullptr;
    db_query *q_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The executors against the evaluator

TEST_F(QueryExec, ExecutorsAgreeWithTheEvaluatorOnGeneratedPrograms)
{
    const char *const terms[] = {"abc",
                                 "report",
                                 "r\xC3\xA9sum\xC3\xA9",
                                 "txt",
                                 "a*",
                                 "*.txt",
                                 "r?p*",
                                 "*bc*",
                                 "C:\\q\\",
                                 "D:\\data\\",
                                 "\\abc",
                                 "projects\\",
                                 "\\data\\",
                                 "wfn:readme.txt",
                                 "regex:^r.*t",
                                 "ext:txt;gz",
                                 "ext:;txt",
                                 "root:",
                                 "dupe:",
                                 "namepartdupe:",
                                 "sizedupe:",
                                 "dmdupe:",
                                 "file:",
                                 "folder:q",
                                 "\\\\srv",
                                 "kelvin",
                                 "l",
                                 "x.",
                                 "size:>150",
                                 "size:100..200",
                                 "size:unknown",
                                 "dm:<2020",
                                 "dm:>dc:",
                                 "dm:dc:",
                                 "dc:<=dm:",
                                 "dc:unknown",
                                 "attrib:a",
                                 "fsi:1..2",
                                 "len:5..9",
                                 "path:len:12..40",
                                 "depth:2..3",
                                 "infolder:C:\\q",
                                 "infolder:D:\\data\\projects\\src",
                                 "infolder:c:\\q\\abc",
                                 "startwith:re",
                                 "path:startwith:c:\\q\\a",
                                 "endwith:.txt",
                                 "type:file",
                                 "type:fold",
                                 "filelistfilename:query",
                                 "frn:0x10001"};  // the builder numbers NTFS folders from 0x10000 on
    // The seed is fixed, so each run of the test draws the same programs and a failure can be
    // repeated; its message carries the search text and the options.
    std::mt19937 random(20240611);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto term = [&]() {
        std::string t = terms[pick(std::size(terms))];
        // One term in four is negated.
        if (pick(4) == 0) t = "!" + t;
        return t;
    };
    for (int round = 0; round < 100; round++) {
        std::string text;
        // Builds one to three parts, joined by a bar in one case of three and by a space
        // otherwise. One part in six is a bracketed pair, so a text can look like "!abc <txt | a*>
        // | root:".
        const size_t count = 1 + pick(3);
        for (size_t i = 0; i < count; i++) {
            if (i) text += pick(3) == 0 ? " | " : " ";
            if (pick(6) == 0) {
                text += "<" + term() + " | " + term() + ">";
            } else {
                text += term();
            }
        }
        // The four bits are, from the lowest, match case, whole word, path and diacritics. An
        // option value of 5 means match case and path.
        const int options = static_cast<int>(pick(16));
        // Only the programs that the search leaves in the query matter here: the check runs the
        // executors on them again and does not look at the search's own results.
        run_search(q_, text, options & 1, (options >> 1) & 1, (options >> 2) & 1, (options >> 3) & 1);
        check_against_evaluator(text + " options " + std::to_string(options));
    }
    // An opcode outside the catalogue, alone and behind another term.
    struct Case {
        const char *name;
        std::function<void(db_query_op **, db_query_op **)> folder, file;
    };
    const Case cases[] = {
        {"unknown opcode", [](db_query_op **h, db_query_op **t) { new_op(h, t, 400); },
         [](db_query_op **h, db_query_op **t) {
             db_query_op *a = new_op(h, t, 0);
             // Op 0 accepts each record and match_next is where an accepted record goes on, so
             // every file reaches the unknown opcode instead of being turned away before it.
             a->match_next = new_op(h, t, 400);
         }},
    };
    for (const Case &c : cases) {
        set_programs(q_, c.folder, c.file);
        check_against_evaluator(c.name);
    }
    _db_query_free_ops(q_);
}

TEST_F(QueryExec, CancelledOrEmptyUnitsReturnFinishedArrays)
{
    // Leaves programs that do find records, so that an empty result below can only come from the
    // condition of the case.
    run_search(q_, "a");
    struct Case {
        bool cancel;
        int32_t block_count;
        bool null_program;
    };
    // A block count of -1 stands for the whole array. The rows are a cancel flag set beforehand, a
    // unit of zero blocks, and a query without programs.
    const Case cases[] = {{true, -1, false}, {false, 0, false}, {false, -1, true}};
    for (const Case &c : cases) {
        // The programs are set aside, not freed, and put back at the end of the round, so the
        // query keeps owning them and the next round starts from the same state.
        db_query_op *saved_folder = q_->folder_ops, *saved_file = q_->file_ops;
        if (c.null_program) q_->folder_ops = q_->file_ops = nullptr;
        _db_query_flag_store(&q_->cancel_search, c.cancel ? 1 : 0);
        for (bool folder : {true, false}) {
            const block_array *source = folder ? &db_->folder_name_array : &db_->file_name_array;
            Items found =
                run_unit(q_, folder, source, 0, c.block_count < 0 ? source->block_count : c.block_count);
            EXPECT_TRUE(found.empty());
        }
        _db_query_flag_store(&q_->cancel_search, 0);
        q_->folder_ops = saved_folder;
        q_->file_ops = saved_file;
    }
}

// ---------------------------------------------------------------------------------------------
// Thread counts

namespace {

// A loaded database of one NTFS index of C:, without items yet.
fixture_spec ntfs_spec()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = 0;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{exec-threads}\\";
    spec.indexes = {ntfs};
    return spec;
}

struct db *generated_db(int32_t files, uint32_t seed)
{
    // The seed and the number of files determine the tree, so a test can count on its size. The
    // caller releases the database with db_fixture_free.
    fixture_spec spec = ntfs_spec();
    fixture_generate(&spec, 0, "C:", seed, std::max(10, files / 16), files);
    return db_fixture_build(spec);
}

}  // namespace

TEST(QueryExecThreads, EverySplitGivesTheSameResultArrays)
{
    ui_thread_init();
    struct Size {
        int32_t files;
        int32_t blocks;  // of the file name array; 0: at least 49
    };
    // 7600 files fill 16 blocks of the name array, 8100 fill 17, and 50000 fill at least 49. The
    // assertions in the loop stop the test if a row no longer has the block count it was picked
    // for.
    const Size sizes[] = {{7600, 16}, {8100, 17}, {50000, 0}};
    for (const Size &size : sizes) {
        struct db *db = generated_db(size.files, 7);
        ASSERT_NE(nullptr, db);
        if (size.blocks) {
            ASSERT_EQ(size.blocks, db->file_name_array.block_count) << size.files;
        } else {
            ASSERT_GE(db->file_name_array.block_count, 49);
        }
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        for (const char *text : {"a", "ko", "*.jpg", "!e", "root: | ab", "regex:^[a-k]"}) {
            std::vector<Items> folders, files;
            for (uint32_t processors : {1u, 2u, 3u, 4u}) {
                ScopedValue<uint32_t> p(os_processor_count, processors);
                // A limit of 1 makes the first run single-threaded, while 0 leaves the number of
                // threads to the processor count. Both settings return to their old values at the
                // end of each round.
                ScopedValue<int32_t> m(max_threads, processors == 1 ? 1 : 0);
                run_search(q, text);
                folders.push_back(items_of(&q->folder_results));
                files.push_back(items_of(&q->file_results));
            }
            {
                // An uneven split: three threads over a block count that three does not divide.
                ScopedValue<uint32_t> p(os_processor_count, 8);
                // With three threads, 16 blocks leave one over and 17 leave two, so the slices
                // cannot all be equal.
                ScopedValue<int32_t> m(max_threads, 3);
                run_search(q, text);
                folders.push_back(items_of(&q->folder_results));
                files.push_back(items_of(&q->file_results));
            }
            for (size_t i = 1; i < files.size(); i++) {
                // Run 0, on one thread, is the reference. The order has to be the same too, which
                // holds only if the parts of the threads are joined in the order of their blocks.
                EXPECT_EQ(folders[0], folders[i]) << text << " run " << i;
                EXPECT_EQ(files[0], files[i]) << text << " run " << i;
            }
            // Runs that agree could still share a mistake, so the first one is also held against
            // the evaluator.
            EXPECT_EQ(evaluate(q, false, &db->file_name_array), files[0]) << text;
        }
        pump_queued();
        db_destroy_query(q);
        db_fixture_free(db);
    }
}

// Two databases searched at the same time: one split takes the parked helper threads, the other
// pooled ones; each finds what the evaluator finds, round after round.
TEST(QueryExecThreads, SearchesOfTwoDatabasesAtOnceEachFindTheirOwn)
{
    ui_thread_init();
    ScopedValue<uint32_t> p(os_processor_count, 4);
    ScopedValue<int32_t> m(max_threads, 0);
    // The databases differ in seed and size and have records of their own, so a result that
    // strayed from one search into the other could not compare equal.
    struct db *dbs[2] = {generated_db(50000, 7), generated_db(40000, 9)};
    ASSERT_NE(nullptr, dbs[0]);
    ASSERT_NE(nullptr, dbs[1]);
    db_query *queries[2] = {db_query_create(dbs[0], 0, nullptr, nullptr),
                            db_query_create(dbs[1], 0, nullptr, nullptr)};
    for (const char *text : {"a", "ko", "*.jpg", "!e"}) {
        // Both searches are started before either is waited for, which lets their jobs overlap.
        for (db_query *q : queries) db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text, 0, "", 0, 0, 0, 0);
        for (int i = 0; i < 2; i++) {
            // Being idle is a matter of each database, so each one is waited for separately before
            // the results of its query are read.
            ASSERT_TRUE(pump_until_idle(dbs[i])) << text;
            EXPECT_EQ(evaluate(queries[i], false, &dbs[i]->file_name_array),
                      items_of(&queries[i]->file_results))
                << text << " database " << i;
            EXPECT_EQ(evaluate(queries[i], true, &dbs[i]->folder_name_array),
                      items_of(&queries[i]->folder_results))
                << text << " database " << i;
        }
    }
    pump_queued();
    for (int i = 0; i < 2; i++) {
        db_destroy_query(queries[i]);
        db_fixture_free(dbs[i]);
    }
}

// type: on one thread and on four, over files whose extensions come in many spellings: each case
// variant, none, a bare dot, non-ASCII, and more distinct ones than the search's own table of type
// names keeps, so that both of its roads run. The evaluator, which asks the query's cache for each
// file, is the oracle, and every spelling lands on the one cache entry of its folded extension.
TEST(QueryExecThreads, TypeSearchesFindWhatTheCachedTypeNamesSay)
{
    ui_thread_init();
    os_system_image_list_init();
    fixture_spec spec = ntfs_spec();
    spec.items.push_back(fixture_folder("C:\\t"));
    const char *const spellings[] = {".txt", ".TXT", ".Txt",          ".doc",          ".DOC",
                                     "",     ".",    ".\xC3\x84rger", ".\xC3\xA4RGER", ".tar.gz"};
    // Collects the distinct extensions after lowering, to know how many entries the query's cache
    // should hold at the end.
    std::set<std::string> folded;
    for (int32_t i = 0; i < 24000; i++) {
        // Each fourth file gets a numbered extension. As i is a multiple of 4 there, i % 8000
        // takes 2000 different values, each used three times over the 24000 files. The others go
        // through the ten spellings: file 4 ends in .e4, while file 5 has no extension.
        std::string extension = i % 4 ? spellings[i % std::size(spellings)] : ".e" + std::to_string(i % 8000);
        spec.items.push_back(fixture_file("C:\\t\\f" + std::to_string(i) + extension));
        // Only what follows the last dot counts: .tar.gz gives gz, and both a bare dot and no dot
        // at all give the empty extension.
        std::string lower = extension.empty() ? "" : extension.substr(extension.rfind('.') + 1);
        utf8_buf buf;
        utf8_buf_init(&buf);
        // Lowers by UTF-8 characters, not bytes, so that the two spellings with a non-ASCII first
        // letter become one.
        utf8_buf_copy_lower_counted(&buf, lower.c_str(), static_cast<int32_t>(lower.size()));
        folded.insert(buf.buf);
        utf8_buf_kill(&buf);
    }
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    // Fails early if the files no longer fill more than 16 blocks, the size that the comparison of
    // one and four threads counts on.
    ASSERT_GT(db->file_name_array.block_count, 16);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    for (const char *text : {"type:text", "!type:doc", "type:file ko | f1", "type:\xC3\xA4rger"}) {
        std::vector<Items> files;
        for (uint32_t processors : {1u, 4u}) {
            ScopedValue<uint32_t> p(os_processor_count, processors);
            ScopedValue<int32_t> m(max_threads, processors == 1 ? 1 : 0);
            run_search(q, text);
            files.push_back(items_of(&q->file_results));
            // The table of type names lives only as long as the search; the query must not hold a
            // pointer to it once the job is done.
            EXPECT_EQ(nullptr, q->type_memo) << text;
        }
        EXPECT_EQ(files[0], files[1]) << text;
        EXPECT_EQ(evaluate(q, false, &db->file_name_array), files[0]) << text;
    }
    // The 2000 numbered extensions and the five others (txt, doc, the empty one, the non-ASCII one
    // and gz) make 2005 entries, however many spellings and threads asked for them.
    EXPECT_EQ(static_cast<int32_t>(folded.size()), q->extension_cache.count);
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

// ---------------------------------------------------------------------------------------------
// Pre-passes

namespace {

// The direct children of one folder, counted from the parent fields before any job runs and used
// to work out what the pre-passes should find.
struct Children {
    int32_t folders = 0;
    int32_t files = 0;
    bool matching = false;
};

}  // namespace

TEST_F(QueryExec, PrePassesDecideFromTheTreeAndLeaveRecordsUnchanged)
{
    // Taken before the first job, as the state that every later run has to restore.
    const uint64_t before = record_checksum(db_);
    std::map<const void *, Children> children;
    for (void *f : items_of(&db_->folder_name_array)) {
        // Indexing the map creates an entry of zeros, so folders without children are in it too.
        children[f];
        // A top folder has no parent and counts as nobody's child.
        if (void *p = _db_item_get_parent(f)) children[p].folders++;
    }
    for (void *f : items_of(&db_->file_name_array)) {
        if (void *p = _db_item_get_parent(f)) children[p].files++;
    }
    // Finds the answer the slow way, by going through both arrays for each folder, so it shares
    // nothing with the pre-pass it checks. Names are lowered because the child op ignores ASCII
    // case; part has to be given in lower case.
    auto has_child_named = [&](const void *folder, const std::string &part) {
        for (const block_array *a : {&db_->folder_name_array, &db_->file_name_array}) {
            for (void *item : items_of(a)) {
                if (_db_item_get_parent(item) != folder) continue;
                std::string name(_db_item_get_name(item), _db_item_get_name_length(item));
                // The cast keeps bytes above 127, as in UTF-8 names, from reaching tolower as
                // negative values, for which it is undefined.
                for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                if (name.find(part) != std::string::npos) return true;
            }
        }
        return false;
    };
    using Expect = std::function<bool(const void *item, bool folder)>;
    struct Case {
        const char *name;
        std::function<void(db_query_op **, db_query_op **)> folder, file;
        Expect expect;
    };
    // This helper and the next two return functions that build their op later, when set_programs
    // passes the query's head and tail. They capture by value because their own arguments are gone
    // by then.
    auto counts = [&](int32_t opcode, int32_t minimum, int32_t maximum) {
        return [=](db_query_op **h, db_query_op **t) { new_child_count(h, t, opcode, minimum, maximum); };
    };
    auto empty = [&](int32_t opcode) {
        return [=](db_query_op **h, db_query_op **t) { new_op(h, t, opcode); };
    };
    auto list = [&](const std::string &text, bool negated = false) {
        return [=](db_query_op **h, db_query_op **t) { new_filelist(h, t, text, negated); };
    };
    // Compares whole names with case, as compare_bytes does for the entries of a list.
    auto name_is = [](const void *item, std::initializer_list<const char *> names) {
        std::string name(_db_item_get_name(item), _db_item_get_name_length(item));
        for (const char *n : names) {
            if (name == n) return true;
        }
        return false;
    };
    // Each row gives the folder program, the file program and an expectation worked out from the
    // tree. Opcode 1 as the file program stands for a term that no file can match, as with
    // child:abc.
    const Case cases[] = {
        {"empty:", empty(194), empty(194),
         [&](const void *i, bool f) { return f && children[i].folders == 0 && children[i].files == 0; }},
        {"!empty:", empty(195), empty(195),
         [&](const void *i, bool f) { return !f || children[i].folders || children[i].files; }},
        {"child:abc", [](db_query_op **h, db_query_op **t) { new_child(h, t, "abc", false); }, empty(1),
         [&](const void *i, bool f) { return f && has_child_named(i, "abc"); }},
        {"!child:abc", [](db_query_op **h, db_query_op **t) { new_child(h, t, "abc", true); },
         [](db_query_op **h, db_query_op **t) { new_child(h, t, "abc", true); },
         [&](const void *i, bool f) { return !f || !has_child_named(i, "abc"); }},
        {"childcount:2-5", counts(368, 2, 5), counts(368, 2, 5),
         [&](const void *i, bool f) {
             // Subfolders and files count together, and both bounds belong to the range: two and
             // five children match, one and six do not.
             int32_t n = children[i].folders + children[i].files;
             return f && n >= 2 && n <= 5;
         }},
        {"childfilecount:0", counts(370, 0, 0), counts(371, 0, 0),
         [&](const void *i, bool f) { return f ? children[i].files == 0 : false; }},
        {"!childfoldercount:1-1000", counts(373, 1, 1000), empty(1),
         [&](const void *i, bool f) { return f && children[i].folders == 0; }},
        {"filelist:a||readme.txt|", list("a||readme.txt|"), list("a||readme.txt|"),
         [&](const void *i, bool) {
             return name_is(i, {"a", "", "readme.txt"});
         }},
        {"filelist:C:\\q\\abc\\inside.txt|README", list("C:\\q\\abc\\inside.txt|README"),
         list("C:\\q\\abc\\inside.txt|README"),
         [&](const void *i, bool) {
             // In a list with paths, an entry with a backslash is matched against the full path,
             // while README is still matched against the name alone.
             return full_path(i) == "C:\\q\\abc\\inside.txt" || name_is(i, {"README"});
         }},
        {"filelist:abc (a folder's name)", list("abc"), list("abc"),
         [&](const void *i, bool) { return name_is(i, {"abc"}); }},
        {"!filelist:abc", list("abc", true), list("abc", true),
         [&](const void *i, bool) { return !name_is(i, {"abc"}); }},
    };
    for (const Case &c : cases) {
        set_programs(q_, c.folder, c.file);
        run_job(q_);
        for (bool folder : {true, false}) {
            Items expected;
            for (void *item : items_of(folder ? &db_->folder_name_array : &db_->file_name_array)) {
                if (c.expect(item, folder)) expected.push_back(item);
            }
            Items found = items_of(folder ? &q_->folder_results : &q_->file_results);
            EXPECT_EQ(expected, found)
                << c.name << (folder ? " folders " : " files ") << describe_difference(expected, found);
        }
        // Checked after every case, so a field that was borrowed and not put back is reported with
        // the case that caused it. The full database check behind it looks beyond the two fields
        // in the checksum.
        EXPECT_EQ(before, record_checksum(db_)) << c.name;
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << c.name << ": " << report;
    }
    // The entries of a||b| as the driver lists them: three, sorted by the op's comparator.
    db_query_op *head = nullptr, *tail = nullptr;
    // The entries are given out of order, so that the sorting shows. The text b||a| yields the
    // empty entry, a and b; the bar at the end does not add a fourth.
    new_filelist(&head, &tail, "b||a|", false);
    _db_query_filelist_build(head);
    const db_query_filelist_operands *operands =
        reinterpret_cast<const db_query_filelist_operands *>(head + 1);
    ASSERT_EQ(3, operands->count);
    EXPECT_EQ("", std::string(operands->sorted[0]->text, operands->sorted[0]->length));
    EXPECT_EQ("a", std::string(operands->sorted[1]->text, operands->sorted[1]->length));
    EXPECT_EQ("b", std::string(operands->sorted[2]->text, operands->sorted[2]->length));
    // What the build step made hangs on the op's operands, so it is released before the op itself.
    _db_query_filelist_free(head);
    _db_query_op_free_list(head);
    // Pre-passes cut short by the cancel flag restore the records all the same.
    set_programs(
        q_,
        [](db_query_op **h, db_query_op **t) {
            // Three ops in one program that each depend on the children of a folder, so the cancel
            // meets several pre-passes instead of one.
            new_child(h, t, "a", false);
            new_child_count(h, t, 368, 0, 1);
            new_op(h, t, 194);
        },
        nullptr);
    // The driver is called directly because run_job would clear the flag before starting. The flag
    // is already set on entry, so nothing may be found, yet the records must come out as they went
    // in.
    _db_query_flag_store(&q_->cancel_search, 1);
    _db_query_search_folders(q_, &db_->folder_name_array);
    _db_query_flag_store(&q_->cancel_search, 0);
    EXPECT_EQ(before, record_checksum(db_));
    EXPECT_EQ(0, q_->folder_results.count);
    EXPECT_TRUE(db_check(db_));
    _db_query_free_ops(q_);
}

// ---------------------------------------------------------------------------------------------
// The job's roads

TEST(QueryJob, SortChoicePicksTheArraysTheLayoutKeeps)
{
    ui_thread_init();
    struct Case {
        uint32_t layout;
        int32_t requested;
        int32_t sort;
        // Members are named by pointers to members because the database they belong to is built
        // only later, with the layout of the row.
        block_array db::*folders;
        block_array db::*files;
        db_query_compare folder_compare, file_compare;
    };
    // Of a pair of sorts the even one is taken: a request for 5 gives 4 and one for 3 gives 2.
    // Requests 7, 8 and 10 find no array of their own in layout 0x2505 and fall back to the names,
    // sort 0. Where only the files have an array for the sort, as with 4 in that layout, the
    // folders are walked by name.
    const Case cases[] = {
        {0x2505, 4, 4, &db::folder_name_array, &db::file_size_array, _db_folder_compare_name,
         _db_file_compare_size},
        {0x2525, 5, 4, &db::folder_size_array, &db::file_size_array, _db_folder_compare_size,
         _db_file_compare_size},
        {0x2505, 8, 0, &db::folder_name_array, &db::file_name_array, _db_folder_compare_name,
         _db_file_compare_name},
        {0x6505, 6, 6, &db::folder_name_array, &db::file_extension_array, _db_folder_compare_name,
         _db_file_compare_extension},
        {0x2505, 7, 0, &db::folder_name_array, &db::file_name_array, _db_folder_compare_name,
         _db_file_compare_name},
        {0x2505, 3, 2, &db::folder_path_array, &db::file_path_array, _db_folder_compare_path,
         _db_file_compare_path},
        {0x2505, 12, 12, &db::folder_date_modified_array, &db::file_date_modified_array,
         _db_folder_compare_date_modified, _db_file_compare_date_modified},
        {0x2505, 10, 0, &db::folder_name_array, &db::file_name_array, _db_folder_compare_name,
         _db_file_compare_name},
    };
    for (const Case &c : cases) {
        struct db *db = query_fixture_build(c.layout);
        ASSERT_NE(nullptr, db);
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        q->requested_sort = c.requested;
        // Starts at 0, so that the 1 checked below must come from the choice itself.
        q->folders_first = 0;
        db_search_arrays arrays = _db_query_choose_sort(q);
        const std::string row = std::to_string(c.layout) + "/" + std::to_string(c.requested);
        EXPECT_EQ(c.sort, q->sort) << row;
        EXPECT_EQ(1, q->folders_first) << row;
        EXPECT_EQ(&(db->*c.folders), arrays.folders) << row;
        EXPECT_EQ(&(db->*c.files), arrays.files) << row;
        EXPECT_EQ(c.folder_compare, q->folder_compare) << row;
        EXPECT_EQ(c.file_compare, q->file_compare) << row;
        // The reversed comparators are the descending twins: they order any two records the
        // other way round.
        void *a = db->file_name_array.count > 1 ? block_array_get(&db->file_name_array, 0, nullptr, nullptr)
                                                : nullptr;
        void *b = block_array_get(&db->file_name_array, 1, nullptr, nullptr);
        EXPECT_EQ(q->file_compare(a, b) < 0, q->file_compare_reversed(a, b) > 0) << row;
        db_destroy_query(q);
        db_fixture_free(db);
    }
}

TEST(QueryJob, CountTakesTheFirstRecordsInDisplayOrder)
{
    ui_thread_init();
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder_index;
    folder_index.tops = {"C:\\t"};
    spec.indexes = {folder_index};
    // Four files with known sizes, 30, 10, 50 and 20, and one without a size, small enough to work
    // out counts and totals by hand.
    spec.items = {fixture_folder("C:\\t\\f1"),      fixture_file("C:\\t\\a.txt", 30),
                  fixture_file("C:\\t\\b.txt", 10), fixture_file("C:\\t\\c.txt", 50),
                  fixture_file("C:\\t\\d.txt", 20), fixture_file("C:\\t\\e.txt", FILE_INFO_NOT_AVAILABLE)};
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(2, db->folder_name_array.count);  // the top and f1
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    // Each program gets a count op of its own, but the limit of three holds for folders and files
    // together, as the rows below show.
    auto count3 = [](db_query_op **h, db_query_op **t) {
        db_query_count_operands operands = {3, 0, nullptr, nullptr};
        new_op(h, t, 334, &operands, sizeof(operands));
    };
    struct Case {
        int32_t requested;
        std::vector<std::string> folders, files;
        int32_t sort;
        int32_t folders_first;
    };
    // For request 0 the folders come first: two folders use up two of the three, which leaves room
    // for a.txt alone. For request 1 the order is reversed and the files come first, so e, d and c
    // take all three and no folder is left. A row without files gets its expected list from the
    // size array.
    const Case cases[] = {
        {0, {"C:\\t", "C:\\t\\f1"}, {"C:\\t\\a.txt"}, 0, 1},
        {5, {}, {}, 5, 0},
        {1, {}, {"C:\\t\\e.txt", "C:\\t\\d.txt", "C:\\t\\c.txt"}, 1, 0},
    };
    for (const Case &c : cases) {
        set_programs(q, count3, count3);
        // Which records are kept depends on the order in which they are met, so the search has to
        // go through them on one thread and in display order. The programs are built by hand, so
        // these flags are set by hand too.
        q->single_threaded = 1;
        q->needs_result_order = 1;
        run_job(q, c.requested);
        std::vector<std::string> folders, files;
        for (void *f : items_of(&q->folder_results)) folders.push_back(full_path(f));
        for (void *f : items_of(&q->file_results)) files.push_back(full_path(f));
        EXPECT_EQ(c.folders, folders) << c.requested;
        std::vector<std::string> expected_files = c.files;
        if (expected_files.empty()) {
            // The first three of the size array read backwards.
            Items sizes = items_of(&db->file_size_array);
            // Read from the array itself, so the row does not have to say where a file of unknown
            // size is sorted.
            for (size_t i = 0; i < 3; i++) expected_files.push_back(full_path(sizes[sizes.size() - 1 - i]));
        }
        EXPECT_EQ(expected_files, files) << c.requested;
        EXPECT_EQ(c.sort, q->sort) << c.requested;
        EXPECT_EQ(c.folders_first, q->folders_first) << c.requested;
    }
    // A lone op 0 copies the arrays; the totals skip unknown sizes but count their files.
    set_programs(
        q, [](db_query_op **h, db_query_op **t) { new_op(h, t, 0); },
        [](db_query_op **h, db_query_op **t) { new_op(h, t, 0); });
    q->keep_totals = 1;
    run_job(q);
    EXPECT_EQ(items_of(&db->folder_name_array), items_of(&q->folder_results));
    EXPECT_EQ(items_of(&db->file_name_array), items_of(&q->file_results));
    // Only the five files are counted, not the two folders. The size is 30 + 10 + 50 + 20 = 110;
    // e.txt has no known size and adds nothing.
    EXPECT_EQ(5, q->result_count);
    EXPECT_EQ(110u, q->result_size);
    EXPECT_EQ(1, q->sort_valid);
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

// Runs in a process of its own, so that its debug log goes into the directory that the test below
// reads. The exit code tells where it stopped: 2 if the database could not be built, 3 if a search
// did not finish.
TEST_CHILD(query_job_sort_log)
{
    debug_open_log(0);
    ui_thread_init();
    struct db *db = query_fixture_build(0x2505);
    if (!db) return 2;
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    for (int32_t sort : {4, 13, 8}) {
        // Marks in the log where each search begins, so that the SET SORT lines after it can be
        // told apart by request.
        debug_printf("requested %d\n", sort);
        db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "a", 0, "", sort, 0, 0, 0);
        if (!pump_until_idle(db)) return 3;
    }
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}

TEST(QueryJob, TheJobSearchesTheChosenArrays)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    RunResult result = run_child("query_job_sort_log", options);
    ASSERT_EQ(0u, result.exit_code);
    std::vector<std::string> sets;
    for (const std::string &line : read_debug_log(logs.path())) {
        // Keeps only the markers and the sort lines, so other output in the log cannot disturb the
        // comparison; the next line cuts off the line end.
        if (line.rfind("requested ", 0) != 0 && line.rfind("SET SORT ", 0) != 0) continue;
        sets.push_back(line.substr(0, line.find_first_of("\r\n")));
    }
    // The search walks the arrays it chose; the sort that follows flips 12 to 13 in place and sorts
    // by type on the general road.
    const std::vector<std::string> expected = {"requested 4", "SET SORT 4",    "requested 13",
                                               "SET SORT 12", "SET SORT 3 13", "requested 8",
                                               "SET SORT 0",  "SET SORT 4 8"};
    // Request 4 needs one line, because the array walked is already in the wanted order. Request
    // 13 walks the array of 12 and is then turned round. Request 8 has no array in this layout, so
    // the search walks the names and the found files are sorted afterwards.
    EXPECT_EQ(expected, sets);
}

}  // namespace db_query_exec_test
