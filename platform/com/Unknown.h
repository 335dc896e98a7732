#pragma once

#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/Result.h"

namespace platform::com
{

// The root of every interface. An interface names its own id as `Iid` and its direct base interface as
// `Base`; objects live until their last Release.
class IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{00000000-0000-0000-C000-000000000046}");

    // Sets *object to the interface `iid` of this object with a reference added, or to null with
    // E_NOINTERFACE.
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    // Both return the new count; it is only meant for diagnostics.
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // Objects are destroyed by their last Release, never through an interface pointer.
    ~IUnknown() = default;
};

// Makes objects of one class.
class IClassFactory : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // `outer` is the controlling object when the new one is aggregated (then `iid` must be IUnknown's).
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    // Holds the class's server library loaded while locked (counted).
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Tells whether an interface of the object reports rich error information.
class ISupportErrorInfo : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BC719}");
    using Base = IUnknown;

    // S_OK when it does for `iid`, S_FALSE otherwise.
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

template <class T> constexpr const IID& IidOf()
{
    return T::Iid;
}

} // namespace platform::com
