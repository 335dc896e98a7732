#pragma once

#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace platform::mivra
{

// Converts and scales pictures between a decoded frame and one packed plane in memory that the caller owns
// (a sample's rows, bottom-up with a negative stride). Each picture is shared among threads in horizontal
// slices; neither side is copied.
class PictureScaler final
{
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Formats are the conversion library's pixel formats. `fullRange`: the YUV side uses the full range of
    // values. False when the library refuses the sizes or formats; the scaler is then closed.
    bool Open(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
              int flags, bool fullRange);
    void Close();
    bool IsOpen() const { return m_context != nullptr; }

    // A frame of the source size and format into the packed plane at `dst`.
    bool FrameToPlane(const AVFrame* src, uint8_t* dst, int dstStride);
    // The packed plane at `src` into a frame of the destination size and format.
    bool PlaneToFrame(const uint8_t* src, int srcStride, AVFrame* dst);

private:
    SwsContext* m_context = nullptr;
    int m_srcWidth = 0;
    int m_srcHeight = 0;
    int m_srcFormat = -1;
    int m_dstWidth = 0;
    int m_dstHeight = 0;
    int m_dstFormat = -1;
};

} // namespace platform::mivra
