// The CTP server's folders, facts and data connections in this process over real loopback
// sockets: each set-up listing and downloading, the failures, restarts, aborted downloads and a
// foreign peer at the passive port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "net/ctp_protocol.h"
#include "net/ctp_server_internal.h"
#include "net/ctp_test_util.h"
#include "net/http_test_util.h"
#include "os/os_file.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace ctp_transfer_test {

namespace {

// Drives a CTP server in this process through blocking client sessions, and checks replies,
// listings and file bytes against fixed texts or against lines built with the server's own
// formatters. The transfer helper runs one command over a chosen kind of data connection and
// returns the opening reply, the data and the closing reply. Each test starts a server scope, lets
// run_client play its script on another thread, and judges the collected results afterwards on the
// test thread. Limits and settings are changed through scoped values, so a change ends with its
// block.
std::string virtual_path(const std::string &path)
{
    utf8_buf b;
    utf8_buf_init(&b);
    ctp_path_virtual(&b, path.c_str());
    std::string out(b.buf, static_cast<size_t>(b.len));
    utf8_buf_kill(&b);
    return out;
}

// Takes size and date from the disk file and lays them out with the protocol formatters, so a
// match shows that the server sent the same values, not that the layout itself is right. The line
// includes its CR LF.
std::string list_line(const std::string &path, const std::string &name, bool mlsd)
{
    file_info fi;
    os_file_get_info(path.c_str(), &fi);
    utf8_buf b;
    utf8_buf_init(&b);
    if (mlsd) {
        ctp_format_mlsd_line(&b, 0, fi.size, fi.date_modified, name.c_str());
    } else {
        ctp_format_list_line(&b, 0, fi.size, fi.date_modified, name.c_str());
    }
    std::string out(b.buf, static_cast<size_t>(b.len));
    utf8_buf_kill(&b);
    return out;
}

// The two PASV kinds differ in whether the client connects before or after it sends the transfer
// command.
enum DataSetUp { PASV_BEFORE, PASV_AFTER, EPSV, PORT, EPRT1, EPRT2 };

// last stays empty when first is not a 150 reply.
struct Transfer {
    std::string first, data, last;
};

// One transfer command over a fresh data connection of the set-up.
Transfer transfer(Session &s, DataSetUp setup, const std::string &command)
{
    Transfer t;
    SOCKET data = INVALID_SOCKET, listener = INVALID_SOCKET;
    uint16_t port = 0;
    switch (setup) {
    case PASV_BEFORE:
        data = pasv_connect(s);
        s.send_raw(command + "\r\n");
        break;
    case PASV_AFTER:
        port = pasv_port(s.cmd("PASV"));
        // Sent without waiting for a reply: the 150 comes only once the data connection stands, so
        // cmd() here would block before the connect below.
        s.send_raw(command + "\r\n");
        data = connect_to("127.0.0.1", port);
        break;
    case EPSV:
        data = epsv_connect(s, AF_INET);
        s.send_raw(command + "\r\n");
        break;
    case PORT:
        listener = active_listener(AF_INET, &port);
        // The port travels as high and low byte: 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
        s.cmd("PORT 127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 255));
        s.send_raw(command + "\r\n");
        data = accept_one(listener);
        break;
    case EPRT1:
    case EPRT2:
        listener = active_listener(setup == EPRT1 ? AF_INET : AF_INET6, &port);
        s.cmd(std::string("EPRT |") + (setup == EPRT1 ? "1|127.0.0.1|" : "2|::1|") + std::to_string(port) +
              "|");
        s.send_raw(command + "\r\n");
        data = accept_one(listener);
        break;
    }
    // Closing the listener leaves the accepted data socket open.
    if (listener != INVALID_SOCKET) closesocket(listener);
    t.first = s.reply();
    // The data is drained before the closing reply is read, because the server completes the
    // transfer only after sending it; a large file would stall if nobody emptied the socket.
    if (data != INVALID_SOCKET) t.data = read_to_end(data);
    // A refused command has no second reply, and waiting for one would last until the receive
    // time-out.
    if (t.first.rfind("150 ", 0) == 0) t.last = s.reply();
    return t;
}

TEST(CtpTransfer, EachSetUpListsAndDownloads)
{
    const HttpWorld &w = http_world();
    bool ipv6 = has_ipv6_loopback();
    // Without an IPv6 loopback the server listens on IPv4 alone and the EPRT2 round is skipped.
    CtpServerScope server(ipv6 ? "127.0.0.1;::1" : "127.0.0.1");
    const DataSetUp setups[] = {PASV_BEFORE, PASV_AFTER, EPSV, PORT, EPRT1, EPRT2};
    std::string folder = virtual_path(w.root);
    std::string a_line = list_line(w.root + "\\a.txt", "a.txt", false);
    std::string a_mlsd = list_line(w.root + "\\a.txt", "a.txt", true);
    for (DataSetUp setup : setups) {
        SCOPED_TRACE(setup);
        if (setup == EPRT2 && !ipv6) continue;
        Transfer list, mlsd, retr;
        ASSERT_TRUE(run_client([&] {
            Session s;
            // An EPRT2 round runs its control connection over IPv6 as well. A failed open or login
            // returns early and leaves the transfers empty, so the comparisons below fail.
            if (!s.open(server.port(), setup == EPRT2 ? "::1" : "127.0.0.1") || !s.login()) return;
            s.cmd("CWD " + folder);
            // The option must not be taken for a folder name: the listing still has to show the
            // current folder.
            list = transfer(s, setup, "LIST -la");
            mlsd = transfer(s, setup, "MLSD");
            retr = transfer(s, setup, "RETR a.txt");
        }));
        for (const Transfer *t : {&list, &mlsd, &retr}) {
            EXPECT_EQ("150 Data connection accepted; transfer starting.", t->first);
            EXPECT_EQ("226 Transfer complete.", t->last);
        }
        EXPECT_NE(std::string::npos, list.data.find(a_line)) << list.data;
        EXPECT_NE(std::string::npos, mlsd.data.find(a_mlsd)) << mlsd.data;
        EXPECT_EQ(w.a_bytes, retr.data);
    }
}

TEST(CtpTransfer, ListingsShowTheIndexInTheConnectionsEncoding)
{
    const HttpWorld &w = http_world();
    CtpServerScope server;
    Transfer roots, utf8_list, ansi_list, ansi_mlsd;
    std::string opts;
    ASSERT_TRUE(run_client([&] {
        Session s;
        if (!s.open(server.port()) || !s.login()) return;
        roots = transfer(s, PASV_BEFORE, "LIST");
        s.cmd("CWD " + virtual_path(w.root));
        utf8_list = transfer(s, PASV_BEFORE, "LIST");
        opts = s.cmd("OPTS UTF8 OFF");
        ansi_list = transfer(s, PASV_BEFORE, "LIST");
        ansi_mlsd = transfer(s, PASV_BEFORE, "MLSD");
    }));
    // The root lists the index roots as folders.
    EXPECT_NE(std::string::npos, roots.data.find(" " + w.root + "\r\n")) << roots.data;
    // The first character of a LIST line tells a folder from a file.
    EXPECT_EQ("d", roots.data.substr(0, 1));
    EXPECT_EQ("200 UTF8 mode disabled.", opts);
    // ansi_mlsd was taken after UTF-8 was switched off and is still expected in UTF-8; the switch
    // changes LIST alone.
    for (const Transfer *t : {&utf8_list, &ansi_mlsd}) {
        EXPECT_NE(std::string::npos, t->data.find(" \xC3\xA9.txt\r\n"));
        EXPECT_NE(std::string::npos, t->data.find(" \xE6\xBC\xA2\xE5\xAD\x97.txt\r\n"));
    }
    // The accented letter is the single byte E9 in the ANSI text, while the two characters it
    // cannot hold become one question mark each.
    EXPECT_NE(std::string::npos, ansi_list.data.find(" \xE9.txt\r\n"));
    EXPECT_NE(std::string::npos, ansi_list.data.find(" ??.txt\r\n"));
    // A folder in a listing, and an entry whose name only the index holds.
    EXPECT_NE(std::string::npos, utf8_list.data.find("dr--r--r-- 1 ftp ftp"));
    EXPECT_NE(std::string::npos, utf8_list.data.find(" <img src=x>.txt\r\n"));
}

TEST(CtpTransfer, FoldersAndFactsComeOnlyFromTheIndex)
{
    const HttpWorld &w = http_world();
    CtpServerScope server;
    std::string folder = virtual_path(w.root);
    // The folder above the indexed root exists on disk but must be answered as not found.
    std::string parent = folder.substr(0, folder.rfind('/'));
    std::string outside = virtual_path(w.home + "\\main.css");
    // The facts of an MLSD line, without its blank, name and line end.
    std::string a_facts = list_line(w.root + "\\a.txt", "", true);
    // With an empty name the line ends in a blank, CR and LF, hence three characters.
    a_facts.resize(a_facts.size() - 3);
    struct Case {
        std::string command;
        std::string reply;  // "" for a reply only checked by its start below
    };
    // One session runs these in order, so relative names depend on the folder left by the entries
    // before. The script starts in sub, which is why the first CDUP arrives at the root folder;
    // moving a CWD changes what later entries mean.
    const std::vector<Case> cases = {
        {"CDUP", "250 CDUP successful. \"" + folder + "\" is current directory."},
        {"CWD " + folder + "/", "250 CWD successful. \"" + folder + "\" is current directory."},
        {"PWD", "257 \"" + folder + "\" is current directory."},
        {"SIZE a.txt", "200 1000"},
        {"SIZE sub/../a.txt", "200 1000"},
        {"MLST a.txt", "250-Listing " + folder + "/a.txt\n " + a_facts + " " + folder + "/a.txt\n250 End."},
        {"MLST /", "250-Listing /\n type=dir; /\n250 End."},
        {"CWD empty", "250 CWD successful. \"" + folder + "/empty\" is current directory."},
        {"CWD ..", "250 CWD successful. \"" + folder + "\" is current directory."},
        {"CWD nosuch", "550 Directory not found."},
        {"CWD " + parent, "550 Directory not found."},
        {"SIZE " + parent, "550 File not found."},
        {"SIZE " + outside, "550 File not found."},
        {"MDTM " + outside, "550 File not found."},
        {"MLST " + outside, "550 File or Directory not found."},
        {"SIZE a.txt::$DATA", "550 File not found."},
        {"MDTM unknown.txt", "550 File not found."},
        {"CWD /", "250 CWD successful. \"/\" is current directory."},
        {"CDUP", "250 CDUP successful. \"/\" is current directory."},
    };
    std::vector<std::string> got;
    std::string mdtm;
    ASSERT_TRUE(run_client([&] {
        Session s;
        if (!s.open(server.port()) || !s.login()) return;
        s.cmd("CWD " + folder + "/sub");
        for (const Case &c : cases) got.push_back(s.cmd(c.command));
        // The path is absolute because the last cases leave the session at "/".
        mdtm = s.cmd("MDTM " + folder + "/a.txt");
    }));
    // Stops before the loop if the script returned early, since the loop pairs commands and
    // replies by position.
    ASSERT_EQ(cases.size(), got.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(cases[i].reply, got[i]) << cases[i].command;
    file_info fi;
    os_file_get_info((w.root + "\\a.txt").c_str(), &fi);
    utf8_buf expected;
    utf8_buf_init(&expected);
    ctp_format_mdtm_reply(&expected, fi.date_modified);
    // The formatter ends its text with CR LF, which reply() strips, so two bytes are cut before
    // comparing.
    EXPECT_EQ(std::string(expected.buf, static_cast<size_t>(expected.len) - 2), mdtm);
    utf8_buf_kill(&expected);
}

TEST(CtpTransfer, FailuresAnswerAndResetAsTheyShould)
{
    const HttpWorld &w = http_world();
    // Set before the server starts, and short so that the data time-out further down is noticed
    // soon.
    ScopedValue<UINT> timer(_ctp_limits.timer_ms, 50);
    CtpServerScope server;
    std::string folder = virtual_path(w.root);
    // Replies from all the scripts gather here in order and are compared with one list at the end,
    // so each add needs its entry at the same place there.
    std::vector<std::string> got;
    auto add = [&](const std::string &r) { got.push_back(r); };
    uint16_t closed_port = 0;
    // Opening and closing a listener yields a port where nobody listens, so a connect to it is
    // refused.
    closesocket(active_listener(AF_INET, &closed_port));
    // Lives outside the scripts, because the later ones go on with the same login and folder under
    // changed settings.
    Session s;
    ASSERT_TRUE(run_client([&] {
        if (!s.open(server.port()) || !s.login()) return;
        s.cmd("CWD " + folder);
        add(s.cmd("LIST"));
        // An address other than the client's own is refused. 1,1 is 1 * 256 + 1 = 257, the same
        // port that the EPRT below names.
        add(s.cmd("PORT 127,0,0,2,1,1"));
        add(s.cmd("EPRT |1|127.0.0.2|257|"));
        // The refused set-ups left none behind, so this is out of sequence just like the first
        // LIST.
        add(s.cmd("RETR a.txt"));
        add(s.cmd("EPRT |3|127.0.0.1|257|"));
        // A refused active connect.
        add(s.cmd("PORT 127,0,0,1," + std::to_string(closed_port >> 8) + "," +
                  std::to_string(closed_port & 255)));
        // PORT itself was answered with 200; the failed connect shows only here, with 10061, the
        // Winsock code for a refused connection.
        add(s.cmd("LIST"));
        // A missing folder keeps the set-up for the next listing.
        SOCKET data = pasv_connect(s);
        add(s.cmd("LIST nosuch"));
        s.send_raw("LIST\r\n");
        add(s.reply());
        read_to_end(data);
        add(s.reply());
        // Entries the index lacks or that are no disk file.
        for (const std::string &name :
             std::vector<std::string>{"COM1", "unknown.txt", virtual_path(w.home + "\\main.css")}) {
            data = pasv_connect(s);
            add(s.cmd("RETR " + name));
            closesocket(data);
        }
        // A restart past the end sends nothing.
        data = pasv_connect(s);
        // a.txt holds 1000 bytes, so offset 5000 lies past its end; the transfer still opens and
        // completes, with 0 bytes between.
        s.cmd("REST 5000");
        s.send_raw("RETR a.txt\r\n");
        add(s.reply());
        add(std::to_string(read_to_end(data).size()));
        add(s.reply());
    }));
    {
        // Changed between two scripts, on the thread that pumps the server, so no command is under
        // way.
        ScopedValue<int8_t> downloads(ctp_server_allow_file_download, 0);
        ASSERT_TRUE(run_client([&] {
            SOCKET data = pasv_connect(s);
            add(s.cmd("RETR a.txt"));
            closesocket(data);
        }));
    }
    {
        ScopedValue<int8_t> port(ftp_allow_port, 0);
        ASSERT_TRUE(run_client([&] {
            add(s.cmd("PORT 127,0,0,1,1,1"));
            add(s.cmd("EPRT |1|127.0.0.1|257|"));
            // Only the code is kept, as the port differs from run to run. Nobody connects to this
            // port: it is the set-up that the time-out block below needs, since LIST without one
            // would be answered with 503 at once.
            add(s.cmd("PASV").substr(0, 4));
        }));
    }
    {
        // A listing is refused while the server holds more unsent output than its budget: the
        // reply to FEAT is still unsent when the LIST behind it in the same segment is served.
        ScopedValue<size_t> budget(_ctp_limits.max_pending_output_bytes, 0);
        ASSERT_TRUE(run_client([&] {
            s.send_raw("FEAT\r\nLIST\r\n");
            // Drops the FEAT reply, so that the next one read belongs to LIST.
            s.reply();
            add(s.reply());
        }));
    }
    {
        // Any command while a listing waits for its data connection, then the data time-out.
        ScopedValue<uint64_t> data_timeout(_ctp_limits.data_timeout_ms, 300);
        ASSERT_TRUE(run_client([&] {
            s.send_raw("LIST\r\n");
            // The waiting LIST has sent nothing yet, so the first reply read is the 503 to this
            // NOOP. The 425 for LIST follows at the time-out, and the last NOOP shows that the
            // session works again.
            add(s.cmd("NOOP"));
            add(s.reply());
            add(s.cmd("NOOP"));
        }));
    }
    std::vector<std::string> expected = {
        "503 Invalid sequence of commands.",
        "500 Failed to connect to IP.",
        "500 Failed to connect to IP.",
        "503 Invalid sequence of commands.",
        "522 Extended Port Failure - unknown network protocol. Supported protocols: (1,2)",
        "200 Port command successful.",
        "426 Unable to connect to port 10061",
        "550 Directory not found.",
        "150 Data connection accepted; transfer starting.",
        "226 Transfer complete.",
        "550 File not found.",
        "550 File not found.",
        "550 File not found.",
        "150 Data connection accepted; transfer starting.",
        "0",
        "226 Transfer complete.",
        "550 File not found.",
        "501 Invalid option.",
        "501 Invalid option.",
        "227 ",
        "451 Server busy.",
        "503 Invalid sequence of commands.",
        "425 Can't open data connection.",
        "200 OK.",
    };
    EXPECT_EQ(expected, got);
}

// A listing whose data connection comes while a search works on the index is sent whole at once:
// it was built when its command ran, while the index was free.
TEST(CtpTransfer, AListingWhoseDataConnectionComesDuringASearchIsSentAtOnce)
{
    const HttpWorld &w = http_world();
    CtpServerScope server;
    Session lister, searcher;
    uint16_t port = 0;
    ASSERT_TRUE(run_client([&] {
        if (!lister.open(server.port()) || !lister.login()) return;
        lister.cmd("CWD " + virtual_path(w.root));
        port = pasv_port(lister.cmd("PASV"));
        lister.send_raw("LIST\r\n");
    }));
    ASSERT_NE(0, port);
    // The script returns as soon as LIST is sent, so the test pumps until the server has taken it
    // up. Pausing a search earlier could catch the listing before it was built.
    ASSERT_TRUE(pump_until([] {
        for (ctp_connection *c = _ctp_server->first; c; c = c->next) {
            if (c->transfer_kind == CTP_TRANSFER_LIST) return true;
        }
        return false;
    }));
    SearchPause pause;
    ASSERT_TRUE(run_client([&] {
        if (!searcher.open(server.port()) || !searcher.login()) return;
        searcher.cmd("Corvenlake SEARCH zz1");
        // Sent without reading a reply, because the search it starts is to be held by the pause.
        searcher.send_raw("Corvenlake QUERY\r\n");
    }));
    // Only when the search is known to be inside the pause does the transfer below prove anything.
    ASSERT_TRUE(pause.wait_entered());
    PauseWatchdog watchdog(pause);
    Transfer t;
    ASSERT_TRUE(run_client([&] {
        SOCKET data = connect_to("127.0.0.1", port);
        t.first = lister.reply();
        if (data != INVALID_SOCKET) t.data = read_to_end(data);
        t.last = lister.reply();
    }));
    // The listing must have come while the search was still held, not after the watchdog let it
    // go.
    EXPECT_FALSE(watchdog.released_late());
    EXPECT_EQ(0u, t.first.rfind("150 ", 0)) << t.first;
    EXPECT_NE(std::string::npos, t.data.find(list_line(w.root + "\\a.txt", "a.txt", false))) << t.data;
    EXPECT_EQ("226 Transfer complete.", t.last);
    pause.release();
}

TEST(CtpTransfer, RestartsAbortsAndForeignPeers)
{
    const HttpWorld &w = http_world();
    CtpServerScope server;
    std::string big;
    ASSERT_TRUE(read_file(w.big_path, &big));
    Transfer rest, whole, listing;
    std::string aborted, after_abort, foreign, after_listing, port_foreign;
    bool foreign_closed = false;
    ASSERT_TRUE(run_client([&] {
        Session s;
        if (!s.open(server.port()) || !s.login()) return;
        s.cmd("CWD " + virtual_path(w.root));
        // transfer() sends PASV between this and RETR, so the offset has to survive that command.
        // The next download is expected whole, so the offset must also be used up by the first.
        s.cmd("REST 100");
        rest = transfer(s, PASV_BEFORE, "RETR a.txt");
        whole = transfer(s, PASV_BEFORE, "RETR sub/x.bin");
        // The peer closes in the middle of a download: the reader ends and the next command is
        // answered.
        SOCKET data = pasv_connect(s);
        s.send_raw("RETR sub/x.bin\r\n");
        s.reply();
        char buffer[65536];
        // One piece is read and the rest left: closing a socket with unread data resets the
        // connection, so the server's sending fails instead of running to its end.
        recv(data, buffer, sizeof(buffer), 0);
        closesocket(data);
        aborted = s.reply();
        after_abort = s.cmd("NOOP");
        // Another host reaches the passive port first: it is shut out at once, with nothing on
        // the control connection, and the rightful peer then gets its listing.
        uint16_t port = pasv_port(s.cmd("PASV"));
        SOCKET stranger = connect_to("127.0.0.1", port, "127.0.0.2");
        // The system may complete the connect before the server sees who it is, so being shut out
        // shows as an end of data without a byte.
        foreign_closed = stranger != INVALID_SOCKET && read_to_end(stranger).empty();
        // Uses the same port, which must still be listening after the stranger was turned away.
        data = connect_to("127.0.0.1", port);
        s.send_raw("LIST\r\n");
        listing.first = s.reply();
        listing.data = read_to_end(data);
        listing.last = s.reply();
        after_listing = s.cmd("NOOP");
    }));
    EXPECT_EQ(w.a_bytes.substr(100), rest.data);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole file.
    EXPECT_TRUE(big == whole.data) << whole.data.size();
    EXPECT_EQ("226 Transfer complete.", whole.last);
    EXPECT_EQ("426 ", aborted.substr(0, 4));
    EXPECT_EQ("200 OK.", after_abort);
    EXPECT_TRUE(foreign_closed);
    EXPECT_EQ("150 Data connection accepted; transfer starting.", listing.first);
    EXPECT_NE(std::string::npos, listing.data.find(" a.txt\r\n"));
    EXPECT_EQ("226 Transfer complete.", listing.last);
    // A stray reply caused by the stranger would be read in place of an expected one and shift
    // this answer.
    EXPECT_EQ("200 OK.", after_listing);
}

}  // namespace

}  // namespace ctp_transfer_test
