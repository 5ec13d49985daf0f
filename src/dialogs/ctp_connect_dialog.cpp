/*
 * Runs a modal dialog that asks for a server's host, port, user, password and link type, then
 * shows that server in a window. The opener keeps a record on its stack and passes it as the
 * dialog's creation parameter, and the dialog procedure stores it as window user data. Filling the
 * controls, picking a remembered server and editing the host each end by updating the OK button.
 * OK checks and combines the fields into the record, and a refused port keeps the dialog open.
 * After the dialog has closed with result 1, the opener either points the given window at the
 * server or creates a new window for it.
 */
#include "dialogs/ctp_connect_dialog.h"

#include <windows.h>

#include <initializer_list>

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/format.h"
#include "base/list_item.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/ctp_connect_dialog_internal.h"
#include "dialogs/options.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/result_source.h"
#include "window/ui.h"

namespace {

constexpr int _CONNECT_HOST = 1000;
constexpr int _CONNECT_PORT = 1001;
constexpr int _CONNECT_USER = 1002;
constexpr int _CONNECT_PASSWORD = 1003;
constexpr int _CONNECT_LINK_TYPE = 1004;

constexpr int _CONNECT_TEXT_OK = 4;
constexpr int _CONNECT_TEXT_CANCEL = 1188;
constexpr int _CONNECT_TEXT_USER = 358;
constexpr int _CONNECT_TEXT_PASSWORD = 262;
constexpr int _CONNECT_TEXT_TITLE = 677;
constexpr int _CONNECT_TEXT_HOST = 678;
constexpr int _CONNECT_TEXT_PORT = 679;
constexpr int _CONNECT_TEXT_LINK_TYPE = 680;
// The order matters: a text's position, 0 to 3, is its combo box index and also the link type
// stored in the record and the history. _connect_ok accepts the same range, so a fifth entry needs
// its limit raised too.
constexpr int _connect_link_types[] = {681, 682, 683, 684};
constexpr int _CONNECT_TIP_HOST = 685;
constexpr int _CONNECT_TIP_PORT = 686;
constexpr int _CONNECT_TIP_USER = 687;
constexpr int _CONNECT_TIP_USER_EMPTY = 688;
constexpr int _CONNECT_TIP_PASSWORD = 689;
constexpr int _CONNECT_TIP_LINK_TYPE = 690;

// The port of the file-transfer protocol, taken when the port field is empty.
constexpr int32_t _CONNECT_DEFAULT_PORT = 21;
// An index into _connect_link_types, not a text number: 1 selects text 682.
constexpr int _CONNECT_DEFAULT_LINK_TYPE = 1;

// Lives on the stack of ctp_connect_dialog_open, so it outlives the dialog whose user data points
// to it.
struct _connect_dialog {
    // Null when there is no window to reuse; the dialog then has no owner and OK creates a new
    // window.
    ui_window *window;
    // Stays null when tooltips are switched off.
    HWND tooltip;
    // What OK decided, acted on once the dialog is gone.
    utf8_buf connect;
    int32_t link_type;
};

void _connect_tip(_connect_dialog *d, HWND dialog, int id, const char *text)
{
    if (d->tooltip) os_tooltip_add_dialog_item(d->tooltip, dialog, id, text);
}

void _connect_init(HWND dialog, _connect_dialog *d)
{
    constexpr int client_width = 320, client_height = 188, label_x = 12, label_gap = 6, field_right = 296;
    constexpr int port_width = 75, button_width = 75;
    os_window_center(d->window ? d->window->hwnd : nullptr, dialog, client_width, client_height);
    os_window_set_text(dialog, ui_text(_CONNECT_TEXT_TITLE));

    // One label width serves all rows, so the fields line up whatever the language. If the labels
    // measure 60, w becomes 66, the fields start at 78 and are 230 wide, ending at 308. That right
    // edge does not depend on w and matches the Cancel button's, 233 + 75.
    int w = 0;
    for (int text : {_CONNECT_TEXT_HOST, _CONNECT_TEXT_PORT, _CONNECT_TEXT_USER, _CONNECT_TEXT_PASSWORD,
                     _CONNECT_TEXT_LINK_TYPE})
        os_text_width_max_96(dialog, ui_text(text), &w);
    w += label_gap;
    int x = w + label_x, fw = field_right - w;

    os_create_static(dialog, 0, ui_text(_CONNECT_TEXT_HOST), SS_LEFTNOWORDWRAP, label_x, 16, w);
    HWND host =
        os_create_combobox(dialog, _CONNECT_HOST, CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_HASSTRINGS, x, 12, fw);
    os_create_static(dialog, 0, ui_text(_CONNECT_TEXT_PORT), SS_LEFTNOWORDWRAP, label_x, 42, w);
    os_create_number_edit(dialog, _CONNECT_PORT, _CONNECT_DEFAULT_PORT, 0, 0, 1, x, 39, port_width);
    os_create_static(dialog, 0, ui_text(_CONNECT_TEXT_USER), SS_LEFTNOWORDWRAP, label_x, 69, w);
    os_create_edit(dialog, _CONNECT_USER, "", 0, 1, x, 66, fw);
    os_create_static(dialog, 0, ui_text(_CONNECT_TEXT_PASSWORD), SS_LEFTNOWORDWRAP, label_x, 96, w);
    os_create_password_edit(dialog, _CONNECT_PASSWORD, "", 0, x, 93, fw);
    os_create_static(dialog, 0, ui_text(_CONNECT_TEXT_LINK_TYPE), SS_LEFTNOWORDWRAP, label_x, 124, w);
    HWND link = os_create_combobox(dialog, _CONNECT_LINK_TYPE, CBS_DROPDOWNLIST, x, 120, fw);
    os_combo_force_ltr(link);
    // Added in array order to a list without CBS_SORT, so that the selected index can be used
    // directly as the link type.
    for (int text : _connect_link_types) os_combo_add_string(dialog, _CONNECT_LINK_TYPE, ui_text(text));
    SendMessageW(link, CB_SETCURSEL, _CONNECT_DEFAULT_LINK_TYPE, 0);
    os_create_button(dialog, IDOK, BS_DEFPUSHBUTTON | WS_GROUP, ui_text(_CONNECT_TEXT_OK), 152, 153,
                     button_width);
    os_create_button(dialog, IDCANCEL, 0, ui_text(_CONNECT_TEXT_CANCEL), 233, 153, button_width);

    // The most recent server first.
    for (config_connect_history *entry = config_connect_history_tail; entry; entry = entry->prev) {
        int item = os_combo_add_string(dialog, _CONNECT_HOST, entry->host);
        // The item holds a pointer to the history entry itself, not a copy, so the entry must stay
        // alive while a selection can still read it. A negative item means the add failed and
        // there is nothing to attach to.
        if (item >= 0) SendMessageW(host, CB_SETITEMDATA, (WPARAM)item, (LPARAM)entry);
    }
    SetFocus(host);

    if (tooltips) {
        d->tooltip = os_tooltip_create();
        _connect_tip(d, dialog, _CONNECT_HOST, ui_text(_CONNECT_TIP_HOST));
        _connect_tip(d, dialog, _CONNECT_PORT, ui_text(_CONNECT_TIP_PORT));
        utf8_buf user_tip;
        utf8_buf_init(&user_tip);
        utf8_buf_printf(&user_tip, "%s\n%s", ui_text(_CONNECT_TIP_USER), ui_text(_CONNECT_TIP_USER_EMPTY));
        _connect_tip(d, dialog, _CONNECT_USER, user_tip.buf);
        utf8_buf_kill(&user_tip);
        _connect_tip(d, dialog, _CONNECT_PASSWORD, ui_text(_CONNECT_TIP_PASSWORD));
        _connect_tip(d, dialog, _CONNECT_LINK_TYPE, ui_text(_CONNECT_TIP_LINK_TYPE));
    }

    // CB_SETCURSEL sends no CBN_SELCHANGE, so the fields are filled by a direct call. Without
    // history the host starts empty and OK starts disabled.
    if (config_connect_history_tail) {
        SendMessageW(host, CB_SETCURSEL, 0, 0);
        _ctp_connect_dialog_host_selected(dialog);
    } else {
        _ctp_connect_dialog_update_ok(dialog);
    }
}

// The port a text names: its leading digits, saturated so that no long number wraps into a valid
// port; 0 (refused) when it names none.
uint64_t _connect_port_value(const char *text)
{
    return *text >= '0' && *text <= '9' ? parse_u64(text) : 0;
}

int _connect_port_ok(uint64_t port)
{
    // The upper limit is tested in 64 bits before the cast: 4294967317, which is 2^32 + 21, would
    // otherwise narrow to 21 and pass.
    return port <= (uint64_t)ENDPOINT_PORT_MAX && endpoint_port_is_valid((int32_t)port);
}

// OK: 1 when the dialog may close, with the connect text and link type in the record.
int _connect_ok(HWND dialog, _connect_dialog *d)
{
    utf8_buf host_text, user, password, port_text, host, host_user, host_password;
    for (utf8_buf *b : {&host_text, &user, &password, &port_text, &host, &host_user, &host_password})
        utf8_buf_init(b);
    os_dialog_item_get_text(dialog, _CONNECT_HOST, &host_text);
    os_dialog_item_get_text(dialog, _CONNECT_USER, &user);
    os_dialog_item_get_text(dialog, _CONNECT_PASSWORD, &password);
    os_dialog_item_get_text(dialog, _CONNECT_PORT, &port_text);
    uint32_t link = os_combo_get_selection(dialog, _CONNECT_LINK_TYPE, nullptr);
    // The value is unsigned, so a -1 for no selection is far above 3 and falls back to the
    // default.
    int32_t link_type = link <= 3 ? (int32_t)link : _CONNECT_DEFAULT_LINK_TYPE;

    // A port outside 1..65535 would reach the connection as another port, so it is refused here,
    // whether typed in its field or after the host.
    uint64_t field_port =
        port_text.len ? _connect_port_value(port_text.buf) : (uint64_t)_CONNECT_DEFAULT_PORT;
    int32_t port = 0;
    // The field's port is checked first, so its narrowing cast is in range and a bad one stops the
    // parse from running at all.
    int ok = _connect_port_ok(field_port) &&
             utf8_parse_user_host_port(host_text.buf, &host, &port, (int32_t)field_port, &host_user,
                                       &host_password);
    if (!ok) {
        options_port_refused_box(dialog, ui_text(_CONNECT_TEXT_TITLE));
    } else {
        // The user and password fields win; what was found in the host text only fills a field
        // left empty.
        if (!user.len) utf8_buf_copy_utf8(&user, host_user.buf);
        if (!password.len) utf8_buf_copy_utf8(&password, host_password.buf);
        // Reached only for an accepted port, so a refused attempt leaves no history entry. The
        // password is not passed on.
        config_connect_history_add(host.buf, port, user.buf, link_type);
        utf8_buf_format_user_host_port(&d->connect, user.buf, password.buf, host.buf, (uint32_t)port);
        d->link_type = link_type;
    }
    for (utf8_buf *b : {&host_text, &user, &password, &port_text, &host, &host_user, &host_password})
        utf8_buf_kill(b);
    return ok;
}

}  // namespace

