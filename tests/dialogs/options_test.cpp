// The Options dialog under Xvfb, driven from inside its modal loop: the frame (tree, pages, keys,
// the list of open dialogs), the apply with its ini file and flags, and pages 3, 4 and 5.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "app/main_internal.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/scoped_value.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"

#include "options_pages_test_util.h"

namespace options_test {

namespace {

using OptionsTest = OptionsDialogTest;

// The newest open dialog, which is the one owned by another window once two are open. Nothing
// checks for null, so the helpers built on it work only from a driver step, while a dialog is up.
options_dialog *current()
{
    return _options_dialog_last;
}

// Moves the tree's caret instead of calling the page code, so the dialog gets the same selection
// notification as from a user. The message is sent, not posted, so the notification has been
// handled when this returns.
void select_page(int page)
{
    options_dialog *o = current();
    SendDlgItemMessageW(o->window, OPTIONS_ID_TREE, TVM_SELECTITEM, TVGN_CARET, (LPARAM)o->tree_items[page]);
}

// A page is built when it is first shown, so ask only for pages that have been selected in the
// dialog now open.
HWND page_window(int page)
{
    return current()->page_windows[page];
}

bool apply_enabled()
{
    return DialogDriver::enabled(current()->window, OPTIONS_ID_APPLY);
}

// Counts all descendants of root with the id, not just direct children, because EnumChildWindows
// also descends into child windows. GetDlgItem would stop at the first match and so hide a page
// that was built twice.
int count_children_with_id(HWND root, int id)
{
    struct Count {
        int id;
        int n;
    } count = {id, 0};
    // The callback captures nothing, as a plain function pointer must, so the id and the running
    // count reach it through the LPARAM. The call is synchronous, which keeps the pointer to the
    // local valid.
    EnumChildWindows(
        root,
        [](HWND window, LPARAM param) -> BOOL {
            auto *c = (Count *)param;
            if (GetDlgCtrlID(window) == c->id) c->n++;
            // TRUE keeps the enumeration going; stopping at the first match would make duplicates
            // invisible.
            return TRUE;
        },
        (LPARAM)&count);
    return count.n;
}

// Walks the list from its head, so a closed dialog that was left linked would be counted too.
int open_dialog_count()
{
    int n = 0;
    for (options_dialog *o = _options_dialog_first; o; o = o->next) n++;
    return n;
}

}  // namespace

TEST_F(OptionsTest, TheStartPageIsSelectedAndRemembered)
{
    struct Case {
        int start;
        int allow_ctp;
        int shown;
    };
    // Pages run from 0 to 17, so -1 and 18 fall back to page 0. Page 16 exists only while
    // allow_ctp_server is set: with 0 the dialog shows page 0 instead, with 1 it shows 16.
    const Case cases[] = {{-1, 1, 0}, {18, 1, 0}, {5, 1, 5}, {16, 0, 0}, {16, 1, 16}};
    for (const Case &c : cases) {
        ScopedValue<int8_t> ctp(allow_ctp_server, (int8_t)c.allow_ctp);
        // No case starts on or expects 9, so a match below proves that opening the dialog stored
        // the page.
        last_options_page = 9;
        // -2 is no page number and not the usual -1 for "none", so a step that never ran cannot
        // pass for a result.
        int selected = -2, built = 0;
        // The driver only records the steps here; they run inside the modal loop of open(). Locals
        // captured by reference must therefore outlive that call, and the expectations have to
        // come after it.
        DialogDriver driver;
        driver.in(ui_text(171))
            .run([&](HWND) {
                selected = _options_selected_page(current());
                // Frames are created on demand, so a freshly opened dialog has exactly one
                // non-null entry, that of its start page.
                for (HWND frame : current()->page_frames) built += frame != nullptr;
            })
            .cancel();
        open(c.start, driver);
        EXPECT_EQ(c.shown, selected) << c.start;
        EXPECT_EQ(c.shown, last_options_page) << c.start;
        EXPECT_EQ(1, built) << c.start;
    }
    EXPECT_EQ(nullptr, _options_dialog_first);
}

TEST_F(OptionsTest, PageKeysCycleThroughTheTreeAndOthersPassOn)
{
    struct Case {
        int allow_servers;
        int start;
        std::vector<int> held;
        WPARAM key;
        int consumed;
        int shown;
    };
    // Ctrl+Tab and Ctrl+Page Down go forward, Ctrl+Shift+Tab and Ctrl+Page Up go back, and both
    // directions wrap. Without the two servers the last page is 15, so forward from 15 gives 0;
    // with them it is 17, so back from 0 gives 17. A plain key, or Ctrl+Shift+Page Down, is left
    // to others and the page stays.
    const Case cases[] = {
        {0, 15, {VK_CONTROL}, VK_TAB, 1, 0},
        {0, 0, {VK_CONTROL, VK_SHIFT}, VK_TAB, 1, 15},
        {1, 0, {VK_CONTROL, VK_SHIFT}, VK_TAB, 1, 17},
        {1, 17, {VK_CONTROL}, VK_TAB, 1, 0},
        {0, 3, {VK_CONTROL}, VK_NEXT, 1, 4},
        {0, 3, {VK_CONTROL}, VK_PRIOR, 1, 2},
        {0, 3, {}, VK_F5, 0, 3},
        {0, 3, {}, VK_TAB, 0, 3},
        {0, 3, {VK_CONTROL, VK_SHIFT}, VK_NEXT, 0, 3},
    };
    // Belongs to no Options dialog, so messages for it must pass through untouched whatever the
    // key.
    TestWindow outside;
    for (const Case &c : cases) {
        ScopedValue<int8_t> ctp(allow_ctp_server, (int8_t)c.allow_servers);
        ScopedValue<int8_t> http(allow_http_server, (int8_t)c.allow_servers);
        int consumed = -1, shown = -1, outside_consumed = -1, items = 0;
        DialogDriver driver;
        driver.in(ui_text(171))
            .run([&](HWND dialog) {
                items = (int)SendDlgItemMessageW(dialog, OPTIONS_ID_TREE, TVM_GETCOUNT, 0, 0);
                // The message carries only the key itself, so the held Ctrl and Shift have to come
                // from the keyboard state. It must stay in place for both translate calls below.
                ScopedKeyboardState keys(c.held);
                // Addressed to the tree, not to the dialog, since the focused child is what
                // receives keys. The translation has to find the dialog from that child.
                MSG msg = {GetDlgItem(dialog, OPTIONS_ID_TREE), WM_KEYDOWN, c.key, 0, 0, {0, 0}};
                consumed = options_translate_message(&msg);
                shown = _options_selected_page(current());
                // The same key and modifiers again, so the target window is the only difference
                // between this call and the one before.
                MSG elsewhere = {outside.get(), WM_KEYDOWN, c.key, 0, 0, {0, 0}};
                outside_consumed = options_translate_message(&elsewhere);
            })
            .cancel();
        open(c.start, driver);
        // The tree has 16 items without the servers. Allowing both adds one page each, which moves
        // the point where the keys wrap.
        EXPECT_EQ(c.allow_servers ? 18 : 16, items);
        EXPECT_EQ(c.consumed, consumed) << c.start << " " << c.key;
        EXPECT_EQ(c.shown, shown) << c.start << " " << c.key;
        EXPECT_EQ(0, outside_consumed);
    }
}

TEST_F(OptionsTest, GeneralAndIndexesOpenExpanded)
{
    UINT general = 0, indexes = 0, history = 0;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND dialog) {
            HWND tree = GetDlgItem(dialog, OPTIONS_ID_TREE);
            // The last argument is a mask, so the reply can hold no state bit but TVIS_EXPANDED.
            auto state = [&](int page) {
                return (UINT)SendMessageW(tree, TVM_GETITEMSTATE, (WPARAM)current()->tree_items[page],
                                          TVIS_EXPANDED);
            };
            general = state(0);
            indexes = state(10);
            // The counterexample: an item outside the two expanded ones must not carry the flag.
            history = state(9);
        })
        .cancel();
    open(0, driver);
    EXPECT_TRUE(general & TVIS_EXPANDED);
    EXPECT_TRUE(indexes & TVIS_EXPANDED);
    EXPECT_FALSE(history & TVIS_EXPANDED);
}

