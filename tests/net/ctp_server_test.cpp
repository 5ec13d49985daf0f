// The CTP server's control connections in this process over real loopback sockets: settings,
// login, the dispatcher, malformed lines, the limits and the server log. The test thread is the
// server's UI thread; each client script runs on a thread of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "net/ctp_server.h"
#include "net/ctp_server_internal.h"
#include "net/ctp_test_util.h"
#include "net/http_test_util.h"
#include "os/os_window.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace ctp_server_test {

namespace {

// Global because record_box is a plain function pointer; the test clears it before use.
std::vector<std::string> boxes;
// Takes the place of the system message box. It answers at once, since a real box would block the
// test thread until somebody closed it.
int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    boxes.push_back(to_utf8(text));
    return IDOK;
}

// Looks for the text anywhere within a log line and is case-sensitive, so "PASS ***" and "pass
// ***" are told apart.
bool log_has(const std::string &line)
{
    for (const std::string &l : ctp_log_lines()) {
        if (l.find(line) != std::string::npos) return true;
    }
    return false;
}

TEST(CtpServer, ApplyFollowsTheSettings)
{
    http_world();
    // This test starts and stops the server itself through ctp_server_apply_settings instead of a
    // CtpServerScope, so it has to hand over the database first.
    _ctp_server_set_db(http_world().db);
    ScopedValue<decltype(os_message_box_proc)> box(os_message_box_proc, record_box);
    std::string bindings = "127.0.0.1;nosuch.invalid;::1";
    // The setting points into the buffer of the string above, which therefore has to outlive it.
    // Declared later, the scoped value is also destroyed first.
    ScopedValue<char *> b(ctp_server_bindings, const_cast<char *>(bindings.c_str()));
    ScopedValue<int32_t> port(ctp_server_port, free_loopback_port());
    ScopedValue<int8_t> enabled(ctp_server_enabled, 0);
    boxes.clear();

    // Being disabled counts as success: the call returns 1 although no server exists.
    EXPECT_EQ(1, ctp_server_apply_settings(nullptr));
    EXPECT_EQ(nullptr, _ctp_server);
    {
        ctp_server_enabled = 1;
        // With allow_ctp_server off, an enabled server is a failure, returned as 0, unlike the
        // disabled case just above.
        ScopedValue<int8_t> allow(allow_ctp_server, 0);
        EXPECT_EQ(0, ctp_server_apply_settings(nullptr));
        EXPECT_EQ(nullptr, _ctp_server);
    }
    // The name that does not resolve ends the list: ::1 is never tried, and no box says so.
    ctp_server_enabled = 1;
    ASSERT_EQ(1, ctp_server_apply_settings(nullptr));
    ASSERT_NE(nullptr, _ctp_server);
    int listeners = 0;
    for (net_conn_listener *l = _ctp_server->listeners.first; l; l = l->next) listeners++;
    EXPECT_EQ(1, listeners);
    EXPECT_TRUE(boxes.empty());

    // The same settings keep the connection; another port drops it.
    std::string kept;
    bool ended = false;
    // Kept across several client runs, so that one and the same connection can be checked before
    // and after each apply.
    std::unique_ptr<Session> session(new Session);
    ASSERT_TRUE(run_client([&] { session->open(static_cast<uint16_t>(ctp_server_port)); }));
    EXPECT_EQ(1, ctp_connection_count());
    EXPECT_EQ(1, ctp_server_apply_settings(nullptr));
    EXPECT_EQ(1, ctp_connection_count());
    ASSERT_TRUE(run_client([&] { kept = session->cmd("NOOP"); }));
    EXPECT_EQ("200 OK.", kept);
    ctp_server_port = free_loopback_port();
    EXPECT_EQ(1, ctp_server_apply_settings(nullptr));
    EXPECT_EQ(0, ctp_connection_count());
    // The count above is the server's view; this checks that the client sees its connection end
    // too.
    ASSERT_TRUE(run_client([&] { ended = session->ends(); }));
    EXPECT_TRUE(ended);

    // A first binding that cannot bind stops the server and says why.
    bindings = "192.0.2.1;127.0.0.1";
    // The assignment may have moved the string's buffer, so the setting has to be pointed at it
    // again.
    ctp_server_bindings = const_cast<char *>(bindings.c_str());
    EXPECT_EQ(0, ctp_server_apply_settings(nullptr));
    EXPECT_EQ(nullptr, _ctp_server);
    ASSERT_EQ(1u, boxes.size());
    // 10049 is the Winsock error for an address that does not belong to this machine. The second
    // binding would be usable, but it does not rescue the start.
    EXPECT_EQ("Unable to start CTP server: bind failed 10049", boxes[0]);
    ctp_server_enabled = 0;
    // Applying disabled settings succeeds even when there is no server left to stop.
    EXPECT_EQ(1, ctp_server_apply_settings(nullptr));
}

