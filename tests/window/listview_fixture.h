#pragma once
// The result list's tests share this fixture: a search window over the fake source whose list has
// an exact client size, WM_PRINTCLIENT into a canvas, the indexes the source was asked about and
// distinct colours for every colour slot.
#include <windows.h>

#include <set>

#include "services/config_lists.h"
#include "support/fake_source.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/result_source_internal.h"
#include "window/ui_window.h"

class ListviewFixture : public WindowFixture {
protected:
    FakeSource fake;

    // A window on count generated rows whose list has exactly this client size.
    ui_window *open(int32_t count, int width = 600, int height = 400)
    {
        fake.set_generated(count);
        ui_window *w = create();
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        size_client(w, width, height);
        return w;
    }

    // Sizes the list so that its client area (inside any scroll bars) is width by height.
    void size_client(ui_window *w, int width, int height)
    {
        int outer_w = width, outer_h = height;
        for (int round = 0; round < 4; round++) {
            SetWindowPos(w->list, nullptr, 0, 0, outer_w, outer_h,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            listview_update_scrollbars(w);
            RECT client;
            GetClientRect(w->list, &client);
            if (client.right == width && client.bottom == height) return;
            outer_w += width - client.right;
            outer_h += height - client.bottom;
        }
    }

    // Every paint of the client area through WM_PRINTCLIENT lands in the canvas.
    void print(ui_window *w, Canvas &canvas)
    {
        SendMessageW(w->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    }

    // Indexes the source was asked about, by slots that take an index.
    std::set<int64_t> indexes_read()
    {
        static const std::set<int> index_slots = {9,  13, 14, 15, 16, 17, 18, 19, 20,
                                                  29, 30, 33, 35, 36, 37, 38, 39};
        std::set<int64_t> read;
        for (const fake_call &call : fake.log)
            if (index_slots.count(call.slot) && !call.args.empty()) read.insert(call.args[0]);
        return read;
    }

    // Distinct, explicitly set colours for every slot.
    void distinct_colors()
    {
        for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++) {
            uint32_t rgb =
                (uint32_t)(20 + slot * 8) << 16 | (uint32_t)(230 - slot * 6) << 8 | (uint32_t)(40 + slot * 7);
            set(config_color_table[slot].background, 0xFF000000u | rgb);
            set(config_color_table[slot].foreground, 0xFF000000u | (rgb ^ 0x808080u));
            set(config_color_table[slot].flags, 0);
        }
    }
};
