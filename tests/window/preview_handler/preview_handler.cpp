// A preview handler for the preview pane's tests, loaded by COM from the registry like any other.
// It serves every class id that starts with its fixed prefix: bytes 2-5 of Data4 carry the id of
// the test process that registered the class (test processes run side by side), the last two
// bytes a mask of ways to misbehave (handler_behaviour.h). It writes each call with its arguments
// to a log that the test takes over through an export, notes whether the call came on the thread
// that created the instance, and can read its stream again from the start.
#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <shobjidl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "handler_behaviour.h"

namespace {

// COM asks DllGetClassObject for a class id, whose last two bytes become the mask that the Factory
// hands to each Handler it creates. The mask decides which interfaces a Handler admits to and
// which calls fail, and nearly every call is logged before it takes effect or fails. Tests read
// the results through two further exports: handler_take_log empties the shared log, and
// handler_reread goes through the active pointer to the stream held by that instance. This counter
// covers live handlers and factories and tells COM when the DLL may be unloaded.
LONG objects = 0;
CRITICAL_SECTION log_lock;
std::string log_text;
class Handler;
Handler *active = nullptr;  // the instance last initialised with a stream

// Adds one line to the log. Formatting happens in a local buffer outside the lock, so only the
// append is serialised; text beyond 1023 characters is cut off.
void note(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    EnterCriticalSection(&log_lock);
    log_text += line;
    log_text += '\n';
    LeaveCriticalSection(&log_lock);
}

std::string narrow(const wchar_t *text)
{
    if (!text) return "(null)";
    // The length of -1 makes the count include the closing NUL: "ab" gives 3 and a string of 2. An
    // empty text gives 1 and a failed conversion 0, and both skip the second call and return an
    // empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::string rect_text(const RECT *r)
{
    if (!r) return "null";
    // Four 32-bit numbers of up to 11 characters, three commas and the NUL need at most 48 bytes.
    char text[64];
    snprintf(text, sizeof(text), "%ld,%ld,%ld,%ld", r->left, r->top, r->right, r->bottom);
    return text;
}

// Up to size bytes from the stream's start, as text; the position goes back to 0.
std::string read_start(IStream *stream, ULONG size)
{
    char bytes[64] = {};
    // The buffer sets the limit, so a caller that asks for more gets at most 64 bytes.
    if (size > sizeof(bytes)) size = sizeof(bytes);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stream->Read(bytes, size, &got);
    // Rewinds again so that logging a stream leaves it at its start for whoever reads next. The
    // string is built from the count read, which keeps zero bytes and copes with a short stream.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return std::string(bytes, got);
}

// One object implements all the interfaces, and the mask only hides some of them in
// QueryInterface. It starts with one reference owned by its creator, keeps its own references to
// the stream and the site, and owns the child windows made by DoPreview.
class Handler final : public IPreviewHandler,
                      public IInitializeWithStream,
                      public IInitializeWithFile,
                      public IInitializeWithItem,
                      public IPreviewHandlerVisuals,
                      public IObjectWithSite,
                      public IOleWindow {
public:
    explicit Handler(unsigned mask) : mask_(mask)
    {
        InterlockedIncrement(&objects);
        note("create");
    }
    ~Handler()
    {
        // Clears the shared pointer first, so that handler_reread cannot reach an instance that is
        // going away.
        if (active == this) active = nullptr;
        if (stream_) stream_->Release();
        if (site_) site_->Release();
        destroy_children();
        InterlockedDecrement(&objects);
        note("destroy");
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        *out = nullptr;
        // Each base brings its own IUnknown, so one of them must be chosen. COM compares objects
        // by this pointer, which is why every request for IUnknown gets the same one.
        if (iid == IID_IUnknown || iid == IID_IPreviewHandler)
            *out = static_cast<IPreviewHandler *>(this);
        else if (iid == IID_IInitializeWithStream && !(mask_ & HANDLER_NO_STREAM))
            *out = static_cast<IInitializeWithStream *>(this);
        else if (iid == IID_IInitializeWithFile && !(mask_ & HANDLER_NO_FILE))
            *out = static_cast<IInitializeWithFile *>(this);
        else if (iid == IID_IInitializeWithItem && !(mask_ & HANDLER_NO_ITEM))
            *out = static_cast<IInitializeWithItem *>(this);
        else if (iid == IID_IPreviewHandlerVisuals && !(mask_ & HANDLER_NO_VISUALS))
            *out = static_cast<IPreviewHandlerVisuals *>(this);
        else if (iid == IID_IObjectWithSite)
            *out = static_cast<IObjectWithSite *>(this);
        else if (iid == IID_IOleWindow)
            *out = static_cast<IOleWindow *>(this);
        // An interface hidden by the mask ends here just like an unknown one. A mask of 0x3, for
        // instance, refuses stream and file and leaves only the item for initialisation.
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because refs_ is gone once the object has deleted
        // itself.
        LONG left = InterlockedDecrement(&refs_);
        if (!left) delete this;
        return left;
    }

    // IInitializeWithStream
    STDMETHODIMP Initialize(IStream *stream, DWORD) override
    {
        STATSTG stat = {};
        stream->Stat(&stat, STATFLAG_NONAME);
        // Logs the size and the first 8 bytes: a stream holding "hello world!" gives "stream 12
        // hello wo". STATFLAG_NONAME above spares the name, which would otherwise have to be
        // freed.
        note("stream %llu %s%s", (unsigned long long)stat.cbSize.QuadPart, read_start(stream, 8).c_str(),
             thread());
        if (stream_) stream_->Release();
        stream_ = stream;
        stream_->AddRef();
        // The latest instance initialised with a stream wins; initialising with a file or an item
        // does not change this.
        active = this;
        return S_OK;
    }
    // IInitializeWithFile
    STDMETHODIMP Initialize(LPCWSTR path, DWORD) override
    {
        note("file %s%s", narrow(path).c_str(), thread());
        return S_OK;
    }
    // IInitializeWithItem
    STDMETHODIMP Initialize(IShellItem *item, DWORD) override
    {
        // Starts as null so that a failed lookup is logged as "(null)" and the free below has
        // nothing to do.
        wchar_t *path = nullptr;
        item->GetDisplayName(SIGDN_FILESYSPATH, &path);
        note("item %s%s", narrow(path).c_str(), thread());
        CoTaskMemFree(path);
        return S_OK;
    }

    // IPreviewHandler
    STDMETHODIMP SetWindow(HWND parent, const RECT *rect) override
    {
        note("SetWindow %s%s", rect_text(rect).c_str(), thread());
        // The call is already in the log, so a test can see that it was made although it failed.
        // The parent is not stored in that case.
        if (mask_ & HANDLER_SETWINDOW_FAILS) return E_FAIL;
        parent_ = parent;
        return S_OK;
    }
    STDMETHODIMP SetRect(const RECT *rect) override
    {
        note("SetRect %s%s", rect_text(rect).c_str(), thread());
        return S_OK;
    }
    STDMETHODIMP DoPreview() override
    {
        note("DoPreview%s", thread());
        if (mask_ & HANDLER_DOPREVIEW_FAILS) return E_FAIL;
        // A second DoPreview without an Unload replaces the earlier children instead of adding to
        // them.
        destroy_children();
        int count = (mask_ & HANDLER_TWO_CHILDREN) ? 2 : 1;
        for (int i = 0; i < count; i++) {
            // Only the first of two children is a tab stop; a single child has none. Their control
            // ids are 100 and 101.
            DWORD style = WS_CHILD | WS_VISIBLE | (i == 0 && count == 2 ? WS_TABSTOP : 0);
            children_[i] = CreateWindowExW(0, L"STATIC", L"preview", style, 0, 0, 10, 10, parent_,
                                           (HMENU)(INT_PTR)(100 + i), nullptr, nullptr);
        }
        return S_OK;
    }
    STDMETHODIMP Unload() override
    {
        note("Unload%s", thread());
        destroy_children();
        if (stream_) stream_->Release();
        stream_ = nullptr;
        if (active == this) active = nullptr;
        // The failure is only reported: by this point the children are gone and the stream is
        // released, exactly as in a successful call.
        return (mask_ & HANDLER_UNLOAD_FAILS) ? E_FAIL : S_OK;
    }
    STDMETHODIMP SetFocus() override
    {
        note("SetFocus%s", thread());
        if (mask_ & HANDLER_SETFOCUS_FAILS) return E_FAIL;
        // The leading colons pick the Windows function over this method. With
        // HANDLER_SETFOCUS_STAYS, or before DoPreview has made a child, the call still reports
        // success without moving the focus.
        if (!(mask_ & HANDLER_SETFOCUS_STAYS) && children_[0]) ::SetFocus(children_[0]);
        return S_OK;
    }
    STDMETHODIMP QueryFocus(HWND *out) override
    {
        *out = GetFocus();
        return S_OK;
    }
    // S_FALSE says that the key was not handled here, which leaves it to the host.
    STDMETHODIMP TranslateAccelerator(MSG *) override { return S_FALSE; }

    // IPreviewHandlerVisuals
    STDMETHODIMP SetBackgroundColor(COLORREF colour) override
    {
        note("SetBackgroundColor %06lx%s", (unsigned long)colour, thread());
        return S_OK;
    }
    STDMETHODIMP SetFont(const LOGFONTW *) override
    {
        note("SetFont%s", thread());
        return S_OK;
    }
    STDMETHODIMP SetTextColor(COLORREF colour) override
    {
        note("SetTextColor %06lx%s", (unsigned long)colour, thread());
        return S_OK;
    }

    // IObjectWithSite
    STDMETHODIMP SetSite(IUnknown *site) override
    {
        // The old site is let go before the new one is taken. A null site is allowed and simply
        // ends the connection.
        if (site_) site_->Release();
        site_ = site;
        if (site_) site_->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetSite(REFIID iid, void **out) override
    {
        if (!site_) {
            *out = nullptr;
            return E_FAIL;
        }
        return site_->QueryInterface(iid, out);
    }

    // IOleWindow
    STDMETHODIMP GetWindow(HWND *out) override
    {
        *out = parent_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // The first bytes of the stream read again from its start (empty without a stream).
    std::string reread(ULONG size) { return stream_ ? read_start(stream_, size) : std::string(); }

private:
    // Gives the ending of a log line: nothing on the creating thread, a remark on any other. The
    // leading space is part of the text, so the formats put %s directly after the rest.
    const char *thread() const { return GetCurrentThreadId() == creator_ ? "" : " (other thread)"; }
    void destroy_children()
    {
        for (HWND &child : children_) {
            if (child) DestroyWindow(child);
            // Resetting the handle makes a repeated call harmless, as when the destructor follows
            // Unload.
            child = nullptr;
        }
    }

    LONG refs_ = 1;
    unsigned mask_;
    // Set while the object is constructed, so it names the thread that ran CreateInstance.
    DWORD creator_ = GetCurrentThreadId();
    IStream *stream_ = nullptr;
    IUnknown *site_ = nullptr;
    HWND parent_ = nullptr;
    HWND children_[2] = {};
};

// Carries the mask from the class id to the handlers. It counts as a live object itself, so the
// DLL stays loaded while COM holds only the factory.
class Factory final : public IClassFactory {
public:
    explicit Factory(unsigned mask) : mask_(mask) { InterlockedIncrement(&objects); }
    ~Factory() { InterlockedDecrement(&objects); }
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG left = InterlockedDecrement(&refs_);
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Handler *handler = new Handler(mask_);
        HRESULT result = handler->QueryInterface(iid, out);
        // Gives up the creator's reference. After a successful query the count goes from 2 to 1
        // and the caller owns the object; after a failed one it drops to 0 and the handler deletes
        // itself.
        handler->Release();
        return result;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    LONG refs_ = 1;
    unsigned mask_;
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *)
{
    // The lock must be ready before any export can create an object, since even the constructor
    // writes to the log.
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&log_lock);
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    *out = nullptr;
    // Process 0 and mask 0 leave just the fixed prefix to compare with. Bytes 2 to 5 of Data4 are
    // not checked, so the class ids of all test processes are accepted.
    CLSID prefix = handler_class_id(0, 0);
    if (clsid.Data1 != prefix.Data1 || clsid.Data2 != prefix.Data2 || clsid.Data3 != prefix.Data3 ||
        clsid.Data4[0] != prefix.Data4[0] || clsid.Data4[1] != prefix.Data4[1])
        return CLASS_E_CLASSNOTAVAILABLE;
    // The high byte comes first: 0x02 and 0x10 give 0x210, two children together with a failing
    // DoPreview.
    Factory *factory = new Factory((unsigned)clsid.Data4[6] << 8 | clsid.Data4[7]);
    HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow()
{
    return objects ? S_FALSE : S_OK;
}

// Copies the log (at most size bytes with the NUL) and clears it; the log's full length.
extern "C" __declspec(dllexport) int handler_take_log(char *out, int size)
{
    EnterCriticalSection(&log_lock);
    int length = (int)log_text.size();
    if (size > 0) {
        // Leaves room for the NUL: a log of 100 bytes and a size of 64 copy 63 bytes, and the
        // return value is still 100, which tells the caller that the text was cut.
        int n = length < size - 1 ? length : size - 1;
        memcpy(out, log_text.data(), n);
        out[n] = 0;
    }
    // The whole log is dropped, including a part that did not fit. A call with size 0 copies
    // nothing and therefore just clears it.
    log_text.clear();
    LeaveCriticalSection(&log_lock);
    return length;
}

// The first bytes of the active instance's stream, read again from offset 0; the count copied.
extern "C" __declspec(dllexport) int handler_reread(char *out, int size)
{
    if (!active || size <= 0) return 0;
    // No more than 64 bytes come back whatever the size, and no NUL is added, so the caller must
    // go by the returned count.
    std::string bytes = active->reread((ULONG)size);
    memcpy(out, bytes.data(), bytes.size());
    return (int)bytes.size();
}