TEST(CtpServer, LoginFollowsTheUserAndPasswordSettings)
{
    std::string user_setting = "me", password_setting = "secret";
    // One login script: the two settings in force and the commands to send in turn, each with the
    // reply it must get.
    struct Case {
        const char *name;
        const char *user, *password;                                // the settings
        std::vector<std::pair<std::string, std::string>> exchange;  // command, reply
    };
    // An empty user setting accepts any name, and an empty password logs on at USER, which makes a
    // following PASS out of sequence. A refused name is not revealed: "USER you" gets the same 331
    // as the right one, and only PASS fails, even with the right password. The lower-case "syst"
    // shows that case does not matter.
    const Case cases[] = {
        {"no settings: any user, no password",
         "",
         "",
         {{"FEAT", "530 Not logged on."},
          {"PASS x", "530 Not logged on."},
          {"USER anyone", "230 Logged on."},
          {"PASS x", "503 Invalid sequence of commands."},
          {"syst", "215 UNIX emulated by Corvenlake"}}},
        {"password needed",
         "",
         "secret",
         {{"USER anyone", "331 Password required for anyone"},
          {"SYST", "530 Not logged on."},
          {"PASS wrong", "530 Login or password incorrect!"},
          {"PASS secret", "230 Logged on."}}},
        {"user refused, then the right password",
         "me",
         "secret",
         {{"USER you", "331 Password required for you"},
          {"PASS secret", "530 Login or password incorrect!"},
          {"USER me", "331 Password required for me"},
          {"PASS secret", "230 Logged on."},
          {"PWD", "257 \"/\" is current directory."}}},
        {"user named, no password", "me", "", {{"USER me", "230 Logged on."}}},
    };
    // One server serves all the cases while the settings change under it, so the login has to
    // follow their current values, not those at the start.
    CtpServerScope server;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<char *> u(ctp_server_username, const_cast<char *>(c.user));
        ScopedValue<char *> p(ctp_server_password, const_cast<char *>(c.password));
        std::vector<std::string> got;
        ASSERT_TRUE(run_client([&] {
            // A new session for each case starts logged off; a failed open leaves the list empty,
            // which the size check below reports.
            Session s;
            if (!s.open(server.port())) return;
            for (const auto &step : c.exchange) got.push_back(s.cmd(step.first));
        }));
        ASSERT_EQ(c.exchange.size(), got.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(c.exchange[i].second, got[i]) << c.exchange[i].first;
    }
    // The password is never written to the log, whatever the case of the word.
    EXPECT_TRUE(log_has("PASS ***"));
    EXPECT_FALSE(log_has("secret"));
    ASSERT_TRUE(run_client([&] {
        Session s;
        // Sent without a USER before it, so the masking is shown to cover a password that comes
        // out of sequence as well.
        if (s.open(server.port())) s.cmd("pass hidden");
    }));
    EXPECT_TRUE(log_has("pass ***"));
    EXPECT_FALSE(log_has("hidden"));
    for (const char *line :
         {"CTP server online.", "Connected.", "USER anyone", "230 Logged on.", "Disconnected."}) {
        EXPECT_TRUE(log_has(line)) << line;
    }
}

