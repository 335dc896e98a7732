/*
 * Builds a BMP file in memory from a BmpSpec: file header, info header, palette, then the pixel
 * rows. Numbers are written low byte first, whatever the machine's byte order. The pixel callback
 * is asked once per pixel in picture coordinates, and MakeBmp handles row order and padding.
 * Header fields are taken from the spec without checks, so a test can also describe unusual files.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Writes small BMP images byte by byte, so the tests control every header field.
struct BmpSpec
{
    int width = 4;
    int height = 3;
    int bitCount = 24;
    bool topDown = false;
    uint32_t compression = 0;
    // Must be at least 40, the size of the fields written; what lies beyond is filled with zeros.
    // A smaller value would wrap in the unsigned subtraction that sizes the filling.
    uint32_t headerSize = 40;
    std::vector<uint32_t> palette; // 0x00RRGGBB entries for 8-bit images
    // When false, the header gives a colour count of 0, but the palette entries are still written.
    bool writeClrUsed = true;
    // Pixel at (x, y), top row 0: an RGB value for 24/32 bits, a raw value for 16 bits, an index for 8.
    std::function<uint32_t(int x, int y)> pixel = [](int, int) { return 0u; };
};

inline std::vector<uint8_t> MakeBmp(const BmpSpec& s)
{
    auto put16 = [](std::vector<uint8_t>& v, uint32_t x)
    {
        v.push_back(x & 0xFF);
        v.push_back((x >> 8) & 0xFF);
    };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x)
    {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and become
    // 16.
    const size_t stride = ((static_cast<size_t>(s.bitCount) * s.width / 8) + 3) & ~size_t{3};
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, 0); // file size: unused by the reader
    put32(out, 0);
    // Offset of the pixel data: 14 bytes of file header, the info header and 4 per palette entry.
    // A 40-byte header with 256 colours gives 1078.
    put32(out, 14 + s.headerSize + 4 * static_cast<uint32_t>(s.palette.size()));
    put32(out, s.headerSize);
    put32(out, static_cast<uint32_t>(s.width));
    // A negative height marks an image stored from the top row down.
    put32(out, static_cast<uint32_t>(s.topDown ? -s.height : s.height));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(s.bitCount));
    put32(out, s.compression);
    put32(out, static_cast<uint32_t>(stride * s.height));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, s.writeClrUsed ? static_cast<uint32_t>(s.palette.size()) : 0);
    put32(out, 0);
    out.resize(out.size() + (s.headerSize - 40), 0);
    // Palette entries are stored blue, green, red and a zero byte.
    for (uint32_t rgb : s.palette)
    {
        out.push_back(rgb & 0xFF);
        out.push_back((rgb >> 8) & 0xFF);
        out.push_back((rgb >> 16) & 0xFF);
        out.push_back(0);
    }
    for (int r = 0; r < s.height; ++r)
    {
        // Files are bottom-up by default: with height 3, the first stored row is picture row 2.
        const int y = s.topDown ? r : s.height - 1 - r;
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < s.width; ++x)
        {
            const uint32_t v = s.pixel(x, y);
            switch (s.bitCount)
            {
            case 8:
                row[x] = static_cast<uint8_t>(v);
                break;
            case 16:
                row[2 * x] = v & 0xFF;
                row[2 * x + 1] = (v >> 8) & 0xFF;
                break;
            case 24:
                row[3 * x] = v & 0xFF;
                row[3 * x + 1] = (v >> 8) & 0xFF;
                row[3 * x + 2] = (v >> 16) & 0xFF;
                break;
            // Other depths write four bytes per pixel, which fits the row only from 32 bits up.
            default:
                row[4 * x] = v & 0xFF;
                row[4 * x + 1] = (v >> 8) & 0xFF;
                row[4 * x + 2] = (v >> 16) & 0xFF;
                row[4 * x + 3] = 0;
                break;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}
