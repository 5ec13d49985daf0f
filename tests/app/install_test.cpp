// Command-line installs and commands on real copies. The uninstall key and %APPDATA%\Corvenlake
// belong to the whole prefix: the suite is serialised with the other shell-integration suites.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_copy.h"

namespace install_test {

namespace {

const wchar_t uninstall_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvenlake";

std::string registry_value(const wchar_t *name)
{
    wchar_t buf[1024];
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, uninstall_key, name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS) {
        return "(none)";
    }
    return to_utf8(buf);
}

bool ini_has(const std::string &path, const std::string &line)
{
    std::string text;
    return read_file(path, &text) && text.find(line + "\r\n") != std::string::npos;
}

}  // namespace

TEST(InstallShellIntegration, InstallCopiesTheFilesWritesTheKeyAndRunsTheInstallOptions)
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, uninstall_key);
    ProgramCopy copy;
    ASSERT_TRUE(write_file(copy.folder() + "\\Uninstall.exe", "MZ"));
    TempDir target;
    std::string dest = target.file("Program");
    RunResult run = copy.run("-install " + to_utf8(quote_command_argument(to_wide(dest))) +
                             " -install-options \"-language 1031\"");
    EXPECT_EQ(0u, run.exit_code) << run.out;
    EXPECT_TRUE(file_exists(dest + "\\Corvenlake.exe"));
    EXPECT_TRUE(file_exists(dest + "\\Uninstall.exe"));
    EXPECT_EQ("Corvenlake 1.4.1.895 (x64)", registry_value(L"DisplayName"));
    EXPECT_EQ("Corvenlake", registry_value(L"Publisher"));
    EXPECT_EQ(dest + "\\Uninstall.exe", registry_value(L"UninstallString"));
    EXPECT_EQ(dest + "\\Corvenlake.exe", registry_value(L"DisplayIcon"));
    EXPECT_EQ("1.4.1.895", registry_value(L"DisplayVersion"));
    // The installed copy ran with the install options and saved them as its own.
    EXPECT_TRUE(ini_has(dest + "\\Corvenlake.ini", "language=1031"));

    // Installing into the program's own folder skips the files that are already there.
    RunResult again = copy.run("-install " + to_utf8(quote_command_argument(to_wide(copy.folder()))));
    EXPECT_EQ(0u, again.exit_code) << again.out;

    // Uninstalling another copy's folder removes the folder and the key. The shell helper that the
    // removed associations wake keeps the uninstaller's folder busy for a while, so the uninstaller
    // is the program beside the tests (it writes nothing there).
    RunResult removed = run_program(program_path(), "-instance uninstaller -uninstall " +
                                                        to_utf8(quote_command_argument(to_wide(dest))));
    EXPECT_EQ(0u, removed.exit_code) << removed.out;
    EXPECT_FALSE(file_exists(dest + "\\Corvenlake.exe"));
    EXPECT_FALSE(file_exists(dest));
    EXPECT_EQ("(none)", registry_value(L"DisplayName"));
}

TEST(InstallShellIntegration, CommandsSaveWhatTheyChangeAndEnd)
{
    struct Case {
        const char *args;
        const char *ini_line;  // expected in the copy's ini
    };
    const Case cases[] = {
        {"-language 1031", "language=1031"},
        {"-install-config", "index_attributes=1"},
        {"-disable-update-notification", "check_for_updates_on_startup=0"},
        {"-service-pipe-name xyz", "service_pipe_name=xyz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ProgramCopy copy;
        ASSERT_TRUE(write_file(copy.folder() + "\\extra.ini", "[Corvenlake]\r\nindex_attributes=1\r\n"));
        std::string args = c.args;
        if (args == "-install-config")
            args += " " + to_utf8(quote_command_argument(to_wide(copy.folder() + "\\extra.ini")));
        RunResult run = copy.run(args);
        EXPECT_EQ(0u, run.exit_code) << run.out;
        EXPECT_TRUE(ini_has(copy.ini_path(), c.ini_line)) << c.ini_line;
        EXPECT_EQ(std::string::npos, run.out.find("create mutex")) << run.out;
    }
}

TEST(InstallShellIntegration, AppDataWritesTheFullIniThereAndTheStubBesideTheExecutable)
{
    ProgramCopy copy;
    std::string data_ini =
        appdata_folder() + "\\Corvenlake-" + escaped_instance_name(copy.instance()) + ".ini";
    DeleteFileW(to_wide(data_ini).c_str());
    RunResult run = copy.run("-app-data");
    EXPECT_EQ(0u, run.exit_code) << run.out;
    EXPECT_TRUE(ini_has(copy.ini_path(), "app_data=1"));
    EXPECT_TRUE(ini_has(data_ini, "index_size=1") || ini_has(data_ini, "index_size=0")) << data_ini;
    DeleteFileW(to_wide(data_ini).c_str());
}

TEST(InstallShellIntegration, AFolderInTheWayOfTheExecutableIsFatal)
{
    ProgramCopy copy;
    TempDir target;
    ASSERT_TRUE(CreateDirectoryW(to_wide(target.file("Corvenlake.exe")).c_str(), nullptr));
    auto process = copy.launch("-install " + to_utf8(quote_command_argument(to_wide(target.path()))));
    DWORD code = 0;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(1u, code);
    ASSERT_TRUE(process->dismisser->wait_for_boxes(1));
    EXPECT_NE(std::string::npos, process->dismisser->boxes()[0].text.find("Failed to copy Corvenlake.exe: 5"))
        << process->dismisser->boxes()[0].text;
}

TEST(InstallShellIntegration, HelpRunsItsWindowUntilItIsClosed)
{
    ProgramCopy copy;
    auto process = copy.launch("-help");
    HWND help = nullptr;
    for (int i = 0; i < 600 && !help; i++) {
        help = FindWindowW(L"Corvenlake_HELP", nullptr);
        DWORD pid = 0;
        if (help) GetWindowThreadProcessId(help, &pid);
        if (pid != process->pi.dwProcessId) help = nullptr;
        if (!help) Sleep(100);
    }
    ASSERT_NE(nullptr, help);
    PostMessageW(help, WM_CLOSE, 0, 0);
    DWORD code = 259;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(0u, code);
}

// An install closes the default instance and, under an instance name, that instance too, so that
// its files can be replaced.
TEST(InstallShellIntegration, InstallUnderAnInstanceNameClosesBothInstances)
{
    ProgramCopy default_copy(IniKeys{}, "", false);
    ASSERT_TRUE(default_copy.start());
    ProgramCopy named;
    ASSERT_TRUE(named.start());
    RunResult run = named.run("-install " + to_utf8(quote_command_argument(to_wide(named.folder()))));
    EXPECT_EQ(0u, run.exit_code) << run.out;
    DWORD code = 259;
    EXPECT_TRUE(default_copy.instance_process()->wait(&code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(named.instance_process()->wait(&code));
    EXPECT_EQ(0u, code);
}

}  // namespace install_test
