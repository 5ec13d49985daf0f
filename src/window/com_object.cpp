// The data object, its format enumerator and the shell folder wrapper. Each derives from the one
// interface it offers, so that a pointer to the object is a valid interface pointer for the shell;
// every one lives in task memory and is freed when its count reaches 0.
#include "window/com_object.h"

#include <urlmon.h>

#include <cstring>

#include "window/com_object_internal.h"
#include "window/ui_clipboard.h"

namespace {

// A copy of `count` formats in task memory; null when memory runs out (or nothing to copy yet,
// which callers treat as an empty list).
FORMATETC *_copy_formats(const FORMATETC *formats, uint32_t count)
{
    FORMATETC *copy = (FORMATETC *)CoTaskMemAlloc(sizeof(FORMATETC) * (count ? count : 1));
    if (copy && count) memcpy(copy, formats, sizeof(FORMATETC) * count);
    return copy;
}

// -------------------------------------------------------------------------------------------
// format_enumerator

struct format_enumerator final : com_object<format_enumerator, IEnumFORMATETC> {
    FORMATETC *formats = nullptr;
    uint32_t entries = 0;
    uint32_t position = 0;

    // A new enumerator over a copy of the formats, standing at `position`; null when memory runs
    // out.
    static format_enumerator *create(const FORMATETC *formats, uint32_t entries, uint32_t position);
    ~format_enumerator() { CoTaskMemFree(formats); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return com_query_interface(this, iid, IID_IEnumFORMATETC, out);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG asked, FORMATETC *out, ULONG *fetched) override
    {
        if (!out) return E_INVALIDARG;
        uint32_t left = entries - position;
        uint32_t n = asked < left ? asked : left;
        if (n) memcpy(out, formats + position, sizeof(FORMATETC) * n);
        position += n;
        if (fetched) *fetched = n;
        return n == asked ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Skip(ULONG asked) override
    {
        uint32_t left = entries - position;
        uint32_t n = asked < left ? asked : left;
        position += n;
        return n == asked ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Reset() override
    {
        position = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC **out) override
    {
        if (!out) return E_INVALIDARG;
        *out = create(formats, entries, position);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

format_enumerator *format_enumerator::create(const FORMATETC *formats, uint32_t entries, uint32_t position)
{
    format_enumerator *e = new format_enumerator;
    if (!e) return nullptr;
    e->formats = _copy_formats(formats, entries);
    if (!e->formats) {
        delete e;
        return nullptr;
    }
    e->entries = entries;
    e->position = position;
    return e;
}

// -------------------------------------------------------------------------------------------
// data_object

struct data_object final : com_object<data_object, IDataObject> {
    FORMATETC *formats = nullptr;
    STGMEDIUM *media = nullptr;
    uint32_t entries = 0;

    ~data_object()
    {
        for (uint32_t i = 0; i < entries; i++) ReleaseStgMedium(&media[i]);
        CoTaskMemFree(formats);
        CoTaskMemFree(media);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return com_query_interface(this, iid, IID_IDataObject, out);
    }

    // The aspect is not compared: drop targets ask with the aspects they know, and every entry
    // here is content.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC *format, STGMEDIUM *medium) override
    {
        if (!format || !medium) return E_INVALIDARG;
        medium->hGlobal = nullptr;
        for (uint32_t i = 0; i < entries; i++) {
            const FORMATETC &f = formats[i];
            if (!(f.tymed & format->tymed) || f.lindex != format->lindex || f.cfFormat != format->cfFormat)
                continue;
            if (SUCCEEDED(CopyStgMedium(&media[i], medium))) return S_OK;
        }
        return DV_E_FORMATETC;
    }

    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *format) override
    {
        if (!format) return E_INVALIDARG;
        if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
        if (!entries) return DV_E_TYMED;
        HRESULT answer = DV_E_TYMED;
        for (uint32_t i = 0; i < entries; i++) {
            bool tymed = (formats[i].tymed & format->tymed) != 0;
            if (tymed && formats[i].cfFormat == format->cfFormat) return S_OK;
            answer = tymed ? DV_E_CLIPFORMAT : DV_E_TYMED;
        }
        return answer;
    }

    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *, FORMATETC *out) override
    {
        return out ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
    }

    // Only media the object may own are taken: it never copies what a caller keeps.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC *format, STGMEDIUM *medium, BOOL release) override
    {
        if (!format || !medium || !release) return E_INVALIDARG;
        FORMATETC *more_formats = (FORMATETC *)CoTaskMemAlloc(sizeof(FORMATETC) * (entries + 1));
        STGMEDIUM *more_media = (STGMEDIUM *)CoTaskMemAlloc(sizeof(STGMEDIUM) * (entries + 1));
        if (!more_formats || !more_media) {
            CoTaskMemFree(more_formats);
            CoTaskMemFree(more_media);
            return E_OUTOFMEMORY;
        }
        if (entries) {
            memcpy(more_formats, formats, sizeof(FORMATETC) * entries);
            memcpy(more_media, media, sizeof(STGMEDIUM) * entries);
        }
        CoTaskMemFree(formats);
        CoTaskMemFree(media);
        more_formats[entries] = *format;
        more_media[entries] = *medium;
        formats = more_formats;
        media = more_media;
        entries++;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC **out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        *out = format_enumerator::create(formats, entries, 0);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA **) override { return E_NOTIMPL; }
};

// Stores one global under a format; the object owns it from then on.
HRESULT _data_object_store(IDataObject *data, CLIPFORMAT format, HGLOBAL global)
{
    FORMATETC f = {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m = {};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = global;
    return data->SetData(&f, &m, TRUE);
}

// -------------------------------------------------------------------------------------------
// shell_folder_wrapper

struct shell_folder_wrapper final : com_object<shell_folder_wrapper, IShellFolder> {
    IShellFolder *desktop;
    IDataObject *data;

    shell_folder_wrapper(IShellFolder *folder, IDataObject *selection) : desktop(folder), data(selection) {}
    ~shell_folder_wrapper()
    {
        desktop->Release();
        data->Release();
    }

    // The desktop folder answers for the wrapper: only the holder of the wrapper pointer itself
    // reaches its GetUIObjectOf.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (com_iid_equal(iid, IID_IUnknown) || com_iid_equal(iid, IID_IShellFolder)) {
            if (!out) return E_POINTER;
            desktop->AddRef();
            *out = desktop;
            return S_OK;
        }
        return desktop->QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND owner, IBindCtx *context, LPWSTR name, ULONG *eaten,
                                               PIDLIST_RELATIVE *list, ULONG *attributes) override
    {
        return desktop->ParseDisplayName(owner, context, name, eaten, list, attributes);
    }

    HRESULT STDMETHODCALLTYPE EnumObjects(HWND owner, SHCONTF flags, IEnumIDList **out) override
    {
        return desktop->EnumObjects(owner, flags, out);
    }

    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE list, IBindCtx *context, REFIID iid,
                                           void **out) override
    {
        return desktop->BindToObject(list, context, iid, out);
    }

    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE list, IBindCtx *context, REFIID iid,
                                            void **out) override
    {
        return desktop->BindToStorage(list, context, iid, out);
    }

    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM how, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override
    {
        return desktop->CompareIDs(how, a, b);
    }

    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND owner, REFIID iid, void **out) override
    {
        return desktop->CreateViewObject(owner, iid, out);
    }

    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items,
                                              SFGAOF *attributes) override
    {
        return desktop->GetAttributesOf(count, items, attributes);
    }

    // Whatever items are asked about, the data object is the selection's: a default folder menu
    // over results from several folders then acts on all of them.
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID iid,
                                            UINT *reserved, void **out) override
    {
        if (com_iid_equal(iid, IID_IDataObject)) return data->QueryInterface(iid, out);
        return desktop->GetUIObjectOf(owner, count, items, iid, reserved, out);
    }

    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET *name) override
    {
        return desktop->GetDisplayNameOf(item, flags, name);
    }

    HRESULT STDMETHODCALLTYPE SetNameOf(HWND owner, PCUITEMID_CHILD item, LPCWSTR name, SHGDNF flags,
                                        PITEMID_CHILD *out) override
    {
        return desktop->SetNameOf(owner, item, name, flags, out);
    }
};

}  // namespace