// Tests only that the host text is not empty; the port is judged when OK is pressed.
void _ctp_connect_dialog_update_ok(HWND dialog)
{
    utf8_buf host;
    utf8_buf_init(&host);
    os_dialog_item_get_text(dialog, _CONNECT_HOST, &host);
    if (host.len)
        os_dialog_item_enable(dialog, IDOK);
    else
        os_dialog_item_disable(dialog, IDOK);
    utf8_buf_kill(&host);
}

// Copies the chosen entry's port, user and link type into the fields and leaves the password field
// alone. With no list item selected only the OK button is updated.
void _ctp_connect_dialog_host_selected(HWND dialog)
{
    LRESULT item = SendDlgItemMessageW(dialog, _CONNECT_HOST, CB_GETCURSEL, 0, 0);
    if (item >= 0) {
        auto *entry = (config_connect_history *)SendDlgItemMessageW(dialog, _CONNECT_HOST, CB_GETITEMDATA,
                                                                    (WPARAM)item, 0);
        // CB_GETITEMDATA reports failure as CB_ERR, which is -1 and not null, so both are ruled
        // out before the pointer is followed.
        if (entry && entry != (config_connect_history *)CB_ERR) {
            SetDlgItemInt(dialog, _CONNECT_PORT, (UINT)entry->port, FALSE);
            os_dialog_item_set_text(dialog, _CONNECT_USER, entry->username ? entry->username : "");
            SendDlgItemMessageW(dialog, _CONNECT_LINK_TYPE, CB_SETCURSEL, (WPARAM)entry->link_type, 0);
        }
    }
    _ctp_connect_dialog_update_ok(dialog);
}

