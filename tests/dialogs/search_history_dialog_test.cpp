// The Organize Search History dialog over a real search window: its pure layout, filter, sort,
// column order and live merge, then the dialog itself driven through its controls, the file-dialog
// seam and the message-box recorder, with the history file and the ini read back.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/config.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/display_format.h"
#include "dialogs/search_history_dialog.h"
#include "dialogs/search_history_dialog_internal.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "search_history_test_util.h"
#include "support/common_dialog_recorder.h"
#include "support/dialog_driver.h"
#include "support/menu_probe.h"
#include "support/message_box_recorder.h"
#include "support/ui_test_util.h"

namespace search_history_dialog_test {

namespace {

constexpr const char *title = "Organize Search History";

// Entries of a private list, each allocated as the history allocates its own.
struct OwnedList {
    search_history_list list;
    OwnedList(const std::vector<HistoryRow> &rows)
    {
        search_history_list_init(&list);
        // The spare slot keeps the allocation above zero bytes when there are no rows, as in
        // OwnedList back({}).
        list.entries = (search_history_entry **)mem_alloc(sizeof(void *) * (rows.size() + 1));
        for (const HistoryRow &r : rows) {
            // One block holds the entry and, right behind it, its text with the closing zero. The
            // text pointer therefore must not be freed by itself, and length leaves the zero out.
            auto *e = (search_history_entry *)mem_alloc(sizeof(search_history_entry) + r.text.size() + 1);
            e->text = (char *)(e + 1);
            memcpy(e->text, r.text.c_str(), r.text.size() + 1);
            e->length = (int32_t)r.text.size();
            e->count = r.count;
            e->date = r.date;
            list.entries[list.count++] = e;
        }
    }
    ~OwnedList() { search_history_list_free(&list); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list.count; i++) out.push_back(list.entries[i]->text);
        return out;
    }
    // Compares the whole text with its case and gives nullptr when there is no such entry. The
    // pointer belongs to the list and ends with it.
    const search_history_entry *find(const std::string &text) const
    {
        for (int32_t i = 0; i < list.count; i++)
            if (text == list.entries[i]->text) return list.entries[i];
        return nullptr;
    }
};

TEST(SearchHistoryDialogLayout, PlacesEachControlFromTheClientSizeAndTextWidths)
{
    struct Case {
        int w, h, b, l;
        search_history_dialog_place list, first_button, cancel, ok;
    };
    // The margin is 12 and the gap between controls 6. In the first case the button column starts
    // at 12 + 568 - 75 = 505, the list is 505 - 6 - 12 = 487 wide, and OK stands at 505 - 6 - 75 =
    // 424. The bottom row is at 384 - 12 - 23 = 349, which leaves 349 - 12 - 45 = 292 for the
    // list.
    const Case cases[] = {
        // D = 568, F = 327, X = 505
        {592, 384, 75, 45, {12, 45, 487, 292}, {505, 45, 75, 23}, {505, 349, 75, 23}, {424, 349, 75, 23}},
        // Too small: D = 2 x (75 - 24) + 54 = 156, F = 174
        {100, 100, 75, 45, {12, 45, 75, 139}, {93, 45, 75, 23}, {93, 196, 75, 23}, {12, 196, 75, 23}},
    };
    auto same = [](const search_history_dialog_place &a, const search_history_dialog_place &b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    for (const Case &c : cases) {
        search_history_dialog_places p;
        _search_history_dialog_layout(c.w, c.h, c.b, c.l, &p);
        EXPECT_TRUE(same(c.list, p.list)) << c.w;
        EXPECT_TRUE(same(c.first_button, p.buttons[0])) << c.w;
        // Buttons are 23 high with a gap of 6, so each starts 29 below the one before. The fifth
        // starts at 45 + 116 = 161 and ends at 184, which is also where the list ends in the small
        // case, 45 + 139. The minimum height thus keeps the whole column beside the list.
        EXPECT_EQ(c.first_button.y + 4 * 29, p.buttons[4].y);
        EXPECT_TRUE(same(c.cancel, p.cancel)) << c.w;
        EXPECT_TRUE(same(c.ok, p.ok)) << c.w;
        EXPECT_EQ(c.l + 12, p.filter.x);
        EXPECT_EQ(c.l, p.label.width);
    }
}

TEST(SearchHistoryDialogFilter, KeepsEntriesHoldingEveryWordInAnyOrderAndCase)
{
    OwnedList entries({{"Foo Bar baz", 1, 1}, {"bar", 1, 1}, {"FOOBAR", 1, 1}, {"other", 1, 1}});
    struct Case {
        const char *filter;
        int matches;
    };
    // Words are looked up as parts of the text, so "foo bar" finds "FOOBAR" as well as "Foo Bar
    // baz", but not "bar" alone. Tabs and line ends separate words like spaces do. A filter of
    // nothing but spaces has no words and keeps all four entries.
    const Case cases[] = {{"foo bar", 2}, {"BAR foo", 2}, {"   ", 4}, {"", 4}, {"zzz", 0}, {"\tbaz\r\n", 1}};
    for (const Case &c : cases) {
        utf8_buf folded;
        utf8_buf_init(&folded);
        // The matcher takes a filter that is already lower-cased, so the folding is done once per
        // filter and not once per entry.
        utf8_buf_copy_lower(&folded, c.filter);
        int matches = 0;
        for (int32_t i = 0; i < entries.list.count; i++)
            matches += _search_history_dialog_matches(entries.list.entries[i], folded.buf, folded.len);
        utf8_buf_kill(&folded);
        EXPECT_EQ(c.matches, matches) << "[" << c.filter << "]";
    }
}

TEST(SearchHistoryDialogSort, EachColumnSortsBothWays)
{
    struct Case {
        int column, ascending;
        std::vector<std::string> order;
    };
    // Columns are 0 for the text, 1 for the count and 2 for the date. Bytewise order puts "B"
    // before "a", since capitals have lower codes than small letters.
    const Case cases[] = {
        {0, 1, {"B", "a", "c"}},                           // bytewise
        {0, 0, {"c", "a", "B"}}, {1, 0, {"c", "B", "a"}},  // highest count first
        {1, 1, {"a", "B", "c"}}, {2, 0, {"a", "c", "B"}},  // newest first
        {2, 1, {"B", "c", "a"}},
    };
    for (const Case &c : cases) {
        // Sorting rearranges the array in place, so each case starts from a new list and not from
        // the order the last one left.
        OwnedList entries({{"a", 1, 30}, {"B", 2, 10}, {"c", 3, 20}});
        _search_history_dialog_sort_entries(entries.list.entries, entries.list.count, c.column, c.ascending);
        EXPECT_EQ(c.order, entries.texts()) << c.column << " " << c.ascending;
    }
}

TEST(SearchHistoryDialogColumns, DisplayOrderFollowsTheOrderValues)
{
    struct Case {
        int32_t values[3];
        int order[3];
    };
    // values[i] is the place of column i, and the result names the column at each place. {2, 0, 1}
    // puts column 1 first, column 2 next and column 0 last, giving {1, 2, 0}. On equal values the
    // higher column comes first, so even {0, 0, 0} still gives each column exactly once.
    const Case cases[] = {
        {{0, 1, 2}, {0, 1, 2}}, {{2, 0, 1}, {1, 2, 0}}, {{0, 0, 0}, {2, 1, 0}}, {{1, 0, 1}, {1, 2, 0}}};
    for (const Case &c : cases) {
        int order[3];
        _search_history_dialog_column_order(c.values, order);
        EXPECT_EQ(std::vector<int>(c.order, c.order + 3), std::vector<int>(order, order + 3));
    }
}

TEST(SearchHistoryDialogMerge, LaterLiveSearchesJoinOrUpdateButDeletedStayOut)
{
    OwnedList mine({{"abc", 5, 100}, {"kept", 2, 50}});
    OwnedList live({{"abc", 6, 300}, {"late", 1, 310}, {"old", 9, 90}, {"gone", 4, 320}, {"kept", 7, 40}});
    OwnedList deleted({{"gone", 3, 20}});
    // The last argument is the time from which live searches count. "abc" at 300 is later than
    // 200, so its count and date are taken over, and "late" joins. "old" at 90 and "kept" at 40
    // are earlier and change nothing. "gone" is late enough, but the deleted list keeps it out.
    _search_history_dialog_merge_live(&mine.list, &live.list, &deleted.list, 200);
    EXPECT_EQ((std::vector<std::string>{"abc", "kept", "late"}), mine.texts());
    EXPECT_EQ(6u, mine.find("abc")->count);
    EXPECT_EQ(300u, mine.find("abc")->date);
    EXPECT_EQ(2u, mine.find("kept")->count);
    // The joined entry is moved, not copied: live goes from five entries to four, and mine now
    // owns "late". Each entry is thus freed by one list only.
    EXPECT_EQ(4, live.list.count);
}

// Drives the real dialog. The static helpers read and change its list view through window messages
// and are meant for the driver's steps, while the dialog exists. Results needed later must be
// copied out in a step, because the window is gone once open() returns.
class SearchHistoryDialog : public HistoryFixture {
public:
    void SetUp() override
    {
        HistoryFixture::SetUp();
        // Setting each value to itself changes nothing here; it passes through set() every
        // placement, width and order setting that the dialog may write while it runs.
        for (int32_t *slot :
             {&search_history_x, &search_history_y, &search_history_wide, &search_history_high,
              &search_history_column_search_wide, &search_history_column_count_wide,
              &search_history_column_date_wide, &search_history_column_search_order,
              &search_history_column_count_order, &search_history_column_date_order})
            set(*slot, *slot);
        set(search_history_sort, search_history_sort);
        set(search_history_sort_ascending, search_history_sort_ascending);
    }
    // The rows of the list view: each item's three texts.
    static std::vector<std::vector<std::string>> items(HWND dialog)
    {
        HWND list = DialogDriver::find(dialog, SEARCH_HISTORY_DIALOG_LIST);
        std::vector<std::vector<std::string>> out;
        int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        for (int i = 0; i < count; i++) {
            std::vector<std::string> row;
            for (int column = 0; column < 3; column++) {
                wchar_t text[512] = {};
                LVITEMW lv = {};
                lv.iSubItem = column;
                lv.pszText = text;
                lv.cchTextMax = 512;
                // The row goes in as the message parameter, while the structure gives only the
                // column and the buffer. Text longer than 511 characters would be cut.
                SendMessageW(list, LVM_GETITEMTEXTW, i, (LPARAM)&lv);
                row.push_back(to_utf8(text));
            }
            out.push_back(row);
        }
        return out;
    }
    // Column 0 is the search text even when the user has moved the columns, since reordering
    // changes the display and not the subitem numbers.
    static std::vector<std::string> first_column(HWND dialog)
    {
        std::vector<std::string> out;
        for (auto &row : items(dialog)) out.push_back(row[0]);
        return out;
    }
    static std::vector<int> selected(HWND dialog)
    {
        HWND list = DialogDriver::find(dialog, SEARCH_HISTORY_DIALOG_LIST);
        std::vector<int> out;
        // The search begins after the index given, so -1 starts at the first row, and a result of
        // -1 ends the loop. The rows come out in ascending order.
        for (int i = -1; (i = (int)SendMessageW(list, LVM_GETNEXTITEM, i, LVNI_SELECTED)) >= 0;)
            out.push_back(i);
        return out;
    }
    static void select(HWND dialog, std::vector<int> rows)
    {
        HWND list = DialogDriver::find(dialog, SEARCH_HISTORY_DIALOG_LIST);
        LVITEMW lv = {};
        lv.stateMask = LVIS_SELECTED;
        // An item index of -1 addresses all items, which clears the old selection first; an empty
        // row list therefore leaves nothing selected. The mask covers only the selection, so the
        // focused row stays where it was.
        SendMessageW(list, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&lv);
        lv.state = LVIS_SELECTED;
        for (int row : rows) SendMessageW(list, LVM_SETITEMSTATE, row, (LPARAM)&lv);
    }
    static void click_header(HWND dialog, int column)
    {
        // Builds the notification a list view sends on a header click and hands it straight to the
        // dialog, so no mouse input or screen position is involved.
        NMLISTVIEW nm = {};
        nm.hdr.hwndFrom = DialogDriver::find(dialog, SEARCH_HISTORY_DIALOG_LIST);
        nm.hdr.idFrom = SEARCH_HISTORY_DIALOG_LIST;
        nm.hdr.code = LVN_COLUMNCLICK;
        nm.iItem = -1;
        nm.iSubItem = column;
        SendMessageW(dialog, WM_NOTIFY, SEARCH_HISTORY_DIALOG_LIST, (LPARAM)&nm);
    }
    static void list_key(HWND dialog, WORD key)
    {
        // Only the dialog hears of the key. The list view's own handling of it does not run,
        // unlike with a real key press.
        NMLVKEYDOWN nm = {};
        nm.hdr.hwndFrom = DialogDriver::find(dialog, SEARCH_HISTORY_DIALOG_LIST);
        nm.hdr.idFrom = SEARCH_HISTORY_DIALOG_LIST;
        nm.hdr.code = LVN_KEYDOWN;
        nm.wVKey = key;
        SendMessageW(dialog, WM_NOTIFY, SEARCH_HISTORY_DIALOG_LIST, (LPARAM)&nm);
    }
    static int arrow(HWND dialog, int column)
    {
        HWND header =
            (HWND)SendMessageW(DialogDriver::find(dialog, SEARCH_HISTORY_DIALOG_LIST), LVM_GETHEADER, 0, 0);
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, column, (LPARAM)&item);
        // Gives HDF_SORTUP, HDF_SORTDOWN, or 0 for a column without an arrow.
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    }
    // Runs the dialog over the window with the driver's steps.
    void open(ui_window *w, DialogDriver &driver)
    {
        SuspendDefaultWatcher quiet;
        // The driver has to start first, because the next call returns only when the dialog has
        // closed. finished() then catches a run that ended before its last step.
        driver.start();
        search_history_dialog_open(w);
        EXPECT_TRUE(driver.finished());
    }
    std::string ini()
    {
        // Saves first, so the text shows the settings as they are in memory now, even while the
        // dialog is open.
        EXPECT_EQ(1, config_save(0));
        std::string bytes;
        read_file(dir().file("Corvenlake.ini"), &bytes);
        return bytes;
    }
    std::string file_bytes(const std::string &path)
    {
        std::string bytes;
        read_file(path, &bytes);
        return bytes;
    }
    // doc0 to doc3 and "report" with counts and dates that order them differently.
    void seed_five()
    {
        // A larger history_recent() argument means an older date. Newest first gives B doc,
        // report, doc2, doc1, doc0; highest count first gives doc1, B doc, doc0, report, doc2. The
        // row numbers in the tests below rest on the date order.
        seed({{"doc0", 4, history_recent(5)},
              {"doc1", 9, history_recent(4)},
              {"doc2", 1, history_recent(3)},
              {"report", 2, history_recent(2)},
              {"B doc", 7, history_recent(1)}});
    }
};

TEST_F(SearchHistoryDialog, FilterKeepsMatchingItemsAndTheSelectionWhileItShows)
{
    seed_five();
    ui_window *w = window_on_fake();
    struct Case {
        const char *filter;
        std::vector<std::string> shown;
        std::string selected;
    };
    // By date, newest first; the selection starts on the first item.
    const std::vector<Case> cases = {
        {"", {"B doc", "report", "doc2", "doc1", "doc0"}, "B doc"},    {"DOC b", {"B doc"}, "B doc"},
        {"   ", {"B doc", "report", "doc2", "doc1", "doc0"}, "B doc"}, {"zzz", {}, ""},
        {"doc", {"B doc", "doc2", "doc1", "doc0"}, "B doc"},
    };
    DialogDriver driver;
    driver.in(title);
    // The steps are only queued here and run inside open(), so cases must live until then. They
    // share one dialog, and each filter starts from the selection the last one left: after "zzz"
    // empties the list, "doc" has nothing to keep and selects the first item again.
    for (const Case &c : cases) {
        driver.set_text(SEARCH_HISTORY_DIALOG_FILTER, c.filter).run([&](HWND d) {
            EXPECT_EQ(c.shown, first_column(d)) << c.filter;
            auto rows = selected(d);
            EXPECT_EQ(c.selected.empty() ? 0u : 1u, rows.size());
            if (!rows.empty()) {
                EXPECT_EQ(c.selected, first_column(d)[rows[0]]);
            }
        });
    }
    // A selected entry that still shows stays selected.
    driver.run([](HWND d) { select(d, {2}); })
        .set_text(SEARCH_HISTORY_DIALOG_FILTER, "doc1")
        .set_text(SEARCH_HISTORY_DIALOG_FILTER, "doc")
        .run([](HWND d) {
            // Under "doc" the rows are B doc, doc2, doc1, doc0, so row 2 was doc1. Narrowing to
            // "doc1" and widening again must leave it selected, not fall back to the first row.
            auto rows = selected(d);
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ("doc1", first_column(d)[rows[0]]);
        })
        .cancel();
    open(w, driver);
}

TEST_F(SearchHistoryDialog, ItemsShowGroupedCountsAndLocalDates)
{
    uint64_t date = history_recent(3);
    seed({{"big", 1234567, date}});
    ui_window *w = window_on_fake();
    utf8_buf number, when;
    utf8_buf_init(&number);
    utf8_buf_init(&when);
    // The expected texts come from the formatting functions themselves, so the test does not
    // depend on how this machine writes numbers and dates.
    utf8_buf_format_number(&number, 1234567);
    utf8_buf_format_filetime(&when, date, 0);
    std::vector<std::vector<std::string>> rows;
    DialogDriver driver;
    driver.in(title).run([&](HWND d) { rows = items(d); }).cancel();
    open(w, driver);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::string(number.buf), rows[0][1]);
    // Makes sure the expected number holds a grouping sign; otherwise a plain "1234567" in the
    // list would pass too.
    EXPECT_NE(std::string::npos, std::string(number.buf).find_first_not_of("0123456789"));
    EXPECT_EQ(std::string(when.buf), rows[0][2]);
    utf8_buf_kill(&number);
    utf8_buf_kill(&when);
}

