// The help windows, the Set Run Count dialog and the About dialog's tick rules and layout helpers.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/lng_internal.h"
#include "services/search_history.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/about_dialog.h"
#include "dialogs/about_dialog_internal.h"
#include "dialogs/help_window.h"
#include "dialogs/help_window_internal.h"
#include "dialogs/run_count_dialog.h"
#include "dialogs/run_count_dialog_internal.h"
#include "os/os_window.h"
#include "support/dialog_driver.h"
#include "support/fake_source.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui_nav.h"
#include "window/ui_window.h"

namespace small_windows_test {

namespace {

using HelpWindows = WindowFixture;
using RunCountDialog = WindowFixture;
using AboutDialog = WindowFixture;

// One help window and what the tests expect of it. The text field is a ui_text id, and the width
// and height are of the client area at 96 dpi, so they hold on a scaled screen only after
// conversion.
struct HelpKind {
    void (*show)(HWND);
    int kind;
    const char *title;
    int text;
    int width, height;
};

// Gives the command-line help the same one-argument shape as the other show functions, so that it
// fits the table. The 0 is the quit flag: closing this window must not end the message loop of the
// test process.
void show_command_line(HWND parent)
{
    help_window_show_command_line_options(parent, 0);
}

const HelpKind help_kinds[] = {
    {help_window_show_regex_syntax, HELP_WINDOW_REGEX, "Regex Syntax - Corvenlake", 932, 512, 384},
    {help_window_show_search_syntax, HELP_WINDOW_SEARCH, "Search Syntax - Corvenlake", 934, 640, 480},
    {show_command_line, HELP_WINDOW_COMMAND_LINE, "Command Line Options - Corvenlake", 936, 512, 480},
    {help_window_show_license, HELP_WINDOW_LICENSE, "License - Corvenlake", 1571, 640, 480},
};

}  // namespace

// Takes each kind through a whole life: shown, measured, shown again, closed by Escape. Afterwards
// the four are opened together to check closing them at once. The slot for a kind tells throughout
// whether its window exists.
TEST_F(HelpWindows, EachKindIsOneReadOnlyTopLevelWindowOfItsText)
{
    for (const HelpKind &k : help_kinds) {
        SCOPED_TRACE(k.title);
        k.show(nullptr);
        help_window *record = _help_window_slot(k.kind);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(k.title, window_text(record->hwnd));
        EXPECT_EQ("Corvenlake_HELP", window_class(record->hwnd));
        // With no owner and the app-window style, the help gets its own taskbar button and does
        // not have to stay above another window.
        EXPECT_EQ(nullptr, GetWindow(record->hwnd, GW_OWNER));
        EXPECT_TRUE(GetWindowLongW(record->hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        RECT client;
        GetClientRect(record->hwnd, &client);
        HDC screen = GetDC(nullptr);
        // The measured pixels are scaled back to 96 dpi before comparing. At 144 dpi a client
        // width of 768 gives 768 * 96 / 144 = 512, the table's value for the regex help.
        EXPECT_EQ(k.width, MulDiv(client.right, 96, GetDeviceCaps(screen, LOGPIXELSX)));
        EXPECT_EQ(k.height, MulDiv(client.bottom, 96, GetDeviceCaps(screen, LOGPIXELSY)));
        ReleaseDC(nullptr, screen);
        EXPECT_TRUE(GetWindowLongW(record->edit, GWL_STYLE) & ES_READONLY);
        std::string text = DialogDriver::text(record->hwnd, HELP_WINDOW_EDIT_ID);
        EXPECT_EQ(ui_text(k.text), text);
        // A second show keeps the one window.
        k.show(nullptr);
        EXPECT_EQ(record, _help_window_slot(k.kind));
        // Ctrl+A selects everything; Escape closes, and the next show makes a new window.
        SendMessageW(record->edit, EM_SETSEL, 0, 0);
        // A sent WM_KEYDOWN does not change the thread's key state, so Ctrl has to be marked as
        // held by hand; 0x80 is the "down" bit. The saved state goes back straight after the A, or
        // the Escape below would arrive with Ctrl held.
        BYTE keys[256] = {}, saved[256];
        GetKeyboardState(saved);
        keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        SendMessageW(record->edit, WM_KEYDOWN, 'A', 0);
        SetKeyboardState(saved);
        // The start begins at 1 so that a message which fills in nothing cannot pass for a
        // selection from 0.
        DWORD start = 1, end = 0;
        SendMessageW(record->edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
        EXPECT_EQ(0u, start);
        EXPECT_EQ((DWORD)GetWindowTextLengthW(record->edit), end);
        // The handle is copied first, because the record is not to be read once the window has
        // closed and its slot is empty.
        HWND old = record->hwnd;
        // Sent to the edit, since that is the control that would have the focus. Sending rather
        // than posting means the key has been handled when the next line looks at the window.
        SendMessageW(record->edit, WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_FALSE(IsWindow(old));
        EXPECT_EQ(nullptr, _help_window_slot(k.kind));
    }
    // Four windows open side by side: closing them together must empty the four slots, and an
    // emptied slot must accept a new window.
    for (const HelpKind &k : help_kinds) k.show(nullptr);
    help_window_close_all();
    for (const HelpKind &k : help_kinds) EXPECT_EQ(nullptr, _help_window_slot(k.kind));
    for (const HelpKind &k : help_kinds) k.show(nullptr);
    for (const HelpKind &k : help_kinds) EXPECT_NE(nullptr, _help_window_slot(k.kind));
    help_window_close_all();
}

TEST_F(HelpWindows, ARightToLeftFlagRightAlignsTheText)
{
    // A "1" in string 1623 switches the help text to right-to-left. It must be in place before the
    // show, because the styles are checked on the window which that show creates.
    _lng_test_set_string(1623, "1");
    help_window_show_regex_syntax(nullptr);
    help_window *record = _help_window_slot(HELP_WINDOW_REGEX);
    ASSERT_NE(nullptr, record);
    DWORD ex = (DWORD)GetWindowLongW(record->edit, GWL_EXSTYLE);
    // Masking leaves out the other extended styles of the edit, so only the three direction bits
    // are compared, and they must be set together.
    EXPECT_EQ((DWORD)(WS_EX_RIGHT | WS_EX_RTLREADING | WS_EX_LEFTSCROLLBAR),
              ex & (WS_EX_RIGHT | WS_EX_RTLREADING | WS_EX_LEFTSCROLLBAR));
    EXPECT_TRUE(GetWindowLongW(record->edit, GWL_STYLE) & ES_RIGHT);
    help_window_close_all();
    _lng_test_set_string(1623, "");
}

// Parsing stops at the first character that is not a digit, so "12ab" is 12, while text without a
// leading digit is 0. The value 4294967296 is one above the largest 32-bit count and must stay at
// the maximum instead of wrapping to 0. The 25-digit text would overflow 64 bits as well, so a
// wider sum alone does not pass.
TEST(RunCountText, LeadingDigitsSaturateAtTheLargestCount)
{
    struct Case {
        const char *text;
        uint32_t count;
    };
    const Case cases[] = {{"7", 7},
                          {"0", 0},
                          {"", 0},
                          {"12ab", 12},
                          {"x5", 0},
                          {"4294967295", 4294967295u},
                          {"4294967296", 4294967295u},
                          {"1234567890123456789012345", 4294967295u}};
    for (const Case &c : cases) EXPECT_EQ(c.count, _run_count_dialog_parse(c.text)) << c.text;
}

// The dialog shows the focused row's count if that row is selected, and otherwise the count of the
// first selected row. With the focus on row 2 and rows 0 and 1 selected it shows 3, not 9. The
// typed number then goes to each selected row, and the focused row is left alone when it is not
// selected.
TEST_F(RunCountDialog, ShowsTheFocusedOrFirstSelectedCountAndSetsEverySelected)
{
    // One run over three rows whose counts start as 3, 5 and 9. The after list covers the
    // unselected rows too, so a write to the wrong row shows up.
    struct Case {
        int focus;  // row index
        std::vector<int> selected;
        const char *shown;
        const char *typed;  // null: Cancel
        std::vector<uint32_t> after;
    };
    const Case cases[] = {
        {1, {0, 1}, "5", "7", {7, 7, 9}},
        {2, {0, 1}, "3", "0", {0, 0, 9}},
        {0, {1}, "5", "1234567890123456789012345", {3, 4294967295u, 9}},
        {0, {0, 1}, "3", nullptr, {3, 5, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        FakeSource fake;
        std::vector<fake_result> rows(3);
        rows[0].name = "a", rows[0].run_count = 3;
        rows[1].name = "b", rows[1].run_count = 5;
        rows[2].name = "c", rows[2].run_count = 9;
        fake.set_results(rows);
        for (int index : c.selected) fake.selected[(size_t)index] = 1;
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        result_source_itemref_set(window, UI_ITEMREF_FOCUS, c.focus);
        std::string shown;
        {
            // The default watcher closes dialogs that nobody expects, so it has to be off while
            // the driver works on this one. The inner block brings it back before the results are
            // checked.
            SuspendDefaultWatcher quiet;
            DialogDriver driver;
            // The count is read as the first step, before any typing replaces it.
            driver.in("Set Run Count").run([&](HWND dialog) { shown = DialogDriver::text(dialog, 1000); });
            if (c.typed)
                driver.set_text(1000, c.typed).ok();
            else
                driver.cancel();
            // The steps above are only queued. They must be started before the open call, which
            // returns only after the dialog has ended.
            driver.start();
            run_count_dialog_open(window);
            EXPECT_TRUE(driver.finished());
        }
        EXPECT_EQ(c.shown, shown);
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(c.after[i], fake.results[i].run_count) << i;
        // The fake dies at the end of this pass while the window lives on, so the window is put on
        // the empty source first. Otherwise it would keep a pointer to a destroyed object.
        _result_source_attach(window, UI_SOURCE_DATABASE, nullptr, &result_source_empty_ops, nullptr, 1);
    }
}

// Drives the credits' state by hand, without a dialog or a ticker. Phase 1 scrolls and phase 2
// fades; each begins with a pause that uses up ticks before anything moves.
TEST(AboutTicks, ScrollPauseFadeAndStartAgain)
{
    about_dialog about = {};
    about.phase = 1;
    about.fade_level = 255;
    // Two ticks against a pause of 2 are spent entirely on waiting, so the result is 0 and the
    // position does not move.
    about.pause = 2;
    EXPECT_EQ(0, _about_apply_ticks(&about, 2));
    EXPECT_EQ(0, about.position);
    // One tick before the end of the scroll: 3499 + 1 reaches 3500, which switches to the fade and
    // sets a new pause of 128.
    about.position = 3499;
    EXPECT_EQ(1, _about_apply_ticks(&about, 1));
    EXPECT_EQ(3500, about.position);
    EXPECT_EQ(2, about.phase);
    EXPECT_EQ(128, about.pause);
    // The pause is cleared so that the next tick acts at once. A level of 3 is low enough for a
    // single tick to finish the fade, and the level, phase and position then start over.
    about.pause = 0;
    about.fade_level = 3;
    EXPECT_EQ(1, _about_apply_ticks(&about, 1));
    EXPECT_EQ(255, about.fade_level);
    EXPECT_EQ(1, about.phase);
    EXPECT_EQ(0, about.position);
    EXPECT_EQ(128, about.pause);
    about.pause = 0;
    // Without a pause the ticks map one to one to positions: 20 ticks from 0 give 20.
    EXPECT_EQ(20, _about_apply_ticks(&about, 20));
    EXPECT_EQ(20, about.position);
}

TEST(AboutTicks, TheTickerPostsOneTickPerTenMilliseconds)
{
    // The accumulator carries the time that did not fill a tick. A step of 200 gives 20 ticks and
    // leaves 0; a step of 9 gives none; 2 more make 11, which is one tick with 1 left over.
    // Without the carry, short steps would be lost and the credits would run slow.
    uint32_t accumulator = 0;
    EXPECT_EQ(20, _about_ticker_step(&accumulator, 200));
    EXPECT_EQ(0u, accumulator);
    EXPECT_EQ(0, _about_ticker_step(&accumulator, 9));
    EXPECT_EQ(1, _about_ticker_step(&accumulator, 2));
    EXPECT_EQ(1u, accumulator);
}

TEST(AboutTicks, FadesAndLinePlacement)
{
    // Two pixels of four bytes each, which is why the row length passed below is 2 and not 8.
    uint8_t pixels[8] = {0, 200, 0, 200, 0, 200, 0, 200};
    struct Case {
        int factor;
        uint8_t zero, two_hundred;
    };
    // The factor is how much of the picture remains: 255 leaves it unchanged and 0 makes it white.
    // In between, the distance to white shrinks: for 200 at 128 it is 55 * 128 / 255 = 27, giving
    // 255 - 27 = 228.
    for (Case c : {Case{0, 255, 255}, Case{128, 127, 228}, Case{255, 0, 200}}) {
        uint8_t row[8];
        memcpy(row, pixels, sizeof(row));
        _about_fade_row(row, 2, c.factor);
        EXPECT_EQ(c.zero, row[0]) << c.factor;
        EXPECT_EQ(c.two_hundred, row[1]) << c.factor;
    }
    EXPECT_EQ(163, _about_first_line_top(163, 15, 10, 0, 96));
    // At position 3500, where the scroll ends, the first line has risen by 7 + 81 + 150 = 238,
    // from 163 to -75. The 150 is 15 times 10, from the second and third arguments.
    EXPECT_EQ(163 - (7 + 81 + 150), _about_first_line_top(163, 15, 10, 3500, 96));

    about_line_part parts[2];
    // Stands in for measuring with a font: 10 for each bold character and 8 for the others, so the
    // expected positions are the same on any machine.
    auto width = [](void *, const char *, int32_t len, int bold) { return len * (bold ? 10 : 8); };
    const char *line = "!Created|by";
    // The leading "!" makes the left part bold and the "|" splits the line; neither appears in the
    // parts. "Created" is 7 * 10 = 70 wide and starts at 24, so it ends at 94. "by" starts at 106,
    // the same 6 away from the centre at 100.
    ASSERT_EQ(2, _about_layout_credits_line(line, (int32_t)strlen(line), 100, 16, width, nullptr, parts));
    EXPECT_EQ("Created", std::string(parts[0].text, (size_t)parts[0].len));
    EXPECT_TRUE(parts[0].bold);
    EXPECT_EQ(100 - 4 - 2 - 70, parts[0].x);
    EXPECT_EQ("by", std::string(parts[1].text, (size_t)parts[1].len));
    EXPECT_FALSE(parts[1].bold);
    EXPECT_EQ(100 + 4 + 2, parts[1].x);
}

// Button 10001 switches the credits on and off. The test clicks it three times: on, off, and on
// again just before OK, so that the dialog also closes with a ticker running.
TEST_F(AboutDialog, CreditsStartAndStopTheTickerAndLinksOpenThroughTheShell)
{
    ShellExecRecorder shell;
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    RECT off = {}, on = {}, back = {};
    int tickers_on = -1, tickers_off = -1;
    driver.in("About Corvenlake")
        .run([&](HWND dialog) {
            EXPECT_EQ("Corvenlake", DialogDriver::text(dialog, 10002));
            // A result of 0 from rfind with start 0 means that the text begins with "Version ",
            // whatever number follows.
            EXPECT_EQ(0u, DialogDriver::text(dialog, 10003).rfind("Version ", 0));
            EXPECT_EQ(ui_text(614), DialogDriver::text(dialog, 10005));
            EXPECT_EQ(ui_text(611), DialogDriver::text(dialog, 10006));
            GetWindowRect(GetDlgItem(dialog, 10001), &off);
        })
        .click(10001)
        .run([&](HWND dialog) {
            // Read inside the step, while the credits are showing; after the dialog has closed the
            // number would say nothing about this moment.
            tickers_on = _about_live_tickers.load();
            EXPECT_EQ("About Corvenlake", DialogDriver::text(dialog, 10001));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 10002)));
            GetWindowRect(GetDlgItem(dialog, 10001), &on);
        })
        .click(10001)
        .run([&](HWND dialog) {
            tickers_off = _about_live_tickers.load();
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 10002)));
            GetWindowRect(GetDlgItem(dialog, 10001), &back);
            HWND mail = GetDlgItem(dialog, 10005);
            // Space is the keyboard way to open a link. The mail link is used here; a mouse click
            // on the web link has its own test.
            SendMessageW(mail, WM_KEYDOWN, VK_SPACE, 0);
        })
        .click(10001)
        .ok();
    driver.start();
    about_dialog_open(nullptr, 0);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(1, tickers_on);
    EXPECT_EQ(0, tickers_off);
    // The last click started a ticker again, so this zero shows that closing the dialog stops one
    // that is still running.
    EXPECT_EQ(0, _about_live_tickers.load());
    // The button's caption changes with the credits, but its right edge must stay where it was.
    // After switching back, the whole rectangle must match the first one.
    EXPECT_EQ(off.right, on.right);
    EXPECT_TRUE(EqualRect(&off, &back));
    ASSERT_EQ(1u, shell.calls().size());
    EXPECT_EQ("mailto:support@corvenlake.example", shell.calls()[0].file);
}

// Without a selected row there is no count to show, so the open call returns without a dialog. The
// search still counts as used: it must reach both the search history and the window's own history.
TEST_F(RunCountDialog, WithNoSelectionOnlyTheSearchIsRecorded)
{
    set(search_history_enabled, 1);
    search_history_apply_settings();
    FakeSource fake;
    std::vector<fake_result> rows(2);
    rows[0].name = "a", rows[0].run_count = 3;
    rows[1].name = "b", rows[1].run_count = 5;
    fake.set_results(rows);
    ui_window *window = create();
    _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
    window->search = utf8_realloc_copy(window->search, "needle");
    // No dialog may appear: the default watcher would have closed it.
    int closed = default_watcher_closed_count();
    run_count_dialog_open(window);
    EXPECT_EQ(closed, default_watcher_closed_count());
    search_history_list list;
    search_history_list_init(&list);
    search_history_get_all(&list);
    bool found = false;
    // The list gives pointers to entries, so the texts are compared before the list is freed.
    for (int32_t i = 0; i < list.count; i++) found = found || std::string(list.entries[i]->text) == "needle";
    search_history_list_free(&list);
    EXPECT_TRUE(found);
    auto *last = (ui_history_entry *)window->history_last;
    ASSERT_NE(nullptr, last);
    EXPECT_STREQ("needle", last->search);
    // The counts must be as they were, since no row was selected.
    EXPECT_EQ(3u, fake.results[0].run_count);
    EXPECT_EQ(5u, fake.results[1].run_count);
    _result_source_attach(window, UI_SOURCE_DATABASE, nullptr, &result_source_empty_ops, nullptr, 1);
    set(search_history_enabled, 0);
    // Changing the setting is not enough; this call makes the history take it up, so that later
    // tests start with it off.
    search_history_apply_settings();
}

// Runs the dialog twice, with the tooltip setting on and then off, and reads the tip back from the
// tooltip control itself.
TEST_F(RunCountDialog, TheEditHasItsTooltipOnlyWhenTooltipsAreOn)
{
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        set(tooltips, on);
        FakeSource fake;
        std::vector<fake_result> rows(1);
        rows[0].name = "a";
        fake.set_results(rows);
        fake.selected[0] = 1;
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        // This marker survives when no tooltip window has a text for the edit, which is the
        // expected outcome with tooltips off.
        std::string tip = "<none>";
        SuspendDefaultWatcher quiet;
        DialogDriver driver;
        driver.in("Set Run Count")
            .run([&](HWND) {
                // The tooltip window of this dialog is a top-level window of the thread.
                EnumThreadWindows(
                    GetCurrentThreadId(),
                    [](HWND hwnd, LPARAM out) {
                        wchar_t cls[64] = {}, text[512] = {};
                        GetClassNameW(hwnd, cls, 64);
                        // Returning TRUE keeps the enumeration going, so the thread's other
                        // windows are passed over and do not end the search.
                        if (wcscmp(cls, TOOLTIPS_CLASSW) != 0) return TRUE;
                        // A callback for this function cannot capture, so the dialog is looked up
                        // again and the result string travels through the LPARAM.
                        HWND dialog = DialogDriver::current_dialog("Set Run Count");
                        TOOLINFOW info = {};
                        info.cbSize = sizeof(info);
                        info.hwnd = dialog;
                        info.uId = (UINT_PTR)GetDlgItem(dialog, 1000);
                        // The tool is found by its parent window and id together. This flag says
                        // that the id is a window handle, here that of the edit.
                        info.uFlags = TTF_IDISHWND;
                        info.lpszText = text;
                        SendMessageW(hwnd, TTM_GETTEXTW, 512, (LPARAM)&info);
                        // An empty text means that this tooltip does not serve the edit; the
                        // result found so far is then left alone.
                        if (text[0]) *(std::string *)out = to_utf8(text);
                        return TRUE;
                    },
                    (LPARAM)&tip);
            })
            .cancel();
        driver.start();
        run_count_dialog_open(window);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(on ? std::string(ui_text(571)) : "<none>", tip);
        _result_source_attach(window, UI_SOURCE_DATABASE, nullptr, &result_source_empty_ops, nullptr, 1);
    }
}

