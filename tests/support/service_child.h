#pragma once
// A console "-svc" child of a program copy: the pipe service on a pipe of its own, seeing the
// volume images of the table it was given. Its output is drained for its whole life (the service
// logs every turn of its loop, and a full pipe would stall it). Outside the service manager
// nothing stops it: it is terminated at scope end.
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/program_copy.h"

class ServiceChild {
public:
    // `table` holds the image table's lines; `args` more options for the child. With `listen`, the
    // child must come to listen (the test fails otherwise). `pipe_name` empty: a unique one; else
    // the child serves that pipe beside any other process that already does. `environment`: more
    // variables for the child, as name and value.
    explicit ServiceChild(const std::vector<std::string> &table, const std::string &args = "",
                          bool listen = true, const std::string &pipe_name = "",
                          const std::vector<std::pair<std::string, std::string>> &environment = {});
    ~ServiceChild();
    ServiceChild(const ServiceChild &) = delete;
    ServiceChild &operator=(const ServiceChild &) = delete;

    // True once the child listens (its output said "connect...").
    bool ready() const { return ready_; }
    const std::string &pipe_name() const { return pipe_name_; }
    std::wstring wpipe_name() const;
    const std::string &folder() const { return copy_.folder(); }
    // Waits until `text` has appeared `count` times in the output; false on time-out.
    bool wait_for(const std::string &text, size_t count = 1, DWORD timeout_ms = 60000);
    size_t count(const std::string &text);
    std::string output();
    // Terminates the child and waits for its end (its log is then complete).
    void stop();
    HANDLE process() const { return process_; }

private:
    static DWORD WINAPI drain(void *self);
    ProgramCopy copy_;
    std::string pipe_name_;
    HANDLE process_ = nullptr;
    HANDLE read_end_ = nullptr;
    HANDLE reader_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string out_;
    bool ready_ = false;
};

// A unique pipe name "\\.\PIPE\Corvenlake test <n>".
std::string unique_service_pipe_name();
