// Highlighting: the masks of compiled searches over a small database, name, path and full path.
#include <gtest/gtest.h>

#include <string>

#include "services/config_keys.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_highlight.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/scoped_value.h"

namespace db_query_highlight_test {

namespace {

// Runs searches over a four-file database and compares the highlight mask of one record with a
// string of digits, where mask_text writes 1 for each nonzero mask byte and 0 for the rest. Each
// row starts a search, waits for it to finish, finds its record and asks for the mask. One query
// and one pair of buffers serve all rows, so a row also shows that nothing of the row before
// remains.
std::string mask_text(const utf8_buf &mask, int32_t length)
{
    std::string out;
    for (int32_t i = 0; i < length; i++) out += mask.buf[i] ? '1' : '0';
    return out;
}

}  // namespace

TEST(QueryHighlight, MasksMarkWhatTheSearchTermsMatched)
{
    ui_thread_init();
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"X:\\x"};
    spec.indexes = {folder};
    for (const char *name : {"abcabc.txt", "cab.txt", "abc.d", "abab"}) {
        spec.items.push_back(fixture_file(std::string("X:\\x\\") + name, 1));
    }
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    // Both settings are fixed here, so that the rows do not rest on whatever values the globals
    // happen to hold.
    ScopedValue<int8_t> wildcards(match_whole_filename_when_using_wildcards, 1);
    ScopedValue<int8_t> separator(match_path_when_search_contains_path_separator, 1);

    struct Case {
        const char *search;
        const char *filter;
        int regex;
        int8_t ascii;
        const char *path;
        bool folder;
        // Which text is asked for: 0 the name, 1 the path without the name, 2 the full path.
        int32_t kind;
        const char *text;
        // One digit for each byte of text, so both have the same length.
        const char *mask;
    };
    // Marks add up: ab b on abc.d marks bytes 0 and 1, then byte 1 again, giving 11000. The term
    // x\abc covers bytes 3 to 7 of X:\x\abcabc.txt; the path slice shows its x, the name slice its
    // abc, and the separator between them is seen only in the full path.
    const Case cases[] = {
        {"abc", "", 0, 0, "X:\\x\\abcabc.txt", false, 0, "abcabc.txt", "1111110000"},
        {"abc", "", 0, 0, "X:\\x\\abcabc.txt", false, 1, "X:\\x", "0000"},
        // The ASCII twin of the same term.
        {"abc", "", 0, 1, "X:\\x\\abcabc.txt", false, 0, "abcabc.txt", "1111110000"},
        {"!zz", "", 0, 0, "X:\\x\\cab.txt", false, 0, "cab.txt", "0000000"},
        {"a|b", "", 0, 0, "X:\\x\\cab.txt", false, 0, "cab.txt", "0110000"},
        {"ab b", "", 0, 0, "X:\\x\\abc.d", false, 0, "abc.d", "11000"},
        // Filter terms never mark.
        {"abc", "txt", 0, 0, "X:\\x\\abcabc.txt", false, 0, "abcabc.txt", "1111110000"},
        {"ext:txt", "", 0, 0, "X:\\x\\abcabc.txt", false, 0, "abcabc.txt", "0000000111"},
        // A match of the empty text ends the marking; every match is marked, counted from where
        // the matcher started.
        {"x*", "", 1, 0, "X:\\x\\abc.d", false, 0, "abc.d", "00000"},
        {"b", "", 1, 0, "X:\\x\\abab", false, 0, "abab", "0101"},
        {"a*d", "", 0, 0, "X:\\x\\abc.d", false, 0, "abc.d", "00000"},
        // A root: no path, its name as the full path.
        {"x", "", 0, 0, "X:\\x", true, 1, "", ""},
        {"x", "", 0, 0, "X:\\x", true, 2, "X:\\x", "1001"},
        // A path term, seen through the path and the name slices.
        {"x\\abc", "", 0, 0, "X:\\x\\abcabc.txt", false, 1, "X:\\x", "0001"},
        {"x\\abc", "", 0, 0, "X:\\x\\abcabc.txt", false, 0, "abcabc.txt", "1110000000"},
        {"x\\abc", "", 0, 0, "X:\\x\\abcabc.txt", false, 2, "X:\\x\\abcabc.txt", "000111110000000"},
    };
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    utf8_buf text, mask;
    utf8_buf_init(&text);
    utf8_buf_init(&mask);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.search) + " on " + c.path + " kind " + std::to_string(c.kind));
        // Set before the search starts, so that the terms are built with the flavour the row
        // names.
        ScopedValue<int8_t> ascii(fast_ascii_search, c.ascii);
        db_query_search(q, 0, 0, 0, 0, c.regex, 0, 1, c.search, 0, c.filter, 0, 0, 0, 0);
        // The mask is made from the terms of the query's current search, so that search has to be
        // finished first.
        ASSERT_TRUE(pump_until_idle(db));
        // Looked up in the database by its path, not among the results.
        void *record = find_record(db, c.path, c.folder);
        ASSERT_NE(nullptr, record);
        _db_query_get_highlight(q, &text, &mask, c.kind, c.folder, record);
        // The text is compared first because its length decides how many mask bytes the next line
        // reads.
        EXPECT_EQ(c.text, std::string(text.buf, static_cast<size_t>(text.len)));
        EXPECT_EQ(c.mask, mask_text(mask, text.len));
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&mask);
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace db_query_highlight_test
