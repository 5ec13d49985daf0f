// Turns on the index, first come, first served across the HTTP and CTP servers.
#include "net/net_turns.h"

#include "db/db_job.h"
#include "net/ctp_server.h"
#include "net/http_server.h"

namespace {

uint64_t _last_turn = 0;
int _serving = 0;

}  // namespace

uint64_t net_turns_take()
{
    return ++_last_turn;
}

void net_turns_serve(struct db *db)
{
    if (!db || _serving) return;
    _serving = 1;
    // Each request served leaves the waiters or starts a job; one that did neither ends the loop
    // rather than have it spin.
    uint64_t served = 0;
    while (!db_is_busy(db)) {
        const uint64_t http = http_server_first_turn(db);
        const uint64_t ctp = ctp_server_first_turn(db);
        if (!http && !ctp) break;
        const uint64_t first = ctp && (!http || ctp < http) ? ctp : http;
        if (first == served) break;
        served = first;
        if (first == ctp) {
            ctp_server_serve_first(db);
        } else {
            http_server_serve_first(db);
        }
    }
    _serving = 0;
}
