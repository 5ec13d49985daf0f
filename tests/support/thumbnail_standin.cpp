#include "support/thumbnail_standin.h"

#include <commctrl.h>
#include <commoncontrols.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>

ThumbnailSource *ThumbnailSource::current = nullptr;
ImageListStandIn *ImageListStandIn::current = nullptr;

namespace {

decltype(os_SHCreateItemFromIDList) real_create_item = nullptr;
decltype(os_SHGetImageList) real_get_image_list = nullptr;
const IID iid_image_list = {0x46eb5926, 0x582e, 0x4017, {0x9f, 0xdf, 0xe8, 0x99, 0x8d, 0xaa, 0x09, 0x50}};

class Factory final : public IShellItemImageFactory {
public:
    // Copies the name and the fixture, so a later add() under the same name leaves this object's
    // answer as it was.
    Factory(const std::string &name, const ThumbnailFixture &fixture) : name_(name), fixture_(fixture) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IShellItemImageFactory) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because refs_ is gone once the object has deleted itself.
        LONG left = InterlockedDecrement(&refs_);
        if (!left) delete this;
        return (ULONG)left;
    }
    HRESULT STDMETHODCALLTYPE GetImage(SIZE size, SIIGBF, HBITMAP *out) override
    {
        ThumbnailSource *source = ThumbnailSource::current;
        // Fetches may run on several threads, so the records change under the lock. It is left
        // before the wait below; otherwise release() could not get in to end the hold.
        EnterCriticalSection(&source->lock_);
        source->asked_.push_back(size);
        source->loads_[name_]++;
        source->fetched_.push_back(name_);
        // Counts this fetch before taking the maximum: two overlapping fetches raise pending_ to 1
        // and then 2, and most_pending_ stays 2 after both have ended.
        source->most_pending_ = std::max(source->most_pending_, ++source->pending_);
        bool hold = source->holding_;
        LeaveCriticalSection(&source->lock_);
        if (hold) {
            SetEvent(source->began_);
            // Generous beside the few steps a test takes between hold and release, and short of the
            // case's time limit: a fetch the program waits for wrongly fails the case's checks.
            WaitForSingleObject(source->released_, 30000);
        }
        *out = nullptr;
        // A failing fixture has by now been recorded and held like a good one. On either error
        // *out stays null; on success the caller owns the bitmap.
        HRESULT result = S_OK;
        if (fixture_.fail)
            result = E_FAIL;
        else if (!(*out = thumbnail_fixture_bitmap(fixture_)))
            result = E_OUTOFMEMORY;
        EnterCriticalSection(&source->lock_);
        source->pending_--;
        LeaveCriticalSection(&source->lock_);
        return result;
    }

private:
    // Starts at 1 for the caller that receives the new object, so create_item needs no AddRef.
    LONG refs_ = 1;
    std::string name_;
    ThumbnailFixture fixture_;
};

HRESULT WINAPI create_item(PCIDLIST_ABSOLUTE list, REFIID iid, void **out)
{
    wchar_t path[MAX_PATH];
    ThumbnailSource *source = ThumbnailSource::current;
    // Without a source, for another interface or for an item with no file system path, the request
    // falls through to the real function.
    if (source && iid == IID_IShellItemImageFactory && SHGetPathFromIDListW(list, path)) {
        const wchar_t *name = wcsrchr(path, L'\\');
        // Only the last path component is matched: C:\a\b.png is looked up as b.png, whatever its
        // folder.
        name = name ? name + 1 : path;
        // One UTF-16 unit takes at most three bytes in UTF-8, so the longest name fits with its
        // terminator.
        char utf8[MAX_PATH * 3];
        WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof(utf8), nullptr, nullptr);
        auto found = source->fixtures_.find(utf8);
        if (found != source->fixtures_.end()) {
            *out = static_cast<IShellItemImageFactory *>(new Factory(utf8, found->second));
            return S_OK;
        }
    }
    return real_create_item(list, iid, out);
}

