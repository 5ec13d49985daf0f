/*
 * Swaps the program's message box function for one that stores each box and returns a scripted
 * answer. Recorders nest through the saved pointer and procedure, so they must be destroyed in the
 * reverse order of their creation.
 */
#include "support/message_box_recorder.h"

#include "base/utf8_buf.h"
#include "os/os_window.h"

namespace {

// The innermost recorder of this process; the box entry point is a plain function.
MessageBoxRecorder *g_current = nullptr;

}  // namespace

MessageBoxRecorder::MessageBoxRecorder(int default_answer)
    : default_answer_(default_answer), saved_current_(g_current), saved_proc_(os_message_box_proc)
{
    g_current = this;
    os_message_box_proc = record;
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    os_message_box_proc = saved_proc_;
    g_current = saved_current_;
}

MessageBoxRecorder &MessageBoxRecorder::answer(int button)
{
    answers_.push_back(button);
    return *this;
}

int WINAPI MessageBoxRecorder::record(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    MessageBoxRecorder *self = g_current;
    RecordedBox box = {owner, text ? to_utf8(text) : "", caption ? to_utf8(caption) : "", flags};
    self->boxes_.push_back(box);
    // The answer is taken only after the callback, so the callback may still script this box, and
    // a box it opens itself takes the next answer first.
    if (self->callback_) self->callback_(box);
    int answer = self->default_answer_;
    if (!self->answers_.empty()) {
        answer = self->answers_.front();
        self->answers_.pop_front();
    }
    return answer;
}

std::string system_reason(DWORD error)
{
    utf8_buf reason;
    utf8_buf_init(&reason);
    os_error_text(&reason, error);
    std::string text = reason.buf;
    utf8_buf_kill(&reason);
    return text;
}
