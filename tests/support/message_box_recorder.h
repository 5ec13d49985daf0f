#pragma once
// Message boxes of the program, recorded instead of shown: the program's box entry point
// (os_message_box_proc) is replaced for the scope. Each box is answered with the next scripted
// button (the default answer once the script is used up); a callback can look at the program while
// the box would be up, before the answer returns.
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"

struct RecordedBox {
    HWND owner;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT flags;
};

class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int default_answer = IDOK);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    // The answers of the next boxes, in order.
    MessageBoxRecorder &answer(int button);
    // Runs while each box is "up", before its answer is returned.
    void on_box(std::function<void(const RecordedBox &)> callback) { callback_ = std::move(callback); }

    const std::vector<RecordedBox> &boxes() const { return boxes_; }

private:
    static int WINAPI record(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);

    int default_answer_;
    std::deque<int> answers_;
    std::vector<RecordedBox> boxes_;
    std::function<void(const RecordedBox &)> callback_;
    MessageBoxRecorder *saved_current_;
    int(WINAPI *saved_proc_)(HWND, LPCWSTR, LPCWSTR, UINT);
};

// The system's text for an error code, as the program's boxes give it after the code.
std::string system_reason(DWORD error);
