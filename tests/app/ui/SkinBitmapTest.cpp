/*
 * Checks how bitmap files are read into memory and how a key colour becomes a region of visible
 * pixels. The tests build BMP bytes from a BmpSpec, load them and compare pixels or runs, where a
 * run is the left edge, the row and the right edge, which is not included. What the key is
 * compared with depends on the depth, so the tests go through 8, 16, 24 and 32 bits separately.
 * Damaged input has to leave the bitmap empty but still usable.
 */
#include "app/ui/SkinBitmap.h"

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/app/ui/BmpFixture.h"
#include "tests/support/TempDir.h"

namespace
{

constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF;
constexpr COLORREF KEY_RED = 0x000000FF; // 0x00BBGGRR

// A 6x4 picture: red corners cut out, green elsewhere, a blue pixel to prove row order.
uint32_t Picture(int x, int y)
{
    if ((x == 0 || x == 5) && (y == 0 || y == 3))
        return RED;
    if (x == 2 && y == 0)
        return BLUE;
    return GREEN;
}

std::unique_ptr<CSkinBitmap> Loaded(const BmpSpec& spec)
{
    const auto bytes = MakeBmp(spec);
    auto bitmap = std::make_unique<CSkinBitmap>();
    EXPECT_TRUE(bitmap->LoadFromMemory(bytes.data(), bytes.size()));
    return bitmap;
}

// The same picture at any depth and in either row order, so that differences in the result come
// from the storage alone.
BmpSpec PictureSpec(int bits, bool topDown)
{
    BmpSpec s;
    s.width = 6;
    s.height = 4;
    s.bitCount = bits;
    s.topDown = topDown;
    s.pixel = Picture;
    return s;
}

} // namespace

