// The CTP client against the program's own CTP server in a second process: a copy of the program
// indexes a small folder and serves it on a loopback port; the client lives in this process and
// the driver plays the search window through the operation table.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "result_source_driver.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "support/program_copy.h"

namespace ctp_client_program_test {

namespace {

// The text of the copy's CTP server log.
std::string ctp_log(const ProgramCopy &copy)
{
    WIN32_FIND_DATAW found;
    std::wstring pattern = to_wide(copy.folder() + "\\Logs\\CTP_Server_Log*.txt");
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return "";
    FindClose(find);
    std::string text;
    read_file(copy.folder() + "\\Logs\\" + to_utf8(found.cFileName), &text);
    return text;
}

struct FixtureEntry {
    const char *relative;  // below the indexed folder
    const char *name;
    const char *folder;  // the result's path below the indexed folder ("" for the folder itself)
    bool is_folder;
    size_t size;
};

// Names only this folder holds, so one search finds exactly these entries.
const FixtureEntry fixture[] = {
    {"qz_alpha.txt", "qz_alpha.txt", "", false, 10},
    {"qz_beta.bin", "qz_beta.bin", "", false, 3000},
    {"qz_gamma", "qz_gamma", "", true, 0},
    {"qz_gamma\\qz_delta.txt", "qz_delta.txt", "\\qz_gamma", false, 500},
};

std::vector<std::string> file_names(const ResultSourceDriver &d)
{
    std::vector<std::string> out;
    for (const DriverRow &row : d.rows) {
        if (!row.folder) out.push_back(row.name);
    }
    return out;
}

TEST(CtpClientProgram, AnonymousLoginRowsOfTheIndexAndASortAgainstTheServer)
{
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    TempDir folder;
    for (const FixtureEntry &e : fixture) {
        if (e.is_folder) {
            ASSERT_TRUE(CreateDirectoryW(to_wide(folder.file(e.relative)).c_str(), nullptr));
        } else {
            ASSERT_TRUE(write_file(folder.file(e.relative), std::string(e.size, 'x')));
        }
    }
    uint16_t port = free_port();
    ASSERT_NE(0, port);
    ProgramCopy copy(ctp_server_ini(folder.path(), port));
    ASSERT_TRUE(copy.start());
    ChildOutputPipe &output = copy.instance_process()->output;

    ResultSourceDriver d;
    // An empty user name; the search is made right after creation, before the login ended.
    ASSERT_TRUE(d.connect("127.0.0.1:" + std::to_string(port)));
    ASSERT_EQ(d.statuses, std::vector<std::string>{"Connecting to CTP Server..."});
    DriverSearch s;
    s.text = "qz_";
    s.columns = true;
    d.search(s);
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, 0)) << d.error << output.out();
    EXPECT_EQ(d.statuses, (std::vector<std::string>{"Connecting to CTP Server...", "Waiting for response...",
                                                    "Sending user...", "", "Sending query...", ""}));
    // The server keeps a query made while the copy loads and answers it once the index is built,
    // so the first answer normally holds the folder already; should it not, ask again after the
    // copy's next "results changed" line (or its deadline), which also drains the copy's output.
    for (int tries = 0; d.total == 0 && tries < 20; tries++) {
        output.read_until("results changed", 30000);
        size_t codes = d.codes.size();
        d.ops.refresh(d.client);
        ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, codes)) << d.error;
    }
    for (int code : d.codes) EXPECT_TRUE(code == 2 || code == 3) << code;

    // The default sort is by name, folders first: the rows are the fixture's.
    ASSERT_EQ(d.total, (int32_t)std::size(fixture)) << output.out();
    ASSERT_EQ(d.rows.size(), std::size(fixture));
    std::vector<std::string> by_name = {"qz_gamma", "qz_alpha.txt", "qz_beta.bin", "qz_delta.txt"};
    for (size_t i = 0; i < d.rows.size(); i++) EXPECT_EQ(d.rows[i].name, by_name[i]);
    for (const FixtureEntry &e : fixture) {
        const DriverRow *row = nullptr;
        for (const DriverRow &r : d.rows) {
            if (r.name == e.name) row = &r;
        }
        ASSERT_NE(nullptr, row) << e.name;
        EXPECT_EQ(row->path, folder.path() + e.folder) << e.name;
        EXPECT_EQ(row->full_path_name, folder.path() + e.folder + "\\" + e.name) << e.name;
        EXPECT_EQ(row->folder, e.is_folder) << e.name;
        if (!e.is_folder) {
            EXPECT_EQ(row->size, e.size) << e.name;
        }
    }

    // A sort by size, largest first, reorders the files.
    size_t codes = d.codes.size();
    d.ops.sort(d.client, 5, 0, 0);
    ASSERT_TRUE(d.wait_code(CTP_CLIENT_EVENT_RESULTS, codes)) << d.error;
    EXPECT_EQ(d.ops.get_sort(d.client), 5);
    EXPECT_EQ(file_names(d), (std::vector<std::string>{"qz_beta.bin", "qz_delta.txt", "qz_alpha.txt"}));
    EXPECT_EQ(d.rows.size(), std::size(fixture));

    d.destroy();
    EXPECT_EQ(0u, copy.stop());
    // The server saw the empty user name as "anonymous" and the client leave.
    std::string log = ctp_log(copy);
    EXPECT_NE(std::string::npos, log.find(": USER anonymous\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find(": 230 Logged on.\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find(": Disconnected.\r\n")) << log;
    WSACleanup();
}

}  // namespace

}  // namespace ctp_client_program_test
