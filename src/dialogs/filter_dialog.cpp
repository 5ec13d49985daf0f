/*
 * Runs the modal dialog that creates or edits one search filter, and the organiser that edits the
 * whole list. The opener's record picks the mode: with a filter set, OK rewrites that filter; with
 * only an organizer, OK appends to the organiser's working list; with neither, OK appends to the
 * global list and saves it. The organiser works on copies, so nothing done in it reaches the
 * global list before its own OK merges the working list back and saves. Open filter dialogs are
 * also linked in a file-wide list, through which the key hook finds the shortcut field to write
 * to.
 */
#include "dialogs/filter_dialog.h"

#include <cstring>
#include <utility>

#include "services/config_keys.h"
#include "services/list_file.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/dialog_file.h"
#include "dialogs/filter_dialog_internal.h"
#include "dialogs/list_organizer.h"
#include "dialogs/shortcut_field.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/ui_focus.h"
#include "window/ui_window.h"

namespace {

// The controls are placed by hand for this client width: a margin of 12 on both sides leaves the
// 376 used throughout _filter_dialog_create_controls.
constexpr int _FILTER_CLIENT_WIDE = 400;
constexpr int _FILTER_CLIENT_HIGH = 266;
constexpr int _FILTER_ORGANIZE_WIDE = 340;
constexpr int _FILTER_ORGANIZE_HIGH = 372;
constexpr int _FILTER_ORGANIZE_MIN_HIGH = 261;
constexpr int _FILTER_OK_TEXT = 4;
constexpr int _FILTER_CANCEL_TEXT = 1188;
// The all-files filter's localized name, shown while no name of the user's own is set.
constexpr int _FILTER_ALL_FILES_TEXT = 993;

constexpr list_organizer_ids _filter_organize_ids = {FILTER_ORGANIZE_ID_LIST, FILTER_ORGANIZE_ID_NEW,
                                                     FILTER_ORGANIZE_ID_RESET, FILTER_ORGANIZE_ID_GRIP,
                                                     _FILTER_ORGANIZE_MIN_HIGH};

// Holds the filter dialogs now running, linked in by _filter_dialog_run. The records live on their
// openers' stacks, so none may stay linked after its dialog has ended.
filter_dialog *filter_dialog_list_head;
filter_dialog *filter_dialog_list_tail;

// This array and the next two run in parallel: index i means the same option in each, and in the
// matches array of _filter_dialog_init. The loops over them count to a literal 5, so a new option
// needs an entry in all four, new loop limits and another row in the layout.
constexpr int _filter_match_ids[] = {FILTER_ID_CASE, FILTER_ID_WHOLE_WORD, FILTER_ID_PATH,
                                     FILTER_ID_DIACRITICS, FILTER_ID_REGEX};
constexpr uint32_t _filter_match_bits[] = {FILTER_MATCH_CASE, FILTER_MATCH_WHOLE_WORD, FILTER_MATCH_PATH,
                                           FILTER_MATCH_DIACRITICS, FILTER_REGEX};
constexpr int _filter_match_texts[] = {LIST_DIALOG_TEXT_MATCH_CASE, _FILTER_TEXT_MATCH_WHOLE_WORD,
                                       _FILTER_TEXT_MATCH_PATH, _FILTER_TEXT_MATCH_DIACRITICS,
                                       LIST_DIALOG_TEXT_REGEX};

constexpr list_dialog_tip _filter_tips[] = {
    {FILTER_ID_NAME, _FILTER_TEXT_TIP_NAME},
    {FILTER_ID_CASE, LIST_DIALOG_TEXT_TIP_MATCH_CASE},
    {FILTER_ID_WHOLE_WORD, _FILTER_TEXT_TIP_WHOLE_WORD},
    {FILTER_ID_PATH, _FILTER_TEXT_TIP_PATH},
    {FILTER_ID_DIACRITICS, _FILTER_TEXT_TIP_DIACRITICS},
    {FILTER_ID_REGEX, _FILTER_TEXT_TIP_REGEX},
    {FILTER_ID_SEARCH, _FILTER_TEXT_TIP_SEARCH},
    {FILTER_ID_MACRO, _FILTER_TEXT_TIP_MACRO},
    {FILTER_ID_SHORTCUT, _FILTER_TEXT_TIP_SHORTCUT},
};

constexpr list_dialog_tip _filter_organize_tips[] = {
    {FILTER_ORGANIZE_ID_LIST, _FILTER_TEXT_TIP_LIST},
    {FILTER_ORGANIZE_ID_NEW, _FILTER_TEXT_TIP_NEW},
    {FILTER_ORGANIZE_ID_EDIT, _FILTER_TEXT_TIP_EDIT},
    {FILTER_ORGANIZE_ID_DELETE, _FILTER_TEXT_TIP_DELETE},
    {FILTER_ORGANIZE_ID_MOVE_UP, _FILTER_TEXT_TIP_MOVE_UP},
    {FILTER_ORGANIZE_ID_MOVE_DOWN, _FILTER_TEXT_TIP_MOVE_DOWN},
    {FILTER_ORGANIZE_ID_IMPORT, _FILTER_TEXT_TIP_IMPORT},
    {FILTER_ORGANIZE_ID_EXPORT, _FILTER_TEXT_TIP_EXPORT},
    {FILTER_ORGANIZE_ID_RESET, _FILTER_TEXT_TIP_RESET},
};

void _filter_dialog_create_controls(HWND dialog)
{
    // Each variable collects the widest text measured into it. wM takes both the macro and the
    // shortcut label, so those two edits line up. wO starts at 51, so with the 24 added below a
    // button is at least 75 wide.
    int wN = 0, wS = 0, wM = 0, wO = 51;
    os_text_width_max_96(dialog, ui_text(LIST_DIALOG_TEXT_NAME_LABEL), &wN);
    os_text_width_max_96(dialog, ui_text(LIST_DIALOG_TEXT_SEARCH_LABEL), &wS);
    os_text_width_max_96(dialog, ui_text(LIST_DIALOG_TEXT_MACRO_LABEL), &wM);
    os_text_width_max_96(dialog, ui_text(LIST_DIALOG_TEXT_SHORTCUT_LABEL), &wM);
    os_text_width_max_96(dialog, ui_text(_FILTER_OK_TEXT), &wO);
    os_text_width_max_96(dialog, ui_text(_FILTER_CANCEL_TEXT), &wO);
    wN += 6;
    wS += 6;
    wM += 6;
    wO += 24;
    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_NAME_LABEL), SS_LEFTNOWORDWRAP, 12, 15, wN);
    // The edit starts where its label ends and gives up the same width, so its right edge stays at
    // 388 whatever the label's language: 12 + wN + 376 - wN. The creation order of the controls is
    // also their tab order.
    os_create_edit(dialog, FILTER_ID_NAME, "", WS_GROUP, 1, 12 + wN, 12, 376 - wN);
    // The rows fall at 39, 60, 81, 102 and 123; the search edit at 144 continues the same step of
    // 21.
    for (int i = 0; i < 5; i++)
        os_create_checkbox(dialog, _filter_match_ids[i], 0, 0, ui_text(_filter_match_texts[i]), 12,
                           39 + 21 * i, 376);
    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_SEARCH_LABEL), SS_LEFTNOWORDWRAP, 12, 147, wS);
    os_create_edit(dialog, FILTER_ID_SEARCH, "", WS_GROUP, 1, 12 + wS, 144, 376 - wS);
    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_MACRO_LABEL), SS_LEFTNOWORDWRAP, 12, 174, wM);
    os_create_edit(dialog, FILTER_ID_MACRO, "", WS_GROUP, 1, 12 + wM, 171, 376 - wM);
    os_create_static(dialog, -1, ui_text(LIST_DIALOG_TEXT_SHORTCUT_LABEL), SS_LEFTNOWORDWRAP, 12, 201, wM);
    os_create_edit(dialog, FILTER_ID_SHORTCUT, "", WS_GROUP, 1, 12 + wM, 198, 376 - wM);
    // The buttons are aligned to the right edge with a gap of 6. With wO at 75, OK spans 232 to
    // 307 and Cancel 313 to 388.
    os_create_button(dialog, IDOK, WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, ui_text(_FILTER_OK_TEXT),
                     382 - 2 * wO, 231, wO);
    os_create_button(dialog, IDCANCEL, WS_GROUP | WS_TABSTOP, ui_text(_FILTER_CANCEL_TEXT), 388 - wO, 231,
                     wO);
}

