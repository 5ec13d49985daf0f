// Options pages 16 "CTP/FTP Server" and 17 "HTTP Server": whether each server runs, where it
// listens, its login, its log and file download. The two pages are one implementation driven by a
// table of what differs between them.
#include <windows.h>
#include <commdlg.h>
#include <cstdint>
#include <initializer_list>

#include "services/config_keys.h"
#include "base/format.h"
#include "base/list_item.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "net/ctp_server.h"
#include "net/http_server.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_shell.h"
#include "os/os_window.h"

namespace {

// Counted in KB, the unit of the size edit. Restore defaults puts 4096 there, and _options_kb_read
// turns it into 4194304 bytes for the setting.
constexpr int _SERVER_LOG_SIZE_DEFAULT_KB = 4096;
constexpr int _SERVER_TIP_PORT = 656;
constexpr int _SERVER_TEXT_SELECT_LOG = 1097;
constexpr int _SERVER_TEXT_SELECT_DEFAULT = 1087;
constexpr int _SERVER_TEXT_BROWSE = 1083;
constexpr int _SERVER_TEXT_TEXT_FILES = 112;
constexpr int _SERVER_TEXT_ALL_FILES = 113;
constexpr int _SERVER_CAPTION = 0;
// Each %c is filled with a 0 argument by _server_filter, which puts a NUL into the text at that
// point. This format takes two names and five zeros, and the argument list there must keep the
// same order.
constexpr const char *_SERVER_TEXT_FILTER = "%s (*.txt)%c*.txt%c%s (*.*)%c*.*%c%c";
constexpr const char *_SERVER_ALL_FILTER = "%s (*.*)%c*.*%c%c";

// Everything in which the two pages differ. Text ids of 0 and control ids of 0 are rows the page
// does not have (the CTP page has no home folder or default page).
struct _server_page {
    // Indexes both o->page_windows and _options_pages, so it must be the page's own number and not
    // its position in _server_pages.
    int page;
    // Control ids.
    int enable, bindings_label, bindings, port_label, port, user_label, user, password_label, password;
    int logging, log_label, log_file, log_select, size_label, size, kb_label, download, restore;
    int home_label, home, home_browse, default_label, default_page, default_select;
    // Texts.
    int enable_text, bindings_text, port_text, user_text, password_text, logging_text, log_label_text;
    int select_text, size_text, download_text, restore_text;
    // Tooltips.
    int enable_tip, bindings_tip, user_tip, password_tip, logging_tip, log_file_tip, log_select_tip, size_tip,
        download_tip, restore_tip, home_tip, home_browse_tip, default_tip, default_select_tip;
    int log_title;
    const char *default_log;  // below the data folder, without ".txt"
    // Read only by _server_restore_defaults. The port edit is otherwise filled from *port_setting.
    int32_t default_port;
    // Settings.
    int8_t *enabled;
    // The setting pointers hold the addresses of the server's own variables, so _server_build
    // shows the live values and _server_read_back writes straight into them. For strings this
    // needs char **, because the stored pointer itself is replaced.
    char **bindings_setting;
    int32_t *port_setting;
    char **user_setting;
    char **password_setting;
    int8_t *logging_setting;
    char **log_file_setting;
    int32_t *log_size_setting;
    int8_t *download_setting;
    char **home_setting;
    char **default_page_setting;
    // Called by _server_read_back once the settings are stored; a return of 0 counts as failure
    // and clears the result of the apply run.
    int (*apply)(HWND owner);
    // Controls enabled by the Enable box, and those that also need "Enable logging".
    int on_enable[16];
    // Unused tail entries of both arrays are zero, and _server_enable skips them, so no count is
    // kept. The CTP page fills 10 of the 16 slots above and 6 of these 8; the HTTP page uses all
    // 16, so another control there needs a larger array.
    int on_logging[8];
};

// The initializers are positional, so a field added to or moved in _server_page must change at the
// same place in both entries. A row the page lacks needs 0 for its ids, texts and tips, and
// nullptr for its setting. The Enable box and the restore button are in neither enable list, so
// they stay usable while the server is off.
const _server_page _server_pages[] = {
    {OPTIONS_PAGE_CTP_SERVER,
     1273,
     1274,
     1275,
     1278,
     1279,
     1280,
     1281,
     1282,
     1283,
     1276,
     1287,
     1284,
     1285,
     1288,
     1286,
     1289,
     1277,
     1290,
     0,
     0,
     0,
     0,
     0,
     0,
     1156,
     1094,
     260,
     358,
     262,
     268,
     270,
     _SERVER_TEXT_SELECT_LOG,
     1096,
     352,
     1098,
     1157,
     1095,
     657,
     658,
     659,
     660,
     661,
     662,
     663,
     1099,
     0,
     0,
     0,
     0,
     277,
     "Logs\\CTP_Server_Log",
     21,
     &ctp_server_enabled,
     &ctp_server_bindings,
     &ctp_server_port,
     &ctp_server_username,
     &ctp_server_password,
     &ctp_server_logging_enabled,
     &ctp_server_log_file_name,
     &ctp_server_log_max_size,
     &ctp_server_allow_file_download,
     nullptr,
     nullptr,
     ctp_server_apply_settings,
     {1274, 1275, 1276, 1277, 1278, 1279, 1280, 1281, 1282, 1283},
     {1284, 1285, 1286, 1287, 1288, 1289}},
    {OPTIONS_PAGE_HTTP_SERVER,
     1291,
     1312,
     1313,
     1302,
     1303,
     1308,
     1309,
     1310,
     1311,
     1292,
     1305,
     1294,
     1295,
     1306,
     1304,
     1307,
     1293,
     1314,
     1296,
     1297,
     1298,
     1299,
     1300,
     1301,
     1158,
     1077,
     278,
     280,
     282,
     284,
     286,
     1080,
     1089,
     350,
     1090,
     1159,
     1078,
     664,
     665,
     666,
     667,
     668,
     669,
     670,
     1091,
     671,
     672,
     673,
     674,
     293,
     "Logs\\HTTP_Server_Log",
     80,
     &http_server_enabled,
     &http_server_bindings,
     &http_server_port,
     &http_server_username,
     &http_server_password,
     &http_server_logging_enabled,
     &http_server_log_file_name,
     &http_server_log_max_size,
     &http_server_allow_file_download,
     &http_server_home,
     &http_server_default_page,
     http_server_apply_settings,
     {1292, 1293, 1296, 1297, 1298, 1299, 1300, 1301, 1302, 1303, 1308, 1309, 1310, 1311, 1312, 1313},
     {1294, 1295, 1304, 1305, 1306, 1307}},
};

// Relies on the CTP entry being first in the table. Every page number other than
// OPTIONS_PAGE_CTP_SERVER yields the HTTP entry, so callers must pass one of the two.
const _server_page &_server_desc(int page)
{
    return page == OPTIONS_PAGE_CTP_SERVER ? _server_pages[0] : _server_pages[1];
}

// _server_build receives the page as an argument, but the update it ends with finds it through
// this slot, so page_windows must be filled before the page is built.
HWND _server_window(options_dialog *o, const _server_page &d)
{
    return o->page_windows[d.page];
}

// An id of 0 stands for an absent control or an unused array slot and is ignored.
void _server_enable(HWND page, int id, int on)
{
    if (id) _options_item_enable(page, id, on);
}

// Only the enabled state changes here, not the check marks. With logging checked and Enable
// cleared, the logging box is greyed but keeps its mark, so checking Enable again brings the log
// controls back as they were.
void _server_page_update(options_dialog *o, const _server_page &d)
{
    HWND page = _server_window(o, d);
    int on = _options_is_checked(page, d.enable);
    // Log controls need both boxes: Enable on with logging off gives on = 1 and logging = 0, so
    // the logging box itself can be used while the log file and size rows cannot.
    int logging = on && _options_is_checked(page, d.logging);
    for (int id : d.on_enable) _server_enable(page, id, on);
    for (int id : d.on_logging) _server_enable(page, id, logging);
}

// Does nothing when either the control or the tooltip text is absent, so table entries of 0 need
// no check by the caller.
void _server_tip(options_dialog *o, HWND page, int id, int text)
{
    if (id && text) _options_add_tooltip(o, page, id, ui_text(text));
}

// A text edit with its tooltip; file and folder edits read left to right in any interface.
void _server_edit(options_dialog *o, HWND page, int id, const char *text, DWORD style, int ltr, int tip,
                  int x, int y, int width)
{
    // A string setting may be null, which is shown as an empty edit.
    HWND edit = os_create_edit(page, id, text ? text : "", style, 1, x, y, width);
    if (ltr) os_edit_force_ltr(edit);
    _server_tip(o, page, id, tip);
}

// Lays out the page from top to bottom at fixed offsets from y0, with column widths measured from
// the texts in the current interface language. Rows are created in tab order. The controls show
// the stored settings, and the enabled states are worked out at the end.
void _server_build(options_dialog *o, const _server_page &d, HWND page, int x0, int y0, int width)
{
    constexpr int label_gap = 6, button_gap = 6, port_width = 75, kb_gap = 82;
    int label_texts[] = {d.bindings_text, d.port_text, d.user_text, d.password_text};
    int lw = 0;
    // One width is carried through all four labels, so that the edits beside them start in a
    // single column at x0 + lw. The gap is added after the loop, once and not per label.
    for (int text : label_texts) os_text_width_max_96(o->window, ui_text(text), &lw);
    lw += label_gap;
    // The file buttons are as wide on both pages.
    int bw = 0;
    // Both pages' log selection texts, 1097 and 1080, are measured whichever page is being built;
    // measuring only d.select_text would let the widths differ between the pages.
    for (int text : {_SERVER_TEXT_SELECT_LOG, 1080, _SERVER_TEXT_SELECT_DEFAULT, _SERVER_TEXT_BROWSE})
        bw = bw > _options_button_width(o, ui_text(text)) ? bw : _options_button_width(o, ui_text(text));
    int mw = 0;
    os_text_width_max_96(o->window, ui_text(d.size_text), &mw);
    mw += label_gap;

    _options_add_checkbox(o, page, d.enable, d.enable_text, d.enable_tip, x0, y0, width, *d.enabled != 0);
    os_create_static(page, d.bindings_label, ui_text(d.bindings_text), 0, x0, y0 + 24, lw);
    _server_edit(o, page, d.bindings, *d.bindings_setting, WS_GROUP, 0, d.bindings_tip, x0 + lw, y0 + 21,
                 width - lw);
    os_create_static(page, d.port_label, ui_text(d.port_text), 0, x0, y0 + 51, lw);
    os_create_number_edit(page, d.port, (uint32_t)*d.port_setting, 0, 0, 1, x0 + lw, y0 + 48, port_width);
    _server_tip(o, page, d.port, _SERVER_TIP_PORT);
    os_create_static(page, d.user_label, ui_text(d.user_text), 0, x0, y0 + 78, lw);
    _server_edit(o, page, d.user, *d.user_setting, d.home ? WS_GROUP : 0, 0, d.user_tip, x0 + lw, y0 + 75,
                 width - lw);
    os_create_static(page, d.password_label, ui_text(d.password_text), 0, x0, y0 + 105, lw);
    os_create_password_edit(page, d.password, *d.password_setting ? *d.password_setting : "", 0, x0 + lw,
                            y0 + 102, width - lw);
    _server_tip(o, page, d.password, d.password_tip);
    _options_add_checkbox(o, page, d.logging, d.logging_text, d.logging_tip, x0, y0 + 129, width,
                          *d.logging_setting != 0);
    os_create_static(page, d.log_label, ui_text(d.log_label_text), 0, x0, y0 + 150, width);
    _server_edit(o, page, d.log_file, *d.log_file_setting, WS_GROUP, 1, d.log_file_tip, x0, y0 + 169,
                 width - bw - button_gap);
    os_create_button(page, d.log_select, 0, ui_text(d.select_text), x0 + width - bw, y0 + 168, bw);
    _server_tip(o, page, d.log_select, d.log_select_tip);
    os_create_static(page, d.size_label, ui_text(d.size_text), 0, x0, y0 + 200, mw);
    // The setting is in bytes and the edit in KB. The cast to uint32_t comes first so that a value
    // with the top bit set is not sign-extended: a stored -2147483648 is taken as 2147483648 bytes
    // and shown as 2097152 KB, not as a huge 64-bit number.
    os_create_number_edit(page, d.size, _options_kb_shown((uint64_t)(uint32_t)*d.log_size_setting), 0, 1, 1,
                          x0 + mw, y0 + 197, port_width);
    _server_tip(o, page, d.size, d.size_tip);
    os_create_static(page, d.kb_label, ui_text(114), 0, x0 + mw + kb_gap, y0 + 200, mw);
    // Without the home folder and default page rows the download box takes the place where they
    // would begin, at 224. With them it moves to 318, below the default page edit at 290.
    int download_row = 224;
    if (d.home) {
        os_create_static(page, d.home_label, ui_text(1081), 0, x0, y0 + 224, width);
        _server_edit(o, page, d.home, *d.home_setting, WS_GROUP, 1, d.home_tip, x0, y0 + 243,
                     width - bw - button_gap);
        os_create_button(page, d.home_browse, 0, ui_text(_SERVER_TEXT_BROWSE), x0 + width - bw, y0 + 242, bw);
        _server_tip(o, page, d.home_browse, d.home_browse_tip);
        os_create_static(page, d.default_label, ui_text(1085), 0, x0, y0 + 271, width);
        _server_edit(o, page, d.default_page, *d.default_page_setting, WS_GROUP, 1, d.default_tip, x0,
                     y0 + 290, width - bw - button_gap);
        os_create_button(page, d.default_select, 0, ui_text(_SERVER_TEXT_SELECT_DEFAULT), x0 + width - bw,
                         y0 + 289, bw);
        _server_tip(o, page, d.default_select, d.default_select_tip);
        download_row = 318;
    }
    _options_add_checkbox(o, page, d.download, d.download_text, d.download_tip, x0, y0 + download_row, width,
                          *d.download_setting != 0);
    _options_add_restore_defaults(o, page, d.restore, d.restore_text, d.restore_tip, x0, y0, width);
    // Must come last, since it reads the two check boxes and enables or disables controls created
    // above.
    _server_page_update(o, d);
}

// "Text (*.txt)", "*.txt", ... as the common dialogs want them: NUL-separated, with a final NUL.
int _server_filter(utf8_buf *out, const char *format, int first, int second)
{
    // The argument count has to match the format: a second name goes with the two-entry filter,
    // and second = 0 with the one-entry filter and its three zeros. The returned length is passed
    // to the dialog because the text contains NULs, so a string length taken from it would stop
    // after the first name.
    if (second) return utf8_buf_printf(out, format, ui_text(first), 0, 0, ui_text(second), 0, 0, 0);
    return utf8_buf_printf(out, format, ui_text(first), 0, 0, 0);
}

// Works on the edit and not on the setting: the dialog starts from what is typed now, even if not
// yet applied, and the choice goes back into the edit. The setting changes only in
// _server_read_back. If the dialog returns 0, the edit keeps its text.
void _server_select_log(options_dialog *o, const _server_page &d)
{
    HWND page = _server_window(o, d);
    utf8_buf text, initial, filter, chosen;
    utf8_buf_init(&text);
    utf8_buf_init(&initial);
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    os_dialog_item_get_text(page, d.log_file, &text);
    if (text.len)
        utf8_buf_path_resolve_data(&initial, text.buf);
    else
        utf8_buf_data_file_path(&initial, d.default_log, ".txt");
    int length =
        _server_filter(&filter, _SERVER_TEXT_FILTER, _SERVER_TEXT_TEXT_FILES, _SERVER_TEXT_ALL_FILES);
    if (os_dialog_save_file(&chosen, o->window, ui_text(d.log_title), initial.buf, filter.buf, length, 1,
                            "txt", nullptr))
        os_dialog_item_set_text(page, d.log_file, chosen.buf);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
    utf8_buf_kill(&initial);
    utf8_buf_kill(&text);
}

// Starts from the folder typed in the edit, or from "HTTP Server" when it is empty, resolved in
// the same way as a typed path. Reached only on a page whose home_browse is not 0, so d.home is a
// real control here.
void _server_browse_home(options_dialog *o, const _server_page &d)
{
    HWND page = _server_window(o, d);
    utf8_buf text, initial, chosen;
    utf8_buf_init(&text);
    utf8_buf_init(&initial);
    utf8_buf_init(&chosen);
    os_dialog_item_get_text(page, d.home, &text);
    utf8_buf_path_resolve_data(&initial, text.len ? text.buf : "HTTP Server");
    if (os_dialog_browse_folder(&chosen, o->window, ui_text(1092), initial.buf))
        os_dialog_item_set_text(page, d.home, chosen.buf);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&initial);
    utf8_buf_kill(&text);
}

