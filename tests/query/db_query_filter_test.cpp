// The text-filter road of content: through a fake filter set by the test seam: each failing step,
// the chunks and their breaks, GetText answers joined, a character split between two answers, and
// the limit on the joined text; every reference the reader took is given back.
#include <gtest/gtest.h>

#include <windows.h>
#include <filter.h>
#include <filterr.h>
#include <objidl.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/debug.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell_internal.h"
#include "query/db_query.h"
#include "query/file_read.h"
#include "query/file_read_internal.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "query_test_util.h"

namespace db_query_filter_test {

namespace {

// Runs the text reader and a content search against a COM filter built here, so each step can be
// made to fail on demand. A test points fake_script at a script and installs fake_load_ifilter as
// the loader; the reader then drives FakeFilter, which answers from that script, while record
// gathers the text it is handed. The script pointer, the reference count, the loaded bytes and the
// gathered texts are globals, so a test sets or clears what it uses before it calls the reader.
// The failing steps run once more in a child process, whose log the parent compares row by row.
struct FakeChunk {
    CHUNK_BREAKTYPE kind;
    std::vector<std::wstring> answers;  // GetText's answers in turn, then a failure
};

// The defaults describe a filter that loads and starts well but has no chunks, so a test changes
// just the one step it is about.
struct FakeScript {
    bool no_persist = false;
    bool load_fails = false;
    bool init_fails = false;
    bool first_chunk_fails = false;
    std::vector<FakeChunk> chunks;
};

// Borrowed, not owned: the script must outlive the reader's call. It has to be set before a
// FakeFilter is used, since the methods read it without a null check.
const FakeScript *fake_script;
// One count for all FakeFilter objects, not one per object. That works because the tests have one
// filter alive at a time: reaching 0 both deletes the object and shows that nothing was kept.
long fake_references;
std::string fake_loaded;

class FakeFilter : public IFilter, public IPersistStream {
public:
    // The new object starts with the reference of whoever asked for it, so fake_load_ifilter hands
    // it out without a further AddRef.
    FakeFilter() { fake_references++; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override
    {
        // IUnknown is answered through the IFilter base: both bases derive from IUnknown, so a
        // direct cast would be ambiguous, and COM wants the same pointer each time IUnknown is
        // asked for.
        if (riid == IID_IUnknown || riid == IID_IFilter) {
            *out = static_cast<IFilter *>(this);
        } else if ((riid == IID_IPersistStream || riid == IID_IPersist) && !fake_script->no_persist) {
            *out = static_cast<IPersistStream *>(this);
        } else {
            *out = nullptr;
            // With no_persist set, the two persist interfaces end here as well, and no reference
            // is added.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++fake_references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --fake_references;
        if (left == 0) delete this;
        return ULONG(left);
    }
    SCODE STDMETHODCALLTYPE Init(ULONG, ULONG, const FULLPROPSPEC *, ULONG *) override
    {
        return fake_script->init_fails ? E_FAIL : S_OK;
    }
    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK *stat) override
    {
        // A failing first chunk gives the same code as a list that has run out, so the reader sees
        // a document with no text, not a broken filter.
        if (fake_script->first_chunk_fails || chunk_ >= fake_script->chunks.size())
            return FILTER_E_END_OF_CHUNKS;
        *stat = {};
        stat->breakType = fake_script->chunks[chunk_].kind;
        // chunk_ already points past the current chunk when GetText runs, which is why GetText
        // looks at chunk_ - 1 and may be called only after a GetChunk that succeeded.
        chunk_++;
        answer_ = 0;
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE GetText(ULONG *count, WCHAR *buffer) override
    {
        const FakeChunk &chunk = fake_script->chunks[chunk_ - 1];
        // A chunk whose list is empty arrives here on the first call: it has a break but no text.
        if (answer_ >= chunk.answers.size()) return FILTER_E_NO_MORE_TEXT;
        const std::wstring &text = chunk.answers[answer_++];
        // The capacity passed in count is not looked at, so a scripted answer has to fit the
        // reader's buffer; the longest here is 70 units. No terminator is written, and an empty
        // answer is still S_OK with a count of 0.
        memcpy(buffer, text.data(), text.size() * sizeof(wchar_t));
        *count = ULONG(text.size());
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT **) override { return FILTER_E_NO_VALUES; }
    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION, REFIID, void **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream *stream) override
    {
        if (fake_script->load_fails) return E_FAIL;
        // Start empty, so the text holds just this load; the loop then takes up to 256 bytes at a
        // time until a read fails or brings nothing.
        fake_loaded.clear();
        char bytes[256];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(bytes, sizeof(bytes), &got)) && got) fake_loaded.append(bytes, got);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream *, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER *) override { return E_NOTIMPL; }

private:
    // Private, so that the object can be destroyed only by its own Release and cannot be put on
    // the stack.
    virtual ~FakeFilter() = default;
    size_t chunk_ = 0;
    size_t answer_ = 0;
};

// The threads the seam was asked on, and how often.
std::mutex fake_lock;
std::set<DWORD> fake_threads;
int fake_calls;

HRESULT fake_load_ifilter(const wchar_t *extension, IUnknown **out)
{
    {
        // Taken because a search split between threads could enter here from several at once, and
        // neither the set nor the counter allows that.
        std::lock_guard<std::mutex> hold(fake_lock);
        fake_threads.insert(GetCurrentThreadId());
        fake_calls++;
    }
    *out = nullptr;
    // The extension comes with its dot. This one plays a type that has no filter: out stays null
    // and no FakeFilter is made.
    if (wcscmp(extension, L".none") == 0) return E_NOTIMPL;
    *out = static_cast<IFilter *>(new FakeFilter());
    return S_OK;
}

std::vector<std::string> seen;

int record(const char *text, int32_t length, const char *, int32_t, int32_t)
{
    // A null text is kept as a visible mark, so that a call with no text differs from no call. The
    // length is used, not a terminator.
    seen.push_back(text ? std::string(text, size_t(length)) : std::string("<null>"));
    return 1;
}

}  // namespace

