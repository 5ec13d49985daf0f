// Fresh searches to compare live queries with.
#include "support/fresh_search.h"

#include "query/db_query.h"
#include "query/db_query_results.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"

void live_search_start(struct db *db, const live_search &s)
{
    db_query_search(s.query, 0, 0, s.match_path, 0, 0, 0, 1, s.text.c_str(), 0, "", s.sort, 0, 0,
                    s.want_totals);
    pump_until_idle(db);
    pump_queued();
}

live_search live_search_open(struct db *db, const char *text, int32_t sort, void (*callback)(void *, int32_t),
                             void *user_data)
{
    // live_search_start takes its arguments from the struct, so text and sort are set before it
    // runs; match_path and want_totals keep their defaults of 0 and 1.
    live_search live;
    live.query = db_query_create(db, 1, callback, user_data);
    live.text = text;
    live.sort = sort;
    live_search_start(db, live);
    return live;
}

std::string fresh_search_diff(struct db *db, const std::vector<live_search> &queries)
{
    // Each live query gets a twin on the same db, searched through live_search_start and destroyed
    // before the next query's turn. Each kind of difference adds a line of its own.
    std::string out;
    for (size_t n = 0; n < queries.size(); n++) {
        const live_search &s = queries[n];
        db_query *twin = db_query_create(db, 0, nullptr, nullptr);
        // The copy carries the search arguments; swapping the query pointer keeps the live query
        // itself from being searched again.
        live_search fresh = s;
        fresh.query = twin;
        live_search_start(db, fresh);
        std::string label = "query " + std::to_string(n) + " '" + s.text + "' sort " + std::to_string(s.sort);
        int32_t live_total = _db_query_get_result_total(s.query);
        int32_t fresh_total = _db_query_get_result_total(twin);
        if (live_total != fresh_total) {
            out += label + ": " + std::to_string(live_total) + " results, fresh " +
                   std::to_string(fresh_total) + "\n";
        }
        // With 5 live and 3 fresh results, indexes 0 to 2 are compared; the line on the counts
        // covers the rest.
        for (int32_t i = 0; i < live_total && i < fresh_total; i++) {
            db_result_item a{}, b{};
            _db_query_get_result(s.query, &a, i);
            _db_query_get_result(twin, &b, i);
            if (a.item != b.item || a.is_folder != b.is_folder) {
                out += label + ": result " + std::to_string(i) + " is '" + full_path(a.item) + "', fresh '" +
                       full_path(b.item) + "'\n";
                // One extra record shifts all results after it, so further mismatches would say
                // nothing new.
                break;
            }
        }
        if (s.want_totals &&
            (s.query->result_size != twin->result_size || s.query->result_count != twin->result_count)) {
            out += label + ": totals " + std::to_string(s.query->result_size) + "/" +
                   std::to_string(s.query->result_count) + ", fresh " + std::to_string(twin->result_size) +
                   "/" + std::to_string(twin->result_count) + "\n";
        }
        db_destroy_query(twin);
    }
    return out;
}
