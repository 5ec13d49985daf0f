#pragma once
// The run history: how often and when the user ran each file or folder, kept beside the database.
#include <cstdint>

struct db;

// Writes "Run History.csv" when the history is loaded and changed.
void db_run_history_save(struct db *db);
// Forgets every run count and date run.
void db_run_history_delete(struct db *db);
// The run count of the file, else the folder, of that full path; 0 when none or not loaded.
uint32_t db_get_run_count_by_filename(struct db *db, const char *path);
// Sets (add 0) or adds to (add 1) the run count of the item of that path and stamps its run time;
// the new count, 0 when there is no such item or the history is not loaded.
uint32_t db_set_run_count_by_filename(struct db *db, const char *path, int add, uint32_t count);
