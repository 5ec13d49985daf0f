// The search job and its drivers.
#include "query/db_query_search.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "services/event.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_exec.h"
#include "query/db_query_getters.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query/db_query_scan.h"
#include "query/db_query_sort.h"
#include "query/db_query_search_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Sort choice

struct db_sort_row {
    int32_t requested;  // the ascending id; its descending twin is requested + 1
    uint32_t flag;
    block_array db::*folders;
    block_array db::*files;
    db_query_compare folder_compare, folder_compare_reversed;
    db_query_compare file_compare, file_compare_reversed;
};

const db_sort_row sort_rows[] = {
    {2, DB_LAYOUT_FAST_PATH, &db::folder_path_array, &db::file_path_array, _db_folder_compare_path,
     _db_folder_compare_path_descending, _db_file_compare_path, _db_file_compare_path_descending},
    {4, DB_LAYOUT_FAST_SIZE, &db::folder_name_array, &db::file_size_array, _db_folder_compare_name,
     _db_folder_compare_name_descending, _db_file_compare_size, _db_file_compare_size_descending},
    {10, DB_LAYOUT_FAST_DATE_CREATED, &db::folder_date_created_array, &db::file_date_created_array,
     _db_folder_compare_date_created, _db_folder_compare_date_created_descending,
     _db_file_compare_date_created, _db_file_compare_date_created_descending},
    {12, DB_LAYOUT_FAST_DATE_MODIFIED, &db::folder_date_modified_array, &db::file_date_modified_array,
     _db_folder_compare_date_modified, _db_folder_compare_date_modified_descending,
     _db_file_compare_date_modified, _db_file_compare_date_modified_descending},
    {22, DB_LAYOUT_FAST_DATE_ACCESSED, &db::folder_date_accessed_array, &db::file_date_accessed_array,
     _db_folder_compare_date_accessed, _db_folder_compare_date_accessed_descending,
     _db_file_compare_date_accessed, _db_file_compare_date_accessed_descending},
    {14, DB_LAYOUT_FAST_ATTRIBUTES, &db::folder_attributes_array, &db::file_attributes_array,
     _db_folder_compare_attributes, _db_folder_compare_attributes_descending, _db_file_compare_attributes,
     _db_file_compare_attributes_descending},
    {6, DB_LAYOUT_FAST_EXTENSION, &db::folder_name_array, &db::file_extension_array, _db_folder_compare_name,
     _db_folder_compare_name_descending, _db_file_compare_extension, _db_file_compare_extension_descending},
};

const db_sort_row name_row = {0,
                              0,
                              &db::folder_name_array,
                              &db::file_name_array,
                              _db_folder_compare_name,
                              _db_folder_compare_name_descending,
                              _db_file_compare_name,
                              _db_file_compare_name_descending};

// ---------------------------------------------------------------------------------------------
// Pre-passes. Each borrows a record field and restores it through a guard, so that the restore
// also runs when the pass stops at the cancel flag.

int _cancelled(db_query *query)
{
    return _db_query_flag_load(&query->cancel_search);
}

// Puts the folders' name-length bytes back from the saved bytes, leaving in the saved bytes what
// the pass wrote into the records.
struct db_length_byte_guard {
    const block_array *source;
    uint8_t *saved;
    ~db_length_byte_guard()
    {
        int32_t block = 0, slot = -1, i = 0;
        for (void *folder; (folder = block_array_next(source, &block, &slot)) != nullptr; i++) {
            saved[i] = _db_item_swap_length_byte(folder, saved[i]);
        }
    }
};

// Saves every folder's length byte and sets it to value.
uint8_t *_borrow_length_bytes(const block_array *source, uint8_t value)
{
    uint8_t *saved = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(source->count)));
    int32_t block = 0, slot = -1, i = 0;
    for (void *folder; (folder = block_array_next(source, &block, &slot)) != nullptr; i++) {
        saved[i] = _db_item_swap_length_byte(folder, value);
    }
    return saved;
}

