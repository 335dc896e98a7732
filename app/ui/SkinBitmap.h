#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/region.h>

// A COLORREF as the skins write it: 0x00BBGGRR, red in the lowest byte.
using COLORREF = uint32_t;

// The fields of a BMP info header the skin code reads.
struct SkinBitmapInfo
{
    int32_t width = 0;
    int32_t height = 0; // always positive once loaded
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
};

// The size facts every skinned control asks of a bitmap.
struct SkinBitmapSize
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t widthBytes = 0;
    uint16_t planes = 0;
    uint16_t bitsPixel = 0;
};

// A one-pixel-high run of non-key pixels, [x0, x1) on row y (top row 0).
struct SkinRun
{
    int32_t x0;
    int32_t y;
    int32_t x1;
    bool operator==(const SkinRun&) const = default;
};

// One uncompressed BMP held as a device-independent copy (rows bottom-up, DIB stride), with a colour-key
// region and a display bitmap rebuilt when the display depth changes. Every skinned window draws through it.
class CSkinBitmap
{
public:
    CSkinBitmap() = default;
    ~CSkinBitmap() = default;
    CSkinBitmap(const CSkinBitmap&) = delete;
    CSkinBitmap& operator=(const CSkinBitmap&) = delete;

    bool Load(const std::filesystem::path& path);
    bool LoadFromFile(std::istream& file);
    // A complete BMP image in memory; the size bounds every read.
    bool LoadFromMemory(const uint8_t* image, size_t size);

    bool GetBitmap(SkinBitmapSize* out) const;
    // Copies count bytes of the pixel copy (bottom-up rows) when buffer is set; returns height × stride.
    int GetBits(size_t count, uint8_t* buffer) const;

    bool MakeRegion(COLORREF key);
    // The bitmap's own region; a window that is shaped by it gets a copy.
    const wxRegion* GetRegion() const { return &m_region; }
    const std::vector<SkinRun>& GetRuns() const { return m_runs; }

    // A width or height of 0 stands for the bitmap's own.
    void Draw(wxDC* dc, int x, int y, int w = 0, int h = 0, int xSrc = 0, int ySrc = 0);
    void DrawStretched(wxDC* dc, int x, int y, int w, int h, int xSrc, int ySrc, int wSrc, int hSrc);

    bool IsLoaded() const { return !m_pixels.empty(); }
    int Width() const { return m_info.width; }
    int Height() const { return m_info.height; }
    const SkinBitmapInfo& Info() const { return m_info; }
    bool WasBottomUp() const { return m_bottomUpSource; }
    bool IsRealised() const { return m_realised; }
    int RealisedDepth() const { return m_realisedDepth; }
    // The pixel at (x, y), top row 0, as 0x00RRGGBB.
    uint32_t PixelRgb(int x, int y) const;
    // The pixels as an RGB image, top-down.
    wxImage ToImage() const;

    // The display depth the next draw compares with; tests change it to see the rebuild.
    static void SetDisplayDepthForTesting(int depth);

private:
    struct Parsed;
    bool Accept(Parsed& parsed);
    size_t Stride() const;
    bool Realise(int depth);
    int DisplayDepth() const;

    SkinBitmapInfo m_info;
    uint8_t m_palette[256][4] = {}; // blue, green, red, reserved
    std::vector<uint8_t> m_pixels;
    bool m_realised = false;
    bool m_bottomUpSource = true;
    int m_realisedDepth = 0;
    wxBitmap m_device;
    wxRegion m_region;
    std::vector<SkinRun> m_runs;
};
