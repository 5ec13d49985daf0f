// Real instances of the program: single instance, forwarding, the hidden window's requests.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/ipc_client.h"
#include "support/program_copy.h"
#include "services/command_ids.h"

namespace instance_test {

namespace {

// Position of the first line holding text at or after from, or npos.
size_t find_line(const std::string &out, const std::string &text, size_t from = 0)
{
    return out.find(text, from);
}

void expect_in_order(const std::string &out, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &text : texts) {
        size_t found = find_line(out, text, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: \"" << text << "\" in\n" << out;
            return;
        }
        at = found + text.size();
    }
}

LRESULT user_request(IpcClient &client, HWND window, WPARAM request, LPARAM lparam = 0)
{
    LRESULT result = -1;
    EXPECT_TRUE(client.user(window, request, lparam, &result)) << request;
    return result;
}

// The copy's search window exists and is shown.
bool search_window_shown(const ProgramCopy &copy)
{
    HWND window = FindWindowW(to_wide("Corvenlake_(" + copy.instance() + ")").c_str(), nullptr);
    return window && IsWindowVisible(window);
}

}  // namespace

TEST(SingleInstance, SecondStartForwardsAndForwardedExitEndsTheFirstAfterItsSaves)
{
    ProgramCopy copy;
    ASSERT_TRUE(copy.start());
    RunResult second = copy.run("-newwindow");
    EXPECT_EQ(0u, second.exit_code);
    expect_in_order(second.out, {"create mutex", "send message ok", "mutex exists", "shutdown", "kill"});
    ProgramProcess *first = copy.instance_process();
    EXPECT_TRUE(first->output.read_until("Corvenlake_IPC_COPYDATA_COMMAND_LINE_UTF8\r\n"));
    EXPECT_TRUE(first->output.read_until("leave setfocus")) << copy.output();
    EXPECT_TRUE(search_window_shown(copy));

    EXPECT_EQ(0u, copy.stop());
    expect_in_order(copy.output(),
                    {"Corvenlake_IPC_COPYDATA_COMMAND_LINE_UTF8", "shutdown", "db_save", "kill"});
    EXPECT_TRUE(file_exists(copy.ini_path()));
}

TEST(SingleInstance, StartOptionsEndWithTheirExitCodes)
{
    struct Case {
        const char *args;
        bool instance_running;
        DWORD exit_code;
        std::vector<std::string> lines;  // in this order; "kill" always ends them
        const char *absent;              // a line that must not appear, or null
    };
    const Case cases[] = {
        {"-first-instance", true, 1, {"create mutex", "mutex exists", "shutdown"}, "send message"},
        {"-no-first-instance", false, 0, {"create mutex", "mutex exists", "shutdown"}, "create tray"},
        {"-rename a.txt", false, 0, {"load Corvenlake icon", "shutdown"}, "create mutex"},
        {"-language 1031", false, 0, {"ole initialize", "shutdown"}, "create mutex"},
        {"-client-svc", false, 0, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ProgramCopy copy;
        if (c.instance_running) {
            ASSERT_TRUE(copy.start());
        }
        RunResult run = copy.run(c.args);
        EXPECT_EQ(c.exit_code, run.exit_code) << run.out;
        if (!c.lines.empty()) {
            std::vector<std::string> lines = c.lines;
            lines.push_back("kill");
            expect_in_order(run.out, lines);
        }
        if (c.absent) {
            EXPECT_EQ(std::string::npos, run.out.find(c.absent)) << run.out;
        }
    }
}

TEST(SingleInstance, InstanceNameWithBackslashNamesMutexClassAndIni)
{
    ProgramCopy copy({{"index_size", "1"}, {"index_attributes", "0"}}, "a\\b");
    EXPECT_EQ(copy.folder() + "\\Corvenlake-a%5Cb.ini", copy.ini_path());
    ASSERT_TRUE(copy.start());
    HWND window = FindWindowW(L"Corvenlake_TASKBAR_NOTIFICATION_(a\\b)", nullptr);
    ASSERT_NE(nullptr, window);
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Corvenlake_MUTEX_(a_b)");
    EXPECT_NE(nullptr, mutex);
    if (mutex) CloseHandle(mutex);
    IpcClient client;
    // The keys come from the escaped ini's name.
    EXPECT_EQ(1, user_request(client, window, 411, 1));
    EXPECT_EQ(0, user_request(client, window, 411, 6));
    EXPECT_EQ(0u, copy.stop());
}

TEST(HiddenWindow, AnswersStateRequestsOnlyWhileIpcIsOn)
{
    struct Request {
        WPARAM request;
        LPARAM lparam;
        LRESULT with_ipc;
    };
    const Request requests[] = {
        {0, 0, 1},   {1, 0, 4},   {2, 0, 1},   {3, 0, 895},  {5, 0, 2},   {306, 0, 0}, {403, 0, 1},
        {404, 0, 0}, {410, 1, 1}, {410, 0, 0}, {410, 27, 0}, {411, 1, 1}, {411, 7, 0}, {999, 0, 0},
    };
    for (const char *ipc : {"1", "0"}) {
        SCOPED_TRACE(std::string("ipc=") + ipc);
        ProgramCopy copy(IniKeys{{"ipc", ipc}, {"index_size", "1"}});
        ASSERT_TRUE(copy.start());
        HWND window = copy.window();
        ASSERT_NE(nullptr, window);
        IpcClient client;
        for (const Request &r : requests) {
            EXPECT_EQ(*ipc == '1' ? r.with_ipc : 0, user_request(client, window, r.request, r.lparam))
                << r.request << " " << r.lparam;
        }
        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 60000, &answer));
        EXPECT_EQ(1u, answer);
        EXPECT_EQ(0u, copy.close());
    }
}