// 1 per folder without child folder and child file.
uint8_t *_empty_marks(db_query *query, const block_array *source)
{
    uint8_t *marks = _borrow_length_bytes(source, 1);
    db_length_byte_guard guard = {source, marks};
    int32_t block = 0, slot = -1;
    for (void *folder; (folder = block_array_next(source, &block, &slot)) != nullptr;) {
        if (db_folder *parent = _db_item_get_parent(folder)) _db_item_swap_length_byte(parent, 0);
    }
    block = 0;
    slot = -1;
    for (void *file; (file = block_array_next(&query->db->file_name_array, &block, &slot)) != nullptr;) {
        if (db_folder *parent = _db_item_get_parent(file)) _db_item_swap_length_byte(parent, 0);
    }
    return marks;
}

// The length of a name whose record's length byte is borrowed.
uint32_t _saved_length(const void *item, uint8_t saved)
{
    uint32_t length = saved;
    if (saved == DB_RECORD_LONG_NAME) {
        memcpy(&length, static_cast<const uint8_t *>(item) - DB_RECORD_LONG_LENGTH_SIZE, sizeof(length));
    }
    return length;
}

// 1 per folder with a child whose name the op's matcher accepts. Kept in the op.
void _child_marks(db_query *query, db_query_op *op, const block_array *source)
{
    const db_query_matcher *matcher = static_cast<const db_query_matcher *>(_db_query_op_operands(op));
    const char *pattern = _db_query_matcher_pattern(matcher) + sizeof(void *);
    uint8_t *marks = _borrow_length_bytes(source, 0);
    {
        db_length_byte_guard guard = {source, marks};
        int32_t block = 0, slot = -1, i = 0;
        for (void *folder; (folder = block_array_next(source, &block, &slot)) != nullptr; i++) {
            if (_cancelled(query)) break;
            db_folder *parent = _db_item_get_parent(folder);
            if (!parent) continue;
            const int32_t length = static_cast<int32_t>(_saved_length(folder, marks[i]));
            if (matcher->match(_db_item_get_name(folder), length, pattern, matcher->pattern_length,
                               matcher->pattern_slack)) {
                _db_item_swap_length_byte(parent, 1);
            }
        }
        block = 0;
        slot = -1;
        while (!_cancelled(query)) {
            void *file = block_array_next(&query->db->file_name_array, &block, &slot);
            if (!file) break;
            db_folder *parent = _db_item_get_parent(file);
            if (!parent) continue;
            if (matcher->match(_db_item_get_name(file), static_cast<int32_t>(_db_item_get_name_length(file)),
                               pattern, matcher->pattern_length, matcher->pattern_slack)) {
                _db_item_swap_length_byte(parent, 1);
            }
        }
    }
    memcpy(reinterpret_cast<char *>(_db_query_op_operands(op)) + sizeof(db_query_matcher), &marks,
           sizeof(marks));
}

// Puts the folders' parent fields back from the saved values.
struct db_parent_guard {
    const block_array *source;
    db_folder **saved;
    int32_t *counts;
    ~db_parent_guard()
    {
        int32_t block = 0, slot = -1, i = 0;
        for (void *folder; (folder = block_array_next(source, &block, &slot)) != nullptr; i++) {
            counts[i] = static_cast<int32_t>(_db_item_get_parent_low(folder));
            _db_item_set_parent(folder, saved[i]);
        }
        mem_free(saved);
    }
};

// Adds 1 to the counter of the parent of each record of the array; 0 when cancelled.
int _count_children(db_query *query, const block_array *array, db_folder *const *parents)
{
    int32_t i = 0;
    for (int32_t b = 0; b < array->block_count; b++) {
        if (_cancelled(query)) return 0;
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        for (int32_t s = 0; s < block->count; s++, i++) {
            db_folder *parent = parents ? parents[i] : _db_item_get_parent(items[s]);
            if (parent) _db_item_set_parent_low(parent, _db_item_get_parent_low(parent) + 1);
        }
    }
    return 1;
}

