// The service client against a scripted pipe server: each reply shape maps to its result, last
// error and callback events.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/output_file.h"
#include "service_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/service_child.h"
#include "volume/ntfs.h"
#include "volume/service_client.h"
#include "volume/service_protocol.h"

namespace service_client_test {

namespace {

// One step of a script: read one whole request, write bytes, or close the pipe.
struct Step {
    // The text in bytes matters for write steps alone; read and close steps leave it empty.
    enum Kind { read, write, close } kind;
    std::string bytes;
};

Step take()
{
    return {Step::read, ""};
}

// The bytes go out exactly as given in one write, so a step may hold half a message or several
// messages in a row.
Step send(const std::string &bytes)
{
    return {Step::write, bytes};
}

Step hang_up()
{
    return {Step::close, ""};
}

// A pipe server on a thread of its own that plays its script to the first client; the commands
// of the requests it read are kept.
class ScriptedServer {
public:
    ScriptedServer(const std::string &name, std::vector<Step> steps) : steps_(std::move(steps))
    {
        // The pipe is created here and not on the thread, so a client can connect as soon as the
        // constructor returns. One instance is allowed, and byte mode keeps no message boundaries,
        // which is why reads have to reassemble requests.
        pipe_ = CreateNamedPipeW(to_wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                 0, 0, nullptr);
        // The thread works on this object through its address, so the object must stay where it is
        // until the thread ends. The members have their initial values by now, as the constructor
        // body runs after them.
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    // Joins the thread, for at most 60 seconds, before closing the handles it uses. The pipe
    // handle is already invalid if the script closed it.
    ~ScriptedServer()
    {
        WaitForSingleObject(thread_, 60000);
        CloseHandle(thread_);
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    // Waits until the script has been played to its end.
    bool finished() { return WaitForSingleObject(thread_, 60000) == WAIT_OBJECT_0; }
    // Filled by the server thread without a lock, so it should be read after finished() has
    // returned true.
    std::vector<uint32_t> commands;

private:
    // Plays the steps in order and stops at the first failed read of a size word or at a close
    // step. It is static because CreateThread takes a plain function pointer; the object arrives
    // as the argument.
    static DWORD WINAPI run(void *self)
    {
        ScriptedServer *s = (ScriptedServer *)self;
        // The result is ignored because a client that connected before this call makes it return
        // false with the connection already usable.
        ConnectNamedPipe(s->pipe_, nullptr);
        for (const Step &step : s->steps_) {
            DWORD done = 0;
            if (step.kind == Step::read) {
                uint32_t size = 0;
                // The size word counts itself, so a request with the value 12 has 8 more bytes to
                // read. A client that has gone away makes this read fail, which ends the script.
                if (!ReadFile(s->pipe_, &size, 4, &done, nullptr) || done != 4) break;
                std::string rest(size - 4, '\0');
                DWORD got = 0;
                // A byte pipe may hand over a request in pieces, so the loop goes on from got
                // until the rest is complete or a read fails.
                while (got < rest.size() &&
                       ReadFile(s->pipe_, &rest[got], (DWORD)rest.size() - got, &done, nullptr)) {
                    got += done;
                }
                // The command is the first 32-bit word after the size word.
                s->commands.push_back(u32_at(rest, 0));
            } else if (step.kind == Step::write) {
                WriteFile(s->pipe_, step.bytes.data(), (DWORD)step.bytes.size(), &done, nullptr);
            } else {
                // Disconnecting cuts the client off at once. Marking the handle invalid afterwards
                // keeps the destructor from closing it a second time, and steps behind a close are
                // not played.
                DisconnectNamedPipe(s->pipe_);
                CloseHandle(s->pipe_);
                s->pipe_ = INVALID_HANDLE_VALUE;
                break;
            }
        }
        return 0;
    }
    std::vector<Step> steps_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
};

// A notification is framed like a reply, with its own code and a single 32-bit id as the body.
std::string notification(uint32_t code, uint32_t id)
{
    return msg(code, u32s(id));
}

// An NTFS enumeration record in wire form with a name of `units` units, of which `carried` come.
std::string ntfs_record(uint64_t frn, uint32_t units, uint32_t carried)
{
    // The length byte states units while the loop below adds carried, so ntfs_record(31, 10, 9) is
    // a record that ends one unit early. A single byte limits units to 255.
    std::string r = u64s(frn) + u64s(5) + std::string(32, '\0') + u32s(0x20) + std::string(1, (char)units);
    // The explicit length 2 keeps the zero byte; building the string from the literal alone would
    // stop at it and add one byte per unit instead of two.
    for (uint32_t i = 0; i < carried; i++) r += std::string("a\0", 2);
    return r;
}

// Records first..end-1, each with a name of 255 units: a chunk of several KB.
std::string long_records(uint64_t first, uint64_t end)
{
    // A record takes 53 fixed bytes and 510 bytes of name, 563 in total, so a hundred of them make
    // a chunk of 56300 bytes.
    std::string chunk;
    for (uint64_t frn = first; frn < end; frn++) chunk += ntfs_record(frn, 255, 255);
    return chunk;
}

// The range excludes end, as in long_records, so the same two numbers describe the records sent
// and the ones expected back.
std::vector<uint64_t> frns_from(uint64_t first, uint64_t end)
{
    std::vector<uint64_t> frns;
    for (uint64_t frn = first; frn < end; frn++) frns.push_back(frn);
    return frns;
}

struct Names {
    std::vector<uint64_t> frns;
};

void collect(void *user, const ntfs_enum_record *r)
{
    ((Names *)user)->frns.push_back(r->frn);
}

}

TEST(ServiceClient, EachReplyShapeGivesItsResultErrorAndEvents)
{
    // The reply accepted as the version, an OK with the 32-bit value 8. It answers both the
    // exchange made while connecting and the later version calls in the scripts.
    const std::string version = ok(u32s(8));
    const std::string no_volume = "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}";
    os_usn_read_v0 read = {};
    struct Case {
        const char *name;
        std::vector<Step> script;  // after the version exchange
        std::function<int64_t(service_client *, Names *)> call;
        int64_t result;
        // The loop sets the last error to 0xDEAD before the call, so finding that value afterwards
        // means the call did not touch it.
        DWORD error;  // 0xDEAD: left as it was
        std::vector<std::pair<int32_t, uint32_t>> events;
        std::vector<uint64_t> records = {};
        // Set where the server speaks without being asked: the test then waits for the disconnect
        // event first, so the call does not race with the end of the connection.
        bool settle = false;  // the connection ends before the call
    };
    // Gives 1 for success and not the version number itself.
    auto version_of = [](service_client *c, Names *) -> int64_t { return service_client_get_version(c); };
    // The first OK in the script answers the start request. With monitoring started, a
    // notification that arrives ahead of the version reply must reach the callback; the cases that
    // never start it expect no event.
    auto start_then_version = [](service_client *c, Names *) -> int64_t {
        service_client_monitor_start_all(c);
        return service_client_get_version(c);
    };
    auto journal = [](service_client *c, Names *) -> int64_t {
        os_usn_journal_data data;
        return service_client_ntfs_query_usn_journal(c, &data);
    };
    // Returns a constant 0, so these cases are judged by the last error and the records collected.
    // A complete run also ends with an error, ERROR_NO_MORE_ITEMS.
    auto enumerate = [](service_client *c, Names *n) -> int64_t {
        service_client_ntfs_enum_mft(c, 31, n, collect);
        return 0;
    };
    // Several rows sit on a limit. A size word of 4 leaves no room for a code, and 8388609 is one
    // more than the next row's 8388608; both end in ERROR_INVALID_HANDLE with an event. The reply
    // of exactly 8388608 bytes fails for the caller's buffer alone and leaves the connection
    // usable. In the enumeration rows, records that arrived whole before a broken one are still
    // delivered, as record 30 shows.
    const Case
        cases[] =
            {
                {"a notification before the reply, notify on",
                 {take(), send(ok()), take(), send(notification(1, 7)), send(version)},
                 start_then_version,
                 1,
                 0xDEAD,
                 {{SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, 7}}},
                {"a notification before the reply, notify off",
                 {take(), send(notification(4, 7)), send(version)},
                 version_of,
                 1,
                 0xDEAD,
                 {}},
                {"two unsolicited replies",
                 {send(ok()), send(ok()), take()},
                 version_of,
                 0,
                 ERROR_INVALID_HANDLE,
                 {{SERVICE_CLIENT_EVENT_DISCONNECTED, 0}},
                 {},
                 true},
                {"size word 4", {take(), send(u32s(4))}, version_of, 0, ERROR_INVALID_HANDLE, {{3, 0}}},
                {"size word 8388609",
                 {take(), send(u32s(8388609))},
                 version_of,
                 0,
                 ERROR_INVALID_HANDLE,
                 {{3, 0}}},
                {"an OK of 8388608 bytes to 16",
                 {take(), send(ok(std::string(8388600, 'x'))), take(), send(version)},
                 [](service_client *c, Names *) -> int64_t {
                     os_usn_journal_data data;
                     int first = service_client_ntfs_query_usn_journal(c, &data);
                     // Saved before the version call, which could change it. The sum packs three
                     // results into one number: 0 * 1000 + 122 + 1 * 100000 = 100122. That the
                     // version call succeeds shows the oversized body was taken off the pipe and
                     // did not pass for the next reply.
                     DWORD error = GetLastError();
                     return first * 1000 + (int64_t)error + service_client_get_version(c) * 100000;
                 },
                 100000 + ERROR_INSUFFICIENT_BUFFER,
                 ERROR_INSUFFICIENT_BUFFER,
                 {}},
                {"an empty OK to a monitor add",
                 {take(), send(ok())},
                 [&](service_client *c, Names *) -> int64_t {
                     // An OK without the expected id counts as failure and gives 0xFFFFFFFF.
                     // Widened from 32 unsigned bits, it is 4294967295 in the int64_t result and
                     // not -1.
                     return service_client_ntfs_monitor_add(c, no_volume.c_str(), &read);
                 },
                 0xFFFFFFFF,
                 0xDEAD,
                 {}},
                {"code 5 of 12 bytes", {take(), send(err(1179))}, journal, 0, 1179, {}},
                {"code 5 of 8 bytes", {take(), send(msg(5))}, journal, 0, ERROR_INVALID_HANDLE, {}},
                {"code 9", {take(), send(msg(9, u32s(1)))}, journal, 0, ERROR_INVALID_HANDLE, {}},
                {"an exact form answered short",
                 {take(), send(ok(std::string(55, 'j')))},
                 journal,
                 0,
                 0xDEAD,
                 {}},
                {"22 answered with 39 bytes",
                 {take(), send(ok(std::string(39, '\0')))},
                 [](service_client *c, Names *) -> int64_t {
                     file_info fi;
                     // Gives fi known contents before the call. The result is 1 when the call
                     // leaves the same bytes as file_info_init, so a reply of the wrong length
                     // must not be copied in part.
                     std::memset(&fi, 0, sizeof fi);
                     service_client_ntfs_get_file_info(c, 5, &fi);
                     file_info unknown;
                     file_info_init(&unknown);
                     return std::memcmp(&fi, &unknown, sizeof fi) == 0;
                 },
                 1,
                 0xDEAD,
                 {}},
                {"a chunk whose last record is short",
                 {take(), send(ok()), take(), send(ok(ntfs_record(30, 2, 2) + ntfs_record(31, 10, 9)))},
                 enumerate,
                 0,
                 ERROR_INVALID_DATA,
                 {},
                 {30}},
                {"an OK of 65545 bytes to 21",
                 {take(), send(ok()), take(), send(ok(std::string(65537, '\0')))},
                 enumerate,
                 0,
                 ERROR_INSUFFICIENT_BUFFER,
                 {}},
                {"a complete enumeration",
                 {take(), send(ok()), take(), send(ok(ntfs_record(30, 1, 1))), take(),
                  send(ok(ntfs_record(32, 0, 0))), take(), send(err(ERROR_NO_MORE_ITEMS))},
                 enumerate,
                 0,
                 ERROR_NO_MORE_ITEMS,
                 {},
                 {30, 32}},
                // Messages arrive however the writes fall: several in one read, or one in pieces.
                {"a notification and the reply in one write",
                 {take(), send(ok()), take(), send(notification(1, 7) + version)},
                 start_then_version,
                 1,
                 0xDEAD,
                 {{SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, 7}}},
                {"a reply whose size word comes in two writes",
                 {take(), send(version.substr(0, 2)), send(version.substr(2, 5)), send(version.substr(7))},
                 version_of,
                 1,
                 0xDEAD,
                 {}},
                {"large chunks, one with a notification behind it in the same write",
                 {take(), send(ok()), take(), send(ok(long_records(100, 200)) + notification(1, 3)), take(),
                  send(ok(long_records(200, 260))), take(), send(ok(long_records(300, 301))), take(),
                  send(err(ERROR_NO_MORE_ITEMS))},
                 enumerate,
                 0,
                 ERROR_NO_MORE_ITEMS,
                 {},
                 [] {
                     // The first two chunks carry 100 to 259 without a gap and the third carries
                     // 300, so 161 records are expected in order. The notification sent behind the
                     // first chunk must neither end up among the records nor raise an event.
                     std::vector<uint64_t> frns = frns_from(100, 260);
                     frns.push_back(300);
                     return frns;
                 }()},
                {"the server closes mid-request",
                 {take(), hang_up()},
                 [](service_client *c, Names *) -> int64_t {
                     // Two digits show which call succeeded: 10 for the first, 1 for the second, 0
                     // for neither. The second call is made on a connection already known to be
                     // lost.
                     int first = service_client_get_version(c);
                     int second = service_client_get_version(c);
                     return first * 10 + second;
                 },
                 0,
                 ERROR_INVALID_HANDLE,
                 {{SERVICE_CLIENT_EVENT_DISCONNECTED, 0}}},
            };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case keeps a client from reaching the pipe of the case before.
        std::string name = unique_service_pipe_name();
        // The setting points into name's own buffer, so name is declared first and outlives it.
        ScopedValue<char *> pipe(service_pipe_name, (char *)name.c_str());
        // Connecting asks for the version before a case's own call, so this exchange is put in
        // front of each script.
        std::vector<Step> script = {take(), send(version)};
        script.insert(script.end(), c.script.begin(), c.script.end());
        // The pipe has to exist before the client connects below.
        ScriptedServer server(name, script);
        // Receives the callbacks through its address, so it is declared ahead of the client and
        // outlives it.
        ClientEvents events;
        service_client *client = service_client_connect(ClientEvents::callback, &events);
        ASSERT_NE(client, nullptr);
        Names names;
        if (c.settle) {
            ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_DISCONNECTED, 0));
        }
        SetLastError(0xDEAD);
        int64_t result = c.call(client, &names);
        // Read directly after the call, as the EXPECT macros and the event waits below may change
        // the last error.
        DWORD error = GetLastError();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(names.frns, c.records);
        // Events may come in after the call has returned, so they are waited for and not just
        // counted.
        for (auto &e : c.events) EXPECT_TRUE(events.wait(e.first, e.second, 1, 10000)) << e.first;
        // No notification beyond the expected ones.
        EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE) +
                      events.count(SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE) +
                      events.count(SERVICE_CLIENT_EVENT_REFS_DATA_AVAILABLE) +
                      events.count(SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE),
                  (size_t)std::count_if(c.events.begin(), c.events.end(), [](auto &e) {
                      return e.first != SERVICE_CLIENT_EVENT_DISCONNECTED;
                  }));
        // Bounded instead of compared with the list: a case that expects no disconnect tolerates
        // one, but two for the same connection are an error.
        EXPECT_LE(events.count(SERVICE_CLIENT_EVENT_DISCONNECTED), 1u);
        // Destroying the client first closes its end, so a server still waiting in a read is
        // released and finished() does not run into its timeout.
        service_client_destroy(client);
        EXPECT_TRUE(server.finished());
    }
}

// Connecting gives up at once on another version.
TEST(ServiceClient, ConnectGivesNullForAnotherVersion)
{
    // The first answer has the right length and the wrong number. The second starts with the right
    // number but is 8 bytes long instead of 4, so the length of the reply is checked too.
    for (const std::string &answer : {ok(u32s(7)), ok(u64s(8))}) {
        std::string name = unique_service_pipe_name();
        ScopedValue<char *> pipe(service_pipe_name, (char *)name.c_str());
        // The last take() has no request to read. It fails once the client closes its end, which
        // lets the thread finish; a client that kept the pipe open would hold up the server's
        // destructor for its 60 seconds.
        ScriptedServer server(name, {take(), send(answer), take()});
        EXPECT_EQ(service_client_connect(nullptr, nullptr), nullptr);
    }
}

}  // namespace service_client_test
