// A result list whose results come from another instance's CTP server: scrolling to rows the
// server has not sent asks the window to query again, once until the window has done so, and the
// query asks for the search that ran.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "services/config_keys.h"
#include "net/ctp_client.h"
#include "net/ctp_client_internal.h"
#include "support/db_test_support.h"
#include "support/loopback_server.h"
#include "support/program_copy.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/result_source.h"
#include "window/ui_search.h"
#include "window/ui_window.h"

namespace listview_ctp_test {

namespace {

using ListviewCtpRows = WindowFixture;

// The requery messages waiting for the window, taken from its queue.
int take_requeries(ui_window *w)
{
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, w->hwnd, UI_WM_CTP_REQUERY, UI_WM_CTP_REQUERY, PM_REMOVE)) count++;
    return count;
}

}  // namespace

TEST_F(ListviewCtpRows, ScrollingPastTheSentRowsAsksOnceUntilTheWindowQueries)
{
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    TempDir folder;
    const int files = 80;
    for (int i = 0; i < files; i++)
        ASSERT_TRUE(write_file(folder.file("qz_" + std::to_string(100 + i) + ".txt"), "x"));
    uint16_t port = free_port();
    ASSERT_NE(0, port);
    ProgramCopy copy(ctp_server_ini(folder.path(), port));
    ASSERT_TRUE(copy.start());
    ChildOutputPipe &output = copy.instance_process()->output;

    set_text(search, "qz_");
    ui_window *w = create_with_results();
    SetWindowPos(w->list, nullptr, 0, 0, 500, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(1, result_source_set_ctp_server(w, address.c_str(), 0, 1));
    ASSERT_EQ(UI_SOURCE_CTP, w->source_kind);
    // A query made while the copy builds its index is answered once the index is there; should
    // an answer still come without the folder, ask again.
    auto all = [&] { return result_source_get_result_count(w) == files; };
    for (int tries = 0; tries < 10 && !pump_until(all, 10000); tries++) {
        output.read_until("\n", 100);
        result_source_refresh(w);
    }
    ASSERT_TRUE(all()) << output.out();
    ASSERT_TRUE(pump_until([&] { return !result_source_is_busy(w) && !w->list_rows_requested; }));
    pump();
    ctp_client *client = (ctp_client *)w->source;
    int32_t capacity = listview_get_visible_capacity(w);
    ASSERT_LT(capacity, files / 2);
    ASSERT_EQ(0, ctp_client_get_offset(client));
    take_requeries(w);

    // Rows the server has not sent: one request, and the mark that holds back the next one.
    listview_set_vscroll_pos(w, files / 2, 0, 0);
    ASSERT_EQ(files / 2, listview_get_top_index(w));
    EXPECT_EQ(1, take_requeries(w));
    EXPECT_EQ(1, w->list_rows_requested);
    listview_set_vscroll_pos(w, files / 2 + 5, 0, 0);
    EXPECT_EQ(0, take_requeries(w));

    // Once the window queried, the client holds the rows in view and the mark is gone.
    PostMessageW(w->hwnd, UI_WM_CTP_REQUERY, 0, 0);
    ASSERT_TRUE(pump_until([&] {
        return ctp_client_get_offset(client) == listview_get_top_index(w) && !result_source_is_busy(w);
    }));
    EXPECT_EQ(0, w->list_rows_requested);
    pump();
    EXPECT_EQ(0, take_requeries(w));

    // Without search-as-you-type the edit may hold text typed since the search ran: the rows asked
    // for again are the search's that ran, and the typed text stays in the edit.
    set(search_as_you_type, 0);
    SetWindowTextW(w->search_edit, L"typed");
    // The rows asked for above are in, so the next answer is to the query below.
    auto answered = [&] { return client->state == CTP_CLIENT_IDLE && !client->repeat; };
    ASSERT_TRUE(pump_until(answered));
    listview_set_vscroll_pos(w, 0, 0, 0);
    ASSERT_EQ(1, take_requeries(w));
    SendMessageW(w->hwnd, UI_WM_CTP_REQUERY, 0, 0);
    ASSERT_EQ(CTP_CLIENT_QUERY, client->state);
    ASSERT_TRUE(pump_until(answered));
    EXPECT_EQ(0, ctp_client_get_offset(client));
    EXPECT_EQ(files, result_source_get_result_count(w));
    EXPECT_EQ("typed", window_text(w->search_edit));
    WSACleanup();
}

}  // namespace listview_ctp_test
