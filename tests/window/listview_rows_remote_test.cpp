// Another program changes the result list through its list-view rows, as accessibility and
// automation tools do: it sets the selection and focus, opens a rename in place and types the new
// name, cancels one, and reads the type-ahead text. Its structures live in the list's process.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "services/config_keys.h"
#include "search_test_util.h"
#include "support/harness.h"
#include "support/ui_test_util.h"
#include "window/listview.h"
#include "window/listview_input.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace listview_rows_remote_test {

namespace {

// The rename in place ends, committed, once its edit loses the focus: another case's window that
// takes the focus mid-rename would commit the cancelled one. On a desktop of its own.
class ListRowsRemoteDesktopIsolated : public SearchFixture {};

// How long the driver waits for a rename edit to open: far more than it takes.
constexpr DWORD EDIT_OPEN_TIMEOUT_MS = 25000;

// Once the list's rename edit is open (the list's process sets `opened` when the edit takes the
// focus): types into it (the list's thread handles each character before the send returns), then
// ends the rename with a key through the rename's loop, or cancels it through the list. False when
// no edit opened; any rename still open is cancelled then, so the driver can end.
bool edit_when_open(HWND list, HANDLE opened, wchar_t typed, bool cancel)
{
    HWND edit = nullptr;
    if (WaitForSingleObject(opened, EDIT_OPEN_TIMEOUT_MS) == WAIT_OBJECT_0)
        edit = (HWND)SendMessageW(list, LVM_GETEDITCONTROL, 0, 0);
    printf("edit open %d\n", edit ? 1 : 0);
    if (!edit) {
        SendMessageW(list, LVM_CANCELEDITLABEL, 0, 0);
        return false;
    }
    SendMessageW(edit, WM_CHAR, typed, 0);
    if (cancel)
        SendMessageW(list, LVM_CANCELEDITLABEL, 0, 0);
    else
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    return true;
}

// The list's side of that sign: an edit of the list that takes the focus is a rename that opened.
HWND g_rename_list = nullptr;
HANDLE g_rename_opened = nullptr;
HWND g_rename_last_edit = nullptr;

void CALLBACK on_focus(HWINEVENTHOOK, DWORD, HWND hwnd, LONG, LONG, DWORD, DWORD)
{
    wchar_t name[16] = {};
    if (!hwnd || hwnd == g_rename_last_edit || GetParent(hwnd) != g_rename_list) return;
    if (!GetClassNameW(hwnd, name, 16) || lstrcmpiW(name, L"Edit") != 0) return;
    g_rename_last_edit = hwnd;
    SetEvent(g_rename_opened);
}

}  // namespace

TEST_CHILD(listview_rows_driver)
{
    std::vector<std::string> args = child_arguments();
    if (args.size() != 2) return 2;
    HWND list = (HWND)(uintptr_t)std::stoull(args[0]);
    HANDLE opened = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, args[1].c_str());
    if (!opened) return 2;
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 3;
    char *remote = (char *)VirtualAllocEx(process, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) return 4;
    auto state = [&] {
        printf("selected %d focused %d\n", (int)SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0),
               (int)SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED));
    };
    struct Step {
        int index;
        UINT state, mask;
    } steps[] = {{1, LVIS_SELECTED, LVIS_SELECTED},
                 {3, 0, LVIS_SELECTED},
                 {2, LVIS_FOCUSED, LVIS_FOCUSED},
                 {-1, LVIS_SELECTED, LVIS_SELECTED},
                 {-1, 0, LVIS_SELECTED}};
    for (const Step &s : steps) {
        LVITEMW item = {};
        item.state = s.state;
        item.stateMask = s.mask;
        WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
        int ok = (int)SendMessageW(list, LVM_SETITEMSTATE, (WPARAM)s.index, (LPARAM)remote);
        printf("set %d %d: ", s.index, ok);
        state();
    }

    // The type-ahead the window holds, then none once it ended.
    wchar_t text[64] = {};
    WriteProcessMemory(process, remote, text, sizeof(text), nullptr);
    int length = (int)SendMessageW(list, LVM_GETISEARCHSTRINGW, 0, (LPARAM)remote);
    ReadProcessMemory(process, remote, text, sizeof(text), nullptr);
    std::string typed;
    for (int i = 0; i < length; i++) typed += (char)text[i];
    printf("type-ahead %d %s\n", length, typed.c_str());
    SendMessageW(list, WM_TIMER, LISTVIEW_TIMER_TYPE_AHEAD, 0);
    printf("type-ahead %d\n", (int)SendMessageW(list, LVM_GETISEARCHSTRINGW, 0, (LPARAM)remote));

    // Renames: row 0 typed and committed, row 1 typed and cancelled; none open for -1.
    bool committed = false, cancelled = false;
    ResetEvent(opened);
    std::thread typing([&] { committed = edit_when_open(list, opened, L'b', false); });
    printf("rename 0 %d\n", SendMessageW(list, LVM_EDITLABELW, 0, 0) != 0);
    typing.join();
    ResetEvent(opened);
    std::thread cancelling([&] { cancelled = edit_when_open(list, opened, L'x', true); });
    printf("rename 1 %d\n", SendMessageW(list, LVM_EDITLABELW, 1, 0) != 0);
    cancelling.join();
    printf("edit after %d\n", SendMessageW(list, LVM_GETEDITCONTROL, 0, 0) != 0);
    printf("rename -1 %d\n", (int)SendMessageW(list, LVM_EDITLABELW, (WPARAM)-1, 0));
    fflush(stdout);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    CloseHandle(opened);
    // A rename that never opened is a failure of its own, named by the exit code.
    return committed && cancelled ? 0 : 5;
}

