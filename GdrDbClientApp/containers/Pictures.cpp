/*
 * Looks up built-in pictures by id and hands out their size or a copy of their bytes; both public
 * functions use Find, a linear search that gives the first match or null.
 */
#include "GdrDbClientApp/containers/Pictures.h"

#include <cstring>

#include "GdrDbClientApp/containers/ContainerFormat.h"

namespace containers
{

namespace
{

const BuiltInPicture* Find(uint32_t id)
{
    for (unsigned i = 0; i < BUILT_IN_PICTURE_COUNT; ++i)
        if (BUILT_IN_PICTURES[i].id == id)
            return &BUILT_IN_PICTURES[i];
    return nullptr;
}

} // namespace

uint32_t GetPictureSize(uint32_t id)
{
    const BuiltInPicture* p = Find(id);
    return p ? p->size : 0;
}

int32_t LoadPicture(uint32_t id, CByteBuffer& out)
{
    const BuiltInPicture* p = Find(id);
    if (!p)
        return E_NO_PICTURE;
    // The size is tested first, so an empty picture is refused without an allocation.
    if (p->size == 0 || !out.Allocate(p->size))
        return E_BAD_PICTURE;
    std::memcpy(out.data.get(), p->bytes, p->size);
    out.length = p->size;
    return E_OK;
}

} // namespace containers
