#pragma once

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "platform/com/Com.h"

// The Wii console save class with the class layer initialised around it, created at the first use. A
// library scan keeps one for all its containers, so the class registry is read once a scan; every other
// read makes its own.
class CWiiSaveClass final
{
public:
    CWiiSaveClass() = default;
    CWiiSaveClass(const CWiiSaveClass&) = delete;
    CWiiSaveClass& operator=(const CWiiSaveClass&) = delete;

    // Null when the class cannot be created; it is asked for once.
    IWII* Get();
    // The same object's info attributes; null when the class or the interface is missing.
    ISaveInfoAttributes* Attributes();

private:
    platform::com::InitScope m_com;
    platform::com::ComPtr<IWII> m_wii;
    platform::com::ComPtr<ISaveInfoAttributes> m_attributes;
    bool m_asked = false;
};
