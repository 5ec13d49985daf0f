#pragma once
// What the run history's tests reach beyond db_internal.h.
struct db;

// Entries by path ignoring case; by run count, then last run (both descending), then path.
int _db_run_history_compare_path(const void *a, const void *b);
int _db_run_history_compare_count(const void *a, const void *b);
// The load's callbacks: link the record to the context's entry.
void _db_run_history_link_folder(void *user_data, void *folder);
void _db_run_history_link_file(void *user_data, void *file);
// Returns every entry and link to the pool and empties the five arrays.
void _db_run_history_free_all(struct db *db);