// The number of child folders and files, files or folders of each folder. Kept in the op.
void _child_counts(db_query *query, db_query_op *op, const block_array *source)
{
    db_query_child_count_operands *c =
        static_cast<db_query_child_count_operands *>(_db_query_op_operands(op));
    const size_t n = static_cast<size_t>(source->count);
    c->counts = static_cast<int32_t *>(mem_alloc(n * sizeof(int32_t)));
    db_folder **saved = static_cast<db_folder **>(mem_alloc(n * sizeof(db_folder *)));
    db_parent_guard guard = {source, saved, c->counts};
    int32_t block = 0, slot = -1, i = 0;
    for (void *folder; (folder = block_array_next(source, &block, &slot)) != nullptr; i++) {
        saved[i] = _db_item_get_parent(folder);
        _db_item_set_parent_low(folder, 0);
    }
    const bool folders = op->opcode < 370 || op->opcode >= 372;
    const bool files = op->opcode < 372;
    if (folders && !_count_children(query, source, saved)) return;
    if (files) _count_children(query, &query->db->file_name_array, nullptr);
}

void _pre_passes(db_query *query, db_query_op *ops, const block_array *source, bool folder)
{
    for (db_query_op *op = ops; op; op = op->list_next) {
        const int32_t opcode = op->opcode;
        if (opcode >= DB_QUERY_OP_FILELIST && opcode <= DB_QUERY_OP_FILELIST + 3) {
            _db_query_filelist_build(op);
        } else if (opcode == DB_QUERY_OP_COUNT || opcode == DB_QUERY_OP_COUNT + 1) {
            // A search run again (in another sort) fills the same result arrays: a count cached
            // for the last run's fill must not be taken for this one's.
            static_cast<db_query_count_operands *>(_db_query_op_operands(op))->array = nullptr;
        } else if (folder && source->count > 0) {
            if (opcode == DB_QUERY_OP_CHILD || opcode == DB_QUERY_OP_CHILD + 1) {
                _child_marks(query, op, source);
            } else if (opcode >= DB_QUERY_OP_CHILD_COUNT && opcode <= DB_QUERY_OP_CHILD_COUNT + 5) {
                _child_counts(query, op, source);
            }
        }
    }
}

