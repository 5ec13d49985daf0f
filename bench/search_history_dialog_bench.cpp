// The Organize Search History dialog over a history of 100,000 searches: refilling its list with
// an empty filter, against inserting as many callback items into a bare list view, and the word
// filter's pass over every entry, against one utf8_contains_nocase per word over the same texts.
// The dialog's list holds no items of its own (owner data): a refill is the filter pass and a new
// item count. A list view with items of its own pays per inserted item, and Wine's empties itself
// in time that grows with the square of its items, which the baseline's fastest pass, into an empty
// list, never shows: refilled that way the dialog took about 14 s at 100,000.
// Prints figures and ratios only; nothing passes or fails.
// Run by hand with a display, as the tests run:  wine64 bin/search_history_dialog_bench.exe [entries]
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "dialogs/search_history_dialog.h"
#include "dialogs/search_history_dialog_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "support/ui_test_util.h"
#include "window/ui_window.h"

namespace {

volatile int64_t sink;
constexpr const char *two_words = "report 20";

// A bare report list view filled with callback items the way the dialog fills its own.
double bare_list_seconds(int32_t count)
{
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 600, 400, nullptr, nullptr,
                                os_instance, nullptr);
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 200;
    for (int i = 0; i < 3; i++) SendMessageW(list, LVM_INSERTCOLUMNW, i, (LPARAM)&column);
    double seconds = bench_best_seconds([&] {
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        SendMessageW(list, LVM_SETITEMCOUNT, (WPARAM)count, 0);
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.pszText = LPSTR_TEXTCALLBACKW;
        for (int32_t i = 0; i < count; i++) {
            item.iItem = i;
            item.lParam = i;
            SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
        }
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    });
    DestroyWindow(list);
    return seconds;
}

double dialog_fill_seconds = 0;

void CALLBACK measure(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    HWND dialog = GetActiveWindow();
    wchar_t name[16] = {};
    GetClassNameW(dialog, name, 16);
    if (wcscmp(name, L"#32770") != 0) {
        printf("the dialog did not come up\n");
        return;
    }
    ShowWindow(dialog, SW_HIDE);
    dialog_fill_seconds = bench_best_seconds([&] { _search_history_dialog_fill(dialog); });
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_test_start_up();
    int32_t count = argc > 1 ? atoi(argv[1]) : 100000;

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "search-history-dialog-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    _paths_override_folders(folder.c_str(), folder.c_str(), folder.c_str());
    app_data = 0;

    bench_names names;
    bench_make_names(&names, count, 10, 5);
    std::string csv = "Search,Search Count,Last Search Date\r\n";
    for (size_t i = 0; i < names.names.size(); i++) {
        const bench_name &n = names.names[i];
        csv += "\"" + std::string(n.text, size_t(n.len)) + " " + std::to_string(i) + "\"," +
               std::to_string(i % 50 + 1) + "," + std::to_string(133000000000000000ull + i * 10000000ull) +
               "\r\n";
    }
    FILE *f = fopen((folder + "\\Search History.csv").c_str(), "wb");
    fwrite(csv.data(), 1, csv.size(), f);
    fclose(f);
    search_history_keep_forever = 1;
    search_history_enabled = 1;
    search_history_apply_settings();

    search_history_list list;
    search_history_list_init(&list);
    search_history_get_all(&list);
    printf("%d searches in the private list\n", list.count);

    // The filter pass against one contains test per word.
    utf8_buf folded;
    utf8_buf_init(&folded);
    utf8_buf_copy_lower(&folded, two_words);
    double filter_seconds = bench_best_seconds([&] {
        int64_t kept = 0;
        for (int32_t i = 0; i < list.count; i++)
            kept += _search_history_dialog_matches(list.entries[i], folded.buf, folded.len);
        sink = kept;
    });
    double contains_seconds = bench_best_seconds([&] {
        int64_t kept = 0;
        for (int32_t i = 0; i < list.count; i++) {
            const search_history_entry *e = list.entries[i];
            kept += utf8_contains_nocase(e->text, e->length, "report", 6) &&
                    utf8_contains_nocase(e->text, e->length, "20", 2);
        }
        sink = kept;
    });
    bench_report("filter pass, two words", filter_seconds, "contains per word", contains_seconds, 1.2);

    double bare = bare_list_seconds(list.count);
    ui_window *window = (ui_window *)mem_alloc(sizeof(ui_window));
    memset(window, 0, sizeof(*window));
    SetTimer(nullptr, 0, 1, measure);
    search_history_dialog_open(window);
    bench_report("dialog fill, empty filter", dialog_fill_seconds, "bare list view", bare, 1.3);

    utf8_buf_kill(&folded);
    search_history_list_free(&list);
    mem_free(window);
    search_history_enabled = 0;
    search_history_apply_settings();
    return 0;
}