TEST(SkinBitmap, TopDownAndBottomUpGiveTheSamePixelsAndRegion)
{
    for (int bits : {24, 32})
    {
        SCOPED_TRACE(bits);
        const auto upBytes = MakeBmp(PictureSpec(bits, false));
        const auto downBytes = MakeBmp(PictureSpec(bits, true));
        CSkinBitmap up, down;
        ASSERT_TRUE(up.LoadFromMemory(upBytes.data(), upBytes.size()));
        ASSERT_TRUE(down.LoadFromMemory(downBytes.data(), downBytes.size()));
        EXPECT_TRUE(up.WasBottomUp());
        EXPECT_FALSE(down.WasBottomUp());
        EXPECT_EQ(down.Height(), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(up.PixelRgb(x, y), down.PixelRgb(x, y)) << x << "," << y;
        // Comparing the two bitmaps would not notice if both were upside down. The single blue
        // pixel in the top row settles it.
        EXPECT_EQ(up.PixelRgb(2, 0), BLUE);

        const COLORREF key = bits == 24 ? KEY_RED : RED; // 32 bits compare the stored value
        ASSERT_TRUE(up.MakeRegion(key));
        ASSERT_TRUE(down.MakeRegion(key));
        EXPECT_EQ(up.GetRuns(), down.GetRuns());
        // The cut corners shorten the first and last rows to columns 1 to 4, written as 1 and 5.
        // The blue pixel is not the key and stays inside its run.
        const std::vector<SkinRun> expected = {{1, 0, 5}, {0, 1, 6}, {0, 2, 6}, {1, 3, 5}};
        EXPECT_EQ(up.GetRuns(), expected);
    }
}

TEST(SkinBitmap, KeyedRegionsCutExactlyTheKeyPixels)
{
    struct Case
    {
        const char* name;
        std::function<uint32_t(int, int)> pixel;
        std::vector<SkinRun> runs;
    };
    // Only exact matches are cut at this depth: 0xFE0000 differs from the key by one step of red
    // and stays. Rows without visible pixels add no run, so an all-key picture gives an empty
    // list.
    const Case cases[] = {
        {"no key pixel: one full run per row", [](int, int) { return GREEN; }, {{0, 0, 3}, {0, 1, 3}}},
        {"all key: empty region", [](int, int) { return RED; }, {}},
        {"key in the middle splits the row",
         [](int x, int) { return x == 1 ? RED : WHITE; },
         {{0, 0, 1}, {2, 0, 3}, {0, 1, 1}, {2, 1, 3}}},
        {"near-red is kept", [](int x, int) { return x == 0 ? 0xFE0000u : RED; }, {{0, 0, 1}, {0, 1, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BmpSpec s;
        s.width = 3;
        s.height = 2;
        s.pixel = c.pixel;
        auto loaded = Loaded(s);
        CSkinBitmap& bitmap = *loaded;
        ASSERT_TRUE(bitmap.MakeRegion(KEY_RED));
        EXPECT_EQ(bitmap.GetRuns(), c.runs);
        EXPECT_EQ(bitmap.GetRegion()->IsEmpty(), c.runs.empty());
    }
}

TEST(SkinBitmap, EightBitPaletteChoosesTransparentIndices)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> palette;
        std::vector<SkinRun> runs; // the row holds indices 0, 1, 2, 3
    };
    // With a palette the key selects indices. Red stands at 1 and 3, so both are cut and 0 and 2
    // remain. In the second case 0 and 2 are equally near to red, but only 0 is cut, leaving one
    // run from 1 to 4.
    const Case cases[] = {
        {"key twice: both entries cut", {WHITE, RED, GREEN, RED}, {{0, 0, 1}, {2, 0, 3}}},
        {"no exact key: only the first nearest entry", {0xF00000, GREEN, 0xF00000, WHITE}, {{1, 0, 4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BmpSpec s;
        s.width = 4;
        s.height = 1;
        s.bitCount = 8;
        s.palette = c.palette;
        s.pixel = [](int x, int) { return static_cast<uint32_t>(x); };
        auto loaded = Loaded(s);
        CSkinBitmap& bitmap = *loaded;
        ASSERT_TRUE(bitmap.MakeRegion(KEY_RED));
        EXPECT_EQ(bitmap.GetRuns(), c.runs);
    }
}

TEST(SkinBitmap, SixteenBitComparesTheStoredValue)
{
    BmpSpec s;
    s.width = 3;
    s.height = 1;
    s.bitCount = 16;
    s.pixel = [](int x, int) { return x == 2 ? 0x7C00u : 0x03E0u; }; // red, green in 5-5-5
    auto loaded = Loaded(s);
    CSkinBitmap& bitmap = *loaded;
    ASSERT_TRUE(bitmap.MakeRegion(0x7C00));
    EXPECT_EQ(bitmap.GetRuns(), (std::vector<SkinRun>{{0, 0, 2}}));
    // The low 16 bits of this key equal the red pixel's value, so a key shortened to 16 bits would
    // wrongly cut it.
    ASSERT_TRUE(bitmap.MakeRegion(0x17C00)); // above 0xFFFF never matches
    EXPECT_EQ(bitmap.GetRuns(), (std::vector<SkinRun>{{0, 0, 3}}));
    // The five bits of red at their maximum, 31, must widen to the full 255 and not to 248.
    EXPECT_EQ(bitmap.PixelRgb(2, 0), RED);
}

TEST(SkinBitmap, RefusesWhatItCannotDraw)
{
    struct Case
    {
        const char* name;
        std::function<void(BmpSpec&, std::vector<uint8_t>&)> spoil;
    };
    // Each change hits one field of a valid file: byte 28 is the bit count, byte 30 the
    // compression and byte 47 the second byte of the number of palette entries, where 0x10 adds
    // 4096.
    const Case cases[] = {
        {"not BM", [](BmpSpec&, std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"RLE compressed", [](BmpSpec& s, std::vector<uint8_t>& b) { b[30] = 1; }},
        {"4 bits per pixel", [](BmpSpec&, std::vector<uint8_t>& b) { b[28] = 4; }},
        {"cut short in the rows", [](BmpSpec&, std::vector<uint8_t>& b) { b.resize(b.size() - 5); }},
        {"cut short in the header", [](BmpSpec&, std::vector<uint8_t>& b) { b.resize(30); }},
        {"more than 256 palette entries", [](BmpSpec&, std::vector<uint8_t>& b) { b[47] = 0x10; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BmpSpec s;
        s.bitCount = 8;
        s.palette = {WHITE, RED};
        auto bytes = MakeBmp(s);
        c.spoil(s, bytes);
        CSkinBitmap bitmap;
        EXPECT_FALSE(bitmap.LoadFromMemory(bytes.data(), bytes.size()));
        // The same bytes go through the stream loader as well, so both ways in have to refuse
        // them.
        std::istringstream file(std::string(bytes.begin(), bytes.end()));
        EXPECT_FALSE(bitmap.LoadFromFile(file));
        EXPECT_FALSE(bitmap.IsLoaded());
        SkinBitmapSize size;
        EXPECT_FALSE(bitmap.GetBitmap(&size));
        EXPECT_TRUE(bitmap.MakeRegion(0)); // an empty bitmap has an empty region
        EXPECT_TRUE(bitmap.GetRuns().empty());
    }
}

TEST(SkinBitmap, FileLoaderReadsLongerHeadersAndReportsSize)
{
    testsupport::TempDir dir;
    BmpSpec s = PictureSpec(24, false);
    s.headerSize = 124; // the header image editors write today
    const auto bytes = MakeBmp(s);
    testsupport::WriteFile(dir / "pic.bmp", std::string(bytes.begin(), bytes.end()));

    CSkinBitmap bitmap;
    // A failed load must not stop the same object from loading a good file afterwards.
    EXPECT_FALSE(bitmap.Load(dir / "missing.bmp"));
    ASSERT_TRUE(bitmap.Load(dir / "pic.bmp"));
    EXPECT_EQ(bitmap.PixelRgb(2, 0), BLUE);
    EXPECT_EQ(bitmap.PixelRgb(0, 0), RED);

    SkinBitmapSize size;
    ASSERT_TRUE(bitmap.GetBitmap(&size));
    EXPECT_EQ(size.width, 6);
    EXPECT_EQ(size.height, 4);
    EXPECT_EQ(size.widthBytes, 20); // 18 bytes rounded up to a multiple of 4
    EXPECT_EQ(size.bitsPixel, 24);
    // Without a buffer the call returns the size of the pixel data: 4 rows of 20 bytes, padding
    // included.
    EXPECT_EQ(bitmap.GetBits(0, nullptr), 80);
}
