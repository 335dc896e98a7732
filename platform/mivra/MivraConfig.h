#pragma once

#include "platform/com/Unknown.h"

namespace platform::mivra
{

// The encoder filter that ends every conversion graph, created by its class id.
inline constexpr com::CLSID CLSID_Mivrasink = com::MakeGuid("{CB87C286-4531-48C0-B032-70044EB2294F}");

// How the conversion tells the encoder filter what to write. Every method stores its values and returns
// S_OK; they take effect at the filter's next Run. Texts are UTF-8.
class IMivraConfig : public com::IUnknown
{
public:
    static constexpr com::Guid Iid = com::MakeGuid("{BD46E689-F02A-4FE7-8518-0F20C66AE30D}");
    using Base = com::IUnknown;

    virtual com::HRESULT SetVideo(int kbitPerSecond, int width, int height, double framesPerSecond) = 0;
    virtual com::HRESULT SetAudio(int kbitPerSecond, int sampleRate, int channels) = 0;
    // Codec ids 0 leave out that stream. A zero `useTag` keeps an earlier tag.
    virtual com::HRESULT SetFormat(const char* containerShortName, int videoCodecId, int audioCodecId,
                                   int useTag, int tag) = 0;
    virtual com::HRESULT SetOutputFile(const char* path) = 0;
    virtual com::HRESULT SetLabel(const char* title) = 0;
    // Frames (or audio blocks) so far, position in ms and the last quantiser of the running encoder, and
    // the input picture size as height * 65536 + width. A null pointer skips that value.
    virtual com::HRESULT GetStatus(int* count, int* positionMs, float* lastQuality, int* inputSize) = 0;

protected:
    ~IMivraConfig() = default;
};

} // namespace platform::mivra