TEST(HiddenWindow, ForwardedInstallConfigReadsFromSenderFolderAndEndSessionSavesOnlyWhenEnding)
{
    ProgramCopy copy(IniKeys{{"index_size", "0"}});
    ASSERT_TRUE(copy.start());
    HWND window = copy.window();
    ASSERT_NE(nullptr, window);
    TempDir sender;
    ASSERT_TRUE(write_file(sender.file("extra.ini"), "[Corvenlake]\r\nindex_size=1\r\n"));
    IpcClient client;
    LRESULT result = 0;
    ASSERT_TRUE(client.copydata(window, 0,
                                IpcClient::command_line_message(
                                    1, "Corvenlake.exe -install-config extra.ini -startup", sender.path()),
                                &result));
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, user_request(client, window, 411, 1));

    // A session that goes on changes no file.
    std::string before;
    ASSERT_TRUE(read_file(copy.ini_path(), &before));
    DWORD_PTR answer = 1;
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, 0, 0, SMTO_BLOCK, 60000, &answer));
    EXPECT_EQ(0u, answer);
    std::string after;
    ASSERT_TRUE(read_file(copy.ini_path(), &after));
    EXPECT_EQ(before, after);

    // A session that ends saves the settings and the database, and the instance keeps running.
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, 1, 0, SMTO_BLOCK, 60000, &answer));
    ASSERT_TRUE(read_file(copy.ini_path(), &after));
    EXPECT_NE(std::string::npos, after.find("index_size=1")) << after;
    // The save's line may come a while after the end-session line: each read waits for its line
    // past the previous one, so the order is checked without racing the instance.
    ChildOutputPipe &output = copy.instance_process()->output;
    EXPECT_TRUE(output.read_until("endsession 0000000000000001")) << copy.output();
    EXPECT_TRUE(output.read_until("db_save")) << copy.output();
    EXPECT_EQ(1, user_request(client, window, 0));
    EXPECT_EQ(0u, copy.stop());
}

