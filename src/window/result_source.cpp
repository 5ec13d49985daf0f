/*
 * Routes what a window asks of its results through a table of function pointers, so the same call
 * works on a database query, a file list's query, a CTP client or nothing at all. The window
 * record holds the shared state: source_kind, source and ops, which change together so that the
 * source pointer has the type its table expects. Attaching first builds the new source, then
 * releases the old one along with its item references, stores the new fields, and searches again.
 * result_source_init must run before any wrapper, because the wrappers follow ops without a null
 * test. CTP events come back through ui_ctp_client_event, which may put the window back on the
 * local database.
 */
#include "window/result_source.h"

// The CTP client's header brings Windows Sockets, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include "services/config_keys.h"
#include "base/ui_text.h"
#include "db/db_extended_info.h"
#include "db/db_job.h"
#include "db/db_results.h"
#include "db/db_run_history.h"
#include "net/ctp_client.h"
#include "os/os_window.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/result_source_internal.h"
#include "services/ui_column.h"
#include "window/ui_hooks.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The local database's table: the db functions take the query where the slot
// takes the source.

template <auto F> struct _local;
// Takes the signature apart at compile time: a function R f(db_query *, int32_t) gives R call(void
// *, int32_t), which casts the first argument and passes the rest on. Only functions whose first
// parameter is db_query * match; others need a lambda in the table below.
template <typename R, typename... A, R (*F)(db_query *, A...)> struct _local<F> {
    static R call(void *source, A... args) { return F(static_cast<db_query *>(source), args...); }
};

// The cast is unchecked. It holds because result_source_local_ops is attached only with a source
// that came from db_query_create, for the database and for a file list alike.
db_query *_query(void *source)
{
    return static_cast<db_query *>(source);
}

// Valid only for the empty table, whose source is the window itself, as result_source_init stores
// it.
ui_window *_window(void *source)
{
    return static_cast<ui_window *>(source);
}

// The source as a CTP client; null on any other source.
ctp_client *_ctp(ui_window *window)
{
    // source is a void pointer, so source_kind is what makes this cast valid; the two must be
    // changed together.
    return window->source_kind == UI_SOURCE_CTP ? static_cast<ctp_client *>(window->source) : nullptr;
}

// The empty source's texts are empty, never the caller's old contents.
void _empty_text(void *, int32_t, utf8_buf *out)
{
    utf8_buf_empty(out);
}

// Both buffers are emptied, so no mask from an earlier row is left to go with an empty text.
void _empty_highlighted(void *, int32_t, utf8_buf *text, utf8_buf *mask)
{
    utf8_buf_empty(text);
    utf8_buf_empty(mask);
}

// The initialised record supplies the return value too, so the icon index returned and the one in
// out agree, as they do in the local table's slot.
int32_t _no_file_info(void *, int32_t, uint32_t, result_file_info *out)
{
    result_file_info_init(out);
    return out->icon_index;
}

}  // namespace

