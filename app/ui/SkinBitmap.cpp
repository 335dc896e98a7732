/*
 * Loads uncompressed BMP images of 8, 16, 24 or 32 bits per pixel and draws them through wx. A
 * Reader over a stream or a block of memory feeds ParseBmp, which fills a Parsed; Accept then
 * moves that into the bitmap, so a failed load leaves the earlier picture intact. Pixel rows are
 * kept bottom row first whatever order the file used, so code that counts y from the top flips it.
 * MakeRegion turns a key colour into runs of opaque pixels and has to be called again after a
 * load. Drawing uses a wxBitmap that Realise makes on demand.
 */
#include "app/ui/SkinBitmap.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/utils.h>

namespace
{

constexpr uint16_t BMP_MAGIC = 0x4D42; // "BM"
constexpr uint32_t INFO_HEADER_SIZE = 40;
// A header size field above 40 + 1024 = 1064 bytes fails the load, which also bounds what Skip has
// to read.
constexpr uint32_t MAX_HEADER_SPACE = INFO_HEADER_SIZE + 256 * 4;
// Skins are window-sized; anything larger is a broken or hostile file.
constexpr int32_t MAX_SIDE = 16384;

// Zero means no override, so DisplayDepth asks wx. The value is shared by every CSkinBitmap.
int s_testDepth = 0;

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The casts come before the shifts because a top byte of 0x80 or more, shifted by 24, would not
// fit a signed int.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Exact reads from a file or a bounded memory image; a short read fails the load.
class Reader
{
public:
    virtual ~Reader() = default;
    virtual bool Read(void* out, size_t n) = 0;
    // Passes over bytes by reading them, so running out of data fails here as in any read. A
    // 124-byte header leaves 84 bytes to pass, a single chunk; Skip(0) reads nothing and succeeds.
    bool Skip(size_t n)
    {
        uint8_t scratch[256];
        while (n)
        {
            size_t chunk = std::min(n, sizeof scratch);
            if (!Read(scratch, chunk))
                return false;
            n -= chunk;
        }
        return true;
    }
};

class MemoryReader final : public Reader
{
public:
    MemoryReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Read(void* out, size_t n) override
    {
        // m_pos never exceeds m_size, so this subtraction cannot wrap, whereas m_pos + n could. A
        // refused read leaves the position where it was.
        if (!m_data || n > m_size - m_pos)
            return false;
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

class StreamReader final : public Reader
{
public:
    explicit StreamReader(std::istream& in) : m_in(in) {}
    bool Read(void* out, size_t n) override
    {
        m_in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<size_t>(m_in.gcount()) == n;
    }

private:
    std::istream& m_in;
};

} // namespace

struct CSkinBitmap::Parsed
{
    SkinBitmapInfo info;
    // Zeroed, so a pixel index past the entries the file supplies reads as black.
    uint8_t palette[256][4] = {};
    std::vector<uint8_t> pixels;
    bool bottomUp = true;
};

namespace
{

bool ParseBmp(Reader& in, SkinBitmapInfo& info, uint8_t (&palette)[256][4], std::vector<uint8_t>& pixels,
              bool& bottomUp)
{
    uint8_t fileHeader[14];
    if (!in.Read(fileHeader, sizeof fileHeader) || Le16(fileHeader) != BMP_MAGIC)
        return false;

    uint8_t header[INFO_HEADER_SIZE];
    if (!in.Read(header, sizeof header))
        return false;
    const uint32_t headerSize = Le32(header);
    if (headerSize < INFO_HEADER_SIZE || headerSize > MAX_HEADER_SPACE)
        return false;
    // A longer header (later format versions) is passed over, so the palette and rows are read in place.
    if (!in.Skip(headerSize - INFO_HEADER_SIZE))
        return false;

    info.width = static_cast<int32_t>(Le32(header + 4));
    // The sign carries the row order: a negative height means the top row comes first in the file.
    int32_t height = static_cast<int32_t>(Le32(header + 8));
    info.planes = Le16(header + 12);
    info.bitCount = Le16(header + 14);
    info.compression = Le32(header + 16);
    info.clrUsed = Le32(header + 32);

    if (info.compression != 0 || info.bitCount < 8)
        return false;
    if (info.bitCount != 8 && info.bitCount != 16 && info.bitCount != 24 && info.bitCount != 32)
        return false;
    // These limits keep later arithmetic in range: the height can be negated, and the largest
    // image, 16384 x 16384 at 4 bytes per pixel, takes 2^30 bytes, which GetBits can still return
    // as an int.
    if (info.width <= 0 || info.width > MAX_SIDE || height == 0 || height < -MAX_SIDE || height > MAX_SIDE)
        return false;

    if (info.bitCount < 16)
    {
        // A count of zero means the full palette, 256 entries at 8 bits, the one depth that gets
        // here.
        const uint32_t entries = info.clrUsed ? info.clrUsed : (1u << info.bitCount);
        if (entries > 256)
            return false;
        if (!in.Read(palette, entries * 4))
            return false;
    }

    bottomUp = height > 0;
    info.height = bottomUp ? height : -height;

    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and are stored
    // in 16. Stride() must keep the same formula.
    const size_t stride = ((static_cast<size_t>(info.bitCount) * info.width / 8) + 3) & ~size_t{3};
    pixels.assign(stride * info.height, 0);
    if (bottomUp)
        return in.Read(pixels.data(), pixels.size());
    // A top-down file is turned over while reading: of three rows, the first goes to offset 2 *
    // stride and the last to 0.
    for (int32_t row = info.height - 1; row >= 0; --row)
        if (!in.Read(pixels.data() + stride * row, stride))
            return false;
    return true;
}

} // namespace

bool CSkinBitmap::Accept(Parsed& parsed)
{
    m_info = parsed.info;
    std::memcpy(m_palette, parsed.palette, sizeof m_palette);
    m_pixels = std::move(parsed.pixels);
    m_bottomUpSource = parsed.bottomUp;
    // A new image must not draw the old one's display bitmap.
    m_device = wxBitmap();
    m_realised = false;
    return true;
}

bool CSkinBitmap::Load(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    return LoadFromFile(file);
}

bool CSkinBitmap::LoadFromFile(std::istream& file)
{
    StreamReader reader(file);
    Parsed parsed;
    if (!ParseBmp(reader, parsed.info, parsed.palette, parsed.pixels, parsed.bottomUp))
        return false;
    return Accept(parsed);
}

bool CSkinBitmap::LoadFromMemory(const uint8_t* image, size_t size)
{
    MemoryReader reader(image, size);
    Parsed parsed;
    if (!ParseBmp(reader, parsed.info, parsed.palette, parsed.pixels, parsed.bottomUp))
        return false;
    return Accept(parsed);
}

size_t CSkinBitmap::Stride() const
{
    return ((static_cast<size_t>(m_info.bitCount) * m_info.width / 8) + 3) & ~size_t{3};
}

bool CSkinBitmap::GetBitmap(SkinBitmapSize* out) const
{
    if (!out || m_pixels.empty())
        return false;
    out->width = m_info.width;
    out->height = m_info.height;
    out->widthBytes = static_cast<int32_t>(Stride());
    out->planes = m_info.planes;
    out->bitsPixel = m_info.bitCount;
    return true;
}

// Returns the full size of the pixel data, not the number of bytes copied. A null buffer thus asks
// for the size, and a result above count means the copy was cut short.
int CSkinBitmap::GetBits(size_t count, uint8_t* buffer) const
{
    if (m_pixels.empty())
        return 0;
    if (buffer)
        std::memcpy(buffer, m_pixels.data(), std::min(count, m_pixels.size()));
    return static_cast<int>(m_pixels.size());
}

// With no image loaded, the region and runs end up empty and the call still succeeds.
bool CSkinBitmap::MakeRegion(COLORREF key)
{
    m_region.Clear();
    m_runs.clear();
    if (m_pixels.empty())
        return true;

    bool transparentIndex[256] = {};
    // At 8 bits the key is matched against the palette once and pixels are then tested by index.
    // The nearest entry counts as the key even when none equals it.
    if (m_info.bitCount == 8)
    {
        const int keyRed = key & 0xFF, keyGreen = (key >> 8) & 0xFF, keyBlue = (key >> 16) & 0xFF;
        const uint32_t entries = m_info.clrUsed ? m_info.clrUsed : 256;
        // The largest possible distance is 3 * 255 * 255 = 195075, so entry 0 always replaces this
        // start value.
        int64_t best = 2147483647;
        uint32_t bestIndex = 0;
        for (uint32_t i = 0; i < entries && i < 256; ++i)
        {
            const int dr = m_palette[i][2] - keyRed, dg = m_palette[i][1] - keyGreen,
                      db = m_palette[i][0] - keyBlue;
            const int64_t distance = int64_t{dr} * dr + int64_t{dg} * dg + int64_t{db} * db;
            if (distance < best)
            {
                best = distance;
                bestIndex = i;
            }
            else if (distance == 0)
            {
                // Once an exact match has brought best to 0, later entries of the same colour fail
                // the test above and are marked here.
                transparentIndex[i] = true;
            }
        }
        transparentIndex[bestIndex] = true;
    }

    const size_t stride = Stride();
    auto isKey = [&](const uint8_t* row, int32_t x) -> bool
    {
        switch (m_info.bitCount)
        {
        case 8:
            return transparentIndex[row[x]];
        case 16:
            return key <= 0xFFFF && Le16(row + 2 * x) == key;
        case 24:
        {
            const uint8_t* p = row + 3 * x;
            // Putting the first byte, blue, on top gives the order of a COLORREF: the bytes 00 00
            // FF, pure red, compare as 0x0000FF.
            return (static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]) == key;
        }
        default:
            return Le32(row + 4 * x) == key;
        }
    };

