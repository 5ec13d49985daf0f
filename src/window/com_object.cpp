// The data object, its format enumerator and the shell folder wrapper. Each is a record whose
// first field points at a constant table of methods laid out in the interface's slot order, so
// that a pointer to the record is a valid interface pointer for the shell. Every record lives in
// task memory and is freed when its count reaches 0.
#include "window/com_object.h"

#include <urlmon.h>

#include <cstring>

#include "window/com_object_internal.h"
#include "window/ui_clipboard.h"

namespace {

using add_ref_method = ULONG(STDMETHODCALLTYPE *)(com_object *);
using unimplemented_method = HRESULT(STDMETHODCALLTYPE *)();

// One reference less; at 0 the object's own clean-up runs and its memory goes back.
template <typename T> ULONG _release(T *object, void (*clean_up)(T *))
{
    int32_t count = --object->head.count;
    if (count > 0) return (ULONG)count;
    clean_up(object);
    CoTaskMemFree(object);
    return 0;
}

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

struct format_enumerator {
    com_object head;
    FORMATETC *formats;
    uint32_t entries;
    uint32_t position;
};

struct format_enumerator_methods {
    HRESULT(STDMETHODCALLTYPE *query_interface)(format_enumerator *, REFIID, void **);
    add_ref_method add_ref;
    ULONG(STDMETHODCALLTYPE *release)(format_enumerator *);
    HRESULT(STDMETHODCALLTYPE *next)(format_enumerator *, ULONG, FORMATETC *, ULONG *);
    HRESULT(STDMETHODCALLTYPE *skip)(format_enumerator *, ULONG);
    HRESULT(STDMETHODCALLTYPE *reset)(format_enumerator *);
    HRESULT(STDMETHODCALLTYPE *clone)(format_enumerator *, IEnumFORMATETC **);
};
static_assert(sizeof(format_enumerator_methods) == 7 * sizeof(void *));

format_enumerator *_format_enumerator_create(const FORMATETC *formats, uint32_t entries, uint32_t position);

HRESULT STDMETHODCALLTYPE _format_enumerator_query_interface(format_enumerator *e, REFIID iid, void **out)
{
    return com_query_interface(&e->head, iid, IID_IEnumFORMATETC, out);
}

void _format_enumerator_clean_up(format_enumerator *e)
{
    CoTaskMemFree(e->formats);
}

ULONG STDMETHODCALLTYPE _format_enumerator_release(format_enumerator *e)
{
    return _release(e, _format_enumerator_clean_up);
}

HRESULT STDMETHODCALLTYPE _format_enumerator_next(format_enumerator *e, ULONG asked, FORMATETC *out,
                                                  ULONG *fetched)
{
    if (!out) return E_INVALIDARG;
    uint32_t left = e->entries - e->position;
    uint32_t n = asked < left ? asked : left;
    if (n) memcpy(out, e->formats + e->position, sizeof(FORMATETC) * n);
    e->position += n;
    if (fetched) *fetched = n;
    return n == asked ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE _format_enumerator_skip(format_enumerator *e, ULONG asked)
{
    uint32_t left = e->entries - e->position;
    uint32_t n = asked < left ? asked : left;
    e->position += n;
    return n == asked ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE _format_enumerator_reset(format_enumerator *e)
{
    e->position = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE _format_enumerator_clone(format_enumerator *e, IEnumFORMATETC **out)
{
    if (!out) return E_INVALIDARG;
    *out = (IEnumFORMATETC *)_format_enumerator_create(e->formats, e->entries, e->position);
    return *out ? S_OK : E_OUTOFMEMORY;
}

constexpr format_enumerator_methods FORMAT_ENUMERATOR_METHODS = {
    _format_enumerator_query_interface,
    com_add_ref,
    _format_enumerator_release,
    _format_enumerator_next,
    _format_enumerator_skip,
    _format_enumerator_reset,
    _format_enumerator_clone,
};

format_enumerator *_format_enumerator_create(const FORMATETC *formats, uint32_t entries, uint32_t position)
{
    format_enumerator *e = (format_enumerator *)CoTaskMemAlloc(sizeof(format_enumerator));
    if (!e) return nullptr;
    e->formats = _copy_formats(formats, entries);
    if (!e->formats) {
        CoTaskMemFree(e);
        return nullptr;
    }
    e->head.methods = &FORMAT_ENUMERATOR_METHODS;
    e->head.count = 1;
    e->entries = entries;
    e->position = position;
    return e;
}

// -------------------------------------------------------------------------------------------
// data_object

struct data_object {
    com_object head;
    FORMATETC *formats;
    STGMEDIUM *media;
    uint32_t entries;
};

struct data_object_methods {
    HRESULT(STDMETHODCALLTYPE *query_interface)(data_object *, REFIID, void **);
    add_ref_method add_ref;
    ULONG(STDMETHODCALLTYPE *release)(data_object *);
    HRESULT(STDMETHODCALLTYPE *get_data)(data_object *, FORMATETC *, STGMEDIUM *);
    unimplemented_method get_data_here;
    HRESULT(STDMETHODCALLTYPE *query_get_data)(data_object *, FORMATETC *);
    HRESULT(STDMETHODCALLTYPE *get_canonical_format_etc)(data_object *, FORMATETC *, FORMATETC *);
    HRESULT(STDMETHODCALLTYPE *set_data)(data_object *, FORMATETC *, STGMEDIUM *, BOOL);
    HRESULT(STDMETHODCALLTYPE *enum_format_etc)(data_object *, DWORD, IEnumFORMATETC **);
    unimplemented_method d_advise;
    unimplemented_method d_unadvise;
    unimplemented_method enum_d_advise;
};
static_assert(sizeof(data_object_methods) == 12 * sizeof(void *));

HRESULT STDMETHODCALLTYPE _data_object_query_interface(data_object *d, REFIID iid, void **out)
{
    return com_query_interface(&d->head, iid, IID_IDataObject, out);
}

void _data_object_clean_up(data_object *d)
{
    for (uint32_t i = 0; i < d->entries; i++) ReleaseStgMedium(&d->media[i]);
    CoTaskMemFree(d->formats);
    CoTaskMemFree(d->media);
}

ULONG STDMETHODCALLTYPE _data_object_release(data_object *d)
{
    return _release(d, _data_object_clean_up);
}

// The aspect is not compared: drop targets ask with the aspects they know, and every entry here
// is content.
HRESULT STDMETHODCALLTYPE _data_object_get_data(data_object *d, FORMATETC *format, STGMEDIUM *medium)
{
    if (!format || !medium) return E_INVALIDARG;
    medium->hGlobal = nullptr;
    for (uint32_t i = 0; i < d->entries; i++) {
        const FORMATETC &f = d->formats[i];
        if (!(f.tymed & format->tymed) || f.lindex != format->lindex || f.cfFormat != format->cfFormat)
            continue;
        if (SUCCEEDED(CopyStgMedium(&d->media[i], medium))) return S_OK;
    }
    return DV_E_FORMATETC;
}

HRESULT STDMETHODCALLTYPE _data_object_query_get_data(data_object *d, FORMATETC *format)
{
    if (!format) return E_INVALIDARG;
    if (!(format->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
    if (!d->entries) return DV_E_TYMED;
    HRESULT answer = DV_E_TYMED;
    for (uint32_t i = 0; i < d->entries; i++) {
        bool tymed = (d->formats[i].tymed & format->tymed) != 0;
        if (tymed && d->formats[i].cfFormat == format->cfFormat) return S_OK;
        answer = tymed ? DV_E_CLIPFORMAT : DV_E_TYMED;
    }
    return answer;
}

HRESULT STDMETHODCALLTYPE _data_object_get_canonical_format_etc(data_object *, FORMATETC *, FORMATETC *out)
{
    return out ? DATA_S_SAMEFORMATETC : E_INVALIDARG;
}

// Only media the object may own are taken: it never copies what a caller keeps.
HRESULT STDMETHODCALLTYPE _data_object_set_data(data_object *d, FORMATETC *format, STGMEDIUM *medium,
                                                BOOL release)
{
    if (!format || !medium || !release) return E_INVALIDARG;
    FORMATETC *formats = (FORMATETC *)CoTaskMemAlloc(sizeof(FORMATETC) * (d->entries + 1));
    STGMEDIUM *media = (STGMEDIUM *)CoTaskMemAlloc(sizeof(STGMEDIUM) * (d->entries + 1));
    if (!formats || !media) {
        CoTaskMemFree(formats);
        CoTaskMemFree(media);
        return E_OUTOFMEMORY;
    }
    if (d->entries) {
        memcpy(formats, d->formats, sizeof(FORMATETC) * d->entries);
        memcpy(media, d->media, sizeof(STGMEDIUM) * d->entries);
    }
    CoTaskMemFree(d->formats);
    CoTaskMemFree(d->media);
    formats[d->entries] = *format;
    media[d->entries] = *medium;
    d->formats = formats;
    d->media = media;
    d->entries++;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE _data_object_enum_format_etc(data_object *d, DWORD direction, IEnumFORMATETC **out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    *out = (IEnumFORMATETC *)_format_enumerator_create(d->formats, d->entries, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

constexpr data_object_methods DATA_OBJECT_METHODS = {
    _data_object_query_interface,
    com_add_ref,
    _data_object_release,
    _data_object_get_data,
    com_not_implemented,
    _data_object_query_get_data,
    _data_object_get_canonical_format_etc,
    _data_object_set_data,
    _data_object_enum_format_etc,
    com_not_implemented,
    com_not_implemented,
    com_not_implemented,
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

struct shell_folder_wrapper {
    com_object head;
    IShellFolder *desktop;
    IDataObject *data;
};

using wrapper = shell_folder_wrapper;

// The desktop folder answers for the wrapper: only the holder of the wrapper pointer itself
// reaches its GetUIObjectOf.
HRESULT STDMETHODCALLTYPE _wrapper_query_interface(wrapper *w, REFIID iid, void **out)
{
    if (com_iid_equal(iid, IID_IUnknown) || com_iid_equal(iid, IID_IShellFolder)) {
        if (!out) return E_POINTER;
        w->desktop->AddRef();
        *out = w->desktop;
        return S_OK;
    }
    return w->desktop->QueryInterface(iid, out);
}

void _wrapper_clean_up(wrapper *w)
{
    w->desktop->Release();
    w->data->Release();
}

ULONG STDMETHODCALLTYPE _wrapper_release(wrapper *w)
{
    return _release(w, _wrapper_clean_up);
}

HRESULT STDMETHODCALLTYPE _wrapper_parse_display_name(wrapper *w, HWND owner, IBindCtx *context, LPWSTR name,
                                                      ULONG *eaten, PIDLIST_RELATIVE *list, ULONG *attributes)
{
    return w->desktop->ParseDisplayName(owner, context, name, eaten, list, attributes);
}

HRESULT STDMETHODCALLTYPE _wrapper_enum_objects(wrapper *w, HWND owner, SHCONTF flags, IEnumIDList **out)
{
    return w->desktop->EnumObjects(owner, flags, out);
}

HRESULT STDMETHODCALLTYPE _wrapper_bind_to_object(wrapper *w, PCUIDLIST_RELATIVE list, IBindCtx *context,
                                                  REFIID iid, void **out)
{
    return w->desktop->BindToObject(list, context, iid, out);
}

HRESULT STDMETHODCALLTYPE _wrapper_bind_to_storage(wrapper *w, PCUIDLIST_RELATIVE list, IBindCtx *context,
                                                   REFIID iid, void **out)
{
    return w->desktop->BindToStorage(list, context, iid, out);
}

HRESULT STDMETHODCALLTYPE _wrapper_compare_ids(wrapper *w, LPARAM how, PCUIDLIST_RELATIVE a,
                                               PCUIDLIST_RELATIVE b)
{
    return w->desktop->CompareIDs(how, a, b);
}

HRESULT STDMETHODCALLTYPE _wrapper_create_view_object(wrapper *w, HWND owner, REFIID iid, void **out)
{
    return w->desktop->CreateViewObject(owner, iid, out);
}

HRESULT STDMETHODCALLTYPE _wrapper_get_attributes_of(wrapper *w, UINT count, PCUITEMID_CHILD_ARRAY items,
                                                     SFGAOF *attributes)
{
    return w->desktop->GetAttributesOf(count, items, attributes);
}

// Whatever items are asked about, the data object is the selection's: a default folder menu over
// results from several folders then acts on all of them.
HRESULT STDMETHODCALLTYPE _wrapper_get_ui_object_of(wrapper *w, HWND owner, UINT count,
                                                    PCUITEMID_CHILD_ARRAY items, REFIID iid, UINT *reserved,
                                                    void **out)
{
    if (com_iid_equal(iid, IID_IDataObject)) return w->data->QueryInterface(iid, out);
    return w->desktop->GetUIObjectOf(owner, count, items, iid, reserved, out);
}

HRESULT STDMETHODCALLTYPE _wrapper_get_display_name_of(wrapper *w, PCUITEMID_CHILD item, SHGDNF flags,
                                                       STRRET *name)
{
    return w->desktop->GetDisplayNameOf(item, flags, name);
}

HRESULT STDMETHODCALLTYPE _wrapper_set_name_of(wrapper *w, HWND owner, PCUITEMID_CHILD item, LPCWSTR name,
                                               SHGDNF flags, PITEMID_CHILD *out)
{
    return w->desktop->SetNameOf(owner, item, name, flags, out);
}

struct wrapper_methods {
    HRESULT(STDMETHODCALLTYPE *query_interface)(wrapper *, REFIID, void **);
    add_ref_method add_ref;
    ULONG(STDMETHODCALLTYPE *release)(wrapper *);
    decltype(&_wrapper_parse_display_name) parse_display_name;
    decltype(&_wrapper_enum_objects) enum_objects;
    decltype(&_wrapper_bind_to_object) bind_to_object;
    decltype(&_wrapper_bind_to_storage) bind_to_storage;
    decltype(&_wrapper_compare_ids) compare_ids;
    decltype(&_wrapper_create_view_object) create_view_object;
    decltype(&_wrapper_get_attributes_of) get_attributes_of;
    decltype(&_wrapper_get_ui_object_of) get_ui_object_of;
    decltype(&_wrapper_get_display_name_of) get_display_name_of;
    decltype(&_wrapper_set_name_of) set_name_of;
};
static_assert(sizeof(wrapper_methods) == 13 * sizeof(void *));

constexpr wrapper_methods WRAPPER_METHODS = {
    _wrapper_query_interface,
    com_add_ref,
    _wrapper_release,
    _wrapper_parse_display_name,
    _wrapper_enum_objects,
    _wrapper_bind_to_object,
    _wrapper_bind_to_storage,
    _wrapper_compare_ids,
    _wrapper_create_view_object,
    _wrapper_get_attributes_of,
    _wrapper_get_ui_object_of,
    _wrapper_get_display_name_of,
    _wrapper_set_name_of,
};

}  // namespace

ULONG STDMETHODCALLTYPE com_add_ref(com_object *object)
{
    return (ULONG)++object->count;
}

HRESULT STDMETHODCALLTYPE com_not_implemented()
{
    return E_NOTIMPL;
}

HRESULT com_query_interface(com_object *object, REFIID asked, REFIID own, void **out)
{
    if (!out) return E_POINTER;
    if (com_iid_equal(asked, IID_IUnknown) || com_iid_equal(asked, own)) {
        com_add_ref(object);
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
    data_object *d = (data_object *)CoTaskMemAlloc(sizeof(data_object));
    if (!d) return nullptr;
    d->head.methods = &DATA_OBJECT_METHODS;
    d->head.count = 1;
    d->formats = nullptr;
    d->media = nullptr;
    d->entries = 0;
    return (IDataObject *)d;
}

uint32_t _data_object_entry_count(IDataObject *data)
{
    return ((data_object *)data)->entries;
}

int32_t _com_object_count(void *object)
{
    return ((com_object *)object)->count;
}

HRESULT _shell_folder_wrapper_create_from(HGLOBAL hdrop, HGLOBAL idlist, UINT idlist_format,
                                          IShellFolder **out)
{
    *out = nullptr;
    IShellFolder *desktop = nullptr;
    IDataObject *data = nullptr;
    wrapper *w = nullptr;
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
            w = (wrapper *)CoTaskMemAlloc(sizeof(wrapper));
        }
    }
    if (!w) {
        if (hdrop) GlobalFree(hdrop);
        if (idlist) GlobalFree(idlist);
        if (data) data->Release();
        if (desktop) desktop->Release();
        return E_OUTOFMEMORY;
    }
    w->head.methods = &WRAPPER_METHODS;
    w->head.count = 1;
    w->desktop = desktop;
    w->data = data;
    *out = (IShellFolder *)w;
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
