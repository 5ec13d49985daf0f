// What the program's servers and its client share of a TCP connection on the UI thread: starting
// Winsock, listening on a bindings text, the line receiver over chained 64 KB chunks, the output
// queue of 64 KB blocks, the pooled file reader that feeds a download, the server log and the peer
// address that the connection limits count by.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/utf8_buf.h"

struct os_thread;

// Blocks of the receiver and of the output queue: 64 KB in all, a receive chunk's link included.
constexpr size_t NET_CONN_BLOCK_SIZE = 65536;
constexpr size_t NET_CONN_CHUNK_DATA = NET_CONN_BLOCK_SIZE - sizeof(void *);

// ---------------------------------------------------------------------------------------------
// Winsock

// WSAStartup for 1.1 and the version check; 0 with the error text (which the caller's message box
// shows) when Winsock cannot be used, and then nothing is left to clean up.
int net_conn_winsock_start(utf8_buf *error);
// The owner's WSACleanup, once for each start that succeeded.
void net_conn_winsock_stop();

// ---------------------------------------------------------------------------------------------
// Listeners

struct net_conn_listener {
    net_conn_listener *next;
    SOCKET socket;
    // A newcomer was turned away, or left waiting at a full server: the listener's events are let
    // be until room comes back or the next sweep, and the kernel's queue holds whoever comes
    // meanwhile.
    int held;
};

struct net_conn_listener_list {
    net_conn_listener *first, *last;
    // A connection closed while a listener was held: a take is due, and its message is posted.
    int room;
};

// Opens listeners for every item of the bindings text (comma or semicolon separated; empty: every
// local address) on the port, each selecting FD_ACCEPT and FD_CLOSE to the message at the window.
// The first item that fails ends the list; a socket, bind or listen failure leaves its text in
// the error. The listeners opened stay in the list either way. A port outside 1..65535 opens
// nothing and leaves "getaddrinfo failed" with WSATYPE_NOT_FOUND in the error.
void net_conn_listen(net_conn_listener_list *list, const char *bindings, int32_t port, HWND window,
                     UINT message, utf8_buf *error);
void net_conn_listeners_close(net_conn_listener_list *list);

// What a server's accept did with one connection waiting on a listener.
enum net_conn_accept_result : int32_t {
    NET_CONN_ACCEPT_NONE = 0,     // none waited (or the accept failed)
    NET_CONN_ACCEPT_TAKEN = 1,    // a connection began
    NET_CONN_ACCEPT_REFUSED = 2,  // the newcomer was turned away for a cap
    // The server holds all the connections it may: none was accepted, and whoever waits stays in
    // the kernel's queue until a connection ends.
    NET_CONN_ACCEPT_FULL = 3,
};
typedef int32_t (*net_conn_accept_func)(SOCKET listener);
// A listener's event: one accept on each listener that is not held; a refusal or a full server
// holds its listener.
void net_conn_listeners_accept(net_conn_listener_list *list, net_conn_accept_func accept);
// Up to this many connections are taken at once from one listener by the takes below.
constexpr int NET_CONN_TAKE_BATCH = 32;
// A connection of the server closed: when a listener is held, a take is due, and the message is
// posted to the window (once until the take), whose handler calls net_conn_listeners_take_due.
// Never accepts here: a close comes from inside an accept and from loops over the connections.
void net_conn_listeners_room(net_conn_listener_list *list, HWND window, UINT message);
// When room came back since the last take: takes what waits on each listener, held or not, up to
// the batch, the first refusal or a full server. The server calls it from the room message and
// after each connection event, where a close is most often seen.
void net_conn_listeners_take_due(net_conn_listener_list *list, net_conn_accept_func accept);
// Called with the deadlines, about once a second: takes up to the batch of what waits on each
// listener, whatever its events did, refusals included, until the server is full; a refusal or a
// full server holds the listener again.
void net_conn_listeners_sweep(net_conn_listener_list *list, net_conn_accept_func accept);

// ---------------------------------------------------------------------------------------------
// Peer addresses

