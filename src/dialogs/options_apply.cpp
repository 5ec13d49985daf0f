// The Options dialog's apply: the pages' read-back, then the saving, the elevated relaunch for
// what needs administrator rights, the restarts and the updates of the running parts.
#include <cstring>
#include <initializer_list>

#include "services/cmdline.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/integration.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/editor.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "index/db_rebuild.h"
#include "os/os_dialog.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "volume/service.h"
#include "volume/volume_list.h"
#include "window/ui.h"
#include "window/ui_hooks.h"

uint32_t _options_service_start_wait_ms = 10000;

namespace {

// The built-in text of the folder context-menu verb; the localized one is UI string 1522.
constexpr const char *_OPTIONS_FOLDER_VERB = "Search Corvenlake...";
constexpr int _OPTIONS_FOLDER_VERB_TEXT = 1522;

options_apply_run _options_last_run;
int _options_last_run_set = 0;

void _options_remember_run(const options_apply_run *run)
{
    if (_options_last_run_set) utf8_buf_kill(&_options_last_run.relaunch);
    _options_last_run = *run;
    _options_last_run.relaunch_volumes = nullptr;
    _options_last_run.relaunch_volume_count = 0;
    utf8_buf_init(&_options_last_run.relaunch);
    utf8_buf_copy_utf8(&_options_last_run.relaunch, run->relaunch.buf);
    _options_last_run_set = 1;
}

// Lets the program's windows work until the event is set (null: none) or ms have passed, the
// dialog's keys going through the dialog as in its own loop. 0 when the program is to end: the
// WM_QUIT stays queued for the main loop.
int _options_pump(HWND dialog, HANDLE event, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (msg.message == WM_QUIT || GetMessageW(&msg, nullptr, 0, 0) <= 0) return 0;
            if (ui_hooks.pre_translate_message(&msg) || (dialog && IsDialogMessageW(dialog, &msg))) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (event && os_event_is_set(event)) return 1;
        DWORD waited = GetTickCount() - start;
        if (ms != INFINITE && waited >= ms) return 1;
        MsgWaitForMultipleObjects(event ? 1 : 0, event ? &event : nullptr, FALSE,
                                  ms == INFINITE ? INFINITE : ms - waited, QS_ALLINPUT);
    }
}

// One look at the service. It runs on a thread of its own: the service manager answers at its own
// pace, and the windows go on meanwhile.
struct _options_service_look {
    int state;
    DWORD current;
    HANDLE done;
};

void _options_service_look_job(void *param)
{
    auto *look = (_options_service_look *)param;
    look->state = service_check(1, &look->current);
    SetEvent(look->done);
}

// The service as a re-check sees it. An install returns once the start was asked for, not once the
// service runs, so a service that still starts is waited for a while; a removal returns once the
// service is stopped and marked for deletion, and the service manager lets it go only when its
// process has ended, so after a removal a service still listed is waited for the same while. The
// windows go on working meanwhile; the dialog's buttons wait for the end of this apply.
int _options_service_state_settled(HWND dialog, int removed)
{
    // The pauses count towards the limit, not the looks: a slow service manager gets as many.
    DWORD waited = 0;
    _options_service_look look = {};
    look.done = os_event_create();
    for (;;) {
        ResetEvent(look.done);
        look.current = 0;
        os_thread *thread = os_thread_create(_options_service_look_job, &look);
        int going_on = _options_pump(dialog, look.done, INFINITE);
        os_thread_join(thread, INFINITE);
        int settling = removed ? look.state != 0 : look.current == SERVICE_START_PENDING;
        if (!settling || !going_on || waited >= _options_service_start_wait_ms) break;
        if (!_options_pump(dialog, nullptr, OPTIONS_SERVICE_POLL_MS)) break;
        waited += OPTIONS_SERVICE_POLL_MS;
    }
    CloseHandle(look.done);
    return look.state;
}

// A re-checked state that differs from the recorded one replaces it and fails the run.
void _options_recheck(options_dialog *o, options_apply_run *run, int item, int state)
{
    if (state == o->recorded_states[item]) return;
    o->recorded_states[item] = state;
    run->result = 0;
}

}  // namespace

int _options_folder_menu_state(int localized, int builtin)
{
    // Exactly one verb that is ours is the program's entry; none is absent; anything else differs.
    int present = (localized != 0) + (builtin != 0);
    if (present == 0) return 0;
    if (present == 1 && (localized == 1 || builtin == 1)) return 1;
    return 2;
}

