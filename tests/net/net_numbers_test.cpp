// Numbers at and past their limits where the network parts read them: ports of the servers'
// settings and of a connect text, and the numbers of CTP commands. None of them wraps into another
// value: a port outside 1..65535 starts no server and connects nowhere, and a CTP number that does
// not fit is refused and changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/list_item.h"
#include "net/ctp_client_internal.h"
#include "net/ctp_server.h"
#include "net/ctp_server_internal.h"
#include "net/ctp_test_util.h"
#include "net/http_server.h"
#include "net/http_server_internal.h"
#include "net/http_test_util.h"
#include "os/os_window.h"
#include "result_source_driver.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/test_buf.h"

namespace net_numbers_test {

namespace {

// The texts record_box was given, in the order the boxes came up. The port test clears the list
// before each case and compares it whole, so a missing, extra or swapped box fails the case.
std::vector<std::string> boxes;
// Takes the place of the real message box while a test runs: it answers IDOK at once, so a failed
// start cannot block the test thread in a modal box. Only the text is kept; window, caption and
// flags are ignored.
int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    boxes.push_back(to_utf8(text));
    return IDOK;
}

TEST(NetPorts, ConnectTextPortsOutsideTheRangeAreRefused)
{
    struct Case {
        const char *text;
        int valid;
        int32_t port;
    };
    // A text without a port, or with nothing after the colon, gets the default of 21 that the call
    // below passes. A refused one gives 0 for both the result and the port.
    const Case cases[] = {
        {"h:1", 1, 1},
        {"h:65535", 1, 65535},
        {"h", 1, 21},
        {"h:", 1, 21},
        {"h:0", 0, 0},
        {"h:65536", 0, 0},
        {"h:-1", 0, 0},
        {"h:4294967317", 0, 0},  // 2^32 + 21 once wrapped to 21
        {"h:99999999999999999999", 0, 0},
        {"h:x", 0, 0},
    };
    for (const Case &c : cases) {
        TestBuf host;
        // No row expects -7, so a port the parser left unwritten shows up as a mismatch.
        int32_t port = -7;
        EXPECT_EQ(c.valid, utf8_parse_user_host_port(c.text, &host.b, &port, 21, nullptr, nullptr)) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
        // The host is expected even when the port is refused.
        EXPECT_EQ("h", host.str()) << c.text;
    }
}

TEST(NetPorts, ServersDoNotStartOnAPortOutsideTheRange)
{
    http_world();
    _ctp_server_set_db(http_world().db);
    ScopedValue<decltype(os_message_box_proc)> box(os_message_box_proc, record_box);
    // Declared before the two settings that point into it, so at scope end it is destroyed after
    // them.
    std::string bindings = "127.0.0.1";
    ScopedValue<char *> hb(http_server_bindings, const_cast<char *>(bindings.c_str()));
    ScopedValue<char *> cb(ctp_server_bindings, const_cast<char *>(bindings.c_str()));
    ScopedValue<int8_t> he(http_server_enabled, 1);
    ScopedValue<int8_t> ce(ctp_server_enabled, 1);
    ScopedValue<int32_t> hp(http_server_port, 0);
    ScopedValue<int32_t> cp(ctp_server_port, 0);
    // Both servers use this one port in the last case. Its sum with 65536 keeps the same low 16
    // bits: with 50000 the sum is 115536, which cut to 16 bits is 50000 again.
    const int32_t free_port = free_loopback_port();
    struct Case {
        int32_t port;
        bool starts;
    };
    // 65536 + the free port once became the free port; 0 any port at all.
    const Case cases[] = {
        {0, false}, {-1, false}, {65536 + free_port, false}, {INT32_MAX, false}, {free_port, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        boxes.clear();
        http_server_port = c.port;
        ctp_server_port = c.port;
        EXPECT_EQ(c.starts ? 1 : 0, http_server_apply_settings(nullptr));
        EXPECT_EQ(c.starts, _http_server != nullptr);
        // Has to come before the CTP server starts, since both are given the same address and
        // port. In the refused cases it runs with no server there.
        http_server_stop();
        EXPECT_EQ(c.starts ? 1 : 0, ctp_server_apply_settings(nullptr));
        EXPECT_EQ(c.starts, _ctp_server != nullptr);
        ctp_server_stop();
        if (c.starts) {
            EXPECT_TRUE(boxes.empty());
        } else {
            // One box per server, HTTP first because its settings are applied first.
            EXPECT_EQ((std::vector<std::string>{"Unable to start HTTP server: getaddrinfo failed 10109",
                                                "Unable to start CTP server: getaddrinfo failed 10109"}),
                      boxes);
        }
    }
}

TEST(NetPorts, TheClientDoesNotConnectToAPortOutsideTheRange)
{
    for (const char *port : {"0", "65536", "-1", "4294967317"}) {
        SCOPED_TRACE(port);
        ResultSourceDriver d;
        // Creation still gives a client for such a port; the failure comes later through the
        // callback.
        ASSERT_TRUE(d.connect(std::string("127.0.0.1:") + port));
        // The driver copies the error text before it destroys the client, so once the client is
        // null the text can be compared.
        ASSERT_TRUE(d.pump_until([&] { return !d.client; }));
        EXPECT_EQ("Unable to connect to CTP server: getaddrinfo failed 10109", d.error);
    }
}

TEST(CtpNumbers, NumbersThatDoNotFitAreRefusedAndChangeNothing)
{
    struct Step {
        const char *command, *reply;
    };
    const char *const refused = "501 Syntax error in parameters or arguments.";
    // The steps run in order on one connection, so a refused number comes after the accepted one
    // it must not replace. OFFSET takes 4294967295, the largest 32-bit value, and refuses the next
    // one up; REST does the same at 64 bits. CASE stores a nonzero number as 1.
    const Step steps[] = {
        {"REST 18446744073709551615", "350 Restarting at 18446744073709551615."},
        {"REST 18446744073709551616", refused},
        {"REST 99999999999999999999999", refused},
        {"Corvenlake OFFSET 4294967295", "200 Offset set to (4294967295)."},
        {"Corvenlake OFFSET 4294967296", refused},
        {"Corvenlake OFFSET 99999999999", refused},
        {"Corvenlake COUNT 99999999999", refused},
        {"Corvenlake SIZE_COLUMN 4294967296", refused},
        {"Corvenlake CASE 2147483647", "200 Case set to (1)."},
        {"Corvenlake CASE 99999999999999999999", refused},
        {"Corvenlake FILTER_CASE -2147483649", refused},
    };
    CtpServerScope server;
    Session session;
    std::vector<std::string> got;
    ASSERT_TRUE(run_client([&] {
        // A failed open or login leaves the list of replies short, which the size check after the
        // run reports before any reply is compared.
        if (!session.open(server.port()) || !session.login()) return;
        for (const Step &step : steps) got.push_back(session.cmd(step.command));
    }));
    ASSERT_EQ(std::size(steps), got.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(steps[i].reply, got[i]) << steps[i].command;
    // What the refused commands named keeps the value it had.
    ASSERT_NE(nullptr, _ctp_server->first);
    // The session is still in scope, so its connection is still the server's first and its values
    // can be read directly.
    const ctp_connection *c = _ctp_server->first;
    EXPECT_EQ(UINT64_MAX, c->rest);
    EXPECT_EQ(4294967295u, c->options.value[CTP_OPTION_OFFSET]);
    // COUNT was sent only with a number that is refused, so it still has its starting value.
    EXPECT_EQ(CTP_COUNT_ALL, c->options.value[CTP_OPTION_COUNT]);
    EXPECT_EQ(0u, c->options.value[CTP_OPTION_SIZE_COLUMN]);
    EXPECT_EQ(1u, c->options.value[CTP_OPTION_CASE]);
    EXPECT_EQ(0u, c->options.filter_flags);
}

}  // namespace

}  // namespace net_numbers_test
