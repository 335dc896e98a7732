/*
 * Builds a 44-byte WAV header with zeroed room behind it, fills that room block by block, and
 * writes the image out or has it converted to MP3. An encode runs EncodeThread, which saves the
 * image to a scratch file, starts the conversion and polls it until it leaves the running state.
 * The object's own lock guards the image and status, while one process-wide lock guards the
 * encoding and abort flags. Where both are held, the process-wide lock is taken first; the thread
 * releases one before taking the other.
 */
#include "media/ripper/WavData.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/com/Runtime.h"
#include "platform/fs/Files.h"

namespace mivra = platform::mivra;

bool CWavData::m_bEncoding = false;
bool CWavData::m_bAbort = false;
std::mutex CWavData::s_flagsLock;
std::condition_variable CWavData::s_abortRequested;

namespace
{

constexpr uint32_t SAMPLE_RATE = 44100;
constexpr uint16_t CHANNELS = 2;
constexpr uint16_t BITS = 16;
// The longest pause between two status queries of an encode; an abort request ends the pause
// early.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(500);

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Lowest byte first, as RIFF wants it whatever the host's byte order: 44100 (0xAC44) becomes 44 AC
// 00 00.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

CWavData::CWavData() = default;

CWavData::CWavData(int32_t frames)
{
    // A negative frame count is taken as 0, which still gives a valid WAV header with an empty
    // data area.
    Build(static_cast<uint32_t>(std::max(frames, 0)) * FRAME_BYTES);
}

// Copies the image alone; the tag, the MP3 path and a running encode stay with the source. The
// const_cast is needed because the lock is not mutable. Appending to the copy starts at its data
// area again, not where the source had got to.
CWavData::CWavData(const CWavData& other)
{
    std::lock_guard lock(const_cast<CWavData&>(other).m_lock);
    m_image.assign(other.m_image.begin(),
                   other.m_image.begin() + static_cast<ptrdiff_t>(other.ImageLength()));
    m_appendPosition = m_image.empty() ? 0 : HEADER_BYTES;
}

CWavData& CWavData::operator=(const CWavData& other)
{
    if (this == &other)
        return *this;
    // The source is copied out under its own lock and stored under this object's lock. The two are
    // not held together, so two threads assigning a pair of objects to each other cannot deadlock.
    std::vector<uint8_t> image;
    {
        std::lock_guard lock(const_cast<CWavData&>(other).m_lock);
        image.assign(other.m_image.begin(),
                     other.m_image.begin() + static_cast<ptrdiff_t>(other.ImageLength()));
    }
    std::lock_guard lock(m_lock);
    m_image = std::move(image);
    m_appendPosition = m_image.empty() ? 0 : HEADER_BYTES;
    return *this;
}

CWavData::~CWavData()
{
    // The encode reads this object until it ends: stop it and wait, rather than leave it reading freed
    // memory.
    {
        std::lock_guard flags(s_flagsLock);
        // The abort flag is shared by the process, so it is raised just when the running encode is
        // this object's; otherwise another object's encode would be stopped. The lock is released
        // before the join because the thread needs it to finish.
        if (m_encodeRunning)
        {
            m_bAbort = true;
            s_abortRequested.notify_all();
        }
    }
    if (m_encodeThread.joinable())
        m_encodeThread.join();
}

void CWavData::Build(uint32_t dataBytes)
{
    m_image.assign(HEADER_BYTES + static_cast<size_t>(dataBytes), 0);
    uint8_t* h = m_image.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 + data, so 10 frames (23520 bytes)
    // give 23556.
    Put32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, CHANNELS);
    Put32(h + 24, SAMPLE_RATE);
    // Bytes per second: 44100 * 2 * 16 / 8 = 176400, which is 75 frames of 2352 bytes.
    Put32(h + 28, SAMPLE_RATE * CHANNELS * BITS / 8);
    Put16(h + 32, CHANNELS * BITS / 8);
    Put16(h + 34, BITS);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
    m_appendPosition = HEADER_BYTES;
}

size_t CWavData::ImageLength() const
{
    if (m_image.size() < HEADER_BYTES)
        return 0;
    // Adds back the 8 bytes the RIFF size leaves out, so 23556 gives 23564. The cap at the held
    // size keeps readers of the image inside the vector.
    return std::min<size_t>(static_cast<size_t>(Get32(m_image.data() + 4)) + 8, m_image.size());
}

CWavData& CWavData::operator+=(const CDREADBUF* block)
{
    if (!block || block->dataOffset < 0)
        return *this;
    std::lock_guard lock(m_lock);
    if (m_image.empty())
        return *this;
    // Only bytes inside the block's data area count, and only as many as the image still has room for.
    const size_t offset = static_cast<size_t>(block->dataOffset);
    const size_t inBlock =
        offset < block->capacity ? std::min<size_t>(block->bytesRead, block->capacity - offset) : 0;
    // The inner min keeps the subtraction from wrapping below zero. With room for 30 frames and
    // blocks of 26, the second block finds 70560 - 61152 = 9408 bytes left, so 4 of its frames are
    // kept and the rest dropped.
    const size_t room = ImageLength() - std::min(m_appendPosition, ImageLength());
    const size_t n = std::min(inBlock, room);
    if (n > 0)
        std::memcpy(m_image.data() + m_appendPosition, block->Data() + offset, n);
    m_appendPosition += n;
    return *this;
}

