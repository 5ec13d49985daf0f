// Applying a forwarded command line, in-process: the decisions it takes, seen through the windows
// it leaves and the settings it changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "support/db_test_support.h"
#include "support/scoped_value.h"
#include "support/window_fixture.h"
#include "window/ui.h"

namespace app_test {

namespace {

void apply(const char *line)
{
    cmdline_options *options = cmdline_parse(line, nullptr, 1);
    app_apply_command_line(options, SW_SHOWNORMAL, 1);
    cmdline_options_free(options);
}

}  // namespace

// Toggling depends on which window is in the foreground: the suite runs alone (tests.cmake).
using ApplyCommandLineDesktopIsolated = WindowFixture;

TEST_F(ApplyCommandLineDesktopIsolated, ForwardedLinesOpenReuseCloseOrToggleWindows)
{
    struct Case {
        const char *line;
        bool window_open;        // a search window exists before
        bool window_foreground;  // and is the foreground window
        int open_after;          // open windows afterwards
        int visible_after;       // of which shown
        bool applied;            // the line went to the open window: the same window, shown, searching ""
    };
    const Case cases[] = {
        {"", false, false, 1, 1, false},
        {"", true, true, 1, 1, true},
        {"-newwindow", true, true, 2, 2, false},
        {"-close", true, true, 0, 0, false},
        {"-close", false, false, 0, 0, false},
        {"-toggle-window", true, true, 0, 0, false},
        {"-toggle-window", true, false, 1, 1, true},
        {"-toggle-window -newwindow", true, false, 2, 2, false},
        {"-startup", true, true, 1, 1, false},
    };
    set(run_in_background, 1);
    set(hide_on_close, 0);
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ui_destroy_all();
        HWND before = c.window_open ? create()->hwnd : nullptr;
        if (c.window_open) ShowWindow(before, SW_SHOWMINNOACTIVE);
        if (c.window_open && c.window_foreground) ShowWindow(before, SW_RESTORE);
        SetForegroundWindow(c.window_foreground ? before : other);
        apply(c.line);
        int open = 0, visible = 0;
        for (ui_window *w = ui_get_window_list_head(); w; w = w->next) {
            open++;
            if (IsWindowVisible(w->hwnd)) visible++;
        }
        EXPECT_EQ(c.open_after, open);
        EXPECT_EQ(c.visible_after, visible);
        if (c.applied) {
            ui_window *head = ui_get_window_list_head();
            ASSERT_TRUE(head);
            EXPECT_EQ(before, head->hwnd);
            EXPECT_STREQ("", window_text(head->search_edit).c_str());
            EXPECT_TRUE(IsWindowVisible(head->hwnd));
            EXPECT_FALSE(IsIconic(head->hwnd));
        }
    }
    DestroyWindow(other);
}

TEST(ApplyCommandLine, WithoutAWindowTheOptionsBecomeTheNextWindowsSettings)
{
    struct Case {
        const char *line;
        int8_t home_search_value;
        int8_t home_index_value;
        const char *search_after;
        int8_t index_after;
    };
    const Case cases[] = {
        {"-startup -search foo", 1, 1, "", 1},
        {"-startup -search foo", 0, 1, "foo", 1},
        {"-startup -file-list C:\\x.cfl", 1, 0, "", 1},
        {"-startup -local", 1, 0, "", 0},
        {"-startup -local", 1, 1, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " home_search " << (int)c.home_search_value
                                        << " home_index " << (int)c.home_index_value);
        ScopedValue<int8_t> source(index, 1);
        ScopedValue<int8_t> keep_search(home_search, c.home_search_value);
        ScopedValue<int8_t> keep_index(home_index, c.home_index_value);
        config_set_by_name("search", "");
        config_set_by_name("index_file_list", "");
        apply(c.line);
        EXPECT_STREQ(c.search_after, search);
        EXPECT_EQ(c.index_after, index);
        if (std::string(c.line).find("-file-list") != std::string::npos && !c.home_index_value) {
            EXPECT_STREQ("C:\\x.cfl", index_file_list);
        }
    }
    config_set_by_name("search", "");
    config_set_by_name("index_file_list", "");
}

}  // namespace app_test