TEST_F(SearchHistoryDialog, HeaderClicksSortWithArrowsAndStoreTheOrder)
{
    seed_five();
    ui_window *w = window_on_fake();
    DialogDriver driver;
    driver.in(title)
        .run([&](HWND d) {
            EXPECT_EQ(HDF_SORTDOWN, arrow(d, 2));
            // A first click on the count column sorts downwards and a second click turns it round.
            // The text column, clicked further below, starts upwards instead.
            click_header(d, 1);
            EXPECT_EQ((std::vector<std::string>{"doc1", "B doc", "doc0", "report", "doc2"}), first_column(d));
            EXPECT_EQ(HDF_SORTDOWN, arrow(d, 1));
            EXPECT_EQ(0, arrow(d, 2));
            // Read while the dialog is still open, so the click itself must change the settings,
            // not the closing of the dialog.
            EXPECT_NE(std::string::npos,
                      ini().find("search_history_sort=1\r\nsearch_history_sort_ascending=0"));
            click_header(d, 1);
            EXPECT_EQ((std::vector<std::string>{"doc2", "report", "doc0", "B doc", "doc1"}), first_column(d));
            EXPECT_EQ(HDF_SORTUP, arrow(d, 1));
            EXPECT_NE(std::string::npos,
                      ini().find("search_history_sort=1\r\nsearch_history_sort_ascending=1"));
            // F5 must keep the chosen order and not return to sorting by date.
            list_key(d, VK_F5);
            EXPECT_EQ((std::vector<std::string>{"doc2", "report", "doc0", "B doc", "doc1"}), first_column(d));
            click_header(d, 0);
            EXPECT_EQ((std::vector<std::string>{"B doc", "doc0", "doc1", "doc2", "report"}), first_column(d));
            EXPECT_EQ(HDF_SORTUP, arrow(d, 0));
        })
        .cancel();
    open(w, driver);
}