TEST(CtpServer, LinesAreCutWhateverThePackets)
{
    CtpServerScope server;
    std::string bytewise_sent = "USER anonymous\r\nNOOP\r\n";
    // 150 * 1024 is 153600 characters, all of which must come back in the reply.
    std::string search(150 * 1024, 's');
    std::vector<std::string> got;
    std::string after_quit;
    bool ended = false;
    ASSERT_TRUE(run_client([&] {
        Session s;
        if (!s.open(server.port())) return;
        // Each byte has its own send, so a command may reach the server in many pieces. The
        // replies are read only after both commands have gone out.
        for (char ch : bytewise_sent) s.send_raw(std::string(1, ch));
        got.push_back(s.reply());
        got.push_back(s.reply());
        // Three commands in one segment, each answered once and in order.
        s.send_raw("TYPE I\r\nMODE S\nSTRU F\r\n");
        // The middle command ends in a bare line feed, which has to end a line just as CR LF does.
        for (int i = 0; i < 3; i++) got.push_back(s.reply());
        // A line of 150 KB in one send spans chunks and is joined whole.
        got.push_back(s.cmd("Corvenlake SEARCH " + search));
        // QUIT closes once the replies before it are out.
        s.send_raw("NOOP\r\nQUIT\r\nNOOP\r\n");
        // Two replies are read for three commands: the NOOP behind QUIT must get none, and after
        // the goodbye the connection has to end.
        got.push_back(s.reply());
        got.push_back(s.reply());
        ended = s.ends();
    }));
    std::vector<std::string> expected = {"230 Logged on.",
                                         "200 OK.",
                                         "200 Type set to Image (I).",
                                         "504 Mode S not implemented.",
                                         "504 File structure F not implemented.",
                                         "200 Search set to (" + search + ").",
                                         "200 OK.",
                                         "221 Goodbye."};
    EXPECT_EQ(expected, got);
    EXPECT_TRUE(ended);
}

TEST(CtpServer, MalformedLinesGetTheirRepliesAndTheConnectionGoesOn)
{
    CtpServerScope server;
    std::string climbing;
    // Gives 40000 steps upwards, 120000 characters in all: a path far longer than usual that
    // climbs above the root.
    for (int i = 0; i < 40000; i++) climbing += "../";
    struct Case {
        std::string line;
        std::string reply;
    };
    // The string with the zero byte is given its length, 5, since the literal alone would stop
    // after "NO". REST reads a word that is no number as 0. PORT refuses an address with a missing
    // field or one above 255, yet answers 200 to the odd port fields 300 and -5.
    const Case cases[] = {
        {"", "500 Syntax error, command unrecognized."},
        {"   \t ", "500 Syntax error, command unrecognized."},
        {std::string("NO\0OP", 5), "500 Syntax error, command unrecognized."},
        {"\r", "500 Syntax error, command unrecognized."},
        {"Corvenlake", "500 Unknown Corvenlake command."},
        {"Corvenlake sort type_ascending", "500 Unknown sort type."},
        {"Corvenlake filter_diacritics 1", "200 Filter diactritics set to (1)."},
        {"OPTS", "501 Invalid option."},
        {"REST abc", "350 Restarting at 0."},
        {"PORT 127,0,0", "500 Failed to connect to IP."},
        {"PORT 127,0,0,1,300,-5", "200 Port command successful."},
        {"PORT 300,0,0,1,1,1", "500 Failed to connect to IP."},
        {"EPRT 127.0.0.1",
         "522 Extended Port Failure - unknown network protocol. Supported protocols: (1,2)"},
        {"TYPE X", "500 Type X not supported."},
        {"MODE Z", "501 Invalid mode Z."},
        {"SIZE " + climbing, "550 File not found."},
        {"XYZ", "500 Syntax error, command unrecognized."},
    };
    std::vector<std::string> got, noops;
    ASSERT_TRUE(run_client([&] {
        Session s;
        if (!s.open(server.port()) || !s.login()) return;
        for (const Case &c : cases) {
            got.push_back(s.cmd(c.line));
            // The NOOP shows that the connection still works and that the line got exactly one
            // reply. A missing or extra one would shift every later answer and show up at once.
            noops.push_back(s.cmd("NOOP"));
        }
    }));
    // Both lists grow in the same step, so this check covers the indexes into noops as well.
    ASSERT_EQ(std::size(cases), got.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(cases[i].reply, got[i]) << i;
        EXPECT_EQ("200 OK.", noops[i]) << i;
    }
}