// Compares how often the ticker woke with how many ticks arrived. Two wakeups per tick are
// allowed, so 50 ticks permit up to 100; a ticker that polled in short sleeps would go over.
TEST_F(AboutDialog, TheRollingCreditsWakeTheTickerAboutOncePerTick)
{
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    int wakeups_before = -1, wakeups = -1, ticks = -1;
    // The scroll starts without a pause, so its position counts the ticks that arrived.
    auto position = [](HWND dialog) { return ((about_dialog *)os_window_get_user_data(dialog))->position; };
    driver.in("About Corvenlake")
        .run([&](HWND) { wakeups_before = _about_ticker_wakeups.load(); })
        .click(10001)
        .settle([&](HWND dialog) { return position(dialog) >= 50; })
        .run([&](HWND dialog) {
            // The wakeup counter runs on across dialogs, so the value from before the click is
            // taken off. Wakeups and position are read in the same step to cover the same stretch
            // of time.
            wakeups = _about_ticker_wakeups.load() - wakeups_before;
            ticks = position(dialog);
        })
        .ok();
    driver.start();
    about_dialog_open(nullptr, 0);
    EXPECT_TRUE(driver.finished());
    ASSERT_GE(ticks, 50);
    EXPECT_LE(wakeups, 2 * ticks);
}

