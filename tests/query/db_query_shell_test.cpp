// shell: terms: the path the shell gives compiled into path ops over the query fixture, and names
// the shell cannot turn into a drive or network path compiled into constants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_compile_internal.h"
#include "query/db_query_op.h"
#include "query/db_query_parse.h"
#include "support/db_test_support.h"
#include "support/query_fixture.h"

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
        {"C:", 0, 270, 270},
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
