/*
 * Plays the requesting side of a protocol of window messages. The static encoders build request
 * bytes, user() and copydata() send them with a time-out, and replies come back as WM_COPYDATA to
 * a hidden window whose procedure appends them to replies_. That procedure runs on the thread that
 * constructed the client, so wait_reply() has to pump on the same thread. The decoders work on the
 * stored bytes alone: they follow the offsets found there and answer false when a text or number
 * does not fit.
 */
#include "support/ipc_client.h"

#include <cstring>

#include "support/harness.h"

namespace {

constexpr wchar_t client_class[] = L"CorvenlakeTestIpcClient";

std::string from_ansi(const char *text, size_t length)
{
    std::wstring wide;
    // The first call only measures, the second converts. The length is explicit, so no NUL is
    // counted; for length 0 the API returns 0 and the text stays empty.
    int n = MultiByteToWideChar(CP_ACP, 0, text, (int)length, nullptr, 0);
    wide.resize((size_t)n);
    MultiByteToWideChar(CP_ACP, 0, text, (int)length, wide.data(), n);
    return to_utf8(wide);
}

std::string to_ansi(const std::string &utf8)
{
    std::wstring wide = to_wide(utf8);
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), out.data(), n, nullptr, nullptr);
    return out;
}

// The text in the request's character set, with its NUL.
std::string encoded_text(bool wide, const std::string &utf8)
{
    // The NUL is added as a counted string, since a "\0" literal would append nothing. "hi"
    // becomes 3 bytes here and 6 bytes in the wide form.
    if (!wide) return to_ansi(utf8) + std::string(1, '\0');
    std::wstring w = to_wide(utf8);
    return std::string((const char *)w.data(), w.size() * 2) + std::string(2, '\0');
}

void put32(std::string *out, uint32_t v)
{
    out->append((const char *)&v, 4);
}

bool get32(const std::string &bytes, size_t at, uint32_t *v)
{
    if (at + 4 > bytes.size()) return false;
    // Copied rather than read through a pointer, because the offset need not be aligned.
    memcpy(v, bytes.data() + at, 4);
    return true;
}

// A NUL-terminated text at a byte offset.
bool get_text(const std::string &bytes, size_t at, bool wide, std::string *out, size_t *end)
{
    if (wide) {
        std::wstring w;
        for (size_t i = at;; i += 2) {
            // A text that reaches the end of the bytes without a NUL is refused.
            if (i + 2 > bytes.size()) return false;
            wchar_t c;
            memcpy(&c, bytes.data() + i, 2);
            if (!c) {
                *end = i + 2;
                break;
            }
            w.push_back(c);
        }
        *out = to_utf8(w);
        return true;
    }
    // An offset past the end finds nothing either, so it is refused in the same way as a missing
    // NUL.
    size_t nul = bytes.find('\0', at);
    if (nul == std::string::npos) return false;
    *out = from_ansi(bytes.data() + at, nul - at);
    *end = nul + 1;
    return true;
}

}  // namespace

IpcClient::IpcClient()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = client_class;
    // The class stays registered for the process, so for a second client this call fails and the
    // window is made from the class already there.
    RegisterClassW(&wc);
    window_ =
        CreateWindowExW(0, client_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    // Set only after creation: messages that arrive during CreateWindowExW find a null pointer,
    // which is why proc() tests for it.
    SetWindowLongPtrW(window_, GWLP_USERDATA, (LONG_PTR)this);
}

IpcClient::~IpcClient()
{
    DestroyWindow(window_);
}

