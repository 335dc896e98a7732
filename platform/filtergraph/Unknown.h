#pragma once

#include <atomic>
#include <cstdint>

#include "platform/filtergraph/Interfaces.h"

namespace platform::filtergraph
{

// The base of objects that may be parts of another object: QueryInterface, AddRef and Release of their
// interfaces go to the owner (the outer object, or the object's own non-delegating side), while the
// non-delegating side answers for the object itself. The count starts at 0; the last
// NonDelegatingRelease deletes the object.
class Unknown
{
public:
    explicit Unknown(IUnknown* outer);
    virtual ~Unknown();
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    // Answers IUnknown with the non-delegating side; derived classes add their interfaces.
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** object);
    virtual uint32_t NonDelegatingAddRef();
    virtual uint32_t NonDelegatingRelease();

    // Where the interfaces' IUnknown calls go.
    IUnknown* GetOwner() const { return m_owner; }
    // The non-delegating side as an IUnknown, as an aggregating object holds it.
    IUnknown* GetInner() { return &m_inner; }

    // Hands out `itf` with a reference added through it.
    static HRESULT GetInterface(IUnknown* itf, void** object);

private:
    class Inner final : public IUnknown
    {
    public:
        explicit Inner(Unknown& owner) : m_owner(owner) {}
        HRESULT QueryInterface(const IID& iid, void** object) override
        {
            return m_owner.NonDelegatingQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return m_owner.NonDelegatingAddRef(); }
        uint32_t Release() override { return m_owner.NonDelegatingRelease(); }

    private:
        Unknown& m_owner;
    };

    Inner m_inner{*this};
    IUnknown* m_owner;
    std::atomic<uint32_t> m_refs{0};
};

// Gives the interfaces of an Unknown their IUnknown calls, sent to the owner.
template <class... Interfaces> class UnknownWith : public Unknown, public Interfaces...
{
public:
    using Unknown::Unknown;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        return GetOwner()->QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return GetOwner()->AddRef(); }
    uint32_t Release() override { return GetOwner()->Release(); }
};

} // namespace platform::filtergraph
