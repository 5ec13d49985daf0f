#pragma once
// Test support of the database object, its jobs and its file: the test thread acting as the UI
// thread, stand-in queries, the test-only job, and the settings that place the database file.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "query/db_query.h"

struct db;

// ---------------------------------------------------------------------------------------------
// The UI thread

// Makes the test thread the event queue's UI thread (a message-only window as the queue's
// target) and loads the built-in UI strings. Idempotent.
void ui_thread_init();
// The message-only window of ui_thread_init, to which the event queue posts unless a test made
// another window its target.
HWND ui_thread_window();
// Runs the event queue until done() holds or the timeout passes; false on timeout.
bool pump_until(const std::function<bool()> &done, DWORD timeout_ms = 60000);
// Runs every event queued so far (and what they queue meanwhile) by posting a marker behind
// them and pumping until it ran.
bool pump_queued(DWORD timeout_ms = 60000);
// Pumps until the db is loaded and no job is pending.
bool pump_until_idle(struct db *db, DWORD timeout_ms = 60000);

// A query without callback whose results are every folder and then every file of the database,
// in name order, without a search: the input of the reply and result builders.
db_query *query_of_all_items(struct db *db);

// ---------------------------------------------------------------------------------------------
// Stand-in queries

// Events a stand-in query received, tagged with the stand-in's tag.
struct query_event {
    int tag;
    int code;
    bool operator==(const query_event &other) const { return tag == other.tag && code == other.code; }
};

// A query record filled by hand, as the query engine would: zero-filled, with db, callback,
// user data, interactive and folders_first 1, linked at the tail of the db's list. The callback
// appends to a log shared by every stand-in of a test.
class StandInQuery {
public:
    StandInQuery(struct db *db, std::vector<query_event> *log, int tag, int interactive = 1);
    ~StandInQuery();  // unlinks it
    StandInQuery(const StandInQuery &) = delete;
    StandInQuery &operator=(const StandInQuery &) = delete;
    db_query *get() { return &q_; }

private:
    static void callback(void *user_data, int32_t code);
    db_query q_;
    std::vector<query_event> *log_;
    int tag_;
};

// The codes one stand-in received.
std::vector<int> codes_of(const std::vector<query_event> &log, int tag);

// ---------------------------------------------------------------------------------------------
// The test-only job

// A job started through the db's real job slot, as a job starter does: the DB wait, pending jobs
// + 1, the job query and kind, then a pooled thread. The thread blocks on its release event
// while polling the stand-in's cancel flag of its kind, stops early when that flag is set, and
// ends by posting the load-complete procedure (when asked) and the ready procedure.
struct TestJob {
    struct db *db = nullptr;
    db_query *query = nullptr;
    int kind = 0;
    bool post_load_complete = false;
    // The job runs at least this long even when released at once (to outlast cancel_delay).
    DWORD hold_ms = 0;
    // Holds on even when its cancel flag is set.
    bool ignore_cancel = false;
    // Runs on the job thread once released, before the job posts its procedures: work done while
    // the job holds the db, as a journal apply does.
    std::function<void()> body;
    HANDLE release = nullptr;
    volatile LONG stopped_early = 0;
    volatile LONG finished = 0;

    TestJob();
    ~TestJob();
    TestJob(const TestJob &) = delete;
    TestJob &operator=(const TestJob &) = delete;
    void start();
    void release_now() { SetEvent(release); }
};

// ---------------------------------------------------------------------------------------------
// Settings

// Names the database file with the "db" option (the start-up options record is made when the
// process has none); an empty path removes the option. Restores the previous state at scope end.
class DbOption {
public:
    explicit DbOption(const std::string &path);
    ~DbOption();
    DbOption(const DbOption &) = delete;
    DbOption &operator=(const DbOption &) = delete;

private:
    char *saved_;
    bool made_;
};

// Sets the global flags of the start-up options (made when missing) for a scope.
class StartupFlags {
public:
    explicit StartupFlags(uint32_t flags);
    ~StartupFlags();
    StartupFlags(const StartupFlags &) = delete;
    StartupFlags &operator=(const StartupFlags &) = delete;

private:
    uint32_t saved_;
    bool made_;
};

// The interim functions' call record since the last take.
std::string take_interim_log();
// The lines of the record that start with prefix.
std::vector<std::string> interim_lines(const std::string &log, const std::string &prefix);
// "%p" as the program's formatter writes it.
std::string pointer_text(const void *p);

// Sets the index keys whose layout flags are these (properties and presorted arrays).
void layout_keys_set(uint32_t flags);
