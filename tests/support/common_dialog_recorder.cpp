/*
 * Installs a hook that answers common dialog calls from a script and keeps what each call asked
 * for. Constructing a recorder saves the current recorder and hook and puts its own in place; the
 * destructor puts both back, so nested recorders must end in reverse order of creation. The choose
 * and cancel methods queue answers, which the static hook, reaching the recorder through
 * g_current, takes from the front, one per call.
 */
#include "support/common_dialog_recorder.h"

#include "base/utf8_buf.h"

namespace {

CommonDialogRecorder *g_current = nullptr;

std::string text_or_empty(const char *text)
{
    return text ? text : "";
}

}  // namespace

CommonDialogRecorder::CommonDialogRecorder() : saved_current_(g_current), saved_hook_(_os_common_dialog_hook)
{
    g_current = this;
    _os_common_dialog_hook = answer_call;
}

CommonDialogRecorder::~CommonDialogRecorder()
{
    _os_common_dialog_hook = saved_hook_;
    g_current = saved_current_;
}

CommonDialogRecorder &CommonDialogRecorder::choose_path(std::string path, int filter_index)
{
    answers_.push_back({true, std::move(path), filter_index, 0});
    return *this;
}

CommonDialogRecorder &CommonDialogRecorder::choose_files(std::string folder, std::vector<std::string> names)
{
    // Folder C:\a with names x and y becomes C:\a NUL x NUL y NUL.
    std::string bytes = folder;
    bytes.push_back('\0');
    for (auto &name : names) {
        bytes += name;
        bytes.push_back('\0');
    }
    answers_.push_back({true, bytes, 0, 0});
    return *this;
}

CommonDialogRecorder &CommonDialogRecorder::choose_color(COLORREF color)
{
    answers_.push_back({true, "", 0, color});
    return *this;
}

CommonDialogRecorder &CommonDialogRecorder::cancel()
{
    answers_.push_back({false, "", 0, 0});
    return *this;
}

int CommonDialogRecorder::answer_call(_os_common_dialog_call *call)
{
    CommonDialogRecorder *self = g_current;
    RecordedCommonDialog seen = {call->kind,
                                 call->owner,
                                 text_or_empty(call->title),
                                 text_or_empty(call->initial),
                                 call->filter ? std::string(call->filter, (size_t)call->filter_length) : "",
                                 call->filter_index,
                                 text_or_empty(call->default_extension),
                                 call->flags,
                                 call->color};
    // Recorded before the script is consulted, so cancelled calls and calls after its end show up
    // in calls() too.
    self->calls_.push_back(seen);
    if (self->answers_.empty()) return 0;
    Answer answer = self->answers_.front();
    self->answers_.pop_front();
    if (!answer.chosen) return 0;
    // A colour answer goes back in the call itself and returns before call->out is touched.
    if (call->kind == _os_common_dialog_kind::choose_color) {
        call->color = answer.color;
        return 1;
    }
    // A multi-selection keeps each name's NUL in the length and the buffer's own NUL ends the
    // list, as the open wrapper gives it.
    // One file chosen where several may be is that name alone in the list.
    if (call->kind == _os_common_dialog_kind::open_file && (call->flags & OFN_ALLOWMULTISELECT) &&
        answer.bytes.find('\0') == std::string::npos)
        answer.bytes.push_back('\0');
    utf8_buf_copy_counted(call->out, answer.bytes.data(), (int32_t)answer.bytes.size());
    // Index 0 stands for no choice, so the filter index the caller passed in is reported back.
    if (call->kind == _os_common_dialog_kind::save_file)
        call->chosen_filter_index = answer.filter_index ? answer.filter_index : call->filter_index;
    return 1;
}
