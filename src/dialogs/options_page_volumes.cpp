// Options pages 11 "NTFS" and 12 "ReFS": which local volumes the index holds, which of their
// folders, whether their changes are monitored, and the size of each volume's change journal,
// which the pages create, resize or delete. The two pages are one implementation driven by a
// table of what differs between them.
#include <cstring>
#include <initializer_list>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_volume.h"
#include "os/os_window.h"
#include "os/sort.h"
#include "volume/service_client.h"
#include "volume/volume_list.h"

namespace {

// Control ids of the NTFS page; the ReFS page adds its offset.
constexpr int _VOLUME_GROUP = 1233;
constexpr int _VOLUME_LIST = 1234;
constexpr int _VOLUME_REMOVE = 1235;
constexpr int _VOLUME_AUTO_FIXED = 1236;
constexpr int _VOLUME_AUTO_REMOVABLE = 1237;
constexpr int _VOLUME_AUTO_REMOVE_OFFLINE = 1238;
constexpr int _VOLUME_JOURNAL = 1239;
constexpr int _VOLUME_MAX_LABEL = 1240;
constexpr int _VOLUME_MAX_KB = 1241;
constexpr int _VOLUME_MAX = 1242;
constexpr int _VOLUME_DELTA_LABEL = 1243;
constexpr int _VOLUME_DELTA_KB = 1244;
constexpr int _VOLUME_DELTA = 1245;
constexpr int _VOLUME_INCLUDE = 1246;
constexpr int _VOLUME_INCLUDE_ONLY_LABEL = 1247;
constexpr int _VOLUME_INCLUDE_ONLY = 1248;
constexpr int _VOLUME_MONITOR = 1249;
constexpr int _VOLUME_RECENT = 1250;
constexpr int _VOLUME_DENIED_TEXT = 1251;
constexpr int _VOLUME_DENIED_ICON = 1252;
// The NTFS ids run from 1233 to 1252, which is twenty values, so the ReFS copies take 1253 to 1272
// without overlap. The ReFS list, for example, is 1254. An id 1253 added to the NTFS set would
// collide with the ReFS group box.
constexpr int _VOLUME_REFS_OFFSET = 20;

// Text and tooltip ids that both pages share. Those that differ between the pages are in the
// _volume_pages table instead.
constexpr int _VOLUME_TEXT_AUTO_FIXED = 697;
constexpr int _VOLUME_TEXT_AUTO_REMOVABLE = 698;
constexpr int _VOLUME_TEXT_AUTO_REMOVE_OFFLINE = 699;
constexpr int _VOLUME_TEXT_INCLUDE = 704;
constexpr int _VOLUME_TEXT_INCLUDE_ONLY = 705;
constexpr int _VOLUME_TEXT_JOURNAL = 706;
constexpr int _VOLUME_TEXT_DENIED = 707;
constexpr int _VOLUME_TEXT_MAX = 708;
constexpr int _VOLUME_TEXT_DELTA = 709;
constexpr int _VOLUME_TEXT_KB = 114;
constexpr int _VOLUME_TEXT_OFFLINE = 1628;
constexpr int _VOLUME_TIP_LIST = 762;
constexpr int _VOLUME_TIP_AUTO_FIXED = 765;
constexpr int _VOLUME_TIP_AUTO_REMOVABLE = 766;
constexpr int _VOLUME_TIP_AUTO_REMOVE_OFFLINE = 767;
constexpr int _VOLUME_TIP_JOURNAL = 768;
constexpr int _VOLUME_TIP_MAX = 769;
constexpr int _VOLUME_TIP_DELTA = 770;
constexpr int _VOLUME_TIP_INCLUDE = 771;
constexpr int _VOLUME_TIP_INCLUDE_ONLY = 779;
constexpr int _VOLUME_TIP_MONITOR = 780;
constexpr int _VOLUME_TEXT_CANNOT_OPEN = 784;
constexpr int _VOLUME_TEXT_CANNOT_CREATE = 785;
constexpr int _VOLUME_TEXT_CANNOT_DELETE = 792;
constexpr int _VOLUME_CAPTION = 0;

// Compared with an entry's drive_type to pick the volume selected by default. The value equals
// DRIVE_FIXED of Win32.
constexpr int _VOLUME_FIXED = 3;

using _volume_set_func = void (*)(const char *, const char *, const char *, int, int, const char *, int);

// Everything in which the two pages differ.
struct _volume_page {
    // Index into options_dialog::page_windows, through which the functions below reach the
    // controls of their page.
    int page;
    // Added to the id constants above to reach this page's controls, and taken off again in
    // _volume_command.
    int offset;
    int list_label, empty_group, remove_tip, recent_text, recent_tip;
    // These three point straight at the configuration values: _volume_build ticks its boxes from
    // them and _volume_read_back writes them.
    int8_t *auto_fixed;
    int8_t *auto_removable;
    int8_t *auto_remove_offline;
    // Pointers to members, so one function can work on either page's list through o->*d.first. The
    // count has to follow each link and unlink, because the sort in _volume_refresh sizes its
    // array by it.
    options_volume_entry *options_dialog::*first;
    options_volume_entry *options_dialog::*last;
    int32_t options_dialog::*count;
    // Member of the apply run that is set when the box for removing offline volumes reports a
    // change.
    int32_t options_apply_run::*refresh;
    volume_entry *(*list_create)(int add_found_volumes);
    void (*list_free)(volume_entry *first);
    // Used only when the volume was opened through the service; a handle opened in this process is
    // queried with os_usn_journal_query.
    int (*service_query)(service_client *client, os_usn_journal_data *out);
    _volume_set_func config_set;
    // Empties the saved list before _volume_read_back fills it again through config_set.
    void (*config_free)();
};

// The values follow the field order of _volume_page. The five text ids in a row are all plain
// ints, so two of them swapped would still compile and show the wrong text. The NTFS row has to
// stay first, because _volume_desc picks rows by position.
const _volume_page _volume_pages[] = {
    {OPTIONS_PAGE_NTFS, 0, 700, 702, 763, 711, 782, &auto_include_fixed_volumes,
     &auto_include_removable_volumes, &auto_remove_offline_ntfs_volumes, &options_dialog::ntfs_volume_first,
     &options_dialog::ntfs_volume_last, &options_dialog::ntfs_volume_count, &options_apply_run::refresh_ntfs,
     ntfs_volume_list_create, ntfs_volume_list_free, service_client_ntfs_query_usn_journal,
     config_ntfs_volume_set, config_ntfs_volume_list_free},
    {OPTIONS_PAGE_REFS, _VOLUME_REFS_OFFSET, 701, 703, 764, 726, 783, &auto_include_fixed_refs_volumes,
     &auto_include_removable_refs_volumes, &auto_remove_offline_refs_volumes,
     &options_dialog::refs_volume_first, &options_dialog::refs_volume_last,
     &options_dialog::refs_volume_count, &options_apply_run::refresh_refs, refs_volume_list_create,
     refs_volume_list_free, service_client_refs_query_usn_journal, config_refs_volume_set,
     config_refs_volume_list_free},
};

// Every page number other than OPTIONS_PAGE_NTFS yields the ReFS row; there is no check for a
// foreign number.
const _volume_page &_volume_desc(int page)
{
    return page == OPTIONS_PAGE_NTFS ? _volume_pages[0] : _volume_pages[1];
}

// SW_SHOWNA makes the control visible without activating it, so showing a control does not move
// the user's focus.
void _volume_show(HWND page, int id, int on)
{
    ShowWindow(GetDlgItem(page, id), on ? SW_SHOWNA : SW_HIDE);
}

// The list box is the only record of the selection: each item carries its entry pointer as item
// data, set in _volume_refresh. An entry must therefore leave the list box before it is freed.
// Returns null when nothing is selected.
options_volume_entry *_volume_selected(options_dialog *o, const _volume_page &d)
{
    HWND page = o->page_windows[d.page];
    LRESULT item = SendDlgItemMessageW(page, _VOLUME_LIST + d.offset, LB_GETCURSEL, 0, 0);
    if (item == LB_ERR) return nullptr;
    LRESULT data = SendDlgItemMessageW(page, _VOLUME_LIST + d.offset, LB_GETITEMDATA, (WPARAM)item, 0);
    return data == LB_ERR ? nullptr : (options_volume_entry *)data;
}

// The entry owns its four strings. It does not unlink itself, so callers run _volume_unlink first,
// while the links can still be read.
void _volume_free_entry(options_volume_entry *entry)
{
    mem_free(entry->guid_path);
    mem_free(entry->path);
    mem_free(entry->root);
    mem_free(entry->include_only);
    mem_free(entry);
}

void _volume_unlink(options_dialog *o, const _volume_page &d, options_volume_entry *entry)
{
    list_unlink(&(o->*d.first), &(o->*d.last), entry);
    (o->*d.count)--;
}

void _volume_append(options_dialog *o, const _volume_page &d, options_volume_entry *entry)
{
    list_link_tail(&(o->*d.first), &(o->*d.last), entry);
    (o->*d.count)++;
}

// The access-denied text and icon stand where the six size controls are.
void _volume_rules(options_dialog *o, const _volume_page &d, const options_volume_entry *entry)
{
    // The states below are read partly from the check boxes and not from the entry, so callers set
    // the boxes first: _volume_show_selected calls this last, and _volume_store calls it after a
    // click has changed them. A null entry disables everything on the page that belongs to a
    // single volume.
    HWND page = o->page_windows[d.page];
    int k = d.offset;
    _options_item_enable(page, _VOLUME_GROUP + k, entry != nullptr);
    _options_item_enable(page, _VOLUME_INCLUDE + k, entry != nullptr);
    // The journal box opens only when the query found a journal or learned that none is active.
    // After any other failure the state is unknown and the box stays disabled.
    _options_item_enable(page, _VOLUME_JOURNAL + k,
                         entry && entry->journal_queried && entry->journal_configurable);
    int denied = entry && entry->access_denied;
    if (denied) {
        HWND icon = GetDlgItem(page, _VOLUME_DENIED_ICON + k);
        // The icon is loaded the first time it is needed; later calls find it already set.
        if (!SendMessageW(icon, STM_GETICON, 0, 0)) os_static_set_icon(icon, LoadIconW(nullptr, IDI_HAND));
    }
    _volume_show(page, _VOLUME_DENIED_TEXT + k, denied);
    _volume_show(page, _VOLUME_DENIED_ICON + k, denied);
    // The sizes can be edited only while the journal box is ticked, since they mean nothing for a
    // journal that is to be deleted.
    int sizes = entry && entry->journal_queried && entry->journal_configurable &&
                _options_is_checked(page, _VOLUME_JOURNAL + k);
    for (int id : {_VOLUME_MAX_LABEL, _VOLUME_MAX_KB, _VOLUME_MAX, _VOLUME_DELTA_LABEL, _VOLUME_DELTA_KB,
                   _VOLUME_DELTA}) {
        _volume_show(page, id + k, !denied);
        _options_item_enable(page, id + k, sizes);
    }
    // The folder filter and the two change options have no effect on a volume that is not
    // included, so they follow the include box.
    int included = entry && _options_is_checked(page, _VOLUME_INCLUDE + k);
    for (int id : {_VOLUME_INCLUDE_ONLY_LABEL, _VOLUME_INCLUDE_ONLY, _VOLUME_MONITOR, _VOLUME_RECENT})
        _options_item_enable(page, id + k, included);
    // A present volume can be removed only if its path passes os_path_is_not_device; an offline
    // one always can. _volume_remove repeats this test because it can also be reached without the
    // button.
    _options_item_enable(page, _VOLUME_REMOVE + k,
                         entry && (!entry->present || os_path_is_not_device(entry->guid_path)));
}

// The journal of an entry is read once per dialog, locally or through the service.
void _volume_query_journal(const _volume_page &d, options_volume_entry *entry)
{
    // The default sizes go in first, so a volume without a journal offers usable numbers when the
    // user ticks the box. A successful query replaces them with the real ones.
    uint32_t max_size = 0, delta = 0;
    os_usn_journal_get_default_size(&max_size, &delta);
    entry->journal_max_size = max_size;
    entry->journal_allocation_delta = delta;
    options_volume_handle *v = _options_volume_open(entry->guid_path);
    if (v) {
        os_usn_journal_data data = {};
        // The marker means that the service holds the volume open and there is no handle here to
        // query, so the request goes through the client.
        bool ok = v->handle == OPTIONS_VOLUME_SERVICE_MARKER ? d.service_query(v->client, &data) != 0
                                                             : os_usn_journal_query(v->handle, &data);
        // Read directly after the query, before another call such as the close below can overwrite
        // it.
        DWORD error = GetLastError();
        if (ok) {
            entry->journal_max_size = data.maximum_size;
            entry->journal_allocation_delta = data.allocation_delta;
            entry->journal_enabled = 1;
            entry->journal_configurable = 1;
        } else if (error == ERROR_JOURNAL_DELETE_IN_PROGRESS || error == ERROR_JOURNAL_NOT_ACTIVE) {
            entry->journal_configurable = 1;
        }
        _options_volume_close(v);
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
        entry->access_denied = 1;
    }
    // Set after a failure as well, so an unreadable volume is not opened again each time it is
    // selected. The flag lives in the entry, which survives a refresh as long as its volume is
    // still listed.
    entry->journal_queried = 1;
}

// Fills the lower half of the page from the selected entry, or clears it when there is none. This
// is the way from entry to controls; _volume_store is the way back.
void _volume_show_selected(options_dialog *o, const _volume_page &d)
{
    HWND page = o->page_windows[d.page];
    int k = d.offset;
    options_volume_entry *entry = _volume_selected(o, d);
    // The guard covers the whole fill. Setting the text of an edit control raises EN_CHANGE, and
    // _volume_command answers that by storing the controls, which at this point would be a mix of
    // the old and the new volume.
    options_building_guard building(o);
    if (!entry) {
        os_dialog_item_set_text_literal(page, _VOLUME_GROUP + k, ui_text(d.empty_group));
        for (int id : {_VOLUME_INCLUDE, _VOLUME_JOURNAL, _VOLUME_MONITOR, _VOLUME_RECENT})
            CheckDlgButton(page, id + k, BST_UNCHECKED);
        for (int id : {_VOLUME_MAX, _VOLUME_DELTA, _VOLUME_INCLUDE_ONLY})
            os_dialog_item_set_text(page, id + k, "");
        _volume_rules(o, d, nullptr);
        return;
    }
    utf8_buf item, group;
    utf8_buf_init(&item);
    utf8_buf_init(&group);
    // The group title reuses the text of the list item, so label and path read the same in both
    // places and the volume is not asked for its label again.
    LRESULT index = SendDlgItemMessageW(page, _VOLUME_LIST + k, LB_GETCURSEL, 0, 0);
    os_listbox_get_item_text(page, _VOLUME_LIST + k, (int)index, &item);
    utf8_buf_printf(&group, ui_text(OPTIONS_TEXT_SETTINGS_FOR), item.buf);
    os_dialog_item_set_text_literal(page, _VOLUME_GROUP + k, group.buf);
    utf8_buf_kill(&group);
    utf8_buf_kill(&item);

    // The query waits until a volume is first selected, so filling the list does not open each
    // volume for its journal.
    if (!entry->journal_queried) _volume_query_journal(d, entry);
    CheckDlgButton(page, _VOLUME_JOURNAL + k, entry->journal_enabled ? BST_CHECKED : BST_UNCHECKED);
    utf8_buf number;
    utf8_buf_init(&number);
    utf8_buf_printf(&number, "%I64u", _options_kb_shown(entry->journal_max_size));
    os_dialog_item_set_text(page, _VOLUME_MAX + k, number.buf);
    utf8_buf_printf(&number, "%I64u", _options_kb_shown(entry->journal_allocation_delta));
    os_dialog_item_set_text(page, _VOLUME_DELTA + k, number.buf);
    utf8_buf_kill(&number);
    CheckDlgButton(page, _VOLUME_INCLUDE + k, entry->include ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, _VOLUME_RECENT + k, entry->load_recent_changes ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, _VOLUME_MONITOR + k, entry->monitor_changes ? BST_CHECKED : BST_UNCHECKED);
    os_dialog_item_set_text(page, _VOLUME_INCLUDE_ONLY + k, entry->include_only ? entry->include_only : "");
    // Has to come last, because the rules look at the journal and include boxes set above.
    _volume_rules(o, d, entry);
}

// The boxes that depend on the journal follow a click before the controls are stored.
void _volume_reconcile(HWND page, int k, int clicked)
{
    // Monitoring and loading recent changes both depend on the journal, so unticking it unticks
    // them. The parameter clicked is the id without the page offset. CheckDlgButton sends no click
    // notification, so these changes do not come back as commands.
    if (clicked == _VOLUME_JOURNAL && !_options_is_checked(page, _VOLUME_JOURNAL + k)) {
        CheckDlgButton(page, _VOLUME_MONITOR + k, BST_UNCHECKED);
        CheckDlgButton(page, _VOLUME_RECENT + k, BST_UNCHECKED);
    }
    // The other direction: ticking either option also ticks the journal, but only where the
    // journal box is enabled. On a volume whose journal cannot be configured the tick stands alone
    // and no journal change is requested.
    if ((clicked == _VOLUME_MONITOR || clicked == _VOLUME_RECENT) && _options_is_checked(page, clicked + k) &&
        IsWindowEnabled(GetDlgItem(page, _VOLUME_JOURNAL + k)))
        CheckDlgButton(page, _VOLUME_JOURNAL + k, BST_CHECKED);
}

// Copies the controls into the selected entry. It runs on every click and on every keystroke in
// the edit fields, so the entry is always current when Apply reads it. With nothing selected it
// does nothing.
void _volume_store(options_dialog *o, const _volume_page &d)
{
    options_volume_entry *entry = _volume_selected(o, d);
    if (!entry) return;
    HWND page = o->page_windows[d.page];
    int k = d.offset;
    int enabled = _options_is_checked(page, _VOLUME_JOURNAL + k);
    // A journal shown as it is stays as it is; only a value the user changed counts.
    if (entry->journal_configurable && !entry->access_denied) {
        // Each value is compared with the one last stored in the entry, not with the journal on
        // the disk. If the size goes from 32768 KB to 65536 KB and back, journal_change_pending is
        // still set afterwards, since nothing here clears it.
        uint64_t max_size = _options_kb_read_journal(page, _VOLUME_MAX + k);
        uint64_t delta = _options_kb_read_journal(page, _VOLUME_DELTA + k);
        if (enabled != entry->journal_enabled) {
            debug_printf("usn journal enabled changed.\n");
            entry->journal_change_pending = 1;
        }
        if (max_size != entry->journal_max_size) {
            debug_printf("maxsize changed.\n");
            entry->journal_change_pending = 1;
        }
        if (delta != entry->journal_allocation_delta) {
            debug_printf("allocation delta changed.\n");
            entry->journal_change_pending = 1;
        }
        entry->journal_enabled = enabled;
        entry->journal_max_size = max_size;
        entry->journal_allocation_delta = delta;
    }
    entry->include = _options_is_checked(page, _VOLUME_INCLUDE + k);
    entry->load_recent_changes = _options_is_checked(page, _VOLUME_RECENT + k);
    entry->monitor_changes = _options_is_checked(page, _VOLUME_MONITOR + k);
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(page, _VOLUME_INCLUDE_ONLY + k, &text);
    // The old string is handed over and replaced, so the entry keeps owning exactly one copy.
    entry->include_only = utf8_realloc_copy(entry->include_only, text.buf);
    utf8_buf_kill(&text);
    // One volume under several paths has one journal.
    for (options_volume_entry *other = o->*d.first; other; other = other->next) {
        // The other entries take the values but not the pending flag. The edited entry alone
        // carries the request, so this edit leads to one journal operation and not one for each
        // path.
        if (other == entry || strcmp(other->guid_path, entry->guid_path) != 0) continue;
        other->journal_enabled = entry->journal_enabled;
        other->journal_max_size = entry->journal_max_size;
        other->journal_allocation_delta = entry->journal_allocation_delta;
    }
    _volume_rules(o, d, entry);
    _options_update_shields(o);
}

// Takes the selected entry off the page. The saved configuration changes only at Apply, when
// _volume_read_back writes the entries that are left.
void _volume_remove(options_dialog *o, const _volume_page &d)
{
    HWND page = o->page_windows[d.page];
    int k = d.offset;
    LRESULT index = SendDlgItemMessageW(page, _VOLUME_LIST + k, LB_GETCURSEL, 0, 0);
    options_volume_entry *entry = _volume_selected(o, d);
    if (!entry || (entry->present && !os_path_is_not_device(entry->guid_path))) return;
    {
        options_building_guard building(o);
        // The item goes before the entry is freed, because its item data points at the entry.
        os_listbox_delete_string(page, _VOLUME_LIST + k, (int)index);
    }
    _volume_unlink(o, d, entry);
    _volume_free_entry(entry);
    // The selection has changed, so the lower half is filled again and no longer shows values of
    // the freed entry.
    _volume_show_selected(o, d);
    _options_enable_apply(o);
    _options_update_shields(o);
}

int _volume_compare_items(const void *a, const void *b)
{
    // The sort passes the array elements themselves, which are the entry pointers, and not
    // pointers to the array slots as qsort would.
    return _options_volume_compare((const options_volume_entry *)a, (const options_volume_entry *)b);
}

// Null becomes an empty string, so the strings of an entry can go to strcmp without a test.
char *_volume_copy(const char *text)
{
    return utf8_realloc_copy(nullptr, text ? text : "");
}

// Brings the page's list in line with the volumes of the moment by mark and sweep. All entries are
// marked, those found again are unmarked, and those still marked at the end are freed. Entries
// that are found keep their settings, so edits not yet applied survive a refresh. It does nothing
// when the page has no window yet.
void _volume_refresh(options_dialog *o, const _volume_page &d)
{
    HWND page = o->page_windows[d.page];
    if (!page) return;
    int k = d.offset;
    options_building_guard building(o);
    // Has to be read before the list box is emptied, since the selection exists only there.
    options_volume_entry *remembered = _volume_selected(o, d);
    for (options_volume_entry *entry = o->*d.first; entry; entry = entry->next) {
        entry->refresh_mark = 1;
        entry->present = 0;
        entry->drive_type = 0;
    }
    // Each item added to a list that draws redraws it and its scroll bar at once: the list is drawn
    // once, when it is full and its selection set.
    HWND list = GetDlgItem(page, _VOLUME_LIST + k);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    os_listbox_clear(page, _VOLUME_LIST + k);

    // Keeps Windows from showing its own error box for a drive without a medium. The mode stays in
    // force while the labels are read further down and is restored after that.
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    volume_entry *volumes = d.list_create(0);
    for (volume_entry *v = volumes; v; v = v->next) {
        options_volume_entry *match = nullptr;
        // The scan includes entries appended earlier in this same loop, so two volumes with equal
        // GUID path, path and root end up as one entry.
        for (options_volume_entry *entry = o->*d.first; entry && !match; entry = entry->next)
            if (strcmp(entry->guid_path, v->volume_guid_path) == 0 && strcmp(entry->path, v->path) == 0 &&
                strcmp(entry->root, v->root) == 0)
                match = entry;
        if (match) {
            // Only what the system reports is updated. Include, folders, monitoring and the
            // journal values remain as the user left them.
            match->present = v->present;
            match->drive_type = (int32_t)v->drive_type;
            match->refresh_mark = 0;
            continue;
        }
        auto *entry = (options_volume_entry *)mem_alloc(sizeof(options_volume_entry));
        // The zeroes matter: refresh_mark 0 lets the new entry pass the sweep below, and
        // journal_queried 0 makes its first selection read the journal.
        mem_set(entry, 0, sizeof(*entry));
        entry->guid_path = _volume_copy(v->volume_guid_path);
        entry->path = _volume_copy(v->path);
        entry->root = _volume_copy(v->root);
        entry->include_only = _volume_copy(v->include_only);
        entry->present = v->present;
        entry->include = v->include;
        entry->load_recent_changes = (int32_t)v->load_recent_changes;
        entry->monitor_changes = v->monitor;
        entry->drive_type = (int32_t)v->drive_type;
        _volume_append(o, d, entry);
    }
    d.list_free(volumes);
    for (options_volume_entry *entry = o->*d.first; entry;) {
        // Read before the entry may be freed, as its link is gone afterwards.
        options_volume_entry *next = entry->next;
        if (entry->refresh_mark) {
            // A remembered entry that disappears must be forgotten here, or the selection below
            // would look for a freed pointer.
            if (entry == remembered) remembered = nullptr;
            _volume_unlink(o, d, entry);
            _volume_free_entry(entry);
        }
        entry = next;
    }

    // Sorted through an array, then relinked in that order.
    int32_t count = o->*d.count;
    if (count > 1) {
        auto **items = (options_volume_entry **)mem_alloc(sizeof(void *) * (size_t)count);
        int32_t n = 0;
        for (options_volume_entry *entry = o->*d.first; entry; entry = entry->next) items[n++] = entry;
        // The array has exactly count slots and the loop above fills it from the list, which is
        // why count and list must agree.
        sort_multithreaded((void **)items, count, _volume_compare_items);
        // The list is emptied without freeing anything, and _volume_append then links the same
        // entries again in sorted order and counts them anew.
        o->*d.first = o->*d.last = nullptr;
        o->*d.count = 0;
        for (int32_t i = 0; i < count; i++) _volume_append(o, d, items[i]);
        mem_free(items);
    }

    utf8_buf label, text;
    utf8_buf_init(&label);
    utf8_buf_init(&text);
    options_volume_entry *fixed = nullptr;
    for (options_volume_entry *entry = o->*d.first; entry; entry = entry->next) {
        if (entry->present)
            os_volume_get_label(&label, entry->guid_path);
        else
            utf8_buf_copy_utf8(&label, ui_text(_VOLUME_TEXT_OFFLINE));
        utf8_buf_printf(&text, ui_text(OPTIONS_TEXT_NAME_AND_PATH), label.buf, entry->path);
        os_listbox_add_string_with_data(page, _VOLUME_LIST + k, text.buf, (LPARAM)entry);
        // Each hit replaces the one before, so the last fixed volume in sort order remains. With
        // fixed volumes at C: and D: this is D:.
        if (entry->drive_type == _VOLUME_FIXED) fixed = entry;
    }
    SetErrorMode(old_mode);
    utf8_buf_kill(&text);
    utf8_buf_kill(&label);

    // The earlier selection wins, then the fixed volume. If there is neither, nothing is selected
    // and _volume_show_selected clears the lower half.
    options_volume_entry *select = remembered ? remembered : fixed;
    if (select) {
        int item = os_listbox_find_data(page, _VOLUME_LIST + k, (LPARAM)select);
        SendDlgItemMessageW(page, _VOLUME_LIST + k, LB_SETCURSEL, (WPARAM)item, 0);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    // Turning drawing on again does not repaint what changed in the meantime, so the list is
    // invalidated explicitly.
    InvalidateRect(list, nullptr, TRUE);
    _volume_show_selected(o, d);
}

// Creates the controls and then fills them. The page window must already be in o->page_windows,
// because _volume_refresh takes it from there and returns without filling the list if it is null.
void _volume_build(options_dialog *o, const _volume_page &d, HWND page, int x0, int y0, int width)
{
    constexpr int label_gap = 6, edit_width = 75, kb_offset = 93, kb_shrink = 81, list_height = 84;
    constexpr int group_height = 189, icon_size = 32, denied_x = 50, denied_shrink = 62, denied_height = 48;
    int k = d.offset;
    // The content of the group box is inset by 12 on both sides: xg is its left edge and ab its
    // width.
    int xg = x0 + 12, ab = width - 24;
    int bw = _options_button_width(o, ui_text(OPTIONS_TEXT_REMOVE));
    int lw = 0, iw = 0;
    // Both calls raise the same lw, so the two size labels share one column. With texts 90 and 110
    // wide, lw becomes 110 and then 116 with the gap, and both edits start at xg + 116.
    os_text_width_max_96(o->window, ui_text(_VOLUME_TEXT_MAX), &lw);
    os_text_width_max_96(o->window, ui_text(_VOLUME_TEXT_DELTA), &lw);
    lw += label_gap;
    os_text_width_max_96(o->window, ui_text(_VOLUME_TEXT_INCLUDE_ONLY), &iw);
    iw += label_gap;

    _options_add_checkbox(o, page, _VOLUME_AUTO_FIXED + k, _VOLUME_TEXT_AUTO_FIXED, _VOLUME_TIP_AUTO_FIXED,
                          x0, y0, width, *d.auto_fixed != 0);
    _options_add_checkbox(o, page, _VOLUME_AUTO_REMOVABLE + k, _VOLUME_TEXT_AUTO_REMOVABLE,
                          _VOLUME_TIP_AUTO_REMOVABLE, x0, y0 + 21, width, *d.auto_removable != 0);
    _options_add_checkbox(o, page, _VOLUME_AUTO_REMOVE_OFFLINE + k, _VOLUME_TEXT_AUTO_REMOVE_OFFLINE,
                          _VOLUME_TIP_AUTO_REMOVE_OFFLINE, x0, y0 + 42, width, *d.auto_remove_offline != 0);
    os_create_static(page, -1, ui_text(d.list_label), 0, x0, y0 + 63, width);
    HWND list = os_create_listbox(page, _VOLUME_LIST + k, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x0, y0 + 81,
                                  width - bw - 6, list_height);
    os_window_force_ltr(list);
    _options_add_tooltip(o, page, _VOLUME_LIST + k, ui_text(_VOLUME_TIP_LIST));
    os_create_button(page, _VOLUME_REMOVE + k, 0, ui_text(OPTIONS_TEXT_REMOVE), x0 + width - bw, y0 + 81, bw);
    _options_add_tooltip(o, page, _VOLUME_REMOVE + k, ui_text(d.remove_tip));
    os_create_group_box(page, _VOLUME_GROUP + k, ui_text(d.empty_group), x0, y0 + 171, width, group_height);
    _options_add_checkbox(o, page, _VOLUME_INCLUDE + k, _VOLUME_TEXT_INCLUDE, _VOLUME_TIP_INCLUDE, xg,
                          y0 + 189, ab, 0);
    os_create_static(page, _VOLUME_INCLUDE_ONLY_LABEL + k, ui_text(_VOLUME_TEXT_INCLUDE_ONLY), 0, xg,
                     y0 + 213, iw);
    HWND include_only =
        os_create_edit(page, _VOLUME_INCLUDE_ONLY + k, "", 0, 1, x0 + iw + 12, y0 + 210, ab - iw);
    os_edit_force_ltr(include_only);
    _options_add_tooltip(o, page, _VOLUME_INCLUDE_ONLY + k, ui_text(_VOLUME_TIP_INCLUDE_ONLY));
    _options_add_checkbox(o, page, _VOLUME_JOURNAL + k, _VOLUME_TEXT_JOURNAL, _VOLUME_TIP_JOURNAL, xg,
                          y0 + 237, ab, 0);
    os_create_static(page, _VOLUME_DENIED_ICON + k, "", SS_ICON, xg, y0 + 258, icon_size);
    // Icon and text are moved again after creation to give them a height, which the create calls
    // do not take. They lie over the size controls and stay hidden until _volume_rules finds
    // access denied.
    os_dialog_item_move_96(page, _VOLUME_DENIED_ICON + k, xg, y0 + 258, icon_size, icon_size);
    os_create_static(page, _VOLUME_DENIED_TEXT + k, ui_text(_VOLUME_TEXT_DENIED), 0, x0 + denied_x, y0 + 261,
                     width - denied_shrink);
    os_dialog_item_move_96(page, _VOLUME_DENIED_TEXT + k, x0 + denied_x, y0 + 261, width - denied_shrink,
                           denied_height);
    _volume_show(page, _VOLUME_DENIED_ICON + k, 0);
    _volume_show(page, _VOLUME_DENIED_TEXT + k, 0);
    os_create_static(page, _VOLUME_MAX_LABEL + k, ui_text(_VOLUME_TEXT_MAX), 0, xg, y0 + 261, lw);
    os_create_number_edit(page, _VOLUME_MAX + k, 0, 0, 0, 1, xg + lw, y0 + 258, edit_width);
    _options_add_tooltip(o, page, _VOLUME_MAX + k, ui_text(_VOLUME_TIP_MAX));
    // The offset 93 is the inset 12, the edit width 75 and a gap of 6. The shrink of 81 is the
    // last two of these, so the label ends at the right edge of the group's content. A new
    // edit_width needs both constants adjusted.
    os_create_static(page, _VOLUME_MAX_KB + k, ui_text(_VOLUME_TEXT_KB), 0, x0 + lw + kb_offset, y0 + 261,
                     ab - lw - kb_shrink);
    os_create_static(page, _VOLUME_DELTA_LABEL + k, ui_text(_VOLUME_TEXT_DELTA), 0, xg, y0 + 288, lw);
    os_create_number_edit(page, _VOLUME_DELTA + k, 0, 0, 0, 1, xg + lw, y0 + 285, edit_width);
    _options_add_tooltip(o, page, _VOLUME_DELTA + k, ui_text(_VOLUME_TIP_DELTA));
    os_create_static(page, _VOLUME_DELTA_KB + k, ui_text(_VOLUME_TEXT_KB), 0, x0 + lw + kb_offset, y0 + 288,
                     ab - lw - kb_shrink);
    _options_add_checkbox(o, page, _VOLUME_RECENT + k, d.recent_text, d.recent_tip, xg, y0 + 312, ab, 0);
    _options_add_checkbox(o, page, _VOLUME_MONITOR + k, OPTIONS_TEXT_MONITOR_CHANGES, _VOLUME_TIP_MONITOR, xg,
                          y0 + 333, ab, 0);

    // The page shows before the volume scan, which may take a while.
    RedrawWindow(o->window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    _volume_refresh(o, d);
}

int _volume_command(options_dialog *o, const _volume_page &d, int id, int code)
{
    // Maps both pages onto the NTFS ids: on the ReFS page 1259 becomes 1239, the journal box. An
    // id outside the page's range returns 0, so the caller can tell that it was not handled here.
    int base = id - d.offset;
    if (base < _VOLUME_GROUP || base > _VOLUME_DENIED_ICON) return 0;
    HWND page = o->page_windows[d.page];
    switch (base) {
    case _VOLUME_LIST:
        if (code == LBN_SELCHANGE) _volume_show_selected(o, d);
        return 1;
    case _VOLUME_REMOVE: _volume_remove(o, d); return 1;
    case _VOLUME_AUTO_FIXED:
    case _VOLUME_AUTO_REMOVABLE:
    // These three are not stored on a click; _volume_read_back reads them from the boxes at Apply.
    case _VOLUME_AUTO_REMOVE_OFFLINE: _options_enable_apply(o); return 1;
    case _VOLUME_JOURNAL:
    case _VOLUME_INCLUDE:
    case _VOLUME_MONITOR:
    case _VOLUME_RECENT:
        // Reconciling comes first, so that the boxes it changes are stored together with the one
        // that was clicked.
        _volume_reconcile(page, d.offset, base);
        _volume_store(o, d);
        _options_enable_apply(o);
        return 1;
    case _VOLUME_MAX:
    case _VOLUME_DELTA:
    case _VOLUME_INCLUDE_ONLY:
        if (code == EN_CHANGE) {
            _volume_store(o, d);
            _options_enable_apply(o);
        }
        return 1;
    }
    return 1;
}

// The run's list of entries whose option went into the elevated start grows by one.
void _volume_hand_over(options_apply_run *run, options_volume_entry *entry)
{
    int32_t n = run->relaunch_volume_count;
    auto **list = (options_volume_entry **)mem_alloc(sizeof(void *) * (uint64_t)(n + 1));
    if (n) mem_copy(list, run->relaunch_volumes, sizeof(void *) * (uint64_t)n);
    // The array only borrows the entries; they still belong to the dialog's list and have to
    // outlive the use of this array.
    list[n] = entry;
    mem_free(run->relaunch_volumes);
    run->relaunch_volumes = list;
    run->relaunch_volume_count = n + 1;
}

// The Apply step of a page: it writes the boxes and entries to the configuration and carries out
// the journal changes, or queues them for an elevated start when this process is not elevated.
void _volume_read_back(options_dialog *o, const _volume_page &d, HWND page, options_apply_run *run)
{
    int k = d.offset;
    _options_read_box(page, _VOLUME_AUTO_FIXED + k, d.auto_fixed);
    _options_read_box(page, _VOLUME_AUTO_REMOVABLE + k, d.auto_removable);
    if (_options_read_box(page, _VOLUME_AUTO_REMOVE_OFFLINE + k, d.auto_remove_offline)) run->*d.refresh = 1;
    // The saved list is rebuilt from nothing, which is how volumes removed on the page leave the
    // configuration.
    d.config_free();
    int elevated = os_is_user_an_admin();
    for (options_volume_entry *entry = o->*d.first; entry; entry = entry->next) {
        if (entry->journal_change_pending) {
            if (!elevated) {
                // The flag stays until the elevated start has happened, so a declined prompt keeps
                // the change for the next Apply.
                if (entry->journal_enabled)
                    utf8_buf_cat_printf(&run->relaunch, " -create-usn-journal \"%s\" %I64u %I64u",
                                        entry->guid_path, entry->journal_max_size,
                                        entry->journal_allocation_delta);
                else
                    utf8_buf_cat_printf(&run->relaunch, " -delete-usn-journal \"%s\"", entry->guid_path);
                // Called once for each option added to the command line, so the entries that go
                // with it can be found later.
                _volume_hand_over(run, entry);
            } else {
                int done =
                    entry->journal_enabled
                        ? options_create_usn_journal(o->window, entry->guid_path, entry->journal_max_size,
                                                     entry->journal_allocation_delta)
                        : options_delete_usn_journal(o->window, entry->guid_path);
                // After a failure the flag stays set and the next Apply tries again. The run is
                // marked as failed, but the loop goes on with the remaining volumes.
                if (done)
                    entry->journal_change_pending = 0;
                else
                    run->result = 0;
            }
        }
        // Written whatever became of the journal change, as the other settings do not depend on
        // it.
        d.config_set(entry->guid_path, entry->path, entry->root, entry->include, entry->load_recent_changes,
                     entry->include_only, entry->monitor_changes);
    }
    run->database = 1;
}

// Opens the volume for reading; 0 with the box shown when it cannot be opened.
HANDLE _volume_open_for_journal(HWND owner, const char *volume)
{
    // A failure comes back as INVALID_HANDLE_VALUE, which both callers test before using the
    // handle. The box has already been shown by then, so they just return 0.
    HANDLE handle = os_volume_open(volume, GENERIC_READ, 0);
    if (handle == INVALID_HANDLE_VALUE)
        os_message_box(owner, MB_ICONERROR, ui_text(_VOLUME_CAPTION), ui_text(_VOLUME_TEXT_CANNOT_OPEN),
                       volume);
    return handle;
}

}  // namespace

// Opens the volume directly or, when access is denied, through the service. The caller gets one
// object for both cases and releases it with _options_volume_close. On failure it returns null and
// the reason is in GetLastError.
options_volume_handle *_options_volume_open(const char *volume)
{
    HANDLE handle = os_volume_open(volume, GENERIC_READ, 0);
    service_client *client = nullptr;
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
        // Without the rights to open it here, the service may open it for us.
        client = service_client_connect(nullptr, nullptr);
        if (!client || !service_client_open_volume(client, volume)) {
            if (client) service_client_destroy(client);
            // The service calls may have changed the last error. It is set again because
            // _volume_query_journal uses it to decide whether to show the access-denied text.
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // The marker stands where a real handle would be, so code that uses v->handle has to
        // compare it first.
        handle = OPTIONS_VOLUME_SERVICE_MARKER;
    }
    auto *v = (options_volume_handle *)mem_alloc(sizeof(options_volume_handle));
    v->handle = handle;
    v->client = client;
    return v;
}

void _options_volume_close(options_volume_handle *v)
{
    if (!v) return;
    if (v->client) service_client_destroy(v->client);
    // The marker is no handle of this process and must not reach CloseHandle. In that case
    // destroying the client above ends the access.
    if (v->handle != OPTIONS_VOLUME_SERVICE_MARKER) CloseHandle(v->handle);
    mem_free(v);
}

// Compares the same three strings that identify an entry in _volume_refresh, so two different
// entries of a list do not compare equal and their order is fixed. The comparison is by bytes, so
// upper-case letters sort before lower-case ones.
int _options_volume_compare(const options_volume_entry *a, const options_volume_entry *b)
{
    int c = strcmp(a->path, b->path);
    if (!c) c = strcmp(a->guid_path, b->guid_path);
    if (!c) c = strcmp(a->root, b->root);
    return c;
}

uint64_t _options_kb_read_journal(HWND page, int id)
{
    // The limit is applied in KB, before the multiplication, so the result is at most
    // OPTIONS_MAX_JOURNAL_KB * 1024 bytes. An input of 32768 gives 33554432.
    return _options_get_number_saturated(page, id, OPTIONS_MAX_JOURNAL_KB) * 1024;
}

void _options_ntfs_refresh(options_dialog *o)
{
    _volume_refresh(o, _volume_desc(OPTIONS_PAGE_NTFS));
}

void _options_refs_refresh(options_dialog *o)
{
    _volume_refresh(o, _volume_desc(OPTIONS_PAGE_REFS));
}

void _options_ntfs_show_selected(options_dialog *o)
{
    _volume_show_selected(o, _volume_desc(OPTIONS_PAGE_NTFS));
}

void _options_refs_show_selected(options_dialog *o)
{
    _volume_show_selected(o, _volume_desc(OPTIONS_PAGE_REFS));
}

// The entry only chooses the direction: non-null fills the controls and null stores them. Either
// way the entry worked on is the one selected in the list box, not the one passed in.
void _options_ntfs_volume_update(options_dialog *o, options_volume_entry *entry)
{
    if (entry)
        _volume_show_selected(o, _volume_desc(OPTIONS_PAGE_NTFS));
    else
        _volume_store(o, _volume_desc(OPTIONS_PAGE_NTFS));
}

void _options_refs_volume_update(options_dialog *o, options_volume_entry *entry)
{
    if (entry)
        _volume_show_selected(o, _volume_desc(OPTIONS_PAGE_REFS));
    else
        _volume_store(o, _volume_desc(OPTIONS_PAGE_REFS));
}

void _options_ntfs_remove_volume(options_dialog *o)
{
    _volume_remove(o, _volume_desc(OPTIONS_PAGE_NTFS));
}

void _options_refs_remove_volume(options_dialog *o)
{
    _volume_remove(o, _volume_desc(OPTIONS_PAGE_REFS));
}

void _options_ntfs_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    _volume_build(o, _volume_desc(OPTIONS_PAGE_NTFS), page, x0, y0, width);
}

int _options_ntfs_command(options_dialog *o, int id, int code)
{
    return _volume_command(o, _volume_desc(OPTIONS_PAGE_NTFS), id, code);
}

void _options_ntfs_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    _volume_read_back(o, _volume_desc(OPTIONS_PAGE_NTFS), page, run);
}

