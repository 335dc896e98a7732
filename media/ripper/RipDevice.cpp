/*
 * Reads the tracks of an audio CD into memory on a background thread and answers questions about
 * the drive and its disc. The constructor opens a drive from a list shared by all objects and
 * reads the disc's table of contents. operator() takes a track's start and length from that table
 * and starts RipThread, which reads block by block through ReadBlock and appends to m_wav. m_lock
 * guards the rip's state; while m_ripping is set the other methods here leave m_wav alone, so the
 * thread appends without the lock.
 */
#include "media/ripper/RipDevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/ripper/CDDBAccess.h"
#include "media/ripper/WavData.h"
#include "platform/text/Text.h"

namespace cd = platform::cdrom;

namespace
{

constexpr std::size_t MAX_DRIVES = 8;
constexpr int READ_ATTEMPTS = 3;

// CWavData takes blocks laid out as one piece, the header and then the data area; the drive layer reads
// into blocks of its own.
class WavBlock
{
public:
    explicit WavBlock(uint32_t frames) : m_storage(sizeof(CDREADBUF) + std::size_t{frames} * cd::FRAME_BYTES)
    {
    }

    // The result points into m_storage and holds until the next call overwrites it. The byte count
    // is cut to the room behind the header.
    const CDREADBUF* From(const cd::ReadBuffer& block)
    {
        const std::size_t room = m_storage.size() - sizeof(CDREADBUF);
        const std::size_t bytes = std::min<std::size_t>(block.bytesRead, room);
        CDREADBUF* header = new (m_storage.data()) CDREADBUF{block.startFrame,
                                                             block.frameCount,
                                                             static_cast<uint32_t>(room),
                                                             static_cast<uint32_t>(bytes),
                                                             block.status,
                                                             0};
        // The sign is tested first because a negative offset would become a huge std::size_t. A
        // block whose range does not fit its data gives a header with no bytes.
        if (block.offset >= 0 && std::size_t(block.offset) + bytes <= block.data.size())
            std::memcpy(header->Data(), block.data.data() + block.offset, bytes);
        else
            header->bytesRead = 0;
        return header;
    }

private:
    std::vector<uint8_t> m_storage;
};

// The code tells the constructor's failures apart: 1 for a bad index, 2 for a drive that does not
// open, 3 for no disc.
CRipDevice::Error Failure(int32_t code, int32_t index, const char* what)
{
    CRipDevice::Error error;
    error.code = code;
    error.text = platform::text::Format("CRipDevice::CRipDevice(%d) - %s", index, what);
    return error;
}

} // namespace

std::once_flag CRipDevice::s_listOnce;
std::vector<cd::DriveEntry> CRipDevice::m_cdlist;

// call_once fills the list a single time even when several threads ask first. The code here does
// not change it afterwards and so reads it without a lock.
void CRipDevice::InitStatics()
{
    std::call_once(s_listOnce, [] { m_cdlist = cd::ListDrives(MAX_DRIVES); });
}

// A list already taken is not renewed by this call, because m_cdlist is filled just once.
void CRipDevice::SetCdImages(std::vector<std::filesystem::path> cueSheets)
{
    cd::SetCdImages(std::move(cueSheets));
}

int32_t CRipDevice::NumRipDevices()
{
    InitStatics();
    return static_cast<int32_t>(m_cdlist.size());
}

CRipDevice::CRipDevice(int32_t index)
{
    InitStatics();
    if (index < 0 || index >= NumRipDevices())
        throw Failure(1, index, "no such device");
    m_index = index;
    cd::OpenParams params;
    params.jitterCorrection = true;
    params.overlapFrames = m_overlapFrames;
    m_drive = cd::Drive::Open(m_cdlist[static_cast<std::size_t>(index)], params);
    if (!m_drive)
        throw Failure(2, index, "could not obtain device handle");
    // A table that cannot be read also counts as zero tracks, so both cases are reported as a
    // missing disc.
    if (NumTracks() == 0)
    {
        m_drive.reset();
        throw Failure(3, index, "no disc in drive");
    }
    // Made last, when the drive is open and the table has been read, because it is given this
    // device.
    m_cddb = std::make_unique<CCDDBAccess>(this);
}

// The abort lets the thread stop after the block in progress instead of finishing the track. The
// join is needed because the thread works on this object's members, and because destroying a
// joinable std::thread ends the program even when its work is done.
CRipDevice::~CRipDevice()
{
    AbortRip();
    if (m_ripThread.joinable())
        m_ripThread.join();
}

