// Scoped string buffers for tests: an empty text on construction, freed on scope exit.
#pragma once

#include <string>

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"

// Ties a string buffer's lifetime to a scope, for UTF-8 here and wide text below. Copying is
// disabled because two owners would each release the same buffer.
struct TestBuf {
    utf8_buf b;
    TestBuf()
    {
        utf8_buf_init(&b);
        utf8_buf_empty(&b);
    }
    // Delegates first, so the buffer is initialised before the copy; text after an embedded null
    // is dropped.
    explicit TestBuf(const std::string &text) : TestBuf() { utf8_buf_copy_utf8(&b, text.c_str()); }
    TestBuf(const TestBuf &) = delete;
    TestBuf &operator=(const TestBuf &) = delete;
    ~TestBuf() { utf8_buf_kill(&b); }
    // Takes the length from the buffer instead of searching for a terminator.
    std::string str() const { return std::string(b.buf, size_t(b.len)); }
};

struct TestWBuf {
    wchar_buf b;
    TestWBuf()
    {
        wchar_buf_init(&b);
        wchar_buf_empty(&b);
    }
    TestWBuf(const TestWBuf &) = delete;
    TestWBuf &operator=(const TestWBuf &) = delete;
    ~TestWBuf() { wchar_buf_kill(&b); }
    std::wstring str() const { return std::wstring(b.buf, size_t(b.len)); }
};
