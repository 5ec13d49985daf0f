#pragma once
// Compares live queries, kept current by record changes, with fresh searches of the same texts.
#include <cstdint>
#include <string>
#include <vector>

struct db;
struct db_query;

// A live query and the arguments it was searched with (a query keeps no copy of its text).
struct live_search {
    db_query *query = nullptr;
    std::string text;
    int32_t sort = 0;
    int match_path = 0;
    int want_totals = 1;
};

// Searches the text again on the same db with a twin query, pumps until idle and compares the
// results index by index (record and kind) and the totals; empty when every query equals its
// twin, else the first difference of each. Event counts must be read before: the twins' jobs
// send their own.
std::string fresh_search_diff(struct db *db, const std::vector<live_search> &queries);
// Searches a live query for the first time with its arguments and pumps until idle.
void live_search_start(struct db *db, const live_search &search);
// Makes a query on the db (telling the callback, when given, of its events) and starts it as a
// live search of the text in that sort.
live_search live_search_open(struct db *db, const char *text, int32_t sort,
                             void (*callback)(void *, int32_t) = nullptr, void *user_data = nullptr);