namespace {

// A device event as another process sends it: bit 0x8000 of wParam keeps the structure.
struct DeviceEvent {
    const char *name;
    WPARAM event;
    DWORD device_type;  // 0: no structure
    GUID guid;          // for DBT_CUSTOMEVENT of a handle
};

std::string send_device_event(HWND window, const DeviceEvent &e)
{
    union {
        DEV_BROADCAST_HANDLE handle;
        DEV_BROADCAST_VOLUME volume;
        DEV_BROADCAST_HDR header;
    } data = {};
    if (e.device_type == DBT_DEVTYP_HANDLE) {
        data.handle.dbch_size = sizeof(DEV_BROADCAST_HANDLE);
        data.handle.dbch_devicetype = DBT_DEVTYP_HANDLE;
        data.handle.dbch_handle = (HANDLE)0x1234;
        data.handle.dbch_eventguid = e.guid;
    } else if (e.device_type == DBT_DEVTYP_VOLUME) {
        data.volume.dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
        data.volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        data.volume.dbcv_unitmask = 0x8;
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_DEVICECHANGE, e.event, e.device_type ? (LPARAM)&data : 0, SMTO_BLOCK,
                        60000, &answer);
    return std::to_string(answer);
}

const GUID guid_volume_lock = {0x50708874, 0xc9af, 0x11d1, {0x8f, 0xef, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};
const GUID guid_volume_unlock = {
    0x9a8c3d68, 0xd0cb, 0x11d1, {0x8f, 0xef, 0x00, 0xa0, 0xc9, 0xa0, 0x6d, 0x32}};

}  // namespace

TEST(HiddenWindow, DeviceEventsReachTheMonitorsOnlyWithTheGlobalDatabase)
{
    struct Case {
        DeviceEvent e;
        std::vector<std::string> with_db;     // lines in order after the event
        std::vector<std::string> without_db;  // lines in order after the event
    };
    // The database's device hooks write their own lines; the volume-change check of a db that still
    // matches its settings registers the device notifications again.
    const std::string registered = "update register device notify (ntfs: ";
    const Case cases[] = {
        {{"arrival", DBT_DEVICEARRIVAL | 0x8000, DBT_DEVTYP_VOLUME, {}}, {}, {}},
        {{"query remove", DBT_DEVICEQUERYREMOVE | 0x8000, DBT_DEVTYP_HANDLE, {}},
         {"stop monitor dbh", "stop ntfs monitor 0000000000000000", "stop refs monitor 0000000000000000"},
         {}},
        {{"remove complete", DBT_DEVICEREMOVECOMPLETE | 0x8000, DBT_DEVTYP_VOLUME, {}},
         {"dbch_devicetype 2, dbch_size", "unregister_device_notification dbv 00000008", registered},
         {}},
        {{"lock", DBT_CUSTOMEVENT | 0x8000, DBT_DEVTYP_HANDLE, guid_volume_lock},
         {"DBT_CUSTOMEVENT {50708874-c9af-11d1-8fef-00a0c9a06d32}", "GUID_IO_VOLUME_LOCK", "stop monitor dbh",
          registered},
         {"DBT_CUSTOMEVENT {50708874-c9af-11d1-8fef-00a0c9a06d32}"}},
        {{"unlock", DBT_CUSTOMEVENT | 0x8000, DBT_DEVTYP_HANDLE, guid_volume_unlock},
         {"GUID_IO_VOLUME_UNLOCK", registered},
         {}},
        {{"other", 0x0007, 0, {}}, {registered}, {}},
    };
    // A long load delay keeps the instance without a database.
    for (bool with_db : {true, false}) {
        SCOPED_TRACE(with_db ? "with the database" : "without a database");
        ProgramCopy copy;
        ASSERT_TRUE(copy.start(with_db ? "" : "-load-delay 3600000"));
        HWND window = copy.window();
        ASSERT_NE(nullptr, window);
        ProgramProcess *process = copy.instance_process();
        if (with_db) {
            // The hooks do nothing until the database is loaded: a search's reply says it is.
            IpcClient search;
            LRESULT accepted = 0;
            ASSERT_TRUE(search.copydata(
                window, 1, IpcClient::query(1, false, search.reply_window(), 1, 0, 0, 0xFFFFFFFF, 0, 0, "x"),
                &accepted));
            ASSERT_EQ(1, accepted);
            ASSERT_TRUE(search.wait_reply());
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.e.name);
            EXPECT_EQ("1", send_device_event(window, c.e));
            // Each event ends with a marker request, so its lines are all written before it.
            IpcClient client;
            LRESULT version = 0;
            EXPECT_TRUE(client.user(window, 0, 0, &version));
            ASSERT_TRUE(process->output.read_until("WM_DEVICECHANGE "));
            size_t start = process->output.out().size();
            const std::vector<std::string> &lines = with_db ? c.with_db : c.without_db;
            for (const std::string &line : lines) {
                EXPECT_TRUE(process->output.read_until(line, 10000)) << line << "\n"
                                                                     << process->output.out().substr(start);
            }
            if (!with_db) {
                EXPECT_EQ(std::string::npos, process->output.out().find("stop monitor dbh", start));
                EXPECT_EQ(std::string::npos, process->output.out().find(registered, start));
            }
        }
        EXPECT_EQ(0u, copy.stop());
    }
}