TEST(CtpServer, LimitsRefuseCloseAndTimeOut)
{
    // The server checks its time limits on this timer; 50 ms lets the short limits below take
    // effect quickly. It holds for all the blocks of the test.
    ScopedValue<UINT> timer(_ctp_limits.timer_ms, 50);
    {
        SCOPED_TRACE("a line without its end");
        CtpServerScope server;
        std::string reply;
        bool ended = false;
        ASSERT_TRUE(run_client([&] {
            Session s;
            if (!s.open(server.port())) return;
            // 2 << 20 is 2097152 bytes without a line end. The server must give up on such a line
            // instead of storing it without bound, though a line of 150 KB is accepted elsewhere.
            s.send_raw(std::string(2 << 20, 'x'));
            reply = s.reply();
            ended = s.ends();
        }));
        EXPECT_EQ("500 Command line too long.", reply);
        EXPECT_TRUE(ended);
    }
    // Runs the same script once for each limit. The limit under test is 2 and the other is 100, so
    // only the first can refuse one of these five connections.
    for (int per_peer : {0, 1}) {
        SCOPED_TRACE(per_peer ? "connections per peer" : "connections");
        ScopedValue<int32_t> total(_ctp_limits.max_connections, per_peer ? 100 : 2);
        ScopedValue<int32_t> peer(_ctp_limits.max_connections_per_peer, per_peer ? 2 : 100);
        // An idle connection may give way at once: the bound has a test of its own.
        ScopedValue<uint64_t> bound(_ctp_limits.evict_idle_ms, 0);
        CtpServerScope server;
        std::string evicted, admitted, in_transfer, refused, from_other;
        ASSERT_TRUE(run_client([&] {
            Session a, b, c, d, e;
            a.open(server.port());
            b.open(server.port());
            // The connection idle the longest gives its place.
            c.open(server.port());
            admitted = c.banner;
            // The first session was opened earliest and has sent nothing since, so it is the one
            // to go, and the reason is the next thing it reads.
            evicted = a.reply();
            // Connections with a transfer under way are not idle: none gives way.
            for (Session *s : {&b, &c}) {
                // PASV followed by LIST, with no data connection ever made, leaves the transfer
                // pending. LIST is sent raw because its reply does not come yet, and the 503 to
                // the NOOP confirms the state.
                s->login();
                s->cmd("PASV");
                s->send_raw("LIST\r\n");
                in_transfer = s->cmd("NOOP");
            }
            d.open(server.port());
            refused = d.banner;
            // Another address of the host counts apart.
            e.open(server.port(), "127.0.0.1", "127.0.0.2");
            from_other = e.banner;
        }));
        EXPECT_EQ("421 Connection closed for another client.", evicted);
        EXPECT_EQ("220 Welcome to Corvenlake CTP/FTP", admitted);
        EXPECT_EQ("503 Invalid sequence of commands.", in_transfer);
        EXPECT_EQ("421 Too many connections.", refused);
        // The other loopback address has no connections yet, so the limit per peer lets it in. The
        // total limit counts all peers alike and is still reached by the two busy sessions.
        EXPECT_EQ(per_peer ? "220 Welcome to Corvenlake CTP/FTP" : "421 Too many connections.", from_other);
    }
    {
        SCOPED_TRACE("send stall");
        ScopedValue<uint64_t> stall(_ctp_limits.send_stall_timeout_ms, 200);
        CtpServerScope server;
        Session s;
        // Shrinks the client's receive buffer, and further down the server's send buffer, so that
        // the system soon takes no more and the server's sending stalls.
        int small = 4096;
        ASSERT_TRUE(run_client([&] {
            if (s.open(server.port())) s.login();
            setsockopt(s.s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small), sizeof(small));
        }));
        ASSERT_EQ(1, ctp_connection_count());
        // The first connection is surely this session's, as the count above is 1.
        setsockopt(_ctp_server->first->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&small),
                   sizeof(small));
        // Replies pile up for a peer that never reads, until nothing has gone out for too long.
        std::string feats;
        // 3000 commands of 6 bytes make 18000 bytes in one send, and each of them asks for a reply
        // that is not read.
        for (int i = 0; i < 3000; i++) feats += "FEAT\r\n";
        ASSERT_TRUE(run_client([&] { s.send_raw(feats); }));
        // The session is still open here, so the count can fall to zero only because the server
        // closes the connection.
        ASSERT_TRUE(pump_until([] { return ctp_connection_count() == 0; }));
    }
    {
        SCOPED_TRACE("login time-out");
        ScopedValue<uint64_t> login(_ctp_limits.login_timeout_ms, 500);
        CtpServerScope server;
        std::string reply, kept;
        bool ended = false;
        ASSERT_TRUE(run_client([&] {
            Session idle, logged;
            // Opened before the idle one, this session is already older than the limit when the
            // other is closed. Its later answer shows that the limit spares a connection that has
            // logged in.
            logged.open(server.port());
            logged.login();
            idle.open(server.port());
            reply = idle.reply();
            ended = idle.ends();
            kept = logged.cmd("NOOP");
        }));
        EXPECT_EQ("421 Login timed out.", reply);
        EXPECT_TRUE(ended);
        EXPECT_EQ("200 OK.", kept);
    }
    {
        SCOPED_TRACE("idle time-out");
        ScopedValue<uint64_t> idle(_ctp_limits.idle_timeout_ms, 300);
        CtpServerScope server;
        std::string reply, kept;
        bool ended = false;
        ASSERT_TRUE(run_client([&] {
            Session quiet, transfer;
            quiet.open(server.port());
            quiet.login();
            transfer.open(server.port());
            transfer.login();
            // The pending LIST keeps this session from counting as idle while the quiet one runs
            // into its time limit.
            transfer.cmd("PASV");
            transfer.send_raw("LIST\r\n");
            transfer.cmd("NOOP");
            reply = quiet.reply();
            ended = quiet.ends();
            kept = transfer.cmd("NOOP");
        }));
        EXPECT_EQ("421 Connection timed out.", reply);
        EXPECT_TRUE(ended);
        // The 503 comes from a living connection whose transfer is still pending; had it timed
        // out, the 421 would be read here instead.
        EXPECT_EQ("503 Invalid sequence of commands.", kept);
    }
}

