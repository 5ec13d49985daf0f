// Text readers of the content terms. Every text handed to a matcher stays below one bound and is
// measured in 64 bits before anything is allocated, so a large or hostile file is unreadable (0)
// rather than a wrapped length or the end of the process.
#include "query/file_read.h"

#include <windows.h>
#include <filter.h>
#include <objidl.h>

#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "query/file_read_internal.h"

namespace {

constexpr ULONG FILE_READ_FILTER_UNITS = 0x8000;

bool _is_high_surrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// The filtered text as a list of UTF-8 pieces, joined once the walk is over.
struct file_read_piece {
    file_read_piece *next;
    int32_t length;
    int32_t crlf;  // a CR LF goes before it
    char bytes[1];
};

struct file_read_pieces {
    file_read_piece *head = nullptr;
    file_read_piece **tail = &head;
    uint64_t total = 0;
    int32_t crlf_due = 0;
    int32_t failed = 0;
};

void _store(file_read_pieces *pieces, const wchar_t *units, int32_t count)
{
    if (pieces->failed || count <= 0) return;
    const int32_t length = wchar_utf8_length_counted(units, count);
    if (length <= 0) return;
    pieces->total += static_cast<uint64_t>(length) + (pieces->crlf_due ? 2 : 0);
    file_read_piece *piece = nullptr;
    if (pieces->total <= _file_read_text_limit)
        piece = static_cast<file_read_piece *>(
            mem_try_alloc(sizeof(file_read_piece) + static_cast<size_t>(length)));
    if (!piece) {
        pieces->failed = 1;
        return;
    }
    piece->next = nullptr;
    piece->length = wchar_to_utf8_counted(piece->bytes, units, count);
    piece->crlf = pieces->crlf_due;
    pieces->crlf_due = 0;
    *pieces->tail = piece;
    pieces->tail = &piece->next;
}

// Walks the chunks. A high surrogate ending one GetText answer is held for the next answer of the
// same chunk, so a character split at the buffer's edge stays one character; a GetText that
// succeeds with no units ends its chunk's text, so a filter answering success without text
// cannot hold the search.
void _walk_chunks(IFilter *filter, wchar_t *buffer, file_read_pieces *pieces)
{
    STAT_CHUNK chunk;
    if (FAILED(filter->GetChunk(&chunk))) return;
    do {
        if (chunk.breakType != CHUNK_NO_BREAK && pieces->head) pieces->crlf_due = 1;
        wchar_t held = 0;
        for (;;) {
            ULONG n = FILE_READ_FILTER_UNITS;
            if (FAILED(filter->GetText(&n, buffer + 1)) || n == 0) break;
            if (n > FILE_READ_FILTER_UNITS) n = FILE_READ_FILTER_UNITS;
            wchar_t *start = buffer + 1;
            int32_t count = static_cast<int32_t>(n);
            if (held) {
                *--start = held;
                count++;
                held = 0;
            }
            if (_is_high_surrogate(start[count - 1])) held = start[--count];
            _store(pieces, start, count);
        }
        if (held) _store(pieces, &held, 1);
    } while (!pieces->failed && SUCCEEDED(filter->GetChunk(&chunk)));
}

int _match_pieces(file_read_pieces *pieces, db_query_match_function match, const char *pattern,
                  int32_t pattern_length, int32_t pattern_slack)
{
    char *text = nullptr;
    int result = 0;
    if (!pieces->failed && pieces->total) text = static_cast<char *>(mem_try_alloc(pieces->total + 1));
    char *at = text;
    for (file_read_piece *piece = pieces->head; piece;) {
        file_read_piece *next = piece->next;
        if (text) {
            if (piece->crlf) {
                *at++ = '\r';
                *at++ = '\n';
            }
            mem_copy(at, piece->bytes, static_cast<uint64_t>(piece->length));
            at += piece->length;
        }
        mem_try_free(piece);
        piece = next;
    }
    if (text) {
        *at = 0;
        result = _file_read_match(match, text, pieces->total, pattern, pattern_length, pattern_slack);
        mem_try_free(text);
    } else if (!pieces->failed && !pieces->total) {
        result = match(nullptr, 0, pattern, pattern_length, pattern_slack);
    }
    return result;
}

}  // namespace

int file_read_ifilter_text(const char *path, db_query_match_function match, const char *pattern,
                           int32_t pattern_length, int32_t pattern_slack)
{
    wchar_buf extension;
    wchar_buf_init(&extension);
    wchar_buf_copy_utf8(&extension, path_get_dot_extension(path));
    IUnknown *unknown = nullptr;
    const HRESULT loaded = os_load_ifilter(extension.buf, &unknown);
    wchar_buf_kill(&extension);
    // Success with no object counts as no filter.
    if (FAILED(loaded) || !unknown) {
        if (debug_verbose) debug_printf("No iFilter for %s\n", path);
        return file_read_whole(path, match, pattern, pattern_length, pattern_slack);
    }
    IFilter *filter = reinterpret_cast<IFilter *>(unknown);
    IStream *stream = os_file_open_stream(path);
    if (!stream) {
        debug_printf("create stream from %s failed\n", path);
        filter->Release();
        return 0;
    }
    int result = 0;
    IPersistStream *persist = nullptr;
    if (FAILED(filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void **>(&persist))) || !persist) {
        debug_printf("failed to get IID_IPersistStream from stream\n");
        persist = nullptr;
    } else if (FAILED(persist->Load(stream))) {
        debug_printf("failed to load stream\n");
    } else {
        ULONG init_flags = 0;
        if (FAILED(filter->Init(0, 0, nullptr, &init_flags))) {
            debug_printf("failed to init ifilter\n");
        } else if (wchar_t *buffer = static_cast<wchar_t *>(
                       mem_try_alloc((FILE_READ_FILTER_UNITS + 1) * sizeof(wchar_t)))) {
            // One unit in front of the answers holds a surrogate carried from the previous one.
            file_read_pieces pieces;
            _walk_chunks(filter, buffer, &pieces);
            result = _match_pieces(&pieces, match, pattern, pattern_length, pattern_slack);
            mem_try_free(buffer);
        }
    }
    if (persist) persist->Release();
    stream->Release();
    filter->Release();
    return result;
}