struct net_conn_peer {
    int32_t family;  // AF_INET or AF_INET6; 0 when unknown
    uint8_t bytes[16];
};
// The address of a socket address (4 or 16 bytes by family).
void net_conn_peer_from_address(net_conn_peer *peer, const sockaddr *address);
// The peer of a connected socket; an unknown peer when getpeername fails.
void net_conn_peer_of(net_conn_peer *peer, SOCKET socket);
// Same family and address bytes.
int net_conn_peer_equal(const net_conn_peer *a, const net_conn_peer *b);

// ---------------------------------------------------------------------------------------------
// The line receiver

struct net_conn_chunk {
    net_conn_chunk *next;
    char data[NET_CONN_CHUNK_DATA];
};

// What a line callback answers.
enum net_conn_line_result : int32_t {
    NET_CONN_LINE_GO_ON = 0,  // take the next line
    NET_CONN_LINE_HOLD = 1,   // keep this line and those after it; hand it over again next call
    NET_CONN_LINE_STOP = 2,   // the owner is gone: return at once, the record untouched
};

// One line, its LF replaced by a NUL (its CR, if any, kept), or a null line when the unfinished
// line grew past the cap (the chunks are then dropped). Returns a net_conn_line_result.
typedef int32_t (*net_conn_line_func)(void *owner, char *line, size_t length);

struct net_conn_receiver {
    // The unfinished line always begins at the start of the first chunk's data.
    net_conn_chunk *first, *last;
    size_t used;     // bytes of the last chunk
    size_t scanned;  // bytes of the last chunk known to hold no LF of the unfinished line
    size_t count;    // chunks in the chain
    // Set by the owner between lines: the most bytes a line may take with its LF (0: no cap), and
    // a mode in which whatever arrives is read and dropped.
    size_t line_cap;
    int discard;
    int held;  // the callback held a line that is still in the chunks
};

// What net_conn_receive reports.
enum net_conn_receive_result : int32_t {
    NET_CONN_RECEIVE_END = 0,   // the peer closed, or an error
    NET_CONN_RECEIVE_MORE = 1,  // recv would block, or a line is held
    NET_CONN_RECEIVE_STOP = 2,  // a callback said stop
};

// Hands held lines over first, then receives until recv would block, calling the callback for
// each line. In discard mode one read per call is dropped; a read whose lines turned discard mode
// on is the call's last (the next read event brings what follows).
int32_t net_conn_receive(net_conn_receiver *r, SOCKET socket, net_conn_line_func line, void *owner);
// Bytes that wait in the chunks.
size_t net_conn_receiver_bytes(const net_conn_receiver *r);
void net_conn_receiver_free(net_conn_receiver *r);

// ---------------------------------------------------------------------------------------------
// The output queue

struct net_conn_block {
    net_conn_block *next;
    size_t sendable;  // bytes that may go out (a flush or a full block makes them so)
    size_t used;      // bytes written
    char *data;       // NET_CONN_BLOCK_SIZE bytes
};

struct net_conn_output {
    net_conn_block *first, *last;
    size_t offset;  // bytes of the first block already sent
    size_t unsent;  // sendable bytes not yet sent
    // When set, a server-wide count that follows the unsent bytes of all its connections.
    size_t *total_unsent;
};

// Appends bytes; a block that fills becomes sendable. 1 when sendable bytes arrived on an empty
// queue (the owner then posts its own wake-up).
int net_conn_output_write(net_conn_output *o, const void *bytes, size_t length);
// Makes every byte written sendable; later writes still fill the last block while it has room.
// 1 as for a write.
int net_conn_output_flush(net_conn_output *o);
// Bytes written but not yet sendable.
size_t net_conn_output_unflushed(const net_conn_output *o);
// Sends what is sendable. 1 when all went out or the socket would block, 0 on an error or a send
// of 0 bytes (*error: the socket error, 0 for the closed send). *progress is set when a byte went.
int net_conn_output_send(net_conn_output *o, SOCKET socket, int *error, int *progress);
// All bytes written, sendable or not, in order (for tests and for a copy of a listing).
void net_conn_output_copy(const net_conn_output *o, utf8_buf *out);
void net_conn_output_free(net_conn_output *o);

// ---------------------------------------------------------------------------------------------
// The file reader

