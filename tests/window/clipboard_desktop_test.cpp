// The selection commands on the real clipboard: what Copy, Cut and the copy items leave there, and
// Cut's ghosts until someone else changes the clipboard.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "services/config.h"
#include "search_test_util.h"
#include "support/harness.h"
#include "window/ui_clipboard.h"
#include "window/ui_command.h"
#include "window/ui_selection.h"
#include "services/command_ids.h"

namespace clipboard_desktop_test {

namespace {

// The clipboard's data of a format as bytes; "-" when it is not there.
std::string clipboard_bytes(UINT format)
{
    std::string out = "-";
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE data = GetClipboardData(format)) {
        out.assign((const char *)GlobalLock(data), GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return out;
}

std::string clipboard_text()
{
    std::string bytes = clipboard_bytes(CF_UNICODETEXT);
    if (bytes == "-") return bytes;
    return to_utf8(std::wstring((const wchar_t *)bytes.data()));
}

// Sets a text from another thread, as another program would. Emptying the clipboard asks its owner,
// a window of this thread, to let go of its data: this thread answers while the other one runs, or
// the other one waits out the send's time-out.
void set_text_elsewhere(const char *text)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool opened = false;
    std::thread setter([&] {
        opened = OpenClipboard(nullptr);
        if (opened) {
            EmptyClipboard();
            std::wstring wide = to_wide(text);
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * 2);
            memcpy(GlobalLock(block), wide.c_str(), (wide.size() + 1) * 2);
            GlobalUnlock(block);
            SetClipboardData(CF_UNICODETEXT, block);
            CloseClipboard();
        }
        SetEvent(done);
    });
    // Only the messages sent to this thread's windows are answered; posted ones stay queued.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, 60000, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    setter.join();
    CloseHandle(done);
    EXPECT_TRUE(opened);
}

class ClipboardDesktopIsolated : public SearchFixture {};

}  // namespace

// Puts its argument on the clipboard as text, as any other program does.
TEST_CHILD(clipboard_text_elsewhere)
{
    std::vector<std::string> args = child_arguments();
    if (args.size() != 1 || !OpenClipboard(nullptr)) return 2;
    EmptyClipboard();
    std::wstring wide = to_wide(args[0]);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * 2);
    memcpy(GlobalLock(block), wide.c_str(), (wide.size() + 1) * 2);
    GlobalUnlock(block);
    int set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    return set ? 0 : 3;
}

namespace {

TEST_F(ClipboardDesktopIsolated, SelectionCommandsFillTheClipboard)
{
    ui_window *w = create_on_fake();
    std::vector<fake_result> rows = fake_rows({"a.txt", "b \"q\".txt"});
    rows[0].size = 12;
    fake.set_results(rows);
    fake.selected = {1, 1};
    struct Case {
        const char *what;
        int id;
        int8_t allowed;
        std::string text;    // CF_UNICODETEXT, "-" none
        std::string effect;  // Preferred DropEffect, "-" none
        bool hdrop;
    };
    const std::string two_effect("\x02\0\0\0", 4), five_effect("\x05\0\0\0", 4);
    const Case cases[] = {
        {"copy full names", CMD_COPY_FULL_NAME_TO_CLIPBOARD, 1, "C:\\d\\a.txt\r\nC:\\d\\b \"q\".txt", "-",
         false},
        {"copy names", CMD_COPY_NAME_TO_CLIPBOARD, 1, "a.txt\r\nb \"q\".txt", "-", false},
        {"copy as CSV", CMD_COPY_AS_CSV, 1,
         "\"Name\",\"Path\",\"Size\",\"Date Modified\"\r\n\"a.txt\",\"C:\\d\",\"12\",\"\"\r\n"
         "\"b \"\"q\"\".txt\",\"C:\\d\",\"\",\"\"\r\n",
         "-", false},
        {"copy", CMD_COPY, 1, "-", five_effect, true},
        {"copy not allowed", CMD_COPY, 0, "marker", "-", false},
        {"cut", CMD_CUT, 1, "-", two_effect, true},
        {"cut not allowed", CMD_CUT, 0, "marker", "-", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(allow_copy, c.allowed);
        set(allow_cut, c.allowed);
        set_text_elsewhere("marker");
        pump();
        EXPECT_EQ(ui_command(w, command_id(c.id)), 1);
        EXPECT_EQ(clipboard_text(), c.text);
        EXPECT_EQ(clipboard_bytes(ui_get_cf_preferred_drop_effect()), c.effect);
        EXPECT_EQ(clipboard_bytes(CF_HDROP) != "-", c.hdrop);
    }
    // Paths that do not exist have no id list; Copy of a real file carries one.
    ASSERT_TRUE(write_file(dir().file("real.txt"), "x"));
    fake_result real;
    real.name = "real.txt";
    real.path = dir().path();
    fake.set_results({real});
    fake.selected = {1};
    set(allow_copy, 1);
    EXPECT_EQ(ui_command(w, command_id(CMD_COPY)), 1);
    EXPECT_NE(clipboard_bytes(ui_get_cf_shell_idlist_array()), "-");
}

TEST_F(ClipboardDesktopIsolated, CutGhostsUntilAnotherProgramChangesTheClipboard)
{
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"a.txt", "b.txt"}));
    fake.selected = {0, 1};
    set(allow_cut, 1);
    ui_cut_selection(w);
    pump();
    EXPECT_EQ(w->cut_pending, 1);
    EXPECT_EQ(w->in_viewer_chain, 1);
    EXPECT_EQ(fake.ghost, (std::vector<uint8_t>{0, 1}));
    // A second Cut leaves and rejoins the chain; its own notice keeps the ghosts.
    ui_cut_selection(w);
    pump();
    EXPECT_EQ(w->cut_pending, 1);
    EXPECT_EQ(w->in_viewer_chain, 1);
    EXPECT_EQ(fake.ghost, (std::vector<uint8_t>{0, 1}));

    // Another process takes the clipboard. Emptying it asks this window, the owner, to let go of
    // its data, so the child is waited for on a thread of its own while this one answers.
    std::atomic<bool> done{false};
    RunResult result;
    std::thread waiter([&] {
        RunOptions options;
        options.args = "elsewhere";
        result = run_child("clipboard_text_elsewhere", options);
        done = true;
    });
    bool cleared = pump_until([&] {
        pump();
        return done && w->cut_pending == 0;
    });
    waiter.join();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(clipboard_text(), "elsewhere");
    EXPECT_EQ(w->cut_pending, 0);
    EXPECT_EQ(fake.ghost, (std::vector<uint8_t>{0, 0}));
}

}  // namespace

}  // namespace clipboard_desktop_test
