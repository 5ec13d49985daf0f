#pragma once
// The run history: how often and when the user ran each file or folder, kept beside the database.
#include <cstdint>

struct db;
struct db_query;

// Follows the run_history_enabled setting: a loaded history switched off is saved and cleared, a
// history switched on is loaded. 1 when it did either.
int db_run_history_changed(struct db *db);
// Writes "Run History.csv" when the history is loaded and changed.
void db_run_history_save(struct db *db);
// The same for the query's database.
void db_run_history_save_by_query(db_query *query);
// Forgets every run count and date run and deletes the file; counting stops until the next load.
void db_run_history_delete(struct db *db);
// The run count of that full path; 0 when none or not loaded.
uint32_t db_get_run_count_by_filename(struct db *db, const char *path);
// Sets (add 0) or adds to (add 1) the run count of the file, else the folder, of that path and
// stamps its run time; the new count, 0 when there is no such item or the history is not loaded.
uint32_t db_set_run_count_by_filename(struct db *db, const char *path, int add, uint32_t count);
// The same for every selected folder, then every selected file, with one time.
void db_set_selection_run_count(db_query *query, int add, uint32_t count);
// The result index of the most run (last run) result, -1 when none.
int32_t db_get_top_run_result_index(db_query *query);
int32_t db_get_last_run_result_index(db_query *query);
