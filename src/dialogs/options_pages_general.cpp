// Options pages 0 "General" (language and the program's ties into Windows), 1 "UI" (tray, windows
// and search edit behaviour) and 2 "Home" (what a new search window starts with).
#include <windows.h>
#include <commdlg.h>
#include <cstring>
#include <initializer_list>

#include "services/config.h"
#include "services/config_keys.h"
#include "services/filters.h"
#include "services/integration.h"
#include "services/lng.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_page_texts.h"
#include "dialogs/options_strings.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_registry.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "volume/service.h"
#include "services/ui_column.h"
#include "window/ui_hooks.h"

namespace {

constexpr int _OPTIONS_LABEL_GAP = 6;
constexpr int _OPTIONS_LIST_PADDING = 12;
// Floor for the measured width of the Download button's text, so a short translation still gets a
// button of usable size.
constexpr int _OPTIONS_MIN_BUTTON_TEXT = 51;
constexpr int _OPTIONS_BUTTON_PADDING = 24;

// Folds the texts into one running maximum: width starts at 0 and is handed to
// os_text_width_max_96 again for each text. With a count of 0 the result is 0. Callers add their
// own gaps and paddings.
int _options_widest_text(options_dialog *o, const int *texts, int count)
{
    int width = 0;
    for (int i = 0; i < count; i++) os_text_width_max_96(o->window, ui_text(texts[i]), &width);
    return width;
}

// Gives the zero-based position of the selected entry, or -1 when nothing is selected. The
// read-back functions treat -1 as "leave the setting alone", so it must stay distinct from entry
// 0.
int _options_combo_entry(HWND page, int id)
{
    LRESULT entry = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    return entry == CB_ERR ? -1 : (int)entry;
}

// CB_SETCURSEL sends no CBN_SELCHANGE, so code that changes a choice through here has to refresh
// dependent controls and the Apply button itself.
void _options_combo_select(HWND page, int id, int entry)
{
    SendDlgItemMessageW(page, id, CB_SETCURSEL, (WPARAM)entry, 0);
}

// Adds the items in array order, and the rest of the file uses an entry's position as its meaning.
// A style that sorts the list, such as CBS_SORT, would break those mappings.
HWND _options_add_combo(options_dialog *, HWND page, int id, DWORD style, const int *items, int count, int x,
                        int y, int width)
{
    HWND combo = os_create_combobox(page, id, CBS_DROPDOWNLIST | style, x, y, width);
    for (int i = 0; i < count; i++) os_combo_add_string(page, id, ui_text(items[i]));
    return combo;
}

// ---------------------------------------------------------------------------------------------
// Page 0 "General"

constexpr int _GEN_DOWNLOAD = 1052;
// Control ids must stay distinct within the page, because _options_general_command tells the
// controls apart by id alone.
constexpr int _GEN_APP_DATA = 1053;
constexpr int _GEN_RUN_AS_ADMIN = 1054;
constexpr int _GEN_SERVICE = 1055;
constexpr int _GEN_START_MENU = 1056;
constexpr int _GEN_QUICK_LAUNCH = 1057;
constexpr int _GEN_DESKTOP = 1058;
constexpr int _GEN_STARTUP = 1059;
constexpr int _GEN_UPDATES = 1060;
constexpr int _GEN_CONTEXT_MENU = 1061;
constexpr int _GEN_URL_PROTOCOL = 1062;
constexpr int _GEN_CFL = 1063;
constexpr int _GEN_LANGUAGE = 1064;
constexpr int _GEN_RESTORE = 1065;
// This and the next three constants are text numbers for ui_text, not control ids.
constexpr int _GEN_RESTORE_TEXT = 846;
constexpr int _GEN_USER_DEFAULT = 186;
constexpr int _GEN_DOWNLOAD_ADDRESS = 612;
constexpr int _GEN_MAKER_ADDRESS = 615;
// The value stored in language for the built-in English, which has no entry of its own in
// lng_languages.
constexpr int _GEN_LANGID_ENGLISH = 1033;
// Entries of the language combo before the file's languages.
constexpr int _GEN_ENTRY_USER_DEFAULT = 0;
constexpr int _GEN_ENTRY_ENGLISH = 1;
// Combo entry n from here on stands for lng_languages.languages[n - 2], so entry 5 is
// languages[3].
constexpr int _GEN_FIRST_FILE_ENTRY = 2;

// The privileged boxes in the order of the apply's items.
constexpr int _gen_item_boxes[OPTIONS_ITEM_COUNT] = {
    _GEN_APP_DATA,     _GEN_STARTUP,      _GEN_START_MENU, _GEN_QUICK_LAUNCH, _GEN_DESKTOP,
    _GEN_RUN_AS_ADMIN, _GEN_CONTEXT_MENU, _GEN_SERVICE,    _GEN_URL_PROTOCOL, _GEN_CFL,
};

// The rows below the language, from y0 + 29 in steps of 21: id, text, tooltip, the recorded state
// they show (-1 a two-state box), what Restore Defaults puts in (-1 unchanged, 2 on when not
// elevated).
struct _options_general_row {
    int id;
    int text;
    // Text number of the tooltip. The one for the updates row is a format string that takes an
    // address; the others are shown as they are.
    int tooltip;
    // Index into recorded_states. A row with -1 takes its state from a setting that
    // _options_general_build picks by row id.
    int recorded;
    int restore;
};

// Array order is the order on screen, which differs from the item order in _gen_item_boxes. A new
// row with recorded -1 also needs its own case in _options_general_build, or it would show the
// state of check_for_updates_on_startup.
constexpr _options_general_row _gen_rows[] = {
    {_GEN_APP_DATA, OPTIONS_TEXT_GEN_APP_DATA, OPTIONS_TEXT_GEN_TIP_APP_DATA, -1, -1},
    {_GEN_UPDATES, OPTIONS_TEXT_GEN_UPDATES, OPTIONS_TEXT_GEN_TIP_UPDATES, -1, 0},
    {_GEN_STARTUP, OPTIONS_TEXT_GEN_STARTUP, 192, OPTIONS_STATE_STARTUP, 1},
    {_GEN_RUN_AS_ADMIN, OPTIONS_TEXT_GEN_RUN_AS_ADMIN, 1231, -1, -1},
    {_GEN_SERVICE, OPTIONS_TEXT_GEN_SERVICE, 1048, OPTIONS_STATE_SERVICE, 2},
    {_GEN_CONTEXT_MENU, OPTIONS_TEXT_GEN_CONTEXT_MENU, 194, OPTIONS_STATE_CONTEXT_MENU, 0},
    {_GEN_START_MENU, OPTIONS_TEXT_GEN_START_MENU, OPTIONS_TEXT_GEN_TIP_START_MENU,
     OPTIONS_STATE_START_MENU_SHORTCUTS, 1},
    {_GEN_DESKTOP, OPTIONS_TEXT_GEN_DESKTOP, OPTIONS_TEXT_GEN_TIP_DESKTOP, OPTIONS_STATE_DESKTOP_SHORTCUT, 1},
    {_GEN_QUICK_LAUNCH, OPTIONS_TEXT_GEN_QUICK_LAUNCH, OPTIONS_TEXT_GEN_TIP_QUICK_LAUNCH,
     OPTIONS_STATE_QUICK_LAUNCH_SHORTCUT, 0},
    {_GEN_URL_PROTOCOL, OPTIONS_TEXT_GEN_URL_PROTOCOL, 535, OPTIONS_STATE_URL_PROTOCOL, 0},
    {_GEN_CFL, OPTIONS_TEXT_GEN_CFL, 554, OPTIONS_STATE_CFL_ASSOCIATION, 1},
};

// A shortcut's state: the user's own, or the all-users one when the user has none.
int _options_shortcut_state(int user, int all_users)
{
    // A nonzero user state wins even when it is not 1, so the all-users state counts only when the
    // user's is exactly 0.
    return user ? user : all_users;
}

// Takes a snapshot of what is in force in the system now. The boxes start from it, and
// _options_general_shield_wanted and _options_apply_privileged later compare the boxes with it to
// find what the user changed.
void _options_general_record_states(options_dialog *o)
{
    int32_t *s = o->recorded_states;
    s[OPTIONS_STATE_STARTUP] = integration_check_run_on_system_startup();
    s[OPTIONS_STATE_SERVICE] = options_get_service_state();
    s[OPTIONS_STATE_CONTEXT_MENU] = integration_check_folder_context_menu();
    s[OPTIONS_STATE_DESKTOP_SHORTCUT] = _options_shortcut_state(
        integration_check_desktop_shortcut(), integration_check_all_users_desktop_shortcut());
    s[OPTIONS_STATE_QUICK_LAUNCH_SHORTCUT] = integration_check_quick_launch_shortcut();
    s[OPTIONS_STATE_URL_PROTOCOL] = integration_check_url_protocol();
    s[OPTIONS_STATE_CFL_ASSOCIATION] = integration_check_cfl_association();
    s[OPTIONS_STATE_START_MENU_SHORTCUTS] = _options_shortcut_state(
        integration_check_start_menu_shortcuts(), integration_check_all_users_start_menu_shortcuts());
}

// Turns the stored language into a combo entry. If language equals languages[3].langid the result
// is 5. A stored language that the file does not list falls through to entry 0, and the next apply
// then stores 0.
int _options_language_entry()
{
    // Tested before the list, so English selects entry 1 even if the language file also has an
    // entry with this langid.
    if (language == _GEN_LANGID_ENGLISH) return _GEN_ENTRY_ENGLISH;
    for (int32_t i = 0; i < lng_languages.count; i++)
        if (language != 0 && lng_languages.languages[i].langid == (uint16_t)language)
            return _GEN_FIRST_FILE_ENTRY + i;
    return _GEN_ENTRY_USER_DEFAULT;
}

// Fills the combo in the order the entry constants expect: user default, built-in English, then
// the file's languages. Loop index i therefore lands at entry i + 2, with -1 giving entry 1.
void _options_general_fill_languages(HWND page)
{
    const char *user_default = ui_text(_GEN_USER_DEFAULT);
    os_combo_add_string(page, _GEN_LANGUAGE, user_default);
    utf8_buf text;
    utf8_buf_init(&text);
    // The user's own language carries the note; built-in English is it when the file has none.
    for (int32_t i = -1; i < lng_languages.count; i++) {
        // Index -1 stands for built-in English and must not be used to index the languages array.
        const char *name = i < 0 ? ui_text(OPTIONS_TEXT_GEN_ENGLISH) : lng_languages.languages[i].name;
        if (i == lng_languages.ui_language_index)
            utf8_buf_printf(&text, ui_text(OPTIONS_TEXT_NAME_WITH_NOTE), name, user_default);
        else
            utf8_buf_copy_utf8(&text, name);
        os_combo_add_string(page, _GEN_LANGUAGE, text.buf);
    }
    utf8_buf_kill(&text);
}

}  // namespace

