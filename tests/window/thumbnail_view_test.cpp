// The thumbnails view end to end: a search window over a folder index of real files, its query's
// thumbnail worker loading through the stand-in shell, the merge and its changed-items event, and
// the repaint of the image squares.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/config_keys.h"
#include "base/utf8_buf.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/scoped_value.h"
#include "support/thumbnail_standin.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "window/ui_window.h"
#include "services/command_ids.h"

namespace thumbnail_view_test {

namespace {

// The square's fixture: 16 x 16 opaque 0x3366CC, drawn at its own size at the bottom centre.
constexpr COLORREF PICTURE = RGB(0x33, 0x66, 0xCC);
// The stand-in lists' icon colour.
constexpr COLORREF ICON = RGB(0x20, 0xA0, 0x40);

class ThumbnailView : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        set(view, 1);
        set(thumbnail_size, 96);
        set(thumbnail_fill, 0);
        source_.add("b_picture.jpg", {16, 16, FixturePixels::solid});
        source_.add("a_none.jpg", {16, 16, FixturePixels::solid, 32, true});
        // What Wine's factory answers for every file, and a real picture only two pixels high.
        source_.add("c_dot.jpg", {1, 1, FixturePixels::solid});
        source_.add("d_thin.jpg", {256, 2, FixturePixels::solid});
        fixture_spec spec;
        spec.loaded_and_built = true;
        fixture_index folder;
        folder.tops = {dir().path()};
        spec.indexes = {folder};
        spec.items.push_back(fixture_folder(dir().path()));
        for (const char *name : {"a_none.jpg", "b_picture.jpg", "c_dot.jpg", "d_thin.jpg"}) {
            write_file(dir().file(name), name);
            spec.items.push_back(fixture_file(dir().file(name), 1));
        }
        db_ = db_fixture_build(spec);
        ASSERT_NE(nullptr, db_);
        _app_set_db(db_);
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        if (db_) db_fixture_free(db_);
    }
    int32_t row_of(ui_window *window, const std::string &name)
    {
        for (int32_t i = 0; i < result_source_get_result_count(window); i++) {
            utf8_buf path;
            utf8_buf_init(&path);
            result_source_get_result_full_path_name(window, i, &path);
            bool found = dir().file(name) == path.buf;
            utf8_buf_kill(&path);
            if (found) return i;
        }
        return -1;
    }
    // Paints the list into the canvas until the picture row's image is merged.
    void paint_loaded(ui_window *window, Canvas &canvas)
    {
        int32_t picture = row_of(window, "b_picture.jpg");
        EXPECT_TRUE(pump_until([&] {
            SendMessageW(window->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
            result_file_info info;
            result_source_get_cached_result_file_info(window, picture, 0x80, &info);
            return info.thumbnail != nullptr;
        }));
        pump();
        SendMessageW(window->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    }
    // The pixel just above the square's bottom centre, and its top-left corner (the background).
    COLORREF centre(ui_window *window, Canvas &canvas, int32_t index)
    {
        RECT r;
        listview_get_item_rect(window, index, &r);
        int x = r.left + listview_grid_padding_x(window) + listview_thumbnail_width(window) / 2;
        int y = r.top + listview_grid_padding_y(window) + listview_thumbnail_height(window) - 4;
        return canvas.at(x, y);
    }
    COLORREF corner(ui_window *window, Canvas &canvas, int32_t index)
    {
        RECT r;
        listview_get_item_rect(window, index, &r);
        return canvas.at(r.left + listview_grid_padding_x(window) + 1,
                         r.top + listview_grid_padding_y(window) + 1);
    }

    ScopedDpi dpi_{96};
    ThumbnailSource source_;
    ImageListStandIn lists_{true, true};
    struct db *db_ = nullptr;
};

}  // namespace

TEST_F(ThumbnailView, SquaresShowTheLoadedPictureOrTheLargeIcon)
{
    ui_window *window = create_with_results();
    ASSERT_EQ(1, window->view);
    Canvas canvas(800, 600);
    paint_loaded(window, canvas);
    EXPECT_EQ(PICTURE, centre(window, canvas, row_of(window, "b_picture.jpg")));
    EXPECT_EQ(ICON, centre(window, canvas, row_of(window, "a_none.jpg")));
    EXPECT_EQ(1, source_.loads("b_picture.jpg"));
}

// A picture of a few pixels a side is no thumbnail: its square shows the large icon, while a
// picture thin in one direction only is still a picture.
TEST_F(ThumbnailView, ADotIsNoPictureButAThinPictureIs)
{
    ui_window *window = create_with_results();
    Canvas canvas(800, 600);
    int32_t dot = row_of(window, "c_dot.jpg"), thin = row_of(window, "d_thin.jpg");
    result_file_info info;
    // The loads end in the order they began: once the thin picture is merged, so is the dot.
    EXPECT_TRUE(pump_until([&] {
        SendMessageW(window->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
        result_source_get_cached_result_file_info(window, thin, 0x80, &info);
        return info.thumbnail != nullptr;
    }));
    ASSERT_NE(nullptr, info.thumbnail);
    EXPECT_EQ(256, info.thumbnail->width);
    EXPECT_EQ(2, info.thumbnail->height);
    std::vector<std::string> fetched = source_.fetched();
    auto at = [&](const char *name) {
        return std::find(fetched.begin(), fetched.end(), name) - fetched.begin();
    };
    ASSERT_LT(at("c_dot.jpg"), at("d_thin.jpg"));
    pump();
    result_source_get_cached_result_file_info(window, dot, 0x80, &info);
    EXPECT_EQ(nullptr, info.thumbnail);
    SendMessageW(window->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    EXPECT_EQ(ICON, centre(window, canvas, dot));
}

TEST_F(ThumbnailView, ACutResultIsDrawnHalfFaded)
{
    ui_window *window = create_with_results();
    Canvas canvas(800, 600);
    paint_loaded(window, canvas);
    int32_t picture = row_of(window, "b_picture.jpg");
    result_source_select_range(window, picture, 1);
    result_source_ghost_selection(window);
    SendMessageW(window->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    COLORREF back = corner(window, canvas, picture), faded = centre(window, canvas, picture);
    auto half = [](int c, int b) { return b + (c - b) * 128 / 255; };
    EXPECT_NEAR(half(0x33, GetRValue(back)), GetRValue(faded), 2);
    EXPECT_NEAR(half(0x66, GetGValue(back)), GetGValue(faded), 2);
    EXPECT_NEAR(half(0xCC, GetBValue(back)), GetBValue(faded), 2);
}

TEST_F(ThumbnailView, RefreshLoadsEachPictureAgainAndDetailsLoadNone)
{
    ui_window *window = create_with_results();
    Canvas canvas(800, 600);
    paint_loaded(window, canvas);
    ASSERT_EQ(1, source_.loads("b_picture.jpg"));
    SendMessageW(window->hwnd, WM_COMMAND, CMD_REFRESH, 0);
    int32_t picture = row_of(window, "b_picture.jpg");
    result_file_info info;
    result_source_get_cached_result_file_info(window, picture, 0x80, &info);
    EXPECT_EQ(nullptr, info.thumbnail);
    paint_loaded(window, canvas);
    EXPECT_EQ(2, source_.loads("b_picture.jpg"));
    EXPECT_EQ(PICTURE, centre(window, canvas, picture));

    // The details view asks for no thumbnail at all.
    set(view, 0);
    ui_window *details = create_with_results();
    ASSERT_EQ(0, details->view);
    SendMessageW(details->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    pump();
    EXPECT_EQ(2, source_.loads("b_picture.jpg"));
}

}  // namespace thumbnail_view_test
