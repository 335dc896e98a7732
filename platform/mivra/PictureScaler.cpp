/*
 * Wraps libswscale's frame interface so that pictures are converted straight into or out of plain
 * memory. Open builds one context for a fixed pair of sizes and formats and remembers them;
 * FrameToPlane and PlaneToFrame then describe the caller's plane with those remembered values, so
 * both return false until Open has succeeded. The AVFrame shells made for a call are freed before
 * it returns, and only the context lasts between calls.
 */
#include "platform/mivra/PictureScaler.h"

#include <algorithm>
#include <cstdlib>

extern "C"
{
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform::mivra
{

namespace
{

// Slices beyond this many gain little on pictures of video sizes and crowd a shared machine.
constexpr int MAX_THREADS = 8;

// Release callback that does nothing: dropping the last reference to the wrapping buffer must
// leave the caller's memory alone.
void KeepMemory(void*, uint8_t*)
{
}

// A frame over memory the caller owns: the library takes frames with buffers, and one made here keeps it
// from copying the plane into a buffer of its own.
AVFrame* WrapPlane(const uint8_t* data, int stride, int width, int height, int format)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    auto* bytes = const_cast<uint8_t*>(data);
    // The size of 1 is nominal: the buffer only marks the frame as reference-counted, while the
    // real extent follows from stride, height and format.
    frame->buf[0] = av_buffer_create(bytes, 1, KeepMemory, nullptr, 0);
    if (!frame->buf[0])
    {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->data[0] = bytes;
    frame->linesize[0] = stride;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    return frame;
}

} // namespace

PictureScaler::~PictureScaler()
{
    Close();
}

void PictureScaler::Close()
{
    // Accepts null, and the reset below makes a second Close harmless.
    sws_freeContext(m_context);
    m_context = nullptr;
}

bool PictureScaler::Open(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                         int dstFormat, int flags, bool fullRange)
{
    Close();
    m_context = sws_alloc_context();
    if (!m_context)
        return false;
    // A machine with 32 processors gets 8 threads, one with 4 gets 4.
    const int threads = std::clamp(av_cpu_count(), 1, MAX_THREADS);
    const bool set = av_opt_set_int(m_context, "srcw", srcWidth, 0) >= 0 &&
                     av_opt_set_int(m_context, "srch", srcHeight, 0) >= 0 &&
                     av_opt_set_int(m_context, "src_format", srcFormat, 0) >= 0 &&
                     av_opt_set_int(m_context, "dstw", dstWidth, 0) >= 0 &&
                     av_opt_set_int(m_context, "dsth", dstHeight, 0) >= 0 &&
                     av_opt_set_int(m_context, "dst_format", dstFormat, 0) >= 0 &&
                     av_opt_set_int(m_context, "sws_flags", flags, 0) >= 0 &&
                     av_opt_set_int(m_context, "threads", threads, 0) >= 0;
    // The options must all be set before this call, which fixes the context's set-up from them.
    if (!set || sws_init_context(m_context, nullptr, nullptr) < 0)
    {
        Close();
        return false;
    }
    if (fullRange)
    {
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // Both ranges are 1, full; brightness 0 and contrast and saturation 1 << 16, which is 1.0
        // in 16.16 fixed point, leave the picture otherwise unchanged.
        sws_setColorspaceDetails(m_context, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    m_srcWidth = srcWidth;
    m_srcHeight = srcHeight;
    m_srcFormat = srcFormat;
    m_dstWidth = dstWidth;
    m_dstHeight = dstHeight;
    m_dstFormat = dstFormat;
    return true;
}

bool PictureScaler::FrameToPlane(const AVFrame* src, uint8_t* dst, int dstStride)
{
    if (!m_context || !src || !dst)
        return false;
    AVFrame* in = av_frame_alloc();
    AVFrame* out = WrapPlane(dst, dstStride, m_dstWidth, m_dstHeight, m_dstFormat);
    // A second reference, so that the format can be changed below without touching the caller's
    // frame.
    bool ok = in && out && av_frame_ref(in, src) >= 0;
    if (ok)
    {
        // Read as the format the scaler was opened for: full-range twins are opened as limited-range ones.
        in->format = m_srcFormat;
        ok = sws_scale_frame(m_context, out, in) >= 0;
    }
    // Reached on failure too: av_frame_free takes a null frame.
    av_frame_free(&in);
    av_frame_free(&out);
    return ok;
}

bool PictureScaler::PlaneToFrame(const uint8_t* src, int srcStride, AVFrame* dst)
{
    if (!m_context || !src || !dst)
        return false;
    AVFrame* in = WrapPlane(src, srcStride, m_srcWidth, m_srcHeight, m_srcFormat);
    const bool ok = in && sws_scale_frame(m_context, dst, in) >= 0;
    av_frame_free(&in);
    return ok;
}

} // namespace platform::mivra