void _options_general_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    // Has to come before the rows are created, since their boxes take their first state from
    // recorded_states.
    _options_general_record_states(o);

    // The first row: label, language list, Download button.
    int label = 0;
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_GEN_LANGUAGE), &label);
    label += _OPTIONS_LABEL_GAP;
    int button = _OPTIONS_MIN_BUTTON_TEXT;
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_GEN_DOWNLOAD), &button);
    // The button is widened by a scroll bar's width and the list padding on top of its text, the
    // same allowance the lists get.
    button += os_get_scrollbar_width_96() + _OPTIONS_LIST_PADDING;
    os_create_static(page, -1, ui_text(OPTIONS_TEXT_GEN_LANGUAGE), 0, x0, y0 + 4, label);
    // The list takes what the label and the button leave. With width 400, label 76 and button 80
    // it is 400 - 80 - 76 - 6 = 238 wide, ends at x0 + 314, and the button starts at x0 + 320.
    HWND combo = os_create_combobox(page, _GEN_LANGUAGE, CBS_DROPDOWNLIST, x0 + label, y0 + 1,
                                    width - button - label - _OPTIONS_LABEL_GAP);
    os_combo_force_ltr(combo);
    _options_general_fill_languages(page);
    // The list must be filled first, because selecting an entry that does not exist yet clears the
    // selection.
    _options_combo_select(page, _GEN_LANGUAGE, _options_language_entry());
    os_create_button(page, _GEN_DOWNLOAD, 0, ui_text(OPTIONS_TEXT_GEN_DOWNLOAD), x0 + width - button, y0,
                     button);
    _options_add_tooltip(o, page, _GEN_LANGUAGE, ui_text(OPTIONS_TEXT_GEN_TIP_LANGUAGE));
    _options_add_tooltip(o, page, _GEN_DOWNLOAD, ui_text(OPTIONS_TEXT_GEN_TIP_DOWNLOAD));

    utf8_buf tip;
    utf8_buf_init(&tip);
    constexpr int first_row = 29, row_step = 21;
    int y = y0 + first_row;
    for (const _options_general_row &row : _gen_rows) {
        // Rows with a recorded state show the snapshot, and the other three show their setting.
        // The final else is reached by the updates row alone.
        int state;
        if (row.recorded >= 0)
            state = o->recorded_states[row.recorded];
        else if (row.id == _GEN_APP_DATA)
            state = app_data != 0;
        else if (row.id == _GEN_RUN_AS_ADMIN)
            state = run_as_admin != 0;
        else
            state = check_for_updates_on_startup != 0;
        os_create_checkbox_ex(page, row.id, 1, 0, state, ui_text(row.text), x0, y, width);
        // The updates tooltip is used as a format string. The others are copied verbatim, so a
        // percent sign in them needs no care.
        if (row.id == _GEN_UPDATES)
            utf8_buf_printf(&tip, ui_text(row.tooltip), ui_text(_GEN_MAKER_ADDRESS));
        else
            utf8_buf_copy_utf8(&tip, ui_text(row.tooltip));
        _options_add_tooltip(o, page, row.id, tip.buf);
        // Eleven rows from y0 + 29 in steps of 21 put the last one at y0 + 239.
        y += row_step;
    }
    utf8_buf_kill(&tip);

    // Windows before 5 has neither the per-user data folder, the service nor elevation.
    constexpr int first_modern_version = 5;
    // The boxes are disabled after creation and keep their state, so apply still reads them and
    // finds no change in them.
    if (os_version_major < first_modern_version)
        for (int id : {_GEN_APP_DATA, _GEN_SERVICE, _GEN_RUN_AS_ADMIN}) os_dialog_item_disable(page, id);

    _options_add_restore_defaults(o, page, _GEN_RESTORE, _GEN_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0, y0,
                                  width);
}

namespace {

// Changes the controls only; settings and system stay as they are until apply. Rows with restore
// -1, the data folder and run as administrator, keep what the user has set.
void _options_general_restore(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_GENERAL];
    _options_combo_select(page, _GEN_LANGUAGE, _GEN_ENTRY_USER_DEFAULT);
    for (const _options_general_row &row : _gen_rows) {
        if (row.restore < 0) continue;
        // The value 2 depends on the process: the service box is checked when the program runs
        // without administrator rights and unchecked when it has them.
        int on = row.restore == 2 ? !os_is_user_an_admin() : row.restore;
        // CheckDlgButton sends no BN_CLICKED, so the caller refreshes the shields and the Apply
        // button afterwards.
        CheckDlgButton(page, row.id, on ? BST_CHECKED : BST_UNCHECKED);
    }
}

}  // namespace

// Returns 1 when the id belongs to this page, even if the notification needs no action, and 0 to
// let the caller look further.
int _options_general_command(options_dialog *o, int id, int code)
{
    switch (id) {
    case _GEN_DOWNLOAD:
        os_shell_execute(nullptr, ui_text(_GEN_DOWNLOAD_ADDRESS), nullptr, nullptr, nullptr, SW_SHOWNORMAL,
                         0);
        return 1;
    // Changes to these seven boxes count in _options_general_shield_wanted, so the shields are
    // worked out again as well as enabling Apply.
    case _GEN_APP_DATA:
    case _GEN_RUN_AS_ADMIN:
    case _GEN_SERVICE:
    case _GEN_STARTUP:
    case _GEN_CONTEXT_MENU:
    case _GEN_URL_PROTOCOL:
    case _GEN_CFL:
        _options_update_shields(o);
        _options_enable_apply(o);
        return 1;
    // The three shortcut boxes are carried out in this process and the updates box is a plain
    // setting, so neither can change the shields.
    case _GEN_START_MENU:
    case _GEN_QUICK_LAUNCH:
    case _GEN_DESKTOP:
    case _GEN_UPDATES: _options_enable_apply(o); return 1;
    case _GEN_LANGUAGE:
        // A combo also reports opening, closing and focus changes. CBN_SELCHANGE alone means that
        // the user picked an entry.
        if (code == CBN_SELCHANGE) _options_enable_apply(o);
        return 1;
    case _GEN_RESTORE: {
        {
            // The inner braces end the guard before the shields and the Apply button are
            // refreshed, so those two calls run outside the building state.
            options_building_guard building(o);
            _options_general_restore(o);
        }
        _options_update_shields(o);
        _options_enable_apply(o);
        return 1;
    }
    }
    return 0;
}