TEST(HiddenWindow, TrayIconOpensWindowsAndItsExitCommandEndsTheInstance)
{
    ProgramCopy copy;
    ASSERT_TRUE(copy.start("-startup"));
    HWND window = copy.window();
    ASSERT_NE(nullptr, window);
    ProgramProcess *process = copy.instance_process();
    EXPECT_EQ(std::string::npos, process->output.out().find("Failed to notify shell icon"));
    EXPECT_EQ(std::string::npos, process->output.out().find("leave setfocus"));
    PostMessageW(window, 0x1400, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(process->output.read_until("leave setfocus"));
    EXPECT_TRUE(search_window_shown(copy));
    PostMessageW(window, WM_COMMAND, CMD_TRAY_EXIT, 0);
    DWORD code = 259;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(0u, code);
    process->output.read_to_end(10000);
    expect_in_order(copy.output(), {"shutdown", "kill"});
    EXPECT_EQ(std::string::npos, copy.output().find("Failed to notify shell icon"));
}

namespace {

// The shown menu window ("#32768") of a process, or null.
HWND shown_menu_of(DWORD pid)
{
    struct Search {
        DWORD pid;
        HWND found;
    } search = {pid, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto *s = (Search *)param;
            wchar_t name[16] = {};
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->pid || !IsWindowVisible(window) || !GetClassNameW(window, name, 16) ||
                wcscmp(name, L"#32768") != 0)
                return TRUE;
            s->found = window;
            return FALSE;
        },
        (LPARAM)&search);
    return search.found;
}

// Polls a state of another process until it holds, for up to 20 s.
template <typename Ready> bool wait_until(Ready ready)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(20))
        if (ready()) return true;
    return false;
}

}  // namespace

// A menu's loop drops the quit an exit posts while the menu is open: the instance still ends once
// the menu closes, from the tray's popup as from the search window's menu bar. A menu ends when
// another window takes the focus: the suite runs alone, and the exit is sent by a start without a
// console window.
TEST(MenuExitDesktopIsolated, AnExitAskedForWhileAMenuIsOpenEndsTheInstanceOnceTheMenuCloses)
{
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray popup" : "menu bar");
        ProgramCopy copy;
        ASSERT_TRUE(copy.start(tray ? "-startup" : ""));
        ProgramProcess *process = copy.instance_process();
        DWORD pid = process->pi.dwProcessId;
        HWND owner = copy.window();
        if (tray) {
            // The tray's right click, as the shell posts it: the popup runs inside its dispatch.
            PostMessageW(owner, 0x1400, 0, WM_RBUTTONUP);
        } else {
            // Alt+F: the menu bar's loop with the File menu open.
            owner = FindWindowW(to_wide("Corvenlake_(" + copy.instance() + ")").c_str(), nullptr);
            ASSERT_NE(nullptr, owner);
            PostMessageW(owner, WM_SYSCOMMAND, SC_KEYMENU, 'f');
        }
        ASSERT_TRUE(wait_until([&] { return shown_menu_of(pid) != nullptr; })) << copy.output();

        RunOptions quiet = temp_run_options(copy.folder());
        RunResult exit = run_program(
            copy.exe(), "-instance " + to_utf8(quote_command_argument(to_wide(copy.instance()))) + " -exit",
            quiet);
        EXPECT_EQ(0u, exit.exit_code);
        // The quit the exit posted comes before a paint in the menu's loop (a posted message would
        // come before the quit): once the menu has painted again, its loop has taken the quit.
        // Now and then Wine ends the menu bar's menu by itself around the exit's start (under Xvfb,
        // alone as in a full run); the exit must then end the instance all the same.
        if (HWND menu = shown_menu_of(pid)) {
            InvalidateRect(menu, nullptr, FALSE);
            EXPECT_TRUE(wait_until([&] { return !GetUpdateRect(menu, nullptr, FALSE); }));
            EXPECT_TRUE(process->running());
            // The menu ends as EndMenu ends it: the owner is told to cancel its modes.
            PostMessageW(owner, WM_CANCELMODE, 0, 0);
        }
        DWORD code = 259;
        EXPECT_TRUE(process->wait(&code, 20000)) << copy.output();
        EXPECT_EQ(0u, code);
    }
}