void _free_pre_passes(db_query_op *ops, bool folder)
{
    for (db_query_op *op = ops; op; op = op->list_next) {
        const int32_t opcode = op->opcode;
        if (opcode >= DB_QUERY_OP_FILELIST && opcode <= DB_QUERY_OP_FILELIST + 3) {
            _db_query_filelist_free(op);
        } else if (folder && (opcode == DB_QUERY_OP_CHILD || opcode == DB_QUERY_OP_CHILD + 1)) {
            char *slot = reinterpret_cast<char *>(_db_query_op_operands(op)) + sizeof(db_query_matcher);
            void *marks;
            memcpy(&marks, slot, sizeof(marks));
            mem_free(marks);
            marks = nullptr;
            memcpy(slot, &marks, sizeof(marks));
        } else if (folder && opcode >= DB_QUERY_OP_CHILD_COUNT && opcode <= DB_QUERY_OP_CHILD_COUNT + 5) {
            db_query_child_count_operands *c =
                static_cast<db_query_child_count_operands *>(_db_query_op_operands(op));
            mem_free(c->counts);
            c->counts = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Split and run

// Chunks per thread: a thread takes the next chunk when it is done with one, so that a thread the
// system holds back leaves its share to the others instead of holding up the join. More chunks
// balance better but each begins a result array of its own.
constexpr int64_t CHUNKS_PER_THREAD = 4;

// Units sit one cache line apart: each thread writes its unit's result array while it fills.
constexpr size_t UNIT_STRIDE = (sizeof(db_search_unit) + 63) / 64 * 64;

struct db_search_split {
    std::atomic<int32_t> next;  // the next chunk to take
    int32_t count;
    char *units;  // count units, UNIT_STRIDE apart
    os_thread_job executor;
};

db_search_unit *_chunk(const db_search_split *split, int64_t i)
{
    return reinterpret_cast<db_search_unit *>(split->units + static_cast<size_t>(i) * UNIT_STRIDE);
}

void _run_chunks(void *param)
{
    db_search_split *split = static_cast<db_search_split *>(param);
    for (;;) {
        const int32_t i = split->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= split->count) return;
        split->executor(_chunk(split, i));
    }
}

// The crew: the helper threads of a split. Handing a slice to a pooled thread and joining it costs
// several calls into the system per thread, which on a loaded machine add up to more than the
// search of a small database itself; the crew's threads stay parked on a condition variable
// between splits instead, so that one wake-up sets them all going, and the caller waits only for
// those that took part. One caller at a time has the crew (another database's search, at the
// same time, takes pooled threads as before).
struct db_search_crew {
    SRWLOCK lock;
    CONDITION_VARIABLE wake;  // the parked helpers wait here for seats
    CONDITION_VARIABLE left;  // the caller waits here for the last helper inside to leave
    os_thread_job work;       // what the crew runs; null when the crew is free
    void *param;
    int32_t seats;    // helpers the work still takes
    int32_t inside;   // helpers running it
    int32_t members;  // helper threads started
};

db_search_crew _crew = {
    SRWLOCK_INIT, CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT, nullptr, nullptr, 0, 0, 0};

DWORD WINAPI _crew_member(void *)
{
    // The executors may ask the shell for type names, as on a pooled thread.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) debug_color_printf(DEBUG_RED, "CoInitializeEx failed %08x\n", static_cast<uint32_t>(hr));
    AcquireSRWLockExclusive(&_crew.lock);
    for (;;) {
        while (_crew.seats == 0) SleepConditionVariableSRW(&_crew.wake, &_crew.lock, INFINITE, 0);
        _crew.seats--;
        _crew.inside++;
        const os_thread_job work = _crew.work;
        void *param = _crew.param;
        ReleaseSRWLockExclusive(&_crew.lock);
        work(param);
        AcquireSRWLockExclusive(&_crew.lock);
        if (--_crew.inside == 0) WakeConditionVariable(&_crew.left);
    }
}

}  // namespace

bool _db_query_crew_run(os_thread_job work, void *param, int32_t helpers)
{
    AcquireSRWLockExclusive(&_crew.lock);
    if (_crew.work) {
        ReleaseSRWLockExclusive(&_crew.lock);
        return false;
    }
    while (_crew.members < helpers) {
        HANDLE thread = os_thread_create_unpooled(_crew_member, nullptr, nullptr);
        if (!thread) break;
        CloseHandle(thread);
        _crew.members++;
    }
    _crew.work = work;
    _crew.param = param;
    _crew.seats = helpers < _crew.members ? helpers : _crew.members;
    ReleaseSRWLockExclusive(&_crew.lock);
    WakeAllConditionVariable(&_crew.wake);
    work(param);
    AcquireSRWLockExclusive(&_crew.lock);
    // The work is shared out by the time this thread's call returns: a helper that has not woken
    // yet has nothing left to do.
    _crew.seats = 0;
    while (_crew.inside > 0) SleepConditionVariableSRW(&_crew.left, &_crew.lock, INFINITE, 0);
    _crew.work = nullptr;
    _crew.param = nullptr;
    ReleaseSRWLockExclusive(&_crew.lock);
    return true;
}

namespace {

void _split_and_run(db_query *query, const block_array *source, block_array *results, bool folder,
                    const uint8_t *empty_marks)
{
    const os_thread_job executor = folder ? _db_query_search_folder_slice : _db_query_search_file_slice;
    // The workers read positions of the source and, through the dupe tests, of the name arrays:
    // their first indexes are brought up to date here, before any worker can read them.
    block_array_settle(source);
    block_array_settle(&query->db->folder_name_array);
    block_array_settle(&query->db->file_name_array);
    // So is the copy of the names, where the program reads it: the workers make again only the
    // copies of their own blocks.
    db_scan_cache *names = nullptr;
    if (_db_query_search_reads_copies &&
        _db_query_exec_reads_names(folder ? query->folder_ops : query->file_ops, folder)) {
        names = _db_scan_sync(query->db, source);
    }
    const int64_t blocks = source->block_count;
    int64_t n = (blocks * 4096 + 0xFFFF) >> 16;
    if (max_threads != 0 && max_threads < n) n = max_threads;
    if (static_cast<int64_t>(os_processor_count) < n) n = os_processor_count;
    std::atomic<int64_t> found{0};
    std::atomic<int64_t> *const bounded = query->search_found_limit > 0 ? &found : nullptr;
    if (query->single_threaded || n <= 1) {
        db_search_unit unit = {};
        unit.query = query;
        unit.out = results;
        unit.source = source;
        unit.block_count = source->block_count;
        unit.empty_marks = empty_marks;
        unit.found = bounded;
        unit.found_limit = query->search_found_limit;
        unit.names = names;
        executor(&unit);
        return;
    }
    const int64_t chunks = blocks < n * CHUNKS_PER_THREAD ? blocks : n * CHUNKS_PER_THREAD;
    void *memory = mem_alloc(static_cast<size_t>(chunks) * UNIT_STRIDE + 64);
    db_search_split split;
    split.next.store(0, std::memory_order_relaxed);
    split.count = static_cast<int32_t>(chunks);
    split.units =
        reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(memory) + 63) & ~static_cast<uintptr_t>(63));
    split.executor = executor;
    for (int64_t i = 0; i < chunks; i++) {
        db_search_unit *u = _chunk(&split, i);
        const uint64_t first =
            static_cast<uint64_t>(blocks) * static_cast<uint64_t>(i) / static_cast<uint64_t>(chunks);
        const uint64_t last =
            static_cast<uint64_t>(blocks) * static_cast<uint64_t>(i + 1) / static_cast<uint64_t>(chunks);
        memset(static_cast<void *>(u), 0, sizeof(*u));
        u->query = query;
        block_array_init(&u->results);
        u->out = &u->results;
        u->source = source;
        u->first_block = static_cast<int32_t>(first);
        u->block_count = static_cast<int32_t>(last - first);
        u->empty_marks = empty_marks;
        u->found = bounded;
        u->found_limit = query->search_found_limit;
        u->names = names;
    }
    // This thread takes chunks too: one thread fewer to start and to join.
    if (!_db_query_crew_run(_run_chunks, &split, static_cast<int32_t>(n - 1))) {
        os_thread **threads =
            static_cast<os_thread **>(mem_alloc(static_cast<size_t>(n - 1) * sizeof(os_thread *)));
        for (int64_t i = 0; i < n - 1; i++) threads[i] = os_thread_create(_run_chunks, &split);
        _run_chunks(&split);
        for (int64_t i = 0; i < n - 1; i++) os_thread_join(threads[i], INFINITE);
        mem_free(threads);
    }
    block_array_clear(results);
    void **cursor = nullptr;
    void **block_end = nullptr;
    for (int64_t i = 0; i < chunks; i++) {
        db_search_unit *u = _chunk(&split, i);
        cursor = block_array_append_array(results, &u->results, cursor, &block_end);
        block_array_kill(&u->results);
    }
    block_array_append_finish(results, cursor, block_end);
    mem_free(memory);
}

