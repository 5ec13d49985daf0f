// The settings and the index cannot be written at the exit: a real copy of the program with its
// own ini and a database it built, whose two temporary names are taken by folders. The user learns
// of both failures, the index's with the system's reason, and the files of the last run stay.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_copy.h"

namespace index_save_test {

namespace {

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    return bytes;
}

}  // namespace

TEST(IndexSave, AnIndexThatCannotBeSavedAtTheExitIsToldOnceWithTheReason)
{
    TempDir tree;
    ASSERT_TRUE(write_file(tree.file("indexed.txt"), "x"));
    ProgramCopy copy({{"folders", ini_list_item(tree.path())}});
    ASSERT_TRUE(copy.start()) << copy.output();
    ASSERT_EQ(0u, copy.stop());
    const std::string ini_bytes = bytes_of(copy.ini_path());
    const std::string db = copy.data_file("Corvenlake", ".db");
    const std::string db_bytes = bytes_of(db);

    const std::string temporaries[] = {copy.ini_path() + ".tmp", db + ".tmp"};
    for (const std::string &path : temporaries) ASSERT_TRUE(CreateDirectoryW(to_wide(path).c_str(), nullptr));
    ASSERT_TRUE(copy.start()) << copy.output();
    ProgramProcess *process = copy.instance_process();
    // A changed setting, saved at the exit.
    RunResult exit = copy.run("-ontop -exit");
    EXPECT_EQ(0u, exit.exit_code) << exit.out;
    DWORD code = 259;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(0u, code);
    process->output.read_to_end(10000);
    const std::string &log = process->output.out();
    for (const std::string &path : temporaries) RemoveDirectoryW(to_wide(path).c_str());

    EXPECT_EQ(ini_bytes, bytes_of(copy.ini_path()));
    EXPECT_EQ(db_bytes, bytes_of(db));
    EXPECT_NE(std::string::npos, log.find("failed to save " + db + ".tmp 5")) << log;
    EXPECT_EQ(std::string::npos, log.find("saved db")) << log;

    // The settings box (answered by the dismisser), then the index's.
    std::vector<ModalBox> boxes = process->dismisser->boxes();
    ASSERT_EQ(2u, boxes.size()) << log;
    EXPECT_EQ(0u, boxes[0].text.find("Unable to save settings.")) << boxes[0].text;
    const std::string &told = boxes[1].text;
    EXPECT_EQ(0u, told.find("The index could not be saved to " + db + ":")) << told;
    EXPECT_NE(std::string::npos, told.find("(error 5)")) << told;
    EXPECT_NE(std::string::npos, told.find("The next start of Corvenlake rescans")) << told;
}

}  // namespace index_save_test
