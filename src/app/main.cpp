#include "app/main.h"

#include <commctrl.h>
#include <ole2.h>

#include "app/app.h"
#include "app/client_service.h"
#include "app/install.h"
#include "services/bookmarks.h"
#include "services/cmdline.h"
#include "services/cmdline_internal.h"
#include "services/config.h"
#include "services/config_lists.h"
#include "volume/debug_banner.h"
#include "services/event.h"
#include "services/filters.h"
#include "app/ipc.h"
#include "services/keys.h"
#include "services/lng.h"
#include "app/main_internal.h"
#include "services/main_startup.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "db/db_job.h"
#include "base/utf8_buf.h"
#include "dialogs/bookmark_dialog.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/help_window.h"
#include "dialogs/options.h"
#include "dialogs/rename_dialog.h"
#include "net/ctp_server.h"
#include "net/http_server.h"
#include "os/os_dialog.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "os/os_window.h"
#include "volume/service.h"
#include "volume/service_server.h"
#include "window/thumbnail.h"
#include "window/ui.h"

uint8_t _main_restart_requested = 0;
uint8_t _main_restart_elevated = 0;

namespace {

// ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_UPDOWN_CLASS |
// ICC_PROGRESS_CLASS | ICC_HOTKEY_CLASS | ICC_ANIMATE_CLASS | ICC_USEREX_CLASSES | ICC_STANDARD_CLASSES
constexpr DWORD _main_common_control_classes = 0x42FF;

int _main_exit_code = 0;
HANDLE _main_mutex = nullptr;
// The UTF-8 command line this run parses and forwards: the process's own, or a test's.
char *_main_command_line = nullptr;
HHOOK _main_hook = nullptr;
HRESULT _main_ole_result = S_OK;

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
        // A menu's own loop takes the quit of an exit asked for while it was open and drops it:
        // the exit ends the loop once the dispatch that ran the menu returns.
        if (app_exiting) break;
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
    if (_main_restart_requested) {
        main_restart();
    }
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

DWORD _main_forward_window_ms = 30000;
DWORD _main_forward_pause_ms = 100;

namespace {

// The start-up settings file that could not be read: the file's path and why (the system's text
// for the error and its number, or that it holds no settings of ours). Told once, by the instance
// that stays.
constexpr const char *_MAIN_UNREADABLE_SETTINGS_TEXT =
    "The settings file could not be read:\n\n%s\n\n%s\n\n"
    "This run uses the default settings, and nothing is saved this run over that file or over the "
    "database: both stay as they are for the next start.";
// Why a settings file that was read gave no settings.
constexpr int _MAIN_TEXT_SETTINGS_WITHOUT_SECTION = 1546;

void _main_tell_unreadable_settings()
{
    const char *path = config_unreadable_path();
    if (!path) return;
    const DWORD error = config_unreadable_error();
    utf8_buf reason;
    utf8_buf_init(&reason);
    if (error) {
        os_cat_error_text(&reason, error);
    } else {
        utf8_buf_copy_utf8(&reason, ui_text(_MAIN_TEXT_SETTINGS_WITHOUT_SECTION));
    }
    os_message_box(nullptr, MB_ICONWARNING, ui_text(0), _MAIN_UNREADABLE_SETTINGS_TEXT, path, reason.buf);
    utf8_buf_kill(&reason);
}

// Options that change the machine (installs, services, registrations, journals) need an
// elevated process.
int _main_needs_elevation(const cmdline_options *options)
{
    constexpr uint32_t elevated_flags = CMDLINE_ADMIN | CMDLINE_SVC;
    constexpr uint32_t elevated_switches = CMDLINE_APP_DATA | CMDLINE_RUN_ON_SYSTEM_STARTUP |
                                           CMDLINE_FOLDER_CONTEXT_MENU | CMDLINE_URL_PROTOCOL |
                                           CMDLINE_CFL_ASSOCIATION | CMDLINE_RUN_AS_ADMIN;
    if (options->global_flags & elevated_flags) return 1;
    if ((options->set_flags | options->clear_flags) & elevated_switches) return 1;
    if (options->install_folder || options->uninstall_folder) return 1;
    if (options->service_command || options->client_service_command) return 1;
    return options->usn_journal_command_head ? 1 : 0;
}

// The class of the hidden main window of an instance: the base name, with "_(name)" for a named one.
void _main_window_class_name(utf8_buf *out)
{
    utf8_buf_copy_utf8(out, "Corvenlake_TASKBAR_NOTIFICATION");
    const char *instance = os_get_instance_name();
    if (instance) utf8_buf_cat_printf(out, "_(%s)", instance);
}

// Steps 10 to 27 and the shutdown: everything after the process-wide initialisation.
int _main_run_program(unsigned show)
{
    // 10
    if (_main_needs_elevation(main_startup_options) && !os_is_user_an_admin()) {
        if (!main_run_as_admin()) _main_exit_code = 1;
        return _main_shutdown();
    }

    // 11
    if (main_startup_options->global_flags & CMDLINE_SVC) {
        service_server_run((main_startup_options->global_flags & CMDLINE_CONSOLE) ? 1 : 0,
                           (main_startup_options->global_flags & CMDLINE_DEBUG_LOG) ? 1 : 0,
                           (main_startup_options->set_flags & CMDLINE_VERBOSE) ? 1 : 0,
                           main_startup_options->svc_pipe_name,
                           main_startup_options->svc_security_descriptor);
        return _main_shutdown();
    }

    // 12: after the dispatcher ran, the service thread has already shut the program down.
    if (main_startup_options->global_flags & CMDLINE_CLIENT_SVC) {
        if (client_service_run()) return 0;
        return _main_shutdown();
    }
    return _main_run_resident(show);
}

}  // namespace

int _main_run_resident(unsigned show)
{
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

    // 16: the relaunch decides nothing here; this process ends either way.
    if (run_as_admin && !os_is_user_an_admin()) {
        main_run_as_admin();
        return _main_shutdown();
    }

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
    debug_color_printf(DEBUG_YELLOW, "ole initialize: %08x\n", (uint32_t)_main_ole_result);

    // 20
    if (main_startup_options->global_flags & CMDLINE_READ_ONLY) {
        db_set_read_only();
    }

    // 21
    if (_main_do_command_line_installs()) {
        return _main_shutdown();
    }

    // 22
    if (main_startup_options->rename_mode) {
        os_system_image_list_init();
        os_default_font_create();
        debug_color_printf(DEBUG_YELLOW, "load Corvenlake icon\n");
        main_load_icons();
        // The dialog's keys reach it through the message filter, as in a search window's dialogs.
        _main_hook = SetWindowsHookExW(WH_MSGFILTER, main_hook_proc, nullptr, GetCurrentThreadId());
        rename_dialog_open(nullptr, main_startup_options->rename_mode);
        if (_main_hook) {
            UnhookWindowsHookEx(_main_hook);
            _main_hook = nullptr;
        }
        return _main_shutdown();
    }

    // 23
    debug_color_printf(DEBUG_YELLOW, "create mutex\n");
    if (!allow_multiple_instances && !main_create_mutex(show)) {
        debug_printf("mutex exists\n");
        return _main_shutdown();
    }
    // The box goes to the user of the instance that stays; a service has no one to read it.
    if (!client_service_flag) _main_tell_unreadable_settings();

    // 24
    os_system_image_list_init();
    thumbnail_register_with_queries();
    os_default_font_create();
    debug_color_printf(DEBUG_YELLOW, "load Corvenlake icon\n");
    main_load_icons();
    debug_color_printf(DEBUG_YELLOW, "bookmarks\n");
    bookmark_load();
    debug_color_printf(DEBUG_YELLOW, "filters\n");
    filter_load();
    debug_color_printf(DEBUG_YELLOW, "search history\n");
    search_history_apply_settings();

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

namespace {

// Steps 4 to 9 for a command line given as UTF-8 text.
void _main_init_process(const char *command_line)
{
    os_set_shortcut_text_callback(_main_shortcut_text);
    config_set_defaults();
    event_init();
    // 7: the STA thread.
    _main_start_sta_thread();
    // 8
    _main_ole_result = OleInitialize(nullptr);
    // 9: the command line, without the program name, relative paths against the current folder.
    _main_command_line = utf8_alloc(command_line);
    main_startup_options = cmdline_parse(_main_command_line, nullptr, 0);
    instance_option = main_startup_options->instance;
}

}  // namespace

int main_run(HINSTANCE instance, unsigned show)
{
    // The client service's thread runs the program on what the first call set up.
    if (client_service_flag) {
        return _main_run_resident(show);
    }
    // 1-3: the module instance, the debug-log lock, then the platform layer.
    os_instance = instance;
    debug_init();
    os_init();
    // 4
    utf8_init_tables();
    utf8_buf command_line;
    utf8_buf_init(&command_line);
    utf8_buf_copy_wchar(&command_line, GetCommandLineW());
    _main_init_process(command_line.buf);
    utf8_buf_kill(&command_line);
    return _main_run_program(show);
}

int _main_run_from(unsigned show, const char *command_line)
{
    os_instance = GetModuleHandleW(nullptr);
    _main_exit_code = 0;
    _main_init_process(command_line);
    return _main_run_program(show);
}

int main_run_as_admin()
{
    if (main_startup_options->global_flags & CMDLINE_IS_RUN_AS) {
        os_message_box(nullptr, MB_ICONERROR, ui_text(0), "%s", ui_text(1162));
        return 0;
    }
    utf8_buf exe;
    utf8_buf arguments;
    utf8_buf parameters;
    utf8_buf_init(&exe);
    utf8_buf_init(&arguments);
    utf8_buf_init(&parameters);
    os_get_module_file_name(&exe, nullptr);
    _cmdline_get_arguments_from(&arguments, _main_command_line);
    utf8_buf_printf(&parameters, "-isrunas %s", arguments.buf);
    int started = os_shell_execute(nullptr, exe.buf, "runas", parameters.buf, nullptr, SW_SHOWNORMAL, 1);
    utf8_buf_kill(&parameters);
    utf8_buf_kill(&arguments);
    utf8_buf_kill(&exe);
    return started ? 1 : 0;
}

void main_restart_as_admin(int elevate)
{
    _main_restart_requested = 1;
    _main_restart_elevated = elevate ? 1 : 0;
    app_exit();
}

void main_restart()
{
    utf8_buf parameters;
    utf8_buf exe;
    utf8_buf folder;
    utf8_buf_init(&parameters);
    utf8_buf_init(&exe);
    utf8_buf_init(&folder);
    if (main_startup_options && main_startup_options->instance) {
        utf8_buf_cat_printf(&parameters, " -instance \"%s\"", main_startup_options->instance);
    }
    if (main_startup_options && main_startup_options->config) {
        utf8_buf_cat_printf(&parameters, " -config \"%s\"", main_startup_options->config);
    }
    os_get_module_file_name(&exe, nullptr);
    utf8_buf_get_exe_folder(&folder);
    os_shell_execute(nullptr, exe.buf, _main_restart_elevated ? "runas" : nullptr, parameters.buf, folder.buf,
                     SW_SHOWNORMAL, 0);
    utf8_buf_kill(&folder);
    utf8_buf_kill(&exe);
    utf8_buf_kill(&parameters);
}

int main_create_mutex(unsigned show)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < _main_forward_window_ms + 1) {
        utf8_buf name;
        utf8_buf_init(&name);
        utf8_buf_copy_utf8(&name, "Corvenlake_MUTEX");
        const char *instance = os_get_instance_name();
        if (instance) utf8_buf_cat_printf(&name, "_(%s)", instance);
        wchar_buf wname;
        wchar_buf_init(&wname);
        wchar_buf_copy_utf8(&wname, name.buf);
        // A backslash would put the mutex into a namespace of that name.
        for (int32_t i = 0; i < wname.len; i++) {
            if (wname.buf[i] == L'\\') wname.buf[i] = L'_';
        }
        SetLastError(0);
        if (_main_mutex) {
            CloseHandle(_main_mutex);
            _main_mutex = nullptr;
        }
        _main_mutex = CreateMutexW(nullptr, FALSE, wname.buf);
        DWORD error = GetLastError();
        wchar_buf_kill(&wname);
        utf8_buf_kill(&name);
        if (error != ERROR_ALREADY_EXISTS) {
            return (main_startup_options->clear_flags & CMDLINE_FIRST_INSTANCE) ? 0 : 1;
        }
        if (main_startup_options->set_flags & CMDLINE_FIRST_INSTANCE) {
            _main_exit_code = 1;
            return 0;
        }
        if (main_send_command_line(show)) {
            return 0;
        }
        Sleep(_main_forward_pause_ms);
    }
    return 0;
}

