/*
 * Reads a picture's width and height from its first bytes, choosing the format by signature and
 * not by file name. ReadImageHeaderSize works on a block from the start of the file, except for
 * JPEG, where JpegSize goes on reading the same stream. Sizes pass through one range check, and
 * PreviewMayDecode compares the pixel count with the limit, so an unknown size counts as a
 * refusal.
 */
#include "app/devicemedia/ImageHeader.h"

#include <fstream>
#include <string>
#include <vector>

namespace
{

// The first bytes of a file: enough for every header but a JPEG's, which is walked segment by segment.
constexpr size_t HEAD_BYTES = 64 * 1024;

uint32_t Be16(const std::string& b, size_t at)
{
    // The casts stop bytes from 0x80 up from being sign-extended where char is signed. The bytes
    // 01 2C give 300. The index is not checked, so callers test the length first.
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
           static_cast<unsigned char>(b[at + 1]);
}

uint32_t Be32(const std::string& b, size_t at)
{
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}

uint32_t Le16(const std::string& b, size_t at)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
           static_cast<unsigned char>(b[at]);
}

uint32_t Le32(const std::string& b, size_t at)
{
    return (Le16(b, at + 2) << 16) | Le16(b, at);
}

std::optional<ImageSize> Size(uint64_t width, uint64_t height)
{
    // The 64-bit parameters let a value too large for int arrive whole and be refused here.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    return ImageSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<ImageSize> JpegSize(std::ifstream& in)
{
    char marker[4];
    in.seekg(2);
    while (in.read(marker, 4))
    {
        const auto m0 = static_cast<unsigned char>(marker[0]);
        const auto m1 = static_cast<unsigned char>(marker[1]);
        if (m0 != 0xFF)
            return std::nullopt;
        const uint32_t length = Be16(std::string(marker, 4), 2);
        // The length counts its own two bytes, so a smaller one would make the skip below go
        // backwards.
        if (length < 2)
            return std::nullopt;
        // C0 to CF are frame headers except C4, C8 and CC, which mark other segments.
        const bool frame = m1 >= 0xC0 && m1 <= 0xCF && m1 != 0xC4 && m1 != 0xC8 && m1 != 0xCC;
        if (frame)
        {
            char sof[5];
            if (!in.read(sof, 5))
                return std::nullopt;
            const std::string s(sof, 5);
            // After one precision byte come height, then width: 08 04 38 07 80 is 1920 by 1080.
            return Size(Be16(s, 3), Be16(s, 1));
        }
        in.seekg(static_cast<std::streamoff>(length) - 2, std::ios::cur);
    }
    return std::nullopt;
}

std::optional<ImageSize> TiffSize(const std::string& b)
{
    const bool little = b[0] == 'I';
    const auto u16 = [&](size_t at) { return little ? Le16(b, at) : Be16(b, at); };
    const auto u32 = [&](size_t at) { return little ? Le32(b, at) : Be32(b, at); };
    const uint64_t ifd = u32(4);
    // Only the block already read is searched, so a directory beyond it gives nothing. The 64-bit
    // offset keeps the sum from wrapping.
    if (ifd + 2 > b.size())
        return std::nullopt;
    const uint32_t count = u16(ifd);
    uint64_t width = 0;
    uint64_t height = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t entry = ifd + 2 + uint64_t{12} * i;
        if (entry + 12 > b.size())
            return std::nullopt;
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        // Type 3 is a 16-bit value in the first half of its field. Read as 32 bits in big-endian
        // order, 00 64 00 00 would be 6553600 instead of 100.
        const uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
    }
    return Size(width, height);
}

} // namespace

std::optional<ImageSize> ReadImageHeaderSize(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string head(HEAD_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    // A file shorter than the block leaves the stream failed, and JpegSize's seek would then fail
    // too.
    in.clear();
    if (head.size() >= 24 && head.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0 &&
        head.compare(12, 4, "IHDR") == 0)
        return Size(Be32(head, 16), Be32(head, 20));
    if (head.size() >= 4 && static_cast<unsigned char>(head[0]) == 0xFF &&
        static_cast<unsigned char>(head[1]) == 0xD8)
        return JpegSize(in);
    if (head.size() >= 10 && (head.compare(0, 6, "GIF87a") == 0 || head.compare(0, 6, "GIF89a") == 0))
        return Size(Le16(head, 6), Le16(head, 8));
    if (head.size() >= 26 && head.compare(0, 2, "BM") == 0)
    {
        // A header of 12 bytes holds 16-bit sizes; the longer ones hold 32-bit sizes.
        if (Le32(head, 14) == 12)
            return Size(Le16(head, 18), Le16(head, 20));
        // A negative height means rows stored top down, so -480 counts as 480. Negating in 64 bits
        // avoids overflow for the lowest value. A negative width becomes 0, which Size refuses.
        const auto height = static_cast<int32_t>(Le32(head, 22));
        return Size(static_cast<int32_t>(Le32(head, 18)) < 0 ? 0 : Le32(head, 18),
                    height < 0 ? -static_cast<int64_t>(height) : height);
    }
    // The explicit count makes the zero byte part of the comparison.
    if (head.size() >= 8 && (head.compare(0, 4, "II*\0", 4) == 0 || head.compare(0, 4, "MM\0*", 4) == 0))
        return TiffSize(head);
    return std::nullopt;
}

bool PreviewMayDecode(const std::filesystem::path& path)
{
    const std::optional<ImageSize> size = ReadImageHeaderSize(path);
    // Widening comes before the product, which could overflow int. 8000 by 5000 is exactly the
    // limit and passes.
    return size &&
           static_cast<uint64_t>(size->width) * static_cast<uint64_t>(size->height) <= MAX_PREVIEW_PIXELS;
}
