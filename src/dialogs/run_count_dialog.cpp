/*
 * Asks for one number in a small modal dialog and sets it as the run count of the selected
 * results. The opener keeps the dialog's record on its stack and passes it as the creation
 * parameter; the dialog procedure stores it as the window's user data, where later messages find
 * it. The edit is read only on OK, when its text is parsed into a count, so Cancel changes no
 * count.
 */
#include "dialogs/run_count_dialog.h"

#include <windows.h>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/format.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/run_count_dialog_internal.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/result_source.h"
#include "window/ui_nav.h"
#include "window/ui_window.h"

namespace {

constexpr int RUN_COUNT_TEXT_TITLE = 569;
constexpr int RUN_COUNT_TEXT_LABEL = 570;
constexpr int RUN_COUNT_TEXT_TOOLTIP = 571;
constexpr int RUN_COUNT_TEXT_OK = 4;
constexpr int RUN_COUNT_TEXT_CANCEL = 1188;

constexpr int RUN_COUNT_EDIT = 1000;

struct _run_count_dialog {
    ui_window *window;
    HWND tooltip;
};

INT_PTR CALLBACK _run_count_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Messages that arrive before WM_INITDIALOG find no record here, so only code that runs after
    // it may use this value.
    auto *record = (_run_count_dialog *)os_window_get_user_data(dialog);
    switch (message) {
    case WM_INITDIALOG: {
        record = (_run_count_dialog *)lparam;
        os_window_set_user_data(dialog, record);
        ui_window *window = record->window;
        // The focused result when it is one of the selected, else the first selected one.
        int32_t shown = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        if (shown < 0 || !result_source_is_result_selected(window, shown))
            shown = result_source_get_selection_result_index(window, 0);
        uint32_t count = shown >= 0 ? result_source_get_result_run_count(window, shown) : 0;

        os_window_center(GetParent(dialog), dialog, 200, 80);
        os_window_set_text(dialog, ui_text(RUN_COUNT_TEXT_TITLE));
        int label = 0;
        os_text_width_max_96(dialog, ui_text(RUN_COUNT_TEXT_LABEL), &label);
        // The gap after the label. The edit starts at label + 12 and is 176 - label wide, so it
        // ends at 188 for any label, level with Cancel (113 + 75): a text width of 60 gives 66, an
        // edit at 78 and a width of 110.
        label += 6;
        os_create_static(dialog, -1, ui_text(RUN_COUNT_TEXT_LABEL), SS_LEFTNOWORDWRAP, 12, 15, label);
        HWND edit =
            os_create_number_edit(dialog, RUN_COUNT_EDIT, count, 0, 0, 1, label + 12, 12, 176 - label);
        os_create_button(dialog, IDOK, BS_DEFPUSHBUTTON | WS_GROUP, ui_text(RUN_COUNT_TEXT_OK), 32, 45, 75);
        os_create_button(dialog, IDCANCEL, 0, ui_text(RUN_COUNT_TEXT_CANCEL), 113, 45, 75);
        SetFocus(edit);
        // Selects the whole number, so that typing replaces it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
        if (tooltips) {
            record->tooltip = os_tooltip_create();
            os_tooltip_add_dialog_item(record->tooltip, dialog, RUN_COUNT_EDIT,
                                       ui_text(RUN_COUNT_TEXT_TOOLTIP));
        }
        // FALSE keeps the focus set above; TRUE would let the dialog manager choose the control.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            utf8_buf text;
            utf8_buf_init(&text);
            os_dialog_item_get_text(dialog, RUN_COUNT_EDIT, &text);
            result_source_set_selection_run_count(record->window, 0, _run_count_dialog_parse(text.buf));
            utf8_buf_kill(&text);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

// Reads the leading digits and stops at the first other character: "12a" gives 12, an empty text
// 0.
uint32_t _run_count_dialog_parse(const char *text)
{
    // 64 bits hold the step past the limit: 4294967296 is seen as too large instead of wrapping to
    // 0.
    uint64_t value = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (uint64_t)(*p - '0');
        // Saturated once past the largest count, so a long digit string never wraps.
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return (uint32_t)value;
}

void run_count_dialog_open(ui_window *window)
{
    if (result_source_get_selection_count(window) > 0) {
        _run_count_dialog record = {window, nullptr};
        os_dialog_box(window->hwnd, 0, _run_count_dialog_proc, (LPARAM)&record);
        // Still null when tooltips are off.
        if (record.tooltip) DestroyWindow(record.tooltip);
    }
    // Reached after OK, after Cancel and with nothing selected alike.
    search_history_add(window->search ? window->search : "");
    ui_goto_history_add(window);
}