HRESULT com_query_interface(IUnknown *object, REFIID asked, REFIID own, void **out)
{
    if (!out) return E_POINTER;
    if (com_iid_equal(asked, IID_IUnknown) || com_iid_equal(asked, own)) {
        object->AddRef();
        *out = object;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

int com_iid_equal(REFIID a, REFIID b)
{
    return memcmp(&a, &b, sizeof(IID)) == 0;
}

IDataObject *_data_object_create()
{
    return new data_object;
}

uint32_t _data_object_entry_count(IDataObject *data)
{
    return static_cast<data_object *>(data)->entries;
}

// Every object is reached through one of its interfaces: a reference more and back, and
// Release answers the count.
int32_t _com_object_count(void *object)
{
    IUnknown *unknown = (IUnknown *)object;
    unknown->AddRef();
    return (int32_t)unknown->Release();
}

HRESULT _shell_folder_wrapper_create_from(HGLOBAL hdrop, HGLOBAL idlist, UINT idlist_format,
                                          IShellFolder **out)
{
    *out = nullptr;
    IShellFolder *desktop = nullptr;
    IDataObject *data = nullptr;
    shell_folder_wrapper *w = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop))) desktop = nullptr;
    if (desktop && hdrop && idlist) data = _data_object_create();
    if (data) {
        // Once stored, a global belongs to the data object and goes with it.
        HRESULT stored = _data_object_store(data, CF_HDROP, hdrop);
        if (SUCCEEDED(stored)) {
            hdrop = nullptr;
            stored = _data_object_store(data, (CLIPFORMAT)idlist_format, idlist);
        }
        if (SUCCEEDED(stored)) {
            idlist = nullptr;
            w = new shell_folder_wrapper(desktop, data);
        }
    }
    if (!w) {
        if (hdrop) GlobalFree(hdrop);
        if (idlist) GlobalFree(idlist);
        if (data) data->Release();
        if (desktop) desktop->Release();
        return E_OUTOFMEMORY;
    }
    *out = w;
    return S_OK;
}

HRESULT shell_folder_wrapper_create(ui_window *window, IShellFolder **out)
{
    // The desktop folder is asked first so that nothing is built for a shell that has none.
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    desktop->Release();
    HGLOBAL idlist = ui_GetShellIDListArray(window);
    HGLOBAL hdrop = ui_get_hdrop(window);
    return _shell_folder_wrapper_create_from(hdrop, idlist, ui_get_cf_shell_idlist_array(), out);
}
