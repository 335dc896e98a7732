// The program's built-in "PS2ICON" resources, made in code.
#include <bit>
#include <cstring>

#include "app/ps2/ByteOrder.h"
#include "app/ps2/SaveImage.h"

namespace
{

using ps2bytes::Put16;
using ps2bytes::Put32;

void PutFloats(uint8_t* p, float a, float b, float c, float d)
{
    const float values[] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        Put32(p + 4 * i, std::bit_cast<uint32_t>(values[i]));
}

// icon.sys with the save's lighting and colours; the title and icon names are filled in on use.
std::vector<uint8_t> IconSysTemplate()
{
    std::vector<uint8_t> t(CPS2SaveImage::ICON_SYS_SIZE, 0);
    std::memcpy(t.data(), "PS2D", 4);
    Put32(t.data() + 12, 112);
    const uint32_t background[4][4] = {{0, 0, 32, 0}, {0, 0, 32, 0}, {48, 0, 128, 0}, {48, 0, 128, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            Put32(t.data() + 16 + 16 * i + 4 * j, background[i][j]);
    PutFloats(t.data() + 80, 0.5f, 0.5f, 0.5f, 0.0f);
    PutFloats(t.data() + 96, 0.0f, -0.4f, -0.1f, 0.0f);
    PutFloats(t.data() + 112, -0.5f, -0.5f, 0.5f, 0.0f);
    PutFloats(t.data() + 128, 0.9f, 0.9f, 0.9f, 0.0f);
    PutFloats(t.data() + 144, 0.2f, 0.9f, 0.9f, 0.0f);
    PutFloats(t.data() + 160, 0.0f, 0.0f, 0.0f, 0.0f);
    PutFloats(t.data() + 176, 0.3f, 0.3f, 0.3f, 0.0f);
    for (const uint32_t offset : {0x104u, 0x144u, 0x184u})
        std::memcpy(t.data() + offset, "korrin.ico", 10);
    return t;
}

// A folder's card entry; only its presence matters to new saves.
std::vector<uint8_t> FolderEntryTemplate()
{
    std::vector<uint8_t> t(PS2SaveImageEntry::DEFINED_SIZE, 0);
    Put16(t.data() + 20, PS2SaveImageEntry::FOLDER_ATTRIBUTES);
    Put32(t.data() + 64, PS2SaveImageEntry::NO_DATA);
    Put32(t.data() + 68, PS2SaveImageEntry::NO_DATA);
    return t;
}

// A small 3D icon model of our own: a square pyramid in one colour, one shape, one still frame and a plain
// 128 x 128 texture, in the layout of the console's icon files.
std::vector<uint8_t> IconModel(uint8_t red, uint8_t green, uint8_t blue)
{
    struct Point
    {
        int16_t x, y, z;
    };
    // Units of 1/4096; y grows downwards on the console.
    const Point top{0, -4096, 0};
    const Point base[4] = {
        {-3072, 2048, -3072}, {3072, 2048, -3072}, {3072, 2048, 3072}, {-3072, 2048, 3072}};
    std::vector<Point> triangles;
    for (int i = 0; i < 4; ++i)
    {
        triangles.push_back(top);
        triangles.push_back(base[i]);
        triangles.push_back(base[(i + 1) % 4]);
    }
    triangles.push_back(base[0]), triangles.push_back(base[2]), triangles.push_back(base[1]);
    triangles.push_back(base[0]), triangles.push_back(base[3]), triangles.push_back(base[2]);

    std::vector<uint8_t> m;
    const auto u16 = [&](uint16_t v) {
        m.insert(m.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    };
    const auto u32 = [&](uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    };
    u32(0x00010000); // magic
    u32(1);          // animation shapes
    u32(0x07);       // uncompressed texture
    u32(std::bit_cast<uint32_t>(1.0f));
    u32(static_cast<uint32_t>(triangles.size()));
    for (const Point& p : triangles)
    {
        u16(static_cast<uint16_t>(p.x)), u16(static_cast<uint16_t>(p.y)), u16(static_cast<uint16_t>(p.z)),
            u16(0);
        u16(0), u16(static_cast<uint16_t>(-4096)), u16(0), u16(0); // normal
        u16(2048), u16(2048);                                      // texture point
        m.insert(m.end(), {red, green, blue, 0x80});
    }
    // One still frame.
    u32(0x01);
    u32(1);
    u32(std::bit_cast<uint32_t>(1.0f));
    u32(0);
    u32(1);
    u32(0); // shape
    u32(1); // keys
    u32(0);
    u32(0);
    u32(std::bit_cast<uint32_t>(1.0f));
    u32(std::bit_cast<uint32_t>(1.0f));
    // Texture: 128 x 128 pixels of 5-5-5 colour.
    const uint16_t texel = static_cast<uint16_t>((red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10 | 0x8000);
    for (int i = 0; i < 128 * 128; ++i)
        u16(texel);
    return m;
}

} // namespace

void PS2IconResource::Load(int number)
{
    switch (number)
    {
    case 140:
        data = IconSysTemplate();
        break;
    case 141:
        data = FolderEntryTemplate();
        break;
    case 139:
        data = IconModel(0x30, 0x60, 0xE0);
        break;
    case 163:
        data = IconModel(0xE0, 0x50, 0x30);
        break;
    default:
        data.clear();
        break;
    }
}