INT_PTR CALLBACK _ctp_connect_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        os_window_set_user_data(dialog, (void *)lparam);
        _connect_init(dialog, (_connect_dialog *)lparam);
        // The focus was given to the host box.
        return 0;
    }
    auto *d = (_connect_dialog *)os_window_get_user_data(dialog);
    // Messages that arrive before WM_INITDIALOG find no record yet and get the default handling.
    if (!d || message != WM_COMMAND) return 0;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    switch (id) {
    case _CONNECT_HOST:
        if (code == CBN_SELCHANGE) {
            // The edit takes the chosen item's text only after the notification.
            LRESULT item = SendDlgItemMessageW(dialog, _CONNECT_HOST, CB_GETCURSEL, 0, 0);
            if (item >= 0) {
                utf8_buf text;
                utf8_buf_init(&text);
                os_combo_get_item_text(dialog, _CONNECT_HOST, &text, (int)item);
                // Must come before the call below, which reads the edit text to decide whether OK
                // is enabled; otherwise it would judge the previous text.
                os_dialog_item_set_text(dialog, _CONNECT_HOST, text.buf);
                utf8_buf_kill(&text);
            }
            _ctp_connect_dialog_host_selected(dialog);
        } else if (code == CBN_EDITCHANGE) {
            _ctp_connect_dialog_update_ok(dialog);
        }
        return 1;
    case IDOK:
        if (_connect_ok(dialog, d)) EndDialog(dialog, 1);
        return 1;
    // Esc and the close box arrive here too. Result 0 makes the opener ignore the record.
    case IDCANCEL: EndDialog(dialog, 0); return 1;
    }
    return 0;
}