    for (int32_t y = 0; y < m_info.height; ++y)
    {
        const uint8_t* row = m_pixels.data() + stride * (m_info.height - 1 - y);
        // The first x of the open run, or -1 between runs. Runs exclude their end: in a row 6 wide
        // with the key at x 0 and 3, they are {1, y, 3} and {4, y, 6}.
        int32_t start = -1;
        for (int32_t x = 0; x < m_info.width; ++x)
        {
            if (isKey(row, x))
            {
                if (start >= 0)
                    m_runs.push_back({start, y, x});
                start = -1;
            }
            else if (start < 0)
            {
                start = x;
            }
        }
        // A run that reaches the right edge has no key pixel to close it.
        if (start >= 0)
            m_runs.push_back({start, y, m_info.width});
    }
    for (const SkinRun& run : m_runs)
        m_region.Union(run.x0, run.y, run.x1 - run.x0, 1);
    return true;
}

// Returns 0x00RRGGBB, with red and blue the other way round from a COLORREF. A point outside the
// image gives 0, the same as black.
uint32_t CSkinBitmap::PixelRgb(int x, int y) const
{
    if (m_pixels.empty() || x < 0 || y < 0 || x >= m_info.width || y >= m_info.height)
        return 0;
    const uint8_t* row = m_pixels.data() + Stride() * (m_info.height - 1 - y);
    uint8_t r, g, b;
    switch (m_info.bitCount)
    {
    case 8:
    {
        const uint8_t* entry = m_palette[row[x]];
        b = entry[0], g = entry[1], r = entry[2];
        break;
    }
    case 16:
    {
        // Uncompressed 16-bit rows are 5-5-5.
        const uint16_t v = Le16(row + 2 * x);
        // Multiplying before dividing keeps the precision: 31 becomes 255 and 16 becomes 131,
        // where 16 / 31 alone would be 0.
        r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        b = static_cast<uint8_t>((v & 31) * 255 / 31);
        break;
    }
    case 24:
        b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        break;
    default:
        b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
        break;
    }
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

wxImage CSkinBitmap::ToImage() const
{
    if (m_pixels.empty())
        return wxImage();
    // The false skips clearing the image, since the loop writes every byte.
    wxImage image(m_info.width, m_info.height, false);
    unsigned char* out = image.GetData();
    for (int y = 0; y < m_info.height; ++y)
        for (int x = 0; x < m_info.width; ++x, out += 3)
        {
            const uint32_t rgb = PixelRgb(x, y);
            out[0] = static_cast<unsigned char>(rgb >> 16);
            out[1] = static_cast<unsigned char>(rgb >> 8);
            out[2] = static_cast<unsigned char>(rgb);
        }
    return image;
}

void CSkinBitmap::SetDisplayDepthForTesting(int depth)
{
    s_testDepth = depth;
}

int CSkinBitmap::DisplayDepth() const
{
    return s_testDepth ? s_testDepth : wxDisplayDepth();
}

// Converting goes pixel by pixel, so the result is kept until the depth changes or Accept drops
// it.
bool CSkinBitmap::Realise(int depth)
{
    if (m_realised && !m_pixels.empty() && depth != m_realisedDepth)
    {
        m_device = wxBitmap();
        m_realised = false;
    }
    if (!m_realised && !m_pixels.empty())
    {
        m_device = wxBitmap(ToImage());
        m_realisedDepth = depth;
        m_realised = true;
    }
    return m_device.IsOk();
}

void CSkinBitmap::Draw(wxDC* dc, int x, int y, int w, int h, int xSrc, int ySrc)
{
    if (!dc || !Realise(DisplayDepth()))
        return;
    // Zero stands for the whole bitmap's size, whatever xSrc and ySrc are.
    if (w == 0)
        w = m_device.GetWidth();
    if (h == 0)
        h = m_device.GetHeight();
    wxMemoryDC memory;
    memory.SelectObjectAsSource(m_device);
    dc->Blit(x, y, w, h, &memory, xSrc, ySrc, wxCOPY);
    memory.SelectObject(wxNullBitmap);
}

// Unlike in Draw, zero sizes are passed on as they are.
void CSkinBitmap::DrawStretched(wxDC* dc, int x, int y, int w, int h, int xSrc, int ySrc, int wSrc, int hSrc)
{
    if (!dc || !Realise(DisplayDepth()))
        return;
    wxMemoryDC memory;
    memory.SelectObjectAsSource(m_device);
    dc->StretchBlit(x, y, w, h, &memory, xSrc, ySrc, wSrc, hSrc, wxCOPY);
    memory.SelectObject(wxNullBitmap);
}
