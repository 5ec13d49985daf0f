// The program's data object, format enumerator and shell folder wrapper, called through the
// interface pointers the shell would use, so that every method sits in its slot.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>
#include <string>

#include "support/harness.h"
#include "window/com_object_internal.h"

namespace com_object_test {

namespace {

// Copies the bytes into a movable global block, the kind a TYMED_HGLOBAL medium carries. The
// caller owns the result until a data object or wrapper takes it over. The strings passed here are
// not empty, which matters because a movable block of size zero has no memory to lock.
HGLOBAL global_of(const std::string &bytes)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

// Takes the length from GlobalSize, not from a terminator, so a comparison covers the whole block.
// The block stays the caller's to free.
std::string bytes_of(HGLOBAL g)
{
    std::string s((const char *)GlobalLock(g), GlobalSize(g));
    GlobalUnlock(g);
    return s;
}

// The defaults ask for the whole content (lindex -1) in a global block. FORMATETC puts the aspect
// before lindex, while the parameters here put lindex first, so the order in the braces matters.
FORMATETC format(CLIPFORMAT cf, DWORD tymed = TYMED_HGLOBAL, LONG lindex = -1,
                 DWORD aspect = DVASPECT_CONTENT)
{
    return {cf, nullptr, aspect, lindex, tymed};
}

// Stores a block with fRelease TRUE, so on success the data object owns it and only a refused
// block is freed here. The tymed argument goes into the format alone: the medium is a global block
// even when the format says TYMED_ISTREAM, which is enough for tests that only query the entry.
HRESULT store(IDataObject *d, CLIPFORMAT cf, const std::string &bytes, DWORD tymed = TYMED_HGLOBAL)
{
    FORMATETC f = format(cf, tymed);
    STGMEDIUM m = {};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = global_of(bytes);
    HRESULT hr = d->SetData(&f, &m, TRUE);
    if (FAILED(hr)) GlobalFree(m.hGlobal);
    return hr;
}

// An IUnknown that counts its releases: the owner of a medium the data object must hand back.
class ReleaseCounter : public IUnknown {
public:
    // The counter lives on the test's stack, so Release only counts and never deletes. The values
    // AddRef and Release return are fixed and say nothing about real references.
    int releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        releases++;
        return 1;
    }
};

// Lies in the range used for registered formats (0xC000 to 0xFFFF), so it cannot equal a
// predefined one such as CF_HDROP. The tests only store and compare it, so no name is registered.
constexpr CLIPFORMAT OTHER = 0xC123;

}  // namespace

