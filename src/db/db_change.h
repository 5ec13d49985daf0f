#pragma once
// Record changes: the operations every change source (journal apply, folder monitors, rescans,
// file-list watcher) turns its reports into. Each runs on the thread that holds the db and
// leaves every array, folder size, child count, history entry and live query consistent.
// Underscored: only the monitors and the tests call them.
#include <cstdint>

#include "base/output_file.h"

struct db;
struct db_index;
struct db_folder;
struct db_file;

// ---------------------------------------------------------------------------------------------
// Generic operations on records

// The new file, or null when the exclude filter rejects it or the parent holds that name already.
// A null fd stores every size and date as not available.
db_file *_db_file_add(struct db *db, db_index *index, db_folder *parent, const char *name,
                      int32_t name_length, const file_info *fd, uint64_t change_date);
// The same without recent change, run history or queries (the caller tells them); the values
// come from fd, the old record is not read.
db_file *_db_file_add_copy(struct db *db, db_index *index, db_folder *parent, const char *name,
                           int32_t name_length, db_file *old_file, const file_info *fd);
// Moves a file record that the caller took out of the file name array: out of the other arrays,
// the changed set and the history, a copy added under new_parent with the new name and values
// (none when new_parent is null), the live queries told, the old parent's folder sizes lowered
// and the old record freed. The copy, or null.
db_file *_db_file_move_record(struct db *db, db_index *index, db_file *file, db_folder *new_parent,
                              const char *name, int32_t name_length, uint64_t change_date,
                              const file_info *fd);
// Puts back an unlinked file under its current parent and name: 0 when the filter rejects it now.
int _db_file_readd(struct db *db, db_index *index, db_file *file);
// The same without adding the file's size to its folders: a caller putting back many files adds
// their sizes to each folder at once, since each addition re-sorts every folder up to the root.
int _db_file_readd_unsized(struct db *db, db_index *index, db_file *file);
// 1 when the file was removed and freed, 0 when the parent holds no file of that name.
int _db_file_remove(struct db *db, db_index *index, db_folder *parent, const char *name, int32_t name_length,
                    int subtract_size);
// The file leaves every array and query but stays allocated.
void _db_file_unlink(struct db *db, db_index *index, db_file *file);
void _db_file_update(struct db *db, db_index *index, db_file *file, uint64_t change_date,
                     const file_info *fd);

db_folder *_db_folder_add(struct db *db, db_index *index, db_folder *parent, const char *name,
                          int32_t name_length, const file_info *fd, uint64_t change_date);
db_folder *_db_folder_add_moved(struct db *db, db_index *index, db_folder *parent, const char *name,
                                int32_t name_length, const file_info *fd);
void _db_folder_readd(struct db *db, db_index *index, db_folder *folder);
void _db_folder_unlink(struct db *db, db_index *index, db_folder *folder);
// 1 when the folder was removed with its subtree, 0 when there is no such folder.
int _db_folder_remove(struct db *db, db_index *index, db_folder *parent, const char *name,
                      int32_t name_length);
// New values for a folder (a null folder does nothing); record_change also makes it a recent change.
void _db_folder_update(struct db *db, db_index *index, db_folder *folder, int record_change,
                       uint64_t change_date, const file_info *fd);
// Carries a size change from the folder up to its root (a null folder does nothing).
void _db_folder_size_change(struct db *db, db_index *index, db_folder *folder, uint64_t old_size,
                            uint64_t new_size);

// ---------------------------------------------------------------------------------------------
// Subtrees

// Removes and frees every folder and file below the folder; the folder itself stays.
void _db_folder_remove_children(struct db *db, db_index *index, db_folder *folder);
// Moves everything below the old folder under the new one, dropping what the exclude filter now
// rejects; a null new folder removes the subtree.
void _db_folder_move_children(struct db *db, db_index *index, db_folder *old_folder, db_folder *new_folder);

// ---------------------------------------------------------------------------------------------
// Folder and file-list indexes, by path

struct db_path_key {
    const char *parent_path;
    int32_t parent_path_length;
    const char *name;
    int32_t name_length;
    db_index *index;
};

int _db_folder_compare_path_key(const void *folder, const void *key);
int _db_file_compare_path_key(const void *file, const void *key);
db_folder *_db_folder_find_by_path_text(struct db *db, db_index *index, const char *path);
db_folder *_db_folder_find_by_path_len(struct db *db, db_index *index, const char *path, int32_t length);
db_file *_db_file_find_by_path_len(struct db *db, db_index *index, const char *path, int32_t length);
void _db_file_add_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                          const file_info *fd);
void _db_folder_add_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                            const file_info *fd);
void _db_file_remove_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd);
void _db_folder_remove_by_path(struct db *db, db_index *index, const char *path, const file_info *parent_fd);
// A rename onto a path that the index still holds replaces what it held: removes the folder (with
// its subtree) and the file at the path, except the record being moved there.
void _db_path_clear_for_move(struct db *db, db_index *index, const char *path, const void *moving,
                             const file_info *parent_fd);
