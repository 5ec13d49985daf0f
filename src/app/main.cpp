#include "app/main.h"

#include <commctrl.h>
#include <ole2.h>

#include "app/app.h"
#include "app/bookmarks.h"
#include "app/cmdline.h"
#include "app/config.h"
#include "app/config_lists.h"
#include "app/debug_banner.h"
#include "app/event.h"
#include "app/filters.h"
#include "app/ipc.h"
#include "app/keys.h"
#include "app/lng.h"
#include "app/main_internal.h"
#include "app/search_history.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/utf8_buf.h"
#include "dialogs/bookmark_dialog.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/help_window.h"
#include "dialogs/options.h"
#include "dialogs/rename_dialog.h"
#include "net/ctp_server.h"
#include "net/http_server.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "window/ui.h"

cmdline_options *main_startup_options = nullptr;

namespace {

// ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_UPDOWN_CLASS |
// ICC_PROGRESS_CLASS | ICC_HOTKEY_CLASS | ICC_ANIMATE_CLASS | ICC_USEREX_CLASSES | ICC_STANDARD_CLASSES
constexpr DWORD _main_common_control_classes = 0x42FF;

int _main_exit_code = 0;
HANDLE _main_mutex = nullptr;
HICON _main_small_icon = nullptr;
HICON _main_large_icon = nullptr;
HHOOK _main_hook = nullptr;

// The COM single-threaded apartment that lives beside the UI thread from start-up to main_kill.
HANDLE _main_sta_thread = nullptr;
DWORD _main_sta_thread_id = 0;
HANDLE _main_sta_ready_event = nullptr;
HANDLE _main_sta_quit_event = nullptr;

// The pre-translation chain, in the order its members get the message.
constexpr main_translate_proc _main_translate_chain[] = {
    ui_translate_message,
    options_translate_message,
    bookmark_dialog_translate_shortcut_key,
    filter_dialog_translate_shortcut_key,
    rename_dialog_translate_message,
    _main_select_all_in_edit,
};

DWORD WINAPI _main_sta_thread_proc(void *)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        SetEvent(_main_sta_ready_event);
        return 0;
    }
    // Make sure this thread owns a message queue before start-up goes on: the WM_NULL that
    // shutdown posts would otherwise fail to arrive and main_kill would wait for ever.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(_main_sta_ready_event);

    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (debug_verbose) {
            debug_color_printf(DEBUG_GREEN, "STA MSG: %p %04x %p %p\n", (void *)msg.hwnd, msg.message,
                               (void *)msg.wParam, (void *)msg.lParam);
        }
        if (os_event_is_set(_main_sta_quit_event)) {
            PostQuitMessage(0);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    debug_color_printf(DEBUG_YELLOW, "CoUninitialize\n");
    CoUninitialize();
    return 0;
}

void _main_start_sta_thread()
{
    _main_sta_quit_event = os_event_create();
    _main_sta_ready_event = os_event_create();
    _main_sta_thread = os_thread_create_unpooled(_main_sta_thread_proc, nullptr, &_main_sta_thread_id);
    // Without the thread nothing would ever set the event.
    if (_main_sta_thread) {
        WaitForSingleObject(_main_sta_ready_event, INFINITE);
    }
}