void _server_select_default_page(options_dialog *o, const _server_page &d)
{
    HWND page = _server_window(o, d);
    utf8_buf text, initial, filter, chosen;
    utf8_buf_init(&text);
    utf8_buf_init(&initial);
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    os_dialog_item_get_text(page, d.default_page, &text);
    utf8_buf_path_resolve_data(&initial, text.len ? text.buf : "index.html");
    // Passing 0 as the second name selects the single "all files" entry.
    int length = _server_filter(&filter, _SERVER_ALL_FILTER, _SERVER_TEXT_ALL_FILES, 0);
    if (os_dialog_open_file(&chosen, o->window, ui_text(1093), initial.buf, filter.buf, length, 1, "html",
                            OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR))
        os_dialog_item_set_text(page, d.default_page, chosen.buf);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
    utf8_buf_kill(&initial);
    utf8_buf_kill(&text);
}

// Resets the controls only; the stored settings and the server stay as they are until the page is
// read back. The defaults are server off, logging and download on, empty texts, port 21 for CTP or
// 80 for HTTP, and a log of 4096 KB.
void _server_restore_defaults(options_dialog *o, const _server_page &d)
{
    HWND page = _server_window(o, d);
    {
        // The inner braces end the guard's life before _server_page_update and
        // _options_enable_apply run, so those two work outside the building state. Moving them
        // into the block would change that.
        options_building_guard building(o);
        CheckDlgButton(page, d.enable, BST_UNCHECKED);
        CheckDlgButton(page, d.logging, BST_CHECKED);
        CheckDlgButton(page, d.download, BST_CHECKED);
        // The CTP page has 0 for the home and default page ids, hence the check in the loop.
        for (int id : {d.bindings, d.user, d.password, d.log_file, d.home, d.default_page})
            if (id) os_dialog_item_set_text(page, id, "");
        SetDlgItemInt(page, d.port, (UINT)d.default_port, FALSE);
        SetDlgItemInt(page, d.size, _SERVER_LOG_SIZE_DEFAULT_KB, FALSE);
    }
    _server_page_update(o, d);
    _options_enable_apply(o);
}

