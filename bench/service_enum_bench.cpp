// The master-file-table enumeration through the pipe service against the same enumeration done
// locally, on the million-record image of ntfs_bench_image.h, with the service in this process;
// the collectors' bytes against the records' wire bytes; and how often the service's loop wakes
// with idle connections that each hold a waiting monitor.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "volume/ntfs.h"
#include "volume/service_client.h"
#include "volume/service_client_internal.h"
#include "volume/service_protocol.h"
#include "volume/service_server_internal.h"
#include "bench_names.h"
#include "ntfs_bench_image.h"

namespace {

using namespace ntfs_bench;

struct Counts {
    uint64_t records = 0;
    uint64_t wire_bytes = 0;
};

void count(void *user, const ntfs_enum_record *r)
{
    Counts *c = (Counts *)user;
    c->records++;
    c->wire_bytes += service_ntfs_record_size(r->name_len);
}

std::atomic<uint64_t> turns{0};

// The floor that Wine's pipes set: the same exchanges (an 8-byte request, then a reply of the
// chunk's size) between two threads that do nothing else, on a pipe made as the service makes its.
struct Echo {
    HANDLE pipe;
    uint32_t exchanges;
    uint32_t reply_size;
};

bool echo_io(HANDLE pipe, bool write, void *buffer, DWORD size, HANDLE event)
{
    uint8_t *at = (uint8_t *)buffer;
    while (size) {
        OVERLAPPED o = {};
        o.hEvent = event;
        DWORD done = 0;
        BOOL ok = write ? WriteFile(pipe, at, size, &done, &o) : ReadFile(pipe, at, size, &done, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(pipe, &o, &done, TRUE);
        if (!ok || !done) return false;
        at += done;
        size -= done;
    }
    return true;
}

DWORD WINAPI echo_serve(void *param)
{
    Echo *echo = (Echo *)param;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED o = {};
    o.hEvent = event;
    DWORD done;
    if (!ConnectNamedPipe(echo->pipe, &o) && GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(echo->pipe, &o, &done, TRUE);
    std::vector<uint8_t> reply(echo->reply_size);
    uint8_t request[8];
    for (uint32_t i = 0; i < echo->exchanges; i++) {
        if (!echo_io(echo->pipe, false, request, 8, event)) break;
        if (!echo_io(echo->pipe, true, reply.data(), echo->reply_size, event)) break;
    }
    CloseHandle(event);
    return 0;
}

// The client side of the echo: `exchanges` request and reply pairs. Handed, each pair is asked of
// a second thread and waited for, as the service client's I/O thread is asked by its callers.
struct EchoClient {
    HANDLE pipe;
    uint32_t exchanges;
    uint32_t reply_size;
    HANDLE go;    // handed: set by the asking thread for each pair, reset by the I/O thread
    HANDLE done;  // handed: set by the I/O thread after each pair, reset by the asking thread
};

void echo_pairs(EchoClient *c)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint8_t> reply(c->reply_size);
    uint8_t request[8] = {};
    for (uint32_t i = 0; i < c->exchanges; i++) {
        if (c->go) {
            WaitForSingleObject(c->go, INFINITE);
            ResetEvent(c->go);
        }
        bool ok = echo_io(c->pipe, true, request, 8, event) &&
                  echo_io(c->pipe, false, reply.data(), c->reply_size, event);
        if (c->done) SetEvent(c->done);
        if (!ok) break;
    }
    CloseHandle(event);
}

DWORD WINAPI echo_client_thread(void *param)
{
    echo_pairs((EchoClient *)param);
    return 0;
}

// Seconds of `exchanges` bare exchanges, and the requesting thread's CPU seconds in *cpu; with
// `handed`, each exchange is handed to a second thread as described at EchoClient.
double bare_echo(uint32_t exchanges, uint32_t reply_size, double *cpu, bool handed = false)
{
    std::string name = "\\\\.\\PIPE\\Corvenlake bench echo " + std::to_string(GetCurrentProcessId());
    Echo echo = {CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                  0, 0, 0, nullptr),
                 exchanges, reply_size};
    HANDLE server = CreateThread(nullptr, 0, echo_serve, &echo, 0, nullptr);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 1000 && pipe == INVALID_HANDLE_VALUE; i++) {
        pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(10);
    }
    EchoClient client = {pipe, exchanges, reply_size, nullptr, nullptr};
    HANDLE io = nullptr;
    if (handed) {
        client.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        client.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        io = CreateThread(nullptr, 0, echo_client_thread, &client, 0, nullptr);
    }
    double start = bench_seconds();
    double cpu_start = bench_thread_seconds();
    if (handed) {
        for (uint32_t i = 0; i < exchanges; i++) {
            SetEvent(client.go);
            WaitForSingleObject(client.done, INFINITE);
            ResetEvent(client.done);
        }
    } else {
        echo_pairs(&client);
    }
    *cpu = bench_thread_seconds() - cpu_start;
    double seconds = bench_seconds() - start;
    if (io) {
        WaitForSingleObject(io, INFINITE);
        CloseHandle(io);
        CloseHandle(client.go);
        CloseHandle(client.done);
    }
    WaitForSingleObject(server, INFINITE);
    CloseHandle(server);
    CloseHandle(pipe);
    CloseHandle(echo.pipe);
    return seconds;
}

