#pragma once

#include <cstdint>

extern "C"
{
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

// Codec and pixel-format numbers at the IMivraConfig boundary are those of the FFmpeg generation the
// callers were written against; this one table maps them to the ids of the FFmpeg we link.
namespace mivrasink
{

constexpr int32_t CODEC_H263 = 5;
constexpr int32_t CODEC_MJPEG = 8;
constexpr int32_t CODEC_MPEG4 = 13;
constexpr int32_t CODEC_H263P = 20;
constexpr int32_t CODEC_H264 = 28;
constexpr int32_t CODEC_PCM_S16LE = 0x10000;
constexpr int32_t CODEC_AMR_NB = 0x12000;
constexpr int32_t CODEC_MP2 = 0x15000;
constexpr int32_t CODEC_MP3 = 0x15001;
constexpr int32_t CODEC_AAC = 0x15002;

constexpr int32_t PIXFMT_YUV420P = 0;
constexpr int32_t PIXFMT_RGB24 = 2;
constexpr int32_t PIXFMT_YUVJ420P = 15;

// AV_CODEC_ID_NONE for a number the table does not hold.
AVCodecID MapCodecId(int32_t legacyId);
// AV_PIX_FMT_NONE for a number the table does not hold.
AVPixelFormat MapPixelFormat(int32_t legacyId);

} // namespace mivrasink