TEST_F(AboutDialog, EnterEndsItWhileTheCreditsRoll)
{
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    int tickers_on = -1;
    // No OK step follows. The posted Enter alone has to end the dialog, and the open call would
    // not return if the rolling credits kept it from doing so.
    driver.in("About Corvenlake").click(10001).run([&](HWND dialog) {
        tickers_on = _about_live_tickers.load();
        // The dialog's own loop takes the key: Enter presses the default button.
        PostMessageW(GetDlgItem(dialog, IDOK), WM_KEYDOWN, VK_RETURN, 0);
    });
    driver.start();
    about_dialog_open(nullptr, 0);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(1, tickers_on);
    EXPECT_EQ(0, _about_live_tickers.load());
}

TEST_F(AboutDialog, AClickOpensTheWebLinkOnlyWhenItEndsOverItsText)
{
    struct Case {
        int up_x;  // where the button goes up, in the link's client coordinates
        bool opened;
    };
    // Both cases press at 3, 3 on the link. Letting go at 3 is still over the text; 4000 is far to
    // its right, and the click must then open nothing.
    for (Case c : {Case{3, true}, Case{4000, false}}) {
        SCOPED_TRACE(c.up_x);
        ShellExecRecorder shell;
        SuspendDefaultWatcher quiet;
        DialogDriver driver;
        driver.in("About Corvenlake")
            .run([&](HWND dialog) {
                HWND web = GetDlgItem(dialog, 10006);
                SendMessageW(web, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
                SendMessageW(web, WM_LBUTTONUP, 0, MAKELPARAM(c.up_x, 3));
            })
            .ok();
        driver.start();
        about_dialog_open(nullptr, 0);
        EXPECT_TRUE(driver.finished());
        // Stops the test on a wrong number of calls, because the next check reads the first one.
        ASSERT_EQ(c.opened ? 1u : 0u, shell.calls().size());
        if (c.opened) {
            EXPECT_EQ(ui_text(611), shell.calls()[0].file);
        }
    }
}

// The licence window is looked for by class and title while the About dialog is still open, and is
// closed separately at the end.
TEST_F(AboutDialog, LicenseOpensTheLicenceWindow)
{
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    HWND licence = nullptr;
    driver.in("About Corvenlake")
        .click(10007)
        .run([&](HWND) { licence = find_own_window(L"Corvenlake_HELP", L"License - Corvenlake"); })
        .ok();
    driver.start();
    about_dialog_open(nullptr, 0);
    EXPECT_TRUE(driver.finished());
    EXPECT_NE(nullptr, licence);
    help_window_close_all();
}

// Shows the command-line help with the quit flag of the argument, closes it, and tells by its exit
// code whether a quit reached the message loop: 10 it did, 20 it did not.
TEST_CHILD(help_window_quit_on_close)
{
    TempDir folder;
    // Comes before the start-up and the quit, so that the settings are written to the temp folder
    // and not to the user's own.
    _paths_override_folders(folder.path().c_str(), folder.path().c_str(), folder.path().c_str());
    // A quit saves the settings on its way out.
    config_set_defaults();
    ui_test_start_up();
    int quit = child_arguments().at(0) == "1";
    help_window_show_command_line_options(nullptr, quit);
    help_window *record = _help_window_slot(HELP_WINDOW_COMMAND_LINE);
    // A missing window gets its own exit code, so it cannot be mistaken for one of the two
    // answers.
    if (!record) return 1;
    PostMessageW(record->hwnd, WM_CLOSE, 0, 0);
    // A marker behind the close: posted messages come out in order, so the close has been handled
    // when the marker arrives. WM_QUIT is handed out only once no posted message is left, so it
    // cannot overtake the marker.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A thread message has no window, which tells the marker from a WM_APP meant for some
        // window.
        if (msg.message == WM_APP && !msg.hwnd) {
            // The close ran before this; a quit it asked for is the next message.
            return PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_QUIT ? 10 : 20;
        }
        DispatchMessageW(&msg);
    }
    // Reached when the loop ends before the marker was seen, which is neither of the expected
    // outcomes.
    return 30;
}

