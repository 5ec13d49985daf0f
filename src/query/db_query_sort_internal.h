// What the sort tests reach inside db_query_sort.cpp. Only that file and the tests include this.
#pragma once

struct db_query;

// Called, when set, each time a sort of the query polls its cancel flag, just before it reads the
// flag (from the sorting threads too): a test raises the flag at a poll of its choosing.
extern void (*_db_query_sort_poll_hook)(db_query *query);
