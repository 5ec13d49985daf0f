#pragma once
// The fixture of window and dialog tests: data folders in a temp folder, the query fixture as
// the instance's database (so attaching the local database never loads a real one), the
// built-in filters, and settings a test changes put back at its end. Windows left open are
// destroyed when the test ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"

struct db;
struct ui_window;
struct cmdline_options;

class WindowFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets a setting (or any global) for this test.
    template <typename T, typename V> void set(T &slot, V value)
    {
        T saved = slot;
        slot = static_cast<T>(value);
        restore_.push_back([&slot, saved] { slot = saved; });
    }
    // Sets a text setting to a heap copy, which the program may free or replace; the old text
    // comes back at the end.
    void set_text(char *&slot, const char *value);

    // A new window, from the settings unless a source window or command line is given.
    ui_window *create(ui_window *source = nullptr, const cmdline_options *options = nullptr,
                      unsigned show = SW_SHOWNORMAL);
    // A new window with its source attached and its first results in.
    ui_window *create_with_results(ui_window *source = nullptr);
    // Runs posted messages and queued events until none is left.
    void pump();

    const TempDir &dir() const { return dir_; }
    struct db *database() const { return db_; }

private:
    TempDir dir_;
    struct db *db_ = nullptr;
    std::vector<std::function<void()>> restore_;
};

// The window text of a window as UTF-8.
std::string window_text(HWND window);
// The class name of a window as UTF-8.
std::string window_class(HWND window);
