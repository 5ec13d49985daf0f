#pragma once
// The result, selection and sort interface of a query: how many results there are, the name,
// path and kind of the n-th, which are selected, the sort, and the searches inside the results.
// Every function waits for the running job first; while the database is not loaded it returns
// its failure value at once, as it does for a negative index.
#include <cstdint>

#include "base/utf8_buf.h"

struct db_query;

// Counts and elements.
int32_t db_get_result_count(db_query *query);
int32_t db_get_folder_result_count(db_query *query);
int32_t db_get_file_result_count(db_query *query);
// Empty when there is no such result.
void db_get_result_full_path_name(db_query *query, int32_t index, utf8_buf *out);
void db_get_result_path(db_query *query, int32_t index, utf8_buf *out);
void db_get_result_name(db_query *query, int32_t index, utf8_buf *out);
// 1 on every failure.
int db_is_folder_result(db_query *query, int32_t index);
// 0 on every failure.
int db_is_root_result(db_query *query, int32_t index);
// The text and its match mask; both emptied when there is no such result.
void _db_get_highlighted_result_full_path_name(db_query *query, int32_t index, utf8_buf *text,
                                               utf8_buf *mask);
void _db_get_highlighted_result_name(db_query *query, int32_t index, utf8_buf *text, utf8_buf *mask);
void _db_get_highlighted_result_path(db_query *query, int32_t index, utf8_buf *text, utf8_buf *mask);
// The known sizes of the result (selected) files while totals are kept and there is one; else
// all ones.
uint64_t db_query_get_total_result_size(db_query *query);
uint64_t db_query_get_total_selection_size(db_query *query);

// Selection.
int32_t db_get_selection_count(db_query *query);
int db_select_result(db_query *query, int32_t index);
int db_deselect_result(db_query *query, int32_t index);
int db_is_result_selected(db_query *query, int32_t index);
int db_invert_result_selection(db_query *query, int32_t index);
// Merges the results first to first + count - 1 into the selection, keeping result order.
void db_select_result_range(db_query *query, int32_t first, int32_t count);
void db_select_all(db_query *query);
void db_invert_all_selection(db_query *query);
void db_deselect_all(db_query *query);
int db_is_folder_selection(db_query *query, int32_t n);
int db_is_root_selection(db_query *query, int32_t n);
void db_get_selection_full_path_name(db_query *query, int32_t n, utf8_buf *out);
int32_t db_get_selection_result_index(db_query *query, int32_t n);

// Sort and lookups.
int32_t db_get_sort(db_query *query);
// Starts a sort job (kind 1), or stores the sort for the search replayed after the load.
void db_sort(db_query *query, int32_t sort, int32_t x, int32_t y);
// Drops the file-information caches and sorts again by the current sort.
void db_refresh(db_query *query);
// The ascending/descending twin of a sort id 0 to 25; any other id ends the process.
int32_t _db_flip_sort_type(int32_t sort);
// 1 when the current settings give the sort a presorted array.
int db_is_fast_sort(int32_t sort);
int db_query_is_fast_sort(db_query *query, int32_t sort);
// Type-ahead: the first result from start on (wrapping) whose name begins with the text ignoring
// case; -1 when none does, 0 while the database is not loaded.
int32_t db_find_nearest_string_match_result(db_query *query, const char *text, int32_t length, int32_t start);

// Path lookups over the results.
// The result index of the first folder with that full path that is a result, else of the first
// such file; -1 when neither, or not loaded.
int32_t db_get_result_index_from_filename(db_query *query, const char *path);
// 1 with the name and values (wanted: 0x1 size, 0x2 date created, 0x4 date modified, 0x8 date
// accessed, 0x10 attributes) of the result at the index; 0 and nothing filled when there is none.
struct file_info;
int db_get_result_file_attributes(db_query *query, int32_t index, uint32_t wanted, utf8_buf *name,
                                  file_info *fd);
