/*
 * Builds complete video and audio media types from a few numbers, deriving the dependent sizes and
 * storing the format header as raw bytes that MediaType::FormatAs can read back.
 */
#include <cmath>
#include <cstring>

#include "platform/filtergraph/Interfaces.h"

namespace platform::filtergraph
{

namespace
{

template <class T> std::vector<uint8_t> Bytes(const T& value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

} // namespace

int32_t Rgb24RowBytes(int32_t width)
{
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: width 5 gives 15 + 3 =
    // 18, then 16.
    return (width * 3 + 3) & ~3;
}

MediaType MakeVideoType(int32_t width, int32_t height, double framesPerSecond)
{
    VideoInfoHeader info;
    // 25 frames per second give 400000 units; a rate of zero or less leaves the time at 0.
    info.averageTimePerFrame =
        framesPerSecond > 0 ? static_cast<ReferenceTime>(std::llround(UNITS_PER_SECOND / framesPerSecond))
                            : 0;
    info.bitmap.width = width;
    info.bitmap.height = height;
    info.bitmap.bitCount = 24;
    info.bitmap.imageSize =
        static_cast<uint32_t>(Rgb24RowBytes(width)) * static_cast<uint32_t>(std::abs(height));
    MediaType type;
    type.majorType = MEDIATYPE_VIDEO;
    type.subType = MEDIASUBTYPE_RGB24;
    type.fixedSizeSamples = true;
    type.sampleSize = info.bitmap.imageSize;
    type.formatType = FORMAT_VIDEOINFO;
    type.format = Bytes(info);
    return type;
}

MediaType MakeAudioType(uint32_t samplesPerSecond, uint16_t channels, uint16_t bitsPerSample)
{
    WaveFormat wave;
    wave.channels = channels;
    wave.samplesPerSecond = samplesPerSecond;
    wave.bitsPerSample = bitsPerSample;
    // Two channels of 16 bits give 4 bytes, which at 44100 samples per second makes 176400 bytes
    // per second.
    wave.blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    wave.averageBytesPerSecond = samplesPerSecond * wave.blockAlign;
    MediaType type;
    type.majorType = MEDIATYPE_AUDIO;
    type.subType = MEDIASUBTYPE_PCM;
    type.fixedSizeSamples = true;
    type.sampleSize = wave.blockAlign;
    type.formatType = FORMAT_WAVEFORMAT;
    type.format = Bytes(wave);
    return type;
}

} // namespace platform::filtergraph