namespace {

// The language file's entry a choice of the combo loads (-1 built-in English).
int _options_language_index_of_entry(int entry)
{
    // The default resolves to the language it would really load. With ui_language_index 3, entries
    // 0 and 5 both give 3, so switching between them changes the stored setting but needs no
    // restart.
    if (entry == _GEN_ENTRY_USER_DEFAULT) return lng_languages.ui_language_index;
    if (entry == _GEN_ENTRY_ENGLISH) return -1;
    return entry - _GEN_FIRST_FILE_ENTRY;
}

}  // namespace

// Moves the page into the settings and notes in run what must follow. The privileged items are
// handled last, when language and the updates setting already hold their new values.
void _options_general_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    int entry = _options_combo_entry(page, _GEN_LANGUAGE);
    // With no selection, language and the restart flag stay as they are.
    if (entry >= 0) {
        // Stores the langid rather than the entry number, so the choice survives a language file
        // with another order. An entry past the end of the list leaves language unchanged.
        if (entry == _GEN_ENTRY_USER_DEFAULT)
            language = 0;
        else if (entry == _GEN_ENTRY_ENGLISH)
            language = _GEN_LANGID_ENGLISH;
        else if (entry - _GEN_FIRST_FILE_ENTRY < lng_languages.count)
            language = lng_languages.languages[entry - _GEN_FIRST_FILE_ENTRY].langid;
        // Compares the languages that would be loaded, not the stored numbers: a restart is asked
        // for only if the choice leads to another language than the one now loaded.
        if (_options_language_index_of_entry(entry) != lng_languages.loaded_index) run->restart = 1;
    }
    check_for_updates_on_startup = (int8_t)_options_is_checked(page, _GEN_UPDATES);
    // Set on each apply of this page, whether or not anything on it changed.
    run->database = 1;
    _options_apply_privileged(o, page, run);
}

namespace {

// Carries out one privileged action in this process.
void _options_act_here(int item, int install)
{
    // Items that are settings, the data folder and run as administrator, were already stored by
    // the caller; here they need at most a save. The others change the system through an install
    // or a remove call.
    switch (item) {
    case OPTIONS_ITEM_APP_DATA:
        // The machine keys go into the ini beside the program, which tells later starts where to look.
        if (install) config_save(1);
        break;
    case OPTIONS_ITEM_STARTUP:
        // Removal deletes a value from the machine-wide Run key. The value's name is text 0, so it
        // has to be the same text the entry was written under.
        if (install)
            integration_install_run_on_system_startup();
        else
            os_reg_delete_value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                ui_text(0));
        break;
    case OPTIONS_ITEM_START_MENU_SHORTCUTS:
        if (install)
            integration_install_start_menu_shortcuts();
        else
            integration_remove_start_menu_shortcuts();
        break;
    case OPTIONS_ITEM_QUICK_LAUNCH_SHORTCUT:
        if (install)
            integration_install_quick_launch_shortcut();
        else
            integration_remove_quick_launch_shortcut();
        break;
    case OPTIONS_ITEM_DESKTOP_SHORTCUT:
        if (install)
            integration_install_desktop_shortcut();
        else
            integration_remove_desktop_shortcut();
        break;
    case OPTIONS_ITEM_RUN_AS_ADMIN:
        // While app_data is on, the ini has to be written again to carry the new run_as_admin.
        // With app_data off nothing is written at this point.
        if (app_data) config_save(1);
        break;
    case OPTIONS_ITEM_CONTEXT_MENU:
        if (install)
            integration_install_folder_context_menu();
        else
            integration_remove_folder_context_menu();
        break;
    case OPTIONS_ITEM_SERVICE:
        if (install)
            service_install(nullptr, nullptr);
        else
            service_uninstall();
        break;
    case OPTIONS_ITEM_URL_PROTOCOL:
        if (install)
            integration_install_url_protocol();
        else
            os_reg_delete_tree(HKEY_CLASSES_ROOT, "CS");
        break;
    case OPTIONS_ITEM_CFL_ASSOCIATION:
        if (install)
            integration_install_cfl_association();
        else
            integration_remove_cfl_association();
        break;
    }
}

// Fills boxes in item order, not screen order. The raw check state is kept, 0 unchecked, 1 checked
// and 2 indeterminate, because an indeterminate box means that the user made no choice.
void _options_read_item_boxes(HWND page, int boxes[OPTIONS_ITEM_COUNT])
{
    for (int i = 0; i < OPTIONS_ITEM_COUNT; i++)
        boxes[i] = (int)SendDlgItemMessageW(page, _gen_item_boxes[i], BM_GETCHECK, 0, 0);
}

}  // namespace

// Has the plan work out which items differ from what is in force, then goes through the actions in
// the plan's order. Settings are updated first, then the action is carried out or left to the
// relaunch, then the snapshot is brought up to date.
void _options_apply_privileged(options_dialog *o, HWND page, options_apply_run *run)
{
    int boxes[OPTIONS_ITEM_COUNT];
    _options_read_item_boxes(page, boxes);
    options_privileged_action actions[OPTIONS_ITEM_COUNT];
    // The plan fills actions and returns how many there are. The array has one place per item, so
    // it may return at most OPTIONS_ITEM_COUNT.
    int count = _options_privileged_plan(boxes, o->recorded_states, app_data, run_as_admin,
                                         os_is_user_an_admin() ? 1 : 0, actions, run);
    for (int i = 0; i < count; i++) {
        const options_privileged_action &a = actions[i];
        // The settings must change before _options_act_here runs, because its run-as-administrator
        // case reads app_data and config_save is to see the new values.
        if (a.item == OPTIONS_ITEM_APP_DATA) app_data = (int8_t)a.install;
        if (a.item == OPTIONS_ITEM_RUN_AS_ADMIN) run_as_admin = (int8_t)a.install;
        // An action marked relaunch is not carried out here, but its setting and recorded state
        // are still updated below.
        if (!a.relaunch) _options_act_here(a.item, a.install);
        int recorded = _options_privileged_recorded(a.item);
        // Items without a recorded state are the two plain settings. They were updated above, so
        // there is no snapshot to correct.
        if (recorded < 0) continue;
        // Acted on: the box says from now on what is in force, and the re-check says whether it is.
        o->recorded_states[recorded] = a.install;
        // BS_AUTOCHECKBOX takes away a possible third state, so further clicks switch between
        // checked and unchecked. TRUE makes the control redraw.
        SendDlgItemMessageW(page, _gen_item_boxes[a.item], BM_SETSTYLE, BS_AUTOCHECKBOX, TRUE);
    }
}

void _options_add_tooltips(options_dialog *o, HWND page, const options_tooltip_row *rows, int count)
{
    for (int i = 0; i < count; i++) _options_add_tooltip(o, page, rows[i].id, ui_text(rows[i].text));
}

