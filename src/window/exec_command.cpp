// The open-command language. One recursive evaluator: a function's argument is evaluated one
// level deeper into a buffer of its own, and the call then computes its value or runs its action.
#include "window/exec_command.h"

#include <cstring>

#include "base/debug.h"
#include "base/parse.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_shell.h"

namespace {

// The first two functions append text to the caller's output; the others act through the shell and
// append nothing, so a call to one of them used inside an argument contributes an empty string.
enum class exec_function { parent, namepart, exec, explore, open, openpath };

struct exec_function_name {
    const char *name;
    exec_function function;
};

// Order does not matter although "open" begins "openpath", because a match also needs "(" right
// after the name. Matching is case-sensitive.
constexpr exec_function_name _exec_functions[] = {
    {"parent", exec_function::parent},     {"pathpart", exec_function::parent},
    {"namepart", exec_function::namepart}, {"exec", exec_function::exec},
    {"explore", exec_function::explore},   {"open", exec_function::open},
    {"openpath", exec_function::openpath},
};

// The top level is depth 0 and each nested argument adds one, so 16 calls can nest; a 17th makes
// the whole evaluation return null.
constexpr int EXEC_MAX_DEPTH = 16;

void _cat(utf8_buf *out, const char *text, int32_t length)
{
    // A null `out` means the text is not wanted, as at the top level of a command run only for its
    // actions.
    if (out) utf8_buf_cat_counted(out, text, length);
}

// Offset of the last separator, -1 when there is none.
int32_t _last_separator(const char *text, int32_t length)
{
    int32_t i = length - 1;
    while (i >= 0 && !path_is_separator(text[i])) i--;
    return i;
}

// "$exec": the file is the quoted text or the text up to the first space, the parameters the rest
// after the spaces that follow.
void _exec_run(HWND owner, const char *text)
{
    while (*text == ' ') text++;
    utf8_buf file;
    utf8_buf_init(&file);
    const char *end;
    if (*text == '"') {
        text++;
        end = strchr(text, '"');
        // Without a closing quote, the rest of the text is the file and there are no parameters.
        if (!end) end = text + strlen(text);
        utf8_buf_copy_counted(&file, text, (int32_t)(end - text));
        // Steps over the closing quote only if there is one, so `end` never passes the terminator.
        if (*end) end++;
    } else {
        end = strchr(text, ' ');
        if (!end) end = text + strlen(text);
        utf8_buf_copy_counted(&file, text, (int32_t)(end - text));
    }
    while (*end == ' ') end++;
    debug_printf("exec: shellexecute (idlist) file:%s param:%s\n", file.buf, end);
    os_shell_execute_item(owner, nullptr, file.buf, *end ? end : nullptr);
    utf8_buf_kill(&file);
}

// "$openpath": the containing folder opened with the item selected; the folder alone when the
// system cannot select it.
void _openpath_run(HWND owner, const char *text)
{
    utf8_buf item;
    utf8_buf_init(&item);
    int32_t length = (int32_t)strlen(text);
    // The length check keeps a lone quote from counting as both the opening and the closing one,
    // which would give a copy length of -1.
    if (length >= 2 && text[0] == '"' && text[length - 1] == '"')
        utf8_buf_copy_counted(&item, text + 1, length - 2);
    else
        utf8_buf_copy_counted(&item, text, length);
    utf8_buf folder;
    utf8_buf_init(&folder);
    int32_t separator = _last_separator(item.buf, item.len);
    utf8_buf_copy_counted(&folder, item.buf, separator < 0 ? 0 : separator);
    int done = 0;
    // The pointer is null on a system that lacks the function; `done` then stays 0 and the folder
    // is opened alone.
    if (os_SHOpenFolderAndSelectItems) {
        LPITEMIDLIST folder_list = os_shell_parse_path(folder.buf);
        LPITEMIDLIST item_list = os_shell_parse_path(item.buf);
        if (folder_list && item_list) {
            LPCITEMIDLIST items[1] = {item_list};
            HRESULT hr = os_SHOpenFolderAndSelectItems(folder_list, 1, items, 0);
            // E_ABORT counts as done, so an aborted call does not lead to a second attempt through
            // the fallback.
            done = SUCCEEDED(hr) || hr == E_ABORT;
        }
        // Both lists are owned here, and either can be null when only the other path parsed.
        if (folder_list) CoTaskMemFree(folder_list);
        if (item_list) CoTaskMemFree(item_list);
    }
    if (!done) {
        debug_printf("failed to SHOpenFolderAndSelectItems\n");
        os_shell_execute_item(owner, nullptr, folder.buf, nullptr);
    }
    utf8_buf_kill(&folder);
    utf8_buf_kill(&item);
}

// The function whose name starts the text and is followed directly by "(", with the name's
// length; null when there is none.
const exec_function_name *_exec_function_at(const char *text, int32_t *length)
{
    for (const exec_function_name &f : _exec_functions) {
        int32_t n = (int32_t)strlen(f.name);
        // A match proves that the first n characters are not the terminator, so reading text[n]
        // stays inside the string.
        if (strncmp(text, f.name, (size_t)n) == 0 && text[n] == '(') {
            *length = n;
            return &f;
        }
    }
    return nullptr;
}

// Computes the value or runs the action of a call whose argument was evaluated.
void _exec_call(exec_function function, utf8_buf *out, const utf8_buf *arg, const char *raw,
                int32_t raw_length, HWND owner)
{
    const char *text = arg->buf ? arg->buf : "";
    int32_t length = arg->buf ? arg->len : 0;
    int32_t separator = _last_separator(text, length);
    switch (function) {
    // For "C:\dir\a.txt" the separator is at 6: parent gives the first 6 characters, "C:\dir", and
    // namepart the remaining 12 - 6 - 1 = 5, "a.txt". With no separator (-1), parent gives nothing
    // and namepart the whole text.
    case exec_function::parent: _cat(out, text, separator < 0 ? 0 : separator); break;
    case exec_function::namepart: _cat(out, text + separator + 1, length - separator - 1); break;
    case exec_function::exec:
        debug_printf("exec: exec %.*s\n", raw_length, raw);
        debug_printf("exec: got %s\n", text);
        _exec_run(owner, text);
        break;
    case exec_function::explore: os_shell_execute_item(owner, "explore", text, nullptr); break;
    case exec_function::open: os_shell_execute_item(owner, "open", text, nullptr); break;
    case exec_function::openpath: _openpath_run(owner, text); break;
    }
}

}  // namespace

