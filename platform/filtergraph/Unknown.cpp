/*
 * Supplies the object's own reference count and interface lookup, kept apart from the owner, which
 * is the outer object when aggregated and the inner IUnknown otherwise.
 */
#include "platform/filtergraph/Unknown.h"

namespace platform::filtergraph
{

// The outer object is stored without adding a reference.
Unknown::Unknown(IUnknown* outer) : m_owner(outer ? outer : &m_inner)
{
}

Unknown::~Unknown() = default;

HRESULT Unknown::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (!object)
        return com::E_POINTER;
    if (iid == IUnknown::Iid)
        return GetInterface(&m_inner, object);
    *object = nullptr;
    return com::E_NOINTERFACE;
}

uint32_t Unknown::NonDelegatingAddRef()
{
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t Unknown::NonDelegatingRelease()
{
    // Acquire-release ordering lets the thread that deletes the object see the other threads'
    // earlier writes.
    const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Unknown::GetInterface(IUnknown* itf, void** object)
{
    if (!object)
        return com::E_POINTER;
    *object = itf;
    itf->AddRef();
    return com::S_OK;
}

} // namespace platform::filtergraph