// Returns 1 when the id belongs to this page and was dealt with, otherwise 0.
int _server_command(options_dialog *o, const _server_page &d, int id, int code)
{
    // Has to come before the comparisons: absent controls have id 0 in the table, so a command
    // with id 0 would otherwise match one of them on the CTP page.
    if (!id) return 0;
    // These two boxes also decide which other controls are usable, so the page is refreshed. The
    // download box below governs no other control and only enables Apply.
    if (id == d.enable || id == d.logging) {
        _server_page_update(o, d);
        _options_enable_apply(o);
        return 1;
    }
    if (id == d.download) {
        _options_enable_apply(o);
        return 1;
    }
    for (int edit : {d.bindings, d.port, d.user, d.password, d.log_file, d.size, d.home, d.default_page})
        if (edit && id == edit) {
            // Other notifications from the edits, such as focus changes, are still reported as
            // handled but must not enable Apply, as the text has not changed.
            if (code == EN_CHANGE) _options_enable_apply(o);
            return 1;
        }
    if (id == d.log_select) {
        _server_select_log(o, d);
        return 1;
    }
    if (d.home_browse && id == d.home_browse) {
        _server_browse_home(o, d);
        return 1;
    }
    if (d.default_select && id == d.default_select) {
        _server_select_default_page(o, d);
        return 1;
    }
    if (id == d.restore) {
        _server_restore_defaults(o, d);
        return 1;
    }
    return 0;
}

