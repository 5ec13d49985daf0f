// shell: terms: the path the shell gives compiled into path ops over the query fixture, and names
// the shell cannot turn into a drive or network path compiled into constants.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/os_shell.h"
#include "query/db_query.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "query_test_util.h"

namespace db_query_shell_test {

TEST(ShellTerms, ResolvedPathCompilesIntoOpsOverWhatTheDatabaseHolds)
{
    ui_thread_init();
    struct db *db = db_fixture_build(query_fixture_spec());
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    struct Row {
        const char *path;
        uint32_t flags;
        int32_t folder, file;
    };
    const Row rows[] = {
        {"C:", 0, 250, 250},  // the file list keeps a C: root of its own
        {"\\\\srv", 0, 270, 270},
        {"D:\\data\\projects", 0, 270, 270},
        {"C:\\q\\empty", 0, 270, 270},
        {"C:\\q\\abc", 0, 250, 250},
        {"C:\\q\\abc", TERM_CASE, 271, 271},
        {"C:\\nothere", 0, 286, 286},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 0, 1, 1},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", TERM_NOT, 0, 0},
        {"relative\\path", 0, 1, 1},
        {"C:\\q\\empty", TERM_FILES_ONLY, 1, 270},
        {"C:\\q\\empty", TERM_FOLDERS_ONLY, 270, 1},
    };
    for (const Row &row : rows) {
        db_query_term term = {};
        term.flags = row.flags;
        _db_query_compile_shell_path(q, &term, row.path);
        ASSERT_NE(nullptr, term.folderop) << row.path;
        ASSERT_NE(nullptr, term.fileop) << row.path;
        EXPECT_EQ(row.folder, term.folderop->opcode) << row.path << " " << row.flags;
        EXPECT_EQ(row.file, term.fileop->opcode) << row.path << " " << row.flags;
        _db_query_free_ops(q);
    }
    // Only a term that begins with "shell:" is taken.
    db_query_term term = {};
    EXPECT_EQ(0, _db_query_compile_shell(q, &term));
    db_destroy_query(q);
    db_fixture_free(db);
}

namespace {

// A drive and a file list whose top file is named C:x.txt.
fixture_spec file_root_spec()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs, list;
    ntfs.type = 0;
    ntfs.tops = {"C:"};
    list.type = 1;
    list.file_name = "L:\\lists\\roots.cfl";
    spec.indexes = {ntfs, list};
    fixture_item top = fixture_file("C:x.txt", 1);
    top.index = 1;
    spec.items = {top, fixture_file("C:\\in\\y.txt", 1)};
    return spec;
}

}  // namespace

// A top file whose name begins with the bare drive is a file root among the finds: one op over
// folder and file roots.
TEST(ShellTerms, FileRootAmongTheFindsGivesTheMixedOp)
{
    ui_thread_init();
    struct db *db = db_fixture_build(file_root_spec());
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    db_query_term term = {};
    _db_query_compile_shell_path(q, &term, "C:");
    EXPECT_EQ(230, term.folderop->opcode);
    EXPECT_EQ(230, term.fileop->opcode);
    _db_query_free_ops(q);
    db_destroy_query(q);
    db_fixture_free(db);
}

namespace {

bool run_search(db_query *q, const std::string &text)
{
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0, 0);
    return pump_until_idle(q->db);
}

std::string known_path(const char *name)
{
    LPITEMIDLIST pidl = os_shell_parse_path(name);
    if (!pidl) return "";
    utf8_buf path;
    utf8_buf_init(&path);
    std::string out = os_shell_get_path_from_pidl(pidl, &path) ? path.buf : "";
    utf8_buf_kill(&path);
    CoTaskMemFree(pidl);
    return out;
}

}  // namespace