// The second step opens a dialog with an owner, whose modal loop runs nested inside the first one,
// and the third step runs in that inner loop. Hence the two cancels at the end: the first closes
// the owned dialog, the second the parentless one beneath it.
TEST_F(OptionsTest, OneParentlessDialogAtATimeAndOnePerOwner)
{
    TestWindow owner;
    int after_second_parentless = 0, with_owner = 0, owner_dialog_parent_ok = 0;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND) {
            options_dialog_open(nullptr, 3);  // returns at once: the open one is brought up
            after_second_parentless = open_dialog_count();
        })
        .run([&](HWND) { options_dialog_open(owner.get(), 4); })
        .run([&](HWND dialog) {
            with_owner = open_dialog_count();
            owner_dialog_parent_ok = current()->parent == owner.get() && GetParent(dialog) == owner.get();
        })
        .cancel()
        .cancel();
    open(3, driver);
    EXPECT_EQ(1, after_second_parentless);
    EXPECT_EQ(2, with_owner);
    EXPECT_TRUE(owner_dialog_parent_ok);
    // The pointer that marks the single parentless dialog must be cleared on closing, or the next
    // open would try to bring up a dialog that is gone.
    EXPECT_EQ(nullptr, _options_parentless_dialog);
    EXPECT_EQ(0, open_dialog_count());
}

