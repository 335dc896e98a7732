// The plug-in's classes and registration: the class layer's entry points come from platform_com_server;
// DllRegisterServer and DllUnregisterServer also write the filter registry's entry.
#include <array>

#include "media/encoder/Mivrasink.h"
#include "platform/filtergraph/Registration.h"

using namespace platform::filtergraph;
using platform::com::HRESULT;

namespace
{

constexpr const char* FILTER_NAME = "Vosk Mivrasink";

constexpr PinMediaType VIDEO_TYPES[] = {{MEDIATYPE_VIDEO, MEDIASUBTYPE_RGB24}};
constexpr PinMediaType AUDIO_TYPES[] = {{MEDIATYPE_AUDIO, MEDIASUBTYPE_PCM}};

constexpr PinRegistration PINS[] = {
    {"RAW Video", false, false, false, false, platform::com::GUID_NULL, "Output", VIDEO_TYPES},
    {"RAW Audio", false, false, false, false, platform::com::GUID_NULL, "Output", AUDIO_TYPES},
};

// MERIT_DO_NOT_USE keeps the graph builder from picking this filter by itself, so an application
// has to add it explicitly.
constexpr FilterRegistration FILTER = {platform::mivra::CLSID_Mivrasink, FILTER_NAME, MERIT_DO_NOT_USE, PINS};

// The CLSID and name are the same as in FILTER, so the class entry and the filter entry describe
// one object.
const std::array<platform::com::ClassInfo, 1> s_classes = {{
    {platform::mivra::CLSID_Mivrasink, FILTER_NAME, "", "", platform::com::ThreadingModel::Both,
     &CreateUnknown<&CMivrasink::CreateInstance>},
}};

} // namespace

std::span<const platform::com::ClassInfo> platform::com::ServerClasses()
{
    return s_classes;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // Classes go first: if they fail to register, no filter entry is written for a class that
    // cannot be created.
    if (const HRESULT hr = ComServerRegister(); platform::com::FAILED(hr))
        return hr;
    return RegisterFilter(FILTER);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    // Both removals run whatever the first returns, so one failure does not leave the other entry
    // behind. A class failure takes precedence; a filter failure is reported only when the classes
    // were removed.
    const HRESULT filter = UnregisterFilter(FILTER.clsid);
    const HRESULT classes = ComServerUnregister();
    return platform::com::FAILED(classes) ? classes : filter;
}