// The loop reads the clock once at the start of each turn.
DWORD counting_tick()
{
    turns++;
    return GetTickCount();
}

DWORD WINAPI serve(void *)
{
    _service_server_main();
    return 0;
}

double turns_per_second(int connections, const char *volume, const std::string &journal)
{
    std::vector<service_client *> clients;
    os_volume_image_journal_info info = {};
    os_volume_image_journal_get_info(journal.c_str(), &info);
    os_usn_read_v0 wait = {info.next_usn, 0xFFFFFFFF, 0, 0, 1, info.journal_id};
    for (int i = 0; i < connections; i++) {
        service_client *client = service_client_connect(nullptr, nullptr);
        if (!client) break;
        service_client_ntfs_monitor_add(client, volume, &wait);
        service_client_monitor_start_all(client);
        clients.push_back(client);
    }
    // Let the starts settle, then count the turns of a quiet stretch.
    Sleep(500);
    uint64_t before = turns.load();
    double start = bench_seconds();
    Sleep(3000);
    double per_second = (double)(turns.load() - before) / (bench_seconds() - start);
    for (service_client *client : clients) service_client_destroy(client);
    return per_second;
}

}

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    bench_names names;
    bench_make_names(&names, 200000, 10, 16);
    Layout layout = {false};
    NtfsImage image;
    std::string path = ntfs_bench::build(layout, names, &image);
    if (path.empty()) {
        printf("could not build the image\n");
        return 1;
    }
    const char *volume = "\\\\?\\Volume{00000000-1111-2222-3333-be0c0e000001}";
    std::string journal = path + ".journal";
    os_volume_image_register(volume, path.c_str(), journal.c_str());
    os_volume_image_journal_activate(journal.c_str());

    // (a) Locally.
    HANDLE local = os_volume_open(volume, GENERIC_READ, 0);
    ntfs_volume_info info;
    if (local == INVALID_HANDLE_VALUE || !ntfs_get_volume_info(local, &info)) {
        printf("could not open the image\n");
        return 1;
    }
    Counts warm, a_counts;
    ntfs_enum_mft(local, &info, 31, &warm, count);
    double start = bench_seconds();
    ntfs_enum_mft(local, &info, 31, &a_counts, count);
    double a = bench_seconds() - start;
    CloseHandle(local);

    // (b) Through the pipe, the service on a thread of this process.
    std::string pipe = "\\\\.\\PIPE\\Corvenlake bench " + std::to_string(GetCurrentProcessId());
    service_pipe_name = (char *)pipe.c_str();
    _service_server.pipe_name = (char *)pipe.c_str();
    _service_server_tick = counting_tick;
    HANDLE server = CreateThread(nullptr, 0, serve, nullptr, 0, nullptr);
    service_client *client = nullptr;
    for (int i = 0; i < 1000 && !client; i++) {
        client = service_client_connect(nullptr, nullptr);
        if (!client) Sleep(10);
    }
    if (!client) {
        printf("could not connect\n");
        return 1;
    }
    Counts b_counts;
    uint32_t chunks = 0;
    start = bench_seconds();
    double b_cpu_start = bench_thread_seconds();
    service_client_open_volume(client, volume);
    ntfs_volume_info through;
    service_client_ntfs_get_volume_info(client, &through);
    uint8_t flags[4];
    service_put_u32(flags, 31);
    uint8_t *reply = _service_client_request(client, SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT, flags, 4);
    if (reply) mem_free(reply);
    double collected = bench_seconds() - start;
    while (service_client_ntfs_enum_mft_read(client, &b_counts, count)) chunks++;
    service_client_close_volume(client);
    double b = bench_seconds() - start;
    double b_cpu = bench_thread_seconds() - b_cpu_start;
    // What one exchange costs, whatever it carries.
    start = bench_seconds();
    uint64_t turns_before = turns.load();
    for (int i = 0; i < 1000; i++) service_client_get_version(client);
    double exchange = (bench_seconds() - start) / 1000;
    double turns_per_exchange = (double)(turns.load() - turns_before) / 1000;
    service_client_destroy(client);

    double collectors = (double)chunks * (double)(sizeof(_service_server_chunk) + SERVICE_CHUNK_DATA_BYTES);
    printf("records %llu local, %llu through the pipe\n", (unsigned long long)a_counts.records,
           (unsigned long long)b_counts.records);
    printf("local %.3f s (%.2f M records/s)  pipe %.3f s (%.2f M records/s)  b/a %.2f\n", a,
           a_counts.records / a / 1e6, b, b_counts.records / b / 1e6, b / a);
    printf("of which the service's own enumeration %.3f s; %u chunk exchanges, one empty exchange %.3f ms\n",
           collected, chunks, exchange * 1000);
    printf("collectors %.1f MB in %u chunks, wire %.1f MB of records: %.4f\n", collectors / 1048576.0, chunks,
           b_counts.wire_bytes / 1048576.0, collectors / (double)b_counts.wire_bytes);
    double echo_cpu = 0;
    double echo = bare_echo(chunks, SERVICE_CHUNK_DATA_BYTES + SERVICE_MESSAGE_HEADER_SIZE, &echo_cpu);
    double empty_cpu = 0;
    double empty = bare_echo(1000, 12, &empty_cpu);
    printf(
        "bare pipe echo of %u chunk-sized exchanges %.3f s (client thread CPU %.3f s), the pipe road %.3f s "
        "(requesting thread CPU %.3f s): pipe/echo %.2f\n",
        chunks, echo, echo_cpu, b, b_cpu, b / echo);
    printf("bare pipe echo of one empty exchange %.3f ms; the client's empty exchange/echo %.2f; "
           "%.2f turns of the service's loop per empty exchange\n",
           empty * 1000 / 1000, exchange / (empty / 1000), turns_per_exchange);
    // The client's callers hand each request to its I/O thread and wait for the reply there: two
    // wake-ups more per exchange than the bare echo.
    double handed_cpu = 0;
    double handed =
        bare_echo(chunks, SERVICE_CHUNK_DATA_BYTES + SERVICE_MESSAGE_HEADER_SIZE, &handed_cpu, true);
    double handed_empty = bare_echo(1000, 12, &handed_cpu, true);
    printf("the same echoes handed to a second thread: chunk-sized %.3f s, pipe road/handed %.2f; one empty "
           "%.3f ms, the client's empty exchange/handed %.2f\n",
           handed, b / handed, handed_empty, exchange / (handed_empty / 1000));
    for (int n : {20, 40}) {
        printf("%d idle connections with a monitor: %.2f wake-ups per second\n", n,
               turns_per_second(n, volume, journal));
    }
    SetEvent(_service_server.stop_event);
    SetEvent(_service_server.wake_event);
    WaitForSingleObject(server, INFINITE);
    os_volume_image_unregister_all();
    os_shutdown();
    return 0;
}