// Reverses the byte order: 0x12345678 becomes 0x78563412.
uint32_t CRipDevice::MSB2DWORD(uint32_t value)
{
    return (value & 0xFF) << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
}

// The first byte is the highest, whatever the machine's own order: 00 00 12 34 gives 0x1234.
uint32_t CRipDevice::MSB2DWORD(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// m_index was checked against the list in the constructor, so these four texts index it without a
// test.
std::string CRipDevice::Vendor() const
{
    return platform::text::FromAnsi(m_cdlist[static_cast<std::size_t>(m_index)].vendor);
}

std::string CRipDevice::ProductId() const
{
    return platform::text::FromAnsi(m_cdlist[static_cast<std::size_t>(m_index)].productId);
}

std::string CRipDevice::Revision() const
{
    return platform::text::FromAnsi(m_cdlist[static_cast<std::size_t>(m_index)].revision);
}

std::string CRipDevice::VendorSpecification() const
{
    return platform::text::FromAnsi(m_cdlist[static_cast<std::size_t>(m_index)].vendorSpecific);
}

// Both tables are cleared before reading, so entries of an earlier disc do not survive. The status
// of the LBA read decides m_tocValid, as track count, size and type are taken from that table.
uint32_t CRipDevice::RefreshTOC()
{
    m_tocValid = false;
    if (!m_drive)
        return static_cast<uint32_t>(cd::Status::Failed);
    m_tocMSF = cd::Toc{};
    m_drive->ReadToc(m_tocMSF, cd::Addressing::Msf);
    m_tocLBA = cd::Toc{};
    const cd::Status status = m_drive->ReadToc(m_tocLBA, cd::Addressing::Lba);
    m_tocValid = status == cd::Status::Done;
    return static_cast<uint32_t>(status);
}

// A table once read is kept until RefreshTOC is called again, so a changed disc is not noticed
// here.
bool CRipDevice::TocReadable()
{
    return m_tocValid || RefreshTOC() == static_cast<uint32_t>(cd::Status::Done);
}

int32_t CRipDevice::NumTracks()
{
    if (!TocReadable())
        return 0;
    return m_tocLBA.lastTrack - m_tocLBA.firstTrack + 1;
}

int32_t CRipDevice::TrackStartLBA(int32_t track)
{
    if (!TocReadable() || track < 1 || track > m_tocLBA.lastTrack)
        return -1;
    // Track numbers begin at 1 and the entries at 0.
    return static_cast<int32_t>(MSB2DWORD(m_tocLBA.entries[track - 1].address.data()));
}

int32_t CRipDevice::TrackStartMSF(int32_t track)
{
    if (!TocReadable() || track < 1 || track > m_tocMSF.lastTrack)
        return -1;
    return static_cast<int32_t>(MSB2DWORD(m_tocMSF.entries[track - 1].address.data()));
}

int32_t CRipDevice::TrackSize(int32_t track)
{
    if (!TocReadable() || track < 1 || track > m_tocLBA.lastTrack)
        return -1;
    // The entry at this index is the one after the track, which for the last track is the entry
    // behind the last track. Starts of 1000 and 16000 give 15000 frames; if the next track holds
    // data and the gap were 11400, 3600 would remain.
    const cd::TocEntry& next = m_tocLBA.entries[track];
    int32_t size = static_cast<int32_t>(MSB2DWORD(next.address.data()) -
                                        MSB2DWORD(m_tocLBA.entries[track - 1].address.data()));
    // A data track after the audio tracks lies in a session of its own, behind the first session's
    // lead-out and the next lead-in.
    if ((next.adrControl & cd::CONTROL_DATA_TRACK) && size > m_dataTrackGap)
        size -= m_dataTrackGap;
    return size;
}

CRipDevice::CDType CRipDevice::TrackTypeLBA(int32_t track)
{
    if (!TocReadable() || track < 1 || track > m_tocLBA.lastTrack)
        return CDTYPE_NONE;
    return (m_tocLBA.entries[track - 1].adrControl & cd::CONTROL_DATA_TRACK) ? CDTYPE_DATA : CDTYPE_AUDIO;
}

// A table without tracks, or one that cannot be read, gives CDTYPE_NONE.
CRipDevice::CDType CRipDevice::Type()
{
    bool audio = false, data = false;
    const int32_t tracks = NumTracks();
    for (int32_t t = 1; t <= tracks; ++t)
    {
        const CDType type = TrackTypeLBA(t);
        audio |= type == CDTYPE_AUDIO;
        data |= type == CDTYPE_DATA;
    }
    if (audio && data)
        return CDTYPE_MIXED;
    if (audio)
        return CDTYPE_AUDIO;
    return data ? CDTYPE_DATA : CDTYPE_NONE;
}

// Refused during a rip, so the mode stays the same from a rip's first block to its last.
bool CRipDevice::SetReadMode(uint32_t mode)
{
    std::lock_guard lock(m_lock);
    if (m_ripping || mode > 2)
        return false;
    m_readMode = mode;
    return true;
}

bool CRipDevice::IsRipping()
{
    std::lock_guard lock(m_lock);
    return m_ripping;
}

// Gives 0 while a rip runs and after one that was dropped, so a number other than 0 means finished
// audio is there.
int32_t CRipDevice::Track()
{
    std::lock_guard lock(m_lock);
    return m_ripping || !m_wav ? 0 : m_track;
}

bool CRipDevice::DataValid()
{
    return Track() != 0;
}

// Just leaves a request and returns; the thread looks at it before each block. Without a running
// rip nothing is set.
void CRipDevice::AbortRip()
{
    std::lock_guard lock(m_lock);
    if (m_ripping)
        m_abort = true;
}

int32_t CRipDevice::RipPercentage()
{
    // DataValid takes the lock itself, so it is asked before this method takes it.
    if (DataValid())
        return 100;
    std::lock_guard lock(m_lock);
    return m_ripping ? m_percentage : 0;
}

// The lock is held while the file is written, so a new rip cannot replace the audio in the
// meantime.
bool CRipDevice::operator>>(const std::filesystem::path& path)
{
    std::lock_guard lock(m_lock);
    if (m_ripping || !m_wav || m_track == 0)
        return false;
    return *m_wav >> path.string();
}

// Hands out a copy, or an empty CWavData while a rip runs or when there is no audio.
CRipDevice::operator CWavData()
{
    std::lock_guard lock(m_lock);
    if (m_ripping || !m_wav)
        return CWavData();
    return *m_wav;
}

bool CRipDevice::operator()(int32_t track)
{
    if (track > NumTracks())
        return false;
    // Taken on the caller's thread, so the rip thread never reads the table while it is re-read.
    const bool audio = TrackTypeLBA(track) == CDTYPE_AUDIO;
    const int32_t start = audio ? TrackStartLBA(track) : 0;
    const int32_t size = audio ? TrackSize(track) : 0;

    std::lock_guard lock(m_lock);
    // A start refused while a rip runs leaves that rip's abort request standing.
    if (m_ripping)
        return false;
    m_abort = false;
    // The last rip's thread has cleared the ripping flag and only returns from here on.
    if (m_ripThread.joinable())
        m_ripThread.join();
    m_wav.reset();
    if (audio)
    {
        m_drive->SetReadParams(m_overlapFrames, m_readMode);
        m_track = track;
        // Set before the thread exists, so that a second start is refused at once and AbortRip
        // already works.
        m_ripping = true;
        m_percentage = 0;
        m_ripThread = std::thread(RipThread, this, start, size);
    }
    return true;
}

// One block at current.startFrame in the given read mode, each mode with its retries. Mode 2 first reads
// plainly and, when that fails, lines the block up against the end of the previous one.
cd::Status CRipDevice::ReadBlock(uint32_t mode, uint32_t jitter, cd::ReadBuffer& current, cd::ReadBuffer& previous,
                                 cd::ReadBuffer& overlap)
{
    // Starting from Failed makes the retry loops run at least once.
    cd::Status result = cd::Status::Failed;
    if (mode == 0)
    {
        for (int i = 0; i < READ_ATTEMPTS && result != cd::Status::Done; ++i)
            result = m_drive->ReadAudio(current);
    }
    else if (mode == 1)
    {
        for (int i = 0; i < READ_ATTEMPTS && result != cd::Status::Done; ++i)
            result = m_drive->ReadAudioJitter(current, overlap);
    }
    else
    {
        result = m_drive->ReadAudio(current);
        if (result == cd::Status::Failed)
        {
            if (previous.bytesRead != 0)
            {
                // Only the previous block's last frames are needed to line the new block up.
                const uint32_t cut = previous.frameCount > jitter ? previous.frameCount - jitter : 0;
                // Offset and start move forward by the same number of frames, so the block still
                // describes its own data. With 26 frames and a jitter of 3, cut is 23 and the last
                // 3 frames remain.
                previous.offset += static_cast<int32_t>(cut * cd::FRAME_BYTES);
                previous.startFrame += cut;
                previous.frameCount = jitter;
                previous.bytesRead = jitter * cd::FRAME_BYTES;
            }
            else
            {
                previous.bytesRead = 0;
                previous.offset = 0;
            }
            for (int i = 0; i < READ_ATTEMPTS && result != cd::Status::Done; ++i)
                result = m_drive->ReadAudioJitter(current, previous);
        }
    }
    return result;
}

int CRipDevice::RipThread(CRipDevice* device, int32_t start, int32_t size)
{
    CRipDevice& d = *device;
    const uint32_t framesPerRead = static_cast<uint32_t>(d.m_framesPerRead);
    const uint32_t jitter = static_cast<uint32_t>(d.m_jitterFrames);
    // Read without the lock, because SetReadMode refuses changes while m_ripping is set.
    const uint32_t mode = d.m_readMode;
    {
        // Created outside the lock so that other callers do not wait for it.
        auto wav = std::make_unique<CWavData>(std::max(size, 0));
        std::lock_guard lock(d.m_lock);
        d.m_wav = std::move(wav);
    }
    const uint32_t frames = static_cast<uint32_t>(std::max(size, 0));
    // Rounds up to whole blocks so that a partial last one is read too: with 26 frames per read,
    // 100 frames become 104.
    const uint32_t total = (frames + framesPerRead - 1) / framesPerRead * framesPerRead;
    uint32_t remaining = total;
    uint32_t position = static_cast<uint32_t>(start);

    // Mode 2 swaps these two after each read, so the block before stays at hand for lining up; the
    // other modes use main throughout.
    cd::ReadBuffer main(framesPerRead, framesPerRead);
    cd::ReadBuffer second(framesPerRead, framesPerRead);
    cd::ReadBuffer overlap(static_cast<uint32_t>(d.m_overlapFrames), 0);
    cd::ReadBuffer* current = &main;
    cd::ReadBuffer* previous = &second;
    WavBlock appended(framesPerRead);

    bool aborted = false;
    bool lastFailed = false;
    while (remaining != 0)
    {
        bool abort;
        {
            // The request is taken before the block is read, so one that comes during the read is
            // seen on the next pass. The total cannot be 0 inside this loop.
            std::lock_guard lock(d.m_lock);
            abort = d.m_abort;
            d.m_percentage = static_cast<int32_t>((total - remaining) * 100 / total);
        }
        // The buffers are reused, and in mode 2 ReadBlock may have moved the offset, so these
        // fields are set again.
        current->startFrame = position;
        current->bytesRead = 0;
        current->status = 0;
        current->offset = 0;
        const cd::Status result = d.ReadBlock(mode, jitter, *current, *previous, overlap);
        // Remembers the block just read, because the swap makes current point to the other buffer.
        cd::ReadBuffer* read = current;
        if (mode == 2)
            std::swap(current, previous);

        // The minimum keeps the unsigned count from wrapping below 0.
        remaining -= std::min(remaining, read->frameCount);
        if (abort)
        {
            aborted = true;
            break;
        }
        if (result != cd::Status::Done)
        {
            // The failed block is already taken off remaining, so 0 means it was the last one. In
            // that case the rip is kept; a failure further forward drops it.
            aborted = remaining > 0;
            lastFailed = !aborted;
            break;
        }
        *d.m_wav += appended.From(*read);
        position += read->frameCount;
    }
    if (lastFailed)
    {
        // The frames the last block would have held become silence.
        cd::ReadBuffer silence(framesPerRead, framesPerRead);
        // Set by hand because From copies as many bytes as this field says.
        silence.bytesRead = framesPerRead * cd::FRAME_BYTES;
        *d.m_wav += appended.From(silence);
    }

    // Dropping the audio and clearing m_ripping under one lock keeps callers from seeing an
    // aborted rip as finished.
    std::lock_guard lock(d.m_lock);
    if (aborted)
        d.m_wav.reset();
    d.m_ripping = false;
    d.m_abort = false;
    return 0;
}
