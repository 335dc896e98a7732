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
    default:
        // The two 3D icon models (139, 163) are not built in.
        data.clear();
        break;
    }
}
