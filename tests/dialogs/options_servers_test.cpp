// The CTP/FTP and HTTP server pages of the Options dialog: their enable rules, sizes in KB, the
// refused ports, Restore Defaults, the log file dialog, and real servers on 127.0.0.1 started and
// restarted by Apply.
#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/app_internal.h"
#include "db/db_job.h"
#include "net/ctp_server.h"
#include "net/ctp_server_internal.h"
#include "net/http_server.h"
#include "net/http_server_internal.h"
#include "options_pages_test_util.h"
#include "os/os_init.h"
#include "support/db_test_support.h"
#include "support/common_dialog_recorder.h"
#include "support/loopback_server.h"
#include "support/message_box_recorder.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace options_servers_test {

namespace {

// The ids each page's tests touch, in one row per page.
struct ServerIds {
    // Used both to open the dialog on this page and to find the page's window through
    // options_page.
    int page;
    // Dialog control ids. log_file, log_select and size need both the Enable and the Logging box
    // ticked, while restore stays enabled in every state.
    int enable, bindings, port, logging, log_file, log_select, size, download, restore;
    // These three point at the live settings, so one loop can seed either server's values before
    // opening the dialog and see what Apply or OK wrote.
    int32_t *port_setting;
    int32_t *size_setting;
    int8_t *enabled_setting;
    const char *name;
    // Compared as a prefix: the tests want find to return 0, so an empty reply, which gives npos,
    // fails.
    const char *banner;   // what a connection first reads
    // Empty when the server speaks first; first_reply then sends nothing and goes straight to
    // reading.
    const char *request;  // what it sends first
    int default_port;
};

// The initializers are positional, so their order must follow the fields of ServerIds. An
// FTP-style server greets a new connection with a 220 line, hence the empty request.
const ServerIds ctp = {OPTIONS_PAGE_CTP_SERVER,
                       1273,
                       1275,
                       1279,
                       1276,
                       1284,
                       1285,
                       1286,
                       1277,
                       1290,
                       &ctp_server_port,
                       &ctp_server_log_max_size,
                       &ctp_server_enabled,
                       "CTP/FTP Server",
                       "220",
                       "",
                       21};
// An HTTP server stays silent until it is asked. The path need not exist: a reply with any status
// still starts with "HTTP/1.", which is all the banner check wants.
const ServerIds http = {OPTIONS_PAGE_HTTP_SERVER,
                        1291,
                        1313,
                        1303,
                        1292,
                        1294,
                        1295,
                        1304,
                        1293,
                        1314,
                        &http_server_port,
                        &http_server_log_max_size,
                        &http_server_enabled,
                        "HTTP Server",
                        "HTTP/1.",
                        "GET /nothing-here HTTP/1.0\r\n\r\n",
                        80};

// Connects on a thread of its own while this thread keeps dispatching the servers' socket
// messages (but not the dialog driver's ticks); the first bytes the server sends, "" when none
// came.
std::string first_reply(uint16_t port, const std::string &request)
{
    // Written by the client thread and read here after join, which is why no lock is needed.
    std::string reply;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The blocking socket calls must not run on the calling thread: it dispatches the messages the
    // server works from, so a recv here would wait for an answer that this same thread has to
    // produce.
    std::thread client([&] {
        SOCKET s = loopback_connect(port);
        if (s != INVALID_SOCKET) {
            // Milliseconds. Shorter than the 30 seconds of the loop below, so a silent server ends
            // the recv first and the join does not hang on it.
            DWORD timeout = 20000;
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
            if (!request.empty()) send(s, request.data(), (int)request.size(), 0);
            char buffer[256];
            // One read is enough for a prefix check. Zero (connection closed) and a negative
            // result (error or timeout) both leave reply empty.
            int n = recv(s, buffer, sizeof buffer, 0);
            if (n > 0) reply.assign(buffer, (size_t)n);
            closesocket(s);
        }
        // Reached after a failed connect too, so the loop below ends at once instead of waiting
        // out its limit.
        SetEvent(done);
    });
    DWORD start = GetTickCount();
    // The wait returns for the event, for new input or on timeout. Since each message would start
    // a fresh 30 second wait, the tick count bounds the total; its unsigned difference stays right
    // when the counter wraps.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, 30000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
           GetTickCount() - start < 30000) {
        MSG msg;
        // Empties the queue before waiting again, because MsgWaitForMultipleObjects wakes for new
        // input and not for messages that an earlier peek already saw. The timer messages skipped
        // here are taken off the queue and dropped, not put back.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The dialog driver's ticks wait: its next steps must not run inside this one.
            if (msg.message == WM_TIMER && !msg.hwnd) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The thread holds references to reply, request and done, so it must end before the handle is
    // closed and the function returns.
    client.join();
    CloseHandle(done);
    return reply;
}

// Adds Winsock and a known starting state of both servers to the loaded database of the base
// fixture, so one test can start real servers without the next one inheriting them.
class OptionsServersTest : public OptionsPagesTest {
protected:
    void SetUp() override
    {
        // Must come first: it resets the configuration to its defaults, and the assignments below
        // then replace some of them.
        OptionsPagesTest::SetUp();
        os_instance = GetModuleHandleW(nullptr);
        WSADATA data;
        // Needed before the tests' own socket use as well as the servers'; TearDown makes the
        // matching WSACleanup call.
        WSAStartup(MAKEWORD(2, 2), &data);
        allow_ctp_server = 1;
        allow_http_server = 1;
        // Scalar settings outlive config_set_defaults: each case starts with both servers off.
        ctp_server_enabled = 0;
        http_server_enabled = 0;
        // Logging and downloads start ticked, so a single click in a test turns them off, and the
        // log controls become usable as soon as Enable is clicked.
        ctp_server_logging_enabled = 1;
        http_server_logging_enabled = 1;
        ctp_server_allow_file_download = 1;
        http_server_allow_file_download = 1;
    }
    // Runs in the reverse order of SetUp: the servers stop while Winsock is still up and the
    // database still exists. The stops are also reached by tests that started no server.
    void TearDown() override
    {
        ctp_server_stop();
        http_server_stop();
        WSACleanup();
        OptionsPagesTest::TearDown();
    }
};

}  // namespace

