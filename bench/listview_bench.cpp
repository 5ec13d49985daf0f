// The result list's paint and scrolling over the fake source, at 2,000,000 and at 2,000 rows,
// against baselines measured in the same run. Needs a display: run it under Xvfb as the tests do.
//   wine64 bin/listview_bench.exe
// Prints figures and ratios; it never passes or fails.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_names.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "services/config_keys.h"
#include "os/os_init.h"
#include "support/fake_source.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double ms_since(bench_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window fixture of the tests, driven by hand: data folders, settings and a window.
class BenchWindows : public WindowFixture {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    ui_window *open() { return create(); }
};

// What any list must do for a frame: each shown cell's text from the source, drawn plainly.
double baseline_frame(ui_window *w, HDC dc, int width, int height)
{
    auto start = bench_clock::now();
    HGDIOBJ old = SelectObject(dc, w->list_font);
    utf8_buf text;
    utf8_buf_init(&text);
    wchar_buf wide;
    wchar_buf_init(&wide);
    int32_t top = listview_get_top_index(w);
    int32_t count = listview_get_visible_count(w, top);
    int h = listview_get_hscroll_pos(w);
    for (int32_t i = 0; i < count; i++) {
        int y = w->header_height + i * w->row_height;
        for (int order = 0; order < listview_header_get_count(w); order++) {
            int kind = listview_header_get_column_at_order(w, order);
            RECT rect;
            listview_column_get_rect(w, kind, &rect);
            rect.left -= h;
            rect.right -= h;
            rect.top = y;
            rect.bottom = y + w->row_height;
            if (rect.left >= width) continue;
            listview_get_cell_text(w, &text, nullptr, top + i, kind, 0, 0);
            wchar_buf_copy_utf8(&wide, text.buf ? text.buf : "");
            DrawTextW(dc, wide.buf, wide.len, &rect, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        }
    }
    (void)height;
    SelectObject(dc, old);
    utf8_buf_kill(&text);
    wchar_buf_kill(&wide);
    return ms_since(start);
}

// What one frame costs without drawing: each shown cell's text read from the source.
double fetch_frame(ui_window *w)
{
    auto start = bench_clock::now();
    utf8_buf text;
    utf8_buf_init(&text);
    int32_t top = listview_get_top_index(w);
    int32_t count = listview_get_visible_count(w, top);
    for (int32_t i = 0; i < count; i++)
        for (int order = 0; order < listview_header_get_count(w); order++)
            listview_get_cell_text(w, &text, nullptr, top + i, listview_header_get_column_at_order(w, order),
                                   0, 0);
    utf8_buf_kill(&text);
    return ms_since(start);
}

// The source calls of one paint, by slot: where the calls go.
std::string calls_by_slot(const FakeSource &fake)
{
    std::map<int, int> slots;
    for (const fake_call &call : fake.log) slots[call.slot]++;
    std::string out;
    for (const auto &[slot, count] : slots) out += " " + std::to_string(slot) + ":" + std::to_string(count);
    return out;
}

struct figures {
    double paint[3], baseline[3], calls[3], fetch[3], allocations[3];
    double page_fps[2], repaint_fps[2];
    int64_t committed;  // bytes committed by creating and painting the list
};

// first_name: the row whose made-up data the first result shows, so that the small list shows
// names and paths as long as the large one's and only the count differs.
figures run(BenchWindows &windows, FakeSource &fake, int32_t rows, int32_t first_name)
{
    const int width = 1000, height = 700;
    figures f = {};
    uint64_t before = bench_private_bytes();
    fake.set_generated(rows, [first_name](int32_t index) { return fake_generated_row(index + first_name); });
    fake.highlight.assign(1, '5');  // about half the names hold a 5
    ui_window *w = windows.open();
    _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
    SetWindowPos(w->hwnd, nullptr, 0, 0, width + 100, height + 200, SWP_NOZORDER);
    SetWindowPos(w->list, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    listview_update_scrollbars(w);
    Canvas memory(width, height);
    const int32_t positions[3] = {0, rows / 2, std::max(rows - 100, 0)};
    for (int p = 0; p < 3; p++) {
        listview_set_vscroll_pos(w, positions[p], 0, 0);
        std::vector<double> ours, base, fetch;
        size_t calls = 0;
        uint64_t allocations = 0;
        std::string slots;
        for (int frame = 0; frame < 200; frame++) {
            fake.clear_log();
            auto start = bench_clock::now();
            uint64_t allocated = mem_alloc_count();
            SendMessageW(w->list, WM_PRINTCLIENT, (WPARAM)memory.dc(), PRF_CLIENT);
            ours.push_back(ms_since(start));
            allocations = mem_alloc_count() - allocated;
            calls = fake.log.size();
            slots = calls_by_slot(fake);
            base.push_back(baseline_frame(w, memory.dc(), width, height));
            fetch.push_back(fetch_frame(w));
        }
        if (p == 1) printf("  source calls of one paint by slot:%s\n", slots.c_str());
        f.paint[p] = median(ours);
        f.baseline[p] = median(base);
        f.calls[p] = (double)calls;
        f.fetch[p] = median(fetch);
        f.allocations[p] = (double)allocations;
    }
    f.committed = (int64_t)(bench_private_bytes() - before);
    printf(
        "  committed bytes after creating and painting the list: %+lld KB (of which the fake's selection and "
        "ghost flags %lld KB)\n",
        (long long)f.committed / 1024, (long long)rows * 2 / 1024);
    const int32_t starts[2] = {0, rows / 2};
    for (int s = 0; s < 2; s++) {
        listview_set_vscroll_pos(w, starts[s], 0, 0);
        UpdateWindow(w->list);
        auto start = bench_clock::now();
        for (int page = 0; page < 500; page++) {
            SendMessageW(w->list, WM_VSCROLL, SB_PAGEDOWN, 0);
            UpdateWindow(w->list);
        }
        f.page_fps[s] = 500 / (ms_since(start) / 1000);
        listview_set_vscroll_pos(w, starts[s], 0, 0);
        start = bench_clock::now();
        for (int page = 0; page < 500; page++) {
            InvalidateRect(w->list, nullptr, FALSE);
            UpdateWindow(w->list);
        }
        f.repaint_fps[s] = 500 / (ms_since(start) / 1000);
    }
    std::mt19937 random(42);
    auto start = bench_clock::now();
    for (int jump = 0; jump < 50; jump++) {
        listview_set_vscroll_pos(w, (int32_t)(random() % (uint32_t)std::max(rows, 1)), 1, 0);
        UpdateWindow(w->list);
    }
    printf("  50 jumps to random positions: %.2f ms each\n", ms_since(start) / 50);
    listview_set_view(w, 1, 96);
    start = bench_clock::now();
    for (int page = 0; page < 100; page++) {
        SendMessageW(w->list, WM_VSCROLL, SB_PAGEDOWN, 0);
        UpdateWindow(w->list);
    }
    printf("  thumbnails page-down: %.1f frames/s\n", 100 / (ms_since(start) / 1000));
    // The view is kept for the next window: the next list must start in details as this one did.
    listview_set_view(w, 0, 96);
    ui_close(w);
    return f;
}

// The rubber band: one move of a band that spans many rows of the 2,000,000-row list, in details,
// with and without full_row_select. Without it the band meets a row only over its name, so a band
// starting right of the shortest names measures names: the first move measures each row, the
// moves after it find the widths in the band cache. Printed without a target.
void band_figures(BenchWindows &windows, FakeSource &fake, double paint_baseline)
{
    fake.set_generated(2000000, fake_generated_row);
    ui_window *w = windows.open();
    _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
    SetWindowPos(w->list, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
    listview_update_scrollbars(w);
    int left, right;
    listview_name_edges(w, &left, &right);
    const int64_t rh = w->row_height, top = 500000 * rh;
    // Right of where an empty name would end, inside the longer names.
    const int64_t x0 = left + 4 + w->icon_width + 8 + 20, x1 = x0 + 10;
    int8_t saved = full_row_select;
    for (int full_row : {0, 1}) {
        full_row_select = (int8_t)full_row;
        for (int64_t rows : {10000, 100000}) {
            listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
            listview_band_cache_free(w);
            auto start = bench_clock::now();
            listview_set_band_rect(w, x0, top, x1, top + rows * rh, 1, 0, 0);
            double first = ms_since(start);
            std::vector<double> moves;
            for (int move = 0; move < 7; move++) {
                start = bench_clock::now();
                listview_set_band_rect(w, x0, top, x1, top + (rows + 1 - move % 2) * rh, 1, 0, 0);
                moves.push_back(ms_since(start));
            }
            double then = median(moves);
            printf(
                "band move over %6lld rows%s: first %8.2f ms, then %8.2f ms  paint baseline %6.3f ms  ratio "
                "%7.1f  (%d selected, %d names kept)\n",
                (long long)rows, full_row ? ", full_row_select" : "                 ", first, then,
                paint_baseline, then / paint_baseline, (int)result_source_get_selection_count(w),
                (int)w->list_band_widths_count);
        }
    }
    listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
    listview_band_cache_free(w);
    full_row_select = saved;
    ui_close(w);
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    BenchWindows windows;
    windows.start();
    FakeSource large, small;
    printf("2,000,000 rows\n");
    figures big = run(windows, large, 2000000, 0);
    printf("2,000 rows\n");
    figures little = run(windows, small, 2000, 1998000);
    const char *where[3] = {"start", "middle", "end"};
    for (int p = 0; p < 3; p++)
        printf(
            "paint at the %-6s %7.3f ms  baseline %7.3f ms (of it reading the texts %6.3f ms)  ratio %5.2f "
            "(target 3)  source calls %5.0f  allocations %5.0f  vs 2,000 rows %5.2f (target 1.1)\n",
            where[p], big.paint[p], big.baseline[p], big.fetch[p], big.paint[p] / big.baseline[p],
            big.calls[p], big.allocations[p], big.paint[p] / little.paint[p]);
    for (int s = 0; s < 2; s++)
        printf(
            "page-down from the %-6s %7.1f frames/s  full repaint %7.1f frames/s  ratio %5.2f (target 1.2)  "
            "vs 2,000 rows %5.2f (target 1.1)\n",
            s ? "middle" : "start", big.page_fps[s], big.repaint_fps[s], big.repaint_fps[s] / big.page_fps[s],
            little.page_fps[s] / big.page_fps[s]);
    printf(
        "committed bytes of the list at 2,000,000 rows over 2,000 rows: %+lld KB (the fake's flags %lld KB)\n",
        (long long)(big.committed - little.committed) / 1024, (long long)(2000000 - 2000) * 2 / 1024);
    FakeSource band;
    band_figures(windows, band, big.baseline[1]);
    windows.stop();
    return 0;
}
