#pragma once
// File-system wrappers: UTF-8 paths in, long-path aware UTF-16 at the Win32 call, results in
// utf8_buf or file_info. Success is non-zero (or a valid handle); the Win32 error stays in the
// thread's last-error value.
#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"

// Opening, reading and writing. Failed opens (but for a missing file) are logged.
HANDLE os_create_file(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
HANDLE os_file_open_read(const char *path, int sequential);
// A folder handle for change notifications.
HANDLE os_folder_open(const char *path, int follow_reparse_point);
// Whether a scan that started at path[0..top_length) may enter the listed folder at path, whose
// listing gave these attributes. A folder that is not a reparse point always; a link or junction
// unless it leads to one of the folders on its own chain up to the scan's top (compared by volume
// serial number and file index), which would make the scan go round for ever. Plain trees pay
// nothing: the ancestors are opened only when a reparse point is met. A refusal is logged.
int os_folder_may_enter(const char *path, int32_t top_length, uint32_t attributes);
// True only when every byte was written.
int os_write(HANDLE h, const void *buffer, uint32_t count);
// True only when every byte was read.
int os_file_read(HANDLE h, void *buffer, uint64_t count);
int os_file_seek(HANDLE h, int64_t distance, DWORD method);
int os_file_get_size(HANDLE h, uint64_t *size);
// The whole file as a memory stream (files below 2 GiB); null on failure.
IStream *os_file_open_stream(const char *path);
// A read-only stream that reads the file on demand through a handle that lets others write, rename
// and delete it meanwhile (Read, Seek and Stat; writes are denied); null on failure.
IStream *os_file_open_read_stream(const char *path);

// Names, existence and information.
int os_file_exists(const char *path);
int os_path_exists(const char *path);
int os_folder_exists(const char *path);
// What stands at a path, in one look: 0 nothing, 1 a file, 2 a folder.
int os_path_kind(const char *path);
// What tells a file or folder from every other while it stands: its volume's serial number and its
// file index. Two paths that differ in letter case name one item only where the file system says
// so (a folder of a Linux drive under Wine may hold a.txt and A.TXT), and a path may reach the
// same item as another through a link.
struct os_identity {
    DWORD volume, index_high, index_low;
    bool operator==(const os_identity &) const = default;
};
// Reads the identity of the file or folder at the path with one open that reads and changes nothing
// and lets others do anything meanwhile; with follow_links a link answers for what it leads to, else
// for itself. "X:" alone is the drive's root, "\\\\server\\share" the share's. 0 with the system's
// error as the last error when nothing could be opened there. Under Wine an open costs far more
// than a look at the attributes (about 0.5 ms against 10 us): read identities only where paths
// leave a doubt.
int os_path_identity(const char *path, int follow_links, os_identity *identity);
// On failure the record is marked not available.
void os_file_get_info(const char *path, file_info *fi);
// On failure returns 0 and leaves the record unchanged.
int os_file_get_info_ok(const char *path, file_info *fi);
// The bytes the caller may still write on the volume that holds the folder; 0 with the system's
// error as the last error when it cannot be read.
int os_folder_free_room(const char *folder, uint64_t *bytes);
HANDLE os_find_first(const char *pattern, utf8_buf *name, file_info *fi);
int os_find_next(HANDLE find, utf8_buf *name, file_info *fi);
// Empty text on failure.
void os_get_module_file_name(utf8_buf *out, HMODULE module);
void os_get_current_directory(utf8_buf *out);
// The input path unchanged on failure.
void os_get_long_path_name(utf8_buf *out, const char *path);
int os_get_computer_name(utf8_buf *out);
int os_get_user_name(utf8_buf *out);
// False for the nine characters a file name cannot hold.
int os_is_filename_char(uint32_t c);

// Changing the file system.
int os_file_delete(const char *path);
int os_file_delete_notify(const char *path);
int os_folder_remove(const char *path);
// No long-path prefix here.
int os_folder_create(const char *path, SECURITY_ATTRIBUTES *security);
// Creates the folder that will hold the file, with every missing ancestor. 1 when that folder
// stands afterwards (or the path names no folder); 0 with the system's reason as the last error
// when it could not be made.
int os_folder_create_path(const char *file_path);
// A move to a name that differs in letter case only ends with that case on disk (see below).
int os_file_move(const char *from, const char *to, int replace, int is_folder);
// After a move from one path to the other that reported success: when the two differ in letter
// case only and the disk still shows the name in its old case (some file systems take a change of
// case for no change and say it was made), the item is renamed through a temporary name in its
// folder and back. 1 when the disk shows the new case or nothing was to be done; 0 with the
// system's error as the last error when the detour failed: the item keeps its old name, or, when
// the way back failed too, the temporary name ("<to>.<n>~"), which the log names.
int os_file_keep_new_case(const char *from, const char *to);
// Cuts a growing log at a line start to at most max - delta bytes once it has reached max.
void os_text_file_trim(const char *path, int64_t max, int64_t delta);

// Times: FILETIMEs as unsigned 64-bit UTC values.
uint64_t os_get_system_time();
// Local SYSTEMTIME to a UTC FILETIME; 0 when the year is past 30827 or the conversion fails.
uint64_t os_local_time_to_filetime(const SYSTEMTIME *local_time);
int os_filetime_to_local_time(SYSTEMTIME *local_time, uint64_t filetime);

// Expands %variables%; the text unchanged when the system cannot.
void os_expand_environment_strings(utf8_buf *out, const char *text);
