/*
 * Holds one media buffer together with a used length, kept between 0 and the buffer's size, and a
 * pair of stream times that can be read only while a start time is set.
 */
#include "platform/filtergraph/MediaSample.h"

#include <new>

namespace platform::filtergraph
{

com::ComPtr<IMediaSample> MediaSample::Create(long size)
{
    com::ComPtr<IMediaSample> sample;
    if (size < 0 || com::FAILED(com::CreateObject<MediaSample>(nullptr, IMediaSample::Iid, sample.PutVoid())))
        return nullptr;
    // The object was created just above as a MediaSample, so the downcast needs no check.
    auto* own = static_cast<MediaSample*>(sample.Get());
    try
    {
        own->m_buffer.resize(static_cast<size_t>(size));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    own->m_actual = size;
    return sample;
}

HRESULT MediaSample::GetPointer(uint8_t** buffer)
{
    if (!buffer)
        return com::E_POINTER;
    *buffer = m_buffer.data();
    return com::S_OK;
}

HRESULT MediaSample::SetActualDataLength(long length)
{
    if (length < 0 || length > GetSize())
        return com::E_INVALIDARG;
    m_actual = length;
    return com::S_OK;
}

HRESULT MediaSample::GetTime(ReferenceTime* start, ReferenceTime* stop)
{
    if (!m_timeValid)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start)
        *start = m_start;
    if (stop)
        *stop = m_stop;
    return com::S_OK;
}

HRESULT MediaSample::SetTime(const ReferenceTime* start, const ReferenceTime* stop)
{
    // A null start clears the times, so GetTime then fails; a null stop makes the sample end where
    // it starts.
    m_timeValid = start != nullptr;
    m_start = start ? *start : 0;
    m_stop = stop ? *stop : m_start;
    return com::S_OK;
}

} // namespace platform::filtergraph