// Answers 1 as soon as one box outside the shortcuts asks for something other than what is in
// force. It only compares; whether the process already has administrator rights is not looked at
// here.
int _options_general_shield_wanted(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_GENERAL];
    // Until the page has been created there are no boxes to read, so nothing can be pending.
    if (!page) return 0;
    int boxes[OPTIONS_ITEM_COUNT];
    _options_read_item_boxes(page, boxes);
    for (int i = 0; i < OPTIONS_ITEM_COUNT; i++) {
        // Shortcuts are always made in this process.
        if (i == OPTIONS_ITEM_START_MENU_SHORTCUTS || i == OPTIONS_ITEM_QUICK_LAUNCH_SHORTCUT ||
            i == OPTIONS_ITEM_DESKTOP_SHORTCUT)
            continue;
        int recorded = _options_privileged_recorded(i);
        // A negative index means that the item's state is a setting. The line below tells just two
        // such items apart, so a third one would be compared with run_as_admin.
        if (recorded < 0) {
            int on = i == OPTIONS_ITEM_APP_DATA ? app_data : run_as_admin;
            if ((boxes[i] == BST_CHECKED) != (on != 0)) return 1;
        } else if ((boxes[i] == BST_CHECKED && o->recorded_states[recorded] != 1) ||
                   (boxes[i] == BST_UNCHECKED && o->recorded_states[recorded] != 0)) {
            // Reached when a checked box was not recorded as 1, or an unchecked one not as 0. For
            // a recorded 2, a box still at 2 counts as unchanged, while either definite choice
            // counts as a change.
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Page 1 "UI"

namespace {

constexpr int _UI_BACKGROUND = 1066;
constexpr int _UI_NEW_WINDOW_RUN = 1067;
constexpr int _UI_NEW_WINDOW_TRAY = 1068;
constexpr int _UI_TRAY_ICON = 1069;
constexpr int _UI_RESTORE = 1070;
constexpr int _UI_SINGLE_CLICK_TRAY = 1071;
constexpr int _UI_SEARCH_AS_YOU_TYPE = 1072;
constexpr int _UI_SELECT_ON_CLICK = 1073;
constexpr int _UI_FOCUS_ON_ACTIVATE = 1074;
constexpr int _UI_SINGLE_CLICK_OPEN_LABEL = 1075;
constexpr int _UI_SINGLE_CLICK_OPEN = 1076;
constexpr int _UI_UNDERLINE_LABEL = 1077;
constexpr int _UI_UNDERLINE = 1078;
constexpr int _UI_FULL_ROW = 1079;
constexpr int _UI_RESTORE_TEXT = 848;
// Position of the double-click item in _ui_open_items. It has to follow if that list is reordered,
// since it decides when the underline choice is disabled.
constexpr int _UI_DOUBLE_CLICK_ENTRY = 2;

struct _options_ui_box {
    int id;
    int text;
    int tooltip;
    // Points at the setting itself: the build reads it for the first state and the read-back
    // writes the box through it.
    int8_t *setting;
    // Box state for Restore Defaults. It goes into the control, not into the setting, which
    // changes on apply.
    int8_t restore;
};

// One row per box, in screen order. The nine boxes fill the rows from y0 to y0 + 168, and the
// first combo follows at y0 + 189, so a tenth box would land on it unless the combo rows move.
const _options_ui_box _ui_boxes[] = {
    {_UI_BACKGROUND, OPTIONS_TEXT_UI_BACKGROUND, OPTIONS_TEXT_UI_TIP_BACKGROUND, &run_in_background, 1},
    {_UI_TRAY_ICON, OPTIONS_TEXT_UI_TRAY_ICON, OPTIONS_TEXT_UI_TIP_TRAY_ICON, &show_tray_icon, 1},
    {_UI_SINGLE_CLICK_TRAY, OPTIONS_TEXT_UI_SINGLE_CLICK_TRAY, OPTIONS_TEXT_UI_TIP_SINGLE_CLICK_TRAY,
     &single_click_tray, 0},
    {_UI_NEW_WINDOW_TRAY, OPTIONS_TEXT_UI_NEW_WINDOW_TRAY, OPTIONS_TEXT_UI_TIP_NEW_WINDOW_TRAY,
     &allow_multiple_windows_from_tray, 0},
    {_UI_NEW_WINDOW_RUN, OPTIONS_TEXT_UI_NEW_WINDOW_RUN, OPTIONS_TEXT_UI_TIP_NEW_WINDOW_RUN,
     &allow_multiple_windows, 0},
    {_UI_SEARCH_AS_YOU_TYPE, OPTIONS_TEXT_UI_SEARCH_AS_YOU_TYPE, OPTIONS_TEXT_UI_TIP_SEARCH_AS_YOU_TYPE,
     &search_as_you_type, 1},
    {_UI_SELECT_ON_CLICK, OPTIONS_TEXT_UI_SELECT_ON_CLICK, OPTIONS_TEXT_UI_TIP_SELECT_ON_CLICK,
     &select_search_on_mouse_click, 1},
    {_UI_FOCUS_ON_ACTIVATE, OPTIONS_TEXT_UI_FOCUS_ON_ACTIVATE, OPTIONS_TEXT_UI_TIP_FOCUS_ON_ACTIVATE,
     &focus_search_on_activate, 0},
    {_UI_FULL_ROW, OPTIONS_TEXT_UI_FULL_ROW, OPTIONS_TEXT_UI_TIP_FULL_ROW, &full_row_select, 0},
};

// The position is the value stored in single_click_open, 0 to 2, so reordering these items would
// change what saved settings mean.
constexpr int _ui_open_items[] = {OPTIONS_TEXT_UI_USE_SYSTEM, OPTIONS_TEXT_UI_SINGLE_CLICK,
                                  OPTIONS_TEXT_UI_DOUBLE_CLICK};
// The position is the value stored in underline_icon_titles, 0 to 3, and has to stay stable in the
// same way.
constexpr int _ui_underline_items[] = {OPTIONS_TEXT_UI_USE_SYSTEM, OPTIONS_TEXT_UI_ALWAYS,
                                       OPTIONS_TEXT_UI_NEVER, OPTIONS_TEXT_UI_HOVER};
// Both lists joined, used for measuring alone, so that the two combos get one common width. An
// item added to either list belongs here too, and the count of 7 passed in the build must follow.
constexpr int _ui_all_items[] = {OPTIONS_TEXT_UI_USE_SYSTEM,   OPTIONS_TEXT_UI_SINGLE_CLICK,
                                 OPTIONS_TEXT_UI_DOUBLE_CLICK, OPTIONS_TEXT_UI_USE_SYSTEM,
                                 OPTIONS_TEXT_UI_ALWAYS,       OPTIONS_TEXT_UI_NEVER,
                                 OPTIONS_TEXT_UI_HOVER};
constexpr int _ui_labels[] = {OPTIONS_TEXT_UI_SINGLE_CLICK_OPEN, OPTIONS_TEXT_UI_UNDERLINE};

// A stored choice outside the list shows its first item.
int _options_clamped_entry(int value, int count)
{
    // With a count of 3, a stored 2 stays 2 and a stored 7 becomes 0. The next apply then writes
    // that 0 back, because it differs from the stored value.
    return value >= 0 && value < count ? value : 0;
}

}  // namespace

void _options_ui_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    constexpr int row_step = 21;
    int y = y0;
    for (const _options_ui_box &box : _ui_boxes) {
        _options_add_checkbox(o, page, box.id, box.text, box.tooltip, x0, y, width, *box.setting != 0);
        y += row_step;
    }
    // Both combos start after the wider of the two labels, which lines them up.
    int label = _options_widest_text(o, _ui_labels, 2) + _OPTIONS_LABEL_GAP;
    int list =
        _options_widest_text(o, _ui_all_items, 7) + os_get_scrollbar_width_96() + _OPTIONS_LIST_PADDING;
    // 189 is nine box rows of 21. The labels are dropped 4 further so that their text sits level
    // with the text in the combos.
    constexpr int open_row = 189, underline_row = 216, label_drop = 4;
    os_create_static(page, _UI_SINGLE_CLICK_OPEN_LABEL, ui_text(OPTIONS_TEXT_UI_SINGLE_CLICK_OPEN), 0, x0,
                     y0 + open_row + label_drop, label);
    _options_add_combo(o, page, _UI_SINGLE_CLICK_OPEN, 0, _ui_open_items, 3, x0 + label, y0 + open_row, list);
    _options_combo_select(page, _UI_SINGLE_CLICK_OPEN, _options_clamped_entry(single_click_open, 3));
    os_create_static(page, _UI_UNDERLINE_LABEL, ui_text(OPTIONS_TEXT_UI_UNDERLINE), 0, x0,
                     y0 + underline_row + label_drop, label);
    _options_add_combo(o, page, _UI_UNDERLINE, 0, _ui_underline_items, 4, x0 + label, y0 + underline_row,
                       list);
    _options_combo_select(page, _UI_UNDERLINE, _options_clamped_entry(underline_icon_titles, 4));
    _options_add_tooltip(o, page, _UI_SINGLE_CLICK_OPEN, ui_text(OPTIONS_TEXT_UI_TIP_SINGLE_CLICK_OPEN));
    _options_add_tooltip(o, page, _UI_UNDERLINE, ui_text(OPTIONS_TEXT_UI_TIP_UNDERLINE));
    _options_add_restore_defaults(o, page, _UI_RESTORE, _UI_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0, y0,
                                  width);
    // Both updates look the window up in o->page_windows rather than using the page argument, so
    // the caller must have stored it there before building. They come last because the controls
    // they enable have to exist.
    _options_ui_page_update(o);
    _options_ui_page_update_underline(o);
}

// Returns 1 for ids of this page and 0 otherwise. The boxes are found through the table, so a new
// plain box needs no case here.
int _options_ui_command(options_dialog *o, int id, int code)
{
    for (const _options_ui_box &box : _ui_boxes)
        if (box.id == id) {
            // The tray icon box decides whether the two tray-related boxes can be used, so they
            // are updated on its click.
            if (id == _UI_TRAY_ICON) _options_ui_page_update(o);
            _options_enable_apply(o);
            return 1;
        }
    switch (id) {
    case _UI_SINGLE_CLICK_OPEN:
        // Runs on every notification of the combo, as it merely sets the enabled state again.
        // Apply waits for a real change of selection.
        _options_ui_page_update_underline(o);
        if (code == CBN_SELCHANGE) _options_enable_apply(o);
        return 1;
    case _UI_UNDERLINE:
        if (code == CBN_SELCHANGE) _options_enable_apply(o);
        return 1;
    case _UI_RESTORE: {
        HWND page = o->page_windows[OPTIONS_PAGE_UI];
        {
            options_building_guard building(o);
            for (const _options_ui_box &box : _ui_boxes)
                CheckDlgButton(page, box.id, box.restore ? BST_CHECKED : BST_UNCHECKED);
            // Entry 0 is "use system" in both lists.
            _options_combo_select(page, _UI_SINGLE_CLICK_OPEN, 0);
            _options_combo_select(page, _UI_UNDERLINE, 0);
        }
        // The programmatic changes above send no click or selection notifications, so the
        // dependent controls are brought in line by hand.
        _options_ui_page_update(o);
        _options_ui_page_update_underline(o);
        _options_enable_apply(o);
        return 1;
    }
    }
    return 0;
}

namespace {

// Reads a combo into a byte setting; 1 when it changed. Nothing selected leaves it.
int _options_read_combo_setting(HWND page, int id, int8_t *setting)
{
    int entry = _options_combo_entry(page, id);
    // Returns 0 for an unchanged choice, so the caller can skip the redraw that a change would ask
    // for.
    if (entry < 0 || entry == *setting) return 0;
    *setting = (int8_t)entry;
    return 1;
}

}  // namespace

void _options_ui_read_back(options_dialog *, HWND page, options_apply_run *run)
{
    // The tray icon setting is read ahead of the table loop and passed on at once through the
    // hook, which is why the loop skips that box.
    show_tray_icon = (int8_t)_options_is_checked(page, _UI_TRAY_ICON);
    ui_hooks.update_tray_icon();
    for (const _options_ui_box &box : _ui_boxes) {
        if (box.id == _UI_TRAY_ICON) continue;
        // The box is written straight into its setting, so the tests below already see the new
        // value.
        int changed = _options_read_box(page, box.id, box.setting);
        if (!changed) continue;
        // A new search is asked for only when search as you type has just been switched off.
        // Switching it on does not set the flag.
        if (box.id == _UI_SEARCH_AS_YOU_TYPE && !search_as_you_type) run->research = 1;
        if (box.id == _UI_FULL_ROW) run->redraw = 1;
    }
    if (_options_read_combo_setting(page, _UI_SINGLE_CLICK_OPEN, &single_click_open)) run->redraw = 1;
    if (_options_read_combo_setting(page, _UI_UNDERLINE, &underline_icon_titles)) run->redraw = 1;
    // Called again because the loop may have changed other settings since the first call, such as
    // run_in_background and single_click_tray.
    ui_hooks.update_tray_icon();
}

// Disables the two boxes that depend on the tray icon. Their check marks stay, so apply still
// stores them and they reappear unchanged when the icon is switched on again.
void _options_ui_page_update(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_UI];
    options_building_guard building(o);
    BOOL tray = _options_is_checked(page, _UI_TRAY_ICON);
    EnableWindow(GetDlgItem(page, _UI_SINGLE_CLICK_TRAY), tray);
    EnableWindow(GetDlgItem(page, _UI_NEW_WINDOW_TRAY), tray);
}

