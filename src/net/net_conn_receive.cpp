// The line receiver of the servers and the client: received bytes in chained chunks, handed over
// a line at a time under the owner's cap. It needs of Winsock only recv and its error, so the native fuzz build
// reads it too.
#include <winsock2.h>

#include "base/mem.h"
#include "net/net_conn.h"

namespace {

void _chunks_free(net_conn_receiver *r, net_conn_chunk *keep)
{
    net_conn_chunk *k = r->first;
    while (k) {
        net_conn_chunk *next = k->next;
        if (k != keep) mem_free(k);
        k = next;
    }
    r->first = r->last = keep;
    r->count = keep ? 1 : 0;
    if (keep) keep->next = nullptr;
    if (!keep) r->used = r->scanned = 0;
}

// The cap is passed: the owner is told and the unfinished bytes go.
int32_t _overflow(net_conn_receiver *r, net_conn_line_func line, void *owner)
{
    _chunks_free(r, nullptr);
    return line(owner, nullptr, 0);
}

// Hands over every whole line in the chain.
int32_t _deliver(net_conn_receiver *r, net_conn_line_func line, void *owner)
{
    size_t start = 0;  // of the current line in the last chunk (0 while it spans chunks)
    for (size_t i = r->scanned; i < r->used; i++) {
        char *data = r->last->data;
        if (data[i] != '\n') continue;
        size_t length = (r->count - 1) * NET_CONN_CHUNK_DATA + i - start;
        if (r->line_cap && length + 1 > r->line_cap) return _overflow(r, line, owner);
        int32_t result;
        if (r->count == 1) {
            data[i] = 0;
            result = line(owner, data + start, length);
            if (result == NET_CONN_LINE_HOLD) data[i] = '\n';
        } else {
            // A line that spans chunks is joined into one text, however it arrived.
            char *joined = static_cast<char *>(mem_alloc(length + 1));
            size_t at = 0;
            for (net_conn_chunk *k = r->first; k != r->last; k = k->next) {
                mem_copy(joined + at, k->data, NET_CONN_CHUNK_DATA);
                at += NET_CONN_CHUNK_DATA;
            }
            mem_copy(joined + at, data, i);
            joined[length] = 0;
            result = line(owner, joined, length);
            mem_free(joined);
            if (result == NET_CONN_LINE_GO_ON) _chunks_free(r, r->last);
        }
        if (result == NET_CONN_LINE_STOP) return result;
        if (result == NET_CONN_LINE_HOLD) {
            if (start) {
                mem_move(data, data + start, r->used - start);
                r->used -= start;
            }
            r->scanned = 0;
            r->held = 1;
            return result;
        }
        start = i + 1;
    }
    if (start) {
        mem_move(r->last->data, r->last->data + start, r->used - start);
        r->used -= start;
    }
    r->scanned = r->used;
    size_t unfinished = net_conn_receiver_bytes(r);
    if (r->line_cap && unfinished && unfinished >= r->line_cap) return _overflow(r, line, owner);
    return NET_CONN_LINE_GO_ON;
}

}  // namespace

int32_t net_conn_receive(net_conn_receiver *r, SOCKET socket, net_conn_line_func line, void *owner)
{
    if (r->held) {
        r->held = 0;
        int32_t result = _deliver(r, line, owner);
        if (result == NET_CONN_LINE_STOP) return NET_CONN_RECEIVE_STOP;
        if (result == NET_CONN_LINE_HOLD) return NET_CONN_RECEIVE_MORE;
    }
    for (;;) {
        if (!r->last || r->used == NET_CONN_CHUNK_DATA) {
            net_conn_chunk *k = static_cast<net_conn_chunk *>(mem_alloc(sizeof(net_conn_chunk)));
            k->next = nullptr;
            if (r->last) {
                r->last->next = k;
            } else {
                r->first = k;
            }
            r->last = k;
            r->used = r->scanned = 0;
            r->count++;
        }
        int room = static_cast<int>(NET_CONN_CHUNK_DATA - r->used);
        int n = recv(socket, r->last->data + r->used, room, 0);
        if (n == SOCKET_ERROR) {
            return WSAGetLastError() == WSAEWOULDBLOCK ? NET_CONN_RECEIVE_MORE : NET_CONN_RECEIVE_END;
        }
        if (n == 0) return NET_CONN_RECEIVE_END;
        if (r->discard) {
            // One read per event is dropped, so that a peer that keeps sending cannot hold the UI
            // thread here.
            _chunks_free(r, nullptr);
            return NET_CONN_RECEIVE_MORE;
        }
        r->used += static_cast<size_t>(n);
        int32_t result = _deliver(r, line, owner);
        if (result == NET_CONN_LINE_STOP) return NET_CONN_RECEIVE_STOP;
        if (result == NET_CONN_LINE_HOLD) return NET_CONN_RECEIVE_MORE;
        // The owner has all it wants (its request is whole): whatever follows is only dropped, and
        // a read that would most often find nothing costs a call into the system. Bytes still
        // waiting bring another read event, since this recv re-armed it.
        if (r->discard) return NET_CONN_RECEIVE_MORE;
    }
}

size_t net_conn_receiver_bytes(const net_conn_receiver *r)
{
    return r->count ? (r->count - 1) * NET_CONN_CHUNK_DATA + r->used : 0;
}

void net_conn_receiver_free(net_conn_receiver *r)
{
    _chunks_free(r, nullptr);
    r->held = 0;
}
