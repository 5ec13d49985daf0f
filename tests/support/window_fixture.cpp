/*
 * Gives each test a working UI environment and takes it down again: start-up of the UI thread,
 * redirected data folders, a query database and saved settings. The undo list restore_ ties it
 * together: set and set_text push a closure for what they changed, and TearDown runs the list once
 * the windows and the database are gone. Windows are made and their messages pumped on the calling
 * thread, so a test must stay on the thread that ran SetUp. The free functions read a window's
 * text and class back as UTF-8.
 */
#include "support/window_fixture.h"

#include <ole2.h>

#include "app/app_internal.h"
#include "services/config.h"
#include "services/filters.h"
#include "base/mem.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "db/db_job.h"
#include "support/ui_test_util.h"
#include "support/db_test_support.h"
#include "support/query_fixture.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "window/ui.h"

void WindowFixture::SetUp()
{
    // The program initialises OLE on its UI thread; drop targets and drags need it here too.
    static bool ole = false;
    // Initialised once per process and kept; a failed attempt leaves the flag false, so the next
    // test tries again.
    if (!ole) ole = SUCCEEDED(OleInitialize(nullptr));
    ui_thread_init();
    ui_test_start_up();
    thumbnail_register_with_queries();
    _paths_override_folders(dir_.path().c_str(), dir_.path().c_str(), dir_.path().c_str());
    static bool defaults = false;
    if (!defaults) {
        defaults = true;
        config_set_defaults();
    }
    filter_load();
    db_ = query_fixture_build();
    _app_set_db(db_);
    // A close writes the ini and the search history into the temp folder; the settings it
    // leaves behind come back here.
    set(window_x, window_x);
    set(window_y, window_y);
    set(window_wide, window_wide);
    set(window_high, window_high);
    set(maximized, maximized);
    set(ontop, ontop);
    set(filters_visible, filters_visible);
    set(filters_wide, filters_wide);
    set(filters_right_align, filters_right_align);
    set(preview_visible, preview_visible);
    set(preview_x, preview_x);
    set(status_bar_visible, status_bar_visible);
    set(text_size, text_size);
    set(invert_layout, invert_layout);
    set(match_case, match_case);
    set(match_whole_word, match_whole_word);
    set(match_path, match_path);
    set(match_diacritics, match_diacritics);
    set(match_regex, match_regex);
    set(view, view);
    set(thumbnail_size, thumbnail_size);
    set(index, index);
    set(sort_ascending, sort_ascending);
    // Setting a text to itself has a purpose: the slot gets its own heap copy, so code that frees
    // or replaces it can't touch the pointer kept for the end.
    set_text(search, search);
    set_text(filter, filter);
    set_text(sort, sort);
    config_column saved_columns[CONFIG_COLUMN_COUNT];
    for (int i = 0; i < CONFIG_COLUMN_COUNT; i++) saved_columns[i] = config_column_table[i];
    std::vector<config_column> columns(saved_columns, saved_columns + CONFIG_COLUMN_COUNT);
    restore_.push_back([columns] {
        for (int i = 0; i < CONFIG_COLUMN_COUNT; i++) config_column_table[i] = columns[i];
    });
}

void WindowFixture::TearDown()
{
    // Windows go first, while their database still exists; the pump then handles messages the
    // destruction left queued.
    ui_destroy_all();
    pump();
    _app_set_db(nullptr);
    if (db_) db_destroy(db_);
    db_ = nullptr;
    // Newest first: a slot that went from 1 to 2 to 3 returns to 2, then 1. Oldest first would end
    // on 2.
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
    restore_.clear();
    _paths_override_folders(nullptr, nullptr, nullptr);
}

void WindowFixture::set_text(char *&slot, const char *value)
{
    char *saved = slot;
    slot = utf8_realloc_copy(nullptr, value ? value : "");
    restore_.push_back([&slot, saved] {
        mem_free(slot);
        slot = saved;
    });
}

ui_window *WindowFixture::create(ui_window *source, const cmdline_options *options, unsigned show)
{
    ui_window *window = ui_create(source, options, show);
    pump();
    return window;
}

ui_window *WindowFixture::create_with_results(ui_window *source)
{
    ui_window *window = create(source);
    // A timeout is recorded as a failure, but the window is still returned.
    EXPECT_TRUE(pump_until([&] { return !result_source_is_busy(window) && !window->querying; }));
    pump();
    return window;
}

void WindowFixture::pump()
{
    pump_queued();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Posted again so that an outer loop still sees the quit.
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

namespace {

std::string _utf8_of(const wchar_t *text)
{
    utf8_buf b;
    utf8_buf_init(&b);
    utf8_buf_copy_wchar(&b, text);
    std::string out(b.buf, b.len);
    utf8_buf_kill(&b);
    return out;
}

}  // namespace

std::string window_text(HWND window)
{
    // Text past 1023 characters is cut; a failed call leaves an empty string.
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return _utf8_of(text);
}

std::string window_class(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return _utf8_of(name);
}