TEST_F(OptionsServersTest, EnableRulesFollowTheEnableAndLoggingBoxes)
{
    struct Case {
        bool enable, logging;
        bool bindings_on, log_on;
    };
    // bindings_on equals enable, and log_on equals enable && logging. The second row is the
    // telling one: a ticked Logging box counts for nothing while Enable is off.
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
    };
    for (const ServerIds *s : {&ctp, &http}) {
        SCOPED_TRACE(s->name);
        DialogDriver driver;
        driver.run([&](HWND) {
            HWND page = options_page(s->page);
            // Restore Defaults stays usable whatever the boxes say.
            for (const Case &c : cases) {
                CheckDlgButton(page, s->enable, c.enable ? BST_CHECKED : BST_UNCHECKED);
                CheckDlgButton(page, s->logging, c.logging ? BST_CHECKED : BST_UNCHECKED);
                // CheckDlgButton changes the box without notifying the page, so the click is sent
                // by hand once both boxes are set; the page then works out its enable states from
                // the pair.
                SendMessageW(page, WM_COMMAND, MAKEWPARAM(s->enable, BN_CLICKED), 0);
                EXPECT_EQ(c.bindings_on, DialogDriver::enabled(page, s->bindings)) << c.enable << c.logging;
                EXPECT_EQ(c.bindings_on, DialogDriver::enabled(page, s->port));
                EXPECT_EQ(c.bindings_on, DialogDriver::enabled(page, s->logging));
                EXPECT_EQ(c.bindings_on, DialogDriver::enabled(page, s->download));
                EXPECT_EQ(c.log_on, DialogDriver::enabled(page, s->log_file));
                EXPECT_EQ(c.log_on, DialogDriver::enabled(page, s->log_select));
                EXPECT_EQ(c.log_on, DialogDriver::enabled(page, s->size));
                EXPECT_TRUE(DialogDriver::enabled(page, s->enable));
                EXPECT_TRUE(DialogDriver::enabled(page, s->restore));
            }
            // The last case left both boxes ticked, so unticking Logging alone separates the two
            // rules: these controls would go grey if they followed the log group.
            if (s->page == OPTIONS_PAGE_HTTP_SERVER) {
                // Home folder and default page follow the Enable box only.
                CheckDlgButton(page, s->logging, BST_UNCHECKED);
                SendMessageW(page, WM_COMMAND, MAKEWPARAM(s->logging, BN_CLICKED), 0);
                EXPECT_TRUE(DialogDriver::enabled(page, 1297));
                EXPECT_TRUE(DialogDriver::enabled(page, 1301));
            }
        });
        driver.cancel();
        // The steps above were merely queued; they run in here, while the dialog is open.
        open(s->page, driver);
    }
}

