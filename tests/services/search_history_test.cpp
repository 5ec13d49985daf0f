/*
 * Drives the search history through its public calls and checks the result in its three views,
 * sorted by text, by count and by date. The fixture gives each test a data folder of its own and
 * restores the global settings afterwards; expect_consistent is run after most changes to confirm
 * that the views still hold the same entries. Helpers copy entries out of views and lists into
 * plain values that can be compared and printed. The tests cover adding, loading, saving,
 * suggestions, import and export, and switching the history off and on. The last one damages a
 * view in a child process and expects that process to stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "services/search_history_internal.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "data_folder.h"
#include "os/os_file.h"
#include "support/harness.h"

namespace search_history_test {

namespace {

// One day in units of 100 nanoseconds, the unit of Windows file times: 86400 seconds times
// 10000000.
constexpr uint64_t day = 864000000000ull;
// Compared byte for byte with saved files, so the column names, their order and the CR LF are part
// of the expected output.
const char *const history_header = "Search,Search Count,Last Search Date\r\n";

// An independent copy of a history entry. It owns its text, so it stays usable after the history
// has changed or been freed.
struct Entry {
    std::string text;
    uint32_t count;
    uint64_t date;
    bool operator==(const Entry &o) const { return text == o.text && count == o.count && date == o.date; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry;
// without it a failed comparison would not show readable entries.
void PrintTo(const Entry &e, std::ostream *os)
{
    *os << "{" << e.text << ", " << e.count << ", " << e.date << "}";
}

std::vector<const void *> view_items(int view)
{
    std::vector<const void *> items;
    block_array *a = _search_history_view(view);
    // The walk starts one slot before the first, as block_array_next moves on before it returns an
    // item; null ends it. The pointers still belong to the history and are good only until it
    // changes.
    int32_t block = 0, slot = -1;
    for (void *item; (item = block_array_next(a, &block, &slot));) items.push_back(item);
    return items;
}

// The three views hold the same entries, each in its own order.
void expect_consistent()
{
    // Without a loaded history there are no views, and the check passes without comparing
    // anything.
    if (!_search_history_view(0)) return;
    // The position in the array is the view number, so view 0 is checked with the text order, 1
    // with the count order and 2 with the date order.
    const block_array_compare orders[3] = {search_history_compare_text_key, search_history_compare_count,
                                           search_history_compare_date};
    std::vector<const void *> sets[3];
    for (int view = 0; view < 3; view++) {
        std::vector<const void *> items = view_items(view);
        EXPECT_EQ(_search_history_view(view)->count, int32_t(items.size())) << "view " << view;
        // Neighbours must be strictly in order. A result of 0 fails as well, so an entry listed
        // twice in a row is caught together with a wrong order.
        for (size_t i = 1; i < items.size(); i++)
            EXPECT_LT(orders[view](items[i - 1], items[i]), 0) << "view " << view << " at " << i;
        for (const void *item : items) {
            const search_history_entry *e = (const search_history_entry *)item;
            EXPECT_EQ(int32_t(strlen(e->text)), e->length);
        }
        // Sorts the pointers by address, which removes each view's own order. Equal lists then
        // mean that the views share the very same entry objects, not just entries with equal
        // contents.
        std::sort(items.begin(), items.end());
        sets[view] = items;
    }
    EXPECT_EQ(sets[0], sets[1]);
    EXPECT_EQ(sets[0], sets[2]);
}

std::vector<Entry> entries_in_view(int view)
{
    std::vector<Entry> out;
    for (const void *item : view_items(view)) {
        const search_history_entry *e = (const search_history_entry *)item;
        out.push_back({e->text, e->count, e->date});
    }
    return out;
}

std::vector<Entry> list_entries(const search_history_list &list)
{
    std::vector<Entry> out;
    for (int32_t i = 0; i < list.count; i++)
        out.push_back({list.entries[i]->text, list.entries[i]->count, list.entries[i]->date});
    return out;
}

// A list of copies, freed at scope end.
struct HistoryList {
    search_history_list list;
    HistoryList() { search_history_list_init(&list); }
    // Delegates to the default constructor first, so the list is initialized before list.count
    // serves as the write index below.
    explicit HistoryList(const std::vector<Entry> &entries) : HistoryList()
    {
        // The extra slot keeps the request above zero bytes when there are no entries.
        list.entries = (search_history_entry **)mem_alloc(sizeof(void *) * (entries.size() + 1));
        for (const Entry &e : entries) {
            search_history_entry *copy = (search_history_entry *)mem_alloc(sizeof(search_history_entry));
            copy->text = utf8_alloc(e.text.c_str());
            copy->length = int32_t(e.text.size());
            copy->count = e.count;
            copy->date = e.date;
            list.entries[list.count++] = copy;
        }
    }
    ~HistoryList() { search_history_list_free(&list); }
};

std::string csv_row(const Entry &e)
{
    // Puts the text in quotes but does not double quotes inside it, so it suits only texts without
    // a quote character. {"a", 7, 70} gives "a",7,70 and CR LF.
    return "\"" + e.text + "\"," + std::to_string(e.count) + "," + std::to_string(e.date) + "\r\n";
}

// Every case starts with the history enabled, kept forever, loaded from an empty data folder.
class SearchHistoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        search_history_enabled = 1;
        search_history_keep_forever = 1;
        search_history_days_to_keep = 90;
    }
    void TearDown() override
    {
        // Comes before search_history_kill, while the views can still be read, so each test gets a
        // last check even where its own steps end without one.
        expect_consistent();
        search_history_kill();
        search_history_enabled = saved_enabled_;
        search_history_keep_forever = saved_keep_forever_;
        search_history_days_to_keep = saved_days_;
    }

    void set_history(const std::vector<Entry> &entries)
    {
        // Loads from the data folder first so that the history exists, then replaces its contents
        // as a whole. The list frees its entries on return, so by then the history has to hold its
        // own.
        search_history_load();
        HistoryList list(entries);
        search_history_set_all(&list.list);
        expect_consistent();
    }

    std::string history_file() const { return folder_.file("Search History.csv"); }

    DataFolder folder_;
    // Member initializers run when the fixture is constructed, before SetUp changes the globals,
    // so these hold the values from before the test.
    int8_t saved_enabled_ = search_history_enabled;
    int8_t saved_keep_forever_ = search_history_keep_forever;
    int32_t saved_days_ = search_history_days_to_keep;
};

uint32_t count_of(const std::string &text)
{
    // Returns 0 for a text that is not there, which cannot be told from a stored count of 0. An
    // entry created by search_history_add starts at 1, so the tests that add entries can use 0 for
    // absent.
    for (const Entry &e : entries_in_view(SEARCH_HISTORY_VIEW_TEXT))
        if (e.text == text) return e.count;
    return 0;
}

TEST_F(SearchHistoryTest, AddCountsSearchesOnceInARow)
{
    search_history_load();
    search_history_add("abc");
    expect_consistent();
    // The same text directly after itself is not counted again, so the count stays 1. Once "def"
    // has come between, the next "abc" raises it to 2.
    search_history_add("abc");
    expect_consistent();
    EXPECT_EQ(1u, count_of("abc"));
    search_history_add("def");
    expect_consistent();
    search_history_add("abc");
    expect_consistent();
    EXPECT_EQ(2u, count_of("abc"));
    std::vector<Entry> by_date = entries_in_view(SEARCH_HISTORY_VIEW_DATE);
    ASSERT_EQ(2u, by_date.size());
    EXPECT_EQ("abc", by_date[0].text);
    // Two adds may fall on the same clock value, so equal dates are allowed. "abc" still comes
    // first then, because the date view breaks ties by the higher count, 2 against 1.
    EXPECT_GE(by_date[0].date, by_date[1].date);
    EXPECT_EQ("abc", entries_in_view(SEARCH_HISTORY_VIEW_COUNT)[0].text);

    // A text of exactly the maximum length is accepted; one byte more is ignored, and so is the
    // empty text. That leaves three entries: "abc", "def" and the long one.
    std::string longest(SEARCH_HISTORY_MAX_TEXT, 'x'), too_long(SEARCH_HISTORY_MAX_TEXT + 1, 'y');
    search_history_add(longest.c_str());
    search_history_add(too_long.c_str());
    search_history_add("");
    expect_consistent();
    EXPECT_EQ(1u, count_of(longest));
    EXPECT_EQ(0u, count_of(too_long));
    EXPECT_EQ(3u, entries_in_view(SEARCH_HISTORY_VIEW_TEXT).size());

    // A removed text added again at once is still the last added one.
    search_history_add("gone");
    search_history_remove("gone");
    expect_consistent();
    search_history_add("gone");
    EXPECT_EQ(0u, count_of("gone"));
    // Clears the memory of the last added text, so the next add counts although nothing was added
    // in between.
    search_history_forget_last_added();
    search_history_add("gone");
    expect_consistent();
    EXPECT_EQ(1u, count_of("gone"));
    search_history_remove("never there");
    expect_consistent();
}

TEST_F(SearchHistoryTest, LoadReadsRowsByTheirHeader)
{
    uint64_t now = os_get_system_time();
    // One date lies on each side of the ninety-day limit, with ten days to spare, so the time the
    // test takes cannot move a row across it.
    std::string old_date = std::to_string(now - 100 * day), recent_date = std::to_string(now - 10 * day);
    struct Case {
        const char *what;
        int8_t keep_forever;
        int32_t days;
        std::string csv;
        std::vector<Entry> by_text;
    };
    // A later row replaces an earlier one with the same text: "x" ends with count 1 and date 200,
    // neither the sum nor the larger count. In the reordered header the row without a search text
    // is dropped. 999999 days are about 2738 years, more than have passed since 1601, so no cutoff
    // date exists and even rows with date 0 stay.
    const Case cases[] = {
        {"the last of equal rows wins",
         1,
         90,
         std::string(history_header) + "x,5,100\r\ny,2,150\r\nx,1,200\r\n",
         {{"x", 1, 200}, {"y", 2, 150}}},
        {"the last of equal rows wins where texts share their first eight bytes",
         1,
         90,
         std::string(history_header) +
             "same first eight,5,100\r\nsame first eight!,2,150\r\nsame first eight,1,200\r\n"
             "same first eight,3,300\r\nsame first,4,50\r\n",
         {{"same first", 4, 50}, {"same first eight", 3, 300}, {"same first eight!", 2, 150}}},
        {"header in another case and order",
         1,
         90,
         "LAST SEARCH DATE,other,search,Search count\r\n300,zz,\"a, \"\"b\"\"\",7\r\n,,,3\r\n",
         {{"a, \"b\"", 7, 300}}},
        {"missing count and date read as 0", 1, 90, "Search\r\nonly\r\n", {{"only", 0, 0}}},
        {"ninety days drop old and dateless rows",
         0,
         90,
         std::string(history_header) + "old,1," + old_date + "\r\nrecent,1," + recent_date +
             "\r\nnodate,1,\r\n",
         {{"recent", 1, now - 10 * day}}},
        {"negative days keep everything",
         0,
         -5,
         std::string(history_header) + "old,1," + old_date + "\r\nnodate,1,\r\n",
         {{"nodate", 1, 0}, {"old", 1, now - 100 * day}}},
        {"days beyond 1601 keep everything",
         0,
         999999,
         std::string(history_header) + "old,1," + old_date + "\r\nnodate,1,\r\n",
         {{"nodate", 1, 0}, {"old", 1, now - 100 * day}}},
        {"no header", 1, 90, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings have to be in place before the load, since old rows are dropped while the
        // file is read.
        search_history_keep_forever = c.keep_forever;
        search_history_days_to_keep = c.days;
        ASSERT_TRUE(write_file(history_file(), c.csv));
        search_history_load();
        expect_consistent();
        EXPECT_EQ(c.by_text, entries_in_view(SEARCH_HISTORY_VIEW_TEXT));
        // Empties the history so that the next case shows only what its own file holds.
        search_history_kill();
    }
}

TEST_F(SearchHistoryTest, LoadOrdersTheCountAndDateViewsThroughTheirTies)
{
    search_history_keep_forever = 1;
    // The rows come in no useful order and share counts and dates, so each view has to use its
    // further keys. The count 4294967295 is the largest 32-bit value and would sort as -1 if it
    // were compared as signed.
    ASSERT_TRUE(
        write_file(history_file(), std::string(history_header) +
                                       "b,3,100\r\na,3,100\r\nc,3,200\r\nd,7,50\r\ne,0,200\r\n"
                                       "\xC3\xA9,3,100\r\nf,4294967295,0\r\nlonger than eight b,1,1\r\n"
                                       "longer than eight,1,1\r\nlonger than eight a,1,1\r\n"));
    search_history_load();
    expect_consistent();
    auto texts = [](int view) {
        std::vector<std::string> out;
        for (const Entry &e : entries_in_view(view)) out.push_back(e.text);
        return out;
    };
    // Bytes; texts that share their first eight bytes too.
    const std::vector<std::string> longer = {"longer than eight", "longer than eight a",
                                             "longer than eight b"};
    // Compared as bytes, the two-byte letter starts with 0xC3 and so follows all the plain ASCII
    // texts.
    std::vector<std::string> expected = {"a", "b", "c", "d", "e", "f"};
    expected.insert(expected.end(), longer.begin(), longer.end());
    expected.push_back("\xC3\xA9");
    EXPECT_EQ(expected, texts(SEARCH_HISTORY_VIEW_TEXT));
    // The count, then the date, both highest first; the text's bytes last.
    expected = {"f", "d", "c", "a", "b", "\xC3\xA9"};
    expected.insert(expected.end(), longer.begin(), longer.end());
    expected.push_back("e");
    EXPECT_EQ(expected, texts(SEARCH_HISTORY_VIEW_COUNT));
    // The date, then the count.
    expected = {"c", "e", "a", "b", "\xC3\xA9", "d"};
    expected.insert(expected.end(), longer.begin(), longer.end());
    expected.push_back("f");
    EXPECT_EQ(expected, texts(SEARCH_HISTORY_VIEW_DATE));
}

TEST_F(SearchHistoryTest, LoadAndSaveWriteTheColumnsInTheirOrder)
{
    ASSERT_TRUE(write_file(history_file(), "last search date,SEARCH COUNT,Search\r\n200,2,b\r\n100,9,a\r\n"));
    search_history_load();
    // Unchanged: nothing is written.
    search_history_save();
    std::string bytes;
    ASSERT_TRUE(read_file(history_file(), &bytes));
    EXPECT_EQ("last search date,SEARCH COUNT,Search\r\n200,2,b\r\n100,9,a\r\n", bytes);
    search_history_add("c");
    // The entries are the same as before the add, yet the history counts as changed, so the next
    // save writes the file again with the standard header, quoted texts and "a" before "b".
    search_history_remove("c");
    search_history_save();
    ASSERT_TRUE(read_file(history_file(), &bytes));
    EXPECT_EQ(std::string(history_header) + "\"a\",9,100\r\n\"b\",2,200\r\n", bytes);
    EXPECT_FALSE(file_exists(history_file() + ".tmp"));
}

TEST_F(SearchHistoryTest, FailedSaveIsTriedAgain)
{
    search_history_load();
    search_history_add("kept");
    _os_write_fail_hook = fail_every_write;
    search_history_save();
    // Has to be cleared before the second save. No entry is added between the two, so the second
    // one writes only because the failed save left the change pending.
    _os_write_fail_hook = nullptr;
    EXPECT_FALSE(file_exists(history_file()));
    search_history_save();
    std::string bytes;
    ASSERT_TRUE(read_file(history_file(), &bytes));
    // Checks just the start of the file, because the date that follows is the time of the add.
    EXPECT_EQ(0u, bytes.find(std::string(history_header) + "\"kept\",1,"));
}

struct Suggested {
    std::vector<std::string> texts;
    // Number of texts at the front of the list that begin with the typed text; the texts after
    // them matched at the start of a word. -1 is used by suggest for no list at all.
    int32_t prefix_matches;
    bool operator==(const Suggested &o) const
    {
        return texts == o.texts && prefix_matches == o.prefix_matches;
    }
};

void PrintTo(const Suggested &s, std::ostream *os)
{
    *os << "{";
    for (const std::string &t : s.texts) *os << "\"" << t << "\" ";
    *os << "prefix " << s.prefix_matches << "}";
}

Suggested suggest(const char *typed, int view, int32_t maximum)
{
    // The -1 stays when the program returns null, which keeps that case apart from a list whose
    // prefix count is 0.
    Suggested out = {{}, -1};
    search_history_suggestions *s = search_history_get_suggestions(typed, view, maximum);
    if (!s) return out;
    for (int32_t i = 0; i < s->count; i++) out.texts.push_back(s->texts[i]);
    out.prefix_matches = s->prefix_match_count;
    // The texts were copied above, so the result does not depend on the list any more.
    search_history_suggestions_free(s);
    return out;
}

TEST_F(SearchHistoryTest, SuggestionsListPrefixesThenWords)
{
    set_history({{"documents", 1, 300},
                 {"my docs", 5, 100},
                 {"report", 2, 200},
                 {"alpha beta", 1, 10},
                 {"beta gamma alpha", 1, 20},
                 {"Dokument Ärger", 1, 30}});
    struct Case {
        const char *typed;
        int view;
        int32_t maximum;
        Suggested expected;  // prefix -1: no list
    };
    // Case and accents are ignored, so "ARGER" finds "Ärger", and several typed words may match in
    // any order. A list filled by prefix matches up to the maximum is expected to report 0 for
    // them. Typing nothing, or only blanks, lists the top of the chosen view: by count that is "my
    // docs" with 5, "report" with 2, then "documents", whose date 300 is the latest among those
    // with 1.
    const Case cases[] = {
        {"Doc", SEARCH_HISTORY_VIEW_TEXT, 10, {{"documents", "my docs"}, 1}},
        {"beta alpha", SEARCH_HISTORY_VIEW_TEXT, 10, {{"alpha beta", "beta gamma alpha"}, 0}},
        {"alpha", SEARCH_HISTORY_VIEW_TEXT, 10, {{"alpha beta", "beta gamma alpha"}, 1}},
        {"doc", SEARCH_HISTORY_VIEW_TEXT, 1, {{"documents"}, 0}},
        {"do", SEARCH_HISTORY_VIEW_TEXT, 1, {{"Dokument Ärger"}, 0}},
        {"ARGER", SEARCH_HISTORY_VIEW_TEXT, 10, {{"Dokument Ärger"}, 0}},
        {"", SEARCH_HISTORY_VIEW_TEXT, 2, {{"Dokument Ärger", "alpha beta"}, 0}},
        {"", SEARCH_HISTORY_VIEW_COUNT, 2, {{"my docs", "report"}, 0}},
        {"", SEARCH_HISTORY_VIEW_DATE, 2, {{"documents", "report"}, 0}},
        {" \t ", SEARCH_HISTORY_VIEW_COUNT, 3, {{"my docs", "report", "documents"}, 0}},
        {"nothing", SEARCH_HISTORY_VIEW_TEXT, 10, {{}, -1}},
        {"doc", SEARCH_HISTORY_VIEW_TEXT, 0, {{}, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" view " + std::to_string(c.view));
        EXPECT_EQ(c.expected, suggest(c.typed, c.view, c.maximum));
    }

    search_history_suggestions *s = search_history_get_suggestions("do", SEARCH_HISTORY_VIEW_TEXT, 10);
    ASSERT_NE(nullptr, s);
    // Taken before the removal and read after the source is freed, so it must have its own texts
    // and counts.
    search_history_suggestions *copy = search_history_suggestions_copy(s);
    search_history_suggestions_remove(s, 0);
    EXPECT_EQ(2, s->count);
    EXPECT_EQ(2, s->prefix_match_count);
    EXPECT_STREQ("documents", s->texts[0]);
    search_history_suggestions_free(s);
    EXPECT_EQ(3, copy->count);
    EXPECT_EQ(2, copy->prefix_match_count);
    EXPECT_STREQ("Dokument Ärger", copy->texts[0]);
    search_history_suggestions_free(copy);
}

TEST_F(SearchHistoryTest, ImportExportAndClear)
{
    set_history({{"a", 1, 10}, {"b", 2, 20}});
    HistoryList list;
    search_history_get_all(&list.list);
    EXPECT_EQ((std::vector<Entry>{{"b", 2, 20}, {"a", 1, 10}}), list_entries(list.list));

    std::string path = folder_.scratch("import.csv");
    // "a" is in the list already and "c" comes twice in the file. The import takes 7 and 70 for
    // "a", lets the later "c" row win with 6 and 60, and keeps "b", which the file does not
    // mention.
    ASSERT_TRUE(write_file(path, std::string(history_header) + csv_row({"c", 5, 50}) + csv_row({"a", 7, 70}) +
                                     csv_row({"c", 6, 60})));
    search_history_import(&list.list, path.c_str());
    EXPECT_EQ((std::vector<Entry>{{"a", 7, 70}, {"b", 2, 20}, {"c", 6, 60}}), list_entries(list.list));
    for (int32_t i = 0; i < list.list.count; i++)
        EXPECT_EQ(int32_t(strlen(list.list.entries[i]->text)), list.list.entries[i]->length);
    // A file that cannot be opened leaves the list as it was.
    search_history_import(&list.list, folder_.scratch("missing.csv").c_str());
    EXPECT_EQ(3, list.list.count);

    std::string exported = folder_.scratch("export.csv");
    search_history_export(&list.list, exported.c_str());
    // Starts empty, so whatever it holds after the import came from the exported file; equal lists
    // show that export and import lose nothing.
    HistoryList again;
    search_history_import(&again.list, exported.c_str());
    EXPECT_EQ(list_entries(list.list), list_entries(again.list));

    search_history_set_all(&again.list);
    expect_consistent();
    EXPECT_EQ((std::vector<Entry>{{"a", 7, 70}, {"c", 6, 60}, {"b", 2, 20}}),
              entries_in_view(SEARCH_HISTORY_VIEW_COUNT));
    search_history_save();
    EXPECT_TRUE(file_exists(history_file()));
    search_history_clear();
    expect_consistent();
    // Clearing removes the saved file as well as the entries, so a later load cannot bring them
    // back.
    EXPECT_FALSE(file_exists(history_file()));
    EXPECT_TRUE(entries_in_view(SEARCH_HISTORY_VIEW_TEXT).empty());
}

TEST_F(SearchHistoryTest, ApplySettingsLoadsAndSavesThenFrees)
{
    search_history_enabled = 0;
    search_history_apply_settings();
    EXPECT_EQ(nullptr, _search_history_view(0));
    // With the history off there are no views to add to. The add has to do nothing and the
    // suggestions have to be null.
    search_history_add("ignored");
    EXPECT_EQ(nullptr, search_history_get_suggestions("", 0, 10));

    search_history_enabled = 1;
    search_history_apply_settings();
    ASSERT_NE(nullptr, _search_history_view(0));
    search_history_add("kept");
    search_history_enabled = 0;
    // Switching off saves first and frees afterwards; the file read below must already hold "kept"
    // although search_history_save was never called here.
    search_history_apply_settings();
    EXPECT_EQ(nullptr, _search_history_view(0));
    std::string bytes;
    ASSERT_TRUE(read_file(history_file(), &bytes));
    EXPECT_EQ(0u, bytes.find(std::string(history_header) + "\"kept\",1,"));
    search_history_add("still ignored");

    search_history_enabled = 1;
    search_history_apply_settings();
    // Only "kept" came back from the file, so the text added while the history was off was not
    // stored anywhere.
    EXPECT_EQ(std::vector<std::string>{"kept"}, suggest("", 0, 10).texts);
}

// A by-count view that lost an entry stops the program at the next add of that text.
TEST_CHILD(search_history_missing_count)
{
    debug_is_service = 1;
    debug_open_log(0);
    DataFolder folder;
    search_history_enabled = 1;
    search_history_load();
    search_history_add("lost");
    // Without this the second add of "lost" would be skipped as a repeat and would not reach the
    // damaged view.
    search_history_forget_last_added();
    search_history_entry key = {(char *)"lost", 4, 0, 0};
    block_array *by_text = _search_history_view(SEARCH_HISTORY_VIEW_TEXT);
    void *entry = block_array_find(by_text, search_history_compare_text_key, &key);
    // Takes the entry out of the count view alone. The stored entry is passed instead of key,
    // because the count order compares count and date, which are 0 in key. The text view still
    // finds "lost", so the next add expects it in the count view too.
    block_array_remove(_search_history_view(SEARCH_HISTORY_VIEW_COUNT), search_history_compare_count, entry);
    search_history_add("lost");
    // Reached only if the add did not stop the program; the exit code 0 then fails the parent's
    // check for 1.
    return 0;
}

TEST(SearchHistoryDeathTest, MissingCountEntryStopsTheProgram)
{
    TempDir temp;
    RunOptions options = temp_run_options(temp.path());
    RunResult result = run_child("search_history_missing_count", options);
    EXPECT_EQ(1u, result.exit_code);
    // Exit code 1 could have other causes, so the log must also contain the message that names
    // this one.
    bool found = false;
    for (const std::string &line : read_debug_log(temp.path()))
        if (line.find("search_history_add(): Fatal error: missing search history count") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

}  // namespace

}  // namespace search_history_test