void _options_ui_page_update_underline(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_UI];
    options_building_guard building(o);
    // Underlining can be chosen for "use system" and single click, and also when nothing is
    // selected; the double-click entry alone disables it. The choice itself is kept.
    BOOL underline = _options_combo_entry(page, _UI_SINGLE_CLICK_OPEN) != _UI_DOUBLE_CLICK_ENTRY;
    EnableWindow(GetDlgItem(page, _UI_UNDERLINE_LABEL), underline);
    EnableWindow(GetDlgItem(page, _UI_UNDERLINE), underline);
}

// ---------------------------------------------------------------------------------------------
// Page 2 "Home": the mappings between settings and combo entries.

int _options_home_match_entry(int8_t flag, int8_t value)
{
    if (!flag) return 0;
    return value ? 1 : 2;
}

// Reverses _options_home_match_entry. Entry 2 gives flag 1 and value 0. Entry 0 clears the flag
// and leaves the value untouched, and a negative entry changes neither.
void _options_home_match_read(int entry, int8_t *flag, int8_t *value)
{
    if (entry < 0) return;
    if (entry == 0) {
        *flag = 0;
        return;
    }
    *flag = 1;
    *value = entry == 1 ? 1 : 0;
}

// After entry 0 each sort kind takes two entries, ascending first. Kind 3 gives 1 + 6 = 7
// ascending and 8 descending.
int _options_home_sort_entry(int8_t flag, const char *sort_name, int8_t ascending)
{
    if (!flag) return 0;
    int kind = ui_column_from_ini_name(sort_name ? sort_name : "");
    // An unknown column name, or a column this list does not offer, falls back to entry 1, which
    // is kind 0 ascending.
    if (kind < 0 || kind >= OPTIONS_HOME_SORT_KINDS) return 1;
    return 1 + 2 * kind + (ascending ? 0 : 1);
}

// Reverses _options_home_sort_entry for entries from 1 up: 7 is odd, so ascending, with kind 6 / 2
// = 3; 8 is even, so descending, with kind 7 / 2 = 3. Entry 0 has no kind and must be filtered out
// by the caller.
int _options_home_sort_kind(int entry, int8_t *ascending)
{
    *ascending = (int8_t)(entry % 2);
    return (entry - 1) / 2;
}

// Entry 1 is the details view; above it, the entry number is the thumbnail size counted in steps.
// The read-back multiplies by the same step, so the two must change together.
int _options_home_view_entry(int8_t flag, int8_t view_value, int32_t size)
{
    if (!flag) return 0;
    if (view_value == 0) return 1;
    // The division rounds down: a size of three and a half steps shows as entry 3, and applying
    // the page then stores three whole steps.
    int n = size / OPTIONS_HOME_THUMBNAIL_STEP;
    // Sizes outside the offered range show as the nearest end of the list.
    if (n < OPTIONS_HOME_FIRST_THUMBNAIL_ENTRY) n = OPTIONS_HOME_FIRST_THUMBNAIL_ENTRY;
    if (n > OPTIONS_HOME_LAST_THUMBNAIL_ENTRY) n = OPTIONS_HOME_LAST_THUMBNAIL_ENTRY;
    return n;
}

int _options_home_index_entry(int8_t flag, int8_t index_value)
{
    if (!flag) return 0;
    // Index values 0 to 2 become entries 1 to 3, after "use last" at 0. Anything else shows as the
    // local database, entry 1.
    return index_value >= 0 && index_value <= 2 ? index_value + 1 : 1;
}

// This combo has no "use last" entry, so the stored link type is the entry itself. A value outside
// 0 to 3 shows as entry 1, the server link.
int _options_home_link_entry(int8_t link_type)
{
    constexpr int server_entry = 1, last_entry = 3;
    return link_type >= 0 && link_type <= last_entry ? link_type : server_entry;
}

void _options_home_thumbnail_text(utf8_buf *out, int size)
{
    int text = OPTIONS_TEXT_THUMBNAILS;
    // The three named sizes are settings, so a name can move to another entry. If two of them are
    // equal, the first match gives the name.
    if (size == medium_thumbnail_size)
        text = OPTIONS_TEXT_THUMBNAILS_MEDIUM;
    else if (size == large_thumbnail_size)
        text = OPTIONS_TEXT_THUMBNAILS_LARGE;
    else if (size == extra_large_thumbnail_size)
        text = OPTIONS_TEXT_THUMBNAILS_EXTRA_LARGE;
    // The size is passed twice, so each of the four texts has to be a format with two integer
    // places.
    utf8_buf_printf(out, ui_text(text), size, size);
}

