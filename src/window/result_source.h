#pragma once
// The search window's result source: the one operation table through which a
// window reaches its results, whether they come from the local database, a file
// list's own database, a CTP server or nowhere yet (the empty source). The rest
// of the window calls the wrappers below and never the source itself; attaching
// replaces the source as a whole.
#include <cstdint>

#include "base/utf8_buf.h"
#include "query/query_ops.h"

struct ui_window;

// The local database's query and the empty source. The empty source's object is
// the window record.
extern const query_ops result_source_local_ops;
extern const query_ops result_source_empty_ops;

// A new record starts on the empty source.
void result_source_init(ui_window *window);

// One wrapper per operation the window uses: the operation on the window's
// source.
int32_t result_source_get_result_count(ui_window *window);
int32_t result_source_get_selection_count(ui_window *window);
void result_source_select_all(ui_window *window);
void result_source_invert_all_selection(ui_window *window);
int result_source_select_result(ui_window *window, int32_t index);
int result_source_deselect_result(ui_window *window, int32_t index);
void result_source_invert_result_selection(ui_window *window, int32_t index);
int result_source_is_result_selected(ui_window *window, int32_t index);
void result_source_deselect_all(ui_window *window);
int result_source_is_folder_selection(ui_window *window, int32_t n);
int result_source_is_root_selection(ui_window *window, int32_t n);
int32_t result_source_find_nearest_string_match_result(ui_window *window, const char *text, int32_t length,
                                                       int32_t start);
int result_source_is_folder_result(ui_window *window, int32_t index);
int result_source_is_root_result(ui_window *window, int32_t index);
void result_source_get_result_full_path_name(ui_window *window, int32_t index, utf8_buf *out);
void result_source_get_result_name(ui_window *window, int32_t index, utf8_buf *out);
void result_source_get_result_path(ui_window *window, int32_t index, utf8_buf *out);
void result_source_get_selection_full_path_name(ui_window *window, int32_t n, utf8_buf *out);
int32_t result_source_get_selection_result_index(ui_window *window, int32_t n);
int result_source_is_busy(ui_window *window);
void result_source_request_fileinfo(ui_window *window, int32_t first, int32_t count, uint32_t wanted);
uint32_t result_source_get_result_file_info_change(ui_window *window, int32_t index);
int32_t result_source_get_cached_result_file_info(ui_window *window, int32_t index, uint32_t wanted,
                                                  result_file_info *out);
void result_source_ghost_selection(ui_window *window);
int result_source_is_ghost_result(ui_window *window, int32_t index);
void result_source_clear_ghosts(ui_window *window);
void result_source_get_result_extension(ui_window *window, int32_t index, utf8_buf *out);
void result_source_get_result_file_list_filename(ui_window *window, int32_t index, utf8_buf *out);
uint32_t result_source_get_result_run_count(ui_window *window, int32_t index);
uint64_t result_source_get_result_date_run(ui_window *window, int32_t index);
uint64_t result_source_get_result_date_recently_changed(ui_window *window, int32_t index);
int result_source_get_status_text(ui_window *window, utf8_buf *out);
void result_source_set_selection_run_count(ui_window *window, int add, uint32_t count);
int32_t result_source_get_top_run_result_index(ui_window *window);
int32_t result_source_get_last_run_result_index(ui_window *window);
int result_source_is_db_loaded(ui_window *window);
int32_t result_source_get_result_index_from_filename(ui_window *window, const char *full_path_name);
void result_source_run_history_save(ui_window *window);
int result_source_get_total_result_size(ui_window *window, uint64_t *out);
int result_source_get_total_selection_size(ui_window *window, uint64_t *out);
void result_source_sort(ui_window *window, int32_t sort, int32_t x, int32_t y);

// The Name column's text: the full path name with display_full_path_name, else
// the name; with show_highlighted_search_terms in its highlighted form with the
// mask, otherwise the mask is empty.
void result_source_get_display_name(ui_window *window, int32_t index, utf8_buf *out, utf8_buf *mask);
// The Path column's text, highlighted as the name is.
void result_source_get_display_path(ui_window *window, int32_t index, utf8_buf *out, utf8_buf *mask);
// The index an item reference of that role holds; -1 when the role was never
// set.
int32_t result_source_itemref_get(ui_window *window, int role);
// Points the reference of a role at a result, made on first use; -1 destroys
// it.
void result_source_itemref_set(ui_window *window, int role, int32_t index);
// Selects a range; the whole list goes through select all.
void result_source_select_range(ui_window *window, int32_t first, int32_t count);
// Reads the file details the shown columns need for the selection.
void result_source_read_extended_info(ui_window *window);
// Asks the source again and redraws the window.
void result_source_refresh(ui_window *window);
// The column kind of the source's sort; Name for sorts it does not know.
int result_source_get_sort_column(ui_window *window);
// 1 when the source's sort is ascending.
int result_source_is_sort_ascending(ui_window *window);
// 1 when a running job of the source was cancelled.
int result_source_cancel(ui_window *window);
// The sort id of a column kind in a direction; Name ascending for an unknown
// kind.
int32_t sort_id_from_column(int kind, int ascending);
// The sort number of the inter-process protocol (1..26) of a database sort id (0..25); 0 for
// others. The window answers it when asked for its sort, the IPC server in each reply.
constexpr uint32_t ipc_get_ipc_sort(int32_t sort)
{
    return (sort >= 0 && sort <= 25) ? (uint32_t)sort + 1 : 0;
}

// Attaching a source; each returns 1 when the source changed. check_sort lets
// the search fall back to a fast sort. The local database; 0 without doing
// anything when the window already shows it.
int result_source_set_database(ui_window *window, int check_sort);
// A file list of its own, read into a database of its own; a list that cannot
// be read is reported later through the query's events.
int result_source_set_file_list(ui_window *window, const char *path, int check_sort);
// A CTP server at address ([user[:password]@]host[:port]); the local database
// when no connection can be made.
int result_source_set_ctp_server(ui_window *window, const char *address, int32_t link_type, int check_sort);
// Back to the local database (Close File List, Disconnect).
int result_source_reset_to_database(ui_window *window);
// Lets the source go; the window is left on the empty source.
void result_source_detach(ui_window *window);
// Asks a CTP server for the results again, so that it sends the columns shown
// now.
void result_source_ctp_requery(ui_window *window);

// What the window shows beyond its results. Only result_source.cpp knows the
// objects behind each kind of source; the rest of the window asks here.
// The path of the file list the window shows; "" on any other source.
const char *result_source_get_file_list_path(ui_window *window);
// The CTP server the window shows as it was named, with its link type; 0 and
// both left alone on any other source.
int result_source_get_ctp_server(ui_window *window, utf8_buf *name, int32_t *link_type);
// The CTP server's host; "" on any other source.
const char *result_source_get_ctp_host(ui_window *window);
// The rows a CTP client holds: the first one's index and how many; 0 and both
// left alone on any other source.
int result_source_get_ctp_rows(ui_window *window, int32_t *offset, int32_t *count);
// Tells a CTP client which columns to ask for and which rows the list shows;
// nothing on any other source.
void result_source_ctp_prepare(ui_window *window);

// The owner callback a window gives its CTP client: 1 error, 2 results, 3
// status, 4 search again.
void ui_ctp_client_event(void *window, int code);
