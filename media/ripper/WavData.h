#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ripper/CdReadBuf.h"
#include "media/ripper/RipwellExport.h"
#include "platform/mivra/Mivra.h"

// One ripped track in memory as a complete WAV file image (44100 Hz, 16-bit, stereo): saved as a .wav
// file, or encoded to MP3 on a thread of its own. One MP3 encode runs in a process at a time.
class RIPWELL_EXPORT CWavData
{
public:
    static constexpr uint32_t FRAME_BYTES = 2352;
    static constexpr uint32_t HEADER_BYTES = 44;

    // No image.
    CWavData();
    // An image with room for `frames` CD frames; appending starts at the data area.
    explicit CWavData(int32_t frames);
    CWavData(const CWavData& other);
    CWavData& operator=(const CWavData& other);
    // A running encode of this object is aborted and waited for.
    virtual ~CWavData();

    // Appends the block's valid bytes, as many as still fit.
    CWavData& operator+=(const CDREADBUF* block);

    // Writes the whole image to `path`, replacing a file there: false without an image or when the file
    // cannot be created; a failing write throws std::filesystem::filesystem_error and leaves an earlier
    // file as it was.
    bool operator>>(const std::string& path);
    bool Wav(const std::string& path);

    // Starts encoding the image to an MP3 file: false, and nothing starts, when an encode runs in the
    // process or there is no image.
    bool operator>>=(const std::string& mp3Path);
    bool MP3(const std::string& mp3Path);

    // Whether an encode runs in the process.
    bool IsEncoding();
    // 100 when no encode runs, else how far the last conversion has come.
    int32_t EncodePercentage();
    // Asks the running encode to stop.
    void AbortEncode();

    // A block the object keeps until it goes; nothing reads it.
    void Tag(std::vector<uint8_t> block);

private:
    static int EncodeThread(CWavData* self);
    void Build(uint32_t dataBytes);
    // The image's length by its RIFF size, within what is held.
    size_t ImageLength() const;

    std::vector<uint8_t> m_image; // empty: no image
    size_t m_appendPosition = 0;
    std::mutex m_lock;
    platform::mivra::CONVERT_STATUS m_status{};
    std::thread m_encodeThread;
    bool m_encodeRunning = false; // this object's encode has not ended; under the flags' lock
    std::string m_mp3Path;
    std::vector<uint8_t> m_tag;

    // Process-wide, under one lock, so that testing and setting the encoding flag is one step.
    static bool m_bEncoding;
    static bool m_bAbort;
    static std::mutex s_flagsLock;
    static std::condition_variable s_abortRequested;
};