TEST(HiddenWindow, HotkeysAreHeldWhileRunningAndATakenOneIsLogged)
{
    // Ctrl+Alt+Shift with F9 and F10 (each hotkey test uses combinations of its own); F10 is taken
    // by this process first.
    const int32_t shift_ctrl_alt = (1 | 2 | 4) << 8;
    const UINT modifiers = MOD_CONTROL | MOD_ALT | MOD_SHIFT;
    ASSERT_TRUE(RegisterHotKey(nullptr, 1, modifiers, VK_F10));
    ProgramCopy copy(IniKeys{{"new_window_key", std::to_string(shift_ctrl_alt | VK_F9)},
                             {"show_window_key", std::to_string(shift_ctrl_alt | VK_F10)}});
    ASSERT_TRUE(copy.start("-startup"));
    EXPECT_NE(std::string::npos, copy.output().find("RegisterHotKey(): GetLastError(): 1409"));
    // F9 is the instance's while it runs, and free after.
    EXPECT_FALSE(RegisterHotKey(nullptr, 2, modifiers, VK_F9));
    EXPECT_EQ(0u, copy.stop());
    EXPECT_TRUE(RegisterHotKey(nullptr, 2, modifiers, VK_F9));
    UnregisterHotKey(nullptr, 2);
    UnregisterHotKey(nullptr, 1);
}

// A stored hotkey that a person could type by mistake (a plain H, or Shift with a letter) would take
// that key from every program: it is left unregistered, and logged.
TEST(HiddenWindow, AStoredHotkeyWithoutCtrlAltOrWinOrAFunctionKeyIsNotRegistered)
{
    const int32_t shift = 4 << 8;
    ProgramCopy copy(IniKeys{{"new_window_key", "72"}, {"show_window_key", std::to_string(shift | 'Q')}});
    ASSERT_TRUE(copy.start("-startup"));
    EXPECT_NE(std::string::npos, copy.output().find("hotkey 0 not registered: 72")) << copy.output();
    EXPECT_NE(std::string::npos, copy.output().find("hotkey 1 not registered")) << copy.output();
    // Both keys are free while the instance runs.
    EXPECT_TRUE(RegisterHotKey(nullptr, 3, 0, 'H'));
    UnregisterHotKey(nullptr, 3);
    EXPECT_TRUE(RegisterHotKey(nullptr, 4, MOD_SHIFT, 'Q'));
    UnregisterHotKey(nullptr, 4);
    EXPECT_EQ(0u, copy.stop());
}