TEST_F(OptionsTest, PagesAreBuiltOnceKeepTheirStateAndBuildingEnablesNothing)
{
    int frames = 0, pages = 0, kept = -1;
    bool apply_after_building = true;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND dialog) {
            // Page 3 is left and selected again, which is what would produce a second frame or
            // page if the first were not reused.
            for (int page : {3, 4, 3, 5, 9, 10, 1}) select_page(page);
            // Filling controls can send the same change notifications as a user's edit, so
            // building seven pages must leave Apply disabled.
            apply_after_building = apply_enabled();
            frames = count_children_with_id(dialog, OPTIONS_ID_FIRST_FRAME + 3);
            pages = count_children_with_id(dialog, OPTIONS_ID_FIRST_PAGE + 3);
            select_page(3);
        })
        .click(1119)
        .run([&](HWND) {
            select_page(4);
            select_page(3);
            kept = DialogDriver::checked(page_window(3), 1119);
        })
        .cancel();
    // Starts at 1 so that box 1119 opens checked and the one click clears it. The cleared box must
    // survive the trip to page 4 and back, while the setting itself stays 1.
    ScopedValue<int8_t> fast(fast_ascii_search, 1);
    open(3, driver);
    EXPECT_FALSE(apply_after_building);
    EXPECT_EQ(1, frames);
    EXPECT_EQ(1, pages);
    EXPECT_EQ(BST_UNCHECKED, kept);
    EXPECT_EQ(1, fast_ascii_search);  // Cancel reads nothing back
}

TEST_F(OptionsTest, OkWithoutChangesAndCancelWriteNothingButCancelKeepsWhatApplyDid)
{
    // Here the proof is that no ini file exists at all, so this loop has to run before the part
    // below, whose Apply writes one.
    for (int end : {IDOK, IDCANCEL}) {
        DialogDriver driver;
        driver.in(ui_text(171)).click(end);
        open(3, driver);
        EXPECT_FALSE(file_exists(ini_path())) << end;
    }
    // Apply stores 1 and the Cancel that follows must not bring back the 0 set here.
    ScopedValue<int8_t> literal(allow_literal_operators, 0);
    DialogDriver driver;
    bool apply_after = true;
    driver.in(ui_text(171))
        .click(1122)
        .click(OPTIONS_ID_APPLY)
        .run([&](HWND) { apply_after = apply_enabled(); })
        .cancel();
    open(3, driver);
    EXPECT_FALSE(apply_after);
    EXPECT_EQ(1, allow_literal_operators);
    EXPECT_TRUE(ini_has("allow_literal_operators=1"));
}

