/*
 * Forwards duration and position queries across a pin's connection to whatever seeking interface
 * the connected pin offers. The connection is looked up afresh for each query, so no upstream
 * pointer is kept and a reconnected pin is followed. The versions in seconds call those in 100 ns
 * units and convert the result.
 */
#include "platform/filtergraph/PosPassThru.h"

#include "platform/com/ComPtr.h"

namespace platform::filtergraph
{

PosPassThru::PosPassThru(IUnknown* outer, IPin* pin, HRESULT* result)
    : UnknownWith<IMediaSeeking, IMediaPosition>(outer), m_pin(pin)
{
    if (result && !pin)
        *result = com::E_POINTER;
}

HRESULT PosPassThru::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    // Each interface has its own IUnknown base, so the cast selects the one whose methods the
    // caller will use.
    if (iid == IMediaSeeking::Iid)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (iid == IMediaPosition::Iid)
        return GetInterface(static_cast<IMediaPosition*>(this), object);
    return Unknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT PosPassThru::Upstream(IMediaSeeking** seeking)
{
    *seeking = nullptr;
    if (!m_pin)
        return VFW_E_NOT_CONNECTED;
    com::ComPtr<IPin> connected;
    if (com::FAILED(m_pin->ConnectedTo(connected.Put())) || !connected)
        return VFW_E_NOT_CONNECTED;
    // The connected pin itself is asked, not its filter; whatever the reason for a refusal, the
    // caller sees E_NOTIMPL.
    if (com::FAILED(connected->QueryInterface(IMediaSeeking::Iid, reinterpret_cast<void**>(seeking))))
        return com::E_NOTIMPL;
    return com::S_OK;
}

HRESULT PosPassThru::GetDuration(ReferenceTime* duration)
{
    if (!duration)
        return com::E_POINTER;
    com::ComPtr<IMediaSeeking> upstream;
    if (const HRESULT hr = Upstream(upstream.Put()); com::FAILED(hr))
        return hr;
    return upstream->GetDuration(duration);
}

HRESULT PosPassThru::GetCurrentPosition(ReferenceTime* position)
{
    if (!position)
        return com::E_POINTER;
    com::ComPtr<IMediaSeeking> upstream;
    if (const HRESULT hr = Upstream(upstream.Put()); com::FAILED(hr))
        return hr;
    return upstream->GetCurrentPosition(position);
}

HRESULT PosPassThru::GetDuration(double* seconds)
{
    if (!seconds)
        return com::E_POINTER;
    // Starting from 0 makes the answer 0 seconds when no upstream interface is found; 25000000
    // units become 2.5 seconds.
    ReferenceTime t = 0;
    const HRESULT hr = GetDuration(&t);
    *seconds = static_cast<double>(t) / UNITS_PER_SECOND;
    return hr;
}

HRESULT PosPassThru::GetCurrentPosition(double* seconds)
{
    if (!seconds)
        return com::E_POINTER;
    ReferenceTime t = 0;
    const HRESULT hr = GetCurrentPosition(&t);
    *seconds = static_cast<double>(t) / UNITS_PER_SECOND;
    return hr;
}

} // namespace platform::filtergraph
