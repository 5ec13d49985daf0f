#pragma once
// Puts a function of ours in the place of a system function that this executable imports (its
// entry in the import address table), for a scope: a test counts or watches the calls the
// program's code makes to the system, which is linked into the same executable.
#include <windows.h>

class ImportHook {
public:
    // dll and function as the system exports them, e.g. "user32.dll", "GetDC".
    ImportHook(const char *dll, const char *function, void *replacement);
    ~ImportHook();
    ImportHook(const ImportHook &) = delete;
    ImportHook &operator=(const ImportHook &) = delete;

    // False when the executable does not import the function.
    bool hooked() const { return slots_ > 0; }
    // The system's function, for the replacement to call on.
    void *original() const { return original_; }

private:
    void swap(void *from, void *to);
    void *original_ = nullptr;
    void *replacement_ = nullptr;
    int slots_ = 0;
};