// A constexpr object has internal linkage by default; the extern declaration in the header is what
// lets other files link to this table.
constexpr query_ops result_source_local_ops = {
    .search = _local<db_query_search>::call,
    .get_result_count = _local<db_get_result_count>::call,
    .get_selection_count = _local<db_get_selection_count>::call,
    .select_result_range = _local<db_select_result_range>::call,
    .select_all = _local<db_select_all>::call,
    .invert_all_selection = [](void *source) -> int32_t {
        // The slot must return the size of the new selection, so the count is asked for after the
        // inversion.
        db_invert_all_selection(_query(source));
        return db_get_selection_count(_query(source));
    },
    .select_result = _local<db_select_result>::call,
    .deselect_result = _local<db_deselect_result>::call,
    .invert_result_selection = [](void *source,
                                  int32_t index) { db_invert_result_selection(_query(source), index); },
    .is_result_selected = _local<db_is_result_selected>::call,
    .deselect_all = _local<db_deselect_all>::call,
    .is_folder_selection = _local<db_is_folder_selection>::call,
    .is_root_selection = _local<db_is_root_selection>::call,
    .is_folder_result = _local<db_is_folder_result>::call,
    .is_root_result = _local<db_is_root_result>::call,
    .get_result_full_path_name = _local<db_get_result_full_path_name>::call,
    .get_result_name = _local<db_get_result_name>::call,
    .get_result_path = _local<db_get_result_path>::call,
    .get_highlighted_result_full_path_name = _local<_db_get_highlighted_result_full_path_name>::call,
    .get_highlighted_result_name = _local<_db_get_highlighted_result_name>::call,
    .get_highlighted_result_path = _local<_db_get_highlighted_result_path>::call,
    .get_selection_full_path_name = _local<db_get_selection_full_path_name>::call,
    // The role is the window's business; the database only keeps the reference
    // pointing.
    .itemref_create = [](void *source, int32_t, int32_t index) -> void * {
        // A new reference points at nothing useful until it is set, so it is pointed at index
        // before the caller gets it. The unnamed parameter is the role.
        db_itemref *ref = db_itemref_create();
        db_itemref_set(_query(source), ref, index);
        return ref;
    },
    .itemref_destroy = [](void *source,
                          void *ref) { db_itemref_destroy(_query(source), static_cast<db_itemref *>(ref)); },
    .itemref_get = [](void *source,
                      void *ref) { return db_itemref_get(_query(source), static_cast<db_itemref *>(ref)); },
    .itemref_set =
        [](void *source, void *ref, int32_t index) {
            db_itemref_set(_query(source), static_cast<db_itemref *>(ref), index);
        },
    .get_selection_result_index = _local<db_get_selection_result_index>::call,
    .is_busy = _local<db_query_is_busy>::call,
    .request_fileinfo = _local<db_request_fileinfo>::call,
    .get_result_file_info_change = _local<db_get_result_file_info_change>::call,
    .get_cached_result_file_info = [](void *source, int32_t index, uint32_t wanted,
                                      result_file_info *out) -> int32_t {
        // The database call delivers through out, so the icon index can be read from it only
        // afterwards.
        db_get_cached_result_file_info(_query(source), index, wanted, out);
        return out->icon_index;
    },
    .read_extended_info_on_selection = _local<db_read_extended_info_on_selection>::call,
    .ghost_selection = _local<db_ghost_selection>::call,
    .is_ghost_result = _local<db_is_ghost_result>::call,
    .clear_ghosts = _local<db_clear_ghosts>::call,
    .get_result_extension = _local<db_get_result_extension>::call,
    .get_result_file_list_filename = _local<db_get_result_file_list_filename>::call,
    .get_result_run_count = _local<db_get_result_run_count>::call,
    .get_result_date_run = _local<db_get_result_date_run>::call,
    .get_result_date_recently_changed = _local<db_get_result_date_recently_changed>::call,
    .refresh = _local<db_refresh>::call,
    .get_sort = _local<db_get_sort>::call,
    .sort = _local<db_sort>::call,
    .find_nearest_string_match_result = _local<db_find_nearest_string_match_result>::call,
    .destroy_query = _local<db_destroy_query>::call,
    .cancel_query = _local<db_cancel_query>::call,
    .get_status_text = _local<db_get_status_text>::call,
    .set_selection_run_count = _local<db_set_selection_run_count>::call,
    .get_top_run_result_index = _local<db_get_top_run_result_index>::call,
    .get_last_run_result_index = _local<db_get_last_run_result_index>::call,
    .is_db_loaded = _local<db_query_is_loaded>::call,
    .is_fast_sort = _local<db_query_is_fast_sort>::call,
    .run_history_save = _local<db_run_history_save_by_query>::call,
    // The database says "no total" with all ones; the slot says it with 0.
    .get_total_result_size = [](void *source, uint64_t *out) -> int {
        // With UINT64_MAX the slot returns 0 and leaves out as it was. A real total of 0 bytes
        // returns 1 with 0 in out, so the two cases stay apart.
        uint64_t size = db_query_get_total_result_size(_query(source));
        if (size == UINT64_MAX) return 0;
        *out = size;
        return 1;
    },
    .get_total_selection_size = [](void *source, uint64_t *out) -> int {
        // Same translation as for the results' total: out is written only when 1 is returned.
        uint64_t size = db_query_get_total_selection_size(_query(source));
        if (size == UINT64_MAX) return 0;
        *out = size;
        return 1;
    },
    .get_result_index_from_filename = _local<db_get_result_index_from_filename>::call,
};
// A designated initializer leaves an omitted slot null without an error, and the wrappers would
// call it. Checking the table here turns that into a failed build.
static_assert(query_ops_all_set(result_source_local_ops));

