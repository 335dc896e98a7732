/*
 * Declares the interfaces and identifiers that a test class library and its users must agree on.
 * ITestProbeNamed extends ITestProbe, and each names its parent in Base and carries its own Iid.
 */
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"

// Interfaces of the test class server library.
class ITestProbe : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{5B0C3A1E-7D29-4E58-9A61-2C4F8B3D9E07}");
    using Base = platform::com::IUnknown;

    virtual int32_t Add(int32_t a, int32_t b) = 0;
    // The object adds one to *destroyed when it is destroyed.
    virtual void WatchDestruction(std::atomic<int>* destroyed) = 0;

protected:
    // Protected and not virtual, so nobody can delete through an interface pointer; an object ends
    // when its references are released.
    ~ITestProbe() = default;
};

class ITestProbeNamed : public ITestProbe
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{A3E1F6D2-0B47-4C9E-8D15-6F2A9C7B4E30}");
    using Base = ITestProbe;

    virtual const char* Name() = 0;

protected:
    ~ITestProbeNamed() = default;
};

inline constexpr platform::com::CLSID CLSID_TestProbe =
    platform::com::MakeGuid("{0E6B2D94-3F1A-4B7C-9E58-D4A1C6F03B29}");
inline constexpr const char* TEST_PROBE_PROGID = "GaldricTest.Probe.1";
inline constexpr const char* TEST_PROBE_VI_PROGID = "GaldricTest.Probe";
