#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"

// The filter graph: filters with pins, connected by media type, passing media samples downstream on one
// streaming thread per pin, moved together through the states stopped, paused and running.
namespace platform::filtergraph
{

using com::CLSID;
using com::Guid;
using com::HRESULT;
using com::IID;
using com::IUnknown;
using com::MakeGuid;

inline constexpr HRESULT E_UNEXPECTED = com::MakeResult(0x8000FFFFu);
inline constexpr HRESULT E_ABORT = com::MakeResult(0x80004004u);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = com::MakeResult(0x80040200u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = com::MakeResult(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = com::MakeResult(0x80040209u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = com::MakeResult(0x8004022Au);
inline constexpr HRESULT VFW_E_WRONG_STATE = com::MakeResult(0x80040227u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = com::MakeResult(0x80040224u);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = com::MakeResult(0x80040249u);
inline constexpr HRESULT VFW_E_TIMEOUT = com::MakeResult(0x8004025Eu);

// Stream times are in units of 100 ns.
using ReferenceTime = int64_t;
inline constexpr ReferenceTime UNITS_PER_SECOND = 10000000;

inline constexpr Guid MEDIATYPE_VIDEO = MakeGuid("{01499F75-E920-4E0D-8F60-50124C7F4C86}");
inline constexpr Guid MEDIATYPE_AUDIO = MakeGuid("{55F6FA30-D671-446F-BA75-2AAF083619DB}");
// Bottom-up rows of blue, green, red pixels, each row padded to a multiple of 4 bytes.
inline constexpr Guid MEDIASUBTYPE_RGB24 = MakeGuid("{5891B436-9E7B-42A5-A72C-14D1A3FA4290}");
inline constexpr Guid MEDIASUBTYPE_RGB32 = MakeGuid("{30B8AFF6-7D41-45E1-9D35-E1570BD1C8C0}");
// Interleaved little-endian integer samples.
inline constexpr Guid MEDIASUBTYPE_PCM = MakeGuid("{2FF8A410-52B5-4B7F-B100-D2540DE3AE99}");
inline constexpr Guid FORMAT_VIDEOINFO = MakeGuid("{AEFD82C7-60D8-4D69-813A-8F0F301EFFD9}");
inline constexpr Guid FORMAT_WAVEFORMAT = MakeGuid("{9E3143BB-4E1F-4105-86BA-719ECE28EF6E}");

struct BitmapInfoHeader
{
    uint32_t size = sizeof(BitmapInfoHeader);
    int32_t width = 0;
    int32_t height = 0; // positive: rows bottom-up
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
};

// The format block of a video type.
struct VideoInfoHeader
{
    ReferenceTime averageTimePerFrame = 0;
    BitmapInfoHeader bitmap;
};

// The format block of an audio type.
struct WaveFormat
{
    uint16_t formatTag = 1; // PCM
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

struct MediaType
{
    Guid majorType;
    Guid subType;
    bool fixedSizeSamples = true;
    uint32_t sampleSize = 0;
    Guid formatType;
    std::vector<uint8_t> format;

    // The format block read as T, or null when it is missing or shorter than T.
    template <class T> const T* FormatAs() const
    {
        return format.size() >= sizeof(T) ? reinterpret_cast<const T*>(format.data()) : nullptr;
    }
};

// Uncompressed RGB24 pictures of that size at that frame rate.
MediaType MakeVideoType(int32_t width, int32_t height, double framesPerSecond);
// PCM of that rate, channel count and sample size.
MediaType MakeAudioType(uint32_t samplesPerSecond, uint16_t channels, uint16_t bitsPerSample);
// Bytes of one row of an RGB24 picture of that width.
int32_t Rgb24RowBytes(int32_t width);

enum class FilterState
{
    Stopped,
    Paused,
    Running,
};

enum class PinDirection
{
    Input,
    Output,
};

class IBaseFilter;

// Events a filter sends to its graph.
inline constexpr long EC_COMPLETE = 0x01;   // a rendered stream has ended
inline constexpr long EC_ERRORABORT = 0x03; // an operation failed; param1 is the HRESULT

class IMediaSample : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{BF48D091-0458-413A-9A3B-A68F0766B0F5}");
    using Base = IUnknown;

    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual long GetSize() = 0;
    virtual long GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(long length) = 0;
    // VFW_E_SAMPLE_TIME_NOT_SET when the sample carries no times.
    virtual HRESULT GetTime(ReferenceTime* start, ReferenceTime* stop) = 0;
    virtual HRESULT SetTime(const ReferenceTime* start, const ReferenceTime* stop) = 0;

protected:
    ~IMediaSample() = default;
};

class IPin : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{B5B69962-473D-474C-AA96-2B521FC2CD29}");
    using Base = IUnknown;

    // Output pins: connects to `receivePin` with `type`, or with a type of their own when null.
    virtual HRESULT Connect(IPin* receivePin, const MediaType* type) = 0;
    // Input pins: accepts a connection from `connector` when the type suits.
    virtual HRESULT ReceiveConnection(IPin* connector, const MediaType& type) = 0;
    virtual HRESULT Disconnect() = 0;
    // The connected pin with a reference added; VFW_E_NOT_CONNECTED when there is none.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(MediaType* type) = 0;
    virtual HRESULT QueryDirection(PinDirection* direction) = 0;
    // The pin's name and its filter (with a reference added).
    virtual HRESULT QueryPinInfo(std::string* name, IBaseFilter** filter) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(ReferenceTime start, ReferenceTime stop, double rate) = 0;

protected:
    ~IPin() = default;
};

// The transport of an input pin.
class IMemInputPin : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{CA3892FB-E7BF-4CC1-8D6A-7575CF7D50A0}");
    using Base = IUnknown;

    // Called on the upstream pin's streaming thread; may block.
    virtual HRESULT Receive(IMediaSample* sample) = 0;

protected:
    ~IMemInputPin() = default;
};

class IPersist : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{62829B54-0F26-4DE5-84E9-A5233223997E}");
    using Base = IUnknown;

    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

class IMediaFilter : public IPersist
{
public:
    static constexpr Guid Iid = MakeGuid("{B2B95D6D-FD8C-44F8-BEA4-BAAEB3626EAA}");
    using Base = IPersist;

    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start` is the reference time at which stream time 0 plays.
    virtual HRESULT Run(ReferenceTime start) = 0;
    virtual HRESULT GetState(uint32_t timeoutMs, FilterState* state) = 0;

protected:
    ~IMediaFilter() = default;
};

class IFilterGraph;

class IBaseFilter : public IMediaFilter
{
public:
    static constexpr Guid Iid = MakeGuid("{60A25A97-D08E-45DA-B788-C934A0A6BB78}");
    using Base = IMediaFilter;

    // The filter's pins, each with a reference added.
    virtual HRESULT EnumPins(std::vector<IPin*>* pins) = 0;
    // The graph the filter belongs to (null when it leaves it); the filter does not hold a reference.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) = 0;

protected:
    ~IBaseFilter() = default;
};

// Where filters send their events.
class IMediaEventSink : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{7177C5AC-B595-4BFB-87A4-DEFA36B2D3A2}");
    using Base = IUnknown;

    virtual HRESULT Notify(long code, intptr_t param1, intptr_t param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

class IFilterGraph : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{509B2C01-2F23-4113-8BA0-FDB2E5C74EAE}");
    using Base = IUnknown;

    virtual HRESULT AddFilter(IBaseFilter* filter, const char* name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    // Connects an output pin to an input pin, with `type` or with one the output pin proposes.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const MediaType* type) = 0;

protected:
    ~IFilterGraph() = default;
};

// The graph's state control, for the application.
class IMediaControl : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{A4C835CB-D96C-4611-80A1-8DCDE25F9BE3}");
    using Base = IUnknown;

    // S_FALSE when a filter did not complete its change (the graph changes state all the same).
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(uint32_t timeoutMs, FilterState* state) = 0;

protected:
    ~IMediaControl() = default;
};

// The graph's events, for the application.
class IMediaEvent : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{2BB1327A-1F3E-4271-B60D-CD8312828C67}");
    using Base = IUnknown;

    // The next event; E_ABORT when none arrives within the time-out.
    virtual HRESULT GetEvent(long* code, intptr_t* param1, intptr_t* param2, uint32_t timeoutMs) = 0;
    // Waits until every rendered stream has ended (EC_COMPLETE) or a filter aborts (EC_ERRORABORT);
    // E_ABORT on time-out.
    virtual HRESULT WaitForCompletion(uint32_t timeoutMs, long* code) = 0;

protected:
    ~IMediaEvent() = default;
};

// Position and duration of a stream, in 100 ns units.
class IMediaSeeking : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{6E9327FB-6FBA-4D83-B12C-3270E9DB85C0}");
    using Base = IUnknown;

    virtual HRESULT GetDuration(ReferenceTime* duration) = 0;
    virtual HRESULT GetCurrentPosition(ReferenceTime* position) = 0;

protected:
    ~IMediaSeeking() = default;
};

// The same in seconds.
class IMediaPosition : public IUnknown
{
public:
    static constexpr Guid Iid = MakeGuid("{472BC0BA-B663-4E39-B819-141D8ACDF1A5}");
    using Base = IUnknown;

    virtual HRESULT GetDuration(double* seconds) = 0;
    virtual HRESULT GetCurrentPosition(double* seconds) = 0;

protected:
    ~IMediaPosition() = default;
};

} // namespace platform::filtergraph