namespace {

// First of five consecutive ids, 1100 to 1104, made by adding the index in _home_matches. The next
// control starts at 1105, so a sixth match option would collide with it.
constexpr int _HOME_MATCH_CASE = 1100;
constexpr int _HOME_SEARCH = 1105;
constexpr int _HOME_CUSTOM_SEARCH = 1106;
constexpr int _HOME_FILTER = 1107;
constexpr int _HOME_SORT = 1108;
constexpr int _HOME_VIEW = 1109;
constexpr int _HOME_INDEX = 1110;
constexpr int _HOME_FILE_LIST_LABEL = 1111;
constexpr int _HOME_FILE_LIST = 1112;
constexpr int _HOME_BROWSE = 1113;
constexpr int _HOME_CTP_SERVER_LABEL = 1114;
constexpr int _HOME_CTP_SERVER = 1115;
constexpr int _HOME_LINK_TYPE_LABEL = 1116;
constexpr int _HOME_LINK_TYPE = 1117;
constexpr int _HOME_RESTORE = 1118;
constexpr int _HOME_RESTORE_TEXT = 1222;
constexpr int _HOME_BROWSE_TEXT = 1083;
constexpr int _HOME_CFL_NAME = 533;
constexpr int _HOME_ALL_FILES = 113;
// The entry constants from here on are positions in different combos, so equal values do not
// conflict: this one belongs to the search list, the next three to the index list and the last to
// the link type list.
constexpr int _HOME_CUSTOM_ENTRY = 1;
constexpr int _HOME_FILE_LIST_ENTRY = 2;
constexpr int _HOME_CTP_SERVER_ENTRY = 3;
constexpr int _HOME_LOCAL_DATABASE_ENTRY = 1;
constexpr int _HOME_SERVER_LINK_ENTRY = 1;

struct _options_home_match {
    int label;
    int tooltip;
    // Says whether new windows start with the fixed value; 0 means that the last used one is kept.
    int8_t *flag;
    // Points at the general match setting, not at a copy for this page, so applying "enabled" or
    // "disabled" changes that setting itself.
    int8_t *value;
};

// The index in this table gives the row on screen and the offset of the combo's id.
const _options_home_match _home_matches[] = {
    {OPTIONS_TEXT_HOME_MATCH_CASE, OPTIONS_TEXT_HOME_TIP_MATCH_CASE, &home_match_case, &match_case},
    {OPTIONS_TEXT_HOME_MATCH_WHOLE_WORD, OPTIONS_TEXT_HOME_TIP_MATCH_WHOLE_WORD, &home_match_whole_word,
     &match_whole_word},
    {OPTIONS_TEXT_HOME_MATCH_PATH, OPTIONS_TEXT_HOME_TIP_MATCH_PATH, &home_match_path, &match_path},
    {OPTIONS_TEXT_HOME_MATCH_DIACRITICS, OPTIONS_TEXT_HOME_TIP_MATCH_DIACRITICS, &home_match_diacritics,
     &match_diacritics},
    {OPTIONS_TEXT_HOME_MATCH_REGEX, OPTIONS_TEXT_HOME_TIP_MATCH_REGEX, &home_regex, &match_regex},
};
// Must equal the number of rows in _home_matches, because the loops index the table up to it.
constexpr int _HOME_MATCH_COUNT = 5;

constexpr int _home_match_items[] = {OPTIONS_TEXT_HOME_USE_LAST, OPTIONS_TEXT_HOME_ENABLED,
                                     OPTIONS_TEXT_HOME_DISABLED};
constexpr int _home_search_items[] = {OPTIONS_TEXT_HOME_USE_LAST, OPTIONS_TEXT_CUSTOM};
// From entry 1 on, the position minus 1 is the value stored in index.
constexpr int _home_index_items[] = {OPTIONS_TEXT_HOME_USE_LAST, OPTIONS_TEXT_HOME_LOCAL_DATABASE,
                                     OPTIONS_TEXT_HOME_FILE_LIST, OPTIONS_TEXT_HOME_CTP_SERVER};
// The position is the value stored in index_link_type, so the order is part of the saved format.
constexpr int _home_link_items[] = {OPTIONS_TEXT_LINK_DRIVE, OPTIONS_TEXT_LINK_SERVER,
                                    OPTIONS_TEXT_LINK_SERVER_ADMIN, OPTIONS_TEXT_LINK_FTP};
constexpr int _home_lower_labels[] = {OPTIONS_TEXT_HOME_SEARCH,
                                      OPTIONS_TEXT_HOME_FILTER,
                                      OPTIONS_TEXT_HOME_SORT,
                                      OPTIONS_TEXT_HOME_VIEW,
                                      OPTIONS_TEXT_HOME_INDEX,
                                      OPTIONS_TEXT_HOME_FILE_LIST_LABEL,
                                      OPTIONS_TEXT_HOME_CTP_SERVER_LABEL};

int _options_match_labels(options_dialog *o)
{
    int width = 0;
    for (const _options_home_match &m : _home_matches)
        os_text_width_max_96(o->window, ui_text(m.label), &width);
    return width + _OPTIONS_LABEL_GAP;
}

// Adds room for the drop-down arrow, taken as a scroll bar's width, and the inner padding to the
// widest item.
int _options_list_width(options_dialog *o, const int *items, int count)
{
    return _options_widest_text(o, items, count) + os_get_scrollbar_width_96() + _OPTIONS_LIST_PADDING;
}

// The filter entries remember their filter's stored name: the list may change while the dialog is
// open (another window's filter organiser), and a place in it would then name another filter. The
// names sit one after another in the record's page strings; an entry's data is its name's offset.
void _options_home_fill_filters(options_dialog *o, HWND page)
{
    utf8_buf names;
    utf8_buf_init(&names);
    HWND combo = GetDlgItem(page, _HOME_FILTER);
    os_combo_add_string(page, _HOME_FILTER, ui_text(OPTIONS_TEXT_HOME_USE_LAST));
    for (search_filter *f = filter_head; f; f = f->next) {
        int item = os_combo_add_string(page, _HOME_FILTER, filter_get_display_name(f));
        // The offset is taken before the name is appended. Stored names "ab" and "xyz" get 0 and
        // 3, since the terminator counts. The "use last" entry gets no offset, so the read-back
        // must not look one up for entry 0.
        SendMessageW(combo, CB_SETITEMDATA, (WPARAM)item, (LPARAM)names.len);
        // The terminating NUL is copied too, which lets the read-back use page_strings plus an
        // offset as an ordinary string.
        utf8_buf_cat_counted(&names, f->name, (int32_t)strlen(f->name) + 1);
    }
    // The page strings of an earlier build are released first; the record owns this block.
    mem_free(o->page_strings);
    o->page_strings = (char *)mem_alloc((uint64_t)names.len + 1);
    // With no filters the buffer may have no memory yet, so an empty string stands in and zero
    // bytes are copied.
    mem_copy(o->page_strings, names.buf ? names.buf : "", (uint64_t)names.len);
    o->page_strings[names.len] = 0;
    utf8_buf_kill(&names);
}

// Finds the entry for the stored filter by its place in the list. It must run on the same list
// that _options_home_fill_filters has just walked, or the places would not match the entries.
int _options_home_filter_entry()
{
    if (!home_filter) return 0;
    search_filter *chosen = filter_find(filter);
    // When the stored name no longer exists, the filter for all files is shown instead.
    if (!chosen) chosen = filter_list_find_all_files(filter_head);
    int place = 0;
    for (search_filter *f = filter_head; f; f = f->next, place++)
        if (f == chosen) return 1 + place;
    // Reached when the fallback finds nothing either; the page then shows "use last".
    return 0;
}

void _options_home_fill_sorts(HWND page)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_combo_add_string(page, _HOME_SORT, ui_text(OPTIONS_TEXT_HOME_USE_LAST));
    for (int kind = 0; kind < OPTIONS_HOME_SORT_KINDS; kind++) {
        // Ascending has to come before descending, because _options_home_sort_entry and
        // _options_home_sort_kind read the direction from whether the entry is odd or even.
        for (int text_id : {OPTIONS_TEXT_SORT_ASCENDING, OPTIONS_TEXT_SORT_DESCENDING}) {
            utf8_buf_printf(&text, ui_text(text_id), ui_column_get_display_name(kind));
            os_combo_add_string(page, _HOME_SORT, text.buf);
        }
    }
    utf8_buf_kill(&text);
}

