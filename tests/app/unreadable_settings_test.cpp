// A settings file that exists but cannot be read when the program starts (another program holds
// it open past the start's wait, or it is a folder): a real copy of the program with its own ini
// and a database it built runs on the defaults, says so once, and replaces neither file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_copy.h"

namespace {

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    return bytes;
}

}  // namespace

TEST(UnreadableSettings, AFileHeldPastTheWaitOrAFolderIsNeitherReplacedNorIsTheDatabase)
{
    enum Kind { HELD_INI, HELD_CONFIG_OPTION, HELD_DATA_INI, FOLDER_INI };
    struct Case {
        const char *what;
        Kind kind;
        int error;  // the error the box names
    };
    const Case cases[] = {
        {"ini beside the executable, held", HELD_INI, ERROR_SHARING_VIOLATION},
        {"-config file, held", HELD_CONFIG_OPTION, ERROR_SHARING_VIOLATION},
        {"data-folder ini behind the stub, held", HELD_DATA_INI, ERROR_SHARING_VIOLATION},
        {"ini that is a folder", FOLDER_INI, ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        ASSERT_TRUE(write_file(tree.file("indexed.txt"), "x"));
        const IniKeys keys = {{"folders", ini_list_item(tree.path())}};
        ProgramCopy copy(keys);
        std::string settings = copy.ini_path();  // the file that cannot be read
        std::string args;
        std::string db = copy.data_file("Corvenlake", ".db");
        std::string data_folder = appdata_folder();
        std::string stub = copy.ini_path();
        if (c.kind == HELD_CONFIG_OPTION) {
            settings = copy.folder() + "\\my settings.ini";
            ASSERT_TRUE(MoveFileW(to_wide(copy.ini_path()).c_str(), to_wide(settings).c_str()));
            args = "-config " + to_utf8(quote_command_argument(to_wide(settings)));
        } else if (c.kind == HELD_DATA_INI) {
            // The full settings in the data folder, a stub beside the executable.
            settings = data_folder + "\\Corvenlake-" + escaped_instance_name(copy.instance()) + ".ini";
            db = appdata_folder(true) + "\\Corvenlake-" + escaped_instance_name(copy.instance()) + ".db";
            CreateDirectoryW(to_wide(data_folder).c_str(), nullptr);
            ASSERT_TRUE(MoveFileExW(to_wide(copy.ini_path()).c_str(), to_wide(settings).c_str(),
                                    MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
            ASSERT_TRUE(write_file(stub, "[Corvenlake]\r\napp_data=1\r\n"));
        }

        // A first run builds the database and saves both files the program's own way.
        ASSERT_TRUE(copy.start(args)) << copy.output();
        ASSERT_EQ(0u, copy.stop());
        const std::string db_bytes = bytes_of(db);
        ASSERT_NE(std::string::npos, db_bytes.find("indexed.txt")) << copy.output();
        std::string settings_bytes, stub_bytes;
        if (c.kind == FOLDER_INI) {
            ASSERT_TRUE(DeleteFileW(to_wide(settings).c_str()));
            ASSERT_TRUE(CreateDirectoryW(to_wide(settings).c_str(), nullptr));
        } else {
            settings_bytes = bytes_of(settings);
        }
        if (c.kind == HELD_DATA_INI) stub_bytes = bytes_of(stub);

        // Held with no sharing until the program runs; its box comes after the wait.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.kind != FOLDER_INI) {
            held =
                CreateFileW(to_wide(settings).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        bool started = copy.start(args);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_TRUE(started) << copy.output();
        ProgramProcess *process = copy.instance_process();
        ASSERT_TRUE(process->dismisser->wait_for_boxes(1));

        // A changed setting, saved at the exit; a database save asked for on the way out.
        RunResult exit = copy.run("-ontop -exit");
        EXPECT_EQ(0u, exit.exit_code) << exit.out;
        DWORD code = 259;
        EXPECT_TRUE(process->wait(&code));
        EXPECT_EQ(0u, code);
        process->output.read_to_end(10000);

        if (c.kind == FOLDER_INI) {
            DWORD attributes = GetFileAttributesW(to_wide(settings).c_str());
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
        } else {
            EXPECT_EQ(settings_bytes, bytes_of(settings));
        }
        if (c.kind == HELD_DATA_INI) {
            EXPECT_EQ(stub_bytes, bytes_of(stub));
        }
        EXPECT_FALSE(file_exists(settings + ".tmp"));
        EXPECT_EQ(db_bytes, bytes_of(db)) << copy.output();
        std::vector<ModalBox> boxes = process->dismisser->boxes();
        ASSERT_EQ(1u, boxes.size()) << copy.output();
        EXPECT_NE(std::string::npos, boxes[0].text.find(settings)) << boxes[0].text;
        EXPECT_NE(std::string::npos, boxes[0].text.find("(error " + std::to_string(c.error) + ")"))
            << boxes[0].text;

        if (c.kind == FOLDER_INI) RemoveDirectoryW(to_wide(settings).c_str());
        if (c.kind == HELD_DATA_INI) {
            // The instance's files in the shared data folders go with the test.
            for (const std::string &folder : {data_folder, appdata_folder(true)}) {
                WIN32_FIND_DATAW found;
                std::wstring pattern = to_wide(folder + "\\*" + escaped_instance_name(copy.instance()) + "*");
                HANDLE find = FindFirstFileW(pattern.c_str(), &found);
                if (find == INVALID_HANDLE_VALUE) continue;
                do {
                    DeleteFileW(to_wide(folder + "\\" + to_utf8(found.cFileName)).c_str());
                } while (FindNextFileW(find, &found));
                FindClose(find);
            }
        }
    }
}