// A client whose command is whole in the socket, its read event still waiting, is answered, and so
// is one idle for less than the bound: the client beyond the cap hears that the server is busy.
TEST(CtpServer, ClientsThatMayStillBeAnsweredAreNotClosedForANewOne)
{
    // As in the limits test, one limit is tight and the other wide, but here a single connection
    // already fills the tight one.
    for (int per_peer : {0, 1}) {
        SCOPED_TRACE(per_peer ? "connections per peer" : "connections");
        ScopedValue<int32_t> total(_ctp_limits.max_connections, per_peer ? 100 : 1);
        ScopedValue<int32_t> peer(_ctp_limits.max_connections_per_peer, per_peer ? 1 : 100);
        {
            SCOPED_TRACE("a command whose read event waits");
            // Idle past the bound at once: only reading it first keeps the command from being
            // closed unread. Once answered, the connection is idle again and gives way.
            ScopedValue<uint64_t> bound(_ctp_limits.evict_idle_ms, 0);
            CtpServerScope server;
            Session a, next;
            ASSERT_TRUE(run_client([&] {
                if (a.open(server.port())) a.login();
            }));
            // This runs on the server's own thread, so no message is handled between here and the
            // SendMessageW below: the NOOP and the new connection both wait in their sockets.
            a.send_raw("NOOP\r\n");
            // The system completes the connection before the server accepts it. The socket is
            // connected directly because the banner cannot come until the accept, and it is read
            // later with reply(). SendMessageW to a window of the same thread then calls its
            // procedure directly, ahead of posted messages.
            next.s = connect_to("127.0.0.1", server.port());
            // The accept is handled here, ahead of the read event of the command.
            SendMessageW(_ctp_server->window, CTP_WM_LISTENER, 0, 0);
            std::string noop, last, banner;
            ASSERT_TRUE(run_client([&] {
                // The order matters: the answer to the waiting NOOP has to come before the notice
                // that the connection is closed.
                noop = a.reply();
                last = a.reply();
                banner = next.reply();
            }));
            EXPECT_EQ("200 OK.", noop);
            EXPECT_EQ("421 Connection closed for another client.", last);
            EXPECT_EQ("220 Welcome to Corvenlake CTP/FTP", banner);
        }
        {
            SCOPED_TRACE("a connection idle for less than the bound");
            // 600000 ms are ten minutes, far longer than this test runs, so the first session
            // cannot become old enough to give way.
            ScopedValue<uint64_t> bound(_ctp_limits.evict_idle_ms, 600000);
            CtpServerScope server;
            std::string refused, kept;
            ASSERT_TRUE(run_client([&] {
                Session a, next;
                if (!a.open(server.port()) || !a.login()) return;
                next.open(server.port());
                refused = next.banner;
                kept = a.cmd("NOOP");
            }));
            EXPECT_EQ("421 Too many connections.", refused);
            EXPECT_EQ("200 OK.", kept);
        }
    }
}

}  // namespace

}  // namespace ctp_server_test