TEST(ContentFilter, EachStepOfTheFilterRoad)
{
    TempDir dir;
    ScopedValue<HRESULT (*)(const wchar_t *, IUnknown **)> seam(_os_load_ifilter_override, fake_load_ifilter);
    const CHUNK_BREAKTYPE NB = CHUNK_NO_BREAK, EOP = CHUNK_EOP;
    struct Row {
        const char *name;
        FakeScript script;
        uint64_t limit;
        int answer;
        // What record must have been given, in order; an empty list means it must not be called.
        std::vector<std::string> seen;
    };
    FakeScript no_persist, load_fails, init_fails, first_fails;
    no_persist.no_persist = true;
    load_fails.load_fails = true;
    init_fails.init_fails = true;
    first_fails.first_chunk_fails = true;
    auto chunks = [](std::vector<FakeChunk> list) {
        FakeScript s;
        s.chunks = std::move(list);
        return s;
    };
    // Read before the loop changes the limit, so that the rows other than large.doc run with the
    // usual one.
    const uint64_t L = _file_read_text_limit;
    // A break belongs before its chunk's text: three.doc gets its line end before cd and none
    // before ef. It is dropped when no text precedes it (firstbreak.doc) and kept for the next
    // chunk when its own has none (carried.doc). In zero.doc the empty answer ends the chunk, so
    // cd is not read. In split.doc the units D83D and DE00 come in separate answers and must join
    // to U+1F600, the bytes F0 9F 98 80. In large.doc 70 characters pass the limit of 64 and
    // nothing is delivered.
    const Row rows[] = {
        {"raw.none", {}, L, 1, {"raw bytes"}},
        {"missing.doc", {}, L, 0, {}},
        {"nopersist.doc", no_persist, L, 0, {}},
        {"load.doc", load_fails, L, 0, {}},
        {"init.doc", init_fails, L, 0, {}},
        {"first.doc", first_fails, L, 1, {"<null>"}},
        {"three.doc", chunks({{NB, {L"ab"}}, {EOP, {L"cd"}}, {NB, {L"ef"}}}), L, 1, {"ab\r\ncdef"}},
        {"firstbreak.doc", chunks({{EOP, {L"ab"}}}), L, 1, {"ab"}},
        {"carried.doc", chunks({{NB, {L"ab"}}, {EOP, {}}, {NB, {L"cd"}}}), L, 1, {"ab\r\ncd"}},
        {"joined.doc", chunks({{NB, {L"ab", L"cd"}}}), L, 1, {"abcd"}},
        {"zero.doc", chunks({{NB, {L"ab", L"", L"cd"}}}), L, 1, {"ab"}},
        {"split.doc",
         chunks({{NB, {std::wstring(L"a") + wchar_t(0xD83D), std::wstring(1, wchar_t(0xDE00)) + L"b"}}}),
         L,
         1,
         {"a\xF0\x9F\x98\x80"
          "b"}},
        {"large.doc", chunks({{NB, {std::wstring(70, L'x')}}}), 64, 0, {}},
    };
    for (const Row &row : rows) {
        // This file is left out on purpose, so that opening the stream is the step that fails.
        if (strcmp(row.name, "missing.doc") != 0) {
            ASSERT_TRUE(write_file(dir.file(row.name), "raw bytes"));
        }
        fake_script = &row.script;
        fake_loaded.clear();
        ScopedValue<uint64_t> limit(_file_read_text_limit, row.limit);
        seen.clear();
        EXPECT_EQ(row.answer, file_read_ifilter_text(dir.file(row.name).c_str(), record, "", 0, 0))
            << row.name;
        EXPECT_EQ(row.seen, seen) << row.name;
        // The count is not reset between rows, so a reference kept in one row also fails the rows
        // after it.
        EXPECT_EQ(0, fake_references) << row.name;
        // Rows without chunks may stop before Load, so the loaded bytes are compared only where
        // text was scripted.
        if (!row.script.chunks.empty()) {
            EXPECT_EQ("raw bytes", fake_loaded) << row.name;
        }
    }
}