namespace {

// Each item's recorded state (-1: a two-state setting) and its options for the elevated start.
struct _options_privileged_row {
    int recorded;
    const char *install_option;  // null: always done in this process
    const char *remove_option;
};

constexpr _options_privileged_row _options_privileged_rows[OPTIONS_ITEM_COUNT] = {
    {-1, " -app-data", " -no-app-data"},
    {OPTIONS_STATE_STARTUP, " -install-run-on-system-startup", " -uninstall-run-on-system-startup"},
    {OPTIONS_STATE_START_MENU_SHORTCUTS, nullptr, nullptr},
    {OPTIONS_STATE_QUICK_LAUNCH_SHORTCUT, nullptr, nullptr},
    {OPTIONS_STATE_DESKTOP_SHORTCUT, nullptr, nullptr},
    {-1, " -enable-run-as-admin", " -disable-run-as-admin"},
    {OPTIONS_STATE_CONTEXT_MENU, " -install-folder-context-menu", " -uninstall-folder-context-menu"},
    {OPTIONS_STATE_SERVICE, " -install-service", " -uninstall-service"},
    {OPTIONS_STATE_URL_PROTOCOL, " -install-url-protocol", " -uninstall-url-protocol"},
    {OPTIONS_STATE_CFL_ASSOCIATION, " -install-cfl-association", " -uninstall-cfl-association"},
};

}  // namespace

int _options_privileged_recorded(int item)
{
    return item >= 0 && item < OPTIONS_ITEM_COUNT ? _options_privileged_rows[item].recorded : -1;
}

int _options_privileged_plan(const int boxes[OPTIONS_ITEM_COUNT], const int32_t recorded[OPTIONS_STATE_COUNT],
                             int app_data_on, int run_as_admin_on, int elevated,
                             options_privileged_action *actions, options_apply_run *run)
{
    int count = 0;
    for (int item = 0; item < OPTIONS_ITEM_COUNT; item++) {
        const _options_privileged_row &row = _options_privileged_rows[item];
        int box = boxes[item];
        int install;
        if (row.recorded < 0) {
            // A two-state box acts when it differs from the setting in force.
            int on = item == OPTIONS_ITEM_APP_DATA ? app_data_on : run_as_admin_on;
            if ((box == BST_CHECKED) == (on != 0)) continue;
            install = box == BST_CHECKED;
        } else if (box == BST_CHECKED && recorded[row.recorded] != 1) {
            install = 1;
        } else if (box == BST_UNCHECKED && recorded[row.recorded] != 0) {
            install = 0;
        } else {
            continue;  // unchanged, or indeterminate: left alone
        }
        int relaunch = row.install_option && !elevated;
        actions[count++] = {item, install, relaunch};
        if (relaunch) utf8_buf_cat_utf8(&run->relaunch, install ? row.install_option : row.remove_option);
        switch (item) {
        case OPTIONS_ITEM_STARTUP: run->recheck_startup = 1; break;
        case OPTIONS_ITEM_CONTEXT_MENU: run->recheck_context_menu = 1; break;
        case OPTIONS_ITEM_URL_PROTOCOL: run->recheck_url_protocol = 1; break;
        case OPTIONS_ITEM_CFL_ASSOCIATION: run->recheck_cfl_association = 1; break;
        case OPTIONS_ITEM_RUN_AS_ADMIN:
            if (install && !elevated) {
                run->restart = 1;
                run->restart_elevated = 1;
            }
            break;
        case OPTIONS_ITEM_SERVICE:
            run->recheck_service = 1;
            run->service_removed = !install;
            if (!install || relaunch) {
                run->refresh_ntfs = 1;
                run->refresh_refs = 1;
            }
            if (install && relaunch) run->service_installed_by_relaunch = 1;
            break;
        }
    }
    return count;
}

void _options_apply_run_init(options_apply_run *run)
{
    mem_set(run, 0, sizeof(*run));
    run->result = 1;
    utf8_buf_init(&run->relaunch);
}

void _options_apply_run_kill(options_apply_run *run)
{
    utf8_buf_kill(&run->relaunch);
    mem_free(run->relaunch_volumes);
    run->relaunch_volumes = nullptr;
    run->relaunch_volume_count = 0;
}

const options_apply_run *_options_apply_last_run()
{
    return _options_last_run_set ? &_options_last_run : nullptr;
}

void _options_relaunch_parameters(utf8_buf *out, const char *options, const char *instance,
                                  const char *config)
{
    utf8_buf_copy_utf8(out, options);
    if (instance && *instance) {
        utf8_buf_cat_utf8(out, " -instance \"");
        utf8_buf_cat_utf8(out, instance);
        utf8_buf_cat_char(out, '"');
    }
    if (config && *config) {
        utf8_buf_cat_utf8(out, " -config \"");
        utf8_buf_cat_utf8(out, config);
        utf8_buf_cat_char(out, '"');
    }
}

int _options_run_elevated(HWND owner, const char *options, const char *instance)
{
    utf8_buf parameters, exe;
    utf8_buf_init(&parameters);
    utf8_buf_init(&exe);
    _options_relaunch_parameters(&parameters, options, instance,
                                 main_startup_options ? main_startup_options->config : nullptr);
    os_get_module_file_name(&exe, nullptr);
    int started = os_shell_execute(owner, exe.buf, "runas", parameters.buf, nullptr, SW_SHOWNORMAL, 1);
    utf8_buf_kill(&exe);
    utf8_buf_kill(&parameters);
    return started;
}

