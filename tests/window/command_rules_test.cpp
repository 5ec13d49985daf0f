// The arithmetic of the commands without a window: where a navigation key lands, which word Delete
// Previous Word removes, when a File menu item shows, and the digits of "/command".
#include <gtest/gtest.h>

#include <cstring>

#include "window/ui_command_internal.h"
#include "window/ui_menu.h"
#include "services/command_ids.h"

namespace command_rules_test {

namespace {

using move_action = ui_nav_action;

// One row for _ui_nav_compute. A focused value of -1 means that no result has the focus, step is
// how far up and down move in the list, and page is how far a page move goes. Rows whose action
// has no landing place carry -1 as target.
struct NavCase {
    const char *what;
    int command;
    int32_t focused, count, step, page;
    int wrap;
    int thumbnails;
    move_action action;
    int32_t target;
    int edge;
};

ui_nav_input input(const NavCase &c)
{
    // Zeroing first leaves fields not set here, such as rtl, at 0. The flags below describe a
    // loaded database with the focus in the list, so the answer varies with the row's own values.
    // The right-to-left test fills its input by hand because it varies these flags.
    ui_nav_input in = {};
    in.command = c.command;
    in.focused = c.focused;
    in.count = c.count;
    in.step = c.step;
    in.page = c.page;
    in.wrap_focus = c.wrap;
    in.thumbnails = c.thumbnails;
    in.list_has_focus = 1;
    in.db_loaded = 1;
    in.search_as_you_type = 1;
    in.history_enabled = 1;
    return in;
}

}  // namespace

// Past an end, a grid page move tries to keep its column. From 5 of 11 with a page of 8, 13 is too
// far, so it lands on 9, column 1 of the last row. From 3 of 10, column 3 does not exist in the
// last row, so it lands on 9, the last result. From 6 up, -2 is too far and column 2 of the first
// row gives 2.
TEST(NavigationRules, EachMoveLandsWhereTheGridSays)
{
    constexpr auto apply = move_action::apply;
    constexpr auto swap = move_action::swap_focus;
    constexpr auto none = move_action::none;
    // Thumbnail grids: 10 results, 4 per row (rows 0-3, 4-7, 8-9), a page of 8.
    const NavCase cases[] = {
        {"up without focus: last", CMD_ITEM_UP, -1, 10, 1, 5, 0, 0, apply, 9, 0},
        {"down without focus: first", CMD_ITEM_DOWN, -1, 10, 1, 5, 0, 0, apply, 0, 0},
        {"page up without focus", CMD_PAGE_UP, -1, 10, 1, 5, 0, 0, apply, 9, 0},
        {"page down without focus", CMD_PAGE_DOWN, -1, 10, 1, 5, 0, 0, apply, 0, 0},
        {"left without focus", CMD_LEFT_EXTEND, -1, 10, 4, 8, 0, 1, apply, 9, 0},
        {"right without focus", CMD_RIGHT_EXTEND, -1, 10, 4, 8, 0, 1, apply, 0, 0},
        {"down", CMD_ITEM_DOWN, 3, 10, 1, 5, 0, 0, apply, 4, 0},
        {"up", CMD_ITEM_UP, 3, 10, 1, 5, 0, 0, apply, 2, 0},
        {"grid down from above the short row", CMD_ITEM_DOWN, 7, 10, 4, 8, 0, 1, apply, 9, 0},
        {"grid down inside the short row", CMD_ITEM_DOWN, 8, 10, 4, 8, 0, 1, apply, 8, 1},
        {"grid up from the first row", CMD_ITEM_UP, 2, 10, 4, 8, 0, 1, apply, 2, 1},
        {"grid up", CMD_ITEM_UP, 6, 10, 4, 8, 0, 1, apply, 2, 0},
        {"wrap 0 at the top stays", CMD_ITEM_UP, 0, 10, 1, 5, 0, 0, apply, 0, 1},
        {"wrap 1 at the top goes to the end", CMD_ITEM_UP, 0, 10, 1, 5, 1, 0, apply, 9, 1},
        {"wrap 1 at the end goes to the top", CMD_ITEM_DOWN, 9, 10, 1, 5, 1, 0, apply, 0, 1},
        {"wrap 2 at the top swaps the focus", CMD_ITEM_UP, 0, 10, 1, 5, 2, 0, swap, -1, 1},
        {"wrap 2 at the end swaps the focus", CMD_ITEM_DOWN, 9, 10, 1, 5, 2, 0, swap, -1, 1},
        {"start never hits the edge", CMD_START_OF_LIST, 0, 10, 1, 5, 2, 0, apply, 0, 0},
        {"end never hits the edge", CMD_END_OF_LIST, 9, 10, 1, 5, 2, 0, apply, 9, 0},
        {"page down", CMD_PAGE_DOWN, 2, 10, 1, 5, 0, 0, apply, 7, 0},
        {"page down past the end: last", CMD_PAGE_DOWN, 7, 10, 1, 5, 0, 0, apply, 9, 0},
        {"page down in the last row: edge", CMD_PAGE_DOWN, 9, 10, 1, 5, 0, 0, apply, 9, 1},
        {"page down past the end keeps the column", CMD_PAGE_DOWN, 5, 11, 4, 8, 0, 1, apply, 9, 0},
        {"page down to a column past the end", CMD_PAGE_DOWN, 3, 10, 4, 8, 0, 1, apply, 9, 0},
        {"page down to the same column", CMD_PAGE_DOWN, 0, 10, 4, 8, 0, 1, apply, 8, 0},
        {"page up", CMD_PAGE_UP, 8, 10, 1, 5, 0, 0, apply, 3, 0},
        {"page up past the top keeps the column", CMD_PAGE_UP, 6, 10, 4, 8, 0, 1, apply, 2, 0},
        {"page up in the first row: edge", CMD_PAGE_UP, 1, 10, 4, 8, 0, 1, apply, 1, 1},
        {"page up in the first detail row: edge", CMD_PAGE_UP, 0, 10, 1, 5, 1, 0, apply, 9, 1},
        {"no results, wrap 2: swap", CMD_ITEM_DOWN, -1, 0, 1, 5, 2, 0, swap, -1, 0},
        {"no results, wrap 2, start: nothing", CMD_START_OF_LIST, -1, 0, 1, 5, 2, 0, none, -1, 0},
        {"no results, wrap 1: nothing", CMD_ITEM_DOWN, -1, 0, 1, 5, 1, 0, none, -1, 0},
        {"right at the end", CMD_RIGHT_EXTEND, 9, 10, 4, 8, 0, 1, apply, 9, 1},
        {"left at the start wraps", CMD_LEFT_EXTEND, 0, 10, 4, 8, 1, 1, apply, 9, 1},
        {"thumbnail left in thumbnails view", CMD_SCROLL_LEFT, 5, 10, 4, 8, 0, 1, apply, 4, 0},
        {"thumbnail focus right", CMD_SCROLL_PAGE_RIGHT, 5, 10, 4, 8, 0, 1, apply, 6, 0},
        {"detail scrolls do nothing in thumbnails", CMD_SCROLL_ONLY_LEFT, 5, 10, 4, 8, 0, 1, none, -1, 0},
    };
    for (const NavCase &c : cases) {
        SCOPED_TRACE(c.what);
        ui_nav_answer a = _ui_nav_compute(input(c));
        EXPECT_EQ((int)c.action, (int)a.action);
        // For swap_focus and none the row's -1 is a filler, so the target is compared just for
        // moves that apply.
        if (c.action == apply) {
            EXPECT_EQ(c.target, a.target);
        }
        // The edge flag is compared for every action, since it separates two kinds of swap: wrap 2
        // at the end of ten results gives 1, while wrap 2 on an empty list gives 0.
        EXPECT_EQ(c.edge, a.edge);
        // A key that leads to no action still counts as handled, as the empty list with wrap 1
        // shows.
        EXPECT_EQ(1, a.handled);
    }
}

TEST(NavigationRules, VariantsKeepTheirKindAndWrapTwoClearsTheSelectionUnlessAdding)
{
    struct Case {
        int command;
        ui_nav_variant variant;
        int clears;
    };
    const Case cases[] = {
        {CMD_ITEM_UP, ui_nav_variant::select, 1},
        {CMD_ITEM_UP_EXTEND, ui_nav_variant::extend, 1},
        {CMD_FOCUS_UP, ui_nav_variant::focus, 1},
        {CMD_FOCUS_UP_EXTEND, ui_nav_variant::focus_extend, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // Focus on result 0 with wrap 2 makes any upward command run into the edge, so each
        // variant ends in a focus swap. The edge field is not read in this test.
        NavCase at_top = {"", c.command, 0, 10, 1, 5, 2, 0, move_action::swap_focus, -1, 0};
        ui_nav_answer a = _ui_nav_compute(input(at_top));
        EXPECT_EQ((int)c.variant, (int)a.variant);
        EXPECT_EQ(move_action::swap_focus, a.action);
        EXPECT_EQ(c.clears, a.clear_selection);
        // With wrap 0 the same command stays in the list. The variant must come out the same,
        // which shows that it follows from the command and not from the wrap setting.
        at_top.wrap = 0;
        a = _ui_nav_compute(input(at_top));
        EXPECT_EQ((int)c.variant, (int)a.variant);
    }
}

TEST(NavigationRules, RightToLeftDetailsAndLoadingChangeTheAnswer)
{
    struct Case {
        const char *what;
        int command;
        int rtl, thumbnails, list_focus, loaded, as_you_type, history, wrap;
        move_action action;
        int32_t target;
        // The rule is the number to apply once results exist: 6 stands for the last result and 5
        // for the first, and the rows with other actions expect 0. A line scroll is 5 or -5 in
        // scroll, while a page scroll is 1 or -1 in scroll_page.
        int scroll, scroll_page, rule, handled;
    };
    const Case cases[] = {
        {"rtl thumbnail left moves right", CMD_SCROLL_LEFT, 1, 1, 1, 1, 1, 1, 0, move_action::apply, 6, 0, 0,
         0, 1},
        {"rtl extend right moves left", CMD_RIGHT_EXTEND, 1, 1, 1, 1, 1, 1, 0, move_action::apply, 4, 0, 0, 0,
         1},
        {"details scroll left", CMD_SCROLL_LEFT, 0, 0, 1, 1, 1, 1, 0, move_action::scroll, -1, -5, 0, 0, 1},
        {"details scroll right", CMD_SCROLL_RIGHT, 0, 0, 1, 1, 1, 1, 0, move_action::scroll, -1, 5, 0, 0, 1},
        {"details page left", CMD_SCROLL_PAGE_LEFT, 0, 0, 1, 1, 1, 1, 0, move_action::scroll, -1, 0, -1, 0,
         1},
        {"details page right", CMD_SCROLL_PAGE_RIGHT, 0, 0, 1, 1, 1, 1, 0, move_action::scroll, -1, 0, 1, 0,
         1},
        {"rtl details scroll left goes right", CMD_SCROLL_ONLY_LEFT, 1, 0, 1, 1, 1, 1, 0, move_action::scroll,
         -1, 5, 0, 0, 1},
        {"rtl details page right goes left", CMD_SCROLL_ONLY_PAGE_RIGHT, 1, 0, 1, 1, 1, 1, 0,
         move_action::scroll, -1, 0, -1, 0, 1},
        {"not loaded, up: last result later", CMD_ITEM_UP, 0, 0, 1, 0, 1, 1, 0, move_action::pending_rule, -1,
         0, 0, 6, 1},
        {"not loaded, down: first result later", CMD_ITEM_DOWN, 0, 0, 0, 0, 1, 1, 0,
         move_action::pending_rule, -1, 0, 0, 5, 1},
        {"not loaded, wrap 2 in the list: swap", CMD_ITEM_DOWN, 0, 0, 1, 0, 1, 1, 2, move_action::swap_focus,
         -1, 0, 0, 0, 1},
        {"edit focused, typing off: history", CMD_ITEM_DOWN, 0, 0, 0, 1, 0, 1, 0,
         move_action::history_dropdown, -1, 0, 0, 0, 0},
        {"edit focused, up: into the list at the end", CMD_ITEM_UP, 0, 0, 0, 1, 1, 1, 0,
         move_action::focus_list_apply, 9, 0, 0, 0, 1},
        {"edit focused, history off: into the list", CMD_ITEM_DOWN, 0, 0, 0, 1, 0, 0, 0,
         move_action::focus_list_apply, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui_nav_input in = {};
        in.command = c.command;
        // Starting from 5 in the middle of 10 keeps the sideways moves away from both ends. Right
        // to left, "left" gives 6 and "right" gives 4: one item, not the grid step of 4. Entering
        // the list from the edit ignores this 5 and lands on 9 for up or 0 for down.
        in.focused = 5;
        in.count = 10;
        in.step = c.thumbnails ? 4 : 1;
        in.page = 8;
        in.wrap_focus = c.wrap;
        in.rtl = c.rtl;
        in.thumbnails = c.thumbnails;
        in.list_has_focus = c.list_focus;
        in.db_loaded = c.loaded;
        in.search_as_you_type = c.as_you_type;
        in.history_enabled = c.history;
        ui_nav_answer a = _ui_nav_compute(in);
        EXPECT_EQ((int)c.action, (int)a.action);
        // Rows with target -1 have no landing place to check, as with scrolls, swaps and pending
        // rules.
        if (c.target >= 0) {
            EXPECT_EQ(c.target, a.target);
        }
        EXPECT_EQ(c.scroll, a.scroll);
        EXPECT_EQ(c.scroll_page, a.scroll_page);
        EXPECT_EQ(c.rule, a.rule);
        // Opening the history dropdown is the one row that answers not handled, although it does
        // name an action.
        EXPECT_EQ(c.handled, a.handled);
    }
}

// The function reports a range to remove and leaves the text alone. Trailing spaces and
// punctuation go together with the word before them: "one, " with the caret at 5 gives 0 to 5. A
// selection is returned as it stands, here 1 to 5, without looking for a word.
TEST(DeletePreviousWord, RemovesTheWordBeforeTheCaretOrTheSelection)
{
    struct Case {
        const wchar_t *text;
        int32_t selection_start, selection_end;
        int removes;
        int32_t start, end;
    };
    const Case cases[] = {
        {L"two words", 9, 9, 1, 4, 9},        // leaves "two "
        {L"one, ", 5, 5, 1, 0, 5},            // leaves nothing
        {L"abc def", 1, 5, 1, 1, 5},          // the selection
        {L"abc", 0, 0, 0, 0, 0},              // caret at the start
        {L"abc", 7, 7, 0, 0, 0},              // caret past the end
        {L"x \x00e9t\x00e9", 5, 5, 1, 2, 5},  // letters beyond ASCII are word letters
        {L"a  ", 3, 3, 1, 0, 3},
    };
    for (const Case &c : cases) {
        // The index of the row identifies a failure, because the text is wide. Taking the address
        // works since c is a reference into the array.
        SCOPED_TRACE(testing::Message() << (int)(&c - cases));
        int32_t start = 0, end = 0;
        int32_t length = (int32_t)wcslen(c.text);
        EXPECT_EQ(c.removes, _ui_delete_previous_word_range(c.text, length, c.selection_start,
                                                            c.selection_end, &start, &end));
        // When nothing is to be removed, the offsets are not part of the answer and are not
        // compared.
        if (c.removes) {
            EXPECT_EQ(c.start, start);
            EXPECT_EQ(c.end, end);
        }
    }
}

// Value 0 hides and 1 shows; 3 shows while shift is down. Value 2 leaves it to the rule: rule 1
// shows, rule 0 hides, and rule 2 shows on major version 5 but not on 10. In these rows -1 gives
// the same answers as 2. Value 4 is hidden under rule 2 on version 10, and shown with shift under
// rule 1.
TEST(MenuShowSetting, ValuesShiftAndWindowsVersionDecide)
{
    struct Case {
        int value, shift, major, rule, shown;
    };
    const Case cases[] = {
        {0, 1, 5, 1, 0},   {1, 0, 10, 0, 1}, {3, 0, 10, 1, 0}, {3, 1, 10, 0, 1},  {2, 0, 10, 1, 1},
        {2, 0, 10, 0, 0},  {2, 0, 10, 2, 0}, {2, 0, 5, 2, 1},  {-1, 0, 10, 1, 1}, {-1, 0, 5, 2, 1},
        {-1, 0, 10, 0, 0}, {4, 0, 10, 2, 0}, {4, 1, 10, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.value << " shift " << c.shift << " version " << c.major << " rule " << c.rule);
        EXPECT_EQ(c.shown, ui_menu_show_setting(c.value, c.shift, c.major, c.rule));
    }
}

// Reading stops at the first character that is not a digit, so "40039 and more" gives 40039 and
// "x1" gives 0. Twenty nines do not fit in 32 bits and give UINT32_MAX; a wrapped number could
// land on the id of some real command.
TEST(CommandDigits, LongNumbersSaturateInsteadOfWrapping)
{
    struct Case {
        const char *text;
        uint32_t id;
    };
    const Case cases[] = {
        {"40039", CMD_VIEW_STATUS_BAR},
        {"40039 and more", CMD_VIEW_STATUS_BAR},
        {"105575", 105575},
        {"99999999999999999999", UINT32_MAX},
        {"", 0},
        {"x1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.id, _ui_parse_command_id(c.text));
    }
}

}  // namespace command_rules_test