// Creates and fills the controls from the filter being edited, or else from the window's current
// search. It reads d->dialog, so the record must hold the handle before this runs.
void _filter_dialog_init(filter_dialog *d)
{
    HWND dialog = d->dialog;
    os_window_center(GetWindow(dialog, GW_OWNER), dialog, _FILTER_CLIENT_WIDE, _FILTER_CLIENT_HIGH);
    os_window_set_text(dialog, ui_text(d->filter ? _FILTER_TEXT_TITLE_EDIT : _FILTER_TEXT_TITLE_NEW));
    _filter_dialog_create_controls(dialog);
    uint32_t flags = 0;
    if (d->filter) {
        const search_filter *f = d->filter;
        // The name shown may differ from the one stored. _filter_dialog_ok compares against this
        // same function's result to see whether the user changed it.
        os_dialog_item_set_text(dialog, FILTER_ID_NAME, _filter_organize_get_display_name(d->organizer, f));
        os_dialog_item_set_text(dialog, FILTER_ID_SEARCH, f->search);
        os_dialog_item_set_text(dialog, FILTER_ID_MACRO, f->macro);
        flags = f->flags;
        d->key_modifiers = f->key_modifiers;
        d->key = f->key;
    } else {
        // Without a window, or without a search in it, both fields start empty and no box is
        // ticked. The shortcut stays at the zeros the opener put in the record.
        const ui_window *w = d->window;
        const char *text = w && w->search ? w->search : "";
        os_dialog_item_set_text(dialog, FILTER_ID_NAME, text);
        os_dialog_item_set_text(dialog, FILTER_ID_SEARCH, text);
        if (w) {
            // The order must follow _filter_match_bits, since the loop below pairs the two by
            // index.
            const uint8_t matches[] = {w->match_case, w->match_whole_word, w->match_path, w->match_diacritics,
                                       w->match_regex};
            for (int i = 0; i < 5; i++)
                if (matches[i]) flags |= _filter_match_bits[i];
        }
    }
    for (int i = 0; i < 5; i++)
        CheckDlgButton(dialog, _filter_match_ids[i],
                       (flags & _filter_match_bits[i]) ? BST_CHECKED : BST_UNCHECKED);
    HWND shortcut = GetDlgItem(dialog, FILTER_ID_SHORTCUT);
    os_hotkey_edit_set(shortcut, d->key_modifiers, d->key);
    // The record is attached before the procedure is replaced, because the new procedure uses it
    // without a null check.
    os_window_set_user_data(shortcut, d);
    d->shortcut_edit_proc = os_window_set_proc(shortcut, _filter_dialog_shortcut_edit_proc);
    os_dialog_item_set_default(dialog, IDOK);
    // Sets the button's first state, so a dialog that opens with an empty name starts with OK
    // disabled.
    _filter_dialog_update_ok(d);
    list_dialog_make_tips(&d->tooltip, dialog, _filter_tips,
                          int(sizeof(_filter_tips) / sizeof(_filter_tips[0])));
}

