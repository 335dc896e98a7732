#pragma once

#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "platform/filtergraph/Interfaces.h"

namespace platform::filtergraph
{

// A buffer with its length in use and its stream times.
class MediaSample final : public com::Object<IMediaSample>
{
public:
    MediaSample() = default;

    // A sample of `size` bytes whose actual length is the whole buffer; null when out of memory.
    static com::ComPtr<IMediaSample> Create(long size);

    HRESULT GetPointer(uint8_t** buffer) override;
    long GetSize() override { return static_cast<long>(m_buffer.size()); }
    long GetActualDataLength() override { return m_actual; }
    HRESULT SetActualDataLength(long length) override;
    HRESULT GetTime(ReferenceTime* start, ReferenceTime* stop) override;
    HRESULT SetTime(const ReferenceTime* start, const ReferenceTime* stop) override;

private:
    std::vector<uint8_t> m_buffer;
    long m_actual = 0;
    bool m_timeValid = false;
    ReferenceTime m_start = 0;
    ReferenceTime m_stop = 0;
};

} // namespace platform::filtergraph