// Replaces the stored string with the edit's text. The result is assigned back because the copy
// may lie at a new address, and the copy is made before utf8_buf_kill releases the buffer it reads
// from.
void _server_read_text(HWND page, int id, char **setting)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(page, id, &text);
    *setting = utf8_realloc_copy(*setting, text.buf);
    utf8_buf_kill(&text);
}

// A checked box keeps another non-zero value the setting holds.
void _server_read_flag(HWND page, int id, int8_t *setting)
{
    // For example, a setting of 2 stays 2 while the box is checked, 0 becomes 1, and clearing the
    // box gives 0 in either case.
    if (!_options_is_checked(page, id))
        *setting = 0;
    else if (!*setting)
        *setting = 1;
}

// Stores the page's controls in the server settings and then applies them. The run's result is
// only ever cleared here and never set to success, so a failure noted earlier in the same run is
// kept.
void _server_read_back(options_dialog *o, const _server_page &d, HWND page, options_apply_run *run)
{
    // A port outside 1..65535 would silently become another one (or a random one) at the bind, so
    // it is refused; the port and the server stay as they are and the dialog stays open.
    uint64_t port = _options_get_number_saturated(page, d.port, UINT64_MAX);
    int port_ok = _options_port_valid(port);
    _server_read_text(page, d.bindings, d.bindings_setting);
    // The value is narrowed only after the range check, so nothing is lost in the cast. With a
    // refused port the old one remains in the setting.
    if (port_ok) *d.port_setting = (int32_t)port;
    _server_read_text(page, d.user, d.user_setting);
    _server_read_text(page, d.password, d.password_setting);
    _server_read_flag(page, d.logging, d.logging_setting);
    _server_read_flag(page, d.download, d.download_setting);
    _server_read_flag(page, d.enable, d.enabled);
    _server_read_text(page, d.log_file, d.log_file_setting);
    *d.log_size_setting = (int32_t)_options_kb_read(page, d.size);
    // On the CTP page home_setting and default_page_setting are nullptr, and reading into them
    // would dereference null.
    if (d.home) {
        _server_read_text(page, d.home, d.home_setting);
        _server_read_text(page, d.default_page, d.default_page_setting);
    }
    // Checked after the other fields are stored, so a bad port does not discard them. The return
    // skips apply, which leaves the server untouched, and result 0 reports the failure to the
    // caller.
    if (!port_ok) {
        options_port_refused_box(o->window, ui_text(_options_pages[d.page].name));
        run->result = 0;
        return;
    }
    // Every setting must be stored before this call, as apply receives only the owner window and
    // no values.
    if (!d.apply(o->window)) run->result = 0;
}

}  // namespace

