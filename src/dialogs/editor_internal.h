#pragma once
// Internals of the File List Editor's document reached by its window and its tests.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "dialogs/editor.h"

// Scans the folder (no trailing separator) and inserts its whole subtree before row index, each
// folder followed at once by its own subtree; returns the index after the last inserted row.
int32_t _editor_scan_folder(editor *e, int32_t index, const char *folder);

// The cores of Add Folder, Add Files and a drop, without their dialogs and the window's refresh.
// Add Folder: the chosen folder (size not available) and its subtree appended.
void _editor_add_folder_path(editor *e, const char *path);
// Add Files: the open dialog's result, one path or a folder and NUL-separated names ended by an
// empty one.
void _editor_add_file_names(editor *e, const char *result);
// A drop before the row (negative or not below count: appended); selection, focus and anchor stay
// on their entries. The caller finishes the drop.
void _editor_drop_files_at(editor *e, HDROP drop, int32_t row);

void _editor_remove_selected(editor *e);
void _editor_read_extended_information(editor *e);
void _editor_clear(editor *e);
void _editor_sort(editor *e, int column);

// The ascending comparator of a column but Type, shaped for sort_multithreaded.
int _editor_compare_filename(const void *a, const void *b);
int _editor_compare_size(const void *a, const void *b);
int _editor_compare_extension(const void *a, const void *b);
int _editor_compare_date_modified(const void *a, const void *b);
int _editor_compare_date_created(const void *a, const void *b);
int _editor_compare_attributes(const void *a, const void *b);
// The Type order with the shell asked at each comparison: the reference for the cached sort.
int _editor_compare_type_uncached(const void *a, const void *b);

// Selects a row (tests and the list control).
void _editor_select(editor *e, int32_t index);

// Writes the rows as a cfl file; 1 saved, 0 failed (reported to the user).
int _editor_save_file(editor *e, const char *path);
