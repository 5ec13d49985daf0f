// The settings and the index cannot be written at the exit: a real copy of the program with its
// own ini and a database it built, whose two temporary names are taken by folders, or which lie on
// a disk with no room left. The user learns of both failures, each with the system's reason, and
// the files of the last run stay.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/utf8_buf.h"
#include "os/os_window.h"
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

// The system's words for an error, as the boxes give them.
std::string error_text(DWORD error)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_cat_error_text(&text, error);
    std::string out(text.buf, size_t(text.len));
    utf8_buf_kill(&text);
    return out;
}

// The settings box keeps its question and tells why before it.
std::string settings_box_text(const std::string &reason)
{
    return "Unable to save settings.\n\n" + reason + "\n\nStore settings and data in %APPDATA%\\Corvenlake?";
}

// A copy that indexes a folder, ran once and saved its settings and index: the files a failing
// exit must leave as they are.
struct SavedOnce {
    TempDir tree;
    ProgramCopy copy{IniKeys{{"folders", ini_list_item(tree.path())}}};
    std::string ini_bytes, db, db_bytes;
};

void save_once(SavedOnce *s)
{
    ASSERT_TRUE(write_file(s->tree.file("indexed.txt"), "x"));
    ASSERT_TRUE(s->copy.start()) << s->copy.output();
    ASSERT_EQ(0u, s->copy.stop());
    s->ini_bytes = bytes_of(s->copy.ini_path());
    s->db = s->copy.data_file("Corvenlake", ".db");
    s->db_bytes = bytes_of(s->db);
}

// What the running instance's exit left: its log and the boxes it showed (answered by the
// dismisser).
struct Exit {
    std::string log;
    std::vector<ModalBox> boxes;
};

// Ends the running instance with a changed setting to save; the files of the first run stay whole.
Exit exit_with_a_changed_setting(SavedOnce &s)
{
    ProgramProcess *process = s.copy.instance_process();
    RunResult exit = s.copy.run("-ontop -exit");
    EXPECT_EQ(0u, exit.exit_code) << exit.out;
    DWORD code = 259;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(0u, code);
    process->output.read_to_end(10000);
    EXPECT_EQ(s.ini_bytes, bytes_of(s.copy.ini_path()));
    EXPECT_EQ(s.db_bytes, bytes_of(s.db));
    return {process->output.out(), process->dismisser->boxes()};
}

}  // namespace

TEST(IndexSave, AnIndexThatCannotBeSavedAtTheExitIsToldOnceWithTheReason)
{
    SavedOnce saved;
    ASSERT_NO_FATAL_FAILURE(save_once(&saved));
    ProgramCopy &copy = saved.copy;
    const std::string temporaries[] = {copy.ini_path() + ".tmp", saved.db + ".tmp"};
    for (const std::string &path : temporaries) ASSERT_TRUE(CreateDirectoryW(to_wide(path).c_str(), nullptr));
    ASSERT_TRUE(copy.start()) << copy.output();
    Exit exit = exit_with_a_changed_setting(saved);
    for (const std::string &path : temporaries) RemoveDirectoryW(to_wide(path).c_str());

    const std::string &log = exit.log;
    EXPECT_NE(std::string::npos, log.find("failed to save " + saved.db + ".tmp 5")) << log;
    EXPECT_EQ(std::string::npos, log.find("saved db")) << log;
    EXPECT_NE(std::string::npos, log.find("failed to create config file " + copy.ini_path() + ".tmp 5"))
        << log;
    // The settings box with the system's reason, then the index's.
    ASSERT_EQ(2u, exit.boxes.size()) << log;
    EXPECT_EQ(settings_box_text(error_text(ERROR_ACCESS_DENIED)), exit.boxes[0].text);
    const std::string &told = exit.boxes[1].text;
    EXPECT_EQ(0u, told.find("The index could not be saved to " + saved.db + ":")) << told;
    EXPECT_NE(std::string::npos, told.find("(error 5)")) << told;
    EXPECT_NE(std::string::npos, told.find("The next start of Corvenlake rescans")) << told;
}

// The same exit on a full disk: the copy, its ini and its database lie on a small file system of
// their own (its entry in tests.cmake mounts one, named in CORVENLAKE_FULL_DISK), filled up while
// the copy runs.
TEST(IndexSaveFullDiskIsolated, SettingsAndIndexOnAFullDiskAreToldWithTheReason)
{
    const char *mounted = getenv("CORVENLAKE_FULL_DISK");
    ASSERT_TRUE(mounted && *mounted) << "run from its tests.cmake entry, on a small file system";
    std::string disk = std::string("Z:") + mounted;
    for (char &c : disk)
        if (c == '/') c = '\\';
    // The copy's folder is made in the temporary folder.
    set_temp_env(disk);
    SavedOnce saved;
    ProgramCopy &copy = saved.copy;
    ASSERT_EQ(0u, copy.folder().find(disk + "\\")) << copy.folder();
    ASSERT_NO_FATAL_FAILURE(save_once(&saved));

    ASSERT_TRUE(copy.start()) << copy.output();
    // Filled in pieces that do not divide its space: the last one is taken short, and then no
    // byte is left.
    const std::string fill = disk + "\\fill.bin";
    HANDLE h = CreateFileW(to_wide(fill).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const std::string piece(65536 + 1000, 'f');
    DWORD written = 0;
    int pieces = 0;
    while (pieces < 100000 && WriteFile(h, piece.data(), DWORD(piece.size()), &written, nullptr) &&
           written == piece.size())
        pieces++;
    CloseHandle(h);
    ULARGE_INTEGER free_bytes = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(to_wide(disk + "\\").c_str(), &free_bytes, nullptr, nullptr));
    ASSERT_EQ(0u, free_bytes.QuadPart);
    Exit exit = exit_with_a_changed_setting(saved);
    DeleteFileW(to_wide(fill).c_str());

    const std::string full = error_text(ERROR_DISK_FULL);
    EXPECT_NE(std::string::npos,
              exit.log.find("failed to write to config file " + copy.ini_path() + ".tmp 112"))
        << exit.log;
    ASSERT_EQ(2u, exit.boxes.size()) << exit.log;
    EXPECT_EQ(settings_box_text(full), exit.boxes[0].text);
    const std::string &told = exit.boxes[1].text;
    EXPECT_EQ(0u, told.find("The index could not be saved to " + saved.db + ":")) << told;
    EXPECT_NE(std::string::npos, told.find(full)) << told;
}

}  // namespace index_save_test
