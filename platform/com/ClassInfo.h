#pragma once

#include <string_view>

#include "platform/com/Unknown.h"

namespace platform::com
{

// Makes a new object of one class (see CreateObject<T>).
using CreateFunction = HRESULT (*)(IUnknown* outer, const IID& iid, void** object);

// Which threads may call a class's objects; recorded with the registration.
enum class ThreadingModel
{
    Apartment,
    Both,
    Free,
};

std::string_view ThreadingModelName(ThreadingModel model);

// How a class server describes one of its classes.
struct ClassInfo
{
    CLSID clsid;
    std::string_view name;                     // the class's text, "Link5 Class"
    std::string_view progId;                   // "GdrDbClientApp.Link5.1"; may be empty
    std::string_view versionIndependentProgId; // "GdrDbClientApp.Link5", its CurVer the ProgID; may be empty
    ThreadingModel threading = ThreadingModel::Apartment;
    CreateFunction create = nullptr;
};

} // namespace platform::com