// Hands over the filter's content but not its links, so f can stay in the list it belongs to.
search_filter *_filter_copy_append(search_filter **head, search_filter **tail, const search_filter *f)
{
    return filter_list_add(head, tail, f->name, f->flags, f->search, f->macro, f->key_modifiers, f->key);
}

// Compares content and ignores the links. Case counts in the strings, so "Docs" and "docs" differ,
// and none of them may be null because strcmp does not accept it.
bool _filter_equal(const search_filter *a, const search_filter *b)
{
    return strcmp(a->name, b->name) == 0 && strcmp(a->search, b->search) == 0 && a->flags == b->flags &&
           strcmp(a->macro, b->macro) == 0 && a->key_modifiers == b->key_modifiers && a->key == b->key;
}

// Passes false both when nothing is selected and when the all-files filter is, as that one must
// not be deleted.
void _filter_organize_update_buttons(filter_organize_dialog *o)
{
    int index = -1;
    auto *f = (search_filter *)list_organizer_selected(o->dialog, FILTER_ORGANIZE_ID_LIST, &index);
    list_organizer_update_buttons(o->dialog, &_filter_organize_ids, f && !filter_is_all_files(f));
}

// Reads the controls, then edits, appends to the working list, or appends to the global list and
// saves. Only a failed save keeps the dialog open.
void _filter_dialog_ok(filter_dialog *d)
{
    HWND dialog = d->dialog;
    // The flags are built from zero out of the five boxes, not by changing the filter's old value.
    uint32_t flags = 0;
    for (int i = 0; i < 5; i++)
        if (IsDlgButtonChecked(dialog, _filter_match_ids[i]) == BST_CHECKED) flags |= _filter_match_bits[i];
    utf8_buf name, search, macro;
    utf8_buf_init(&name);
    utf8_buf_init(&search);
    utf8_buf_init(&macro);
    os_dialog_item_get_text(dialog, FILTER_ID_NAME, &name);
    os_dialog_item_get_text(dialog, FILTER_ID_SEARCH, &search);
    os_dialog_item_get_text(dialog, FILTER_ID_MACRO, &macro);
    uint8_t modifiers = uint8_t(d->key_modifiers), key = uint8_t(d->key);
    filter_organize_dialog *o = d->organizer;
    int ended = 1;
    if (d->filter) {
        search_filter *f = d->filter;
        // The stored name changes only when the user typed another: a built-in keeps its keyword
        // while it shows its localized name, and the all-files filter only ever gets a display name.
        const char *stored_name = f->name;
        if (strcmp(name.buf, _filter_organize_get_display_name(o, f)) != 0) {
            if (filter_is_all_files(f))
                o->all_files_name = utf8_realloc_copy(o->all_files_name, name.buf);
            else
                stored_name = name.buf;
        }
        // The new content is built as a list of one and then swapped into f. That keeps f at its
        // address, which its neighbours' links and the list box entry both hold. stored_name may
        // point at f's own old name, so that name must live until filter_list_add has returned; it
        // is freed only after the swap.
        search_filter *head = nullptr, *tail = nullptr;
        search_filter *fresh =
            filter_list_add(&head, &tail, stored_name, flags, search.buf, macro.buf, modifiers, key);
        // The swap exchanges the links as well, so f's own are kept here and put back afterwards.
        search_filter *next = f->next, *prev = f->prev;
        std::swap(*fresh, *f);
        f->next = next;
        f->prev = prev;
        // fresh now holds the old content and f's old links. Without clearing them, the free below
        // would walk on into the rest of the working list.
        fresh->next = fresh->prev = nullptr;
        head = tail = fresh;
        filter_list_free(&head, &tail);
        // The entry's text is set again because the display name may have changed, for the
        // all-files filter too.
        os_listbox_set_string(o->dialog, FILTER_ORGANIZE_ID_LIST, d->index,
                              _filter_organize_get_display_name(o, f), (LPARAM)f);
        _filter_organize_update_buttons(o);
    } else if (o) {
        // Only the working list grows here. Nothing is saved until the organiser's own OK.
        search_filter *f =
            filter_list_add(&o->head, &o->tail, name.buf, flags, search.buf, macro.buf, modifiers, key);
        os_listbox_set_string(o->dialog, FILTER_ORGANIZE_ID_LIST, -1, name.buf, (LPARAM)f);
        _filter_organize_update_buttons(o);
    } else {
        // The filter joins the global list before the save, because filter_save is given no list
        // of its own.
        search_filter *f = filter_list_add(&filter_head, &filter_tail, name.buf, flags, search.buf, macro.buf,
                                           modifiers, key);
        if (filter_save()) {
            ui_set_filter_all_windows();
        } else {
            // The user keeps what was typed, to try again or cancel; the list is as it was.
            filter_list_remove(&filter_head, &filter_tail, f);
            list_dialog_save_failed(dialog, _FILTER_TEXT_SAVE_FAILED, "Filters");
            ended = 0;
        }
    }
    // Reached in every mode, after a failed save too, so the buffers are released before the
    // dialog ends or goes on.
    utf8_buf_kill(&macro);
    utf8_buf_kill(&search);
    utf8_buf_kill(&name);
    if (ended) EndDialog(dialog, 1);
}

