/*
 * Runs copies of the program as real child processes and collects what they print, so that tests
 * can drive them and check how they end. The ProgramCopy constructor puts the exe and its ini in a
 * temp folder; launch() then starts a process whose output and error streams go into its own pipe,
 * and start() and run() build on that. Text flows through read_some() into out_, where
 * read_until() searches it and output() or run() hands it on. stop() and close() act on the
 * process that start() kept, and return 259 when there is none.
 */
#include "support/program_copy.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>

// ---------------------------------------------------------------------------------------------
// ChildOutputPipe

namespace {

std::atomic<unsigned> pipe_counter{0};
std::atomic<unsigned> instance_counter{0};

}  // namespace

ChildOutputPipe::ChildOutputPipe()
{
    std::wstring name = L"\\\\.\\pipe\\corvenlake-test-output-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(pipe_counter++);
    // The first-instance flag makes creation fail if the name is already taken. Only this reading
    // end is overlapped; the child gets an ordinary synchronous handle to write to.
    server_ = CreateNamedPipeW(name.c_str(),
                               PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    // The TRUE makes the writing end inheritable, which the child needs to use it as its output.
    // The reading end is created without it and stays in this process.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    client_ = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ChildOutputPipe::~ChildOutputPipe()
{
    close_client();
    CloseHandle(server_);
    CloseHandle(event_);
}

bool ChildOutputPipe::ok() const
{
    return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE && event_;
}

void ChildOutputPipe::close_client()
{
    if (client_ != INVALID_HANDLE_VALUE) {
        CloseHandle(client_);
        client_ = INVALID_HANDLE_VALUE;
    }
}

bool ChildOutputPipe::read_some(DWORD timeout_ms)
{
    char buf[4096];
    OVERLAPPED ov = {};
    ov.hEvent = event_;
    // The event is manual-reset, so a signal left by the previous read would otherwise end the
    // wait below too early.
    ResetEvent(event_);
    DWORD got = 0;
    if (!ReadFile(server_, buf, sizeof(buf), &got, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) {
            CancelIo(server_);
            // CancelIo only requests the cancellation. buf and ov live on this stack frame, so the
            // read must be finished with them before the function returns.
            GetOverlappedResult(server_, &ov, &got, TRUE);
            return false;
        }
        if (!GetOverlappedResult(server_, &ov, &got, FALSE)) {
            return false;
        }
    }
    out_.append(buf, got);
    return true;
}

bool ChildOutputPipe::read_until(const std::string &text, DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        // Searching before looking at the clock finds text that has already been read, even with a
        // time-out of 0. With out_ "a b a", a first call for "a" sets consumed_ to 1 and a second
        // one finds index 4 and sets it to 5.
        size_t found = out_.find(text, consumed_);
        if (found != std::string::npos) {
            consumed_ = found + text.size();
            return true;
        }
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps around to 0.
        DWORD waited = GetTickCount() - start;
        if (waited >= timeout_ms || !read_some(timeout_ms - waited)) {
            return false;
        }
    }
}

bool ChildOutputPipe::read_to_end(DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD waited = GetTickCount() - start;
        if (waited >= timeout_ms) {
            return false;
        }
        if (!read_some(timeout_ms - waited)) {
            // Relies on read_some() leaving the error of its failed read in place: a broken pipe
            // means that the writer is gone, while a cancelled read gives another code.
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// ProgramProcess

ProgramProcess::~ProgramProcess()
{
    if (pi.hProcess) {
        if (running()) {
            TerminateProcess(pi.hProcess, 259);
            // TerminateProcess returns before the process is gone, so wait here; the exe in the
            // temp folder stays in use until then.
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        CloseHandle(pi.hProcess);
    }
}

bool ProgramProcess::running() const
{
    return pi.hProcess && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
}

bool ProgramProcess::wait(DWORD *code, DWORD timeout_ms)
{
    *code = 259;
    // On this path and after a time-out *code keeps the 259 set above.
    if (!pi.hProcess) return false;
    if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 259);
        WaitForSingleObject(pi.hProcess, INFINITE);
        return false;
    }
    GetExitCodeProcess(pi.hProcess, code);
    return true;
}

// ---------------------------------------------------------------------------------------------
// ProgramCopy

std::string escaped_instance_name(const std::string &instance)
{
    static const char bad[] = "\\/:*?\"<>|";
    std::string out;
    // Unsigned, so that UTF-8 bytes from 128 up don't turn negative and count as control
    // characters; they pass unchanged. "a:b" becomes "a%3Ab".
    for (unsigned char c : instance) {
        if (c < 32 || strchr(bad, c)) {
            char hex[4];
            snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        } else {
            out.push_back((char)c);
        }
    }
    return out;
}

std::string appdata_folder(bool local)
{
    wchar_t buf[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, local ? CSIDL_LOCAL_APPDATA : CSIDL_APPDATA, nullptr, 0, buf);
    return to_utf8(buf) + "\\Corvenlake";
}

std::string main_window_class(const std::string &instance)
{
    std::string name = "Corvenlake_TASKBAR_NOTIFICATION";
    // The name goes in unescaped here, unlike in data-file names: "a:b" gives the suffix "_(a:b)".
    if (!instance.empty()) name += "_(" + instance + ")";
    return name;
}

ProgramCopy::ProgramCopy(const IniKeys &keys, const std::string &instance, bool named)
    : instance_(instance), named_(named)
{
    if (named_ && instance_.empty()) {
        // The process id separates test processes running at once, the counter the copies within
        // one of them. This must precede write_ini(), whose file name contains the instance.
        instance_ = "t" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(instance_counter++);
    }
    std::wstring from = to_wide(program_path());
    std::wstring to = to_wide(exe());
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the program: " << GetLastError();
    }
    write_ini(keys);
}

ProgramCopy::~ProgramCopy()
{
    // An instance still running is asked to close first; resetting main_ then kills it if it
    // remains, before dir_ is destroyed.
    if (main_ && main_->running()) close();
    main_.reset();
}

std::string ProgramCopy::exe() const
{
    return dir_.file("Corvenlake.exe");
}

std::string ProgramCopy::ini_path() const
{
    return data_file("Corvenlake", ".ini");
}

std::string ProgramCopy::data_file(const std::string &base, const std::string &extension) const
{
    if (!named_) return dir_.file(base + extension);
    return dir_.file(base + "-" + escaped_instance_name(instance_) + extension);
}

void ProgramCopy::write_ini(const IniKeys &keys) const
{
    std::string text = "[Corvenlake]\r\ndebug_log=1\r\nauto_include_fixed_volumes=0\r\n"
                       "auto_include_fixed_refs_volumes=0\r\n";
    // Keys are appended as given, after the defaults; one that repeats a default appears twice in
    // the text.
    for (const auto &[key, value] : keys) text += key + "=" + value + "\r\n";
    write_file(ini_path(), text);
}

std::string ProgramCopy::arguments(const std::string &args) const
{
    std::string out;
    if (named_) out = "-instance " + to_utf8(quote_command_argument(to_wide(instance_))) + " ";
    out += "-debug";
    if (!args.empty()) out += " " + args;
    return out;
}

std::unique_ptr<ProgramProcess> ProgramCopy::launch(const std::string &args, bool dismiss)
{
    auto process = std::make_unique<ProgramProcess>();
    if (!process->output.ok()) {
        ADD_FAILURE() << "no output pipe";
        // Callers get an object even on failure and recognize it by the null pi.hProcess.
        return process;
    }
    std::wstring wexe = to_wide(exe());
    std::wstring command_line = quote_command_argument(wexe) + L" " + to_wide(arguments(args));
    process->command_line = to_utf8(command_line);
    // The working folder stays this process's: the console host that "-debug" wakes outlives the
    // program for a moment in the program's working folder, which must not be a folder the test
    // deletes.
    std::wstring env = child_environment_block(temp_env(folder()));
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = process->output.client();
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be on for the child to receive the pipe.
    if (!CreateProcessW(wexe.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        env.data(), nullptr, &si, &process->pi)) {
        ADD_FAILURE() << "cannot start " << process->command_line << ": " << GetLastError();
        return process;
    }
    // While this process holds a writing end the pipe can't break, and read_to_end() would run
    // into its time-out.
    process->output.close_client();
    CloseHandle(process->pi.hThread);
    process->pi.hThread = nullptr;
    if (dismiss) process->dismisser = std::make_unique<ModalDismisser>(process->pi.dwProcessId);
    return process;
}

bool ProgramCopy::start(const std::string &args)
{
    // Replacing main_ destroys the earlier ProgramProcess, which kills its process if it still
    // runs.
    main_ = launch(args);
    if (!main_->pi.hProcess) return false;
    if (!main_->output.read_until("enter main loop\r\n")) {
        ADD_FAILURE() << "the instance did not start:\n" << main_->output.out();
        return false;
    }
    return true;
}

RunResult ProgramCopy::run(const std::string &args, DWORD timeout_ms)
{
    RunResult result;
    auto process = launch(args);
    if (!process->pi.hProcess) return result;
    result.started = true;
    result.command_line = process->command_line;
    // Read before waiting: a child that fills the pipe's buffer blocks until someone reads, and
    // would never end. Each of the two steps has the full time-out, so a run can take twice
    // timeout_ms.
    process->output.read_to_end(timeout_ms);
    if (!process->wait(&result.exit_code, timeout_ms)) {
        result.timed_out = true;
        ADD_FAILURE() << "killed: " << result.command_line;
    }
    result.out = process->output.out();
    return result;
}

HWND ProgramCopy::window() const
{
    return FindWindowW(to_wide(main_window_class(named_ ? instance_ : "")).c_str(), nullptr);
}

DWORD ProgramCopy::stop()
{
    DWORD code = 259;
    if (!main_) return code;
    // A second process with the same instance name carries the "-exit" to the resident one, so two
    // exit codes are involved: this one must be 0, the resident's is returned.
    RunResult forward = run("-exit");
    EXPECT_EQ(0u, forward.exit_code) << forward.out;
    if (!main_->wait(&code)) ADD_FAILURE() << "the instance did not end after -exit";
    main_->output.read_to_end(10000);
    return code;
}

DWORD ProgramCopy::close()
{
    DWORD code = 259;
    if (!main_) return code;
    HWND target = window();
    // The message is only posted, so the wait below covers the shutdown. Without a window the wait
    // still runs, and kills the process at its time-out.
    if (!target || !PostMessageW(target, WM_CLOSE, 0, 0)) ADD_FAILURE() << "no window to close";
    if (!main_->wait(&code)) ADD_FAILURE() << "the instance did not end after WM_CLOSE";
    main_->output.read_to_end(10000);
    return code;
}

const std::string &ProgramCopy::output() const
{
    // Static, so that the returned reference stays valid when there is no instance. Otherwise it
    // points into main_ and lasts until start() replaces that.
    static const std::string none;
    return main_ ? main_->output.out() : none;
}

std::string ini_list_item(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // C:\a becomes "C:\\a", with the quotes as part of the value.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

IniKeys ctp_server_ini(const std::string &folder, uint16_t port)
{
    // folders is a list setting, so the path is quoted and escaped; the other values are written
    // plainly.
    return {{"folders", ini_list_item(folder)},
            {"ctp_server_enabled", "1"},
            {"ctp_server_port", std::to_string(port)},
            {"ctp_server_bindings", "127.0.0.1"}};
}
