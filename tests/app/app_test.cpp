// Applying a forwarded command line, in-process: the decisions it takes, seen through the search
// window placeholders' call record and the settings it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/cmdline.h"
#include "app/config.h"
#include "db/db_interim.h"
#include "support/db_test_support.h"
#include "support/scoped_value.h"
#include "support/window_fixture.h"
#include "window/ui.h"

namespace {

// The names of the recorded calls of the search window placeholders, in order.
std::vector<std::string> window_calls()
{
    std::vector<std::string> calls;
    std::string log = take_interim_log();
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        std::string name = line.substr(0, line.find(' '));
        if (name.rfind("ui_", 0) == 0) calls.push_back(name);
        at = end + 1;
    }
    return calls;
}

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
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"", false, false, 1, 1, {}},
        {"", true, true, 1, 1, {"ui_apply_command_line"}},
        {"-newwindow", true, true, 2, 2, {}},
        {"-close", true, true, 0, 0, {}},
        {"-close", false, false, 0, 0, {}},
        {"-toggle-window", true, true, 0, 0, {}},
        {"-toggle-window", true, false, 1, 1, {"ui_apply_command_line"}},
        {"-toggle-window -newwindow", true, false, 2, 2, {}},
        {"-startup", true, true, 1, 1, {}},
    };
    set(run_in_background, 1);
    set(hide_on_close, 0);
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ui_destroy_all();
        if (c.window_open) create();
        SetForegroundWindow(c.window_foreground ? ui_get_window_list_head()->hwnd : other);
        take_interim_log();
        apply(c.line);
        int open = 0, visible = 0;
        for (ui_window *w = ui_get_window_list_head(); w; w = w->next) {
            open++;
            if (IsWindowVisible(w->hwnd)) visible++;
        }
        EXPECT_EQ(c.open_after, open);
        EXPECT_EQ(c.visible_after, visible);
        EXPECT_EQ(c.calls, window_calls());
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
