/*
 * Starts a copy of the program as a service child and gathers what it prints. The constructor
 * writes the volume table into the copy's folder, creates a pipe for standard output and error,
 * launches the process and hands the read end to a reader thread. That thread appends to one
 * string under a lock and signals each addition, which is how waiting, counting and reading see
 * the output while the child runs. Stopping ends the child first and the reader second, and the
 * read end is closed after both.
 */
#include "support/service_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

// Overlapping matches count, because the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t _occurrences(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

}

// The counter separates names made within one process, the process id those of processes running
// side by side, and the tick count those of a later process that gets the same id.
std::string unique_service_pipe_name()
{
    static std::atomic<int> next{0};
    return "\\\\.\\PIPE\\Corvenlake test " + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(next++) + "-" + std::to_string(GetTickCount());
}

ServiceChild::ServiceChild(const std::vector<std::string> &table, const std::string &args, bool listen,
                           const std::string &pipe_name,
                           const std::vector<std::pair<std::string, std::string>> &environment)
    : pipe_name_(pipe_name.empty() ? unique_service_pipe_name() : pipe_name)
{
    std::string table_path = copy_.folder() + "\\volumes.txt";
    std::string text;
    for (std::string line : table) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        text += line + "\n";
    }
    write_file(table_path, text);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end_, &write_end, &sa, 0)) {
        ADD_FAILURE() << "no output pipe";
        return;
    }
    // The security attributes make both ends inheritable; the child should get the write end
    // alone.
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    std::string line = "-instance \"" + copy_.instance() + "\" -svc -debug -debug-log -svc-pipe-name \"" +
                       pipe_name_ + "\" " + args;
    std::wstring command_line = quote_command_argument(to_wide(copy_.exe())) + L" " + to_wide(line);
    std::vector<std::pair<std::string, std::string>> variables = {
        {"TMP", folder()}, {"TEMP", folder()}, {"CORVENLAKE_VOLUME_IMAGES", table_path}};
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::wstring env = child_environment_block(variables);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = write_end;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(to_wide(copy_.exe()).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start the service child: " << GetLastError();
        CloseHandle(write_end);
        return;
    }
    // While this process held its own copy of the write end, the reader would never see the pipe
    // break after the child's exit.
    CloseHandle(write_end);
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    reader_ = CreateThread(nullptr, 0, drain, this, 0, nullptr);
    if (!listen) return;
    ready_ = wait_for("connect...\r\n");
    if (!ready_) ADD_FAILURE() << "the service child did not listen:\n" << output();
}

ServiceChild::~ServiceChild()
{
    stop();
    if (read_end_) CloseHandle(read_end_);
}

DWORD WINAPI ServiceChild::drain(void *self)
{
    ServiceChild *child = (ServiceChild *)self;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(child->read_end_, buffer, sizeof buffer, &got, nullptr) && got) {
        std::lock_guard<std::mutex> hold(child->lock_);
        child->out_.append(buffer, got);
        child->changed_.notify_all();
    }
    return 0;
}

std::wstring ServiceChild::wpipe_name() const
{
    return to_wide(pipe_name_);
}

// The whole output so far is counted again at each signal, so text that came before the call
// counts too, as does text split across two reads.
bool ServiceChild::wait_for(const std::string &text, size_t count, DWORD timeout_ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [&] { return _occurrences(out_, text) >= count; });
}

size_t ServiceChild::count(const std::string &text)
{
    std::lock_guard<std::mutex> hold(lock_);
    return _occurrences(out_, text);
}

std::string ServiceChild::output()
{
    std::lock_guard<std::mutex> hold(lock_);
    return out_;
}

void ServiceChild::stop()
{
    if (process_) {
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 60000);
        CloseHandle(process_);
        process_ = nullptr;
    }
    // The pipe breaks once the child is gone, unless the console host of "-debug" still holds its
    // end: the output is only read while the child runs, so the reader is not waited for long.
    if (reader_) {
        if (WaitForSingleObject(reader_, 100) != WAIT_OBJECT_0) {
            // Makes the reader's blocked ReadFile fail, which ends its loop; the handle and the
            // members it uses may go only after that.
            CancelSynchronousIo(reader_);
            WaitForSingleObject(reader_, INFINITE);
        }
        CloseHandle(reader_);
        reader_ = nullptr;
    }
}
