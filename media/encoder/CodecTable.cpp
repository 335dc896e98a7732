/*
 * Translates legacy codec and pixel format numbers into FFmpeg's identifiers by searching two
 * small constant tables. A number without a row gives FFmpeg's NONE value, so callers must test
 * for it.
 */
#include "media/encoder/CodecTable.h"

#include <iterator>

namespace mivrasink
{
namespace
{

struct CodecRow
{
    int32_t legacy;
    AVCodecID id;
};

// A legacy number should stand in one row only, as the search returns the first match.
constexpr CodecRow CODECS[] = {
    {1, AV_CODEC_ID_MPEG1VIDEO},
    {2, AV_CODEC_ID_MPEG2VIDEO},
    {4, AV_CODEC_ID_H261},
    {CODEC_H263, AV_CODEC_ID_H263},
    {CODEC_MJPEG, AV_CODEC_ID_MJPEG},
    {CODEC_MPEG4, AV_CODEC_ID_MPEG4},
    {14, AV_CODEC_ID_RAWVIDEO},
    {16, AV_CODEC_ID_MSMPEG4V2},
    {17, AV_CODEC_ID_MSMPEG4V3},
    {18, AV_CODEC_ID_WMV1},
    {19, AV_CODEC_ID_WMV2},
    {CODEC_H263P, AV_CODEC_ID_H263P},
    {22, AV_CODEC_ID_FLV1},
    {26, AV_CODEC_ID_HUFFYUV},
    {CODEC_H264, AV_CODEC_ID_H264},
    {CODEC_PCM_S16LE, AV_CODEC_ID_PCM_S16LE},
    {CODEC_AMR_NB, AV_CODEC_ID_AMR_NB},
    {CODEC_MP2, AV_CODEC_ID_MP2},
    {CODEC_MP3, AV_CODEC_ID_MP3},
    {CODEC_AAC, AV_CODEC_ID_AAC},
};

struct PixelRow
{
    int32_t legacy;
    AVPixelFormat format;
};

// YUVJ420P has the same planar layout as YUV420P but full-range samples, so merging the two rows
// would shift brightness and colour.
constexpr PixelRow PIXEL_FORMATS[] = {
    {PIXFMT_YUV420P, AV_PIX_FMT_YUV420P},
    {PIXFMT_RGB24, AV_PIX_FMT_RGB24},
    {PIXFMT_YUVJ420P, AV_PIX_FMT_YUVJ420P},
};

} // namespace

AVCodecID MapCodecId(int32_t legacyId)
{
    for (const CodecRow& row : CODECS)
        if (row.legacy == legacyId)
            return row.id;
    return AV_CODEC_ID_NONE;
}

AVPixelFormat MapPixelFormat(int32_t legacyId)
{
    for (const PixelRow& row : PIXEL_FORMATS)
        if (row.legacy == legacyId)
            return row.format;
    return AV_PIX_FMT_NONE;
}

} // namespace mivrasink