// Each case runs in a child process, because a real quit would end the message loop of the process
// that runs the tests.
TEST(HelpWindowQuit, ClosingTheCommandLineHelpEndsTheLoopOnlyWhenAskedTo)
{
    for (const char *quit : {"1", "0"}) {
        SCOPED_TRACE(quit);
        RunOptions options;
        options.args = quit;
        RunResult run = run_child("help_window_quit_on_close", options);
        EXPECT_EQ(std::string(quit) == "1" ? 10u : 20u, run.exit_code);
    }
}

// Reads the foreground and the focus: runs alone.
using HelpWindowsDesktopIsolated = WindowFixture;

TEST_F(HelpWindowsDesktopIsolated, ASecondShowBringsTheMinimizedWindowBackInFront)
{
    for (const HelpKind &k : help_kinds) {
        SCOPED_TRACE(k.title);
        k.show(nullptr);
        help_window *record = _help_window_slot(k.kind);
        ASSERT_NE(nullptr, record);
        HWND first = record->hwnd;
        // Puts the help in the hardest place to come back from: minimized, with another window in
        // the foreground. The second show has to restore it, raise it and give its edit the focus.
        ShowWindow(first, SW_MINIMIZE);
        ui_window *other = create();
        SetForegroundWindow(other->hwnd);
        k.show(nullptr);
        EXPECT_EQ(record, _help_window_slot(k.kind));
        // The record could stay the same while its window was replaced, so the handle is compared
        // as well.
        EXPECT_EQ(first, record->hwnd);
        EXPECT_FALSE(IsIconic(first));
        EXPECT_EQ(first, GetForegroundWindow());
        EXPECT_EQ(record->edit, GetFocus());
        help_window_close_all();
    }
}