// Opens a file to send: only a file on a disk (a device such as NUL or COM1 would block its
// reader, a folder has no bytes). INVALID_HANDLE_VALUE otherwise; with info, the file's facts.
HANDLE net_conn_file_open(const char *path, BY_HANDLE_FILE_INFORMATION *info);

struct net_conn_reader {
    HANDLE file;  // INVALID_HANDLE_VALUE when no reader runs
    char *buffer;
    size_t fill;     // bytes the reader put in the buffer
    size_t to_send;  // of those, not yet sent
    uint64_t start;
    uint64_t length;  // 0: to the end
    os_thread *thread;
    HANDLE wake;
    CRITICAL_SECTION lock;
    int stop;
    int state;  // 0 reading, 1 end of data, 2 read error
    // What the reader posts after each block and at its end.
    HWND window;
    UINT message;
    WPARAM wparam;
};

// Before a start: no reader.
void net_conn_reader_init(net_conn_reader *r);
// Starts reading the open file (taken over) on a pooled thread: first a seek to start (when not
// 0), then up to length bytes (0: to the end), one buffer at a time.
void net_conn_reader_start(net_conn_reader *r, HANDLE file, uint64_t start, uint64_t length, HWND window,
                           UINT message, WPARAM wparam);
// Changes what the reader posts.
void net_conn_reader_set_target(net_conn_reader *r, HWND window, UINT message, WPARAM wparam);
int net_conn_reader_running(const net_conn_reader *r);
// Bytes read and not yet sent.
size_t net_conn_reader_waiting(net_conn_reader *r);

// What net_conn_reader_send reports.
enum net_conn_send_result : int32_t {
    NET_CONN_SEND_WAIT = 0,        // the socket or the reader: the next event goes on
    NET_CONN_SEND_DONE = 1,        // every byte was sent
    NET_CONN_SEND_READ_ERROR = 2,  // the file could not be read
    NET_CONN_SEND_FAILED = 3,      // the send failed (*error the socket error) or sent 0 (*error 0)
};
// Sends what the reader has; wakes it when its buffer is empty.
int32_t net_conn_reader_send(net_conn_reader *r, SOCKET socket, int *error, int *progress);
// Stops and joins the reader, closes the file and frees the buffer; harmless without a reader.
void net_conn_reader_stop(net_conn_reader *r);

// ---------------------------------------------------------------------------------------------
// The deadline tick

// A timer of the thread pool posts the message to the window every period, one message at a
// time. A posted message waits its turn among the socket events; a WM_TIMER comes only once no
// posted message is left, which under a steady load is never, and the deadlines would not run.
struct net_conn_tick {
    HANDLE timer;  // null while stopped
    HWND window;
    UINT message;
    volatile LONG posted;  // a message is on its way and not yet taken
};
// 0 when the timer could not be made.
int net_conn_tick_start(net_conn_tick *t, HWND window, UINT message, UINT period_ms);
// The window took the message: the next may be posted.
void net_conn_tick_taken(net_conn_tick *t);
// Stops the timer, waiting for a callback that runs; harmless when stopped.
void net_conn_tick_stop(net_conn_tick *t);

// ---------------------------------------------------------------------------------------------
// The server log

// The log file a server keeps open between its lines: opening, seeking and closing the file for
// every line would cost a busy server more than answering the request.
struct net_conn_log_file {
    char *setting;  // the file-name setting the path was resolved from
    char *path;
    HANDLE handle;  // null while closed
};

struct net_conn_log_settings {
    int enabled;
    const char *file_name;     // the setting; empty: the data file below
    const char *default_name;  // "Logs\\..._Log", with ".txt"
    int32_t max_size, delta_size;
    uint32_t color;           // of the debug log copy
    int debug_copy;           // 0: the line goes to the server log only
    net_conn_log_file *file;  // where the server keeps its open file
};

// One line (the message ends in CR LF): the local date and time, then for a connection's line its
// socket and peer address, then the message.
void net_conn_log(const net_conn_log_settings *settings, SOCKET socket, const char *peer,
                  const char *message);
// Closes the kept file (when open) and forgets its path; the next line opens it again.
void net_conn_log_close(net_conn_log_file *file);