TEST_F(OptionsServersTest, LogSizesShowInKbAndTypedSizesSaturate)
{
    struct Case {
        int32_t stored;
        const char *shown;
        const char *typed;  // null: left as shown
        int32_t written;
    };
    // Stored values are bytes, shown ones KB: 4194304 / 1024 = 4096. 1000 bytes show as 1, not 0,
    // and are written back as 1 * 1024 = 1024. A typed 3000000 would be 3072000000 bytes, past the
    // int32_t limit, so it becomes 2097151 * 1024 = 2147482624, the largest whole number of KB
    // that fits.
    const Case cases[] = {
        {4194304, "4096", nullptr, 4194304},
        {1000, "1", nullptr, 1024},
        {0, "0", nullptr, 0},
        {4194304, "4096", "3000000", 2147482624},
    };
    for (const ServerIds *s : {&ctp, &http}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s->name) + " " + c.shown);
            *s->size_setting = c.stored;
            DialogDriver driver;
            // Runs before anything is typed, so it sees the text made from the stored value.
            driver.run([&](HWND) { EXPECT_EQ(c.shown, DialogDriver::text(options_page(s->page), s->size)); });
            // A user change anywhere on the page writes every setting of the page.
            driver.set_text(s->bindings, "");
            if (c.typed) driver.set_text(s->size, c.typed);
            driver.ok();
            open(s->page, driver);
            EXPECT_EQ(c.written, *s->size_setting);
        }
    }
}

// Two attempts in one dialog session: Apply on a free port, which must bring up a server that
// answers, then OK on an occupied one, which must fail visibly and keep the dialog open.
TEST_F(OptionsServersTest, ApplyStartsTheServerAndABusyPortFailsWithTheServersBox)
{
    for (const ServerIds *s : {&ctp, &http}) {
        SCOPED_TRACE(s->name);
        uint16_t port = free_port();
        ASSERT_NE(0, port);
        MessageBoxRecorder boxes;
        DialogDriver driver;
        // SetUp left the server disabled, so this click ticks the box.
        driver.click(s->enable)
            .set_text(s->bindings, "127.0.0.1")
            .set_text(s->port, std::to_string(port))
            .click(OPTIONS_ID_APPLY)
            .run([&](HWND) {
                // Apply going grey is the sign that the change was accepted.
                EXPECT_FALSE(options_apply_enabled());
                EXPECT_EQ(port, *s->port_setting);
                EXPECT_EQ(0u, std::string(first_reply(port, s->request)).find(s->banner));
            });
        // A port another socket holds: the server's own box, the dialog stays open with Apply on.
        LoopbackServer holder(0);
        // The holder lives until the end of the loop body and so keeps its port taken while open
        // runs the queued steps.
        ASSERT_EQ(0, holder.bind_error());
        uint16_t held = holder.port();
        driver.set_text(s->port, std::to_string(held)).ok().run([&](HWND dialog) {
            EXPECT_EQ(current_options()->window, dialog);
            EXPECT_TRUE(options_apply_enabled());
            // The new port is stored even though the server could not start on it.
            EXPECT_EQ(held, *s->port_setting);
            // Exactly one box also shows that the earlier Apply raised none.
            ASSERT_EQ(1u, boxes.boxes().size());
            // 10048 is Winsock's "address already in use" error.
            std::string expected = s->page == OPTIONS_PAGE_CTP_SERVER
                                       ? "Unable to start CTP server: bind failed 10048"
                                       : "Unable to start HTTP server: bind failed 10048";
            EXPECT_EQ(expected, boxes.boxes()[0].text);
        });
        driver.cancel();
        open(s->page, driver);
        // The failed port also reached the ini file, and the Cancel that followed did not take it
        // back.
        EXPECT_TRUE(ini_has((s->page == OPTIONS_PAGE_CTP_SERVER ? "ctp_server_port=" : "http_server_port=") +
                            std::to_string(held)));
    }
}

