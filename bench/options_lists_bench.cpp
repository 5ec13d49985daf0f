// Two paths of the Options pages that grow with the user's lists: refilling the Folders list (at
// each folder-status change and after each edit of the list) and refreshing the NTFS page (at each
// device change). Each is printed against a baseline measured in the same run: the same strings
// added to a bare list box, and the volume scan with the labels the page shows.
// Run by hand through the emulator under a display:  wine64 bin/options_lists_bench.exe [folders]
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "support/dialog_driver.h"
#include "support/ui_test_util.h"
#include "support/volume_table.h"
#include "volume/volume_list.h"

namespace {

constexpr int FOLDERS_LIST = 1213;
constexpr int VOLUMES = 64;

// Shows a page as a click in the tree does, which builds it.
void show_page(options_dialog *o, int page)
{
    SendDlgItemMessageW(o->window, OPTIONS_ID_TREE, TVM_SELECTITEM, TVGN_CARET, (LPARAM)o->tree_items[page]);
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    config_set_defaults();
    ui_test_start_up();
    int32_t count = argc > 1 ? atoi(argv[1]) : 10000;

    std::vector<std::string> paths;
    for (int32_t i = 0; i < count; i++) {
        char path[64];
        snprintf(path, sizeof path, "D:\\Projects\\Group %03d\\Folder %05d", i % 97, i);
        paths.push_back(path);
    }

    // Volumes that discovery finds, each with a label.
    VolumeTable table;
    for (int i = 0; i < VOLUMES; i++) {
        char fields[64];
        snprintf(fields, sizeof fields, "paths=%c:\\mnt\\v%02d\tlabel=Volume %02d", 'D' + i % 20, i, i);
        table.volume(volume_table_guid(0x100 + i), fields);
    }

    double fill = 0, bare = 0, refresh = 0, scan = 0;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND) {
            options_dialog *o = _options_dialog_last;
            show_page(o, OPTIONS_PAGE_FOLDERS);
            for (const std::string &p : paths)
                config_folder_add(&o->folder_copy->head, &o->folder_copy->tail, p.c_str(), 1, 65536, 0, 2, 0,
                                  3, 6, 1);
            fill = bench_best_seconds([&] { _options_folders_fill_list(o, nullptr); });
            HWND page = o->page_windows[OPTIONS_PAGE_FOLDERS];
            HWND list = GetDlgItem(page, FOLDERS_LIST);
            bare = bench_best_seconds([&] {
                SendMessageW(list, WM_SETREDRAW, FALSE, 0);
                SendMessageW(list, LB_RESETCONTENT, 0, 0);
                for (const std::string &p : paths)
                    os_listbox_add_string_with_data(page, FOLDERS_LIST, p.c_str(), 0);
                SendMessageW(list, WM_SETREDRAW, TRUE, 0);
            });

            show_page(o, OPTIONS_PAGE_NTFS);
            refresh = bench_best_seconds([&] { _options_ntfs_refresh(o); });
            scan = bench_best_seconds([&] {
                volume_entry *volumes = ntfs_volume_list_create(0);
                utf8_buf label;
                utf8_buf_init(&label);
                for (volume_entry *v = volumes; v; v = v->next)
                    os_volume_get_label(&label, v->volume_guid_path);
                utf8_buf_kill(&label);
                ntfs_volume_list_free(volumes);
            });
        })
        .cancel();
    driver.start();
    options_dialog_open(nullptr, OPTIONS_PAGE_FOLDERS);
    printf("%d folders, %d volumes\n", (int)count, VOLUMES);
    bench_report("Folders list refill", fill, "bare list box adds", bare, 3);
    bench_report("NTFS page refresh", refresh, "volume scan and labels", scan, 2);
    return 0;
}