// Through the search: a known folder's name finds the folder and what lies below it; names the
// shell cannot place compile to constants.
TEST(ShellTerms, KnownFolderNamesFindTheFolderAndWhatLiesBelow)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ui_thread_init();
    const std::string downloads = known_path("shell:downloads");
    const std::string windows = known_path("shell:windows");
    ASSERT_TRUE(downloads.size() > 3 && downloads[1] == ':') << downloads;
    ASSERT_TRUE(windows.size() > 3 && windows[1] == ':') << windows;
    fixture_spec spec = query_fixture_spec();
    for (const std::string &folder : {downloads, windows}) {
        spec.items.push_back(fixture_folder(folder));
        spec.items.push_back(fixture_file(folder + "\\inside.txt", 1));
        spec.items.push_back(fixture_file(folder + "-twin.txt", 1));
    }
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    auto found = [&]() {
        std::set<std::string> out;
        for (const block_array *a : {&q->folder_results, &q->file_results}) {
            for (void *item : items_of(a)) out.insert(full_path(item));
        }
        return out;
    };
    ASSERT_TRUE(run_search(q, "shell:downloads"));
    EXPECT_EQ((std::set<std::string>{downloads, downloads + "\\inside.txt"}), found());
    ASSERT_TRUE(run_search(q, "shell:windows"));
    EXPECT_EQ((std::set<std::string>{windows, windows + "\\inside.txt"}), found());
    struct Constant {
        const char *text;
        int32_t opcode;
    };
    for (const Constant c : {Constant{"shell:nosuchfolder", 1}, Constant{"!shell:nosuchfolder", 0},
                             Constant{"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 1}}) {
        ASSERT_TRUE(run_search(q, c.text));
        EXPECT_EQ(c.opcode, q->folder_ops_tail->opcode) << c.text;
        EXPECT_EQ(c.opcode, q->file_ops_tail->opcode) << c.text;
    }
    // Only the lower-case keyword names a shell folder: this is a name, and no item bears it.
    ASSERT_TRUE(run_search(q, "SHELL:downloads"));
    EXPECT_EQ(std::set<std::string>{}, found());
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
    if (SUCCEEDED(com)) CoUninitialize();
}

namespace {

// The query fixture with the two known folders the searches resolve, each with a file inside.
fixture_spec known_folder_spec(const std::string &downloads, const std::string &windows)
{
    fixture_spec spec = query_fixture_spec();
    for (const std::string &folder : {downloads, windows}) {
        spec.items.push_back(fixture_folder(folder));
        spec.items.push_back(fixture_file(folder + "\\inside.txt", 1));
    }
    return spec;
}

}  // namespace

// The log of a shell: search: the folder the shell gave, then the roots and folders found for it
// (a root is logged with the path as folded for the comparison).
TEST_CHILD(shell_log)
{
    debug_open_log(0);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ui_thread_init();
    struct db *db =
        db_fixture_build(known_folder_spec(known_path("shell:downloads"), known_path("shell:windows")));
    struct db *file_root_db = db_fixture_build(file_root_spec());
    if (!db || !file_root_db) return 2;
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    for (const char *search : {"shell:downloads", "shell:windows", "SHELL:downloads"}) {
        debug_printf("row %s\n", search);
        if (!run_search(q, search)) return 3;
    }
    pump_queued();
    db_destroy_query(q);
    for (struct db *on : {db, file_root_db}) {
        q = db_query_create(on, 0, nullptr, nullptr);
        const std::vector<std::string> paths =
            on == db ? std::vector<std::string>{"\\\\srv", "D:\\data\\projects", "C:\\q\\empty"}
                     : std::vector<std::string>{"C:"};
        for (const std::string &path : paths) {
            debug_printf("row %s%s\n", on == db ? "" : "file roots ", path.c_str());
            db_query_term term = {};
            _db_query_compile_shell_path(q, &term, path.c_str());
            _db_query_free_ops(q);
        }
        db_destroy_query(q);
    }
    debug_printf("row end\n");
    db_fixture_free(file_root_db);
    db_fixture_free(db);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

TEST(ShellTerms, SearchesLogTheFolderAndWhatWasFoundForIt)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string downloads = known_path("shell:downloads");
    const std::string windows = known_path("shell:windows");
    if (SUCCEEDED(com)) CoUninitialize();
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    ASSERT_EQ(0u, run_child("shell_log", options).exit_code);
    const auto rows = log_rows(read_debug_log(logs.path()),
                               {"got shell folder", "FOLDER ROOT", "FILE ROOT", "FOLDER SEARCH"});
    const std::map<std::string, std::vector<std::string>> expected = {
        {"shell:downloads", {"got shell folder " + downloads, "FOLDER SEARCH " + downloads}},
        {"shell:windows", {"got shell folder " + windows, "FOLDER SEARCH " + windows}},
        {"SHELL:downloads", {}},
        {"\\\\srv", {"FOLDER ROOT \\\\srv\\share STARTWITH \\\\srv"}},
        {"D:\\data\\projects", {}},
        {"C:\\q\\empty", {"FOLDER SEARCH C:\\q\\empty"}},
        {"file roots C:", {"FOLDER ROOT C: STARTWITH c:", "FILE ROOT C:x.txt STARTWITH c: "}},
        {"end", {}},
    };
    EXPECT_EQ(expected, rows);
}

}  // namespace db_query_shell_test
