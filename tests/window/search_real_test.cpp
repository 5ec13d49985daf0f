// The search loop over the real database: typing into the search edit, pasting into it, and the
// Open File List dialog.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "app/app.h"
#include "app/app_internal.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/ui_text.h"
#include "db/db_results.h"
#include "query/db_query.h"
#include "search_test_util.h"
#include "support/common_dialog_recorder.h"
#include "support/hidden_window.h"
#include "support/input_script.h"
#include "support/ui_test_util.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_search.h"
#include "services/command_ids.h"

namespace search_real_test {

namespace {

class SearchReal : public WindowFixture {
protected:
    // The count text the status bar shows for the window's search, from a second query of the
    // same database with the window's arguments.
    std::string expected_count(ui_window *w)
    {
        search_filter *f = filter_list_find_all_files(filter_head);
        db_query *q = db_query_create(database(), 0, nullptr, nullptr);
        db_query_search(q, w->match_case, w->match_whole_word, w->match_path, w->match_diacritics,
                        w->match_regex, hide_empty_search_results, clear_selection_on_search, w->search,
                        f ? (int)f->flags : 0, f ? f->search : "",
                        sort_id_from_column(w->sort_column, w->sort_ascending), 0, 0, 0);
        pump_until_idle(database());
        int32_t count = db_get_result_count(q);
        db_destroy_query(q);
        if (count == 1) return ui_text(132);
        utf8_buf number, text;
        utf8_buf_init(&number);
        utf8_buf_init(&text);
        utf8_buf_format_number(&number, count);
        utf8_buf_printf(&text, ui_text(133), number.buf);
        std::string out(text.buf, (size_t)text.len);
        utf8_buf_kill(&number);
        utf8_buf_kill(&text);
        return out;
    }
    // Pumps until the window's search is done and its count written.
    bool settled(ui_window *w)
    {
        return pump_until([&] {
            pump();
            return !w->querying && !result_source_is_busy(w) && !w->pane_head;
        });
    }
};

using SearchRealDesktopIsolated = SearchReal;

}  // namespace

TEST_F(SearchReal, TextSetIntoTheEditSearchesTheDatabase)
{
    set(status_bar_visible, 1);
    ui_window *w = create_with_results();
    SendMessageW(GetDlgItem(w->toolbar, UI_ID_SEARCH_EDIT), WM_SETTEXT, 0, (LPARAM)L"rep");
    EXPECT_STREQ(w->search, "rep");
    ASSERT_TRUE(settled(w));
    EXPECT_EQ(pane_text(w->status_bar, 0), expected_count(w));
}

TEST_F(SearchRealDesktopIsolated, KeysTypedIntoTheFocusedEditNarrowTheResults)
{
    set(status_bar_visible, 1);
    ui_window *w = create_with_results();
    ASSERT_TRUE(InputScript().type("rep").send(w->search_edit));
    ASSERT_TRUE(pump_until([&] {
        pump();
        return w->search && std::string(w->search) == "rep";
    }));
    ASSERT_TRUE(settled(w));
    EXPECT_EQ(pane_text(w->status_bar, 0), expected_count(w));
}

TEST_F(SearchRealDesktopIsolated, PastedLinesAndFilesBecomeOneLineOfSearchText)
{
    set(paste_new_line_op, 1);
    ui_window *w = create_with_results();
    auto put = [&](UINT format, const void *data, size_t size) {
        ASSERT_TRUE(OpenClipboard(w->hwnd));
        EmptyClipboard();
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
        memcpy(GlobalLock(mem), data, size);
        GlobalUnlock(mem);
        SetClipboardData(format, mem);
        CloseClipboard();
    };
    const wchar_t lines[] = L"one\r\ntwo";
    put(CF_UNICODETEXT, lines, sizeof(lines));
    SetWindowTextW(w->search_edit, L"");
    SendMessageW(w->search_edit, WM_PASTE, 0, 0);
    EXPECT_EQ(window_text(w->search_edit), "<one>|<two>");

    // Files on the clipboard paste as their filelist: term.
    std::wstring name = L"C:\\x\\a.txt";
    std::vector<char> block(sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t), 0);
    DROPFILES *drop = (DROPFILES *)block.data();
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(drop + 1, name.c_str(), name.size() * sizeof(wchar_t));
    put(CF_HDROP, block.data(), block.size());
    SetWindowTextW(w->search_edit, L"");
    SendMessageW(w->search_edit, WM_PASTE, 0, 0);
    EXPECT_EQ(window_text(w->search_edit), "filelist:\"C:\\x\\a.txt\"");
    OpenClipboard(w->hwnd);
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(SearchReal, OpenFileListShowsTheChosenListOrNothingOnCancel)
{
    std::string path = dir().path() + "\\chosen.cfl";
    ASSERT_TRUE(
        write_file(path, "Filename,Size,Date Modified,Date Created,Attributes\r\n\"C:\\a.txt\",1,,,\r\n"));
    SuspendDefaultWatcher suspended;
    ui_window *w = create_with_results();
    w->file_list_file = utf8_realloc_copy(w->file_list_file, path.c_str());
    {
        ModalDismisser cancel(GetCurrentProcessId(), IDCANCEL);
        ui_open_file_list_dialog(w);
        EXPECT_TRUE(cancel.wait_for_boxes(1));
    }
    EXPECT_EQ(w->source_kind, UI_SOURCE_DATABASE);
    {
        ModalDismisser ok(GetCurrentProcessId(), IDOK);
        ui_open_file_list_dialog(w);
        EXPECT_TRUE(ok.wait_for_boxes(1));
    }
    EXPECT_EQ(w->source_kind, UI_SOURCE_FILE_LIST);
    EXPECT_TRUE(settled(w));
    // The list's database is made by a job of its own: a search made before it is there answers
    // nothing and runs again once it is.
    EXPECT_TRUE(pump_until([&] {
        pump();
        return result_source_get_result_count(w) > 0;
    }));
}

// From the tray there is no window: a chosen list opens in a new window, a cancel opens none.
TEST_F(SearchReal, OpenFileListFromTheTrayOpensANewWindowOnTheChosenList)
{
    std::string path = dir().path() + "\\tray.cfl";
    ASSERT_TRUE(
        write_file(path, "Filename,Size,Date Modified,Date Created,Attributes\r\n\"C:\\b.txt\",1,,,\r\n"));
    SuspendDefaultWatcher suspended;
    CommonDialogRecorder dialogs;
    dialogs.cancel().choose_path(path);
    app_run_tray_command(CMD_TRAY_OPEN_FILE_LIST);
    EXPECT_EQ(ui_get_window_list_head(), nullptr);
    app_run_tray_command(CMD_TRAY_OPEN_FILE_LIST);
    ui_window *w = ui_get_window_list_head();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[1].owner, nullptr);
    EXPECT_EQ(dialogs.calls()[1].default_extension, "cfl");
    EXPECT_EQ(w->source_kind, UI_SOURCE_FILE_LIST);
    // The new window loads its list after it opens: wait for its rows, not only for quiet.
    EXPECT_TRUE(pump_until([&] { return settled(w) && result_source_get_result_count(w) > 0; }));
}

}  // namespace search_real_test
