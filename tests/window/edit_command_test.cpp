// The search edit as a command line: "about:" pages, the commands behind the prefix, settings by
// name, and what a handled text leaves in the histories.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "services/config.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/mem.h"
#include "search_test_util.h"
#include "support/common_dialog_recorder.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_edit_command.h"
#include "window/ui_focus.h"

namespace edit_command_test {

namespace {

// Fixture with the search history turned on, so tests can check that a command was remembered.
class EditCommands : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        // The history has to be told of the changed setting; setting the value alone does not go
        // through this call.
        search_history_apply_settings();
        set(run_in_background, 1);
    }
    void TearDown() override
    {
        // The base runs first, and then the history is applied again so that it follows the
        // settings left after the test.
        SearchFixture::TearDown();
        search_history_apply_settings();
    }
    // Types the text and runs it as Enter would; the answer.
    static int run(ui_window *w, const char *text)
    {
        SetWindowTextW(w->search_edit, to_wide(text).c_str());
        ui_read_search_edit(w);
        // Drops the message of an earlier command, so whatever is there afterwards comes from this
        // run.
        mem_free(w->temp_status_text);
        w->temp_status_text = nullptr;
        return ui_run_search_edit_command(w);
    }
    // No message and an empty message both read as an empty string.
    static std::string message(ui_window *w) { return w->temp_status_text ? w->temp_status_text : ""; }
    // How often the exact text was recorded, or 0 when it is not in the history. The count is
    // copied out before the list is freed.
    static uint32_t history_count(const char *text)
    {
        search_history_list list;
        search_history_list_init(&list);
        search_history_get_all(&list);
        uint32_t count = 0;
        for (int32_t i = 0; i < list.count; i++) {
            if (std::string(list.entries[i]->text) == text) count = list.entries[i]->count;
        }
        search_history_list_free(&list);
        return count;
    }
};

}  // namespace

