// Delete and F2 in the lists of the volume, folder, file-list and exclude pages: Delete removes the
// selected entry (where the page allows it), F2 changes or edits it as a double click does.
#include "dialogs/options_internal.h"
#include "os/os_menu.h"

const options_list_page_key g_options_list_page_keys[] = {
    {1234, OPTIONS_PAGE_NTFS, _options_ntfs_remove_volume, nullptr},
    {1254, OPTIONS_PAGE_REFS, _options_refs_remove_volume, nullptr},
    {1213, OPTIONS_PAGE_FOLDERS, _options_folders_remove, _options_folders_edit_selected},
    {1207, OPTIONS_PAGE_FILE_LISTS, _options_filelists_remove, _options_filelists_edit_selected},
    {1042, OPTIONS_PAGE_EXCLUDE, _options_exclude_remove, _options_exclude_edit},
    {0, 0, nullptr, nullptr},
};

int _options_handle_list_page_key(options_dialog *o, const MSG *msg)
{
    if (msg->message != WM_KEYDOWN || (msg->wParam != VK_DELETE && msg->wParam != VK_F2)) return 0;
    if (os_get_modifier_state()) return 0;
    for (const options_list_page_key *row = g_options_list_page_keys; row->list; row++) {
        HWND page = o->page_windows[row->page];
        if (!page || msg->hwnd != GetDlgItem(page, row->list)) continue;
        void (*action)(options_dialog *) = msg->wParam == VK_DELETE ? row->remove : row->edit;
        if (!action) return 0;
        action(o);
        return 1;
    }
    return 0;
}