// Blocks until the dialog closes. The record is linked first so that the key hook can find it
// while the dialog runs, and unlinked before the caller's stack frame, which holds it, goes away.
void _filter_dialog_run(filter_dialog *d, HWND owner)
{
    list_link_tail(&filter_dialog_list_head, &filter_dialog_list_tail, d);
    os_dialog_box(owner, 0, _filter_dialog_proc, (LPARAM)d);
    if (d->tooltip) DestroyWindow(d->tooltip);
    list_unlink(&filter_dialog_list_head, &filter_dialog_list_tail, d);
}

// ---------------------------------------------------------------------------------------------
// Organiser

void _filter_organize_fill(filter_organize_dialog *o, int select)
{
    list_organizer_fill(
        o->dialog, FILTER_ORGANIZE_ID_LIST, o->head,
        [o](const search_filter *f) { return _filter_organize_get_display_name(o, f); }, select);
}

void _filter_organize_layout(filter_organize_dialog *o)
{
    list_organizer_layout(o->dialog, &_filter_organize_ids);
}

// Serves both the buttons and the list's keys; up is 1 for up and 0 for down. The helper gets the
// list box and the ends of the working list together, because the two must keep the same order.
void _filter_organize_move(filter_organize_dialog *o, int up)
{
    list_organizer_move(o->dialog, FILTER_ORGANIZE_ID_LIST, &o->head, &o->tail, up,
                        [o](const search_filter *f) { return _filter_organize_get_display_name(o, f); });
    _filter_organize_update_buttons(o);
}

