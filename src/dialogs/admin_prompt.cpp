/*
 * Builds a modal dialog whose controls are all created in code when WM_INITDIALOG arrives, then
 * turns the selected radio button into an action. Both OK and a double-click on a radio button
 * reach the same handler, which starts an elevated process or changes the volume settings, and
 * closes the dialog only if that worked. The choice lives solely in the radio buttons until then,
 * so Cancel changes nothing.
 */
#include "dialogs/admin_prompt.h"

#include "dialogs/admin_prompt_internal.h"

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/main_startup.h"
#include "base/ui_text.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_strings.h"
#include "index/db_rebuild.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/ui_hooks.h"

namespace {

constexpr int _ADMIN_ICON = 10001;
constexpr int _ADMIN_TEXT = 10002;
constexpr int _ADMIN_CHOOSE = 10003;
// The three radio ids must stay consecutive and in this order, because the dialog procedure
// recognises a double-click on them by a range check.
constexpr int _ADMIN_RUN_AS_ADMINISTRATOR = 10004;
constexpr int _ADMIN_INSTALL_SERVICE = 10005;
constexpr int _ADMIN_DO_NOT_INDEX_NTFS = 10006;
constexpr int _ADMIN_PROGRAM_NAME = 0;
constexpr int _ADMIN_OK_TEXT = 4;

// 96-DPI layout.
constexpr int _ADMIN_WIDTH = 378;
constexpr int _ADMIN_HEIGHT = 209;
constexpr int _ADMIN_ICON_SIZE = 32;
constexpr int _ADMIN_TEXT_X = 64;
constexpr int _ADMIN_TEXT_WIDTH = 302;
constexpr int _ADMIN_TEXT_HEIGHT = 45;
constexpr int _ADMIN_BUTTON_Y = 174;

void _admin_prompt_init(HWND dialog)
{
    os_window_center(GetParent(dialog), dialog, _ADMIN_WIDTH, _ADMIN_HEIGHT);
    os_window_set_text(dialog, ui_text(_ADMIN_PROGRAM_NAME));
    HWND icon = os_create_static(dialog, _ADMIN_ICON, nullptr, SS_ICON, 24, 24, _ADMIN_ICON_SIZE);
    // Only the size changes here: SWP_NOMOVE keeps the position given at creation.
    SetWindowPos(icon, nullptr, 0, 0, os_scale_x(_ADMIN_ICON_SIZE), os_scale_y(_ADMIN_ICON_SIZE),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A system icon loaded with a null instance is shared, so nothing has to destroy it.
    os_static_set_icon(icon, LoadIconW(nullptr, IDI_WARNING));
    HWND text = os_create_static(dialog, _ADMIN_TEXT, ui_text(OPTIONS_TEXT_ADMIN_REQUIRED), 0, _ADMIN_TEXT_X,
                                 24, _ADMIN_TEXT_WIDTH);
    SetWindowPos(text, nullptr, 0, 0, os_scale_x(_ADMIN_TEXT_WIDTH), os_scale_y(_ADMIN_TEXT_HEIGHT),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    os_create_static(dialog, _ADMIN_CHOOSE, ui_text(OPTIONS_TEXT_CHOOSE_AN_OPTION), SS_LEFTNOWORDWRAP,
                     _ADMIN_TEXT_X, 81, _ADMIN_TEXT_WIDTH);
    // WS_GROUP starts the radio group here and again on Cancel, so the arrow keys stay within the
    // three choices.
    os_create_radio_button(dialog, _ADMIN_RUN_AS_ADMINISTRATOR, WS_GROUP | WS_TABSTOP | BS_NOTIFY,
                           ui_text(OPTIONS_TEXT_RUN_AS_ADMINISTRATOR), _ADMIN_TEXT_X, 99, _ADMIN_TEXT_WIDTH);
    os_create_radio_button(dialog, _ADMIN_INSTALL_SERVICE, BS_NOTIFY, ui_text(OPTIONS_TEXT_INSTALL_SERVICE),
                           _ADMIN_TEXT_X, 120, _ADMIN_TEXT_WIDTH);
    os_create_radio_button(dialog, _ADMIN_DO_NOT_INDEX_NTFS, BS_NOTIFY,
                           ui_text(OPTIONS_TEXT_DO_NOT_INDEX_NTFS), _ADMIN_TEXT_X, 141, _ADMIN_TEXT_WIDTH);
    CheckDlgButton(dialog, _ADMIN_RUN_AS_ADMINISTRATOR, BST_CHECKED);
    constexpr int min_button_text = 51, button_padding = 24;
    // Both buttons share the width of the wider label, at least 51 plus 24 padding. At that
    // minimum of 75, Cancel starts at 291 and OK at 210, leaving a gap of 6 between them and 12 to
    // the right edge.
    int button = min_button_text;
    os_text_width_max_96(dialog, ui_text(OPTIONS_TEXT_CANCEL), &button);
    os_text_width_max_96(dialog, ui_text(_ADMIN_OK_TEXT), &button);
    button += button_padding;
    os_create_button(dialog, IDCANCEL, WS_GROUP, ui_text(OPTIONS_TEXT_CANCEL), 366 - button, _ADMIN_BUTTON_Y,
                     button);
    os_create_button(dialog, IDOK, BS_DEFPUSHBUTTON, ui_text(_ADMIN_OK_TEXT), 360 - 2 * button,
                     _ADMIN_BUTTON_Y, button);
    // WM_NEXTDLGCTL moves the default button along with the focus, which SetFocus alone would not
    // do.
    SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, IDOK), TRUE);
}

// The choice under OK; the prompt ends unless an elevated start was refused.
void _admin_prompt_ok(HWND dialog)
{
    const char *instance = main_startup_options ? main_startup_options->instance : nullptr;
    if (IsDlgButtonChecked(dialog, _ADMIN_RUN_AS_ADMINISTRATOR) == BST_CHECKED) {
        // Set first, so that this instance agrees with what the elevated start writes; a refused
        // elevation puts the old value back, or every later start would ask again and a declined
        // relaunch would end the program for good.
        int8_t before = run_as_admin;
        run_as_admin = 1;
        if (!_options_run_elevated(dialog, " -enable-run-as-admin", instance)) {
            run_as_admin = before;
            return;
        }
        // Reached only once the elevated start has succeeded.
        ui_hooks.restart_as_admin(1);
    } else if (IsDlgButtonChecked(dialog, _ADMIN_INSTALL_SERVICE) == BST_CHECKED) {
        // A failed start returns before the rebuild and leaves the prompt open for another choice.
        if (!_options_run_elevated(dialog, " -install-service", instance)) return;
        db_rebuild(ui_hooks.get_db(), 0);
    } else {
        // Also the path when neither other button is checked. It switches off automatic inclusion
        // for ReFS volumes as well as for the fixed and removable ones, and empties the NTFS list
        // before the rebuild.
        auto_include_fixed_volumes = 0;
        auto_include_removable_volumes = 0;
        auto_include_fixed_refs_volumes = 0;
        auto_include_removable_refs_volumes = 0;
        config_ntfs_volume_list_free();
        db_rebuild(ui_hooks.get_db(), 0);
    }
    EndDialog(dialog, IDOK);
}

}  // namespace

INT_PTR CALLBACK _admin_prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    // Returning 0 tells the dialog manager to keep the focus that the initialisation has set.
    case WM_INITDIALOG: _admin_prompt_init(dialog); return 0;
    case WM_COMMAND: {
        int id = LOWORD(wparam), code = HIWORD(wparam);
        if (code == BN_DOUBLECLICKED && id >= _ADMIN_RUN_AS_ADMINISTRATOR && id <= _ADMIN_DO_NOT_INDEX_NTFS) {
            // Sent synchronously, so the dialog may already have been ended when this returns.
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
            return 1;
        }
        if (id == IDOK) _admin_prompt_ok(dialog);
        if (id == IDCANCEL) EndDialog(dialog, IDCANCEL);
        return 1;
    }
    }
    return 0;
}

void admin_prompt_show(HWND owner)
{
    // Any service state other than 1 still brings up the prompt for a user without administrator
    // rights.
    if (os_is_user_an_admin() || options_get_service_state() == 1) return;
    os_dialog_box(owner, 0, _admin_prompt_proc, 0);
}