// A window without a source shows nothing: every count is 0 and every result is
// missing.
constexpr query_ops result_source_empty_ops = {
    .search = stub_do_nothing,
    .get_result_count = stub_return_zero,
    .get_selection_count = stub_return_zero,
    .select_result_range = stub_do_nothing,
    .select_all = stub_do_nothing,
    .invert_all_selection = stub_return_zero,
    .select_result = stub_return_zero,
    .deselect_result = stub_return_zero,
    .invert_result_selection = stub_do_nothing,
    .is_result_selected = stub_return_zero,
    .deselect_all = stub_do_nothing,
    .is_folder_selection = stub_return_one,
    .is_root_selection = stub_return_zero,
    .is_folder_result = stub_return_one,
    .is_root_result = stub_return_zero,
    .get_result_full_path_name = _empty_text,
    .get_result_name = _empty_text,
    .get_result_path = _empty_text,
    .get_highlighted_result_full_path_name = _empty_highlighted,
    .get_highlighted_result_name = _empty_highlighted,
    .get_highlighted_result_path = _empty_highlighted,
    .get_selection_full_path_name = _empty_text,
    .itemref_create = stub_return_zero,
    .itemref_destroy = stub_do_nothing,
    .itemref_get = stub_return_minus_one,
    .itemref_set = stub_do_nothing,
    .get_selection_result_index = stub_return_minus_one,
    .is_busy = stub_return_zero,
    .request_fileinfo = stub_do_nothing,
    .get_result_file_info_change = stub_return_zero,
    .get_cached_result_file_info = _no_file_info,
    .read_extended_info_on_selection = stub_do_nothing,
    .ghost_selection = stub_do_nothing,
    .is_ghost_result = stub_return_zero,
    .clear_ghosts = stub_do_nothing,
    .get_result_extension = _empty_text,
    .get_result_file_list_filename = _empty_text,
    .get_result_run_count = stub_return_zero,
    .get_result_date_run = stub_return_minus_one,
    .get_result_date_recently_changed = stub_return_minus_one,
    .refresh = stub_do_nothing,
    .get_sort = stub_return_zero,
    // Sorting nothing is done at once.
    .sort = [](void *source, int32_t, int32_t, int32_t) { ui_on_new_results(_window(source)); },
    .find_nearest_string_match_result = stub_return_minus_one,
    .destroy_query = stub_do_nothing,
    .cancel_query = stub_return_zero,
    .get_status_text = [](void *, utf8_buf *out) -> int {
        utf8_buf_empty(out);
        return 0;
    },
    .set_selection_run_count = stub_do_nothing,
    .get_top_run_result_index = stub_return_minus_one,
    .get_last_run_result_index = stub_return_minus_one,
    .is_db_loaded = stub_return_one,
    .is_fast_sort = stub_return_one,
    .run_history_save = stub_do_nothing,
    .get_total_result_size = stub_return_zero,
    .get_total_selection_size = stub_return_zero,
    .get_result_index_from_filename = stub_return_minus_one,
};
static_assert(query_ops_all_set(result_source_empty_ops));

// Releases nothing, so it suits a new record or one whose source has just been released. Calling
// it on a window with a live source would lose the only pointer to that source.
void result_source_init(ui_window *window)
{
    window->source_kind = UI_SOURCE_NONE;
    // The window stands in as its own source so that the empty table's sort slot can reach it and
    // report new results.
    window->source = window;
    window->ops = &result_source_empty_ops;
}

// ---------------------------------------------------------------------------------------------
// Wrappers

int32_t result_source_get_result_count(ui_window *window)
{
    // This wrapper and the plain ones after it hand window->source to the matching slot and return
    // its answer unchanged. Range checks on indexes, if any, are left to the source.
    return window->ops->get_result_count(window->source);
}

