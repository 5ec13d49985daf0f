// The window title and the status bar: option panes, the pane queue, temporary messages and
// the selected-item format.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "services/config.h"
#include "services/filters.h"
#include "base/display_format.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_draw.h"
#include "os/os_settings.h"
#include "support/window_fixture.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_internal.h"
#include "window/ui_status.h"

namespace window_status_test {

namespace {

using WindowStatus = WindowFixture;

// These tests check the text a window shows in its title and status bar. The title and the
// selected-item text are formatted straight into a utf8_buf, which is copied into a std::string
// before it is killed. Pane texts take a longer path: they are queued on the window, a posted
// UI_WM_PANE_TEXTS brings them to the bar, and only then can the helpers read them back. So the
// tests pump messages, or send that one themselves, before they compare.
std::string title_for(const std::string &search)
{
    utf8_buf out;
    utf8_buf_init(&out);
    ui_format_window_title(&out, search.c_str());
    std::string text(out.buf, out.len);
    utf8_buf_kill(&out);
    return text;
}

// SB_GETTEXTW is not told the size of the buffer, so a pane text must fit in 512 units with its
// terminator.
std::string pane_text(HWND status, int pane)
{
    wchar_t text[512] = {};
    SendMessageW(status, SB_GETTEXTW, pane, (LPARAM)text);
    char utf8[1024];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
    return utf8;
}

// Pane 0 holds the counts or a message, so the option panes start at 1. SB_GETPARTS with no array
// only returns the number of panes.
std::vector<std::string> pane_texts(ui_window *w)
{
    std::vector<std::string> texts;
    int count = (int)SendMessageW(w->status_bar, SB_GETPARTS, 0, 0);
    for (int i = 1; i < count; i++) texts.push_back(pane_text(w->status_bar, i));
    return texts;
}

}  // namespace

TEST_F(WindowStatus, TitleFormatsCutsLongTextsAndNeverSplitsACharacter)
{
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character outside the BMP: two UTF-16 units
    struct Case {
        std::string search;
        const char *instance;
        std::string want;
    };
    // A search of 239 units is shown whole, while one of 300 is cut to its first 239 with dots
    // added.
    const Case cases[] = {
        {"", nullptr, "Corvenlake"},
        {"abc", nullptr, "abc - Corvenlake"},
        {"abc", "work", "abc - Corvenlake (work)"},
        {std::string(300, 'x'), nullptr, std::string(239, 'x') + "... - Corvenlake"},
        {std::string(239, 'x'), nullptr, std::string(239, 'x') + " - Corvenlake"},
        // The cut would fall between the two halves of the character: it goes before it.
        {std::string(238, 'a') + emoji + std::string(10, 'a'), nullptr,
         std::string(238, 'a') + "... - Corvenlake"},
    };
    set_text(window_title_format, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        set_text(instance_name, c.instance ? c.instance : "");
        EXPECT_EQ(c.want, title_for(c.search));
    }
    set_text(instance_name, "");
    // A format of its own replaces the whole title: $s becomes the search and the program name is
    // not added.
    set_text(window_title_format, "[$s]");
    EXPECT_EQ("[abc]", title_for("abc"));
    set_text(window_title_format, "");
    set_text(search, "typed");
    ui_window *w = create();
    EXPECT_EQ("typed - Corvenlake", window_text(w->hwnd));
}

// Regex hides the other match options, so diacritics with regex shows only REGEX. A filter gets a
// pane only if it is in the filter list and is not the one for all files; its menu ampersand is
// dropped, so "M&ine" reads "Mine".
TEST_F(WindowStatus, OptionPanesFollowTheWindowsOptions)
{
    filter_list_add(&filter_head, &filter_tail, "M&ine", 0, "a", "", 0, 0);
    set(status_bar_visible, 1);
    set(show_size_in_statusbar, 0);
    set(menu_escape_amp, 0);
    ui_window *w = create();
    struct Case {
        int match_case, whole_word, path, diacritics, regex;
        const char *filter;
        std::vector<std::string> panes;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, FILTER_ALL_FILES_NAME, {}},
        {1, 1, 1, 1, 0, FILTER_ALL_FILES_NAME, {"CASE", "WHOLE WORD", "PATH", "DIACRITICS"}},
        {0, 0, 0, 1, 1, FILTER_ALL_FILES_NAME, {"REGEX"}},
        {1, 0, 0, 0, 0, "M&ine", {"CASE", "Mine"}},
        {0, 0, 0, 0, 0, "not in the list", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.panes.size());
        w->match_case = (uint8_t)c.match_case;
        w->match_whole_word = (uint8_t)c.whole_word;
        w->match_path = (uint8_t)c.path;
        w->match_diacritics = (uint8_t)c.diacritics;
        w->match_regex = (uint8_t)c.regex;
        w->filter_name = utf8_realloc_copy(w->filter_name, c.filter);
        ui_update_status_bar_panes(w);
        pump();
        EXPECT_EQ(c.panes, pane_texts(w));
        int edges[16] = {};
        int count = (int)SendMessageW(w->status_bar, SB_GETPARTS, 16, (LPARAM)edges);
        // An edge of -1 makes the last pane run to the end of the bar.
        EXPECT_EQ(-1, edges[count - 1]);
        // The last pane has no edge to measure and is left out. With four option panes there are
        // five parts and three widths are checked; with one or none the loop does not run.
        for (int i = 1; i + 1 < count; i++) {
            int want =
                os_window_text_width(w->status_bar, c.panes[i - 1].c_str()) + 5 * GetSystemMetrics(SM_CXEDGE);
            EXPECT_EQ(want, edges[i] - edges[i - 1]);
        }
    }
}