TEST_F(OptionsTest, OnlyPagesThatWereShownAreReadBack)
{
    // Both start at 0. Page 3 was never shown and so has no controls to read; the 1 set behind it
    // is what gets written.
    ScopedValue<int8_t> fast(fast_ascii_search, 0);
    ScopedValue<int8_t> rows(alternate_row_color, 0);
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND) { fast_ascii_search = 1; })  // changed behind page 3, which is never shown
        .click(1082)
        .ok();
    open(5, driver);
    EXPECT_TRUE(ini_has("fast_ascii_search=1"));
    EXPECT_TRUE(ini_has("alternate_row_color=1"));
    const options_apply_run *run = _options_apply_last_run();
    ASSERT_NE(nullptr, run);
    // Only the row color was changed through a control, so the run asks for a redraw. The value
    // changed behind the dialog does not ask for new searches.
    EXPECT_EQ(1, run->redraw);
    EXPECT_EQ(0, run->research);
}

TEST_F(OptionsTest, SearchPageStoresBoxesAndPrecedenceAndAsksForNewSearches)
{
    ScopedValue<int8_t> literal(allow_literal_operators, 0);
    ScopedValue<int8_t> precedence(operator_precedence, 0);
    ScopedValue<int8_t> slashes(convert_forward_slash_to_backslash, 0);
    DialogDriver driver;
    driver.in(ui_text(171)).click(1122).select_combo(1126, 1).click(1125).ok();
    open(3, driver);
    EXPECT_TRUE(ini_has("allow_literal_operators=1"));
    EXPECT_TRUE(ini_has("operator_precedence=1"));
    EXPECT_TRUE(ini_has("convert_forward_slash_to_backslash=1"));
    EXPECT_EQ(1, _options_apply_last_run()->research);
}

TEST_F(OptionsTest, ResultsPageThreeStateBoxesFollowTheWindowsVersion)
{
    struct Case {
        int major;
        int8_t stored;
        int click;  // toggle the box once
        int8_t expected;
    };
    // Stored values are 0 for the default, 1 for on and 2 for off, and the default is on from
    // major version 6. A box that agrees with the default is stored as 0: on version 5, a stored 1
    // shows checked, and unchecking it gives 0, not 2.
    const Case cases[] = {
        {6, 0, 1, 2},  // shown on (the default), unchecked: off
        {6, 2, 1, 0},  // shown off, checked: the default
        {5, 0, 1, 1},  // shown off (the default before 6), checked: on
        {5, 1, 1, 0},
    };
    for (const Case &c : cases) {
        // Must be set before the dialog opens, because the version decides both how the stored
        // value is shown and what the box is turned back into.
        ScopedValue<int32_t> major(os_version_major, c.major);
        ScopedValue<int8_t> date(date_descending_first, c.stored);
        DialogDriver driver;
        driver.in(ui_text(171)).click(1130).ok();
        open(4, driver);
        EXPECT_EQ(c.expected, date_descending_first) << c.major << " " << (int)c.stored;
    }
}

// The two odd values fare differently. Priority -5 falls into entry 1, so it is shown and OK
// stores that entry's own value, -1. Focus value 7 matches no entry, so the combo has no selection
// and the setting is left alone.
TEST_F(OptionsTest, ResultsPagePrioritiesAndUnknownFocusValuesSurviveAnUnrelatedChange)
{
    ScopedValue<int8_t> icon(load_icon_priority, -5);
    ScopedValue<int8_t> wrap(wrap_focus, 7);
    ScopedValue<int8_t> close(close_on_execute, 0);
    // -2 differs from CB_ERR, which is -1, so an empty selection cannot be confused with a step
    // that did not run.
    int shown_icon = -2, shown_wrap = -2;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND) {
            shown_icon = DialogDriver::combo_selection(page_window(4), 1138);
            shown_wrap = DialogDriver::combo_selection(page_window(4), 1132);
        })
        .click(1133)
        .ok();
    open(4, driver);
    EXPECT_EQ(1, shown_icon);  // "Below normal"
    EXPECT_EQ(CB_ERR, shown_wrap);
    EXPECT_EQ(-1, load_icon_priority);
    EXPECT_EQ(7, wrap_focus);
    EXPECT_EQ(1, close_on_execute);
}