void _db_folder_move_by_path(struct db *db, db_index *index, const char *old_path, const char *new_path,
                             const file_info *old_parent_fd, const file_info *new_parent_fd,
                             const file_info *fd);

// ---------------------------------------------------------------------------------------------
// NTFS (file reference numbers) and ReFS (16-byte file ids)

void _db_ntfs_file_add(struct db *db, db_index *index, uint64_t parent_frn, const char *name,
                       int32_t name_length, uint64_t change_date, const file_info *parent_fd,
                       const file_info *fd);
void _db_ntfs_file_remove(struct db *db, db_index *index, uint64_t parent_frn, const char *name,
                          int32_t name_length, uint64_t change_date, const file_info *parent_fd);
void _db_ntfs_file_rename(struct db *db, db_index *index, uint64_t old_parent_frn, const char *old_name,
                          int32_t old_name_length, uint64_t new_parent_frn, const char *new_name,
                          int32_t new_name_length, uint64_t change_date, const file_info *parent_fd,
                          const file_info *fd);
db_folder *_db_ntfs_folder_add(struct db *db, db_index *index, db_folder *parent, uint64_t frn,
                               const char *name, int32_t name_length, uint64_t change_date,
                               const file_info *parent_fd, const file_info *fd);
int _db_ntfs_folder_remove(struct db *db, db_index *index, uint64_t frn, const file_info *parent_fd);
void _db_ntfs_folder_rename(struct db *db, db_index *index, uint64_t frn, uint64_t new_parent_frn,
                            const char *new_name, int32_t new_name_length, uint64_t change_date,
                            const file_info *old_parent_fd, const file_info *new_parent_fd,
                            const file_info *fd);
db_folder *_db_ntfs_folder_add_copy(struct db *db, db_index *index, db_folder *parent, uint64_t frn,
                                    const char *name, int32_t name_length, db_folder *old_folder);

void _db_refs_file_add(struct db *db, db_index *index, const uint8_t *parent_id, const char *name,
                       int32_t name_length, uint64_t change_date, const file_info *parent_fd,
                       const file_info *fd);
void _db_refs_file_remove(struct db *db, db_index *index, const uint8_t *parent_id, const char *name,
                          int32_t name_length, uint64_t change_date, const file_info *parent_fd);
void _db_refs_file_rename(struct db *db, db_index *index, const uint8_t *old_parent_id, const char *old_name,
                          int32_t old_name_length, const uint8_t *new_parent_id, const char *new_name,
                          int32_t new_name_length, uint64_t change_date, const file_info *parent_fd,
                          const file_info *fd);
db_folder *_db_refs_folder_add(struct db *db, db_index *index, db_folder *parent, const uint8_t *id,
                               const char *name, int32_t name_length, uint64_t change_date,
                               const file_info *parent_fd, const file_info *fd);
int _db_refs_folder_remove(struct db *db, db_index *index, const uint8_t *id, const file_info *parent_fd);
void _db_refs_folder_rename(struct db *db, db_index *index, const uint8_t *id, const uint8_t *new_parent_id,
                            const char *new_name, int32_t new_name_length, uint64_t change_date,
                            const file_info *old_parent_fd, const file_info *new_parent_fd,
                            const file_info *fd);
db_folder *_db_refs_folder_add_copy(struct db *db, db_index *index, db_folder *parent, const uint8_t *id,
                                    const char *name, int32_t name_length, db_folder *old_folder);

// ---------------------------------------------------------------------------------------------
// Steps the change modules share

// Inserts the record into (removes it from) every presorted array of its kind that the layout
// keeps; a clash is a corrupt database. The record is in its name array already (out of it
// already): the queries that look for duplicates then re-check the records whose only twin it
// was or becomes.
void _db_presorted_insert(struct db *db, int is_folder, void *record);
void _db_presorted_remove(struct db *db, int is_folder, void *record);
// Fills a new folder's property area: size 0 when stored, the dates and attributes from fd.
void _db_folder_set_properties(struct db *db, void *folder, const file_info *fd);
// Logs the array's line in red and stops through the corruption stop.
[[noreturn]] void _db_change_corrupt(struct db *db, const char *line);
// A record about to be freed leaves the changed set first, so that a later record at the same
// address is not reported as changed.
void _db_changed_forget(struct db *db, const void *record);
// One child more or less for an NTFS or ReFS folder; other indexes keep no counts.
void _db_child_count_add(struct db *db, db_index *index, db_folder *folder, int delta);
void _db_child_count_clear(struct db *db, db_index *index, db_folder *folder);
int32_t _db_child_count_get(struct db *db, db_index *index, const db_folder *folder);
// Frees a recent-change entry or run-history link once the queries let go of it; null: none.
void _db_entry_release(struct db *db, void *entry);
// The file's stored size, all ones when the layout keeps none.
uint64_t _db_file_get_size(const struct db *db, const void *file);
// The live queries: every query of a loaded db.
void _db_offer_folder(struct db *db, void *folder, void *recent_change, void *run_history);