// The two lookups apply different rules: GetData minds lindex but not the aspect, while
// QueryGetData minds the aspect but not lindex. The table holds a case for each difference.
TEST(ComObjects, DataObjectAnswersGetDataAndQueryGetDataByItsEntries)
{
    IDataObject *d = _data_object_create();
    ASSERT_NE(d, nullptr);
    FORMATETC hdrop = format(CF_HDROP);
    EXPECT_EQ(d->QueryGetData(&hdrop), DV_E_TYMED);  // nothing held
    ASSERT_EQ(store(d, CF_HDROP, "first"), S_OK);
    // A second entry of the same format does not replace the first. Both are kept, which makes the
    // count below 3, and GetData answers with the earlier one.
    ASSERT_EQ(store(d, CF_HDROP, "second"), S_OK);
    ASSERT_EQ(store(d, OTHER, "other"), S_OK);
    EXPECT_EQ(_data_object_entry_count(d), 3u);

    struct Case {
        const char *name;
        FORMATETC asked;
        HRESULT get, query;
        const char *bytes;  // of a successful GetData
    };
    // On a miss GetData has one error for every reason, while QueryGetData names the part that
    // failed. CF_TEXT as a global gives DV_E_CLIPFORMAT here because the last entry, OTHER, is a
    // global too; the same question gives DV_E_TYMED further down, once a stream entry is last.
    const Case cases[] = {
        {"stream only", format(CF_HDROP, TYMED_ISTREAM), DV_E_FORMATETC, DV_E_TYMED, nullptr},
        {"global or stream gives the first entry", format(CF_HDROP, TYMED_HGLOBAL | TYMED_ISTREAM), S_OK,
         S_OK, "first"},
        {"lindex 0 finds nothing", format(CF_HDROP, TYMED_HGLOBAL, 0), DV_E_FORMATETC, S_OK, nullptr},
        {"format not held, last entry a global", format(CF_TEXT), DV_E_FORMATETC, DV_E_CLIPFORMAT, nullptr},
        {"icon aspect", format(CF_HDROP, TYMED_HGLOBAL, -1, DVASPECT_ICON), S_OK, DV_E_DVASPECT, "first"},
        {"third entry", format(OTHER), S_OK, S_OK, "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FORMATETC asked = c.asked;
        STGMEDIUM m = {};
        // A handle that is not null, so the check in the else branch shows that a failed GetData
        // clears the medium.
        m.hGlobal = (HGLOBAL)1;
        EXPECT_EQ(d->GetData(&asked, &m), c.get);
        if (c.get == S_OK) {
            EXPECT_EQ(m.tymed, (DWORD)TYMED_HGLOBAL);
            EXPECT_EQ(bytes_of(m.hGlobal), c.bytes);
            // Releasing the returned medium must leave the stored entry intact, since a later case
            // reads "first" again.
            ReleaseStgMedium(&m);
        } else {
            EXPECT_EQ(m.hGlobal, nullptr);
        }
        EXPECT_EQ(d->QueryGetData(&asked), c.query);
    }
    EXPECT_EQ(d->GetData(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(d->QueryGetData(nullptr), E_INVALIDARG);

    // After an entry of another medium, a format it lacks is a medium mismatch.
    ASSERT_EQ(store(d, OTHER + 1, "stream", TYMED_ISTREAM), S_OK);
    FORMATETC text = format(CF_TEXT);
    EXPECT_EQ(d->QueryGetData(&text), DV_E_TYMED);

    FORMATETC out;
    EXPECT_EQ(d->GetCanonicalFormatEtc(&text, &out), DATA_S_SAMEFORMATETC);
    EXPECT_EQ(d->GetCanonicalFormatEtc(&text, nullptr), E_INVALIDARG);
    STGMEDIUM here = {};
    EXPECT_EQ(d->GetDataHere(&text, &here), E_NOTIMPL);
    DWORD connection = 0;
    EXPECT_EQ(d->DAdvise(&text, 0, nullptr, &connection), E_NOTIMPL);
    EXPECT_EQ(d->DUnadvise(0), E_NOTIMPL);
    IEnumSTATDATA *advise = nullptr;
    EXPECT_EQ(d->EnumDAdvise(&advise), E_NOTIMPL);
    // Zero shows that none of the calls above left a reference behind.
    EXPECT_EQ(d->Release(), 0u);
}

// The data object keeps the medium it is given and makes no copy, so it accepts one only with
// fRelease TRUE. A refused call takes nothing over.
TEST(ComObjects, SetDataTakesOnlyMediaItMayOwnAndReleasesThemAtTheEnd)
{
    IDataObject *d = _data_object_create();
    FORMATETC f = format(CF_HDROP);
    STGMEDIUM m = {};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = global_of("kept by the caller");
    EXPECT_EQ(d->SetData(&f, &m, FALSE), E_INVALIDARG);
    EXPECT_EQ(d->SetData(nullptr, &m, TRUE), E_INVALIDARG);
    EXPECT_EQ(d->SetData(&f, nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(_data_object_entry_count(d), 0u);
    // All three calls were refused, so the block still belongs to the test.
    GlobalFree(m.hGlobal);

    ReleaseCounter owner;
    m.hGlobal = global_of("owned elsewhere");
    // With pUnkForRelease set, ReleaseStgMedium calls Release on that object and does not free the
    // global block. The counter therefore shows exactly when the data object lets go of its
    // medium.
    m.pUnkForRelease = &owner;
    ASSERT_EQ(d->SetData(&f, &m, TRUE), S_OK);
    IUnknown *unknown = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, (void **)&unknown), S_OK);
    // COM identity: asking for IUnknown gives the same pointer, with one more reference, hence the
    // count of 2.
    EXPECT_EQ(unknown, (IUnknown *)d);
    EXPECT_EQ(_com_object_count(d), 2);
    // Starts as a non-null value to show that a failed QueryInterface sets the pointer to null.
    IShellFolder *not_one = (IShellFolder *)1;
    EXPECT_EQ(d->QueryInterface(IID_IShellFolder, (void **)&not_one), E_NOINTERFACE);
    EXPECT_EQ(not_one, nullptr);
    EXPECT_EQ(unknown->Release(), 1u);
    // One reference is left, so the data object is alive and must still hold the medium.
    EXPECT_EQ(owner.releases, 0);
    EXPECT_EQ(d->Release(), 0u);
    EXPECT_EQ(owner.releases, 1);
    GlobalFree(m.hGlobal);  // the owner's to free, as ReleaseStgMedium left it alone
}

TEST(ComObjects, FormatEnumeratorStepsThroughACopyOfTheFormats)
{
    IDataObject *d = _data_object_create();
    ASSERT_EQ(store(d, CF_HDROP, "a"), S_OK);
    ASSERT_EQ(store(d, OTHER, "b"), S_OK);
    ASSERT_EQ(store(d, CF_UNICODETEXT, "c"), S_OK);

    // Not null at first, so the check below shows that the refused direction clears it.
    IEnumFORMATETC *e = (IEnumFORMATETC *)1;
    EXPECT_EQ(d->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(d->EnumFormatEtc(DATADIR_GET, nullptr), E_POINTER);
    ASSERT_EQ(d->EnumFormatEtc(DATADIR_GET, &e), S_OK);
    // What is added later is not in an enumerator made before.
    ASSERT_EQ(store(d, CF_TEXT, "d"), S_OK);

    FORMATETC got[5] = {};
    // A value no call here can return, so a count left unwritten would be noticed.
    ULONG fetched = 9;
    EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].cfFormat, CF_HDROP);
    // The original has passed CF_HDROP, so the clone must start at position 1, the OTHER entry.
    IEnumFORMATETC *clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(e->Clone(nullptr), E_INVALIDARG);
    // Five are asked for and two are left, so the call gives S_FALSE but still delivers both. Only
    // the first two elements of the array are new; the rest must not be read.
    EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cfFormat, OTHER);
    EXPECT_EQ(got[1].cfFormat, CF_UNICODETEXT);
    EXPECT_EQ(got[1].tymed, (DWORD)TYMED_HGLOBAL);
    EXPECT_EQ(got[1].lindex, -1);
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Next(1, nullptr, &fetched), E_INVALIDARG);

    // The clone stands where the original stood when it was made.
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0].cfFormat, OTHER);
    // The clone goes from position 2 to 3, the end, so the next Skip falls short with S_FALSE.
    // After Reset, Skip(2) leads to position 2, which is CF_UNICODETEXT.
    EXPECT_EQ(clone->Skip(1), S_OK);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(2), S_OK);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);

    IEnumFORMATETC *same = nullptr;
    ASSERT_EQ(clone->QueryInterface(IID_IEnumFORMATETC, (void **)&same), S_OK);
    EXPECT_EQ(same, clone);
    EXPECT_EQ(same->Release(), 1u);
    // The clone reaches zero while the original is still held, so each enumerator has its own
    // reference count.
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(e->Release(), 0u);
    EXPECT_EQ(d->Release(), 0u);
}