// Screen pixels: another test's window must not cover the dialog, so this runs alone.
using AboutDialogDesktopIsolated = AboutDialog;

TEST_F(AboutDialogDesktopIsolated, TheBannerReadsLeftToRightInARightToLeftLayout)
{
    // One row of screen pixels across the middle of the banner, as shown.
    std::vector<std::vector<COLORREF>> rows;
    for (int rtl : {0, 1}) {
        // The direction is set before the dialog is created and put back at the end of each pass,
        // so the first pass is left-to-right and the second right-to-left.
        ScopedValue<uint8_t> direction(ui_text_rtl, (uint8_t)rtl);
        SuspendDefaultWatcher quiet;
        DialogDriver driver;
        driver.in("About Corvenlake")
            .run([&](HWND dialog) {
                // Paints the dialog at once; otherwise the pixels read below could come from
                // before the drawing.
                RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
                RECT window, client;
                GetWindowRect(dialog, &window);
                GetClientRect(dialog, &client);
                // Takes the side and bottom borders as equally wide: a window 406 wide with a
                // client of 400 has borders of 3. Measuring up from the bottom edge then finds the
                // top of the client area without knowing the height of the caption.
                int border = ((window.right - window.left) - client.right) / 2;
                int y = window.bottom - border - client.bottom +
                        MulDiv(40, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96);
                HDC screen = GetDC(nullptr);
                std::vector<COLORREF> row;
                // Screen coordinates run left to right even when the dialog is mirrored, so both
                // rows are read in the same direction and reversed lettering shows as a
                // difference.
                for (int x = window.left + border; x < window.left + border + client.right; x++)
                    row.push_back(GetPixel(screen, x, y));
                ReleaseDC(nullptr, screen);
                rows.push_back(row);
            })
            .ok();
        driver.start();
        about_dialog_open(nullptr, 0);
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_EQ(2u, rows.size());
    ASSERT_FALSE(rows[0].empty());
    // The comparison indexes both rows with the same range, so their lengths have to agree.
    ASSERT_EQ(rows[0].size(), rows[1].size());
    // Mirroring may place the picture one pixel aside; its lettering must not be reversed.
    size_t best = rows[0].size();
    for (int shift : {-1, 0, 1}) {
        size_t differ = 0;
        // Leaving out two pixels at each end keeps the shifted index inside the row: in a row of
        // 400, i runs from 2 to 397 and the other index from 1 to 398.
        for (size_t i = 2; i + 2 < rows[0].size(); i++)
            if (rows[0][i] != rows[1][(size_t)((int)i + shift)]) differ++;
        best = std::min(best, differ);
    }
    // At least one of the three shifts must match in every compared pixel; a small remainder is
    // not accepted.
    EXPECT_EQ(0u, best);
}

}  // namespace small_windows_test
