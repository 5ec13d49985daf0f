// The Connect to CTP Server dialog under Xvfb: the history it offers and keeps, the OK rule, the
// refused ports, and both roads to a connected search window against a server on 127.0.0.1 that
// accepts and never answers, so every client waits at its greeting.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "dialogs/ctp_connect_dialog.h"
#include "net/ctp_client.h"
#include "support/dialog_driver.h"
#include "support/loopback_server.h"
#include "support/message_box_recorder.h"
#include "support/window_fixture.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace ctp_connect_dialog_test {

namespace {

// The ids and the title must match the dialog under test: the driver finds the dialog by its
// title, and the helpers below find its controls by id.
constexpr int host_id = 1000, port_id = 1001, user_id = 1002, password_id = 1003, link_id = 1004;
const char *const title = "Connect To CTP Server";

struct Entry {
    std::string host;
    int port;
    std::string user;
    int link_type;
    // Lets a whole expected history be compared with one EXPECT_EQ, which checks every field as
    // well as the order of the entries.
    bool operator==(const Entry &) const = default;
};

// Copies the global list from head to tail, so the oldest entry comes first and the newest last. A
// null username becomes "", so it compares equal to an expected entry without a user.
std::vector<Entry> history()
{
    std::vector<Entry> entries;
    for (config_connect_history *e = config_connect_history_head; e; e = e->next)
        entries.push_back({e->host, e->port, e->username ? e->username : "", e->link_type});
    return entries;
}

// Replaces the global history: frees every node with its strings, then adds the given entries in
// order, so the last one given is the newest. An empty vector just clears the list.
void set_history(const std::vector<Entry> &entries)
{
    while (config_connect_history_head) {
        config_connect_history *e = config_connect_history_head;
        // The head moves on before the node is freed, since e->next can't be read afterwards.
        config_connect_history_head = e->next;
        mem_free(e->host);
        mem_free(e->username);
        mem_free(e);
    }
    // The loop empties only the head side; without this the tail would still point at a freed node
    // when the entries are added.
    config_connect_history_tail = nullptr;
    for (const Entry &e : entries)
        config_connect_history_add(e.host.c_str(), e.port, e.user.c_str(), e.link_type);
}

// The cast of source holds only for a CTP window, so the kind is tested first. A null window or
// another source gives a text that equals none of the expected names, and the test fails with a
// readable message instead of crashing.
std::string display_name(ui_window *w)
{
    if (!w || w->source_kind != UI_SOURCE_CTP) return "(not a CTP source)";
    utf8_buf name;
    utf8_buf_init(&name);
    ctp_client_get_display_name((ctp_client *)w->source, &name);
    std::string text = name.buf;
    utf8_buf_kill(&name);
    return text;
}

// The dialog's own edits by id: the host combo's edit also carries the id 1001, so the port edit is
// found as a direct child. Setting the host combo's edit text is what typing does (CBN_EDITCHANGE).
void type(DialogDriver &d, int id, std::string text)
{
    // The step runs later, once the dialog is open, so id and text are captured by value;
    // references to the parameters would be dead by then.
    d.run([id, text](HWND dialog) {
        HWND control = GetDlgItem(dialog, id);
        if (id == host_id) control = GetDlgItem(control, 1001);
        SetWindowTextW(control, to_wide(text).c_str());
        // Typing into the combo's edit reaches the dialog as CBN_EDITCHANGE.
        if (id == host_id)
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(host_id, CBN_EDITCHANGE),
                         (LPARAM)GetDlgItem(dialog, host_id));
    });
}

// A direct child's text (DialogDriver::text would find the combo's edit for the port's id).
std::string field(HWND dialog, int id)
{
    return window_text(GetDlgItem(dialog, id));
}

// Tests compare this count before and after the dialog, so windows that already exist don't
// matter.
int window_count()
{
    int n = 0;
    for (ui_window *w = ui_get_window_list_head(); w; w = w->next) n++;
    return n;
}