TEST(ComObjects, WrapperHandsOutTheDataObjectAndForwardsTheRestToTheDesktop)
{
    IShellFolder *w = nullptr;
    // The number is assigned at run time, so the checks below compare with this variable and not
    // with a constant.
    UINT idlist_format = RegisterClipboardFormatW(L"Shell IDList Array");
    // Both blocks are handed over with this call; the test does not free them afterwards.
    ASSERT_EQ(_shell_folder_wrapper_create_from(global_of("drop"), global_of("ids"), idlist_format, &w),
              S_OK);
    IShellFolder *desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);

    // Asked for itself, the wrapper answers the desktop folder.
    IShellFolder *asked = nullptr;
    ASSERT_EQ(w->QueryInterface(IID_IShellFolder, (void **)&asked), S_OK);
    EXPECT_NE((void *)asked, (void *)w);
    EXPECT_EQ(asked, desktop);
    asked->Release();
    // The reference given out above was on the desktop folder, so the wrapper's own count has not
    // moved.
    EXPECT_EQ(_com_object_count(w), 1);

    // The data object, whatever items are named; CF_HDROP first, then the IDList array.
    for (UINT count : {0u, 3u}) {
        IDataObject *data = nullptr;
        // Three items with a null array would be unusable to a folder that reads them, so success
        // shows that the arguments are ignored. The second pass also shows that the data object
        // can be had again after the first pass released it.
        ASSERT_EQ(w->GetUIObjectOf(nullptr, count, nullptr, IID_IDataObject, nullptr, (void **)&data), S_OK);
        IEnumFORMATETC *e = nullptr;
        ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &e), S_OK);
        FORMATETC got[3];
        ULONG fetched = 0;
        // Asking for three and getting S_FALSE with two proves that there is no third format.
        EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 2u);
        EXPECT_EQ(got[0].cfFormat, CF_HDROP);
        EXPECT_EQ(got[1].cfFormat, idlist_format);
        e->Release();
        FORMATETC f = format((CLIPFORMAT)idlist_format);
        STGMEDIUM m = {};
        ASSERT_EQ(data->GetData(&f, &m), S_OK);
        EXPECT_EQ(bytes_of(m.hGlobal), "ids");
        ReleaseStgMedium(&m);
        data->Release();
    }

    // Everything else is the desktop's answer.
    TempDir dir;
    std::wstring path = dir.wpath();
    ITEMIDLIST *mine = nullptr, *theirs = nullptr;
    ASSERT_EQ(w->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &mine, nullptr), S_OK);
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &theirs, nullptr), S_OK);
    // CompareIDs returns the order in the code part of the HRESULT, so S_OK means the two lists
    // name the same item.
    EXPECT_EQ(desktop->CompareIDs(0, mine, theirs), S_OK);
    EXPECT_EQ(w->CompareIDs(0, mine, theirs), S_OK);
    std::wstring missing = path + L"\\missing";
    ITEMIDLIST *none = nullptr;
    EXPECT_EQ(w->ParseDisplayName(nullptr, nullptr, missing.data(), nullptr, &none, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    STRRET name = {};
    ASSERT_EQ(w->GetDisplayNameOf(mine, SHGDN_FORPARSING, &name), S_OK);
    wchar_t *text = nullptr;
    // A STRRET can hold a pointer, an offset into the item list or a character array. StrRetToStrW
    // needs the list for the offset form and returns a string to be freed with CoTaskMemFree.
    ASSERT_EQ(StrRetToStrW(&name, mine, &text), S_OK);
    EXPECT_EQ(_wcsicmp(text, path.c_str()), 0);
    CoTaskMemFree(text);
    IShellFolder *bound = nullptr;
    ASSERT_EQ(w->BindToObject(mine, nullptr, IID_IShellFolder, (void **)&bound), S_OK);
    bound->Release();
    CoTaskMemFree(mine);
    CoTaskMemFree(theirs);
    // None of the forwarded calls may have kept a reference to the wrapper.
    EXPECT_EQ(w->Release(), 0u);
    desktop->Release();
}

// A null handle is what a failed allocation leaves, so either block missing gives E_OUTOFMEMORY
// and a null result, never a wrapper with only one format.
TEST(ComObjects, WrapperWithoutItsFormatsIsNotMade)
{
    IShellFolder *w = (IShellFolder *)1;
    EXPECT_EQ(_shell_folder_wrapper_create_from(nullptr, global_of("ids"), CF_TEXT, &w), E_OUTOFMEMORY);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(_shell_folder_wrapper_create_from(global_of("drop"), nullptr, CF_TEXT, &w), E_OUTOFMEMORY);
    EXPECT_EQ(w, nullptr);
}

}  // namespace com_object_test