TEST_F(OptionsTest, ResultsPageRestoreDefaultsEnablesApplyAndOkStoresThem)
{
    // Fixes what the date setting means: on version 6 the 2 below is "off", and restoring the
    // default has to bring it to 0.
    ScopedValue<int32_t> major(os_version_major, 6);
    ScopedValue<int8_t> hide(hide_empty_search_results, 1);
    ScopedValue<int8_t> clear(clear_selection_on_search, 0);
    ScopedValue<int8_t> date(date_descending_first, 2);
    ScopedValue<int8_t> wrap(wrap_focus, 2);
    ScopedValue<int8_t> thumbnail(load_thumbnail_priority, 2);
    bool apply_after_restore = false;
    DialogDriver driver;
    // The button changes only the controls. Apply becoming enabled shows that this counts as an
    // edit, without which OK would write nothing.
    driver.in(ui_text(171)).click(1141).run([&](HWND) { apply_after_restore = apply_enabled(); }).ok();
    open(4, driver);
    EXPECT_TRUE(apply_after_restore);
    EXPECT_EQ(0, hide_empty_search_results);
    EXPECT_EQ(1, clear_selection_on_search);
    EXPECT_EQ(0, date_descending_first);
    EXPECT_EQ(0, wrap_focus);
    EXPECT_EQ(0, load_thumbnail_priority);
    EXPECT_EQ(1, _options_apply_last_run()->research);
}