int32_t result_source_get_selection_count(ui_window *window)
{
    return window->ops->get_selection_count(window->source);
}

void result_source_select_all(ui_window *window)
{
    window->ops->select_all(window->source);
}

// The slot also returns the new selection count, which is dropped here; a caller that needs it
// asks for the selection count afterwards.
void result_source_invert_all_selection(ui_window *window)
{
    window->ops->invert_all_selection(window->source);
}

int result_source_select_result(ui_window *window, int32_t index)
{
    return window->ops->select_result(window->source, index);
}

int result_source_deselect_result(ui_window *window, int32_t index)
{
    return window->ops->deselect_result(window->source, index);
}

void result_source_invert_result_selection(ui_window *window, int32_t index)
{
    window->ops->invert_result_selection(window->source, index);
}

int result_source_is_result_selected(ui_window *window, int32_t index)
{
    return window->ops->is_result_selected(window->source, index);
}

void result_source_deselect_all(ui_window *window)
{
    window->ops->deselect_all(window->source);
}

// n is a position within the selection, not a row of the list. The empty source answers 1 here but
// 0 for the root test.
int result_source_is_folder_selection(ui_window *window, int32_t n)
{
    return window->ops->is_folder_selection(window->source, n);
}

int result_source_is_root_selection(ui_window *window, int32_t n)
{
    return window->ops->is_root_selection(window->source, n);
}

// The empty source answers -1, so the result must be tested before it is used as an index.
int32_t result_source_find_nearest_string_match_result(ui_window *window, const char *text, int32_t length,
                                                       int32_t start)
{
    return window->ops->find_nearest_string_match_result(window->source, text, length, start);
}

int result_source_is_folder_result(ui_window *window, int32_t index)
{
    return window->ops->is_folder_result(window->source, index);
}

int result_source_is_root_result(ui_window *window, int32_t index)
{
    return window->ops->is_root_result(window->source, index);
}

void result_source_get_result_full_path_name(ui_window *window, int32_t index, utf8_buf *out)
{
    window->ops->get_result_full_path_name(window->source, index, out);
}

void result_source_get_result_name(ui_window *window, int32_t index, utf8_buf *out)
{
    window->ops->get_result_name(window->source, index, out);
}

void result_source_get_result_path(ui_window *window, int32_t index, utf8_buf *out)
{
    window->ops->get_result_path(window->source, index, out);
}

void result_source_get_selection_full_path_name(ui_window *window, int32_t n, utf8_buf *out)
{
    window->ops->get_selection_full_path_name(window->source, n, out);
}

// Turns the position n within the selection into an index in the whole result list. The empty
// source answers -1.
int32_t result_source_get_selection_result_index(ui_window *window, int32_t n)
{
    return window->ops->get_selection_result_index(window->source, n);
}

int result_source_is_busy(ui_window *window)
{
    return window->ops->is_busy(window->source);
}

void result_source_request_fileinfo(ui_window *window, int32_t first, int32_t count, uint32_t wanted)
{
    window->ops->request_fileinfo(window->source, first, count, wanted);
}

uint32_t result_source_get_result_file_info_change(ui_window *window, int32_t index)
{
    return window->ops->get_result_file_info_change(window->source, index);
}

// With the local and the empty source the return value is the icon index that also stands in out,
// so a caller that wants just the icon can use it directly.
int32_t result_source_get_cached_result_file_info(ui_window *window, int32_t index, uint32_t wanted,
                                                  result_file_info *out)
{
    return window->ops->get_cached_result_file_info(window->source, index, wanted, out);
}

void result_source_ghost_selection(ui_window *window)
{
    window->ops->ghost_selection(window->source);
}

int result_source_is_ghost_result(ui_window *window, int32_t index)
{
    return window->ops->is_ghost_result(window->source, index);
}

void result_source_clear_ghosts(ui_window *window)
{
    window->ops->clear_ghosts(window->source);
}

void result_source_get_result_extension(ui_window *window, int32_t index, utf8_buf *out)
{
    window->ops->get_result_extension(window->source, index, out);
}