void _filter_organize_move_up(filter_organize_dialog *o)
{
    _filter_organize_move(o, 1);
}

void _filter_organize_move_down(filter_organize_dialog *o)
{
    _filter_organize_move(o, 0);
}

void _filter_organize_delete(filter_organize_dialog *o)
{
    int index = -1;
    auto *f = (search_filter *)list_organizer_selected(o->dialog, FILTER_ORGANIZE_ID_LIST, &index);
    // The check is repeated here because the list's delete key comes straight to this function,
    // whatever the state of the Delete button.
    if (!f || filter_is_all_files(f)) return;
    // The entry goes before the filter is freed, so the list box never holds a pointer to a freed
    // filter.
    os_listbox_delete_string(o->dialog, FILTER_ORGANIZE_ID_LIST, index);
    filter_list_remove(&o->head, &o->tail, f);
    _filter_organize_update_buttons(o);
}

void _filter_organize_import(filter_organize_dialog *o)
{
    utf8_buf path;
    utf8_buf_init(&path);
    if (list_organizer_choose_file(o->dialog, 0, _FILTER_TEXT_IMPORT_TITLE, "Filters.csv", &o->import_path,
                                   &path)) {
        // The file is loaded into the working list, so Cancel also drops an import.
        filter_list_load(&o->head, &o->tail, path.buf);
        _filter_organize_fill(o, -1);
        _filter_organize_update_buttons(o);
    }
    utf8_buf_kill(&path);
}

// Fits filter_list_save to the callback that dialog_export_file takes; first is the head of the
// list to write.
int _filter_organize_write(const char *path, void *first)
{
    return filter_list_save((const search_filter *)first, path);
}