// A type: op of the file program: its threads then read type names through the memo.
bool _reads_type_names(const db_query_op *ops)
{
    for (const db_query_op *op = ops; op; op = op->list_next) {
        if (op->opcode == DB_QUERY_OP_TYPE || op->opcode == DB_QUERY_OP_TYPE + 1) return true;
    }
    return false;
}

bool _only_always(const db_query_op *ops)
{
    return ops && !ops->list_next && ops->opcode == DB_QUERY_OP_ALWAYS;
}

void _totals(db_query *query)
{
    const uint64_t start = debug_get_microseconds();
    query->result_count = query->file_results.count;
    query->selected_size = 0;
    query->selected_count = 0;
    query->result_size = 0;
    const block_array *files = &query->file_results;
    for (int32_t b = 0; b < files->block_count; b++) {
        if (_cancelled(query)) break;
        block_array_block *block = files->blocks[b];
        void **items = block->items();
        for (int32_t s = 0; s < block->count; s++) {
            const uint64_t size = _db_item_get_u64(items[s], 0);
            if (size != UINT64_MAX) query->result_size += size;
        }
    }
    debug_printf("total size %I64u, calculated in %f seconds\n", query->result_size, debug_elapsed(start));
}

int _search_stop_test(void *query)
{
    return _cancelled(static_cast<db_query *>(query));
}

