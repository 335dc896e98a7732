#pragma once

#include "platform/com/ClassInfo.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"

namespace platform::com
{

// The standard class factory: makes objects with a create function. `lock` (may be null) is told of
// LockServer calls, so a server library can count them.
class ClassFactory final : public Object<IClassFactory>
{
public:
    using LockFunction = void (*)(bool lock);

    ClassFactory() = default;

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(bool lock) override;

    // A new factory for `create`; null only when out of memory.
    static ComPtr<IClassFactory> Make(CreateFunction create, LockFunction lock = nullptr);

private:
    CreateFunction m_create = nullptr;
    LockFunction m_lock = nullptr;
};

} // namespace platform::com