void _options_home_fill_views(HWND page)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_combo_add_string(page, _HOME_VIEW, ui_text(OPTIONS_TEXT_HOME_USE_LAST));
    os_combo_add_string(page, _HOME_VIEW, ui_text(OPTIONS_TEXT_HOME_DETAILS));
    // Two entries come before the loop, so entry number and n agree only while the first thumbnail
    // entry is 2. Both the selection and the read-back depend on that.
    for (int n = OPTIONS_HOME_FIRST_THUMBNAIL_ENTRY; n <= OPTIONS_HOME_LAST_THUMBNAIL_ENTRY; n++) {
        _options_home_thumbnail_text(&text, n * OPTIONS_HOME_THUMBNAIL_STEP);
        os_combo_add_string(page, _HOME_VIEW, text.buf);
    }
    utf8_buf_kill(&text);
}

}  // namespace

void _options_home_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    constexpr int row_step = 27, label_drop = 4;
    int match_label = _options_match_labels(o);
    // The search combo further down uses this width too, although it is measured from the match
    // items.
    int cw = _options_list_width(o, _home_match_items, 3);
    for (int i = 0; i < _HOME_MATCH_COUNT; i++) {
        const _options_home_match &m = _home_matches[i];
        int y = y0 + i * row_step;
        os_create_static(page, -1, ui_text(m.label), 0, x0, y + label_drop, match_label);
        _options_add_combo(o, page, _HOME_MATCH_CASE + i, 0, _home_match_items, 3, x0 + match_label, y, cw);
        _options_combo_select(page, _HOME_MATCH_CASE + i, _options_home_match_entry(*m.flag, *m.value));
        _options_add_tooltip(o, page, _HOME_MATCH_CASE + i, ui_text(m.tooltip));
    }

    int label = _options_widest_text(o, _home_lower_labels, 7) + _OPTIONS_LABEL_GAP;
    struct lower_row {
        int text;
        int row;
    };
    // The offsets carry on the rows of 27 after the five match combos: 5 * 27 = 135, up to 9 * 27
    // = 243. The combos below repeat these numbers, so a row must be moved in both places.
    const lower_row labels[] = {{OPTIONS_TEXT_HOME_SEARCH, 135},
                                {OPTIONS_TEXT_HOME_FILTER, 162},
                                {OPTIONS_TEXT_HOME_SORT, 189},
                                {OPTIONS_TEXT_HOME_VIEW, 216},
                                {OPTIONS_TEXT_HOME_INDEX, 243}};
    for (const lower_row &l : labels)
        os_create_static(page, -1, ui_text(l.text), 0, x0, y0 + l.row + label_drop, label);

    // Search: the choice and the custom text.
    constexpr int search_row = 135;
    _options_add_combo(o, page, _HOME_SEARCH, 0, _home_search_items, 2, x0 + label, y0 + search_row, cw);
    _options_combo_select(page, _HOME_SEARCH, home_search ? _HOME_CUSTOM_ENTRY : 0);
    int edit_x = x0 + label + cw + _OPTIONS_LABEL_GAP;
    // The stored search text is shown only when it is the fixed start text. Otherwise the edit
    // starts empty, and the last search is not presented as a custom one.
    os_create_edit(page, _HOME_CUSTOM_SEARCH, home_search ? search : "", ES_AUTOHSCROLL, 1, edit_x,
                   y0 + search_row, x0 + width - edit_x);

    // Filter, sort and view span to the right edge.
    int wide = width - label;
    os_create_combobox(page, _HOME_FILTER, CBS_DROPDOWNLIST, x0 + label, y0 + 162, wide);
    _options_home_fill_filters(o, page);
    // Depends on the fill just before it, which creates the entries in list order.
    _options_combo_select(page, _HOME_FILTER, _options_home_filter_entry());
    os_create_combobox(page, _HOME_SORT, CBS_DROPDOWNLIST, x0 + label, y0 + 189, wide);
    _options_home_fill_sorts(page);
    _options_combo_select(page, _HOME_SORT, _options_home_sort_entry(home_sort, sort, sort_ascending));
    os_create_combobox(page, _HOME_VIEW, CBS_DROPDOWNLIST, x0 + label, y0 + 216, wide);
    _options_home_fill_views(page);
    _options_combo_select(page, _HOME_VIEW, _options_home_view_entry(home_view, view, thumbnail_size));

    // Index, then its file list and server rows.
    _options_add_combo(o, page, _HOME_INDEX, 0, _home_index_items, 4, x0 + label, y0 + 243,
                       _options_list_width(o, _home_index_items, 4));
    _options_combo_select(page, _HOME_INDEX, _options_home_index_entry(home_index, index));
    constexpr int file_row = 271, server_row = 299;
    int browse = _options_button_width(o, ui_text(_HOME_BROWSE_TEXT));
    os_create_static(page, _HOME_FILE_LIST_LABEL, ui_text(OPTIONS_TEXT_HOME_FILE_LIST_LABEL), 0, x0,
                     y0 + file_row + 3, label);
    HWND file_list =
        os_create_edit(page, _HOME_FILE_LIST, home_index ? index_file_list : "", ES_AUTOHSCROLL, 1,
                       x0 + label, y0 + file_row, width - label - browse - _OPTIONS_LABEL_GAP);
    os_edit_force_ltr(file_list);
    os_create_button(page, _HOME_BROWSE, 0, ui_text(_HOME_BROWSE_TEXT), x0 + width - browse,
                     y0 + file_row - 1, browse);
    int link = _options_list_width(o, _home_link_items, 4);
    int link_label = 0;
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_HOME_LINK_TYPE), &link_label);
    link_label += _OPTIONS_LABEL_GAP;
    os_create_static(page, _HOME_CTP_SERVER_LABEL, ui_text(OPTIONS_TEXT_HOME_CTP_SERVER_LABEL), 0, x0,
                     y0 + server_row + 3, label);
    // The edit takes what the other parts leave. With width 400, label 80, link label 50 and link
    // list 100 it is 164 wide and ends at 244, the link label starts at 250 and the list at 300.
    os_create_edit(page, _HOME_CTP_SERVER, home_index ? index_ctp_server : "", ES_AUTOHSCROLL, 1, x0 + label,
                   y0 + server_row, width - label - link - link_label - _OPTIONS_LABEL_GAP);
    os_create_static(page, _HOME_LINK_TYPE_LABEL, ui_text(OPTIONS_TEXT_HOME_LINK_TYPE), 0,
                     x0 + width - link - link_label, y0 + server_row + 4, link_label);
    HWND link_combo = _options_add_combo(o, page, _HOME_LINK_TYPE, 0, _home_link_items, 4, x0 + width - link,
                                         y0 + server_row, link);
    os_combo_force_ltr(link_combo);
    _options_combo_select(page, _HOME_LINK_TYPE, _options_home_link_entry(index_link_type));

    const options_tooltip_row tips[] = {{_HOME_SEARCH, OPTIONS_TEXT_HOME_TIP_SEARCH},
                                        {_HOME_CUSTOM_SEARCH, OPTIONS_TEXT_HOME_TIP_CUSTOM_SEARCH},
                                        {_HOME_FILTER, OPTIONS_TEXT_HOME_TIP_FILTER},
                                        {_HOME_SORT, OPTIONS_TEXT_HOME_TIP_SORT},
                                        {_HOME_VIEW, OPTIONS_TEXT_HOME_TIP_VIEW},
                                        {_HOME_INDEX, OPTIONS_TEXT_HOME_TIP_INDEX},
                                        {_HOME_FILE_LIST, OPTIONS_TEXT_HOME_TIP_FILE_LIST},
                                        {_HOME_BROWSE, OPTIONS_TEXT_HOME_TIP_BROWSE},
                                        {_HOME_CTP_SERVER, OPTIONS_TEXT_HOME_TIP_CTP_SERVER},
                                        {_HOME_LINK_TYPE, OPTIONS_TEXT_HOME_TIP_LINK_TYPE}};
    _options_add_tooltips(o, page, tips, sizeof(tips) / sizeof(tips[0]));
    _options_add_restore_defaults(o, page, _HOME_RESTORE, _HOME_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0, y0,
                                  width);
    // Reads the selections back from the controls, so it has to follow all of them, and it needs
    // the page already stored in o->page_windows.
    _options_home_page_update(o);
}

