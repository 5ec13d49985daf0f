// The stand-in sockets: every socket reads the bytes the fuzz target queued last.
#include <winsock2.h>

#include <cstring>

namespace {

// bytes and pieces are borrowed, so the target must keep both alive while sockets read; at never
// passes size.
struct socket_input {
    const uint8_t *bytes;
    size_t size, at;
    const uint8_t *pieces;
    size_t piece_count, piece;
    int closed;
};

thread_local socket_input input = {};
thread_local int last_error = 0;

}  // namespace

void win32_socket_input(const void *bytes, size_t size, const uint8_t *pieces, size_t piece_count, int closed)
{
    input = {static_cast<const uint8_t *>(bytes), size, 0, pieces, piece_count, 0, closed};
}

int WSAGetLastError()
{
    return last_error;
}

void WSASetLastError(int error)
{
    last_error = error;
}

int win32_recv(SOCKET, char *into, int room, int flags)
{
    size_t left = input.size - input.at;
    if (!left) {
        if (input.closed) return 0;
        last_error = WSAEWOULDBLOCK;
        return SOCKET_ERROR;
    }
    size_t n = room > 0 ? size_t(room) : 0;
    if (n > left) n = left;
    // A zero moves piece past the last one: with 8 bytes queued, pieces {3, 0} and room for 10,
    // the first read gets 3 bytes and the second the remaining 5.
    if (input.piece < input.piece_count && !input.pieces[input.piece]) input.piece = input.piece_count;
    if (input.piece < input.piece_count && n > input.pieces[input.piece]) n = input.pieces[input.piece];
    memcpy(into, input.bytes + input.at, n);
    // A peek moves neither the position nor the piece, so the read after it starts at the same
    // byte.
    if (!(flags & MSG_PEEK)) {
        input.at += n;
        input.piece++;
    }
    return int(n);
}

int win32_send(SOCKET, const char *, int length, int)
{
    return length;
}

int win32_select(int, fd_set *, fd_set *, fd_set *, const timeval *)
{
    return 1;
}
