#pragma once
// The common dialogs (open, save, folder browser, colour), answered instead of shown: the
// wrappers' test hook is set for the scope. Each call is recorded and answered with the next
// scripted answer; once the script is used up, calls are cancelled.
#include <windows.h>
#include <commdlg.h>

#include <deque>
#include <string>
#include <vector>

#include "os/os_shell_internal.h"

struct RecordedCommonDialog {
    _os_common_dialog_kind kind;
    HWND owner;
    std::string title;    // UTF-8; "" when none was given
    std::string initial;  // initial file name or folder
    std::string filter;   // the filter bytes with their NULs
    int filter_index;
    std::string default_extension;
    DWORD flags;
    COLORREF color;  // colour: the initial colour
};

class CommonDialogRecorder {
public:
    CommonDialogRecorder();
    ~CommonDialogRecorder();
    CommonDialogRecorder(const CommonDialogRecorder &) = delete;
    CommonDialogRecorder &operator=(const CommonDialogRecorder &) = delete;

    // A chosen path (a save also reports the filter index, 0: the one it was given).
    CommonDialogRecorder &choose_path(std::string path, int filter_index = 0);
    // A multi-selection: the folder and the names, given back as the open wrapper gives them.
    CommonDialogRecorder &choose_files(std::string folder, std::vector<std::string> names);
    CommonDialogRecorder &choose_color(COLORREF color);
    CommonDialogRecorder &cancel();

    const std::vector<RecordedCommonDialog> &calls() const { return calls_; }

private:
    struct Answer {
        bool chosen;
        std::string bytes;  // path, or folder NUL name NUL ... NUL
        int filter_index;
        COLORREF color;
    };
    static int answer_call(_os_common_dialog_call *call);

    std::deque<Answer> answers_;
    std::vector<RecordedCommonDialog> calls_;
    CommonDialogRecorder *saved_current_;
    int (*saved_hook_)(_os_common_dialog_call *);
};
