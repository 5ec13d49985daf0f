// The extended-information job over a query's selection.
#include "db/db_extended_info.h"

#include "services/event.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "db/db_internal.h"
#include "os/os_thread.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_results.h"

namespace {

// Refreshes details of a query's selected items on a background thread. The starting function
// stops an earlier read, waits on the database, then hands a heap-allocated job to the thread
// procedure. That procedure runs up to two passes, first file data and then type names, and
// finishes by clearing the status, posting the ready event and freeing the job. The query's cancel
// flag links the two sides: both passes poll it between items.
constexpr int32_t DB_JOB_READ_EXTENDED_INFO = 2;
constexpr int UI_READING_EXTENDED_INFO = 623;

struct db_extended_info_job {
    db_query *query;
    uint32_t wanted;
};

// One selected item in path order: the record and its is-folder byte, as the path compare reads.
#pragma pack(push, 1)
struct db_extended_info_item {
    // Packing removes the tail padding, so with 8-byte pointers an array entry takes 9 bytes, not
    // 16.
    void *item;
    uint8_t is_folder;
};
#pragma pack(pop)

bool _cancelled(db_query *query)
{
    return _db_query_flag_load(&query->cancel_extended_info) != 0;
}

// Reads the file data of every selected item that is not of a file-list index, in path order,
// loaded or not. 0 when cancelled.
int _read_file_data(db_query *query)
{
    struct db *db = query->db;
    const int32_t total = _db_query_get_selection_total(query);
    // The extra slot keeps the size above zero for an empty selection, and the 64-bit cast keeps
    // the addition from overflowing int32_t.
    auto *items = static_cast<db_extended_info_item *>(
        mem_alloc(sizeof(db_extended_info_item) * ((uint64_t)total + 1)));
    int32_t count = 0;
    for (int32_t n = 0; n < total; n++) {
        db_result_item selected;
        if (!_db_query_get_selected_item(query, &selected, n)) break;
        if (_db_item_is_in_file_list(db, selected.is_folder, selected.item)) continue;
        items[count].item = selected.item;
        items[count].is_folder = (uint8_t)selected.is_folder;
        count++;
    }
    int ok = 1;
    if (count) {
        auto **order = static_cast<void **>(mem_alloc(sizeof(void *) * (uint64_t)count));
        // The sort moves pointers while the records stay put in items, so items must outlive the
        // reread loop.
        for (int32_t i = 0; i < count; i++) order[i] = &items[i];
        sort_multithreaded(order, count, _db_item_compare_path_bytes);
        for (int32_t i = 0; i < count; i++) {
            if (_cancelled(query)) {
                ok = 0;
                break;
            }
            auto *e = static_cast<db_extended_info_item *>(order[i]);
            _db_query_fileinfo_reread(query, e->is_folder, e->item);
        }
        mem_free(order);
    }
    mem_free(items);
    return ok;
}

void _read_type_names(db_query *query)
{
    utf8_buf extension;
    utf8_buf_init(&extension);
    // There is no count here: the loop ends when no item exists at position n, or on cancel.
    for (int32_t n = 0;; n++) {
        if (_cancelled(query)) break;
        db_result_item selected;
        if (!_db_query_get_selected_item(query, &selected, n)) break;
        if (selected.is_folder) continue;
        _db_query_lower_extension(&extension, selected.item);
        _db_query_get_type_text(query, extension.buf);
    }
    utf8_buf_kill(&extension);
}

}  // namespace

void _db_read_extended_info_thread_proc(void *param)
{
    auto *job = static_cast<db_extended_info_job *>(param);
    db_query *query = job->query;
    struct db *db = query->db;
    const uint64_t start = debug_get_microseconds();
    // Drops those of the low five bits that the layout flags already contain. For example, wanted
    // 0x43 with flags 0x03 leaves 0x40, so only the type names are read.
    uint32_t wanted = job->wanted & ~(db->layout.flags & 0x1F);
    int ok = 1;
    if (wanted & 0x1F) ok = _read_file_data(query);
    if (ok && (wanted & 0x40)) _read_type_names(query);
    debug_printf("db_read_extended_info_on_selection(): %f seconds\n", debug_elapsed(start));
    // Reached after a cancelled run too, so the status is cleared and the job freed either way.
    _db_query_set_status(query, nullptr);
    event_post(_db_ready_proc, db);
    _db_query_results_changed(query);
    _db_query_reset_selection_cursor(query);
    mem_free(job);
}

void db_read_extended_info_on_selection(db_query *query, uint32_t wanted, int32_t x, int32_t y)
{
    struct db *db = query->db;
    if (!db->loaded) return;
    auto *job = static_cast<db_extended_info_job *>(mem_alloc(sizeof(db_extended_info_job)));
    job->query = query;
    job->wanted = wanted;
    // A read of this query that still runs stops at its next item.
    _db_query_flag_store(&query->cancel_extended_info, 1);
    _db_wait(db, "db_read_extended_info_on_selection");
    _db_query_set_status(query, "%s", ui_text(UI_READING_EXTENDED_INFO));
    db->pending_jobs++;
    // Lowered only after the wait, or the earlier read could miss the request, and before the
    // thread starts, or the new read would stop at once.
    _db_query_flag_store(&query->cancel_extended_info, 0);
    db->job_query = query;
    db->job_kind = DB_JOB_READ_EXTENDED_INFO;
    query->busy_x = x;
    query->busy_y = y;
    db->job_thread = os_thread_create(_db_read_extended_info_thread_proc, job);
}