// Gives each test its own silent server and an empty history afterwards. The port is read from the
// running server, so expected texts are built from port_ and expected entries from server_.port().
class CtpConnectDialog : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // One silence for each connection a test may make: the history test connects in two of its
        // cases, the others at most once.
        server_.answer_silence();
        server_.answer_silence();
        port_ = std::to_string(server_.port());
    }
    void TearDown() override
    {
        // The history is global, so entries left by a test or by the dialog's OK would show up in
        // the next test.
        set_history({});
        WindowFixture::TearDown();
    }
    SuspendDefaultWatcher quiet_;
    LoopbackServer server_{0};
    std::string port_;
};

}  // namespace

// Each case sets a history, scripts the steps, opens the dialog with no window given, and then
// compares the history and the window list. The steps must close the dialog, because the open call
// returns only after that.
TEST_F(CtpConnectDialog, HistoryOkRuleAndWhatOkConnects)
{
    const std::string local = "127.0.0.1";
    struct Case {
        const char *name;
        std::vector<Entry> before;
        std::function<void(DialogDriver &)> steps;  // ends with OK or Cancel
        std::string connected;                      // "" when no window connects
        std::vector<Entry> after;
    };
    const std::vector<Case> cases = {
        {"empty history: OK follows the host text",
         {},
         [&](DialogDriver &d) {
             // With no history the dialog shows its defaults: port 21, link type 1, and OK
             // disabled while the host is empty.
             d.run([](HWND dialog) {
                 EXPECT_FALSE(DialogDriver::enabled(dialog, IDOK));
                 EXPECT_EQ("21", field(dialog, port_id));
                 EXPECT_EQ(1, DialogDriver::combo_selection(dialog, link_id));
             });
             type(d, host_id, "x");
             d.run([](HWND dialog) { EXPECT_TRUE(DialogDriver::enabled(dialog, IDOK)); });
             // Emptying the host again must disable OK, which shows that the rule is applied on
             // each edit and not just on the first.
             type(d, host_id, "");
             d.run([](HWND dialog) { EXPECT_FALSE(DialogDriver::enabled(dialog, IDOK)); });
             d.cancel();
         },
         "",
         {}},
        {"a history of two: the newest is selected and shown",
         {{"old", 2100, "a", 0}, {local, server_.port(), "me", 3}},
         [&](DialogDriver &d) {
             d.run([&](HWND dialog) {
                 EXPECT_EQ(local, field(dialog, host_id));
                 EXPECT_EQ(port_, field(dialog, port_id));
                 EXPECT_EQ("me", field(dialog, user_id));
                 // The history entries carry no password, so the field stays empty even when the
                 // user is filled in.
                 EXPECT_EQ("", field(dialog, password_id));
                 EXPECT_EQ(3, DialogDriver::combo_selection(dialog, link_id));
                 EXPECT_TRUE(DialogDriver::enabled(dialog, IDOK));
             });
             // The combo lists the newest entry first, the reverse of the linked list: index 0 is
             // the local server and index 1 is "old". Selecting an entry fills in the other fields
             // too.
             d.select_combo(host_id, 1).run([](HWND dialog) {
                 EXPECT_EQ("old", field(dialog, host_id));
                 EXPECT_EQ("2100", field(dialog, port_id));
                 EXPECT_EQ("a", field(dialog, user_id));
                 EXPECT_EQ(0, DialogDriver::combo_selection(dialog, link_id));
             });
             d.cancel();
         },
         "",
         {{"old", 2100, "a", 0}, {local, server_.port(), "me", 3}}},
        {"user, password and port typed in the host text",
         {},
         [&](DialogDriver &d) {
             // The port edit still holds its default 21, so the port in the host text must win.
             // The entry is stored split into host, port and user, with the default link type 1.
             type(d, host_id, "u:p@" + local + ":" + port_);
             d.ok();
         },
         "u:p@" + local + ":" + port_,
         {{local, server_.port(), "u", 1}}},
        {"a known host with a new port keeps one entry, now the newest",
         {{local, 2121, "", 1}, {"other", 21, "", 1}},
         [&](DialogDriver &d) {
             // Index 1 is the older entry, the local host with port 2121. After OK that entry is
             // gone, and the same host with the server's port stands last.
             d.select_combo(host_id, 1);
             type(d, port_id, port_);
             d.ok();
         },
         local + ":" + port_,
         {{"other", 21, "", 1}, {local, server_.port(), "", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_history(c.before);
        // Counted anew for each case, so a window connected by an earlier case is not taken for a
        // new one.
        int windows = window_count();
        DialogDriver driver;
        driver.in(title);
        c.steps(driver);
        driver.start();
        ctp_connect_dialog_open(nullptr);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(c.after, history());
        if (c.connected.empty()) {
            EXPECT_EQ(windows, window_count());
        } else {
            // With no window given, OK must add exactly one, and it is expected at the head of the
            // list, where the next line reads it.
            ASSERT_EQ(windows + 1, window_count());
            EXPECT_EQ(c.connected, display_name(ui_get_window_list_head()));
        }
    }
}

TEST_F(CtpConnectDialog, APortOutsideTheRangeIsRefusedAndChangesNothing)
{
    struct Case {
        const char *host;
        const char *port;
    };
    // The first two cases put the bad port in the host text beside a valid port field, the last
    // two in the field itself. 4294967317 is 4294967296 + 21, so a parser that wrapped at 32 bits
    // would accept it as port 21.
    const Case cases[] = {
        {"h:70000", "21"},
        {"h:4294967317", "21"},
        {"h", "0"},
        {"h", "99999999999"},
    };
    const std::vector<Entry> before = {{"kept", 2121, "", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.port);
        set_history(before);
        ui_window *w = create();
        int kind = w->source_kind;
        MessageBoxRecorder boxes;
        DialogDriver driver;
        driver.in(title);
        type(driver, host_id, c.host);
        type(driver, port_id, c.port);
        // The refusal must leave the dialog open for a correction, so this step still finds it
        // visible, and the cancel after it is what ends the dialog.
        driver.ok().run([](HWND dialog) { EXPECT_TRUE(IsWindowVisible(dialog)); });
        driver.cancel();
        driver.start();
        ctp_connect_dialog_open(w);
        EXPECT_TRUE(driver.finished());
        // Fatal on a mismatch, because the lines below index the first box.
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("Connect To CTP Server: the port must be a number from 1 to 65535.", boxes.boxes()[0].text);
        EXPECT_EQ((UINT)MB_ICONERROR, boxes.boxes()[0].flags & MB_ICONMASK);
        EXPECT_EQ(before, history());
        EXPECT_EQ(kind, w->source_kind);
    }
}

TEST_F(CtpConnectDialog, OkConnectsTheGivenWindowAndCancelLeavesIt)
{
    ui_window *w = create();
    int kind = w->source_kind;
    {
        // The first driver lives in its own block, so it is gone before the second one is started
        // on a dialog with the same title.
        DialogDriver driver;
        driver.in(title);
        type(driver, host_id, "127.0.0.1");
        type(driver, port_id, port_);
        driver.cancel();
        driver.start();
        ctp_connect_dialog_open(w);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(kind, w->source_kind);
        EXPECT_TRUE(history().empty());
    }
    // Counted after create(), so an unchanged count proves that OK connected w itself and opened
    // no other window.
    int windows = window_count();
    DialogDriver driver;
    driver.in(title);
    type(driver, host_id, "127.0.0.1");
    type(driver, port_id, port_);
    type(driver, user_id, "me");
    driver.ok();
    driver.start();
    ctp_connect_dialog_open(w);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(windows, window_count());
    EXPECT_EQ("me@127.0.0.1:" + port_, display_name(w));
    EXPECT_EQ((std::vector<Entry>{{"127.0.0.1", server_.port(), "me", 1}}), history());
}

}  // namespace ctp_connect_dialog_test