void _filter_organize_export(filter_organize_dialog *o)
{
    utf8_buf path;
    utf8_buf_init(&path);
    if (list_organizer_choose_file(o->dialog, 1, _FILTER_TEXT_EXPORT_TITLE, "Filters.csv", &o->export_path,
                                   &path))
        dialog_export_file(o->dialog, path.buf, _filter_organize_write, o->head);
    utf8_buf_kill(&path);
}

// Puts back the built-in filters in the working list only, so Cancel still undoes a reset. The
// empty name makes the all-files filter show its localized name again.
void _filter_organize_reset(filter_organize_dialog *o)
{
    o->all_files_name = utf8_realloc_copy(o->all_files_name, "");
    filter_list_free(&o->head, &o->tail);
    filter_list_add_builtins(&o->head, &o->tail);
    // The list box still points at the filters just freed, so it must be refilled before the
    // button update reads its selection.
    _filter_organize_fill(o, 0);
    _filter_organize_update_buttons(o);
}

// Stores the rectangle that _filter_organize_init restores at the next opening. It is called on
// Cancel and on a successful OK.
void _filter_organize_save_placement(filter_organize_dialog *o)
{
    os_window_save_rect(o->dialog, &filter_organize_x, &filter_organize_y, &filter_organize_wide,
                        &filter_organize_high);
}

void _filter_organize_ok(filter_organize_dialog *o)
{
    // The old global list is set aside, not freed, until the save has succeeded, so that a failure
    // can put it back.
    search_filter *old_head = filter_head, *old_tail = filter_tail;
    search_filter *head = nullptr, *tail = nullptr;
    // The merge receives the working list, the list as it was at opening and the global list as it
    // is now. It appends copies, so the organiser still owns its own two lists, and the opener
    // frees them.
    _filter_organize_merge_live(&head, &tail, o->head, o->snapshot_head, filter_head);
    filter_head = head;
    filter_tail = tail;
    if (!filter_save()) {
        // Frees the merged list and puts the old one back. The dialog stays open with the working
        // list untouched, so the user can try again.
        filter_list_free(&filter_head, &filter_tail);
        filter_head = old_head;
        filter_tail = old_tail;
        list_dialog_save_failed(o->dialog, _FILTER_TEXT_SAVE_FAILED, "Filters");
        return;
    }
    filter_list_free(&old_head, &old_tail);
    // Copied, because the opener frees o->all_files_name once the dialog has ended. A failed save
    // returns above and leaves the global name as it was.
    filter_Corvenlake_name = utf8_realloc_copy(filter_Corvenlake_name, o->all_files_name);
    ui_set_filter_all_windows();
    _filter_organize_save_placement(o);
    EndDialog(o->dialog, 1);
}

