// The rules of the bookmark and filter dialogs that need no window: the Sort and View lists'
// entries, the shortcut field's capture, the organisers' list keys, and the merge of an
// organiser's working list with what other windows added while it was open.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/bookmarks.h"
#include "services/config_keys.h"
#include "services/filters.h"
#include "base/utf8_buf.h"
#include "dialogs/bookmark_dialog_internal.h"
#include "dialogs/filter_dialog_internal.h"
#include "dialogs/shortcut_field.h"

namespace list_dialog_rules_test {

namespace {

// Runs tables of cases through helpers of the two dialogs: conversions between list entries and
// stored values, key capture, list keys and the merge of linked lists. The loops tag a failure
// with its case, through SCOPED_TRACE or a streamed value. For the merge, Filters and Bookmarks
// build real linked lists from strings, free them in their destructors and read them back as
// names, so expected results are plain strings.
TEST(BookmarkDialogRules, SortEntryIsTwiceTheColumnPlusOneWhenDescending)
{
    struct Case {
        int entry;
        int32_t sort;
        uint32_t descending;
    } const cases[] = {
        {0, 0, 0}, {1, 0, BOOKMARK_SORT_DESCENDING}, {22, 11, 0}, {25, 12, BOOKMARK_SORT_DESCENDING}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        // Start values that no row expects, so an output left unwritten fails the comparison.
        // Entry 25 has to give column 12 with descending set, since 25 = 2 * 12 + 1.
        int32_t sort = -1;
        uint32_t descending = 7;
        _bookmark_dialog_sort_from_entry(c.entry, &sort, &descending);
        EXPECT_EQ(c.sort, sort);
        EXPECT_EQ(c.descending, descending);
        EXPECT_EQ(c.entry, _bookmark_dialog_sort_entry(c.sort, c.descending | BOOKMARK_HAS_SORT));
    }
}

TEST(BookmarkDialogRules, ViewEntriesAndSizes)
{
    // Past entry 0 the rows fit 16 * (entry + 1): entry 3 is 64 and entry 15 is 256. Entry 0 is
    // Details and has size 0.
    struct Size {
        int entry;
        int32_t size;
    } const sizes[] = {{0, 0}, {1, 32}, {3, 64}, {15, 256}};
    for (const Size &s : sizes) EXPECT_EQ(s.size, _bookmark_dialog_view_size(s.entry)) << s.entry;
    // The largest size not above the value; none (a file without View reads -1) shows Details.
    struct Value {
        int32_t view;
        int entry;
    } const values[] = {{0, 0}, {64, 3}, {70, 3}, {5, 15}, {300, 15}, {-1, 0}, {32, 1}, {256, 15}};
    // 70 falls back to 64, entry 3. A positive value below the smallest size does not show
    // Details: 5 is expected at entry 15, like 300, while 0 and -1 give entry 0.
    for (const Value &v : values) EXPECT_EQ(v.entry, _bookmark_dialog_view_entry(v.view)) << v.view;
}

TEST(BookmarkDialogRules, ViewTextsMarkTheSizesOfTheSettings)
{
    struct Case {
        int entry;
        const char *text;
    } const cases[] = {{0, "Details"},
                       {1, "Thumbnails (32 x 32)"},
                       {3, "Thumbnails (64 x 64) (Medium)"},
                       {7, "Thumbnails (128 x 128) (Large)"},
                       {15, "Thumbnails (256 x 256) (Extra Large)"}};
    // The expected marks hold for these settings, so other values stop the test before the texts
    // are compared. 32 equals none of the three, which is why entry 1 has no mark.
    ASSERT_EQ(64, medium_thumbnail_size);
    ASSERT_EQ(128, large_thumbnail_size);
    ASSERT_EQ(256, extra_large_thumbnail_size);
    utf8_buf text;
    utf8_buf_init(&text);
    for (const Case &c : cases) {
        _bookmark_dialog_view_text(c.entry, &text);
        EXPECT_STREQ(c.text, text.buf) << c.entry;
    }
    utf8_buf_kill(&text);
}

TEST(ShortcutField, CaptureFollowsTheKeyTable)
{
    // The rows use 1 for Ctrl, 2 for Alt, 4 for Shift and 8 for a Windows key, added up:
    // Ctrl+Shift is 5. Clearing counts as stored, with modifiers and key 0; a refused key gives 0
    // and must leave the caller's key at -1.
    struct Case {
        const char *what;
        int key, modifiers, ime_key;
        int stored, out_modifiers, out_key;
    } const cases[] = {
        {"Ctrl+Shift+F", 'F', 5, 0, 1, 5, 70},
        {"Backspace alone clears", VK_BACK, 0, 0, 1, 0, 0},
        {"Ctrl+Backspace", VK_BACK, 1, 0, 1, 1, 8},
        {"Delete alone clears", VK_DELETE, 0, 0, 1, 0, 0},
        {"Ctrl+Alt+K", 'K', 3, 0, 1, 3, 75},
        {"Tab", VK_TAB, 0, 0, 0, 0, 0},
        {"Enter", VK_RETURN, 0, 0, 0, 0, 0},
        {"Shift", VK_SHIFT, 4, 0, 0, 0, 0},
        {"Ctrl", VK_CONTROL, 1, 0, 0, 0, 0},
        {"Alt", VK_MENU, 2, 0, 0, 0, 0},
        {"Esc", VK_ESCAPE, 0, 0, 0, 0, 0},
        {"left Windows key", VK_LWIN, 8, 0, 0, 0, 0},
        {"right Windows key", VK_RWIN, 8, 0, 0, 0, 0},
        {"input method without a key", VK_PROCESSKEY, 1, 0, 0, 0, 0},
        {"input method answering itself", VK_PROCESSKEY, 1, VK_PROCESSKEY, 0, 0, 0},
        {"input method with a key", VK_PROCESSKEY, 1, 0x41, 1, 1, 0x41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int modifiers = -1, key = -1;
        EXPECT_EQ(c.stored, shortcut_field_capture(c.key, c.modifiers, c.ime_key, &modifiers, &key));
        if (c.stored) {
            EXPECT_EQ(c.out_modifiers, modifiers);
            EXPECT_EQ(c.out_key, key);
        } else {
            EXPECT_EQ(-1, key);
        }
    }
}

TEST(ShortcutField, OrganiserListKeysNeedAltAloneOrNoModifier)
{
    // State 4 goes with the Alt moves here, whereas the capture table uses 4 for Shift, so the two
    // numberings must not be mixed.
    struct Case {
        UINT message;
        int key, state;
        list_key expected;
    } const cases[] = {
        {WM_SYSKEYDOWN, VK_UP, 4, list_key::up},      {WM_SYSKEYDOWN, VK_DOWN, 4, list_key::down},
        {WM_KEYDOWN, VK_UP, 0, list_key::none},       {WM_KEYDOWN, VK_DOWN, 5, list_key::none},
        {WM_KEYDOWN, VK_DELETE, 0, list_key::remove}, {WM_KEYDOWN, VK_DELETE, 2, list_key::none},
        {WM_KEYDOWN, VK_F2, 0, list_key::edit},       {WM_KEYDOWN, VK_F2, 1, list_key::none},
        {WM_KEYUP, VK_DELETE, 0, list_key::none},     {WM_CHAR, VK_F2, 0, list_key::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, shortcut_field_list_key(c.message, c.key, c.state))
            << c.message << " " << c.key;
}

// Lists built from names: "name" or "name=search" for a filter's search.
struct Filters {
    explicit Filters(std::vector<std::string> names)
    {
        for (const std::string &n : names) {
            size_t eq = n.find('=');
            // Without '=' eq is npos and substr(0, npos) is the whole name. The search needs its
            // own check, because npos + 1 wraps to 0 and would copy the whole text into it.
            std::string name = n.substr(0, eq), search = eq == std::string::npos ? "" : n.substr(eq + 1);
            filter_list_add(&head, &tail, name.c_str(), 0, search.c_str(), "", 0, 0);
        }
    }
    ~Filters() { filter_list_free(&head, &tail); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (search_filter *f = head; f; f = f->next)
            out.push_back(f->search[0] ? f->name + std::string("=") + f->search : f->name);
        return out;
    }
    search_filter *head = nullptr, *tail = nullptr;
};

// Takes the whole string as the name, without splitting at '='. The other fields are the same
// constants for each entry, so two bookmarks differ in their names alone.
struct Bookmarks {
    explicit Bookmarks(std::vector<std::string> names)
    {
        for (const std::string &n : names)
            bookmark_list_add(&head, &tail, n.c_str(), 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
    }
    ~Bookmarks() { bookmark_list_free(&head, &tail); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (bookmark *b = head; b; b = b->next) out.push_back(b->name);
        return out;
    }
    bookmark *head = nullptr, *tail = nullptr;
};

TEST(ListDialogRules, OrganiserOkKeepsWhatOtherWindowsAddedMeanwhile)
{
    // Working entries come first in their own order, then the live entries that no snapshot entry
    // accounts for. One snapshot entry accounts for one live entry: with live a, a over snapshot
    // a, the second is appended. A deleted b is still in the snapshot, so its live copy does not
    // count as new.
    struct Case {
        const char *what;
        std::vector<std::string> working, snapshot, live, expected;
    } const cases[] = {
        {"an entry added elsewhere is appended",
         {"b", "a"},
         {"a", "b"},
         {"a", "b", "late"},
         {"b", "a", "late"}},
        {"two equal live entries over one snapshot entry append one", {"a"}, {"a"}, {"a", "a"}, {"a", "a"}},
        {"an entry deleted here stays deleted", {"a"}, {"a", "b"}, {"a", "b"}, {"a"}},
        {"an entry edited elsewhere comes back in its new form", {"a"}, {"a"}, {"a=x"}, {"a", "a=x"}},
        {"nothing changed anywhere", {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Four separate lists, each freed by its own destructor, so the merged list must hold
        // nodes of its own.
        Filters working(c.working), snapshot(c.snapshot), live(c.live), merged({});
        _filter_organize_merge_live(&merged.head, &merged.tail, working.head, snapshot.head, live.head);
        EXPECT_EQ(c.expected, merged.names());
        Bookmarks bworking(c.working), bsnapshot(c.snapshot), blive(c.live), bmerged({});
        _bookmark_organize_merge_live(&bmerged.head, &bmerged.tail, bworking.head, bsnapshot.head,
                                      blive.head);
        // Bookmarks compare every field too; only the names differ here, so "a=x" is its own name.
        std::vector<std::string> expected = c.expected;
        if (std::string(c.what).find("edited") != std::string::npos) expected = {"a", "a=x"};
        EXPECT_EQ(expected, bmerged.names());
    }
}

TEST(ListDialogRules, ALiveAllFilesFilterIsNeverAppended)
{
    // The general rule would append Corvenlake=other, which differs from its snapshot entry just
    // as a=x does above. A live filter of this name is left out instead; late shows that the merge
    // did take new entries.
    Filters working({"Corvenlake=mine"}), snapshot({"Corvenlake"}), live({"Corvenlake=other", "late"}),
        merged({});
    _filter_organize_merge_live(&merged.head, &merged.tail, working.head, snapshot.head, live.head);
    EXPECT_EQ((std::vector<std::string>{"Corvenlake=mine", "late"}), merged.names());
}

}  // namespace

}  // namespace list_dialog_rules_test