bool CWavData::operator>>(const std::string& path)
{
    // Held until the file is committed, so no block can be appended while the image is being
    // written.
    std::lock_guard lock(m_lock);
    if (m_image.empty())
        return false;
    // Written beside the target and renamed over it, so that a failed write leaves an earlier file whole.
    const std::filesystem::path target(path);
    if (target.filename().empty())
        return false;
    platform::fs::AtomicFile out(target);
    if (out.Descriptor() < 0)
        return false;
    if (!out.Write(m_image.data(), ImageLength()) || !out.Commit())
    {
        const std::error_code reason = out.Error() ? out.Error() : std::make_error_code(std::errc::io_error);
        throw std::filesystem::filesystem_error("cannot write the WAV file", target, reason);
    }
    return true;
}

bool CWavData::Wav(const std::string& path)
{
    return *this >> path;
}

// The flag is tested and set under one hold of the process-wide lock, so two objects cannot both
// start an encode. The join below cannot block on that lock: a clear encoding flag means the
// earlier thread has already finished with it.
bool CWavData::operator>>=(const std::string& mp3Path)
{
    std::lock_guard flags(s_flagsLock);
    if (m_bEncoding)
        return false;
    {
        std::lock_guard lock(m_lock);
        if (m_image.empty())
            return false;
        m_mp3Path = mp3Path;
    }
    // An earlier encode of this object has ended; its thread only has to be collected.
    if (m_encodeThread.joinable())
        m_encodeThread.join();
    // AbortEncode sets the flag even when nothing runs; clearing it here keeps such an old request
    // from stopping the new encode.
    m_bAbort = false;
    m_bEncoding = true;
    m_encodeRunning = true;
    m_encodeThread = std::thread(EncodeThread, this);
    return true;
}

bool CWavData::MP3(const std::string& mp3Path)
{
    return *this >>= mp3Path;
}

bool CWavData::IsEncoding()
{
    std::lock_guard flags(s_flagsLock);
    return m_bEncoding;
}

int32_t CWavData::EncodePercentage()
{
    // The process-wide lock is already released again when the object's lock is taken below.
    if (!IsEncoding())
        return 100;
    std::lock_guard lock(m_lock);
    return static_cast<int32_t>(m_status.percentage);
}

void CWavData::AbortEncode()
{
    std::lock_guard flags(s_flagsLock);
    m_bAbort = true;
    s_abortRequested.notify_all();
}

void CWavData::Tag(std::vector<uint8_t> block)
{
    std::lock_guard lock(m_lock);
    m_tag = std::move(block);
}

// Returns 0 when the conversion succeeded, otherwise 1. If the scratch file or the start of the
// conversion fails, the status is still the running one set at the start, so the result stays 1.
int CWavData::EncodeThread(CWavData* self)
{
    int result = 1;
    const platform::com::InitScope com;
    std::string mp3Path;
    {
        std::lock_guard lock(self->m_lock);
        self->m_status = mivra::CONVERT_STATUS{};
        self->m_status.state = mivra::STATE_RUNNING;
        mp3Path = self->m_mp3Path;
    }

    {
        // The library reads its input by name: a scratch copy of the image, removed when this block ends.
        // Those that killed runs left go first; a running encode's is held.
        platform::fs::RemoveStaleScratchFiles();
        platform::fs::ScratchFile wav(".wav");
        if (platform::com::SUCCEEDED(com.Result()) && wav.IsOpen())
        {
            bool written;
            {
                std::lock_guard lock(self->m_lock);
                written = wav.Write(self->m_image.data(), self->ImageLength());
            }
            // Close comes first in the expression so that it runs even after a failed write; a
            // failure of either skips the conversion.
            written = wav.Close() && written;
            if (written)
            {
                mivra::SetFormat(mivra::OUTPUT_MP3_AUDIO);
                mivra::SetAudio(128, 44100, 2);
                if (mivra::ConvertMovie(mivra::MOVIE_REF(wav.Path().string()), "MPEG_AUDIO",
                                        mp3Path.c_str()) == 0)
                {
                    for (;;)
                    {
                        mivra::CONVERT_STATUS status{};
                        mivra::GetConvertStatus(&status);
                        {
                            std::lock_guard lock(self->m_lock);
                            self->m_status = status;
                        }
                        bool abort;
                        {
                            std::lock_guard flags(s_flagsLock);
                            abort = m_bAbort;
                            // Taking the request clears it, so one request cancels once and the
                            // wait below does not return at once for it.
                            m_bAbort = false;
                        }
                        if (abort)
                        {
                            mivra::CancelConvertion();
                            // The status is read again after the cancel, since the loop's exit
                            // test must see the state the cancel led to.
                            mivra::GetConvertStatus(&status);
                            std::lock_guard lock(self->m_lock);
                            self->m_status = status;
                        }
                        if (status.state != mivra::STATE_RUNNING)
                            break;
                        std::unique_lock flags(s_flagsLock);
                        // The predicate leaves the flag set, so a request made during the pause is
                        // picked up at the next turn. It also catches one made just before the
                        // wait began.
                        s_abortRequested.wait_for(flags, POLL_INTERVAL, [] { return m_bAbort; });
                    }
                }
            }
        }
    }
    {
        std::lock_guard lock(self->m_lock);
        // The library leaves no partial MP3 and keeps an earlier file at the path as it was.
        if (self->m_status.state == mivra::STATE_SUCCEEDED)
            result = 0;
    }
    // Clearing the flags is the thread's last step: from here another encode may start, and a
    // destructor no longer asks for an abort.
    std::lock_guard flags(s_flagsLock);
    m_bEncoding = false;
    m_bAbort = false;
    self->m_encodeRunning = false;
    return result;
}