TEST_F(ListRowsRemoteDesktopIsolated, AnotherProgramSelectsRenamesAndReadsTheTypeAhead)
{
    set(rename_select_filepart_only, 1);
    TempDir folder;
    write_file(folder.file("a.txt"), "a");
    write_file(folder.file("c.txt"), "c");
    std::vector<fake_result> rows;
    for (const char *name : {"a.txt", "c.txt", "d.txt", "e.txt", "f.txt"}) {
        fake_result row;
        row.name = name;
        row.path = folder.path();
        rows.push_back(row);
    }
    ui_window *w = create_on_fake();
    fake.set_results(rows);
    fake.selected[0] = 1;
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
    SendMessageW(w->list, WM_CHAR, 'e', 0);
    KillTimer(w->list, LISTVIEW_TIMER_TYPE_AHEAD);

    std::string opened_name = "corvenlake-rename-opened-" + std::to_string(GetCurrentProcessId());
    g_rename_list = w->list;
    g_rename_last_edit = nullptr;
    g_rename_opened = CreateEventA(nullptr, FALSE, FALSE, opened_name.c_str());
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, on_focus,
                                         GetCurrentProcessId(), GetCurrentThreadId(), WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(nullptr, hook);
    RunOptions options;
    options.stdout_mode = ChildStdout::file;
    options.args = std::to_string((uintptr_t)w->list) + " " + opened_name;
    RunResult result;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        result = run_child("listview_rows_driver", options);
        done = true;
    });
    // The list answers on this thread, so it pumps while the driver asks.
    EXPECT_TRUE(pump_until([&] { return done.load(); }, 60000));
    driver.join();
    UnhookWinEvent(hook);
    CloseHandle(g_rename_opened);
    ASSERT_EQ(0u, result.exit_code) << result.out;
    std::string got = result.out;
    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
    // The type-ahead focused e.txt (row 3) and selected it alone.
    EXPECT_EQ(got, "set 1 1: selected 2 focused 3\n"
                   "set 3 1: selected 1 focused 3\n"
                   "set 2 1: selected 1 focused 2\n"
                   "set -1 1: selected 5 focused 2\n"
                   "set -1 1: selected 0 focused 2\n"
                   "type-ahead 1 e\n"
                   "type-ahead 0\n"
                   "edit open 1\n"
                   "rename 0 1\n"
                   "edit open 1\n"
                   "rename 1 1\n"
                   "edit after 0\n"
                   "rename -1 0\n");
    EXPECT_TRUE(file_exists(folder.file("b.txt")));
    EXPECT_FALSE(file_exists(folder.file("a.txt")));
    EXPECT_TRUE(file_exists(folder.file("c.txt")));
    EXPECT_FALSE(file_exists(folder.file("x.txt")));
    EXPECT_EQ(w->rename_edit, nullptr);
}

}  // namespace listview_rows_remote_test
