#pragma once

#include <cstdint>

#include "GdrDbClientApp/containers/ByteBuffer.h"

// The library's own PNG pictures, packed in place of a save's icon or background.
struct BuiltInPicture
{
    unsigned id;
    const unsigned char* bytes;
    unsigned size;
};

extern const BuiltInPicture BUILT_IN_PICTURES[];
extern const unsigned BUILT_IN_PICTURE_COUNT;

namespace containers
{

// Byte size of the picture, 0 when there is none of that id.
uint32_t GetPictureSize(uint32_t id);
// The picture's bytes into the empty record: 19 when there is no such picture, 20 when it is empty or
// cannot be had.
int32_t LoadPicture(uint32_t id, CByteBuffer& out);

} // namespace containers
