// The two paths of the commands that run often: the keyboard pre-translation, offered every
// message of the main loop, and the Search menu's filling as it opens. Each is measured against
// a baseline of the same run (a pre-translation that answers 0 at once; the same texts appended
// with AppendMenuW alone). Prints figures and ratios only; nothing passes or fails.
// Run by hand with a display, as the tests run:  wine64 bin/command_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/bookmarks.h"
#include "services/config.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/paths_internal.h"
#include "bench_fixture.h"
#include "bench_names.h"
#include "os/os_init.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/ui_test_util.h"
#include "window/ui.h"
#include "window/ui_menu.h"

namespace {

constexpr int WINDOWS = 8;
constexpr int MOUSE_MESSAGES = 1000000;
constexpr int KEY_MESSAGES = 100000;
constexpr int MENU_ITEMS = 1000;
constexpr int MENU_OPENINGS = 1000;
constexpr int SEARCH_MENU = 3;

int answer_nothing(MSG *)
{
    return 0;
}

// Called through a volatile pointer, so that the baseline is a real call as the main loop makes.
double offer(int (*translate)(MSG *), MSG msg, int count)
{
    int (*volatile call)(MSG *) = translate;
    volatile int consumed = 0;
    double start = bench_seconds();
    for (int i = 0; i < count; i++) consumed = consumed + call(&msg);
    return bench_seconds() - start;
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    ui_test_start_up();
    TempDir folder;
    _paths_override_folders(folder.path().c_str(), folder.path().c_str(), folder.path().c_str());
    config_set_defaults();
    filter_load();
    std::string error;
    struct db *db = db_fixture_build(bench_generated_spec(10, 100), &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    _app_set_db(db);
    std::vector<ui_window *> windows;
    for (int i = 0; i < WINDOWS; i++) windows.push_back(ui_create(nullptr, nullptr, SW_SHOWNORMAL));
    pump_queued(0);
    ui_window *w = windows.back();

    MSG mouse = {w->list, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10), 0, {0, 0}};
    MSG key = {w->list, WM_KEYDOWN, VK_F24, 0, 0, {0, 0}};
    double base = offer(answer_nothing, mouse, MOUSE_MESSAGES);
    double moves = offer(ui_translate_message, mouse, MOUSE_MESSAGES);
    double keys = offer(ui_translate_message, key, KEY_MESSAGES);
    printf("pre-translation, %d windows, %d bindings\n", WINDOWS, CONFIG_DEFAULT_KEY_BINDING_COUNT);
    printf("  mouse moves: %.1f ns each, baseline %.1f ns, ratio %.2f\n", moves * 1e9 / MOUSE_MESSAGES,
           base * 1e9 / MOUSE_MESSAGES, moves / base);
    printf("  unbound key: %.1f ns each\n", keys * 1e9 / KEY_MESSAGES);

    for (int i = 0; i < MENU_ITEMS; i++) {
        std::string name = "filter " + std::to_string(i);
        filter_list_add(&filter_head, &filter_tail, name.c_str(), 0, "", "", 0, 0);
        name = "bookmark " + std::to_string(i);
        bookmark_list_add(&bookmark_head, &bookmark_tail, name.c_str(), 0, 0, -1, "", "", 0, "", "", 0, "", 0,
                          0);
    }
    HMENU popup = GetSubMenu(w->menu, SEARCH_MENU);
    SendMessageW(w->hwnd, WM_INITMENUPOPUP, (WPARAM)popup, MAKELPARAM(SEARCH_MENU, 0));
    uint64_t first = bench_private_bytes();
    double start = bench_seconds();
    for (int i = 0; i < MENU_OPENINGS; i++) {
        SendMessageW(w->hwnd, WM_INITMENUPOPUP, (WPARAM)popup, MAKELPARAM(SEARCH_MENU, 0));
    }
    double filled = bench_seconds() - start;
    uint64_t last = bench_private_bytes();
    start = bench_seconds();
    for (int i = 0; i < MENU_OPENINGS; i++) {
        HMENU plain = CreatePopupMenu();
        for (search_filter *f = filter_head; f; f = f->next) {
            AppendMenuW(plain, MF_STRING, 45000, to_wide(f->name).c_str());
        }
        DestroyMenu(plain);
    }
    double appended = bench_seconds() - start;
    printf("Search menu with %d filters and %d bookmarks\n", MENU_ITEMS, MENU_ITEMS);
    printf("  opening: %.3f ms, AppendMenuW alone %.3f ms, ratio %.2f\n", filled * 1000 / MENU_OPENINGS,
           appended * 1000 / MENU_OPENINGS, filled / appended);
    printf("  private bytes after the first opening %llu, after %d: %llu\n", (unsigned long long)first,
           MENU_OPENINGS, (unsigned long long)last);

    ui_destroy_all();
    _app_set_db(nullptr);
    return 0;
}