void _main_loop()
{
    MSG msg;
    for (;;) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            ui_idle_process();
            WaitMessage();
            continue;
        }
        if (debug_verbose) {
            debug_color_printf(DEBUG_GREEN, "MSG: %p %04x %p %p\n", (void *)msg.hwnd, msg.message,
                               (void *)msg.wParam, (void *)msg.lParam);
        }
        if (msg.message == WM_QUIT) {
            break;
        }
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            break;
        }
        if (main_pre_translate_message(&msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Every end of main_run joins here; each step copes with what start-up never reached.
int _main_shutdown()
{
    debug_color_printf(DEBUG_YELLOW, "shutdown\n");
    help_window_close_all();
    ui_destroy_all();
    ctp_server_stop();
    http_server_stop();
    ipc_kill();
    app_window_destroy();
    if (_main_mutex) {
        CloseHandle(_main_mutex);
        _main_mutex = nullptr;
    }
    // The restart after an elevation request (main_restart) goes here.
    main_kill();
    return _main_exit_code;
}

}  // namespace

int _main_walk_translate_chain(const main_translate_proc *chain, size_t count, MSG *msg)
{
    for (size_t i = 0; i < count; i++) {
        if (chain[i](msg)) {
            return 1;
        }
    }
    return 0;
}

int _main_select_all_in_edit(MSG *msg)
{
    if (msg->message != WM_KEYDOWN || msg->wParam != 'A' || os_get_shortcut_modifiers() != 1) {
        return 0;
    }
    wchar_t class_name[260];
    if (!GetClassNameW(msg->hwnd, class_name, 260) || wcscmp(class_name, L"Edit") != 0) {
        return 0;
    }
    SendMessageW(msg->hwnd, EM_SETSEL, 0, -1);
    return 1;
}

int main_pre_translate_message(MSG *msg)
{
    return _main_walk_translate_chain(_main_translate_chain,
                                      sizeof(_main_translate_chain) / sizeof(_main_translate_chain[0]), msg);
}

LRESULT CALLBACK main_hook_proc(int code, WPARAM wparam, LPARAM lparam)
{
    MSG *msg = (MSG *)lparam;
    if (debug_verbose) {
        debug_color_printf(DEBUG_GREEN, "MSGFILTER: %p %04x %p %p\n", (void *)msg->hwnd, msg->message,
                           (void *)msg->wParam, (void *)msg->lParam);
    }
    // Code 0 (MSGF_DIALOGBOX): a message inside a dialog box, menu or message-box loop.
    if (code == 0 && main_pre_translate_message(msg)) {
        return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

namespace {

// Menus and the hotkey edit of the platform layer learn shortcut texts through this callback,
// since src/os cannot reach the key bindings. Key 0 means "the command's first binding".
void _main_shortcut_text(utf8_buf *out, int command, int modifiers, int key)
{
    if (key == 0) {
        config_key_binding *binding = config_key_binding_find((unsigned)command);
        if (!binding) return;
        key = binding->key;
        modifiers = binding->modifiers;
    }
    key_get_shortcut_text(out, 0, (uint8_t)(modifiers & 0xF), (uint8_t)key);
}

}  // namespace

int main_run(HINSTANCE instance, unsigned show)
{
    // 1-3: the module instance, the debug-log lock, then the platform layer.
    os_instance = instance;
    debug_init();
    os_init();
    os_set_shortcut_text_callback(_main_shortcut_text);
    // 4-6: byte tables, setting defaults, event lock.
    utf8_init_tables();
    config_set_defaults();
    event_init();
    // 7: the STA thread.
    _main_start_sta_thread();
    // 8
    HRESULT ole_result = OleInitialize(nullptr);
    // 9: the command line, without the program name, relative paths against the current folder.
    {
        utf8_buf command_line;
        utf8_buf_init(&command_line);
        utf8_buf_copy_wchar(&command_line, GetCommandLineW());
        main_startup_options = cmdline_parse(command_line.buf, nullptr, 0);
        utf8_buf_kill(&command_line);
    }

    // 10: options that need elevation relaunch elevated here.
    // 11: "svc" runs the pipe service here.
    // 12: "client-svc" hands this thread to the service dispatcher here.

    // 13: make sure user32 is set up for this thread before the common controls.
    DefWindowProcW(nullptr, 0, 0, 0);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), _main_common_control_classes};
    InitCommonControlsEx(&icc);

    // 14
    config_load();
    if (main_startup_options->install_config) {
        config_load_file(main_startup_options->install_config);
    }

    // 15
    if (dpi > 0) {
        os_dpi_x = os_dpi_x * dpi / 96;
        os_dpi_y = os_dpi_y * dpi / 96;
    }

    // 16: the machine key run_as_admin relaunches elevated here.

    // 17: logging switches, then the banner.
    if (verbose) {
        debug_verbose = 1;
    }
    if (debug_log || (main_startup_options->global_flags & CMDLINE_DEBUG_LOG)) {
        debug_open_log(0);
    }
    if (debug) {
        debug_show_console(1);
    }
    debug_print_banner();

    // 18: a "language" option also becomes the setting, so that a later save keeps it.
    debug_color_printf(DEBUG_YELLOW, "load localization\n");
    if (main_startup_options->language) {
        language = main_startup_options->language;
    }
    lng_load(language);

    // 19
    if (main_startup_options->global_flags & CMDLINE_CONSOLE) {
        debug_show_console(1);
    }
    if (main_startup_options->set_flags & CMDLINE_VERBOSE) {
        debug_verbose = 1;
    } else if (main_startup_options->clear_flags & CMDLINE_VERBOSE) {
        debug_verbose = 0;
    }
    debug_color_printf(DEBUG_YELLOW, "ole initialize: %08x\n", (uint32_t)ole_result);

    // 20: "read-only" goes to the database here.
    // 21: command-line installs and commands run here.
    // 22: the rename modes ("rename", "moveto", "copyto") run their dialog here.
    // 23: the single-instance mutex and the forwarding of this command line go here.
    // 24: system image list, default font, icons, bookmarks, filters and search history load here.

    // 25
    debug_color_printf(DEBUG_YELLOW, "set hook\n");
    _main_hook = SetWindowsHookExW(WH_MSGFILTER, main_hook_proc, nullptr, GetCurrentThreadId());

    // 26
    debug_color_printf(DEBUG_YELLOW, "create tray\n");
    app_start(show);

    // 27
    debug_color_printf(DEBUG_YELLOW, "enter main loop\n");
    _main_loop();
    if (_main_hook) {
        UnhookWindowsHookEx(_main_hook);
        _main_hook = nullptr;
    }
    return _main_shutdown();
}

void main_kill()
{
    debug_color_printf(DEBUG_YELLOW, "kill\n");
    search_history_kill();
    filter_kill();
    bookmark_kill();
    cmdline_options_free(main_startup_options);
    main_startup_options = nullptr;
    if (_main_small_icon) {
        DestroyIcon(_main_small_icon);
        _main_small_icon = nullptr;
    }
    if (_main_large_icon) {
        DestroyIcon(_main_large_icon);
        _main_large_icon = nullptr;
    }
    OleUninitialize();
    if (_main_sta_thread) {
        debug_color_printf(DEBUG_YELLOW, "shutdown STA\n");
        SetEvent(_main_sta_quit_event);
        PostThreadMessageW(_main_sta_thread_id, WM_NULL, 0, 0);
        WaitForSingleObject(_main_sta_thread, INFINITE);
        CloseHandle(_main_sta_thread);
        _main_sta_thread = nullptr;
    }
    if (_main_sta_ready_event) {
        CloseHandle(_main_sta_ready_event);
        _main_sta_ready_event = nullptr;
    }
    if (_main_sta_quit_event) {
        CloseHandle(_main_sta_quit_event);
        _main_sta_quit_event = nullptr;
    }
    lng_free();
    event_kill();
    config_free();
    utf8_free_tables();
    os_shutdown();
    debug_close_log();
}
