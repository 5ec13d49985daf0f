/*
 * Tests the splitting of list texts into items, the parsing and formatting of user, host and port
 * texts, and the writing of IPv6 and peer addresses. The text tests compare tables of inputs with
 * expected results, using TestBuf objects as outputs. The peer tests build a real TCP connection
 * over loopback within one thread, and the fixture keeps the sockets so that TearDown can close
 * them. winsock2.h comes first because a header that brings in windows.h before it can cause
 * clashing Winsock declarations.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/list_item.h"
#include "base/parse.h"
#include "support/test_buf.h"

namespace list_item_test {

namespace {

using Buf = TestBuf;

// Walks the list the way a caller does: the returned cursor is passed back in until it is null.
// The item buffer is reused, so its text is copied out before the next call.
std::vector<std::string> items(const char *text)
{
    std::vector<std::string> out;
    Buf item;
    for (const char *cursor = text; (cursor = utf8_buf_next_list_item(&item.b, cursor));) {
        out.push_back(item.str());
        EXPECT_EQ(item.b.buf[item.b.len], 0);
        // Stops the loop if the cursor should fail to advance; the rows in this file have at most
        // five items.
        if (out.size() > 20) break;
    }
    EXPECT_EQ(item.b.len, 0) << "the end of the list leaves an empty buffer";
    return out;
}

TEST(ListItems, QuotesEscapesAndTrailingBlanks)
{
    using V = std::vector<std::string>;
    // Backslash escapes count only inside quotes: "a\nb" in quotes holds a line feed, while a bare
    // c\n keeps its backslash. Trailing blanks are dropped outside quotes and kept inside them. A
    // text of blanks gives one empty item but an empty text gives none, and a separator at the
    // very end adds no item, so "a;b," gives two.
    struct Case {
        const char *text;
        V expected;
    } const cases[] = {
        {"a, b ,\"c, d\",,e", V{"a", "b", "c, d", "", "e"}},
        {"x   ,y", V{"x", "y"}},
        {"\"x  \"  ,y", V{"x  ", "y"}},
        {"\"a\\nb\",c\\n", V{"a\nb", "c\\n"}},
        {"\"q\\\"uote\\\\\"", V{"q\"uote\\"}},
        {"   ", V{""}},
        {"", V{}},
        {"a;b,", V{"a", "b"}},
        {"\"open, to the end", V{"open, to the end"}},
        // A backslash that is the last character inside quotes is kept as it is.
        {"\"ends with\\", V{"ends with\\"}},
        {"x\"y z\"w ", V{"xy zw"}},
    };
    for (const Case &c : cases) EXPECT_EQ(items(c.text), c.expected) << c.text;

    Buf item;
    // A null cursor is accepted and ends the list at once, with the buffer emptied.
    EXPECT_EQ(utf8_buf_next_list_item(&item.b, nullptr), nullptr);
    EXPECT_EQ(item.b.len, 0);
}

TEST(ListItems, LongItemMovesToTheHeapAndKeepsItsBytes)
{
    std::string text = "\"" + std::string(70000, 'z') + "\",short";
    Buf item;
    const char *cursor = utf8_buf_next_list_item(&item.b, text.c_str());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(item.b.len, 70000);
    EXPECT_EQ(item.b.size, 131072);
    cursor = utf8_buf_next_list_item(&item.b, cursor);
    EXPECT_EQ(item.str(), "short");
    EXPECT_EQ(item.b.size, 131072) << "a shorter item reuses the storage";
}

TEST(Endpoints, ParseSplitsUserPasswordHostAndPort)
{
    // The first '@' ends the user part, so u@ser@host:99 gives user u and host ser@host. A colon
    // inside brackets does not start a port, and an unclosed bracket makes the whole text the
    // host. A missing or empty port gives the default passed in, but a port that is not a number
    // gives 0.
    struct Case {
        const char *text;
        const char *user, *password, *host;
        int32_t port;
    } const cases[] = {
        {"anna:secret@server:2121", "anna", "secret", "server", 2121},
        {"server", "", "", "server", 21},
        {"server:", "", "", "server", 21},
        {"[::1]:8080", "", "", "[::1]", 8080},
        {"[fe80::1]", "", "", "[fe80::1]", 21},
        {"[::1", "", "", "[::1", 21},
        {"u@ser@host:99", "u", "", "ser@host", 99},
        {"bob@h", "bob", "", "h", 21},
        {"h:x", "", "", "h", 0},
    };
    for (const Case &c : cases) {
        Buf host, user, password;
        // The start value is none of the expected ports, so an output left unwritten is noticed.
        int32_t port = -1;
        utf8_parse_user_host_port(c.text, &host.b, &port, 21, &user.b, &password.b);
        EXPECT_EQ(user.str(), c.user) << c.text;
        EXPECT_EQ(password.str(), c.password) << c.text;
        EXPECT_EQ(host.str(), c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    // Without the user buffers the '@' is part of the host.
    Buf host;
    int32_t port = 0;
    utf8_parse_user_host_port("a@b:1", &host.b, &port, 21, nullptr, nullptr);
    EXPECT_EQ(host.str(), "a@b");
    EXPECT_EQ(port, 1);
}

TEST(Endpoints, FormatIsTheReverseAndOmitsPort21)
{
    // The password is written only together with a user: in the last row the user is empty and pw
    // is dropped.
    struct Case {
        const char *user, *password, *host;
        uint32_t port;
        const char *expected;
    } const cases[] = {
        {"anna", "", "h", 21, "anna@h"},
        {"anna", "", "h", 2121, "anna@h:2121"},
        {"anna", "pw", "h", 21, "anna:pw@h"},
        {"", "pw", "[::1]", 8080, "[::1]:8080"},
    };
    for (const Case &c : cases) {
        Buf out;
        utf8_buf_format_user_host_port(&out.b, c.user, c.password, c.host, c.port);
        EXPECT_EQ(out.str(), c.expected);
    }
    Buf first, second;
    const char *text = "[a:b]:c:d";
    // With the last argument 1 a colon inside brackets is skipped, so the split falls after
    // "[a:b]". With 0 the first colon counts and the first part is "[a".
    utf8_split_at_colon(text, text + strlen(text), &first.b, &second.b, 1);
    EXPECT_EQ(first.str(), "[a:b]");
    EXPECT_EQ(second.str(), "c:d");
    utf8_split_at_colon(text, text + strlen(text), &first.b, &second.b, 0);
    EXPECT_EQ(first.str(), "[a");
    // The end pointer stops just before the first colon. Nothing past it may be looked at, so the
    // second part is empty.
    utf8_split_at_colon(text, text + 2, &first.b, &second.b, 0);
    EXPECT_EQ(first.str(), "[a");
    EXPECT_EQ(second.str(), "");
}

TEST(Endpoints, Ipv6TextWritesOnlyALeadingZeroRunAsDoubleColon)
{
    // A zero run that does not start the address is spelled out. 0:0:1:: has two runs, and only
    // the first is shortened although the second is longer.
    struct Case {
        const char *text, *expected;
    } const cases[] = {
        {"::1", "[::1]"},
        {"::", "[::]"},
        {"fe80::1", "[fe80:0:0:0:0:0:0:1]"},
        {"0:0:1::", "[::1:0:0:0:0:0]"},
        {"2001:db8::ff00:42:8329", "[2001:db8:0:0:0:ff00:42:8329]"},
    };
    for (const Case &c : cases) {
        sockaddr_in6 address;
        ipv6_parse(c.text, &address);
        Buf out;
        utf8_buf_format_ipv6(&out.b, &address);
        EXPECT_EQ(out.str(), c.expected);
    }
}

// A connected pair on a loopback address: the server side's peer is the client.
class PeerAddress : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override
    {
        // A failed socket or accept call is stored as well, so INVALID_SOCKET has to be skipped.
        // The sockets are closed before WSACleanup ends the use of Winsock.
        for (SOCKET s : sockets)
            if (s != INVALID_SOCKET) closesocket(s);
        WSACleanup();
    }
    // Returns the accepted socket, or INVALID_SOCKET when the family cannot bind its loopback.
    SOCKET connect_pair(int family)
    {
        // Zeroing leaves the port at 0, which makes bind pick a free one.
        sockaddr_storage address = {};
        int size;
        if (family == AF_INET) {
            sockaddr_in *a = (sockaddr_in *)&address;
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof(sockaddr_in);
        } else {
            sockaddr_in6 *a = (sockaddr_in6 *)&address;
            a->sin6_family = AF_INET6;
            a->sin6_addr.s6_addr[15] = 1;
            size = sizeof(sockaddr_in6);
        }
        SOCKET listener = socket(family, SOCK_STREAM, IPPROTO_TCP);
        // Stored before any check, so that the early returns below leave nothing open.
        sockets.push_back(listener);
        // getsockname overwrites address with the port that bind chose, which connect then uses.
        // The order bind, listen, getsockname matters.
        if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&address, size) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, (sockaddr *)&address, &size) != 0)
            return INVALID_SOCKET;
        // connect can finish before accept is called because the listener already queues
        // connections, so one thread is enough for both ends.
        SOCKET client = socket(family, SOCK_STREAM, IPPROTO_TCP);
        sockets.push_back(client);
        if (client == INVALID_SOCKET || connect(client, (sockaddr *)&address, size) != 0)
            return INVALID_SOCKET;
        SOCKET accepted = accept(listener, nullptr, nullptr);
        sockets.push_back(accepted);
        return accepted;
    }
    std::vector<SOCKET> sockets;
};

TEST_F(PeerAddress, Ipv4PeerIsWrittenAsDottedQuad)
{
    SOCKET s = connect_pair(AF_INET);
    ASSERT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    Buf out;
    utf8_buf_format_peer_address(&out.b, (uintptr_t)s);
    EXPECT_EQ(out.str(), "127.0.0.1");
}

TEST_F(PeerAddress, Ipv6PeerIsWrittenInBrackets)
{
    SOCKET s = connect_pair(AF_INET6);
    if (s == INVALID_SOCKET) GTEST_SKIP() << "no IPv6 loopback on this host";
    Buf out;
    utf8_buf_format_peer_address(&out.b, (uintptr_t)s);
    EXPECT_EQ(out.str(), "[::1]");
}

TEST_F(PeerAddress, UnconnectedSocketGivesAnEmptyText)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockets.push_back(s);
    Buf out;
    // Old text in the buffer shows that a failed peer lookup clears it and does not just leave it
    // alone.
    utf8_buf_copy_utf8(&out.b, "old");
    utf8_buf_format_peer_address(&out.b, (uintptr_t)s);
    EXPECT_EQ(out.str(), "");
}

}  // namespace

}  // namespace list_item_test
