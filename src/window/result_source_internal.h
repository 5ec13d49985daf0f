#pragma once
// Internals of the result source that tests reach.
#include <cstdint>

struct db;
struct query_ops;
struct ui_window;

// The common step of every attach: releases the current source (cancel, the
// item references, destroy, the file-list database), installs the new one,
// refreshes the status bar and searches. Returns 1.
int _result_source_attach(ui_window *window, int32_t kind, void *source, const query_ops *ops,
                          struct db *file_list_db, int check_sort);