namespace {

// A folder index of 3 folders and 10 files whose names all hold "item", two of them with
// characters beyond ASCII, served by a real instance.
class IndexedInstance {
public:
    IndexedInstance()
    {
        for (int i = 1; i <= 3; i++)
            CreateDirectoryW(to_wide(tree_.file("item_" + std::to_string(i) + "d")).c_str(), nullptr);
        for (int i = 1; i <= 8; i++)
            write_file(tree_.file("item_" + std::to_string(i) + ".txt"), std::string((size_t)i, 'x'));
        write_file(tree_.file("item_\xc3\xa9.txt"), "e");
        write_file(tree_.file("item_\xd0\x96.txt"), "zh");
        std::string quoted;
        for (char c : tree_.path()) {
            if (c == '\\') quoted += '\\';
            quoted += c;
        }
        copy_ =
            std::make_unique<ProgramCopy>(IniKeys{{"folders", "\"" + quoted + "\""}, {"index_size", "1"}});
        started_ = copy_->start();
    }
    bool started() const { return started_; }
    ProgramCopy &copy() { return *copy_; }
    const TempDir &tree() const { return tree_; }

private:
    TempDir tree_;
    std::unique_ptr<ProgramCopy> copy_;
    bool started_ = false;
};

}  // namespace

TEST(IpcQuery, VersionOneRepliesPageOverFoldersAndFilesWhateverTheOffsetAndMax)
{
    IndexedInstance indexed;
    ASSERT_TRUE(indexed.started());
    HWND window = indexed.copy().window();
    ASSERT_NE(nullptr, window);
    struct Case {
        uint32_t offset, max;
        uint32_t folders_here, files_here;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFF, 3, 10},         {2, 4, 1, 3},          {10, 5, 0, 3},
        {0xFFFFFFFB, 0xFFFFFFFF, 0, 0}, {0x7FFFFFFF, 5, 0, 0}, {0, 0xFFFFFFFE, 3, 10},
        {13, 0xFFFFFFFF, 0, 0},
    };
    IpcClient client;
    uint32_t id = 100;
    for (bool wide : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (wide ? "UTF-16" : "ANSI") << " offset " << c.offset << " max " << c.max);
            LRESULT accepted = 0;
            ASSERT_TRUE(client.copydata(
                window, wide ? 2 : 1,
                IpcClient::query(1, wide, client.reply_window(), ++id, 0, c.offset, c.max, 0, 0, "item"),
                &accepted));
            EXPECT_EQ(1, accepted);
            ASSERT_TRUE(client.wait_reply());
            EXPECT_EQ(id, client.replies().back().id);
            IpcReplyV1 reply;
            ASSERT_TRUE(decode_reply_v1(client.replies().back().bytes, wide, &reply));
            EXPECT_EQ(3u, reply.folders);
            EXPECT_EQ(10u, reply.files);
            EXPECT_EQ(13u, reply.total);
            EXPECT_EQ(c.offset, reply.offset);
            EXPECT_EQ(c.folders_here, reply.folders_here);
            EXPECT_EQ(c.files_here, reply.files_here);
            ASSERT_EQ(c.folders_here + c.files_here, (uint32_t)reply.items.size());
            for (uint32_t i = 0; i < reply.items.size(); i++) {
                EXPECT_EQ(i < c.folders_here ? 1u : 0u, reply.items[i].flags) << i;
                EXPECT_EQ(indexed.tree().path(), reply.items[i].path);
                EXPECT_EQ(0u, reply.items[i].name.find("item_")) << reply.items[i].name;
            }
            if (c.offset == 0 && reply.items.size() == 13) {
                std::vector<std::string> names;
                for (const auto &item : reply.items) names.push_back(item.name);
                EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "item_\xc3\xa9.txt"));
                EXPECT_NE(names.end(),
                          std::find(names.begin(), names.end(), wide ? "item_\xd0\x96.txt" : "item_?.txt"));
            }
        }
    }
    EXPECT_EQ(0u, indexed.copy().stop());
}