namespace {

void _options_home_browse(options_dialog *o, HWND page)
{
    // Two filters, each a name and a pattern, NUL-separated, the list ending in a second NUL.
    utf8_buf filter_text, initial, chosen;
    utf8_buf_init(&filter_text);
    utf8_buf_init(&initial);
    utf8_buf_init(&chosen);
    utf8_buf_printf(&filter_text, "%s (*.cfl)", ui_text(_HOME_CFL_NAME));
    // The NULs are part of the text, so a string length would stop at the first one. That is why
    // the dialog call also gets filter_text.len.
    utf8_buf_cat_char(&filter_text, 0);
    utf8_buf_cat_utf8(&filter_text, "*.cfl");
    utf8_buf_cat_char(&filter_text, 0);
    utf8_buf_cat_printf(&filter_text, "%s (*.*)", ui_text(_HOME_ALL_FILES));
    utf8_buf_cat_char(&filter_text, 0);
    utf8_buf_cat_utf8(&filter_text, "*.*");
    utf8_buf_cat_char(&filter_text, 0);
    utf8_buf_cat_char(&filter_text, 0);
    // The path now in the edit is handed over as the starting file, so browsing continues from the
    // current choice.
    os_dialog_item_get_text(page, _HOME_FILE_LIST, &initial);
    // If the user cancels or the dialog fails, the edit and the Apply button stay as they were.
    if (os_dialog_open_file(&chosen, o->window, ui_text(OPTIONS_TEXT_SELECT_FILE_LIST), initial.buf,
                            filter_text.buf, filter_text.len, 1, "cfl",
                            OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING)) {
        os_dialog_item_set_text(page, _HOME_FILE_LIST, chosen.buf);
        _options_enable_apply(o);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&initial);
    utf8_buf_kill(&filter_text);
}

}  // namespace

// Handles this page's ids and returns 1 for them, 0 for others. The combos share one path because
// a change to any of them needs the same two calls.
int _options_home_command(options_dialog *o, int id, int code)
{
    HWND page = o->page_windows[OPTIONS_PAGE_HOME];
    // The ranges cover 1100 to 1105 and 1107 to 1110. Id 1106 between them is the custom search
    // edit, which sends edit notifications and is handled below.
    if ((id >= _HOME_MATCH_CASE && id <= _HOME_SEARCH) || (id >= _HOME_FILTER && id <= _HOME_INDEX) ||
        id == _HOME_LINK_TYPE) {
        if (code == CBN_SELCHANGE) {
            _options_home_page_update(o);
            _options_enable_apply(o);
        }
        return 1;
    }
    switch (id) {
    case _HOME_CUSTOM_SEARCH:
    case _HOME_FILE_LIST:
    case _HOME_CTP_SERVER:
        if (code == EN_CHANGE) _options_enable_apply(o);
        return 1;
    case _HOME_BROWSE: _options_home_browse(o, page); return 1;
    case _HOME_RESTORE: {
        {
            // Unlike selecting a combo entry, setting an edit's text can send EN_CHANGE and so
            // come back into this function while the guard is held.
            options_building_guard building(o);
            for (int i = 0; i < _HOME_MATCH_COUNT; i++) _options_combo_select(page, _HOME_MATCH_CASE + i, 0);
            // The default is a custom search with empty text, so new windows start with an empty
            // search rather than the last one.
            _options_combo_select(page, _HOME_SEARCH, _HOME_CUSTOM_ENTRY);
            os_dialog_item_set_text(page, _HOME_CUSTOM_SEARCH, "");
            for (int combo : {_HOME_FILTER, _HOME_SORT, _HOME_VIEW}) _options_combo_select(page, combo, 0);
            _options_combo_select(page, _HOME_INDEX, _HOME_LOCAL_DATABASE_ENTRY);
            os_dialog_item_set_text(page, _HOME_FILE_LIST, "");
            os_dialog_item_set_text(page, _HOME_CTP_SERVER, "");
            _options_combo_select(page, _HOME_LINK_TYPE, _HOME_SERVER_LINK_ENTRY);
        }
        _options_home_page_update(o);
        _options_enable_apply(o);
        return 1;
    }
    }
    return 0;
}

namespace {

// Replaces the string behind setting with the edit's text and stores the new pointer there.
// Callers pass the address of the setting, since the block may move. An empty edit gives an empty
// string.
void _options_copy_edit(HWND page, int id, char **setting)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(page, id, &text);
    *setting = utf8_realloc_copy(*setting, text.buf ? text.buf : "");
    utf8_buf_kill(&text);
}

}  // namespace

// Stores the choices in the settings. "Use last" clears just the home flag and leaves the value
// itself, and a combo without a selection changes nothing.
void _options_home_read_back(options_dialog *o, HWND page, options_apply_run *)
{
    for (int i = 0; i < _HOME_MATCH_COUNT; i++)
        _options_home_match_read(_options_combo_entry(page, _HOME_MATCH_CASE + i), _home_matches[i].flag,
                                 _home_matches[i].value);

    int entry = _options_combo_entry(page, _HOME_SEARCH);
    // The edit is copied only for the custom choice. Under "use last" it may be empty or out of
    // date, and copying it would overwrite the real last search.
    if (entry == _HOME_CUSTOM_ENTRY) {
        _options_copy_edit(page, _HOME_CUSTOM_SEARCH, &search);
        home_search = 1;
    } else if (entry == 0) {
        home_search = 0;
    }

    entry = _options_combo_entry(page, _HOME_FILTER);
    // Clears the flag for any selected entry; the branch for real filters sets it again.
    if (entry >= 0) home_filter = 0;
    if (entry > 0) {
        // Fetches the name's offset stored by _options_home_fill_filters. CB_ERR is negative and
        // is refused below, before it is added to the pointer.
        LRESULT offset = SendDlgItemMessageW(page, _HOME_FILTER, CB_GETITEMDATA, (WPARAM)entry, 0);
        // A filter removed since the page was built leaves the stored choice as it was.
        search_filter *f = o->page_strings && offset >= 0 ? filter_find(o->page_strings + offset) : nullptr;
        if (f) filter = utf8_realloc_copy(filter, f->name);
        home_filter = 1;
    }

    entry = _options_combo_entry(page, _HOME_SORT);
    if (entry == 0) home_sort = 0;
    if (entry > 0) {
        // Also sets sort_ascending from the entry, so direction and column change together.
        int kind = _options_home_sort_kind(entry, &sort_ascending);
        sort = utf8_realloc_copy(sort, ui_column_get_ini_name(kind));
        home_sort = 1;
    }

    entry = _options_combo_entry(page, _HOME_VIEW);
    if (entry == 0) home_view = 0;
    if (entry == 1) {
        view = 0;
        home_view = 1;
    } else if (entry > 1) {
        view = 1;
        // The entry number is the size in steps, so entry 4 stores four times the step.
        thumbnail_size = OPTIONS_HOME_THUMBNAIL_STEP * entry;
        home_view = 1;
    }

    entry = _options_combo_entry(page, _HOME_INDEX);
    if (entry == 0) home_index = 0;
    if (entry > 0) {
        // The file list and the server are both stored for any fixed index, even when their edits
        // are disabled, so details of a source that is not selected are kept.
        _options_copy_edit(page, _HOME_FILE_LIST, &index_file_list);
        _options_copy_edit(page, _HOME_CTP_SERVER, &index_ctp_server);
        // Entries 1 to 3 become index 0 to 2, the reverse of _options_home_index_entry.
        index = (int8_t)(entry - 1);
        int link = _options_combo_entry(page, _HOME_LINK_TYPE);
        if (link >= 0) index_link_type = (int8_t)link;
        home_index = 1;
    }
}

// Enables the controls that fit the current choices, reading the combos and not the settings, so
// it also reflects changes not yet applied. Disabled controls keep their contents.
void _options_home_page_update(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_HOME];
    options_building_guard building(o);
    EnableWindow(GetDlgItem(page, _HOME_CUSTOM_SEARCH),
                 _options_combo_entry(page, _HOME_SEARCH) == _HOME_CUSTOM_ENTRY);
    // The file list entry enables its row, the server entry enables its own, and any other entry
    // or no selection leaves both disabled.
    int index_entry = _options_combo_entry(page, _HOME_INDEX);
    for (int id : {_HOME_FILE_LIST_LABEL, _HOME_FILE_LIST, _HOME_BROWSE})
        EnableWindow(GetDlgItem(page, id), index_entry == _HOME_FILE_LIST_ENTRY);
    for (int id : {_HOME_CTP_SERVER_LABEL, _HOME_CTP_SERVER, _HOME_LINK_TYPE_LABEL, _HOME_LINK_TYPE})
        EnableWindow(GetDlgItem(page, id), index_entry == _HOME_CTP_SERVER_ENTRY);
}