TEST_F(SearchHistoryDialog, SortSettingsOutOfRangeShowTheDateOrder)
{
    // Valid columns are 0 to 2, so these are one below, one above and far above the range.
    for (int value : {-1, 3, 200}) {
        seed_five();
        set(search_history_sort, value);
        ui_window *w = window_on_fake();
        std::vector<std::string> shown;
        // No arrow state has this value, so the check below also fails if the step never ran.
        int down = -1;
        DialogDriver driver;
        driver.in(title)
            .run([&](HWND d) {
                shown = first_column(d);
                down = arrow(d, 2);
            })
            .cancel();
        open(w, driver);
        EXPECT_EQ((std::vector<std::string>{"B doc", "report", "doc2", "doc1", "doc0"}), shown) << value;
        EXPECT_EQ(HDF_SORTDOWN, down) << value;
        ui_destroy_all();
        pump();
    }
}

TEST_F(SearchHistoryDialog, OpenBumpsEverySelectedEntryAndRunsTheLastCommitted)
{
    seed_five();
    ui_window *w = window_on_fake();
    std::vector<std::vector<std::string>> after;
    DialogDriver driver;
    driver.in(title)
        .run([](HWND d) {
            // Rows 2 and 3 are doc2 and doc1. They are committed from top to bottom, so doc1 comes
            // last and is the search the window is left with.
            select(d, {2, 3});
        })
        .click(SEARCH_HISTORY_DIALOG_OPEN)
        .run([&](HWND d) { after = items(d); })
        .cancel();
    open(w, driver);
    ASSERT_EQ(5u, after.size());
    // Read at the old row numbers: the bumped entries do not jump to the top while the dialog
    // stays open.
    EXPECT_EQ("2", after[2][1]);   // doc2 was 1
    EXPECT_EQ("10", after[3][1]);  // doc1 was 9
    EXPECT_STREQ("doc1", w->search);
    EXPECT_EQ(10u, count_of("doc1"));
    ASSERT_FALSE(searches().empty());
    EXPECT_EQ("doc1|", searches().back().text);
}