int main_send_command_line(unsigned show)
{
    utf8_buf class_name;
    utf8_buf_init(&class_name);
    _main_window_class_name(&class_name);
    HWND window = os_window_find(class_name.buf);
    utf8_buf_kill(&class_name);
    if (!window) return 0;

    utf8_buf folder;
    utf8_buf_init(&folder);
    wchar_t current[260];
    DWORD length = GetCurrentDirectoryW(260, current);
    if (length && length < 260) utf8_buf_copy_wchar(&folder, current);
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (os_AllowSetForegroundWindow) os_AllowSetForegroundWindow(process_id);

    // The payload: the show command, then the command line and the folder, each with its NUL.
    size_t line_length = strlen(_main_command_line);
    size_t size = 4 + line_length + 1 + (size_t)folder.len + 1;
    uint8_t *payload = (uint8_t *)mem_alloc(size);
    uint32_t show32 = show;
    memcpy(payload, &show32, 4);
    memcpy(payload + 4, _main_command_line, line_length + 1);
    memcpy(payload + 5 + line_length, folder.buf, (size_t)folder.len + 1);
    utf8_buf_kill(&folder);

    int sent = 0;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_BLOCK | SMTO_NOTIMEOUTIFNOTHUNG, 30000, &answer)) {
        debug_color_printf(DEBUG_RED, "version send message failed\n");
    } else if (!answer) {
        debug_color_printf(DEBUG_RED, "version send message bad version\n");
    } else {
        COPYDATASTRUCT cds = {0, (DWORD)size, payload};
        answer = 0;
        // The receiver always answers 1: anything else means it went away and the line is not
        // delivered, so the caller keeps trying and may become the first instance itself.
        if (SendMessageTimeoutW(window, WM_COPYDATA, 0, (LPARAM)&cds, SMTO_BLOCK | SMTO_NOTIMEOUTIFNOTHUNG,
                                30000, &answer) &&
            answer == 1) {
            debug_color_printf(DEBUG_GREEN, "send message ok\n");
            sent = 1;
        } else {
            debug_color_printf(DEBUG_RED, "send message failed\n");
        }
    }
    mem_free(payload);
    return sent;
}

void main_kill()
{
    debug_color_printf(DEBUG_YELLOW, "kill\n");
    search_history_kill();
    filter_kill();
    bookmark_kill();
    instance_option = nullptr;
    cmdline_options_free(main_startup_options);
    main_startup_options = nullptr;
    mem_free(_main_command_line);
    _main_command_line = nullptr;
    main_free_icons();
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
