#pragma once

#include "platform/filtergraph/Interfaces.h"
#include "platform/filtergraph/Unknown.h"

namespace platform::filtergraph
{

// Answers position and duration queries made of a downstream filter by asking the filter upstream of one
// of its input pins. Aggregated into the filter's object.
class PosPassThru final : public UnknownWith<IMediaSeeking, IMediaPosition>
{
public:
    // E_POINTER in `result` without a pin.
    PosPassThru(IUnknown* outer, IPin* pin, HRESULT* result);

    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    // IMediaSeeking
    HRESULT GetDuration(ReferenceTime* duration) override;
    HRESULT GetCurrentPosition(ReferenceTime* position) override;
    // IMediaPosition
    HRESULT GetDuration(double* seconds) override;
    HRESULT GetCurrentPosition(double* seconds) override;

private:
    // The upstream filter's seeking interface: VFW_E_NOT_CONNECTED, or E_NOTIMPL when it has none.
    HRESULT Upstream(IMediaSeeking** seeking);

    IPin* m_pin; // owned by the same object
};

} // namespace platform::filtergraph