TEST_F(SearchHistoryDialog, DeleteAllThenOkOrCancel)
{
    struct Case {
        const char *name;
        const char *filter;
        bool ok;
        std::vector<std::string> left;  // by count
    };
    // Delete All takes only what the filter shows: "doc" hides "report", which is therefore the
    // one entry left. Nothing is final before OK, so Cancel keeps all five.
    const Case cases[] = {
        {"all, ok", "", true, {}},
        {"all, cancel", "", false, {"doc1", "B doc", "doc0", "report", "doc2"}},
        {"shown, ok", "doc", true, {"report"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seed_five();
        // Taken after seeding and before the dialog opens. Cancel must leave these very bytes, not
        // merely the same entries.
        std::string before = file_bytes(history_file());
        ui_window *w = window_on_fake();
        DialogDriver driver;
        driver.in(title)
            .set_text(SEARCH_HISTORY_DIALOG_FILTER, c.filter)
            .click(SEARCH_HISTORY_DIALOG_DELETE_ALL);
        if (c.ok)
            driver.ok();
        else
            driver.cancel();
        open(w, driver);
        std::vector<std::string> left;
        for (const HistoryRow &r : history()) left.push_back(r.text);
        EXPECT_EQ(c.left, left);
        if (!c.ok) {
            EXPECT_EQ(before, file_bytes(history_file()));
        }
        // An emptied history still leaves a file with its header line.
        if (c.ok && c.left.empty()) {
            EXPECT_EQ("Search,Search Count,Last Search Date\r\n", file_bytes(history_file()));
        }
        ui_destroy_all();
        pump();
    }
}

TEST_F(SearchHistoryDialog, TypingInTheListFindsAnItemAndDeleteLeavesTheFocusInItsPlace)
{
    seed_five();
    ui_window *w = window_on_fake();
    std::vector<int> after_typing, after_delete;
    std::vector<std::string> left;
    DialogDriver driver;
    driver.in(title)
        .run([](HWND d) {
            // A letter searches on from the item after the focused one (B doc): "doc2" before
            // "doc1" and "doc0".
            PostMessageW(DialogDriver::find(d, SEARCH_HISTORY_DIALOG_LIST), WM_CHAR, 'D', 1);
        })
        .settle([](HWND d) { return !selected(d).empty() && selected(d)[0] != 0; })
        .run([&](HWND d) {
            // The letter was posted, not sent, so the list handles it only after that step has
            // returned. The wait for the selection to leave row 0 keeps this read from coming too
            // early.
            after_typing = selected(d);
            // "report" and "doc2" go; the focus was on doc2, so doc1 after it takes the selection.
            HWND list = DialogDriver::find(d, SEARCH_HISTORY_DIALOG_LIST);
            select(d, {1, 2});
            // select() does not touch the focus, so it is set here separately. Delete works out
            // the next row from the focus: doc1 was row 3 and, with two rows above it gone, ends
            // up as row 1.
            LVITEMW lv = {};
            lv.stateMask = LVIS_FOCUSED;
            lv.state = LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, 2, (LPARAM)&lv);
        })
        .click(SEARCH_HISTORY_DIALOG_DELETE)
        .run([&](HWND d) {
            after_delete = selected(d);
            left = first_column(d);
        })
        .cancel();
    open(w, driver);
    // By date, newest first: B doc, report, doc2, doc1, doc0.
    EXPECT_EQ(std::vector<int>{2}, after_typing);
    EXPECT_EQ((std::vector<std::string>{"B doc", "doc1", "doc0"}), left);
    EXPECT_EQ(std::vector<int>{1}, after_delete);
}

TEST_F(SearchHistoryDialog, OkWritesTheHistoryFileAfterDelete)
{
    seed({{"alpha", 3, 3000}, {"beta, \"quoted\"", 5, 5000}, {"gamma", 1, 1000}});
    set(search_history_keep_forever, 1);
    // Seeds once more now that the setting is on. Read as FILETIME ticks, dates of 1000 to 5000
    // lie within the first millisecond of 1601, far older than the history_recent() dates of the
    // other tests.
    seed({{"alpha", 3, 3000}, {"beta, \"quoted\"", 5, 5000}, {"gamma", 1, 1000}});
    ui_window *w = window_on_fake();
    DialogDriver driver;
    driver.in(title).set_text(SEARCH_HISTORY_DIALOG_FILTER, "gamma").click(SEARCH_HISTORY_DIALOG_DELETE).ok();
    open(w, driver);
    // Rows are written with the highest count first. Texts are quoted and an inner quote is
    // doubled, which keeps the comma in the beta entry from splitting its field; counts and dates
    // stay bare.
    EXPECT_EQ("Search,Search Count,Last Search Date\r\n"
              "\"beta, \"\"quoted\"\"\",5,5000\r\n"
              "\"alpha\",3,3000\r\n",
              file_bytes(history_file()));
}

TEST_F(SearchHistoryDialog, ItemMenuOffersOpenAndDeleteOnlyWithASelection)
{
    seed_five();
    ui_window *w = window_on_fake();
    std::vector<ProbedMenuItem> empty_menu, menu;
    DialogDriver driver;
    driver.in(title)
        .run([&](HWND d) {
            select(d, {});
            // The probe has to exist before the message goes out, because the menu opens and
            // closes within that call.
            MenuProbe probe;
            // The temporary header lives until the end of this statement. That is long enough,
            // since SendMessageW returns only after the dialog has handled the notification.
            SendMessageW(d, WM_NOTIFY, SEARCH_HISTORY_DIALOG_LIST,
                         (LPARAM) & (const NMHDR &)NMHDR{DialogDriver::find(d, SEARCH_HISTORY_DIALOG_LIST),
                                                         SEARCH_HISTORY_DIALOG_LIST, (UINT)NM_RCLICK});
            empty_menu = probe.items();
        })
        .run([&](HWND d) {
            select(d, {0});
            MenuProbe probe;
            probe.pick(2);
            SendMessageW(d, WM_NOTIFY, SEARCH_HISTORY_DIALOG_LIST,
                         (LPARAM) & (const NMHDR &)NMHDR{DialogDriver::find(d, SEARCH_HISTORY_DIALOG_LIST),
                                                         SEARCH_HISTORY_DIALOG_LIST, (UINT)NM_RCLICK});
            menu = probe.items();
            // The picked command has already run by now: Delete took row 0, "B doc", and four of
            // five rows are left.
            EXPECT_EQ(4u, items(d).size());
        })
        .ok();
    open(w, driver);
    ASSERT_EQ(3u, empty_menu.size());
    EXPECT_EQ("&Open", empty_menu[0].text);
    EXPECT_TRUE(empty_menu[0].grayed);
    EXPECT_TRUE(empty_menu[1].separator);
    EXPECT_EQ("&Delete", empty_menu[2].text);
    EXPECT_TRUE(empty_menu[2].grayed);
    ASSERT_EQ(3u, menu.size());
    EXPECT_FALSE(menu[0].grayed);
    EXPECT_FALSE(menu[2].grayed);
    EXPECT_EQ(0u, count_of("B doc"));
}

TEST_F(SearchHistoryDialog, ImportAndExportThroughTheFileDialogs)
{
    seed_five();
    ui_window *w = window_on_fake();
    std::string exported = dir().file("out.csv"), imported = dir().file("in.csv");
    // The imported doc0 is seven ticks newer than "B doc", which puts it first in date order. Its
    // count becomes 40, not 4 + 40, so an import replaces a count and does not add to it. "new
    // one" makes the sixth row.
    ASSERT_TRUE(write_file(
        imported, history_csv({{"doc0", 40, history_recent(1) + 7}, {"new one", 2, history_recent(9)}})));
    CommonDialogRecorder dialogs;
    // One answer for each file dialog in the order of the clicks: the first import is cancelled,
    // the second reads the file, and the export writes the other path.
    dialogs.cancel().choose_path(imported).choose_path(exported);
    std::vector<std::vector<std::string>> after_cancel, after_import;
    DialogDriver driver;
    driver.in(title)
        .click(SEARCH_HISTORY_DIALOG_IMPORT)
        .run([&](HWND d) { after_cancel = items(d); })
        .click(SEARCH_HISTORY_DIALOG_IMPORT)
        .run([&](HWND d) { after_import = items(d); })
        .click(SEARCH_HISTORY_DIALOG_EXPORT)
        .cancel();
    open(w, driver);
    EXPECT_EQ(5u, after_cancel.size());
    ASSERT_EQ(6u, after_import.size());
    EXPECT_EQ("doc0", after_import[0][0]);
    EXPECT_EQ("40", after_import[0][1]);
    ASSERT_EQ(3u, dialogs.calls().size());
    const RecordedCommonDialog &request = dialogs.calls()[0];
    EXPECT_EQ("Import Search History", request.title);
    EXPECT_EQ("Search History.csv", request.initial);
    // The filter holds zero characters inside, so its length is given: 18 + 6 + 16 + 4 characters
    // with their zeros, plus the closing one, make 45.
    EXPECT_EQ(std::string("CSV Files (*.csv)\0*.csv\0All Files (*.*)\0*.*\0\0", 45), request.filter);
    EXPECT_EQ(1, request.filter_index);
    EXPECT_EQ("csv", request.default_extension);
    EXPECT_EQ("Export Search History", dialogs.calls()[2].title);
    EXPECT_EQ("Search History.csv", dialogs.calls()[2].initial);
    // Cancel kept the history; the export held the import.
    EXPECT_EQ(5u, history().size());
    OwnedList back({});
    search_history_import(&back.list, exported.c_str());
    // The exported file has six entries though the dialog was cancelled and the history kept five:
    // Export writes the dialog's working list, not the stored history.
    EXPECT_EQ(6, back.list.count);
    EXPECT_EQ(40u, back.find("doc0")->count);
    EXPECT_FALSE(file_exists(exported + ".tmp"));
    // Exporting what was imported gives the same file.
    std::string again = dir().file("again.csv");
    EXPECT_EQ(1, search_history_export(&back.list, again.c_str()));
    OwnedList twice({});
    search_history_import(&twice.list, again.c_str());
    std::string third = dir().file("third.csv");
    EXPECT_EQ(1, search_history_export(&twice.list, third.c_str()));
    EXPECT_EQ(file_bytes(again), file_bytes(third));
}

TEST_F(SearchHistoryDialog, AFailedExportIsReportedAndKeepsTheChosenFile)
{
    seed_five();
    ui_window *w = window_on_fake();
    std::string chosen = dir().file("backup.csv");
    ASSERT_TRUE(write_file(chosen, "old bytes"));
    // A directory with the temporary file's name makes the export fail before it can replace the
    // chosen file, whose old bytes must survive.
    ASSERT_TRUE(CreateDirectoryW(to_wide(chosen + ".tmp").c_str(), nullptr));
    CommonDialogRecorder dialogs;
    dialogs.choose_path(chosen);
    MessageBoxRecorder boxes;
    DialogDriver driver;
    driver.in(title).click(SEARCH_HISTORY_DIALOG_EXPORT).cancel();
    open(w, driver);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Unable to export to \"" + chosen + "\".", boxes.boxes()[0].text);
    EXPECT_TRUE(boxes.boxes()[0].flags & MB_ICONERROR);
    EXPECT_EQ("old bytes", file_bytes(chosen));
}