// Evaluates text up to its end at depth 0, or up to the ")" that closes the argument at greater
// depths, and returns where the caller resumes. Null means failure and passes up through every
// level, so the enclosing calls do not run; actions already run at that point stay done. `out` is
// emptied first and may be null.
const char *exec_command_run(utf8_buf *out, const char *text, HWND owner, const char *full_path_name,
                             int depth)
{
    if (depth > EXEC_MAX_DEPTH) return nullptr;
    debug_printf("exec: depth %d \n", depth);
    if (out) utf8_buf_empty(out);
    const char *p = text;
    while (*p) {
        // At depth 0 a ")" is ordinary text. Inside an argument the first one met ends it, as
        // plain "(" is not counted; a literal one is written "$)".
        if (*p == ')' && depth > 0) return p + 1;
        if (*p == '%') {
            // Tested before the variable search, so "%1" needs no closing percent sign. The
            // inserted path is not scanned again, so any ")", "%" or "$" in it stays literal.
            if (p[1] == '1' || p[1] == '0') {
                _cat(out, full_path_name, (int32_t)strlen(full_path_name));
                p += 2;
                continue;
            }
            const char *close = strchr(p + 1, '%');
            // A percent sign with no other after it in the text is copied as it stands.
            if (!close) {
                _cat(out, p, 1);
                p++;
                continue;
            }
            // Expansion has no effect but its text, so it is skipped when there is no output. The
            // piece keeps both percent signs, the form that environment expansion expects.
            if (out) {
                utf8_buf piece, expanded;
                utf8_buf_init(&piece);
                utf8_buf_init(&expanded);
                utf8_buf_copy_counted(&piece, p, (int32_t)(close - p) + 1);
                os_expand_environment_strings(&expanded, piece.buf);
                _cat(out, expanded.buf, expanded.len);
                utf8_buf_kill(&expanded);
                utf8_buf_kill(&piece);
            }
            p = close + 1;
            continue;
        }
        if (*p == '$') {
            // A "$" at the very end is dropped; inside an argument the missing ")" then makes the
            // result null.
            if (!p[1]) break;
            int32_t name_length = 0;
            const exec_function_name *f = _exec_function_at(p + 1, &name_length);
            if (!f) {
                // "$" before anything but a known call yields the next character literally, so
                // "$$" gives "$" and "$%" a plain percent sign.
                _cat(out, p + 1, 1);
                p += 2;
                continue;
            }
            const char *raw = p + 1 + name_length + 1;
            utf8_buf arg;
            utf8_buf_init(&arg);
            // The argument is evaluated in full before its call runs, so inner actions come before
            // outer ones: in "$exec($parent(%1))" parent computes its text first.
            const char *next = exec_command_run(&arg, raw, owner, full_path_name, depth + 1);
            if (!next) {
                utf8_buf_kill(&arg);
                return nullptr;
            }
            // `next` is just past the ")", so next - 1 - raw is the length of the unevaluated
            // argument without it; it serves only the debug output.
            _exec_call(f->function, out, &arg, raw, (int32_t)(next - 1 - raw), owner);
            utf8_buf_kill(&arg);
            p = next;
            continue;
        }
        _cat(out, p, 1);
        p++;
    }
    // Reaching the end of the text is success only at the top level; deeper down it means that the
    // closing ")" is missing.
    return depth == 0 ? p : nullptr;
}

void exec_command_execute(const char *command, HWND owner, const char *full_path_name)
{
    debug_printf("exec: first expr\n");
    debug_printf("exec: command %s\n", command);
    debug_printf("exec: fullfilename %s\n", full_path_name);
    // With no output buffer, plain text at the top level is discarded and only the calls have an
    // effect. The result is ignored, so a malformed command stops without telling the caller.
    exec_command_run(nullptr, command, owner, full_path_name, 0);
}