void ctp_connect_dialog_open(ui_window *window)
{
    _connect_dialog d = {};
    d.window = window;
    utf8_buf_init(&d.connect);
    d.link_type = _CONNECT_DEFAULT_LINK_TYPE;
    INT_PTR result = os_dialog_box(window ? window->hwnd : nullptr, 0, _ctp_connect_dialog_proc, (LPARAM)&d);
    // Done after OK and Cancel alike, since the dialog procedure never destroys the tooltip
    // itself.
    if (d.tooltip) DestroyWindow(d.tooltip);
    // Only OK gives 1, so a cancelled dialog or one that could not be created changes nothing.
    if (result == 1) {
        if (window) {
            result_source_set_ctp_server(window, d.connect.buf, d.link_type, 1);
        } else {
            // A new window takes its server through the same options record a command line would
            // fill. The record is freed as soon as ui_create returns.
            auto *options = (cmdline_options *)mem_alloc(sizeof(cmdline_options));
            cmdline_options_init(options);
            options->connect = utf8_realloc_copy(options->connect, d.connect.buf);
            options->link_type = d.link_type;
            ui_create(nullptr, options, SW_SHOWNORMAL);
            cmdline_options_free(options);  // also frees the record
        }
    }
    utf8_buf_kill(&d.connect);
}