// Puts a result set into the comparator's order; false when the search was cancelled first.
bool _sort_results(db_query *query, block_array *results, db_query_compare compare)
{
    const int32_t n = results->count;
    if (n < 2) return true;
    void **items = static_cast<void **>(mem_alloc(static_cast<size_t>(n) * sizeof(void *)));
    int32_t i = 0;
    for (int32_t b = 0; b < results->block_count; b++) {
        block_array_block *block = results->blocks[b];
        memcpy(items + i, block->items(), static_cast<size_t>(block->count) * sizeof(void *));
        i += block->count;
    }
    const sort_stop stop = {_search_stop_test, query};
    const bool sorted = sort_multithreaded_stoppable(items, n, compare, &stop) != 0;
    if (sorted) block_array_set_from_array(results, items, n);
    mem_free(items);
    return sorted;
}

void _search_kind(db_query *query, const block_array *source, bool folder, uint64_t start)
{
    if (folder) {
        _db_query_search_folders(query, source, start);
    } else {
        _db_query_search_files(query, source, start);
    }
}

// One result set in the order of a presorted array. Records lie in memory close to their name
// order, while the value and path orders visit them scattered, so a walk of the name array costs a
// fraction of a walk of the presorted one. When the matches are few, the name walk and a sort of
// the matches by the order's own comparator (a total order, as the presorted array's) beat the
// presorted walk; when they are many, the presorted walk runs after all. The name walk stops as
// soon as it found more than few, so a broad search pays only for the first blocks of it. Without
// a name array to walk (names null, or the presorted array is the name array) the presorted array
// is walked alone.
void _search_in_order(db_query *query, const block_array *names, const block_array *presorted, bool folder,
                      uint64_t start)
{
    const int32_t divisor = _db_query_search_selective_divisor;
    if (!names || divisor <= 0 || names == presorted ||
        _only_always(folder ? query->folder_ops : query->file_ops)) {
        _search_kind(query, presorted, folder, start);
        return;
    }
    const int64_t few = presorted->count / divisor;
    query->search_found_limit = few + 1;
    _search_kind(query, names, folder, start);
    query->search_found_limit = 0;
    if (_cancelled(query)) return;
    block_array *results = folder ? &query->folder_results : &query->file_results;
    if (results->count <= few) {
        _sort_results(query, results, folder ? query->folder_compare : query->file_compare);
        return;
    }
    block_array_clear(results);
    _search_kind(query, presorted, folder, debug_get_microseconds());
}

}  // namespace

int32_t _db_query_search_selective_divisor = 32;
int32_t _db_query_search_reads_copies = 1;