TEST_F(SearchHistoryDialog, ImportingADamagedFileKeepsCountsAndDates)
{
    uint64_t date = history_recent(2);
    seed({{"kept", 12, date}, {"other", 3, history_recent(3)}});
    ui_window *w = window_on_fake();
    std::string damaged = dir().file("damaged.csv");
    // "kept" comes with a count that is no number and a date in another form, "fresh" with both
    // fields empty. Neither bad field may overwrite the 12 and the date already held.
    ASSERT_TRUE(write_file(damaged, "Search,Search Count,Last Search Date\r\n\"kept\",x,12/03/2024 10:00\r\n"
                                    "\"fresh\",,\r\n"));
    CommonDialogRecorder dialogs;
    dialogs.choose_path(damaged);
    DialogDriver driver;
    driver.in(title).click(SEARCH_HISTORY_DIALOG_IMPORT).ok();
    open(w, driver);
    // Without this flag the test would pass when "kept" had been lost, as the loop would then
    // compare nothing.
    bool found = false;
    for (const HistoryRow &r : history()) {
        if (r.text != "kept") continue;
        found = true;
        EXPECT_EQ(12u, r.count);
        EXPECT_EQ(date, r.date);
    }
    EXPECT_TRUE(found);
}

TEST_F(SearchHistoryDialog, SearchesCommittedElsewhereSurviveOk)
{
    seed({{"abc", 5, history_recent(3)}, {"doomed", 2, history_recent(2)}});
    ui_window *w = window_on_fake();
    DialogDriver driver;
    driver.in(title)
        .set_text(SEARCH_HISTORY_DIALOG_FILTER, "doomed")
        .click(SEARCH_HISTORY_DIALOG_DELETE_ALL)
        .run([](HWND) {
            // Another window commits these while the dialog is open.
            search_history_add("late");
            // The live history now has "abc" at 6 while the dialog's own copy still says 5. Only
            // the merge on OK can bring the 6 into the result.
            search_history_add("abc");
            search_history_add("doomed");
        })
        .ok();
    open(w, driver);
    EXPECT_EQ(1u, count_of("late"));
    EXPECT_EQ(6u, count_of("abc"));
    // Searching for it again while the dialog was open does not undo the deletion.
    EXPECT_EQ(0u, count_of("doomed"));
    std::string bytes = file_bytes(history_file());
    EXPECT_NE(std::string::npos, bytes.find("\"late\",1,"));
    EXPECT_NE(std::string::npos, bytes.find("\"abc\",6,"));
    EXPECT_EQ(std::string::npos, bytes.find("doomed"));
}