void _options_item_enable(HWND page, int id, int on)
{
    if (on)
        os_dialog_item_enable(page, id);
    else
        os_dialog_item_disable(page, id);
}

// The upper bound is tested in 64 bits before the cast. Otherwise 4294967376, which is 2^32 + 80,
// would be cut to 80 and pass as valid. The short-circuit keeps such values away from
// endpoint_port_is_valid.
int _options_port_valid(uint64_t port)
{
    return port <= (uint64_t)ENDPOINT_PORT_MAX && endpoint_port_is_valid((int32_t)port);
}

void options_port_refused_box(HWND owner, const char *name)
{
    os_message_box(owner, MB_ICONERROR, ui_text(_SERVER_CAPTION), ui_text(OPTIONS_TEXT_PORT_RANGE), name);
}

// Gives 0 for 0, 1 for 1 to 1024 and 2 for 1025, so a small non-zero size is not shown as 0.
// Reading the shown value back can therefore enlarge a size that is not a whole number of KB: 1500
// bytes is shown as 2 and read as 2048.
uint64_t _options_kb_shown(uint64_t bytes)
{
    // Rounded up without the overflow of (bytes + 1023) / 1024.
    return bytes / 1024 + (bytes % 1024 ? 1 : 0);
}

// The limit is divided by 1024 before it is handed over, so that the product afterwards does not
// exceed OPTIONS_MAX_KB_BYTES. An entry of 4096 gives 4194304 bytes.
uint64_t _options_kb_read(HWND page, int id)
{
    return _options_get_number_saturated(page, id, OPTIONS_MAX_KB_BYTES / 1024) * 1024;
}

