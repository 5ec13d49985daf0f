#pragma once
// Directory listings and path lookups: the servers browse the index like a file system through
// a listing handle filled from the records, without touching the disk except for values the
// index does not store.
#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"

struct db;
struct db_query;
struct db_find_handle;

// Wanted fields: the layout's property bits (0x1 size, 0x2 date created, 0x4 date modified,
// 0x8 date accessed, 0x10 attributes).

// A listing of the entries directly inside the folder with that full path (the empty path: the
// index roots), subfolders then files, each in name order, with the first entry already
// returned; null when the db is not loaded or the listing is empty.
db_find_handle *db_find_first_file(db_query *query, const char *path, utf8_buf *name, int *is_folder,
                                   uint32_t wanted, file_info *fd);
// 1 and the next entry, or 0 after the last (also when the db is not loaded).
int db_find_next_file(db_find_handle *find, utf8_buf *name, int *is_folder, uint32_t wanted, file_info *fd);
void db_find_close(db_find_handle *find);
int32_t db_find_get_count(db_find_handle *find);
// 1 when a folder (a file) with that full path is in the db; 0 when not, or not loaded.
int db_folder_exists(db_query *query, const char *path);
int db_file_exists(db_query *query, const char *path);
// 1 with the name and values of the file (tried first) or folder with that full path, else 0.
int db_get_file_attributes(db_query *query, const char *path, utf8_buf *name, int *is_folder, uint32_t wanted,
                           file_info *fd);
// 1 when an NTFS index entry's path is the drive's letter and a colon (drive 0 is A:).
int db_is_ntfs_drive_indexed(struct db *db, int drive);