// ---------------------------------------------------------------------------------------------

int _db_query_compare_list_text(void *compare, const void *a, const void *b)
{
    const db_query_list_item *x = static_cast<const db_query_list_item *>(a);
    const db_query_list_item *y = static_cast<const db_query_list_item *>(b);
    return (*static_cast<db_query_text_compare_function *>(compare))(x->text, x->length, y->text, y->length);
}

void _db_query_filelist_build(db_query_op *op)
{
    db_query_filelist_operands *list = static_cast<db_query_filelist_operands *>(_db_query_op_operands(op));
    block_pool pool;
    block_pool_init(&pool, sizeof(db_query_list_item));
    db_query_list_item *first = nullptr, *last = nullptr;
    int32_t count = 0;
    const char *text = _db_query_filelist_text(list);
    const char *end = text + list->text_length;
    // An entry runs to the next '|'; a '|' at the very end closes the text without an empty entry.
    for (const char *p = text; p < end;) {
        const char *bar = p;
        while (bar < end && *bar != '|') bar++;
        db_query_list_item *entry = static_cast<db_query_list_item *>(block_pool_alloc(&pool));
        entry->text = p;
        entry->next = nullptr;
        entry->length = static_cast<int32_t>(bar - p);
        entry->has_backslash = memchr(p, '\\', static_cast<size_t>(entry->length)) != nullptr;
        if (last) {
            last->next = entry;
        } else {
            first = entry;
        }
        last = entry;
        count++;
        p = bar + 1;
    }
    list->count = count;
    block_pool_swap(&list->pool, &pool);
    block_pool_kill(&pool);
    if (count) {
        list->sorted =
            static_cast<db_query_list_item **>(mem_alloc(static_cast<size_t>(count) * sizeof(void *)));
        int32_t i = 0;
        for (db_query_list_item *e = first; e; e = e->next) list->sorted[i++] = e;
        sort_multithreaded_ctx(reinterpret_cast<void **>(list->sorted), count, &list->compare,
                               _db_query_compare_list_text);
    }
}

void _db_query_filelist_free(db_query_op *op)
{
    db_query_filelist_operands *list = static_cast<db_query_filelist_operands *>(_db_query_op_operands(op));
    mem_free(list->sorted);
    list->sorted = nullptr;
    list->count = 0;
    block_pool_kill(&list->pool);
    memset(&list->pool, 0, sizeof(list->pool));
}

db_search_arrays _db_query_choose_sort(db_query *query)
{
    struct db *db = query->db;
    const uint32_t flags = db->layout.flags;
    const int32_t ascending = query->requested_sort & ~1;
    const db_sort_row *row = &name_row;
    for (const db_sort_row &r : sort_rows) {
        if (r.requested == ascending && (flags & r.flag)) row = &r;
    }
    db_search_arrays arrays = {&(db->*row->folders), &(db->*row->files)};
    query->sort = row->requested;
    query->folders_first = 1;
    query->special_order = DB_SPECIAL_ORDER_NONE;
    query->folder_compare = row->folder_compare;
    query->folder_compare_reversed = row->folder_compare_reversed;
    query->file_compare = row->file_compare;
    query->file_compare_reversed = row->file_compare_reversed;
    // Sizes order folders only where the layout indexes their sizes.
    if (row->requested == 4 && (flags & DB_LAYOUT_FOLDER_SIZE)) {
        arrays.folders = &db->folder_size_array;
        query->folder_compare = _db_folder_compare_size;
        query->folder_compare_reversed = _db_folder_compare_size_descending;
    }
    return arrays;
}