LRESULT CALLBACK IpcClient::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COPYDATA) {
        IpcClient *self = (IpcClient *)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        const COPYDATASTRUCT *cds = (const COPYDATASTRUCT *)lparam;
        if (self && cds) {
            // The bytes are copied because the sender's block is valid only while this message is
            // being handled.
            self->replies_.push_back({cds->dwData, std::string((const char *)cds->lpData, cds->cbData)});
        }
        return 1;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool IpcClient::user(HWND target, WPARAM request, LPARAM lparam, LRESULT *result) const
{
    DWORD_PTR answer = 0;
    // When the send fails or times out, *result keeps the value it had.
    if (!SendMessageTimeoutW(target, WM_USER, request, lparam, SMTO_BLOCK, 60000, &answer)) return false;
    *result = (LRESULT)answer;
    return true;
}

bool IpcClient::copydata(HWND target, ULONG_PTR code, const std::string &bytes, LRESULT *result,
                         bool null_data) const
{
    // null_data changes only the pointer; the size comes from bytes in either case.
    COPYDATASTRUCT cds = {code, (DWORD)bytes.size(), null_data ? nullptr : (void *)bytes.data()};
    DWORD_PTR answer = 0;
    // SMTO_BLOCK keeps this thread from handling other sent messages during the call, so a reply
    // from another thread or process waits for the pump in wait_reply().
    if (!SendMessageTimeoutW(target, WM_COPYDATA, (WPARAM)window_, (LPARAM)&cds, SMTO_BLOCK, 60000,
                             &answer)) {
        return false;
    }
    *result = (LRESULT)answer;
    return true;
}

bool IpcClient::wait_reply(DWORD timeout_ms)
{
    // Only replies that come after this point count; one already stored does not end the wait.
    size_t had = replies_.size();
    DWORD start = GetTickCount();
    while (replies_.size() == had) {
        DWORD waited = GetTickCount() - start;
        if (waited >= timeout_ms) return false;
        // waited is below timeout_ms here, so the difference cannot wrap. QS_ALLINPUT also wakes
        // for sent messages, which is how WM_COPYDATA arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - waited, QS_ALLINPUT);
        MSG msg;
        // PeekMessageW hands sent messages straight to the window procedure and returns only
        // posted ones, so a reply can be stored without this body running.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

bool IpcClient::reply_within(DWORD ms)
{
    return wait_reply(ms);
}

std::string IpcClient::command_line_message(uint32_t show, const std::string &line, const std::string &folder)
{
    std::string out;
    put32(&out, show);
    out += line;
    out.push_back('\0');
    out += folder;
    out.push_back('\0');
    return out;
}

std::string IpcClient::query(int version, bool wide, HWND reply, uint32_t id, uint32_t search_flags,
                             uint32_t offset, uint32_t max_results, uint32_t request_flags, uint32_t sort,
                             const std::string &text)
{
    std::string out;
    // Window handles have only 32 significant bits, also in a 64-bit process, so the cut loses
    // nothing.
    put32(&out, (uint32_t)(uintptr_t)reply);
    put32(&out, id);
    put32(&out, search_flags);
    put32(&out, offset);
    put32(&out, max_results);
    // The text starts at byte 28 in version 2 and at byte 20 otherwise, as these two fields come
    // before it.
    if (version == 2) {
        put32(&out, request_flags);
        put32(&out, sort);
    }
    return out + encoded_text(wide, text);
}

std::string IpcClient::run_count(bool wide, const std::string &path, const uint32_t *count)
{
    std::string out;
    // Without a count the path starts at byte 0.
    if (count) put32(&out, *count);
    return out + encoded_text(wide, path);
}

// The layout is seven 32-bit numbers (28 bytes), then 12 bytes an item: flags, name offset and
// path offset, both counted from the start of the reply. The item at index 2 is thus at byte 52.
// On false, out keeps what was decoded up to then.
bool decode_reply_v1(const std::string &bytes, bool wide, IpcReplyV1 *out)
{
    uint32_t *header[] = {&out->folders,    &out->files,      &out->total, &out->folders_here,
                          &out->files_here, &out->items_here, &out->offset};
    for (size_t i = 0; i < 7; i++) {
        if (!get32(bytes, i * 4, header[i])) return false;
    }
    out->items.clear();
    for (uint32_t i = 0; i < out->items_here; i++) {
        IpcReplyV1::Item item;
        uint32_t name_at, path_at;
        size_t end;
        if (!get32(bytes, 28 + i * 12, &item.flags) || !get32(bytes, 32 + i * 12, &name_at) ||
            !get32(bytes, 36 + i * 12, &path_at) || !get_text(bytes, name_at, wide, &item.name, &end) ||
            !get_text(bytes, path_at, wide, &item.path, &end)) {
            return false;
        }
        out->items.push_back(item);
    }
    return true;
}

// The layout is five 32-bit numbers (20 bytes), then 8 bytes an item: its flags and the offset of
// its data. The data has no tags: request_flags alone tells which fields are there.
bool decode_reply_v2(const std::string &bytes, bool wide, IpcReplyV2 *out)
{
    uint32_t *header[] = {&out->total, &out->items_here, &out->offset, &out->request_flags, &out->sort};
    for (size_t i = 0; i < 5; i++) {
        if (!get32(bytes, i * 4, header[i])) return false;
    }
    // Which flags carry strings, 64-bit values or 32-bit values.
    const uint32_t strings = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x4000 | 0x8000;
    const uint32_t u32s = 0x100 | 0x400;
    out->items.clear();
    for (uint32_t i = 0; i < out->items_here; i++) {
        IpcReplyV2::Item item;
        uint32_t at;
        if (!get32(bytes, 20 + i * 8, &item.flags) || !get32(bytes, 24 + i * 8, &at)) return false;
        size_t pos = at;
        // Fields lie packed from the lowest flag to the highest, so each size must be right for
        // the next to be found. With 0x1 | 0x100 and the wide text "abc", the text takes 4 + 8
        // bytes and the 32-bit number follows at offset 12.
        for (uint32_t flag = 1; flag <= 0x8000; flag <<= 1) {
            if (!(out->request_flags & flag)) continue;
            IpcReplyV2::Field field = {flag, "", 0};
            if (strings & flag) {
                uint32_t length;
                size_t end;
                if (!get32(bytes, pos, &length) || !get_text(bytes, pos + 4, wide, &field.text, &end))
                    return false;
                // The stored length counts characters without the NUL: wide "abc" must take (3 +
                // 1) * 2 = 8 bytes. A length that disagrees with where the NUL was found makes the
                // reply malformed.
                if ((uint64_t)(end - pos - 4) != (uint64_t)(length + 1) * (wide ? 2 : 1)) return false;
                pos = end;
            } else if (u32s & flag) {
                uint32_t v;
                if (!get32(bytes, pos, &v)) return false;
                field.value = v;
                pos += 4;
            } else {
                if (pos + 8 > bytes.size()) return false;
                memcpy(&field.value, bytes.data() + pos, 8);
                pos += 8;
            }
            item.fields.push_back(field);
        }
        out->items.push_back(item);
    }
    return true;
}
