#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"

// The updater's class: a program of its own that downloads a newer version's patch, checks its signature
// and hands it to the configured apply command. Callers create `Updater` by its class id; the updater
// program serves it (see Patchwell/Main.cpp).
inline constexpr platform::com::CLSID CLSID_Updater =
    platform::com::MakeGuid("{0CEF3389-F0B8-4367-B2F3-D01EB51E6F1A}");
inline constexpr const char* UPDATER_PROGID = "Patchwell.Updater.1";
inline constexpr const char* UPDATER_VI_PROGID = "Patchwell.Updater";

class IUpdater : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{95B27D12-6863-4504-B84A-7E6FB5D35F6F}");
    using Base = platform::com::IUnknown;

    // Starts the download on a worker of the updater and returns at once: S_OK, *retCode 0 when the
    // worker was started (or could not be), 1 when the arguments could not be copied. Only the low 32 bits
    // of `window` are kept.
    virtual platform::com::HRESULT Get(uint64_t window, const std::string& appPath,
                                       const std::string& productId, const std::string& filename,
                                       const std::string& appVersion, const std::string& provider,
                                       int32_t* retCode) = 0;

protected:
    ~IUpdater() = default;
};

// Makes IUpdater callable across processes; both the caller and the updater call it before use.
void RegisterUpdaterMarshaler();