TEST_F(OptionsServersTest, APortOutsideTheRangeIsRefusedAndTheRunningServerStays)
{
    // Values that careless narrowing would let through or garble: cut to 16 bits, 70000 becomes
    // 4464, a valid port, and 65536 becomes 0. 99999999999 does not fit 32 bits at all, and 0 lies
    // just below the range.
    const char *typed[] = {"70000", "0", "99999999999", "65536"};
    for (const ServerIds *s : {&ctp, &http}) {
        SCOPED_TRACE(s->name);
        uint16_t port = free_port();
        ASSERT_NE(0, port);
        MessageBoxRecorder boxes;
        DialogDriver driver;
        // A good port is applied first, so there is a running server for the refusals to leave
        // alone.
        driver.click(s->enable).set_text(s->bindings, "127.0.0.1").set_text(s->port, std::to_string(port));
        driver.click(OPTIONS_ID_APPLY);
        for (const char *text : typed) {
            // text is captured by value because the step runs later, inside open, when this loop
            // and its variable are gone.
            driver.set_text(s->port, text).ok().run([&, text](HWND) {
                SCOPED_TRACE(text);
                // OK did not close the dialog: the port and the server are as they were.
                EXPECT_NE(nullptr, current_options());
                EXPECT_TRUE(options_apply_enabled());
                EXPECT_EQ(port, *s->port_setting);
                ASSERT_FALSE(boxes.boxes().empty());
                // The recorder keeps the boxes of earlier rounds, so the newest one belongs to
                // this text.
                const RecordedBox &box = boxes.boxes().back();
                EXPECT_EQ(std::string(s->name) + ": the port must be a number from 1 to 65535.", box.text);
                EXPECT_EQ("Corvenlake", box.caption);
                EXPECT_EQ((UINT)MB_ICONERROR, box.flags & MB_ICONMASK);
                // Asks the server object itself, not the setting. No server counts as port 0,
                // which makes the comparison below fail instead of following a null pointer.
                int32_t running = s->page == OPTIONS_PAGE_CTP_SERVER
                                      ? (_ctp_server ? _ctp_server->port : 0)
                                      : (_http_server ? _http_server->port : 0);
                EXPECT_EQ(port, running);
                EXPECT_EQ(0u, first_reply(port, s->request).find(s->banner));
            });
        }
        driver.cancel();
        open(s->page, driver);
        // One box for each refused text, and none from the first Apply or from Cancel.
        EXPECT_EQ(std::size(typed), boxes.boxes().size());
    }
}

// Seeds values unlike the defaults, applies some edits, then presses Restore Defaults: the
// controls must change while the settings behind them keep their values.
TEST_F(OptionsServersTest, RestoreDefaultsShowsTheDefaultsAndAppliesNothing)
{
    for (const ServerIds *s : {&ctp, &http}) {
        SCOPED_TRACE(s->name);
        *s->port_setting = 4321;
        *s->size_setting = 1024;
        *s->enabled_setting = 0;
        DialogDriver driver;
        driver.set_text(s->bindings, "127.0.0.1").click(s->download).click(s->logging);
        // The Apply click comes first to turn the button grey, so finding it enabled afterwards is
        // the work of Restore Defaults.
        driver.click(OPTIONS_ID_APPLY).click(s->restore).run([&](HWND) {
            HWND page = options_page(s->page);
            EXPECT_EQ(std::to_string(s->default_port), DialogDriver::text(page, s->port));
            // In KB, while the stored size checked below is still 1024 bytes.
            EXPECT_EQ("4096", DialogDriver::text(page, s->size));
            EXPECT_EQ("", DialogDriver::text(page, s->bindings));
            EXPECT_EQ(BST_CHECKED, DialogDriver::checked(page, s->logging));
            EXPECT_EQ(BST_CHECKED, DialogDriver::checked(page, s->download));
            EXPECT_EQ(BST_UNCHECKED, DialogDriver::checked(page, s->enable));
            EXPECT_TRUE(options_apply_enabled());
            EXPECT_EQ(4321, *s->port_setting);
            EXPECT_EQ(1024, *s->size_setting);
        });
        driver.cancel();
        open(s->page, driver);
        EXPECT_EQ(4321, *s->port_setting);
    }
}