class ListStandIn final : public IImageList {
public:
    ListStandIn(int size) : size_(size) { ImageListStandIn::current->alive_++; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == iid_image_list) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = --refs_;
        if (!left) {
            // The program may release a list after its owner is gone; the count is then skipped
            // and the list still deletes itself.
            if (ImageListStandIn::current) ImageListStandIn::current->alive_--;
            delete this;
        }
        return (ULONG)left;
    }
    HRESULT STDMETHODCALLTYPE Draw(IMAGELISTDRAWPARAMS *p) override
    {
        ImageListStandIn *owner = ImageListStandIn::current;
        owner->draws_++;
        // An index without a registered fixture is drawn with the IconFixture defaults rather than
        // failing.
        IconFixture icon;
        auto found = owner->icons_.find(p->i);
        if (found != owner->icons_.end()) icon = found->second;
        if (icon.fail_draw) return E_FAIL;
        // A zero width or height means the list's own size, so a 48 list asked for 0 by 0 draws 48
        // by 48.
        int cx = p->cx ? p->cx : size_, cy = p->cy ? p->cy : size_;
        uint32_t colour = icon.colour;
        // Inverts the colour and keeps the top byte: 0xFF20A040 becomes 0xFFDF5FBF.
        if (icon.differs_at_zero && !p->cx) colour ^= 0x00FFFFFF;
        // Has to be read before FillRect covers it; the offset of 1 lands on the first pixel
        // inside the border.
        COLORREF under = GetPixel(p->hdcDst, p->x + 1, p->y + 1);
        if (icon.brighter_over_black) colour = under == RGB(0, 0, 0) ? 0xFFFFFFFF : 0xFF000000;
        HBRUSH brush = CreateSolidBrush(RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
        // FillRect leaves out the right and bottom edges: at x = 0 and cx = 48 it fills columns 1
        // to 46, and columns 0 and 47 keep the background.
        RECT r = {p->x + 1, p->y + 1, p->x + cx - 1, p->y + cy - 1};
        FillRect(p->hdcDst, &r, brush);
        DeleteObject(brush);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIconSize(int *cx, int *cy) override
    {
        *cx = *cy = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOverlayImage(int overlay, int *index) override
    {
        // Walks the icons in index order, so the first one with a non-negative overlay_image
        // decides the answer.
        for (auto &[i, icon] : ImageListStandIn::current->icons_)
            if (overlay == 1 && icon.overlay_image >= 0) {
                *index = icon.overlay_image;
                return S_OK;
            }
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Add(HBITMAP, HBITMAP, int *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReplaceIcon(int, HICON, int *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOverlayImage(int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Replace(int, HBITMAP, HBITMAP) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddMasked(HBITMAP, COLORREF, int *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Remove(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIcon(int, UINT, HICON *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImageInfo(int, IMAGEINFO *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Copy(int, IUnknown *, int, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Merge(int, IUnknown *, int, int, int, REFIID, void **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Clone(REFIID, void **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImageRect(int, RECT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconSize(int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImageCount(int *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetImageCount(UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBkColor(COLORREF, COLORREF *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBkColor(COLORREF *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginDrag(int, int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndDrag() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DragEnter(HWND, int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DragLeave(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DragMove(int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDragCursorImage(IUnknown *, int, int, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DragShowNolock(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDragImage(POINT *, POINT *, REFIID, void **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemFlags(int, DWORD *) override { return E_NOTIMPL; }

private:
    LONG refs_ = 1;
    int size_;
};

HRESULT WINAPI get_image_list(int which, REFIID iid, void **out)
{
    ImageListStandIn *owner = ImageListStandIn::current;
    *out = nullptr;
    // *out is already null here and also serves as the result flag: it stays null when the size
    // asked for was not enabled, which gives E_FAIL.
    if (iid != iid_image_list) return E_NOINTERFACE;
    if (which == SHIL_JUMBO && owner->jumbo_) *out = static_cast<IImageList *>(new ListStandIn(64));
    if (which == SHIL_EXTRALARGE && owner->extra_large_)
        *out = static_cast<IImageList *>(new ListStandIn(48));
    return *out ? S_OK : E_FAIL;
}

// Runs while the override's constructor arguments are evaluated, so *keep holds the old entry
// before the override can replace it. It returns the slot itself, not a copy, for the override to
// work on.
template <typename Fn> Fn &saved(Fn &slot, Fn *keep)
{
    *keep = slot;
    return slot;
}

}  // namespace

ThumbnailSource::ThumbnailSource()
    : override_(saved(os_SHCreateItemFromIDList, &real_create_item), create_item)
{
    InitializeCriticalSection(&lock_);
    // Auto-reset, so one wait consumes one signal; released_ is manual-reset and starts set, so it
    // lets every waiting fetch through until hold() resets it.
    began_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    released_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Set last, once the lock and events exist: while it is null, create_item forwards to the real
    // function.
    current = this;
}

ThumbnailSource::~ThumbnailSource()
{
    // Wakes held fetches before their event is closed. GetImage takes the lock again after its
    // wait, so fetches must have returned before the lock is deleted.
    release();
    current = nullptr;
    CloseHandle(began_);
    CloseHandle(released_);
    DeleteCriticalSection(&lock_);
}

void ThumbnailSource::hold()
{
    // The flag and the event change together under the lock, so a fetch that reads holding_ as
    // true cannot find released_ still set from before the hold.
    EnterCriticalSection(&lock_);
    holding_ = true;
    ResetEvent(released_);
    LeaveCriticalSection(&lock_);
}

void ThumbnailSource::release()
{
    EnterCriticalSection(&lock_);
    holding_ = false;
    SetEvent(released_);
    LeaveCriticalSection(&lock_);
}

std::vector<std::string> ThumbnailSource::fetched() const
{
    EnterCriticalSection(&lock_);
    std::vector<std::string> copy = fetched_;
    LeaveCriticalSection(&lock_);
    return copy;
}

int ThumbnailSource::most_pending() const
{
    EnterCriticalSection(&lock_);
    int n = most_pending_;
    LeaveCriticalSection(&lock_);
    return n;
}

std::vector<SIZE> ThumbnailSource::asked() const
{
    EnterCriticalSection(&lock_);
    std::vector<SIZE> copy = asked_;
    LeaveCriticalSection(&lock_);
    return copy;
}

int ThumbnailSource::loads(const std::string &name) const
{
    EnterCriticalSection(&lock_);
    auto found = loads_.find(name);
    // A name that was never fetched counts as 0, and the lookup adds no entry.
    int n = found == loads_.end() ? 0 : found->second;
    LeaveCriticalSection(&lock_);
    return n;
}

uint32_t thumbnail_fixture_pixel(const ThumbnailFixture &fixture, int x, int)
{
    switch (fixture.pixels) {
    case FixturePixels::solid: return 0xFF3366CC;
    case FixturePixels::alpha_zero: return 0x003366CC;
    // With width 5, x = 0, 2 and 4 give alpha 0, 127 and 255. The max keeps a width of 1 from
    // dividing by zero.
    case FixturePixels::ramp: return (uint32_t)(x * 255 / std::max(fixture.width - 1, 1)) << 24 | 0x3366CC;
    // An odd width gives the middle column to blue: with width 5, columns 0 and 1 are red.
    case FixturePixels::left_right: return x < fixture.width / 2 ? 0xFFFF0000 : 0xFF0000FF;
    }
    return 0;
}

HBITMAP thumbnail_fixture_bitmap(const ThumbnailFixture &fixture)
{
    // No initial bits are passed, so the contents are undefined and fixture.pixels plays no part.
    if (fixture.bits == 1) return CreateBitmap(fixture.width, fixture.height, 1, 1, nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = fixture.width;
    // A negative height makes the rows run top-down, so the first pixel written is the top left
    // one.
    info.bmiHeader.biHeight = -fixture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    // Rows of 32-bit pixels have no padding, so one running pointer covers the whole bitmap.
    uint32_t *p = (uint32_t *)bits;
    for (int y = 0; y < fixture.height; y++)
        for (int x = 0; x < fixture.width; x++) *p++ = thumbnail_fixture_pixel(fixture, x, y);
    return bitmap;
}

ImageListStandIn::ImageListStandIn(bool jumbo, bool extra_large)
    : jumbo_(jumbo), extra_large_(extra_large),
      override_(saved(os_SHGetImageList, &real_get_image_list), get_image_list)
{
    current = this;
}

ImageListStandIn::~ImageListStandIn()
{
    current = nullptr;
}
