#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/com/Unknown.h"

namespace platform::com
{

template <class T> HRESULT CreateObject(IUnknown* outer, const IID& iid, void** object);

namespace detail
{

// Finds `iid` in the chain of interfaces from I down to (not including) IUnknown.
template <class I> void* FindInChain(I* p, const IID& iid)
{
    static_assert(std::is_base_of_v<IUnknown, I>, "an interface derives from IUnknown");
    if constexpr (std::is_same_v<I, IUnknown>)
    {
        return nullptr;
    }
    else
    {
        using Base = typename I::Base;
        static_assert(std::is_base_of_v<Base, I> && !std::is_same_v<Base, I>,
                      "an interface's Base is the interface it derives from");
        static_assert(I::Iid != Base::Iid, "an interface names its own Iid");
        if (iid == I::Iid)
            return p;
        return FindInChain<Base>(p, iid);
    }
}

template <class First, class...> struct FirstOf
{
    using Type = First;
};

} // namespace detail

// The object side of a class: derives from the interfaces it lists and answers QueryInterface for each of
// them, every interface they extend (through their `Base`) and IUnknown. Reference counts are atomic.
// A class derives from Object<...> and is made through CreateObject<T> (or a class factory), which also
// supports aggregation: then IUnknown calls on the interfaces go to the controlling object.
// A class may define a public `HRESULT FinalConstruct()`, run once the object is counted and knows its
// controlling object; a failure there destroys the new object.
template <class... Interfaces> class Object : public Interfaces...
{
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using Primary = typename detail::FirstOf<Interfaces...>::Type;

public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (m_outer)
            return m_outer->QueryInterface(iid, object);
        return InternalQueryInterface(iid, object);
    }
    uint32_t AddRef() override
    {
        if (m_outer)
            return m_outer->AddRef();
        return InternalAddRef();
    }
    uint32_t Release() override
    {
        if (m_outer)
            return m_outer->Release();
        return InternalRelease();
    }

protected:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The object's own IUnknown: the controlling object's when aggregated.
    IUnknown* GetUnknown() { return m_outer ? m_outer : static_cast<IUnknown*>(static_cast<Primary*>(this)); }

private:
    template <class T> friend HRESULT CreateObject(IUnknown* outer, const IID& iid, void** object);

    // The non-delegating IUnknown an aggregating object holds.
    class Inner final : public IUnknown
    {
    public:
        explicit Inner(Object& owner) : m_owner(owner) {}
        HRESULT QueryInterface(const IID& iid, void** object) override
        {
            return m_owner.InternalQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return m_owner.InternalAddRef(); }
        uint32_t Release() override { return m_owner.InternalRelease(); }

    private:
        Object& m_owner;
    };

    HRESULT InternalQueryInterface(const IID& iid, void** object)
    {
        if (!object)
            return E_POINTER;
        void* found = nullptr;
        if (iid == IUnknown::Iid)
            found = m_outer ? static_cast<IUnknown*>(&m_inner)
                            : static_cast<IUnknown*>(static_cast<Primary*>(this));
        else
            ((found = found ? found : detail::FindInChain<Interfaces>(static_cast<Interfaces*>(this), iid)),
             ...);
        *object = found;
        if (!found)
            return E_NOINTERFACE;
        // An aggregated object's interfaces count on the controlling object; only its inner IUnknown
        // counts on its own.
        if (m_outer && iid != IUnknown::Iid)
            m_outer->AddRef();
        else
            InternalAddRef();
        return S_OK;
    }
    uint32_t InternalAddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t InternalRelease()
    {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    std::atomic<uint32_t> m_refs{0};
    IUnknown* m_outer = nullptr;
    Inner m_inner{*this};
};

// Makes a T (an Object<...>) and hands out its interface `iid`. With `outer` the object is aggregated and
// only IUnknown may be asked for.
template <class T> HRESULT CreateObject(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && iid != IUnknown::Iid)
        return CLASS_E_NOAGGREGATION;
    T* created = nullptr;
    try
    {
        created = new T();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
    created->m_outer = outer;
    // Held across construction so that FinalConstruct may pass the object around.
    created->InternalAddRef();
    HRESULT hr = S_OK;
    if constexpr (requires {
                      {
                          created->FinalConstruct()
                          } -> std::same_as<HRESULT>;
                  })
    {
        try
        {
            hr = created->FinalConstruct();
        }
        catch (const std::bad_alloc&)
        {
            hr = E_OUTOFMEMORY;
        }
        catch (...)
        {
            hr = E_FAIL;
        }
    }
    if (SUCCEEDED(hr))
        hr = created->InternalQueryInterface(iid, object);
    created->InternalRelease();
    return hr;
}

} // namespace platform::com