// The steps that fail log their line; a type without a filter says so only when verbose.
TEST_CHILD(content_filter_log)
{
    debug_open_log(0);
    debug_verbose = 1;
    const std::vector<std::string> args = child_arguments();
    // Each early end has its own exit code: 4 for wrong arguments, 2 for a file that could not be
    // written, 3 for references still held.
    if (args.size() != 1) return 4;
    const std::string dir = args[0];
    ScopedValue<HRESULT (*)(const wchar_t *, IUnknown **)> seam(_os_load_ifilter_override, fake_load_ifilter);
    FakeScript plain, no_persist, load_fails, init_fails;
    no_persist.no_persist = true;
    load_fails.load_fails = true;
    init_fails.init_fails = true;
    const std::pair<const char *, const FakeScript *> rows[] = {{"raw.none", &plain},
                                                                {"missing.doc", &plain},
                                                                {"nopersist.doc", &no_persist},
                                                                {"load.doc", &load_fails},
                                                                {"init.doc", &init_fails}};
    for (const auto &[name, script] : rows) {
        const std::string path = dir + "\\" + name;
        if (strcmp(name, "missing.doc") != 0 && !write_file(path, "raw bytes")) return 2;
        fake_script = script;
        // Written before the call, so that the parent can tell which row the following lines
        // belong to.
        debug_printf("row %s\n", name);
        file_read_ifilter_text(path.c_str(), record, "", 0, 0);
    }
    // Closes the last row; the parent expects nothing logged after it.
    debug_printf("row end\n");
    return fake_references == 0 ? 0 : 3;
}

TEST(ContentFilter, FailingStepsLogTheirLines)
{
    TempDir logs, files;
    RunOptions options = temp_run_options(logs.path());
    // Quoted, so that a temp path with spaces reaches the child as one argument.
    options.args = "\"" + files.path() + "\"";
    RunResult result = run_child("content_filter_log", options);
    ASSERT_EQ(0u, result.exit_code);
    const std::string dir = files.path();
    // Each expected line begins with one of these three texts; the last of them covers the
    // persist, load and init failures.
    const auto rows =
        log_rows(read_debug_log(logs.path()), {"No iFilter for", "create stream from", "failed to"});
    const std::map<std::string, std::vector<std::string>> expected = {
        {"raw.none", {"No iFilter for " + dir + "\\raw.none"}},
        {"missing.doc", {"create stream from " + dir + "\\missing.doc failed"}},
        {"nopersist.doc", {"failed to get IID_IPersistStream from stream"}},
        {"load.doc", {"failed to load stream"}},
        {"init.doc", {"failed to init ifilter"}},
        {"end", {}},
    };
    EXPECT_EQ(expected, rows);
}

// A content search reads every file on the thread that runs the job, even where the file list is
// long enough to be split between threads: the filters are single-threaded objects.
TEST(ContentFilter, ContentSearchReadsOnOneThread)
{
    ui_thread_init();
    ScopedValue<HRESULT (*)(const wchar_t *, IUnknown **)> seam(_os_load_ifilter_override, fake_load_ifilter);
    // A fixed processor count, so that the outcome does not depend on the machine.
    ScopedValue<uint32_t> processors(os_processor_count, 4u);
    ScopedValue<int32_t> threads(max_threads, 0);
    fixture_spec spec = {};
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = 2;
    folder.tops = {"Z:\\one"};
    spec.indexes = {folder};
    const int files = 8300;
    // The names end in .none, so the loader refuses each one: no FakeFilter is made and
    // fake_script is not needed.
    for (int i = 0; i < files; i++)
        spec.items.push_back(fixture_file("Z:\\one\\f" + std::to_string(i) + ".none", 1));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    // Guards the premise: if blocks grew and the list became shorter than this, the test would
    // stop here instead of passing on a list too short to be split.
    ASSERT_EQ(17, db->file_name_array.block_count);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    // The earlier tests call the same loader in this process, so their traces are cleared before
    // the search starts.
    fake_threads.clear();
    fake_calls = 0;
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "content:x", 0, "", 0, 0, 0, 0);
    // The counters are read without the lock below, which is right only once the search has ended.
    ASSERT_TRUE(pump_until_idle(db));
    // One request for each file shows that none was skipped; without it, a single thread could
    // also mean that little was read.
    EXPECT_EQ(files, fake_calls);
    EXPECT_EQ(1u, fake_threads.size());
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace db_query_filter_test
