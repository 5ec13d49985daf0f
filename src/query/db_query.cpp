// The query object: searching and freeing the compiled programs.
#include "query/db_query.h"

#include "db/db_interim.h"

// Interim until the query engine exists: notes the call and its arguments, in their order.
void db_query_search(db_query *query, int match_case, int match_whole_word, int match_path,
                     int match_diacritics, int match_regex, int hide_empty_search_results,
                     int clear_selection_on_search, const char *search, int filter_flags, const char *filter,
                     int sort, int x, int y, int want_total_size)
{
    db_interim_log("db_query_search %p %d %d %d %d %d %d %d '%s' %d '%s' %d %d %d %d\n", query, match_case,
                   match_whole_word, match_path, match_diacritics, match_regex, hide_empty_search_results,
                   clear_selection_on_search, search ? search : "(null)", filter_flags,
                   filter ? filter : "(null)", sort, x, y, want_total_size);
}

// Interim until the query engine exists: notes the call.
void _db_query_free_ops(db_query *query)
{
    db_interim_log("_db_query_free_ops %p\n", query);
}
