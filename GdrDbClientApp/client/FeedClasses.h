#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

// The news feed poller: fetches a feed on a worker thread of its own every `minutes`, turns it into one
// line of titles, each followed by " -- ", and hands the line out when asked. Every method returns S_OK
// and reports in result: 0 success, 1 no worker thread, 2 the feed could not be fetched at all (the worker
// ends), 3 the fetch did not finish in time, 4 the fetched feed could not be read or transformed, 6 and 7
// no stylesheet, 8 a failure inside the operation.
class IRSS : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{D2DFC8AA-F13A-435B-985C-00D759196097}");
    using Base = platform::com::IUnknown;

    // url: an http or https address, or a local file path (a query after "?" is dropped for a file).
    virtual platform::com::HRESULT connect(const std::string& url, int32_t minutes, int32_t* result) = 0;
    // Returns once the worker has ended.
    virtual platform::com::HRESULT Disconnect(int32_t* result) = 0;
    virtual platform::com::HRESULT Status(int32_t* newDataAvailable, int32_t* result) = 0;
    // The last line of titles, or no value before the first successful transformation.
    virtual platform::com::HRESULT GetFeedData(std::optional<std::string>* data, int32_t* result) = 0;
    // The feed as last fetched, serialised.
    virtual platform::com::HRESULT GetFeedXML(std::optional<std::string>* data, int32_t* result) = 0;

protected:
    ~IRSS() = default;
};

inline constexpr platform::com::CLSID CLSID_RSS =
    platform::com::MakeGuid("{06694100-0142-4B16-A730-E1EC82991CCA}");