TEST(IpcQuery, VersionTwoRepliesCarryTheAskedFieldsAndTheSort)
{
    IndexedInstance indexed;
    ASSERT_TRUE(indexed.started());
    HWND window = indexed.copy().window();
    ASSERT_NE(nullptr, window);
    struct Case {
        uint32_t request_flags;
        uint32_t sort;
        uint32_t reply_sort;
    };
    const Case cases[] = {{0x11, 0, 1}, {0x11, 27, 1}, {0xFFFF, 1, 1}, {0x2000, 1, 1}};
    IpcClient client;
    uint32_t id = 7;
    for (bool wide : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << (wide ? "UTF-16" : "ANSI") << " fields " << c.request_flags
                                            << " sort " << c.sort);
            LRESULT accepted = 0;
            ASSERT_TRUE(client.copydata(window, wide ? 18 : 17,
                                        IpcClient::query(2, wide, client.reply_window(), ++id, 0, 0,
                                                         0xFFFFFFFF, c.request_flags, c.sort, "item_1"),
                                        &accepted));
            EXPECT_EQ(1, accepted);
            ASSERT_TRUE(client.wait_reply());
            IpcReplyV2 reply;
            ASSERT_TRUE(decode_reply_v2(client.replies().back().bytes, wide, &reply));
            EXPECT_EQ(c.request_flags, reply.request_flags);
            EXPECT_EQ(c.reply_sort, reply.sort);
            EXPECT_EQ(2u, reply.total);  // item_1d and item_1.txt
            ASSERT_EQ(2u, reply.items.size());
            for (const auto &item : reply.items) {
                bool folder = item.flags & 1;
                for (const auto &field : item.fields) {
                    switch (field.flag) {
                    case 0x1: EXPECT_EQ(folder ? "item_1d" : "item_1.txt", field.text); break;
                    case 0x2: EXPECT_EQ(indexed.tree().path(), field.text); break;
                    case 0x4:
                        EXPECT_EQ(indexed.tree().file(folder ? "item_1d" : "item_1.txt"), field.text);
                        break;
                    case 0x8: EXPECT_EQ(folder ? "" : "txt", field.text); break;
                    case 0x10: EXPECT_EQ(folder ? UINT64_MAX : 1u, field.value); break;
                    // The layout stores no attributes: the disk's, read at the reply.
                    case 0x100:
                        EXPECT_EQ(
                            GetFileAttributesW(
                                to_wide(indexed.tree().file(folder ? "item_1d" : "item_1.txt")).c_str()),
                            field.value);
                        break;
                    case 0x400: EXPECT_EQ(0u, field.value); break;
                    // The searched text comes back between the marker characters.
                    case 0x2000: EXPECT_EQ(folder ? "*item_1*d" : "*item_1*.txt", field.text); break;
                    default: break;
                    }
                }
            }
        }
    }
    EXPECT_EQ(0u, indexed.copy().stop());
}

// Counts set through the requests are in the instance's run history file once the session ends
// (WM_ENDSESSION 1) and once the instance exits.
TEST(IpcRunCount, CountsSetThroughRequestsAreSavedAtSessionEndAndExit)
{
    IndexedInstance indexed;
    ASSERT_TRUE(indexed.started());
    HWND window = indexed.copy().window();
    ASSERT_NE(nullptr, window);
    IpcClient client;
    // A count is set only on a loaded index; a search's reply comes once the load is done.
    LRESULT accepted = 0;
    ASSERT_TRUE(client.copydata(
        window, 1, IpcClient::query(1, false, client.reply_window(), 1, 0, 0, 0xFFFFFFFF, 0, 0, "item"),
        &accepted));
    ASSERT_EQ(1, accepted);
    ASSERT_TRUE(client.wait_reply());
    const std::string one = indexed.tree().file("item_1.txt"), two = indexed.tree().file("item_2.txt");
    auto set = [&](const std::string &path, uint32_t count) {
        std::string bytes(reinterpret_cast<const char *>(&count), 4);
        bytes += path + '\0';
        LRESULT result = -1;
        EXPECT_TRUE(client.copydata(window, 21, bytes, &result));
        return result;
    };
    auto add = [&](const std::string &path) {
        LRESULT result = -1;
        EXPECT_TRUE(client.copydata(window, 23, path + '\0', &result));
        return result;
    };
    struct Case {
        const char *name;
        const std::string &path;
        char op;  // s set, a add
        uint32_t count;
        LRESULT expected;
    };
    const Case cases[] = {
        {"set", one, 's', 7, 1},
        {"add", one, 'a', 0, 8},
        {"set 0 answers 0", two, 's', 0, 0},
        {"set the largest", two, 's', 4294967295u, 1},
        {"add saturates", two, 'a', 0, (LRESULT)4294967295u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.op == 's' ? set(c.path, c.count) : add(c.path));
    }
    const std::string file = indexed.copy().data_file("Run History", ".csv");
    DWORD_PTR answer = 1;
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, 1, 0, SMTO_BLOCK, 60000, &answer));
    std::string saved;
    ASSERT_TRUE(read_file(file, &saved));
    EXPECT_NE(std::string::npos, saved.find("\"" + one + "\",8,")) << saved;
    EXPECT_NE(std::string::npos, saved.find("\"" + two + "\",4294967295,")) << saved;
    EXPECT_EQ(1, set(one, 3));
    EXPECT_EQ(0u, indexed.copy().stop());
    ASSERT_TRUE(read_file(file, &saved));
    EXPECT_NE(std::string::npos, saved.find("\"" + one + "\",3,")) << saved;
}