int _options_shield_wanted(options_dialog *o)
{
    if (os_version_major < 6 || os_is_user_an_admin()) return 0;
    if (_options_general_shield_wanted(o)) return 1;
    for (options_volume_entry *list : {o->ntfs_volume_first, o->refs_volume_first})
        for (options_volume_entry *entry = list; entry; entry = entry->next)
            if (entry->journal_change_pending) return 1;
    return 0;
}

void _options_update_shields(options_dialog *o)
{
    LPARAM wanted = _options_shield_wanted(o) ? TRUE : FALSE;
    SendDlgItemMessageW(o->window, IDOK, BCM_SETSHIELD, 0, wanted);
    SendDlgItemMessageW(o->window, OPTIONS_ID_APPLY, BCM_SETSHIELD, 0, wanted);
}

int _options_apply(options_dialog *o)
{
    o->applying = 1;
    options_apply_run run;
    _options_apply_run_init(&run);
    for (int page = 0; page < OPTIONS_PAGE_COUNT; page++)
        if (o->page_frames[page] && _options_pages[page].read_back)
            _options_pages[page].read_back(o, o->page_windows[page], &run);
    int result = _options_apply_finish(o, &run);
    _options_apply_run_kill(&run);
    o->applying = 0;
    return result;
}

int _options_apply_finish(options_dialog *o, options_apply_run *run)
{
    // 1-2. Apply is done with; the relaunched process reads the settings just written.
    if (run->result) os_dialog_item_disable(o->window, OPTIONS_ID_APPLY);
    config_save(0);

    // 3. The running windows.
    if (run->redraw) ui_redraw_all_windows();
    if (run->fonts) ui_update_fonts_all_windows();
    if (run->status_bar) {
        ui_update_status_text_all_windows();
        ui_update_status_bar_panes_all_windows();
        editor_update_status_all();
    }

    // 4-5. The elevated start comes before the restart is asked for: a refused elevation must not
    // leave an exit pending that would restart the program (and, for run as administrator, prompt
    // again) although the dialog stays open.
    int relaunch_refused = 0;
    if (run->relaunch.len) {
        if (_options_run_elevated(o->window, run->relaunch.buf, os_get_instance_name())) {
            for (int32_t i = 0; i < run->relaunch_volume_count; i++)
                run->relaunch_volumes[i]->journal_change_pending = 0;
        } else {
            relaunch_refused = 1;
            run->result = 0;
        }
    }
    if (run->restart && !relaunch_refused) ui_hooks.restart_as_admin(run->restart_elevated);

    // 6. What page 0 changed must now be in force.
    if (run->recheck_service)
        _options_recheck(o, run, OPTIONS_STATE_SERVICE,
                         _options_service_state_settled(o->window, run->service_removed));
    if (run->recheck_startup)
        _options_recheck(o, run, OPTIONS_STATE_STARTUP, integration_check_run_on_system_startup());
    if (run->recheck_context_menu) {
        const char *localized = ui_text(_OPTIONS_FOLDER_VERB_TEXT);
        int builtin = strcmp(localized, _OPTIONS_FOLDER_VERB) != 0
                          ? integration_check_folder_context_menu_verb(_OPTIONS_FOLDER_VERB)
                          : 0;
        _options_recheck(
            o, run, OPTIONS_STATE_CONTEXT_MENU,
            _options_folder_menu_state(integration_check_folder_context_menu_verb(localized), builtin));
    }
    if (run->recheck_url_protocol)
        _options_recheck(o, run, OPTIONS_STATE_URL_PROTOCOL, integration_check_url_protocol());
    if (run->recheck_cfl_association)
        _options_recheck(o, run, OPTIONS_STATE_CFL_ASSOCIATION, integration_check_cfl_association());

    // 7-8.
    if (run->refresh_ntfs) _options_ntfs_refresh(o);
    if (run->refresh_refs) _options_refs_refresh(o);
    _options_update_shields(o);

    // 9. With the service running, volumes that could not be read before can be indexed now. One
    // rebuild reads both kinds; it reads the settings saved at step 2, so step 10 has nothing to
    // add to it and does not wait for it.
    int rebuilding = 0;
    if (run->service_installed_by_relaunch) {
        volume_entry *ntfs = ntfs_volume_list_create(1);
        volume_entry *refs = refs_volume_list_create(1);
        if (ntfs || refs) rebuilding = db_rebuild(ui_hooks.get_db(), 0) != nullptr;
        if (ntfs) ntfs_volume_list_free(ntfs);
        if (refs) refs_volume_list_free(refs);
    }

    // 10-12. A rebuild of an earlier apply that still runs takes these settings in when it ends.
    debug_printf("db %d\n", (int)run->database);
    if (run->database && !rebuilding) {
        int research = 0;
        db_apply_settings(ui_hooks.get_db(), &research);
        if (research) run->research = 1;
    }
    debug_printf("research %d\n", (int)run->research);
    if (run->research) ui_search_all_windows();
    if (!run->result) os_dialog_item_enable(o->window, OPTIONS_ID_APPLY);
    _options_remember_run(run);
    return run->result;
}