// This and the functions below give each page its own entry points without a table argument, by
// binding the shared code to the page's table entry. A change in the shared code therefore affects
// both pages.
void _options_ctp_server_page_update(options_dialog *o)
{
    _server_page_update(o, _server_desc(OPTIONS_PAGE_CTP_SERVER));
}

void _options_http_server_page_update(options_dialog *o)
{
    _server_page_update(o, _server_desc(OPTIONS_PAGE_HTTP_SERVER));
}

void _options_ctp_server_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    _server_build(o, _server_desc(OPTIONS_PAGE_CTP_SERVER), page, x0, y0, width);
}

// Passes on the shared handler's result: 1 for a control of this page, 0 for an id it does not
// know.
int _options_ctp_server_command(options_dialog *o, int id, int code)
{
    return _server_command(o, _server_desc(OPTIONS_PAGE_CTP_SERVER), id, code);
}

void _options_ctp_server_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    _server_read_back(o, _server_desc(OPTIONS_PAGE_CTP_SERVER), page, run);
}

// Unlike the CTP page, this one gets the home folder and default page rows, because its table
// entry has a non-zero home id.
void _options_http_server_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    _server_build(o, _server_desc(OPTIONS_PAGE_HTTP_SERVER), page, x0, y0, width);
}

int _options_http_server_command(options_dialog *o, int id, int code)
{
    return _server_command(o, _server_desc(OPTIONS_PAGE_HTTP_SERVER), id, code);
}

// Also stores the home folder and default page before the server's settings are applied. As on the
// CTP page, a refused port or a failed apply sets run->result to 0.
void _options_http_server_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    _server_read_back(o, _server_desc(OPTIONS_PAGE_HTTP_SERVER), page, run);
}
