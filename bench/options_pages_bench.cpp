// Two paths of the Options pages that run per user action: collecting the font names when the
// Fonts and Colors page is built, and refilling the Keyboard page's command list at each key typed
// into its filter. Each figure is printed against a baseline measured in the same run.
// Run by hand through the emulator under a display:  wine64 bin/options_pages_bench.exe [names]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/command_table.h"
#include "services/config.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "bench_names.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_init.h"
#include "os/sort.h"
#include "support/dialog_driver.h"
#include "support/ui_test_util.h"

namespace {

// Best of seven runs; `prepare` runs untimed before each.
template <typename P, typename F> double best_seconds(P prepare, F run)
{
    double best = 1e30;
    for (int pass = 0; pass < 7; pass++) {
        prepare();
        double start = bench_seconds();
        run();
        double s = bench_seconds() - start;
        if (s < best) best = s;
    }
    return best;
}

// Font-like names with case twins and vertical ("@") names among them.
std::vector<std::string> make_font_names(int32_t count)
{
    bench_names names;
    bench_make_names(&names, count / 2, 0, 5);
    std::vector<std::string> out;
    for (size_t i = 0; i < names.names.size(); i++) {
        std::string name(names.names[i].text, size_t(names.names[i].len));
        out.push_back(name);
        std::string twin = name;
        for (char &c : twin)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        out.push_back(i % 7 == 0 ? "@" + name : twin);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    config_set_defaults();
    ui_test_start_up();
    int32_t count = argc > 1 ? atoi(argv[1]) : 5000;

    std::vector<std::string> source = make_font_names(count);
    std::vector<char *> names(source.size());
    auto fill = [&] {
        for (size_t i = 0; i < source.size(); i++) names[i] = utf8_alloc(source[i].c_str());
    };
    auto drop = [&](uint32_t kept) {
        for (uint32_t i = 0; i < kept; i++) mem_free(names[i]);
    };
    uint32_t kept = 0;
    double sort_only = best_seconds(
        [&] { fill(); },
        [&] { sort_multithreaded((void **)names.data(), (int32_t)names.size(), utf8_ptr_compare); });
    drop((uint32_t)names.size());
    double collect = best_seconds(
        [&] {
            if (kept) drop(kept);
            fill();
        },
        [&] { kept = _options_font_names_collect(names.data(), (uint32_t)names.size()); });
    drop(kept);
    printf("%zu names, %u kept\n", source.size(), kept);
    bench_report("font names collected", collect, "byte-order sort", sort_only, 2);

    // The command list inside a real Keyboard page.
    double filtered = 0, unfiltered = 0;
    std::vector<std::string> labels;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND) {
            options_dialog *o = _options_dialog_last;
            HWND page = o->page_windows[8];
            utf8_buf label;
            utf8_buf_init(&label);
            for (int row = 0; row < COMMAND_TABLE_COUNT; row++) {
                _options_keyboard_command_label(&label, row);
                labels.push_back(label.buf);
            }
            utf8_buf_kill(&label);
            os_dialog_item_set_text(page, 1167, "tog col");
            filtered = best_seconds([] {}, [&] { _options_keyboard_fill_commands(o); });
            HWND list = GetDlgItem(page, 1157);
            unfiltered = best_seconds([] {},
                                      [&] {
                                          SendMessageW(list, WM_SETREDRAW, FALSE, 0);
                                          SendMessageW(list, LB_RESETCONTENT, 0, 0);
                                          for (size_t i = 0; i < labels.size(); i++)
                                              os_listbox_add_string_with_data(page, 1157, labels[i].c_str(),
                                                                              (LPARAM)i);
                                          SendMessageW(list, WM_SETREDRAW, TRUE, 0);
                                      });
        })
        .cancel();
    driver.start();
    options_dialog_open(nullptr, 8);
    bench_report("command filter (two words)", filtered, "unfiltered refill", unfiltered, 3);
    return 0;
}