void _options_refs_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    _volume_build(o, _volume_desc(OPTIONS_PAGE_REFS), page, x0, y0, width);
}

int _options_refs_command(options_dialog *o, int id, int code)
{
    return _volume_command(o, _volume_desc(OPTIONS_PAGE_REFS), id, code);
}

void _options_refs_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    _volume_read_back(o, _volume_desc(OPTIONS_PAGE_REFS), page, run);
}

// Goes through all open options dialogs. A page without a window is skipped; it scans the volumes
// itself when it is built.
void options_refresh_volume_lists_all()
{
    for (options_dialog *o = _options_dialog_first; o; o = o->next) {
        if (o->page_windows[OPTIONS_PAGE_NTFS]) _options_ntfs_refresh(o);
        if (o->page_windows[OPTIONS_PAGE_REFS]) _options_refs_refresh(o);
    }
}

// Sizes are in bytes. Returns nonzero on success; on failure it returns 0 after a message box that
// names the volume, so callers need not report the error again.
int options_create_usn_journal(HWND owner, const char *volume, uint64_t max_size, uint64_t allocation_delta)
{
    HANDLE handle = _volume_open_for_journal(owner, volume);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    int ok = os_usn_journal_create(handle, max_size, allocation_delta);
    if (!ok)
        os_message_box(owner, MB_ICONERROR, ui_text(_VOLUME_CAPTION), ui_text(_VOLUME_TEXT_CANNOT_CREATE),
                       volume);
    CloseHandle(handle);
    return ok;
}

// Follows the same contract as options_create_usn_journal: 0 means that the user has already seen
// the error. The handle is closed on both outcomes.
int options_delete_usn_journal(HWND owner, const char *volume)
{
    HANDLE handle = _volume_open_for_journal(owner, volume);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    int ok = os_usn_journal_delete(handle);
    if (!ok)
        os_message_box(owner, MB_ICONERROR, ui_text(_VOLUME_CAPTION), ui_text(_VOLUME_TEXT_CANNOT_DELETE),
                       volume);
    CloseHandle(handle);
    return ok;
}