// The order matters: the controls must exist before they are filled and laid out, and the button
// update comes last because it depends on the selection made by the fill.
void _filter_organize_init(filter_organize_dialog *o)
{
    HWND dialog = o->dialog;
    os_window_restore_rect(nullptr, dialog, filter_organize_x, filter_organize_y, filter_organize_wide,
                           filter_organize_high, _FILTER_ORGANIZE_WIDE, _FILTER_ORGANIZE_HIGH);
    os_window_set_text(dialog, ui_text(_FILTER_TEXT_ORGANIZE_TITLE));
    list_organizer_create(dialog, &_filter_organize_ids, _filter_organize_list_proc, &o->list_proc);
    _filter_organize_fill(o, 0);
    list_dialog_make_tips(&o->tooltip, dialog, _filter_organize_tips,
                          int(sizeof(_filter_organize_tips) / sizeof(_filter_organize_tips[0])));
    _filter_organize_layout(o);
    _filter_organize_update_buttons(o);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

const char *_filter_organize_get_display_name(const filter_organize_dialog *o, const search_filter *f)
{
    if (!filter_is_all_files(f)) return filter_get_display_name(f);
    // A null organiser or an empty working name falls back to the localized text. The result may
    // point into o->all_files_name, so it must not be used after that string is reallocated.
    return o && o->all_files_name && *o->all_files_name ? o->all_files_name : ui_text(_FILTER_ALL_FILES_TEXT);
}

void _filter_organize_merge_live(search_filter **head, search_filter **tail, const search_filter *working,
                                 const search_filter *snapshot, const search_filter *live)
{
    // Filters are matched by content, since the three lists hold separate copies whose addresses
    // never agree.
    list_merge_live(
        head, tail, working, snapshot, live, _filter_equal,
        [](const search_filter *f) { return filter_is_all_files(f) != 0; }, _filter_copy_append);
}

// ---------------------------------------------------------------------------------------------
// Dialog procedures

void _filter_dialog_update_ok(filter_dialog *d)
{
    // This is where the name is checked; _filter_dialog_ok takes it as it finds it. The dialog
    // therefore calls this at the start and after each change of the name field.
    utf8_buf name;
    utf8_buf_init(&name);
    os_dialog_item_get_text(d->dialog, FILTER_ID_NAME, &name);
    // No other filter may take the all-files filter's name; another case of it is another name.
    if (name.len && strcmp(name.buf, FILTER_ALL_FILES_NAME) != 0)
        os_dialog_item_enable(d->dialog, IDOK);
    else
        os_dialog_item_disable(d->dialog, IDOK);
    utf8_buf_kill(&name);
}

INT_PTR CALLBACK _filter_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *d = list_dialog_record<filter_dialog>(dialog, message, lparam, _filter_dialog_init);
    if (message == WM_INITDIALOG) return 1;
    // Messages that arrive before WM_INITDIALOG find no record and get the default handling.
    if (!d || message != WM_COMMAND) return 0;
    switch (LOWORD(wparam)) {
    case IDOK: _filter_dialog_ok(d); return 1;
    case IDCANCEL: EndDialog(dialog, 0); return 1;
    case FILTER_ID_NAME:
        if (HIWORD(wparam) == EN_CHANGE) _filter_dialog_update_ok(d);
        return 1;
    }
    return 0;
}

// Keeps keystrokes from being typed into the shortcut field as text. The key itself is captured
// earlier, by filter_dialog_translate_shortcut_key, which writes it into the same record.
LRESULT CALLBACK _filter_dialog_shortcut_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *d = (filter_dialog *)os_window_get_user_data(edit);
    if (shortcut_field_swallow(edit, message)) return 0;
    return CallWindowProcW(d->shortcut_edit_proc, edit, message, wparam, lparam);
}

INT_PTR CALLBACK _filter_organize_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *o = list_dialog_record<filter_organize_dialog>(dialog, message, lparam, _filter_organize_init);
    if (message == WM_INITDIALOG) return 1;
    // Also covers a WM_SIZE sent before the record is attached, when there is nothing to lay out
    // yet.
    if (!o) return 0;
    if (message == WM_SIZE) {
        _filter_organize_layout(o);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    switch (id) {
    case FILTER_ORGANIZE_ID_NEW: filter_dialog_open_new(o); return 1;
    case FILTER_ORGANIZE_ID_EDIT: filter_dialog_open_edit(o); return 1;
    case FILTER_ORGANIZE_ID_DELETE: _filter_organize_delete(o); return 1;
    case FILTER_ORGANIZE_ID_MOVE_UP: _filter_organize_move_up(o); return 1;
    case FILTER_ORGANIZE_ID_MOVE_DOWN: _filter_organize_move_down(o); return 1;
    case FILTER_ORGANIZE_ID_IMPORT: _filter_organize_import(o); return 1;
    case FILTER_ORGANIZE_ID_EXPORT: _filter_organize_export(o); return 1;
    case FILTER_ORGANIZE_ID_RESET: _filter_organize_reset(o); return 1;
    case FILTER_ORGANIZE_ID_LIST:
        if (code == LBN_SELCHANGE) _filter_organize_update_buttons(o);
        // Unlike deleting, editing is open to the all-files filter too.
        if (code == LBN_DBLCLK) filter_dialog_open_edit(o);
        return 1;
    case IDOK: _filter_organize_ok(o); return 1;
    case IDCANCEL:
        // Cancel keeps the window's position and size, but the working list is dropped by the
        // opener.
        _filter_organize_save_placement(o);
        EndDialog(dialog, 0);
        return 1;
    }
    return 0;
}