TEST_F(OptionsServersTest, FileButtonsOfferTheDefaultsInTheDataFolder)
{
    struct Case {
        const ServerIds *s;
        int button;
        int edit;
        const char *title;
        std::string initial;
        const char *extension;
        _os_common_dialog_kind kind;
    };
    // The expected starting paths are built from the test's own folder, which SetUp made the
    // program's data folder.
    const Case cases[] = {
        {&ctp, 1285, 1284, "Save CTP/FTP server log file:", dir_.file("Logs\\CTP_Server_Log.txt"), "txt",
         _os_common_dialog_kind::save_file},
        {&http, 1295, 1294, "Select the HTTP Server Log File", dir_.file("Logs\\HTTP_Server_Log.txt"), "txt",
         _os_common_dialog_kind::save_file},
        {&http, 1298, 1297, "Select the HTTP server root folder", dir_.file("HTTP Server"), "",
         _os_common_dialog_kind::browse_folder},
        {&http, 1301, 1300, "Select the Default Page", dir_.file("index.html"), "html",
         _os_common_dialog_kind::open_file},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        CommonDialogRecorder dialogs;
        // The recorder answers in place of the system dialog, so no window waits for a user.
        dialogs.choose_path("C:\\chosen");
        DialogDriver driver;
        // Enable has to be clicked first, as the file buttons are grey without it; the log file
        // buttons also rely on the Logging setting from SetUp.
        driver.click(c.s->enable).click(c.button).run([&](HWND) {
            EXPECT_EQ("C:\\chosen", DialogDriver::text(options_page(c.s->page), c.edit));
            EXPECT_TRUE(options_apply_enabled());
        });
        driver.cancel();
        open(c.s->page, driver);
        ASSERT_EQ(1u, dialogs.calls().size());
        const RecordedCommonDialog &call = dialogs.calls()[0];
        EXPECT_EQ(c.kind, call.kind);
        EXPECT_EQ(c.title, call.title);
        EXPECT_EQ(c.initial, call.initial);
        // A folder has no extension, so there is nothing to compare for that kind.
        if (c.kind != _os_common_dialog_kind::browse_folder) {
            EXPECT_EQ(c.extension, call.default_extension);
        }
        if (c.kind == _os_common_dialog_kind::save_file) {
            // The length is passed because the filter holds embedded nulls, at which a plain
            // literal would be cut: 19 + 6 + 16 + 4 characters with their terminators, plus the
            // closing null, make 46.
            EXPECT_EQ(std::string("Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0\0", 46), call.filter);
        }
    }
}

TEST_F(OptionsServersTest, APageNeverShownLeavesItsServerAloneOnOk)
{
    // Settings that would start both servers, were their pages read back.
    ctp_server_enabled = 1;
    http_server_enabled = 1;
    // Free ports, so a start attempted by mistake would succeed and leave a server for the checks
    // below to find.
    ctp_server_port = free_port();
    http_server_port = free_port();
    DialogDriver driver;
    // Gives OK a real change to apply; with nothing changed, the test would prove little.
    driver.click(1039).ok();  // Exclude hidden files: a change on another page
    open(OPTIONS_PAGE_EXCLUDE, driver);
    // A null pointer means that no server object was created.
    EXPECT_EQ(nullptr, _ctp_server);
    EXPECT_EQ(nullptr, _http_server);
}

}  // namespace options_servers_test