TEST_F(WindowStatus, QueuedPaneTextsPostOneMessageAndTheLastTextWins)
{
    set(status_bar_visible, 1);
    ui_window *w = create();
    ui_status_set_pane_text(w, 0, "first");
    ui_status_set_pane_text(w, 0, "second");
    ui_status_set_pane_text(w, 0, "second");
    int posted = 0;
    MSG msg;
    while (PeekMessageW(&msg, w->hwnd, UI_WM_PANE_TEXTS, UI_WM_PANE_TEXTS, PM_REMOVE)) posted++;
    EXPECT_EQ(1, posted);
    SendMessageW(w->hwnd, UI_WM_PANE_TEXTS, 0, 0);
    EXPECT_EQ("second", pane_text(w->status_bar, 0));
    EXPECT_EQ(nullptr, w->pane_head);
    // The flag must be cleared with the queue, or a later text would not post a new message.
    EXPECT_EQ(0, w->pane_texts_posted);
    // The bar already shows it: nothing is queued.
    ui_status_set_pane_text(w, 0, "second");
    EXPECT_EQ(nullptr, w->pane_head);
    EXPECT_FALSE(PeekMessageW(&msg, w->hwnd, UI_WM_PANE_TEXTS, UI_WM_PANE_TEXTS, PM_NOREMOVE));
}

// The counts are remembered first, to show that the bar returns to them. WM_TIMER is sent
// directly, so the test does not wait for the real timer.
TEST_F(WindowStatus, TemporaryMessageShowsUntilItsTimerFires)
{
    set(status_bar_visible, 1);
    ui_window *w = create_with_results();
    std::string counts = pane_text(w->status_bar, 0);
    ui_status_printf(w, "copied %d", 3);
    pump();
    EXPECT_EQ("copied 3", pane_text(w->status_bar, 0));
    SendMessageW(w->hwnd, WM_TIMER, UI_TIMER_STATUS, 0);
    pump();
    EXPECT_EQ(counts, pane_text(w->status_bar, 0));
    EXPECT_EQ(nullptr, w->temp_status_text);
}

TEST_F(WindowStatus, SelectedItemFormatPlaceholders)
{
    set(status_bar_visible, 1);
    ui_window *w = create_with_results();
    ASSERT_GT(result_source_get_result_count(w), 0);
    utf8_buf name, count;
    utf8_buf_init(&name);
    utf8_buf_init(&count);
    result_source_get_result_name(w, 0, &name);
    utf8_buf_format_number(&count, result_source_get_result_count(w));
    struct Case {
        const char *format;
        std::string want;
    };
    // An unknown letter vanishes together with its dollar sign, a doubled sign gives one, and a
    // lone sign at the end is dropped.
    const Case cases[] = {
        {"$n", name.buf},
        {"[$n] of $o", std::string("[") + name.buf + "] of " + count.buf},
        {"a$qb", "ab"},
        {"$$", "$"},
        {"trailing $", "trailing "},
    };
    utf8_buf out;
    utf8_buf_init(&out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // The buffer is not cleared between rows, so each call must replace the text of the one
        // before.
        ui_status_format_selected_item(w, &out, c.format, 0);
        EXPECT_EQ(c.want, std::string(out.buf, out.len));
    }
    utf8_buf_kill(&out);
    utf8_buf_kill(&name);
    utf8_buf_kill(&count);
}

}  // namespace window_status_test
