#pragma once
// Where a Windows path of the test lies in the Linux file system, for what Wine does on the Linux
// side (a recycled file lands in the Linux user's trash, found through XDG_DATA_HOME).
#include <string>
#include <vector>

// The Linux path of a Windows path (UTF-8); empty when Wine cannot say.
std::string unix_path(const std::string &path);
// Starts a Linux program (its Linux path) with these arguments, for what only the Linux side can do.
// Wine starts it without a process handle to wait on: the caller waits for what it does. False when
// it could not be started.
bool start_unix_program(const std::string &program, const std::vector<std::string> &args);

// Renames a file or folder from the Linux side (mv), as another program of that system does:
// nothing of Wine's opens or closes it. True once the item stands at its new path and no longer at
// the old one. It looks until then rather than watching: under Wine a watch of a folder, once
// closed, unties that folder from the watches above it, which the cases that use this observe.
bool unix_move(const std::string &from, const std::string &to);

// A file made immutable on the Linux side for a scope (chattr +i, which takes root): no process may
// then write, rename or remove it, whatever it asks of Windows, and Wine's shell may even report
// such a delete as done. set() tells whether the flag could be set.
class ImmutableFile {
public:
    explicit ImmutableFile(const std::string &path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    bool set_;
};