namespace {

// TTM_ACTIVATE messages sent to tooltip windows of this thread.
std::vector<std::pair<HWND, WPARAM>> g_activations;

// A WH_CALLWNDPROC hook sees sent messages before the window procedure gets them, so the
// activation is caught without subclassing the tooltip.
LRESULT CALLBACK watch_activate(int code, WPARAM wparam, LPARAM lparam)
{
    auto *message = (CWPSTRUCT *)lparam;
    // The message data may be used only for HC_ACTION, but the call is passed on in either case so
    // that other hooks keep working.
    if (code == HC_ACTION && message->message == TTM_ACTIVATE)
        g_activations.push_back({message->hwnd, message->wParam});
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

TEST_F(OptionsTest, ViewPageRaisesItsFlagsAndSwitchesThisDialogsTipsAtOnce)
{
    ScopedValue<int8_t> size_in_status(show_size_in_statusbar, 0);
    ScopedValue<uint8_t> format(size_format, 2);
    ScopedValue<int8_t> tips(tooltips, 1);
    // The list is a global, so entries from an earlier run of this test in the same process would
    // otherwise count.
    g_activations.clear();
    // Limited to this thread, which is the one that runs the dialog; such a hook needs no module
    // handle. It is set before the dialog opens so that no activation is missed.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, watch_activate, nullptr, GetCurrentThreadId());
    // Copied out by a step while the dialog is open, since current() has nothing to offer once OK
    // has closed it.
    HWND tooltip = nullptr;
    DialogDriver driver;
    driver.in(ui_text(171))
        .click(1087)
        .select_combo(1088, 1)
        .click(1091)
        .run([&](HWND) { tooltip = current()->tooltip; })
        .ok();
    open(5, driver);
    // Removed before the first ASSERT, which would return early and leave the hook installed for
    // later tests.
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(1, show_size_in_statusbar);
    EXPECT_EQ(1, size_format);
    EXPECT_EQ(0, tooltips);
    EXPECT_TRUE(ini_has("tooltips=0"));
    const options_apply_run *run = _options_apply_last_run();
    EXPECT_EQ(1, run->status_bar);
    EXPECT_EQ(1, run->research);
    EXPECT_EQ(1, run->redraw);
    ASSERT_FALSE(g_activations.empty());
    // Only the last message counts, as earlier ones may have switched tips on. It must go to this
    // dialog's own tooltip and switch it off.
    EXPECT_EQ(tooltip, g_activations.back().first);
    EXPECT_EQ((WPARAM)FALSE, g_activations.back().second);
}

// ---------------------------------------------------------------------------------------------
// Pure rules

TEST(OptionsRules, ThreeStateStoragePrioritiesAndFolderMenuState)
{
    struct Tristate {
        int checked, major;
        int8_t stored;
    };
    // The stored value is 0 when the box equals the version's default, else 1 for checked or 2 for
    // unchecked. Checked on 6 gives 0, on 5 gives 1.
    for (const Tristate &c : std::vector<Tristate>{{1, 6, 0}, {0, 6, 2}, {1, 5, 1}, {0, 5, 0}})
        EXPECT_EQ(c.stored, _options_tristate_from_box(c.checked, c.major)) << c.checked << " " << c.major;

    // Samples both sides of each boundary: -15 and below is entry 0, -14 to -1 is entry 1, 0 and 1
    // have entries 2 and 3, and 2 and above is entry 4.
    const int8_t values[] = {-128, -15, -14, -5, -1, 0, 1, 2, 127};
    const int entries[] = {0, 0, 1, 1, 1, 2, 3, 4, 4};
    for (size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(entries[i], _options_priority_entry(values[i])) << i;
    // Each entry has one value of its own, so going from value to entry and back may change it: -5
    // becomes entry 1, which yields -1.
    const int8_t stored[] = {-15, -1, 0, 1, 2};
    for (int entry = 0; entry < 5; entry++) EXPECT_EQ(stored[entry], _options_priority_value(entry));

    struct Menu {
        int localized, builtin, state;
    };
    // State 1 is the half-set box, where just one of the two settings is 1. Both at 1, or
    // localized at 2 whatever the other says, gives 2.
    for (const Menu &c : std::vector<Menu>{{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {2, 0, 2}, {2, 1, 2}})
        EXPECT_EQ(c.state, _options_folder_menu_state(c.localized, c.builtin))
            << c.localized << " " << c.builtin;
}

TEST(OptionsRules, TypedNumbersSaturateInsteadOfWrapping)
{
    TestWindow window;
    HWND edit =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 50, 20, window.get(), (HMENU)7, nullptr, nullptr);
    ASSERT_NE(nullptr, edit);
    struct Case {
        const char *text;
        uint64_t value;
    };
    // 4294967386 is 2^32 + 90, which 32-bit arithmetic would wrap to a plausible 90. The 24-digit
    // text overflows even 64 bits. Reading stops at the first character that is no digit, so
    // "2147483646x" keeps its number and "abc" gives 0.
    const Case cases[] = {
        {"90", 90},
        {"4294967386", 2147483647},
        {"99999999999", 2147483647},
        {"123456789012345678901234", 2147483647},
        {"2147483647", 2147483647},
        {"2147483646x", 2147483646},
        {"abc", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SetWindowTextW(edit, to_wide(c.text).c_str());
        EXPECT_EQ(c.value, _options_get_number_saturated(window.get(), 7, 2147483647)) << c.text;
    }
    SetWindowTextW(edit, L"99999999999999999999999");
    // With the largest 64-bit value as the limit, comparing the finished number against the limit
    // cannot reveal overflow; it has to be noticed while the digits are added up.
    EXPECT_EQ(UINT64_MAX, _options_get_number_saturated(window.get(), 7, UINT64_MAX));
}

TEST(OptionsRules, TheRelaunchTextNamesTheInstanceBeforeTheConfiguration)
{
    struct Case {
        const char *instance;
        const char *config;
        const char *text;
    };
    // An empty name counts as no name, so the last case gives the same text as the first instead
    // of an option with empty quotes.
    const Case cases[] = {
        {nullptr, nullptr, " -install-service"},
        {"t", nullptr, " -install-service -instance \"t\""},
        {nullptr, "C:\\a b.ini", " -install-service -config \"C:\\a b.ini\""},
        {"t", "C:\\a b.ini", " -install-service -instance \"t\" -config \"C:\\a b.ini\""},
        {"", "", " -install-service"},
    };
    utf8_buf out;
    utf8_buf_init(&out);
    for (const Case &c : cases) {
        // The buffer is not cleared between cases, so each call must replace the previous text and
        // not append to it.
        _options_relaunch_parameters(&out, " -install-service", c.instance, c.config);
        EXPECT_STREQ(c.text, out.buf);
    }
    utf8_buf_kill(&out);
}

TEST(OptionsRules, PrivilegedItemsActOnlyWhereTheBoxDiffersFromWhatIsInForce)
{
    struct Case {
        int item;
        int box;
        int recorded;  // the item's recorded state, or its setting for the two-state items
        int elevated;
        int actions;  // 0 none, else the action's install + 1
        int relaunch;
        const char *options;
    };
    // A recorded 2 is a partly installed item. Checked or unchecked differs from it and leads to
    // an action, while a box left indeterminate leads to none. Elevated, the action needs no
    // relaunch and adds no option; the desktop shortcut needs none even when not elevated.
    const Case cases[] = {
        {OPTIONS_ITEM_STARTUP, BST_CHECKED, 0, 0, 2, 1, " -install-run-on-system-startup"},
        {OPTIONS_ITEM_STARTUP, BST_CHECKED, 2, 0, 2, 1, " -install-run-on-system-startup"},
        {OPTIONS_ITEM_STARTUP, BST_CHECKED, 1, 0, 0, 0, ""},
        {OPTIONS_ITEM_STARTUP, BST_UNCHECKED, 1, 0, 1, 1, " -uninstall-run-on-system-startup"},
        {OPTIONS_ITEM_STARTUP, BST_UNCHECKED, 2, 1, 1, 0, ""},
        {OPTIONS_ITEM_STARTUP, BST_UNCHECKED, 0, 0, 0, 0, ""},
        {OPTIONS_ITEM_CFL_ASSOCIATION, BST_INDETERMINATE, 2, 0, 0, 0, ""},
        {OPTIONS_ITEM_DESKTOP_SHORTCUT, BST_CHECKED, 0, 0, 2, 0, ""},
        {OPTIONS_ITEM_APP_DATA, BST_CHECKED, 0, 0, 2, 1, " -app-data"},
        {OPTIONS_ITEM_APP_DATA, BST_CHECKED, 1, 0, 0, 0, ""},
        {OPTIONS_ITEM_RUN_AS_ADMIN, BST_UNCHECKED, 1, 0, 1, 1, " -disable-run-as-admin"},
    };
    for (const Case &c : cases) {
        int boxes[OPTIONS_ITEM_COUNT];
        int32_t recorded[OPTIONS_STATE_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0};
        // Every other item as it is in force: unchecked with nothing recorded.
        for (int &box : boxes) box = BST_UNCHECKED;
        // Only this item can differ from what is in force, so the plan holds at most one action.
        boxes[c.item] = c.box;
        int app_data_on = c.item == OPTIONS_ITEM_APP_DATA ? c.recorded : 0;
        int admin_on = c.item == OPTIONS_ITEM_RUN_AS_ADMIN ? c.recorded : 0;
        // Indexed by item, so it must follow the order of the item constants. -1 marks the two
        // items without a recorded state, whose current setting is passed to the plan as an
        // argument.
        const int states[] = {-1,
                              OPTIONS_STATE_STARTUP,
                              OPTIONS_STATE_START_MENU_SHORTCUTS,
                              OPTIONS_STATE_QUICK_LAUNCH_SHORTCUT,
                              OPTIONS_STATE_DESKTOP_SHORTCUT,
                              -1,
                              OPTIONS_STATE_CONTEXT_MENU,
                              OPTIONS_STATE_SERVICE,
                              OPTIONS_STATE_URL_PROTOCOL,
                              OPTIONS_STATE_CFL_ASSOCIATION};
        if (states[c.item] >= 0) recorded[states[c.item]] = c.recorded;
        options_apply_run run;
        _options_apply_run_init(&run);
        options_privileged_action actions[OPTIONS_ITEM_COUNT];
        int count =
            _options_privileged_plan(boxes, recorded, app_data_on, admin_on, c.elevated, actions, &run);
        // An ASSERT, because actions[0] is filled in only when the plan returned an action.
        ASSERT_EQ(c.actions ? 1 : 0, count) << c.item << " " << c.box << " " << c.recorded;
        if (count) {
            EXPECT_EQ(c.item, actions[0].item);
            EXPECT_EQ(c.actions - 1, actions[0].install);
            EXPECT_EQ(c.relaunch, actions[0].relaunch);
        }
        // The buffer pointer may still be null when no option was added, so it is compared as an
        // empty string.
        EXPECT_STREQ(c.options, run.relaunch.buf ? run.relaunch.buf : "") << c.item;
        _options_apply_run_kill(&run);
    }
}

TEST(OptionsRules, PrivilegedItemsRaiseTheirFlagsAndKeepTheTableOrder)
{
    int boxes[OPTIONS_ITEM_COUNT];
    for (int &box : boxes) box = BST_UNCHECKED;
    int32_t recorded[OPTIONS_STATE_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Checked in the reverse of the expected order, so the option text below shows that the plan
    // follows the item table.
    boxes[OPTIONS_ITEM_CFL_ASSOCIATION] = BST_CHECKED;
    boxes[OPTIONS_ITEM_SERVICE] = BST_CHECKED;
    boxes[OPTIONS_ITEM_RUN_AS_ADMIN] = BST_CHECKED;
    options_apply_run run;
    _options_apply_run_init(&run);
    options_privileged_action actions[OPTIONS_ITEM_COUNT];
    ASSERT_EQ(3, _options_privileged_plan(boxes, recorded, 0, 0, 0, actions, &run));
    EXPECT_STREQ(" -enable-run-as-admin -install-service -install-cfl-association", run.relaunch.buf);
    EXPECT_EQ(1, run.restart);
    EXPECT_EQ(1, run.restart_elevated);
    EXPECT_EQ(1, run.recheck_service);
    // The service is put in by the elevated start, not by this process, and the run has to record
    // that difference.
    EXPECT_EQ(1, run.service_installed_by_relaunch);
    EXPECT_EQ(1, run.refresh_ntfs);
    EXPECT_EQ(1, run.refresh_refs);
    EXPECT_EQ(1, run.recheck_cfl_association);
    _options_apply_run_kill(&run);

    // Removing the service in an elevated process refreshes both pages but installs nothing by
    // relaunch; turning run as administrator on there asks for no restart.
    boxes[OPTIONS_ITEM_SERVICE] = BST_UNCHECKED;
    boxes[OPTIONS_ITEM_CFL_ASSOCIATION] = BST_UNCHECKED;
    recorded[OPTIONS_STATE_SERVICE] = 1;
    _options_apply_run_init(&run);
    // Two actions: the service is recorded as installed but now unchecked, and the run as
    // administrator box is still checked from the first half with its setting at 0.
    ASSERT_EQ(2, _options_privileged_plan(boxes, recorded, 0, 0, 1, actions, &run));
    EXPECT_EQ(0, run.relaunch.len);
    EXPECT_EQ(0, run.restart);
    EXPECT_EQ(1, run.refresh_ntfs);
    EXPECT_EQ(0, run.service_installed_by_relaunch);
    _options_apply_run_kill(&run);
}

}  // namespace options_test