TEST(IpcQuery, MalformedRequestsAnswerZeroAndGetNoReply)
{
    IndexedInstance indexed;
    ASSERT_TRUE(indexed.started());
    HWND window = indexed.copy().window();
    ASSERT_NE(nullptr, window);
    IpcClient client;
    std::string good = IpcClient::query(1, false, client.reply_window(), 1, 0, 0, 5, 0, 0, "item");
    struct Case {
        const char *name;
        ULONG_PTR code;
        std::string bytes;
        bool null_data;
    };
    const Case cases[] = {
        {"19 bytes", 1, good.substr(0, 19), false},
        {"no NUL", 1, good.substr(0, good.size() - 1), false},
        {"empty with null data", 17, "", true},
        {"version 2 below its header", 18, good.substr(0, 27), false},
        {"run count set without its count", 21, "ab", false},
        {"run count without NUL", 19, "abc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LRESULT result = 1;
        ASSERT_TRUE(client.copydata(window, c.code, c.bytes, &result, c.null_data));
        EXPECT_EQ(0, result);
    }
    EXPECT_FALSE(client.reply_within(500));
    // The instance still answers.
    LRESULT version = 0;
    EXPECT_TRUE(client.user(window, 3, 0, &version));
    EXPECT_EQ(895, version);
    EXPECT_EQ(0u, indexed.copy().stop());
}

// An instance_name inside the ini names the instance, not the ini: settings changed while it runs
// are saved where the next start reads them.
TEST(SingleInstance, InstanceNameSettingKeepsTheIniItWasReadFrom)
{
    std::string name = "set" + std::to_string(GetCurrentProcessId());
    ProgramCopy copy(IniKeys{{"instance_name", name}, {"index_size", "0"}}, "", false);
    ASSERT_TRUE(write_file(copy.folder() + "\\extra.ini", "[Corvenlake]\r\nindex_size=1\r\n"));
    ASSERT_TRUE(copy.start());
    HWND window = FindWindowW(to_wide(main_window_class(name)).c_str(), nullptr);
    ASSERT_NE(nullptr, window);
    IpcClient client;
    LRESULT result = 0;
    ASSERT_TRUE(client.copydata(window, 0,
                                IpcClient::command_line_message(
                                    1, "Corvenlake.exe -install-config extra.ini -startup", copy.folder()),
                                &result));
    EXPECT_EQ(1, user_request(client, window, 411, 1));
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 259;
    EXPECT_TRUE(copy.instance_process()->wait(&code));
    EXPECT_EQ(0u, code);
    std::string ini;
    ASSERT_TRUE(read_file(copy.folder() + "\\Corvenlake.ini", &ini));
    EXPECT_NE(std::string::npos, ini.find("index_size=1\r\n")) << ini;
    EXPECT_FALSE(file_exists(copy.folder() + "\\Corvenlake-" + name + ".ini"));
}

}  // namespace instance_test
