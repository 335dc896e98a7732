#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// CD drives: the machine's own drives and BIN/CUE disc images that stand in for drives, their tables of
// contents and their audio sectors, read plainly or through a jitter-correcting reader. Frames (sectors)
// are numbered from 0 at the start of the first track, 75 a second, 2352 bytes of 16-bit stereo PCM each.

namespace platform::cdrom
{

constexpr int FRAME_BYTES = 2352;
constexpr int FRAMES_PER_SECOND = 75;
// Frame 0 lies two seconds into the disc; MSF addresses count from the disc's start.
constexpr int MSF_OFFSET_FRAMES = 150;
constexpr int MAX_TOC_ENTRIES = 100;
constexpr uint8_t LEAD_OUT_TRACK = 0xAA;
constexpr uint8_t CONTROL_DATA_TRACK = 0x04;

// The setting CdImages: cue sheets whose images are listed as drives after the machine's own drives. An
// image that is missing or unreadable is a drive without a disc. Read by every later ListDrives.
void SetCdImages(std::vector<std::filesystem::path> cueSheets);
std::vector<std::filesystem::path> CdImages();

// One drive as it identifies itself: 8-bit texts of at most 8, 16, 4 and 20 bytes.
struct DriveEntry
{
    std::string vendor;
    std::string productId;
    std::string revision;
    std::string vendorSpecific;
    std::filesystem::path source; // the device node, or the image's cue sheet
    bool isImage = false;
};

// At most maxEntries drives: the machine's CD drives, then the configured images.
std::vector<DriveEntry> ListDrives(std::size_t maxEntries);

enum class Addressing
{
    Lba, // the start frame
    Msf, // bytes 0, minutes, seconds, frames of the time from the disc's start
};

// One track of a table of contents, or the lead-out after the last track. The address is big-endian.
struct TocEntry
{
    uint8_t reserved1 = 0;
    uint8_t adrControl = 0; // bit 2 set: a data track
    uint8_t trackNumber = 0;
    uint8_t reserved2 = 0;
    std::array<uint8_t, 4> address{};
};

struct Toc
{
    uint16_t length = 0; // bytes that follow this field
    uint8_t firstTrack = 0;
    uint8_t lastTrack = 0;
    std::array<TocEntry, MAX_TOC_ENTRIES> entries{};
};

// A block of frames to read and what the read gave: bytesRead bytes of audio starting at offset in data.
struct ReadBuffer
{
    ReadBuffer() = default;
    // Room for `room` frames; frameCount frames are asked for.
    ReadBuffer(uint32_t room, uint32_t frameCount);

    uint32_t startFrame = 0;
    uint32_t frameCount = 0;
    uint32_t capacity = 0; // bytes of data
    uint32_t bytesRead = 0;
    uint32_t status = 0; // the Status of the last read
    int32_t offset = 0;
    std::vector<uint8_t> data;
};

enum class Status : uint32_t
{
    Done = 1,
    Failed = 4,
};

// How the drive is opened. Without jitter correction the jitter-correcting read is a plain read.
struct OpenParams
{
    bool jitterCorrection = true;
    int overlapFrames = 3;
};

// An open drive. Every call is serialised, so a rip and a look-up may share the drive.
class Drive final
{
public:
    // Null when the drive cannot be opened. An image drive opens without its image: it then has no disc.
    static std::unique_ptr<Drive> Open(const DriveEntry& entry, const OpenParams& params);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // The frames the jitter-correcting reader keeps in its overlap block after each read, and the read
    // mode: 1 verifies every frame it reads twice, 2 only corrects jitter.
    void SetReadParams(int overlapFrames, uint32_t readMode);

    Status ReadToc(Toc& toc, Addressing addressing);

    // Reads block.frameCount frames from block.startFrame to the start of block.data. Audio reads stop at
    // the start of a data track and at the lead-out: the block then holds the frames before it, and
    // bytesRead says how many bytes. A block that starts in a data track or past the lead-out fails.
    Status ReadAudio(ReadBuffer& block);
    // The same through the jitter-correcting reader; afterwards the overlap block holds the last frames
    // read (as many as the overlap frames and its room allow).
    Status ReadAudioJitter(ReadBuffer& block, ReadBuffer& overlap);

private:
    struct Disc;
    Drive(DriveEntry entry, const OpenParams& params);

    // Empties the block and gives how many frames of it a read may fill: 0 without a disc or frames.
    uint32_t BeginRead(ReadBuffer& block);
    Status ReadPlain(ReadBuffer& block);
    Status ReadCorrected(ReadBuffer& block, ReadBuffer& overlap);
    bool EnsureDisc();
    uint32_t ClampToAudio(uint32_t start, uint32_t frames) const;

    std::mutex m_lock;
    DriveEntry m_entry;
    OpenParams m_params;
    int m_overlapFrames;
    uint32_t m_readMode = 0;
    std::unique_ptr<Disc> m_disc;
};

} // namespace platform::cdrom