TEST_F(SearchHistoryDialog, CancelStoresPlacementAndColumns)
{
    seed_five();
    set(search_history_column_search_order, 2);
    set(search_history_column_count_order, 0);
    set(search_history_column_date_order, 1);
    ui_window *w = window_on_fake();
    RECT placed = {};
    int order[3] = {};
    DialogDriver driver;
    driver.in(title)
        .run([&](HWND d) {
            SetWindowPos(d, nullptr, 40, 50, 700, 450, SWP_NOZORDER);
            // The placement is read back from the window rather than assumed, so the checks hold
            // even if the system or the dialog adjusts the size asked for.
            GetWindowRect(d, &placed);
            HWND list = DialogDriver::find(d, SEARCH_HISTORY_DIALOG_LIST);
            SendMessageW(list, LVM_GETCOLUMNORDERARRAY, 3, (LPARAM)order);
            SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 250);
        })
        .cancel();
    open(w, driver);
    // The order settings 2, 0, 1 give the places of columns 0, 1, 2. The list view wants the
    // reverse, the column at each place, which is 1, 2, 0.
    EXPECT_EQ((std::vector<int>{1, 2, 0}), std::vector<int>(order, order + 3));
    EXPECT_EQ(placed.left, search_history_x);
    EXPECT_EQ(placed.top, search_history_y);
    EXPECT_EQ(placed.right - placed.left, search_history_wide);
    EXPECT_EQ(placed.bottom - placed.top, search_history_high);
    // Widths are stored as at 96 dpi. On a screen at 144 dpi, 250 pixels would be stored as 250 x
    // 96 / 144, rounded to 167.
    EXPECT_EQ(MulDiv(250, 96, os_dpi_x), search_history_column_search_wide);
    std::string settings = ini();
    EXPECT_NE(std::string::npos, settings.find("search_history_column_search_order=2"));
    EXPECT_NE(std::string::npos, settings.find("search_history_x=" + std::to_string(placed.left)));
}

