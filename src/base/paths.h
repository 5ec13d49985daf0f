#pragma once
// Paths as UTF-8 text in utf8_buf buffers, and the places of the program's own files. '\' and
// '/' are both separators; URLs are joined and canonicalised with '/', other paths with '\'.
#include <cstdint>

#include "base/utf8_buf.h"

// The program's name in folder names, never localized.
constexpr const char *PATHS_PROGRAM_FOLDER_NAME = "Corvenlake";

// In-place edits.
void utf8_buf_path_canonicalize(utf8_buf *buf);
void utf8_buf_path_remove_name(utf8_buf *buf);
void utf8_buf_path_keep_name(utf8_buf *buf);
void utf8_buf_path_strip_separator(utf8_buf *buf);
void utf8_buf_path_add_separator(utf8_buf *buf);
// "X:" becomes "X:\".
void utf8_buf_path_drive_root(utf8_buf *buf);
void utf8_buf_unquote(utf8_buf *buf);

// Setters. Neither text may be the buffer's own.
void utf8_buf_path_cat(utf8_buf *buf, const char *first, const char *second);
void utf8_buf_path_cat_counted(utf8_buf *buf, const char *first, int32_t first_length, const char *second,
                               int32_t second_length);
void utf8_buf_copy_strip_separator(utf8_buf *buf, const char *path);
void utf8_buf_copy_path_parent(utf8_buf *buf, const char *path);
void utf8_buf_copy_wchar_strip_separator(utf8_buf *buf, const wchar_t *path);
void utf8_buf_copy_wchar_add_separator(utf8_buf *buf, const wchar_t *path);

// Locations.
// The folder of the running executable; empty on failure.
void utf8_buf_get_exe_folder(utf8_buf *buf);
// The roaming application-data folder of the program; the executable's folder when there is none.
void utf8_buf_get_appdata_folder(utf8_buf *buf);
// 1 with the local application-data folder of the program; 0 (buffer untouched) when there is none.
int utf8_buf_get_local_appdata_folder(utf8_buf *buf);
// The path resolved against base (the executable's folder when null), canonicalised; a path that starts
// with one separator ('\' or '/') starts at the root of the base.
void utf8_buf_path_resolve_base(utf8_buf *buf, const char *path, const char *base);
// The same without expanding environment variables: the path's own bytes, resolved.
void utf8_buf_path_resolve_base_unexpanded(utf8_buf *buf, const char *path, const char *base);
void utf8_buf_path_resolve(utf8_buf *buf, const char *path);
// A name read from a file list: unchanged when absolute (a drive letter's ':' second, two leading
// backslashes, or a ':' before the first separator); otherwise put under list_folder (the folder
// holding the list), or under that folder's root when the name begins with '\', and canonicalised.
void utf8_buf_path_resolve_list_name(utf8_buf *buf, const char *name, const char *list_folder);
// Against the roaming data folder with app_data, else the executable's folder.
void utf8_buf_path_resolve_data(utf8_buf *buf, const char *path);
// Against the local data folder with app_data (0 when it cannot be had), else the executable's folder.
int utf8_buf_path_resolve_local_data(utf8_buf *buf, const char *path);
// The instance name with the characters a file name cannot hold written as %XX.
void utf8_buf_escaped_instance_name(utf8_buf *buf);
// The same for a given name (null gives the empty text).
void utf8_buf_escape_instance_name(utf8_buf *buf, const char *name);
// base + "-" + escaped instance (when one is set) + extension.
void utf8_buf_data_file_name(utf8_buf *buf, const char *base_name, const char *extension);
// The data file in the roaming data folder with app_data, else beside the executable.
void utf8_buf_data_file_path(utf8_buf *buf, const char *base_name, const char *extension);
// The data file beside the executable, whatever app_data says.
void utf8_buf_exe_data_file_path(utf8_buf *buf, const char *base_name, const char *extension);
// A whole file goes into one buffer whose room (the file and its NUL) is rounded up to 64 KB
// steps; the rounded room must still be a positive 32-bit size. Also the bound of every text read
// from a file for a matcher.
constexpr uint64_t PATHS_MAX_LOAD_SIZE = 0x7FFF0000ull - 1;
// 1 with the whole file as the buffer's text; 0 on any failure (content then undefined).
int utf8_buf_load_file(utf8_buf *buf, const char *path);

// Heap strings (mem_free them).
// A copy of the path resolved against the executable's folder.
char *utf8_alloc_path_resolve(const char *path);
// The whole file, NUL-terminated; null when it cannot be read or is too large to hold.
char *utf8_alloc_from_file(const char *path);
// The same with the file's length in bytes, for text that may hold NUL bytes (length may be null).
char *utf8_alloc_from_file_counted(const char *path, uint64_t *length);