void result_source_get_result_file_list_filename(ui_window *window, int32_t index, utf8_buf *out)
{
    window->ops->get_result_file_list_filename(window->source, index, out);
}

uint32_t result_source_get_result_run_count(ui_window *window, int32_t index)
{
    return window->ops->get_result_run_count(window->source, index);
}

// The empty source's -1 becomes UINT64_MAX in this unsigned type, so a missing date shows as all
// ones there and not as 0. The recently changed date below works the same way.
uint64_t result_source_get_result_date_run(ui_window *window, int32_t index)
{
    return window->ops->get_result_date_run(window->source, index);
}

uint64_t result_source_get_result_date_recently_changed(ui_window *window, int32_t index)
{
    return window->ops->get_result_date_recently_changed(window->source, index);
}

int result_source_get_status_text(ui_window *window, utf8_buf *out)
{
    return window->ops->get_status_text(window->source, out);
}

void result_source_set_selection_run_count(ui_window *window, int add, uint32_t count)
{
    window->ops->set_selection_run_count(window->source, add, count);
}

int32_t result_source_get_top_run_result_index(ui_window *window)
{
    return window->ops->get_top_run_result_index(window->source);
}

int32_t result_source_get_last_run_result_index(ui_window *window)
{
    return window->ops->get_last_run_result_index(window->source);
}

// The empty source answers 1, so a window without a source does not look like one whose database
// is still loading.
int result_source_is_db_loaded(ui_window *window)
{
    return window->ops->is_db_loaded(window->source);
}

int32_t result_source_get_result_index_from_filename(ui_window *window, const char *full_path_name)
{
    return window->ops->get_result_index_from_filename(window->source, full_path_name);
}

void result_source_run_history_save(ui_window *window)
{
    window->ops->run_history_save(window->source);
}

// Test the return value before reading out: the local source leaves it untouched when there is no
// total, and the empty source does so each time.
int result_source_get_total_result_size(ui_window *window, uint64_t *out)
{
    return window->ops->get_total_result_size(window->source, out);
}

int result_source_get_total_selection_size(ui_window *window, uint64_t *out)
{
    return window->ops->get_total_selection_size(window->source, out);
}

// sort is an id with the direction in its lowest bit, as sort_id_from_column builds it. On the
// empty source ui_on_new_results runs inside this call, so the caller must be ready for the
// results to be handled before it returns.
void result_source_sort(ui_window *window, int32_t sort, int32_t x, int32_t y)
{
    window->ops->sort(window->source, sort, x, y);
}

// ---------------------------------------------------------------------------------------------
// Wrappers with logic of their own

void result_source_get_display_name(ui_window *window, int32_t index, utf8_buf *out, utf8_buf *mask)
{
    // The highlighted slots write a mask, so a caller that passes none gets the plain text even
    // when highlighting is on.
    if (show_highlighted_search_terms && mask) {
        if (display_full_path_name)
            window->ops->get_highlighted_result_full_path_name(window->source, index, out, mask);
        else
            window->ops->get_highlighted_result_name(window->source, index, out, mask);
        return;
    }
    if (display_full_path_name)
        window->ops->get_result_full_path_name(window->source, index, out);
    else
        window->ops->get_result_name(window->source, index, out);
    // The plain slots know nothing of the mask. Without this a buffer reused from row to row would
    // keep the highlighting of an earlier row.
    if (mask) utf8_buf_empty(mask);
}

void result_source_get_display_path(ui_window *window, int32_t index, utf8_buf *out, utf8_buf *mask)
{
    // Same choice as for the name, but display_full_path_name plays no part here.
    if (show_highlighted_search_terms && mask) {
        window->ops->get_highlighted_result_path(window->source, index, out, mask);
        return;
    }
    window->ops->get_result_path(window->source, index, out);
    if (mask) utf8_buf_empty(mask);
}

int32_t result_source_itemref_get(ui_window *window, int role)
{
    // role indexes the array directly, so it must be one of the window's item reference roles. A
    // null entry means the role holds nothing, and the source is then not asked.
    void *ref = window->itemrefs[role];
    return ref ? window->ops->itemref_get(window->source, ref) : -1;
}

