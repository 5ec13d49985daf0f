// Stand-in for Winsock's header: the address records come from POSIX, which lays them out alike.
// A socket here is a number with bytes that a fuzz target queued for it (win32_socket_input):
// recv hands them over in the pieces the target chose, select always finds the socket ready, and
// every other call is declared only for the sources that name it.
#pragma once
#include <windows.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>

typedef UINT_PTR SOCKET;
typedef unsigned long u_long;
#define INVALID_SOCKET (SOCKET)(~0)
#define SOCKET_ERROR (-1)
#define WSAEWOULDBLOCK 10035
#define WSAECONNRESET 10054
#define WSAETIMEDOUT 10060
#define WSATYPE_NOT_FOUND 10109
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define WSAGETSELECTEVENT(lparam) LOWORD(lparam)
#define WSAGETSELECTERROR(lparam) HIWORD(lparam)
#define FIONBIO 0x8004667e
#define SD_SEND 1

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
} WSADATA;

// The bytes that recv reads from every socket until the next call: handed over in pieces of the
// sizes given (0 ends the pieces; past the last one the rest comes whole); at the end recv
// reports WSAEWOULDBLOCK or, with closed set, the peer's close (0).
void win32_socket_input(const void *bytes, size_t size, const uint8_t *pieces, size_t piece_count,
                        int closed);

int WSAGetLastError();
void WSASetLastError(int error);
int WSAStartup(WORD version, WSADATA *data);
int WSACleanup();
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG events);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, LONG command, u_long *argument);
int win32_recv(SOCKET s, char *into, int room, int flags);
int win32_send(SOCKET s, const char *bytes, int length, int flags);
int win32_getsockopt(SOCKET s, int level, int name, char *value, int *length);
int win32_getpeername(SOCKET s, sockaddr *address, int *length);
int win32_select(int count, fd_set *read, fd_set *write, fd_set *failed, const timeval *timeout);
// POSIX's names are taken by the C library; the sources' calls reach the stand-in's.
#define recv win32_recv
#define send win32_send
#define select win32_select
#define getsockopt win32_getsockopt
#define getpeername win32_getpeername
