// A settings file that exists but cannot be read when the program starts (another program holds
// it open past the start's wait, or it is a folder), or that reads but holds no settings of ours: a
// real copy of the program with its own ini and a database it built runs on the defaults, says so
// once, and replaces neither file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_copy.h"

namespace unreadable_settings_test {

namespace {

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    return bytes;
}

// The files of one instance in the data folders the whole prefix shares, removed at the scope's end.
struct OwnDataFiles {
    std::vector<std::string> folders;
    std::string prefix;  // "\\Corvenlake-<instance>"
    ~OwnDataFiles()
    {
        for (const std::string &folder : folders) {
            WIN32_FIND_DATAW found;
            HANDLE find = FindFirstFileW(to_wide(folder + prefix + "*").c_str(), &found);
            if (find == INVALID_HANDLE_VALUE) continue;
            do {
                DeleteFileW(to_wide(folder + "\\" + to_utf8(found.cFileName)).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
};

enum Kind { HELD_INI, HELD_CONFIG_OPTION, HELD_DATA_INI, FOLDER_INI, MISTYPED_SECTION };
struct Case {
    const char *what;
    Kind kind;
    std::string reason;  // what the box gives as the reason
};

// Each case on one copy: held with no sharing until the program runs (or a folder), then a
// changed setting saved at the exit and the database saved on the way out.
void expect_left_alone(const std::vector<Case> &cases)
{
    TempDir tree;
    ASSERT_TRUE(write_file(tree.file("indexed.txt"), "x"));
    ProgramCopy copy({{"folders", ini_list_item(tree.path())}});
    // A first run builds the database and saves the settings the program's own way; each case
    // starts from these bytes, in the places its settings name.
    ASSERT_TRUE(copy.start()) << copy.output();
    ASSERT_EQ(0u, copy.stop());
    const std::string ini_bytes = bytes_of(copy.ini_path());
    const std::string db_bytes = bytes_of(copy.data_file("Corvenlake", ".db"));
    ASSERT_NE(std::string::npos, db_bytes.find("indexed.txt")) << copy.output();
    const std::string own = "\\Corvenlake-" + escaped_instance_name(copy.instance());
    const std::string data_folders[] = {appdata_folder(), appdata_folder(true)};
    OwnDataFiles cleanup = {{data_folders[0], data_folders[1]}, own};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string settings = copy.ini_path();  // the file that cannot be read
        std::string db = copy.data_file("Corvenlake", ".db");
        std::string args;
        ASSERT_TRUE(write_file(copy.ini_path(), ini_bytes));
        ASSERT_TRUE(write_file(db, db_bytes));
        if (c.kind == HELD_CONFIG_OPTION) {
            settings = copy.folder() + "\\my settings.ini";
            ASSERT_TRUE(write_file(settings, ini_bytes));
            args = "-config " + to_utf8(quote_command_argument(to_wide(settings)));
        } else if (c.kind == HELD_DATA_INI) {
            // The full settings in the data folder, their database in the local one, a stub beside
            // the executable.
            for (const std::string &folder : data_folders) CreateDirectoryW(to_wide(folder).c_str(), nullptr);
            settings = data_folders[0] + own + ".ini";
            db = data_folders[1] + own + ".db";
            ASSERT_TRUE(write_file(settings, ini_bytes));
            ASSERT_TRUE(write_file(db, db_bytes));
            ASSERT_TRUE(write_file(copy.ini_path(), "[Corvenlake]\r\napp_data=1\r\n"));
        } else if (c.kind == FOLDER_INI) {
            ASSERT_TRUE(DeleteFileW(to_wide(settings).c_str()));
            ASSERT_TRUE(CreateDirectoryW(to_wide(settings).c_str(), nullptr));
        } else if (c.kind == MISTYPED_SECTION) {
            std::string mistyped = ini_bytes;
            size_t at = mistyped.find("[Corvenlake]");
            ASSERT_NE(std::string::npos, at);
            mistyped.replace(at, 12, "[Corvenlak]");
            ASSERT_TRUE(write_file(settings, mistyped));
        }
        const std::string exe_ini_bytes = c.kind == FOLDER_INI ? "" : bytes_of(copy.ini_path());

        // Held with no sharing until the program runs; its box comes after the wait.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.kind != FOLDER_INI && c.kind != MISTYPED_SECTION) {
            held =
                CreateFileW(to_wide(settings).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        bool started = copy.start(args);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_TRUE(started) << copy.output();
        ProgramProcess *process = copy.instance_process();
        ASSERT_TRUE(process->dismisser->wait_for_boxes(1));

        // A changed setting, saved at the exit, and the database saved on the way out.
        RunResult exit = copy.run((args.empty() ? "" : args + " ") + "-ontop -exit");
        EXPECT_EQ(0u, exit.exit_code) << exit.out;
        DWORD code = 259;
        EXPECT_TRUE(process->wait(&code));
        EXPECT_EQ(0u, code);
        process->output.read_to_end(10000);

        if (c.kind == FOLDER_INI) {
            DWORD attributes = GetFileAttributesW(to_wide(settings).c_str());
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
            RemoveDirectoryW(to_wide(settings).c_str());
        } else {
            EXPECT_EQ(c.kind == MISTYPED_SECTION ? exe_ini_bytes : ini_bytes, bytes_of(settings));
            EXPECT_EQ(exe_ini_bytes, bytes_of(copy.ini_path()));
        }
        EXPECT_FALSE(file_exists(settings + ".tmp"));
        EXPECT_EQ(db_bytes, bytes_of(db)) << copy.output();
        std::vector<ModalBox> boxes = process->dismisser->boxes();
        ASSERT_EQ(1u, boxes.size()) << copy.output();
        EXPECT_NE(std::string::npos, boxes[0].text.find(settings)) << boxes[0].text;
        EXPECT_NE(std::string::npos, boxes[0].text.find(c.reason)) << boxes[0].text;
    }
}

}  // namespace

TEST(UnreadableSettings, AnIniOrConfigFileHeldPastTheWaitIsNeitherReplacedNorIsTheDatabase)
{
    expect_left_alone({{"ini beside the executable", HELD_INI, "(error 32)"},
                       {"-config file", HELD_CONFIG_OPTION, "(error 32)"}});
}

TEST(UnreadableSettings, AHeldDataFolderIniOrAnIniThatIsAFolderIsNeitherReplacedNorIsTheDatabase)
{
    expect_left_alone({{"data-folder ini behind the stub", HELD_DATA_INI, "(error 32)"},
                       {"ini that is a folder", FOLDER_INI, "(error 5)"}});
}

// An ini that reads but whose section line was mistyped holds the user's settings all the same.
TEST(UnreadableSettings, AnIniWithoutOurSectionIsNeitherReplacedNorIsTheDatabase)
{
    expect_left_alone({{"mistyped section line", MISTYPED_SECTION, "holds no [Corvenlake] section"}});
}

}  // namespace unreadable_settings_test