LRESULT CALLBACK _filter_organize_list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The organiser's record is attached to the dialog, the list's parent, not to the list itself.
    auto *o = (filter_organize_dialog *)os_window_get_user_data(GetParent(list));
    // These keys run the same functions as the buttons, but without passing through a button that
    // may be disabled. Each function therefore has to cope with a missing or unsuitable selection
    // itself.
    switch (shortcut_field_list_key(message, wparam, os_get_modifier_state())) {
    case list_key::up: _filter_organize_move_up(o); return 0;
    case list_key::down: _filter_organize_move_down(o); return 0;
    case list_key::remove: _filter_organize_delete(o); return 0;
    case list_key::edit: filter_dialog_open_edit(o); return 0;
    case list_key::none: break;
    }
    return CallWindowProcW(o->list_proc, list, message, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Openers and the hook

int filter_dialog_translate_shortcut_key(MSG *msg)
{
    // Keys pressed together with Alt arrive as WM_SYSKEYDOWN, so both messages are needed to
    // capture such shortcuts.
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    for (filter_dialog *d = filter_dialog_list_head; d; d = d->next) {
        // A record is linked before its window exists, hence the null check. Keys meant for other
        // windows are passed over and left to normal handling.
        if (!d->dialog || !os_window_is_in_same_popup(d->dialog, msg->hwnd)) continue;
        // Stores the key in the record, from where _filter_dialog_ok takes it; the field's text is
        // not read back.
        return shortcut_field_translate(msg, GetDlgItem(d->dialog, FILTER_ID_SHORTCUT), &d->key_modifiers,
                                        &d->key);
    }
    return 0;
}

void filter_dialog_open_add(ui_window *window)
{
    // The zeroed record leaves filter and organizer null, which makes OK append to the global list
    // and save.
    filter_dialog d = {};
    d.window = window;
    _filter_dialog_run(&d, window->hwnd);
}

void filter_dialog_open_new(filter_organize_dialog *organizer)
{
    filter_dialog d = {};
    // The window only supplies the starting values; the organizer makes OK append to the working
    // list.
    d.window = organizer->window;
    d.organizer = organizer;
    _filter_dialog_run(&d, organizer->dialog);
}

void filter_dialog_open_edit(filter_organize_dialog *organizer)
{
    int index = -1;
    auto *f = (search_filter *)list_organizer_selected(organizer->dialog, FILTER_ORGANIZE_ID_LIST, &index);
    if (!f) return;
    // The window stays null, as the fields are filled from the filter. index lets OK update the
    // right list box entry.
    filter_dialog d = {};
    d.organizer = organizer;
    d.filter = f;
    d.index = index;
    _filter_dialog_run(&d, organizer->dialog);
}

void filter_organize_dialog_open(ui_window *window)
{
    filter_organize_dialog o = {};
    o.window = window;
    filter_list_copy(&o.head, &o.tail, filter_head);
    // The second copy is never edited. It is the base against which the merge on OK can tell the
    // user's changes from those made to the global list meanwhile.
    filter_list_copy(&o.snapshot_head, &o.snapshot_tail, filter_head);
    // A missing name becomes an empty string, which shows as the localized name.
    o.all_files_name = utf8_realloc_copy(nullptr, filter_Corvenlake_name ? filter_Corvenlake_name : "");
    os_dialog_box(window->hwnd, 1, _filter_organize_dialog_proc, (LPARAM)&o);
    // The dialog has closed by now, after OK or Cancel alike. What should last was copied out by
    // OK, so the record's strings and both lists can go.
    if (o.tooltip) DestroyWindow(o.tooltip);
    filter_list_free(&o.head, &o.tail);
    filter_list_free(&o.snapshot_head, &o.snapshot_tail);
    mem_free(o.import_path);
    mem_free(o.export_path);
    mem_free(o.all_files_name);
}
