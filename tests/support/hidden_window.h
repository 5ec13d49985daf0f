#pragma once
// The program's hidden main window, made in the test process around a test's db: timers 4
// (folder rescans) and 7 (directory-change batches) and WM_DEVICECHANGE reach the real handlers,
// and the event queue posts to it meanwhile. The pump helpers dispatch its messages as any other.
#include <windows.h>

struct db;

class scoped_hidden_window {
public:
    // Makes the window (the test thread is the UI thread) and the db the program's global one.
    explicit scoped_hidden_window(struct db *db);
    // Destroys the window, forgets the global db and gives the event queue back its test window.
    ~scoped_hidden_window();
    scoped_hidden_window(const scoped_hidden_window &) = delete;
    scoped_hidden_window &operator=(const scoped_hidden_window &) = delete;

    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};