void result_source_itemref_set(ui_window *window, int role, int32_t index)
{
    // A reference to the array entry, so that creating and destroying below update the window's
    // own pointer.
    void *&ref = window->itemrefs[role];
    if (index == -1) {
        // The entry is cleared after the destroy, so a second -1 does nothing and the next real
        // index creates a fresh reference.
        if (ref) window->ops->itemref_destroy(window->source, ref);
        ref = nullptr;
        return;
    }
    if (!ref) {
        ref = window->ops->itemref_create(window->source, role, index);
        // The empty source keeps no references.
        if (!ref) return;
    }
    // This also runs straight after a creation. The local source has by then pointed the new
    // reference at index, so the call just repeats it; for an existing reference it is what moves
    // it.
    window->ops->itemref_set(window->source, ref, index);
}

void result_source_select_range(ui_window *window, int32_t first, int32_t count)
{
    // With 500 results, first 0 and count 500 go to select all, while first 0 and count 499 go
    // through the range slot. An empty list with count 0 also takes the select all path.
    if (first == 0 && count == result_source_get_result_count(window))
        window->ops->select_all(window->source);
    else
        window->ops->select_result_range(window->source, first, count);
}

void result_source_read_extended_info(ui_window *window)
{
    struct column_field {
        int kind;
        uint32_t field;
    };
    // Pairs each column with the detail it shows. A new column that needs file details must be
    // added here, or the selection is read without them.
    static const column_field fields[] = {
        {UI_COLUMN_SIZE, RESULT_INFO_SIZE},
        {UI_COLUMN_DATE_MODIFIED, RESULT_INFO_DATE_MODIFIED},
        {UI_COLUMN_DATE_CREATED, RESULT_INFO_DATE_CREATED},
        {UI_COLUMN_DATE_ACCESSED, RESULT_INFO_DATE_ACCESSED},
        {UI_COLUMN_ATTRIBUTES, RESULT_INFO_ATTRIBUTES},
        {UI_COLUMN_TYPE, RESULT_INFO_TYPE_NAME},
    };
    // With only Size and Type visible this ends as RESULT_INFO_SIZE | RESULT_INFO_TYPE_NAME. With
    // none of these columns visible it stays 0, and the slot is still called.
    uint32_t wanted = 0;
    for (const column_field &f : fields)
        if (listview_column_is_visible(window, f.kind)) wanted |= f.field;
    // Zeroed first, so that if GetWindowRect fails the point passed on is 0, 0 and not made of
    // stray values.
    RECT rect = {};
    GetWindowRect(window->hwnd, &rect);
    // The point passed is the window's centre in screen coordinates: a window from 100 to 900
    // across and 50 to 650 down gives 500, 350.
    window->ops->read_extended_info_on_selection(window->source, wanted, (rect.left + rect.right) / 2,
                                                 (rect.top + rect.bottom) / 2);
}