void _db_query_search_folders(db_query *query, const block_array *source, uint64_t start)
{
    db_query_op *ops = query->folder_ops;
    if (_only_always(ops)) {
        block_array_copy(&query->folder_results, source);
    } else {
        uint8_t *empty_marks = nullptr;
        for (db_query_op *op = ops; op && source->count > 0; op = op->list_next) {
            if (op->opcode == 194 || op->opcode == 195) {
                empty_marks = _empty_marks(query, source);
                break;
            }
        }
        _pre_passes(query, ops, source, true);
        _split_and_run(query, source, &query->folder_results, true, empty_marks);
        mem_free(empty_marks);
        _free_pre_passes(ops, true);
    }
    debug_color_printf(0xff0000ff, "found %d folders, size %d, db search time taken: %f seconds\n",
                       query->folder_results.count,
                       static_cast<int32_t>(block_array_get_memory_size(&query->folder_results)),
                       debug_elapsed(start));
}

void _db_query_search_files(db_query *query, const block_array *source, uint64_t start)
{
    db_query_op *ops = query->file_ops;
    if (_only_always(ops)) {
        block_array_copy(&query->file_results, source);
    } else {
        _pre_passes(query, ops, source, false);
        const bool type_memo = _reads_type_names(ops);
        if (type_memo) _db_query_type_memo_begin(query, source->count);
        _split_and_run(query, source, &query->file_results, false, nullptr);
        if (type_memo) _db_query_type_memo_end(query);
        _free_pre_passes(ops, false);
    }
    debug_color_printf(
        0xff0000ff, "found %d files, size %d, db search time taken: %f seconds\n", query->file_results.count,
        static_cast<int32_t>(block_array_get_memory_size(&query->file_results)), debug_elapsed(start));
}

void (*_db_query_search_pause_hook)(db_query *query) = nullptr;

void _db_query_search_thread_proc(void *param)
{
    db_query *query = static_cast<db_query *>(param);
    struct db *db = query->db;
    // The first driver's time counts from here, so that its line also holds what the job did
    // before it read a record.
    const uint64_t start = debug_get_microseconds();
    if (_db_query_search_pause_hook) _db_query_search_pause_hook(query);
    db_search_arrays arrays = _db_query_choose_sort(query);
    if (query->needs_result_order && query->sort != query->requested_sort &&
        _db_flip_sort_type(query->sort) == query->requested_sort) {
        // count: takes the first records in display order: walk reversed copies, files first.
        block_array folders, files;
        block_array_init(&folders);
        block_array_init(&files);
        block_array_copy_reversed(&folders, arrays.folders);
        block_array_copy_reversed(&files, arrays.files);
        query->sort = _db_flip_sort_type(query->sort);
        query->folders_first = !query->folders_first;
        std::swap(query->folder_compare, query->folder_compare_reversed);
        std::swap(query->file_compare, query->file_compare_reversed);
        if (!_cancelled(query)) _db_query_search_files(query, &files, start);
        if (!_cancelled(query)) _db_query_search_folders(query, &folders, debug_get_microseconds());
        block_array_kill(&folders);
        block_array_kill(&files);
    } else {
        debug_printf("SET SORT %d\n", query->sort);
        // count: keeps the first matches in the order walked: only the presorted walk gives them.
        const bool name_walk = !query->needs_result_order;
        if (!_cancelled(query)) {
            _search_in_order(query, name_walk ? &db->folder_name_array : nullptr, arrays.folders, true,
                             start);
        }
        if (!_cancelled(query)) {
            _search_in_order(query, name_walk ? &db->file_name_array : nullptr, arrays.files, false,
                             debug_get_microseconds());
        }
    }
    _db_query_results_changed(query);
    _db_query_reset_selection_cursor(query);
    if (!_cancelled(query) && query->keep_totals) _totals(query);
    if (!_cancelled(query)) {
        query->sort_valid = 1;
        // A sort that gave up (the next search is on its way) left the results in the searched
        // order, marked not valid for the sort asked for; the next search rebuilds the selection.
        if (_db_query_set_sort(query, query->requested_sort)) _db_query_update_selection(query);
    }
    _db_query_set_status(query, nullptr);
    event_post(_db_ready_proc, db);
}
