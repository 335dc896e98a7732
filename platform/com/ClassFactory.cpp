/*
 * Hands out COM objects through a plain create function, with an optional lock callback. Make
 * creates the factory first and then fills in both functions; until then CreateInstance refuses
 * with CLASS_E_CLASSNOTAVAILABLE.
 */
#include "platform/com/ClassFactory.h"

namespace platform::com
{

std::string_view ThreadingModelName(ThreadingModel model)
{
    switch (model)
    {
    case ThreadingModel::Apartment:
        return "Apartment";
    case ThreadingModel::Both:
        return "Both";
    case ThreadingModel::Free:
        return "Free";
    }
    // Reached only for a value outside the enumeration.
    return "Apartment";
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!m_create)
        return CLASS_E_CLASSNOTAVAILABLE;
    return m_create(outer, iid, object);
}

HRESULT ClassFactory::LockServer(bool lock)
{
    if (m_lock)
        m_lock(lock);
    return S_OK;
}

ComPtr<IClassFactory> ClassFactory::Make(CreateFunction create, LockFunction lock)
{
    ComPtr<IClassFactory> factory;
    if (FAILED(CreateObject<ClassFactory>(nullptr, IClassFactory::Iid, factory.PutVoid())))
        return nullptr;
    // The object was just created as a ClassFactory, so the downcast holds.
    auto* impl = static_cast<ClassFactory*>(factory.Get());
    impl->m_create = create;
    impl->m_lock = lock;
    return factory;
}

} // namespace platform::com