void result_source_refresh(ui_window *window)
{
    window->ops->refresh(window->source);
    // The record can exist before its window does, and RedrawWindow with a null handle would act
    // on the desktop window. The flags only mark the window and its children as invalid; painting
    // follows with their next WM_PAINT.
    if (window->hwnd) RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

int result_source_get_sort_column(ui_window *window)
{
    // The lowest bit of a sort id is the direction and is masked off before the comparison: ids 4
    // and 5 both look for the column whose sort_id is 4. This relies on the table's sort ids being
    // even.
    int32_t sort = window->ops->get_sort(window->source);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
        if (ui_column_table[kind].sort_id == (sort & ~1)) return kind;
    return UI_COLUMN_NAME;
}

int result_source_is_sort_ascending(ui_window *window)
{
    // Even ids are ascending and odd ones descending, the reverse of how sort_id_from_column adds
    // the bit.
    return (window->ops->get_sort(window->source) & 1) == 0;
}

int result_source_cancel(ui_window *window)
{
    // Reduces whatever non-zero value the source returns to exactly 1.
    return window->ops->cancel_query(window->source) ? 1 : 0;
}

int32_t sort_id_from_column(int kind, int ascending)
{
    // An unknown kind gives 0 whatever the direction, so ascending is ignored in that case.
    if (kind < 0 || kind >= UI_COLUMN_KIND_COUNT) return 0;
    // A column whose sort_id is 4 gives 4 for ascending and 5 for descending.
    return ui_column_table[kind].sort_id + (ascending ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------
// Attaching and detaching

namespace {

// Item references belong to the source that made them, so they go before it.
void _result_source_release(ui_window *window)
{
    // Running work is cancelled first, while the references and the query it may use still exist.
    window->ops->cancel_query(window->source);
    // Taken by reference so that the window's entries become null. A pointer left behind would
    // later be handed to a source that did not make it.
    for (void *&ref : window->itemrefs) {
        if (!ref) continue;
        window->ops->itemref_destroy(window->source, ref);
        ref = nullptr;
    }
    // From here window->source is no longer valid, so both callers store a new source and table
    // right after this function returns.
    window->ops->destroy_query(window->source);
    // The query was created on this database, so the database goes after it. It is set only for a
    // file list; the database from ui_hooks.get_db() is not the window's to destroy.
    if (window->file_list_db) {
        db_destroy(window->file_list_db);
        window->file_list_db = nullptr;
    }
}

}  // namespace

// Takes over source and file_list_db: the next release destroys them. Both must be ready before
// the call, since the old source is gone after the first step and the fields are then filled
// without a check.
int _result_source_attach(ui_window *window, int32_t kind, void *source, const query_ops *ops,
                          db *file_list_db, int check_sort)
{
    _result_source_release(window);
    window->source_kind = kind;
    window->source = source;
    window->ops = ops;
    window->file_list_db = file_list_db;
    // The status bar and the search read the window through the new table, so they come after all
    // four fields are set.
    ui_update_status_bar_panes(window);
    ui_update_status_text(window);
    // The new source has not yet seen the window's search, so it is run again here; otherwise the
    // list would have nothing of this source to show.
    ui_search(window, 1, check_sort, 1, 0);
    listview_invalidate(window);
    return 1;
}

int result_source_set_database(ui_window *window, int check_sort)
{
    // A file list uses the same table but has a kind of its own, so going from a file list to the
    // database does not stop here.
    if (window->source_kind == UI_SOURCE_DATABASE) return 0;
    // The new query exists before the old source goes, so the window always has a
    // valid table.
    db_query *query = db_query_create(ui_hooks.get_db(), 1, ui_query_event, window);
    return _result_source_attach(window, UI_SOURCE_DATABASE, query, &result_source_local_ops, nullptr,
                                 check_sort);
}

// There is no early return as for the database, so opening the same list again reads it anew. The
// list's database is passed on to the window, which destroys it after the query.
int result_source_set_file_list(ui_window *window, const char *path, int check_sort)
{
    db *file_list_db = db_create_from_file_list(path);
    db_query *query = db_query_create(file_list_db, 1, ui_query_event, window);
    return _result_source_attach(window, UI_SOURCE_FILE_LIST, query, &result_source_local_ops, file_list_db,
                                 check_sort);
}

int result_source_set_ctp_server(ui_window *window, const char *address, int32_t link_type, int check_sort)
{
    // Shown before the client is created, so the user sees it during the attempt. The text goes in
    // through %s, so percent signs in a translation are printed as they are.
    ui_status_set_text_now(window, "%s", ui_text(62));
    // SetCursor returns the cursor it replaces, which is kept so it can be put back below.
    HCURSOR cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // The window is still on its old source during this call, so status events raised by the new
    // client find that source in place.
    ctp_client *client = ctp_client_create(window->hwnd, ui_ctp_client_event, window, address, link_type);
    // Runs before the client is tested, so the connecting text and the wait cursor go away whether
    // or not there is a client.
    ui_update_status_text(window);
    SetCursor(cursor);
    // The old source has not been touched yet. If it is the local database it stays and 0 is
    // returned; a file list or another server is replaced by the database.
    if (!client) return result_source_set_database(window, check_sort);
    return _result_source_attach(window, UI_SOURCE_CTP, client, &ctp_client_query_ops, nullptr, check_sort);
}

int result_source_reset_to_database(ui_window *window)
{
    return result_source_set_database(window, 1);
}

// The empty source is put in at once after the release, so wrappers called later, for instance
// while the window closes, still find a valid table. No search or status update follows, unlike on
// attaching.
void result_source_detach(ui_window *window)
{
    _result_source_release(window);
    result_source_init(window);
}

void result_source_ctp_requery(ui_window *window)
{
    if (ctp_client *client = _ctp(window)) ctp_client_requery(client);
}

const char *result_source_get_file_list_path(ui_window *window)
{
    // The local database is also a db_query, so the kind must be tested and not the table; a CTP
    // client would not survive the cast at all.
    if (window->source_kind != UI_SOURCE_FILE_LIST) return "";
    return db_get_file_list_filename(static_cast<db_query *>(window->source));
}

int result_source_get_ctp_server(ui_window *window, utf8_buf *name, int32_t *link_type)
{
    ctp_client *client = _ctp(window);
    if (!client) return 0;
    // Reached only with a client, so name and link_type are either both written or both left
    // alone.
    ctp_client_get_display_name(client, name);
    *link_type = ctp_client_get_link_type(client);
    return 1;
}

const char *result_source_get_ctp_host(ui_window *window)
{
    ctp_client *client = _ctp(window);
    return client ? ctp_client_get_host(client) : "";
}

int result_source_get_ctp_rows(ui_window *window, int32_t *offset, int32_t *count)
{
    ctp_client *client = _ctp(window);
    if (!client) return 0;
    *offset = ctp_client_get_offset(client);
    *count = ctp_client_get_count(client);
    return 1;
}

// Stores the settings in the client and does not itself ask for results, so it belongs before a
// search or a requery.
void result_source_ctp_prepare(ui_window *window)
{
    ctp_client *client = _ctp(window);
    if (!client) return;
    ctp_client_set_size_column(client, listview_column_is_visible(window, UI_COLUMN_SIZE));
    ctp_client_set_attributes_column(client, listview_column_is_visible(window, UI_COLUMN_ATTRIBUTES));
    ctp_client_set_date_modified_column(client, listview_column_is_visible(window, UI_COLUMN_DATE_MODIFIED));
    ctp_client_set_date_created_column(client, listview_column_is_visible(window, UI_COLUMN_DATE_CREATED));
    ctp_client_set_file_list_filename_column(
        client, listview_column_is_visible(window, UI_COLUMN_FILE_LIST_FILENAME));
    ctp_client_set_date_recently_changed_column(
        client, listview_column_is_visible(window, UI_COLUMN_DATE_RECENTLY_CHANGED));
    // The client is told the part of the list on screen: with row 200 at the top and room for 40,
    // the offset is 200 and the count 40. Both depend on the present scroll position and size, so
    // they must be set again when these change.
    ctp_client_set_offset(client, listview_get_top_index(window));
    ctp_client_set_count(client, listview_get_visible_capacity(window));
}

// owner is the window that was passed to ctp_client_create. Codes not listed in the switch are
// ignored.
void ui_ctp_client_event(void *owner, int code)
{
    ui_window *window = static_cast<ui_window *>(owner);
    switch (code) {
    case CTP_CLIENT_EVENT_ERROR: {
        // Only a client that is the window's source reports; creating one reports
        // its status before it is attached.
        if (window->source_kind != UI_SOURCE_CTP) return;
        // Going back to the database frees the client, and its error text with it.
        utf8_buf text;
        utf8_buf_init(&text);
        ctp_client_get_error_text(static_cast<ctp_client *>(window->source), &text);
        // The kind is CTP here, so this does not return early and does replace the source.
        result_source_set_database(window, 1);
        // A message box runs its own message loop, so the window can be painted and used while it
        // is open. By now the window is on the local database, and the error text is a copy that
        // lives until the box closes.
        os_message_box(window->hwnd, MB_ICONERROR, ui_text(0), "%s", text.buf);
        utf8_buf_kill(&text);
        return;
    }
    case CTP_CLIENT_EVENT_RESULTS: ui_on_new_results(window); return;
    case CTP_CLIENT_EVENT_STATUS: ui_update_status_text(window); return;
    case CTP_CLIENT_EVENT_REQUERY: ui_search_again(window, 0, 0); return;
    }
}