TEST_F(EditCommands, PagesCommandsAndSettingsRunOrFallThroughToASearch)
{
    ui_window *w = create_on_fake();
    set_text(search_command_prefix, "");
    // Two separate values: the command flips the running one, while the saved setting must stay as
    // it was.
    int verbose_before = debug_verbose;
    int verbose_setting = verbose;
    std::string settings = dir().file("saved.ini");
    struct Case {
        const char *text;
        int handled;
        const char *message;  // null: not looked at
        const char *opens;    // the title of the dialog or window the text opens, or null
    };
    // The table keeps pointers into these strings, so they have to live as long as it does.
    const std::string save = "/config_save " + settings, load = "/config_load " + settings,
                      missing = "/config_load " + dir().file("missing.ini");
    // The order matters: match_case is 0 when the settings are saved, becomes 1 and is 0 again
    // after loading. The 2 in the failure message is the Windows code for a file not found.
    // Command 105575 is 65536 + 40039, so an id cut to 16 bits would wrongly run 40039.
    const Case cases[] = {
        {"about:", 1, nullptr, "About Corvenlake"},
        {"about:credits", 1, nullptr, "About Corvenlake"},
        {"about:licence", 1, nullptr, "License - Corvenlake"},
        {"about:Config", 0, nullptr, nullptr},
        {"about:nothing", 0, nullptr, nullptr},
        {"/verbose", 1, "", nullptr},
        {"/match_case", 1, "match_case=0", nullptr},
        {"/match_case=1", 1, "match_case=1", nullptr},
        {"/match_case 0", 1, "match_case=0", nullptr},
        {"/Rebuild", 0, nullptr, nullptr},
        {"/no_such_key=1", 0, nullptr, nullptr},
        {save.c_str(), 1, "config saved", nullptr},
        {"/match_case=1", 1, "match_case=1", nullptr},
        {load.c_str(), 1, "config loaded", nullptr},
        {missing.c_str(), 1, "failed to load config 2", nullptr},
        {"/command 99999999999999999999", 1, nullptr, nullptr},
        {"/command 105575", 1, nullptr, nullptr},
        {"/command", 1, nullptr, nullptr},
        {"/command 40039", 1, nullptr, nullptr},
        {"plain words", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Taken for each case, since a toggle is only visible against the state just before it.
        bool status_before = w->status_bar != nullptr;
        std::vector<ModalBox> boxes;
        {
            SuspendDefaultWatcher own;
            // Answers modal dialogs with Cancel, as the run would otherwise wait on them without
            // end.
            ModalDismisser dialogs(GetCurrentProcessId(), IDCANCEL);
            EXPECT_EQ(c.handled, run(w, c.text));
            // Copied out because the dismisser ends with this block.
            boxes = dialogs.boxes();
        }
        if (c.message) {
            EXPECT_EQ(c.message, message(w));
        }
        if (c.opens) {
            // A modal dialog was answered by the dismisser; a window stays open until closed here.
            HWND window = find_own_window(nullptr, to_wide(c.opens).c_str());
            if (window) DestroyWindow(window);
            EXPECT_TRUE(window || (boxes.size() == 1 && boxes[0].caption == c.opens)) << c.opens;
        } else {
            // A text that should open nothing must not have shown a dialog either.
            EXPECT_TRUE(boxes.empty());
        }
        // Only "/command 40039" toggles the status bar; the wrapped ids run nothing.
        EXPECT_EQ(std::string(c.text) == "/command 40039", status_before != (w->status_bar != nullptr));
        if (c.handled) {
            // At least one, because some texts run more than once in the table.
            EXPECT_GE(history_count(c.text), 1u);
            // Start values that cannot pass the checks, so a message that fills in nothing is
            // noticed. A handled text stays in the edit, selected from 0 to its length.
            DWORD start = 1, end = 0;
            SendMessageW(w->search_edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
            EXPECT_EQ(0u, start);
            EXPECT_EQ(wcslen(to_wide(c.text).c_str()), end);
        }
    }
    // The loaded file had match_case 0: the later "=1" was undone by loading it.
    EXPECT_EQ(0, match_case);
    // The table ran the command once, so the value is the opposite of the one at the start.
    EXPECT_EQ(!verbose_before, debug_verbose);
    EXPECT_EQ(verbose_setting, verbose);
    // The second run flips it back, which also leaves the global as later tests expect it.
    run(w, "/verbose");
    EXPECT_EQ(verbose_before, debug_verbose);
}

// With "!" as the prefix the slash form is no command: it answers 0 and changes nothing, while the
// same word after "!" runs.
TEST_F(EditCommands, ThePrefixDecidesWhatIsACommand)
{
    ui_window *w = create_on_fake();
    set_text(search_command_prefix, "!");
    int verbose_before = debug_verbose;
    EXPECT_EQ(0, run(w, "/verbose"));
    EXPECT_EQ(verbose_before, debug_verbose);
    EXPECT_EQ(1, run(w, "!verbose"));
    EXPECT_EQ(!verbose_before, debug_verbose);
    {
        SuspendDefaultWatcher own;
        ModalDismisser about(GetCurrentProcessId(), IDCANCEL);
        EXPECT_EQ(1, run(w, "about:"));  // pages whatever the prefix
        EXPECT_EQ(1u, about.boxes().size());
    }
    // Undoes the toggle made above.
    run(w, "!verbose");
}

TEST_F(EditCommands, MonitorPauseSaysSoOnce)
{
    ui_window *w = create_on_fake();
    set(monitor_pause, 0);
    EXPECT_EQ(1, run(w, "/monitor_pause"));
    EXPECT_EQ("monitors paused.", message(w));
    EXPECT_EQ(1, monitor_pause);
    // Already paused, so the command still counts as handled but has nothing to report.
    EXPECT_EQ(1, run(w, "/monitor_pause"));
    EXPECT_EQ("", message(w));
    EXPECT_EQ(1, run(w, "/monitor_resume"));
    EXPECT_EQ("monitors resumed.", message(w));
    EXPECT_EQ(0, monitor_pause);
}

TEST_F(EditCommands, CloseAllClosesTheCallerToo)
{
    ui_window *first = create_on_fake();
    ui_window *second = create_on_fake();
    // The command runs from one of the windows it closes, and still has to return its answer.
    EXPECT_EQ(1, run(second, "/closeall"));
    EXPECT_EQ(nullptr, ui_get_window_list_head());
    // False for a hidden window as well as for a destroyed one.
    EXPECT_FALSE(IsWindowVisible(first->hwnd));
    EXPECT_FALSE(IsWindowVisible(second->hwnd));
}

TEST_F(EditCommands, SettingsFilesWithoutAnArgumentAreAskedFor)
{
    ui_window *w = create_on_fake();
    CommonDialogRecorder dialogs;
    // The answers are used up in order: the first dialog is cancelled, the second gets the path.
    dialogs.cancel().choose_path(dir().file("chosen.ini"));
    EXPECT_EQ(1, run(w, "/config_save"));
    // Cancelling leaves no message, though the text was handled.
    EXPECT_EQ("", message(w));
    EXPECT_EQ(1, run(w, "/config_save"));
    EXPECT_EQ("config saved", message(w));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(to_wide(dir().file("chosen.ini")).c_str()));
    dialogs.cancel();
    EXPECT_EQ(1, run(w, "/config_load"));
    EXPECT_EQ("", message(w));
    // Two saves and one load, each having asked once.
    ASSERT_EQ(3u, dialogs.calls().size());
    for (const RecordedCommonDialog &call : dialogs.calls()) EXPECT_EQ("ini", call.default_extension);
}

}  // namespace edit_command_test
