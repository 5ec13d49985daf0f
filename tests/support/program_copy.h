#pragma once
// Real instances of the program in tests: a copy of Corvenlake.exe in a temp folder with the ini
// it reads, started with an instance name of its own so that its data files, log, mutex and
// window class are the test's alone; its debug lines come back through a pipe.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

// The standard output of a child, read through an overlapped named pipe so that every read can
// give up after a time-out instead of blocking the test for good.
class ChildOutputPipe {
public:
    ChildOutputPipe();
    ~ChildOutputPipe();
    ChildOutputPipe(const ChildOutputPipe &) = delete;
    ChildOutputPipe &operator=(const ChildOutputPipe &) = delete;
    bool ok() const;
    HANDLE client() const { return client_; }
    // After the child was started: only the child holds the writing end then.
    void close_client();
    // Reads until `text` appears after everything an earlier call consumed; false on time-out or
    // when the pipe breaks first.
    bool read_until(const std::string &text, DWORD timeout_ms = 60000);
    // Reads until the writer closes the pipe (the child ended); false on time-out.
    bool read_to_end(DWORD timeout_ms = 60000);
    const std::string &out() const { return out_; }

private:
    // One read into out_: false on time-out or a broken pipe.
    bool read_some(DWORD timeout_ms);
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    std::string out_;
    size_t consumed_ = 0;
};

using IniKeys = std::vector<std::pair<std::string, std::string>>;

// A started process of a copy.
struct ProgramProcess {
    PROCESS_INFORMATION pi = {};
    ChildOutputPipe output;
    std::unique_ptr<ModalDismisser> dismisser;
    std::string command_line;
    ~ProgramProcess();
    // Waits for the end; false on time-out (the process is then killed). The exit code in *code.
    bool wait(DWORD *code, DWORD timeout_ms = 60000);
    bool running() const;
};

class ProgramCopy {
public:
    // The ini holds debug_log=1 and no automatic volumes, then keys. An empty instance gives a
    // unique one; `named` false starts the copy without "-instance" (the ini is then
    // "Corvenlake.ini").
    explicit ProgramCopy(const IniKeys &keys = {}, const std::string &instance = "", bool named = true);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy &) = delete;
    ProgramCopy &operator=(const ProgramCopy &) = delete;

    const std::string &folder() const { return dir_.path(); }
    std::string exe() const;
    const std::string &instance() const { return instance_; }
    // "Corvenlake-<escaped instance>.ini" (or "Corvenlake.ini") beside the copy.
    std::string ini_path() const;
    std::string data_file(const std::string &base, const std::string &extension) const;
    void write_ini(const IniKeys &keys) const;
    // "-instance <name> -debug " in front of args when named.
    std::string arguments(const std::string &args) const;

    // Starts the resident instance; true once it logged "enter main loop".
    bool start(const std::string &args = "");
    // Starts one more process of the copy; it runs until its own end. Without `dismiss` no
    // dismisser answers its dialogs, for a test that drives a dialog of the copy itself.
    std::unique_ptr<ProgramProcess> launch(const std::string &args, bool dismiss = true);
    // Runs one more process to its end: exit code and all its output.
    RunResult run(const std::string &args, DWORD timeout_ms = 60000);
    // The resident instance.
    ProgramProcess *instance_process() { return main_.get(); }
    HWND window() const;
    // Ends the resident instance with a forwarded "-exit"; its exit code (259 on time-out).
    DWORD stop();
    // Ends the resident instance with WM_CLOSE to its window (which needs no ipc setting).
    DWORD close();
    // The resident instance's output so far.
    const std::string &output() const;

private:
    TempDir dir_;
    std::string instance_;
    bool named_;
    std::unique_ptr<ProgramProcess> main_;
};

// One value of a list setting as the program writes it: quoted, '\' and '"' escaped.
std::string ini_list_item(const std::string &text);

// The ini of a copy that indexes one folder and serves it with its CTP server on 127.0.0.1:port.
IniKeys ctp_server_ini(const std::string &folder, uint16_t port);

// %APPDATA%\Corvenlake of the Wine user, where a copy with app_data on keeps its settings and
// lists; with `local`, %LOCALAPPDATA%\Corvenlake, where it keeps its database.
std::string appdata_folder(bool local = false);

// The class of an instance's hidden main window.
std::string main_window_class(const std::string &instance);
// The instance name as it appears in data-file names ('\' and the like as %XX).
std::string escaped_instance_name(const std::string &instance);