TEST_F(SearchHistoryDialog, ColumnWidthsSurviveReopeningAt144Dpi)
{
    seed_five();
    ScopedDpi dpi(144);
    ui_window *w = window_on_fake();
    for (int cycle = 0; cycle < 3; cycle++) {
        int width = -1;
        DialogDriver driver;
        driver.in(title)
            .run([&](HWND d) {
                HWND list = DialogDriver::find(d, SEARCH_HISTORY_DIALOG_LIST);
                // Only the first cycle sets the width; the later ones must find it again. 200
                // pixels at 144 dpi are stored as 133, and 133 x 144 / 96 = 199.5 rounds back to
                // 200. Cutting off the fraction instead would lose a pixel on reopening.
                if (cycle == 0) SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, 200);
                width = (int)SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0);
            })
            .cancel();
        open(w, driver);
        EXPECT_EQ(200, width) << cycle;
        EXPECT_EQ(133, search_history_column_count_wide) << cycle;
    }
}

int thread_tooltips()
{
    int count = 0;
    // Tooltip windows are top-level popups, so listing the thread's windows finds them where a
    // search of the dialog's children would not. The callback can capture nothing and gets the
    // counter through its parameter; returning TRUE carries on to the next window.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM out) {
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (wcscmp(name, TOOLTIPS_CLASSW) == 0) ++*(int *)out;
            return TRUE;
        },
        (LPARAM)&count);
    return count;
}

TEST_F(SearchHistoryDialog, MakesItsTooltipWindowOnlyWhenTooltipsAreOn)
{
    seed_five();
    ui_window *w = window_on_fake();
    int made[2] = {-1, -1};
    for (int on : {0, 1}) {
        set(tooltips, on);
        // Counted anew for each setting, since the main window may have tooltip windows of its
        // own.
        int before = thread_tooltips();
        DialogDriver driver;
        driver.in(title).run([&](HWND) { made[on] = thread_tooltips() - before; }).cancel();
        open(w, driver);
        // Closing the dialog must also destroy the tooltip window it made.
        EXPECT_EQ(before, thread_tooltips());
    }
    // Compares the two runs instead of expecting 0 and 1, so tooltip windows that appear under
    // both settings do not matter.
    EXPECT_EQ(made[0] + 1, made[1]);
}

}  // namespace

}  // namespace search_history_dialog_test
