#pragma once
// Stand-ins for the shell's thumbnail source and its jumbo and extra-large image lists, which under
// Wine answer a 1x1 black picture for every file and never an overlay. They are written from what
// the thumbnail code expects of the shell: an item's image factory that answers a bitmap of the
// asked-for or any other size, and image lists that draw icons at their own size or stretched.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "os/os_init.h"
#include "support/harness.h"

// What a fixture's bitmap holds.
enum class FixturePixels {
    solid,       // every pixel 0xFF3366CC (opaque)
    alpha_zero,  // colour 0x3366CC, alpha 0 everywhere
    ramp,        // alpha rising from 0 to 255 along x, colour 0x3366CC
    left_right,  // opaque; left half red, right half blue (tells a mirror from the original)
};

struct ThumbnailFixture {
    int width, height;
    FixturePixels pixels = FixturePixels::solid;
    int bits = 32;      // 1: a monochrome bitmap
    bool fail = false;  // GetImage fails
};

// Answers the image factory for the paths of registered fixture names; other paths go to the
// real shell. Records each asked size and each fetched name, and can hold fetches until the test
// lets them go, to show what the program does while a fetch is pending.
class ThumbnailSource {
public:
    ThumbnailSource();
    ~ThumbnailSource();
    ThumbnailSource(const ThumbnailSource &) = delete;
    ThumbnailSource &operator=(const ThumbnailSource &) = delete;

    void add(const std::string &name, const ThumbnailFixture &fixture) { fixtures_[name] = fixture; }
    // Sizes asked of the factory, in order.
    std::vector<SIZE> asked() const;
    int loads(const std::string &name) const;
    // Fixture names fetched, in the order the fetches began.
    std::vector<std::string> fetched() const;
    // The most fetches that were pending at once.
    int most_pending() const;

    // From now on each fetch signals began() and then waits until release().
    void hold();
    // Lets every held fetch, and every later one, go on.
    void release();
    // Signalled when a held fetch has begun (auto-reset: one wait per fetch).
    HANDLE began() const { return began_; }

    static ThumbnailSource *current;
    std::map<std::string, ThumbnailFixture> fixtures_;
    std::map<std::string, int> loads_;
    std::vector<SIZE> asked_;
    std::vector<std::string> fetched_;
    int pending_ = 0, most_pending_ = 0;
    bool holding_ = false;
    HANDLE began_, released_;
    mutable CRITICAL_SECTION lock_;

private:
    EntryOverride<decltype(os_SHCreateItemFromIDList)> override_;
};

// The fixture's bitmap, as the stand-in factory hands it over (a DIB section, or a 1-bpp bitmap).
HBITMAP thumbnail_fixture_bitmap(const ThumbnailFixture &fixture);
// The fixture's pixel at (x, y), 0xAARRGGBB as a 32-bit DIB holds it.
uint32_t thumbnail_fixture_pixel(const ThumbnailFixture &fixture, int x, int y);

// How a stand-in list draws one icon.
struct IconFixture {
    uint32_t colour = 0xFF20A040;  // 0xAARRGGBB of the icon's opaque pixels
    bool differs_at_zero = false;  // a draw at cx = cy = 0 looks different from the sized one
    bool fail_draw = false;
    bool brighter_over_black = false;  // draws 255 over black and 0 over white
    int overlay_image = -1;            // GetOverlayImage's answer for overlay number 1; -1 fails
};

// Stand-in jumbo (64x64 here, so tests stay small) and extra-large (48x48) lists: each icon fills
// its square but for a transparent one-pixel border, drawn at the size asked.
class ImageListStandIn {
public:
    ImageListStandIn(bool jumbo, bool extra_large);
    ~ImageListStandIn();
    ImageListStandIn(const ImageListStandIn &) = delete;
    ImageListStandIn &operator=(const ImageListStandIn &) = delete;

    void icon(int index, const IconFixture &fixture) { icons_[index] = fixture; }
    // Lists alive (created and not yet released by the program).
    int alive() const { return alive_; }
    int draws() const { return draws_; }

    static constexpr int jumbo_size = 64, extra_large_size = 48;
    static ImageListStandIn *current;
    std::map<int, IconFixture> icons_;
    std::atomic<int> alive_{0}, draws_{0};
    bool jumbo_, extra_large_;

private:
    EntryOverride<decltype(os_SHGetImageList)> override_;
};
