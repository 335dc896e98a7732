/*
 * Lists CD drives and BIN/CUE images as one kind of entry, and reads the table of contents and
 * audio frames from either through libcdio. A Drive opens its disc on demand through EnsureDisc
 * and keeps the library handles for later calls. ReadToc, ReadAudio and ReadAudioJitter take the
 * drive's lock, and the private helpers below them rely on it being held. Both kinds of audio read
 * pass through BeginRead and ClampToAudio, which cut a request to what the buffer holds and to the
 * audio area. Corrected reads go through a paranoia reader that is built at first use and carried
 * from block to block.
 */
#include "platform/cdrom/CdRom.h"

#include <algorithm>
#include <cstring>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include "platform/text/Text.h"

namespace platform::cdrom
{

namespace
{

std::mutex s_imagesLock;
std::vector<std::filesystem::path> s_images;

// libcdio reports a missing image file on stderr as a warning; the caller hears of it as a drive without
// a disc.
void QuietLibrary()
{
    // The log level is a global of the library, so it is written once, before ListDrives or Open
    // makes its first libcdio call.
    static std::once_flag once;
    std::call_once(once, [] { cdio_loglevel_default = CDIO_LOG_ERROR; });
}

std::string Cut(std::string text, std::size_t bytes)
{
    if (text.size() > bytes)
        text.resize(bytes);
    return text;
}

// Made from the path alone, without opening the image, so a missing file is listed too. The names
// are converted before Cut because its limits count bytes of the converted text.
DriveEntry ImageEntry(const std::filesystem::path& cue)
{
    DriveEntry entry;
    entry.vendor = "BIN/CUE";
    entry.productId = Cut(text::ToAnsi(cue.stem().string()), 16);
    entry.vendorSpecific = Cut(text::ToAnsi(cue.filename().string()), 20);
    entry.source = cue;
    entry.isImage = true;
    return entry;
}

DriveEntry DeviceEntry(const char* device)
{
    DriveEntry entry;
    entry.source = device;
    // A device that cannot be opened or does not answer is still returned, with its path and empty
    // texts.
    if (CdIo_t* p = cdio_open(device, DRIVER_DEVICE))
    {
        cdio_hwinfo_t info{};
        if (cdio_get_hwinfo(p, &info))
        {
            // 8, 16 and 4 bytes are the widths of these fields in a SCSI INQUIRY answer.
            entry.vendor = Cut(info.psz_vendor, 8);
            entry.productId = Cut(info.psz_model, 16);
            entry.revision = Cut(info.psz_revision, 4);
        }
        cdio_destroy(p);
    }
    return entry;
}

// Stores the value highest byte first, as a SCSI table of contents holds it: 0x00020F19 becomes 00
// 02 0F 19.
void PutAddress(TocEntry& entry, uint32_t value)
{
    entry.address = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Packs minute, second and frame as 0x00MMSSFF, counted with the 150-frame lead of disc
// addressing. Sector 10000 becomes frame 10150, which is 2 min 15 s 25 frames, or 0x00020F19.
uint32_t MsfOf(lsn_t lsn)
{
    const uint32_t frames = static_cast<uint32_t>(lsn) + MSF_OFFSET_FRAMES;
    const uint32_t minutes = frames / (FRAMES_PER_SECOND * 60);
    const uint32_t seconds = frames / FRAMES_PER_SECOND % 60;
    return minutes << 16 | seconds << 8 | frames % FRAMES_PER_SECOND;
}

} // namespace

void SetCdImages(std::vector<std::filesystem::path> cueSheets)
{
    std::lock_guard lock(s_imagesLock);
    s_images = std::move(cueSheets);
}

std::vector<std::filesystem::path> CdImages()
{
    std::lock_guard lock(s_imagesLock);
    // A copy, so the caller can walk the list without holding the lock.
    return s_images;
}

// Devices come first and images after them, and both share the one limit: with many devices,
// images at the end of the list are left out.
std::vector<DriveEntry> ListDrives(std::size_t maxEntries)
{
    QuietLibrary();
    std::vector<DriveEntry> drives;
    if (char** devices = cdio_get_devices(DRIVER_DEVICE))
    {
        for (char** d = devices; *d && drives.size() < maxEntries; ++d)
            drives.push_back(DeviceEntry(*d));
        cdio_free_device_list(devices);
    }
    for (const auto& cue : CdImages())
    {
        if (drives.size() >= maxEntries)
            break;
        drives.push_back(ImageEntry(cue));
    }
    return drives;
}

// The room sets the memory held and the frame count sets what a read asks for; BeginRead lowers a
// count that exceeds the room.
ReadBuffer::ReadBuffer(uint32_t room, uint32_t frames)
    : frameCount(frames), capacity(room * FRAME_BYTES), data(std::size_t{room} * FRAME_BYTES)
{
}

// The library handles of the disc in the drive.
struct Drive::Disc
{
    // Handles go in reverse order of making, as the paranoia reader works on the cdda handle and
    // that on the cdio one. The close call used here leaves the cdio handle open, so it is
    // destroyed exactly once, last.
    ~Disc()
    {
        if (paranoia)
            cdio_paranoia_free(paranoia);
        if (cdda)
            cdio_cddap_close_no_free_cdio(cdda);
        if (cdio)
            cdio_destroy(cdio);
    }

    CdIo_t* cdio = nullptr;
    cdrom_drive_t* cdda = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
    // No mode set yet; -1 differs from both modes ReadCorrected uses, so its first read sets one.
    int paranoiaMode = -1;
    int64_t paranoiaNext = -1; // the frame the reader returns next; -1 after a failure
};

std::unique_ptr<Drive> Drive::Open(const DriveEntry& entry, const OpenParams& params)
{
    QuietLibrary();
    std::unique_ptr<Drive> drive(new Drive(entry, params));
    // A real drive must open now or the caller gets null. An image may be absent, and opening it
    // is left to the first read.
    if (!entry.isImage && !drive->EnsureDisc())
        return nullptr;
    return drive;
}

Drive::Drive(DriveEntry entry, const OpenParams& params)
    : m_entry(std::move(entry)), m_params(params), m_overlapFrames(params.overlapFrames)
{
}

// Defined here because destroying the disc needs its complete type, which this file holds.
Drive::~Drive() = default;

// Needs the drive's lock, except in Open, where no other thread knows the drive yet. A failure
// stores nothing, so the next read tries again.
bool Drive::EnsureDisc()
{
    if (m_disc)
        return true;
    CdIo_t* p = m_entry.isImage ? cdio_open(m_entry.source.c_str(), DRIVER_BINCUE)
                                : cdio_open(m_entry.source.c_str(), DRIVER_DEVICE);
    if (!p)
        return false;
    m_disc = std::make_unique<Disc>();
    m_disc->cdio = p;
    return true;
}

void Drive::SetReadParams(int overlapFrames, uint32_t readMode)
{
    std::lock_guard lock(m_lock);
    // The count is later cast to unsigned, where a negative value would turn into a huge one.
    m_overlapFrames = std::max(0, overlapFrames);
    m_readMode = readMode;
}

// The table is built in a local and copied out at the end, so a failure part way leaves the
// caller's table untouched.
Status Drive::ReadToc(Toc& toc, Addressing addressing)
{
    std::lock_guard lock(m_lock);
    if (!EnsureDisc())
        return Status::Failed;
    CdIo_t* p = m_disc->cdio;
    const track_t first = cdio_get_first_track_num(p);
    const track_t last = cdio_get_last_track_num(p);
    const lsn_t leadOut = cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK);
    // The track count must stay below the table's size, because the lead-out takes one more entry.
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first == 0 || last < first ||
        last - first + 1 >= MAX_TOC_ENTRIES || leadOut == CDIO_INVALID_LSN)
        return Status::Failed;

    Toc read{};
    read.firstTrack = first;
    read.lastTrack = last;
    std::size_t i = 0;
    for (track_t t = first; t <= last; ++t, ++i)
    {
        const lsn_t lsn = cdio_get_track_lsn(p, t);
        if (lsn == CDIO_INVALID_LSN)
            return Status::Failed;
        TocEntry& e = read.entries[i];
        // Whatever is not plain audio counts as data, including a format the library cannot tell.
        const bool data = cdio_get_track_format(p, t) != TRACK_FORMAT_AUDIO;
        // The high four bits are the ADR field, 1 for an entry that gives a position; the low four
        // are the control bits.
        e.adrControl = static_cast<uint8_t>(0x10 | (data ? CONTROL_DATA_TRACK : 0));
        e.trackNumber = t;
        PutAddress(e, addressing == Addressing::Msf ? MsfOf(lsn) : static_cast<uint32_t>(lsn));
    }
    // The lead-out follows the last track, so that track's length can be had as the difference of
    // two entries.
    TocEntry& end = read.entries[i];
    end.adrControl = 0x10;
    end.trackNumber = LEAD_OUT_TRACK;
    PutAddress(end, addressing == Addressing::Msf ? MsfOf(leadOut) : static_cast<uint32_t>(leadOut));
    // Counts the two track-number bytes and 8 bytes an entry, but not the length field itself: 10
    // tracks and the lead-out give 2 + 88 = 90.
    read.length = static_cast<uint16_t>(2 + 8 * (i + 1));
    toc = read;
    return Status::Done;
}

// Returns how many of the frames can be read as audio from the start, 0 when it lies in a data
// track or past the end. With the lead-out at 10000, a request for 26 frames at 9990 gives 10. The
// disc must be open.
uint32_t Drive::ClampToAudio(uint32_t start, uint32_t frames) const
{
    CdIo_t* p = m_disc->cdio;
    const lsn_t leadOut = cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || start >= static_cast<uint32_t>(leadOut))
        return 0;
    const track_t track = cdio_get_track(p, static_cast<lsn_t>(start));
    const track_t last = cdio_get_last_track_num(p);
    if (track == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK ||
        cdio_get_track_format(p, track) != TRACK_FORMAT_AUDIO)
        return 0;
    uint32_t end = static_cast<uint32_t>(leadOut);
    for (track_t t = track + 1; t <= last; ++t)
    {
        if (cdio_get_track_format(p, t) != TRACK_FORMAT_AUDIO)
        {
            const lsn_t dataStart = cdio_get_track_lsn(p, t);
            // Taking just a data start above the requested one keeps end greater than start, so
            // the subtraction below cannot wrap.
            if (dataStart != CDIO_INVALID_LSN && static_cast<uint32_t>(dataStart) > start)
                end = std::min(end, static_cast<uint32_t>(dataStart));
            // Track starts rise along the disc, so the first data track after the start is the
            // nearest limit.
            break;
        }
    }
    return std::min(frames, end - start);
}

Status Drive::ReadAudio(ReadBuffer& block)
{
    std::lock_guard lock(m_lock);
    const Status status = ReadPlain(block);
    block.status = static_cast<uint32_t>(status);
    return status;
}

// Clears the byte count before anything can fail, so a failed read does not show the previous
// block's bytes as valid. Returns the frames to read; 0 means no disc, no room or no audio there,
// and the callers report it as a failure.
uint32_t Drive::BeginRead(ReadBuffer& block)
{
    block.bytesRead = 0;
    block.offset = 0;
    if (!EnsureDisc())
        return 0;
    const uint32_t room = static_cast<uint32_t>(std::min<std::size_t>(block.capacity, block.data.size()));
    return ClampToAudio(block.startFrame, std::min(block.frameCount, room / FRAME_BYTES));
}

Status Drive::ReadPlain(ReadBuffer& block)
{
    const uint32_t frames = BeginRead(block);
    if (frames == 0)
        return Status::Failed;
    if (cdio_read_audio_sectors(m_disc->cdio, block.data.data(), block.startFrame, frames) !=
        DRIVER_OP_SUCCESS)
        return Status::Failed;
    block.bytesRead = frames * FRAME_BYTES;
    return Status::Done;
}

Status Drive::ReadAudioJitter(ReadBuffer& block, ReadBuffer& overlap)
{
    std::lock_guard lock(m_lock);
    // Neither helper locks, so they can be called with the lock held. Without jitter correction in
    // the open parameters this is a plain read and the overlap buffer is left alone.
    const Status status = m_params.jitterCorrection ? ReadCorrected(block, overlap) : ReadPlain(block);
    block.status = static_cast<uint32_t>(status);
    return status;
}

Status Drive::ReadCorrected(ReadBuffer& block, ReadBuffer& overlap)
{
    const uint32_t frames = BeginRead(block);
    if (frames == 0)
        return Status::Failed;

    Disc& disc = *m_disc;
    if (!disc.paranoia)
    {
        disc.cdda = cdio_cddap_identify_cdio(disc.cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        // An image holds little-endian samples, as the disc does; guessing from the samples can get it
        // wrong and swap every sample.
        if (disc.cdda && m_entry.isImage)
            disc.cdda->bigendianp = 0;
        if (!disc.cdda || cdio_cddap_open(disc.cdda) != 0)
        {
            if (disc.cdda)
                cdio_cddap_close_no_free_cdio(disc.cdda);
            // Cleared so that the disc's destructor does not close the handle a second time.
            disc.cdda = nullptr;
            return Status::Failed;
        }
        disc.paranoia = cdio_paranoia_init(disc.cdda);
        if (!disc.paranoia)
            return Status::Failed;
    }
    // The exclusive-or takes the never-skip bit out of the full set, so the reader may move past a
    // spot it cannot repair instead of retrying it endlessly. Read mode 2 uses overlap matching
    // alone.
    const int mode = m_readMode == 2 ? PARANOIA_MODE_OVERLAP : (PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    if (mode != disc.paranoiaMode)
    {
        cdio_paranoia_modeset(disc.paranoia, mode);
        disc.paranoiaMode = mode;
        // Forces a seek, so reading under the new mode does not carry on from the old position.
        disc.paranoiaNext = -1;
    }
    // Reading on from where the last read ended lets the reader match the new frames against the old.
    if (disc.paranoiaNext != static_cast<int64_t>(block.startFrame))
        cdio_paranoia_seek(disc.paranoia, static_cast<int32_t>(block.startFrame), SEEK_SET);
    // Stays -1 if a sector fails below, so the next call seeks rather than trusting a position
    // that is unknown.
    disc.paranoiaNext = -1;
    for (uint32_t f = 0; f < frames; ++f)
    {
        const int16_t* sector = cdio_paranoia_read(disc.paranoia, nullptr);
        if (!sector)
            return Status::Failed;
        // The sector lies in the reader's own buffer, so it is copied out before the next read.
        std::memcpy(block.data.data() + std::size_t{f} * FRAME_BYTES, sector, FRAME_BYTES);
    }
    disc.paranoiaNext = static_cast<int64_t>(block.startFrame) + frames;
    block.bytesRead = frames * FRAME_BYTES;

    const uint32_t overlapRoom =
        static_cast<uint32_t>(std::min<std::size_t>(overlap.capacity, overlap.data.size())) / FRAME_BYTES;
    // The smallest of the wanted overlap, the buffer's whole frames and the frames just read. With
    // 26 frames read from 1000 and an overlap of 3, frames 1023 to 1025 are copied, 7056 bytes.
    // When it is 0, the overlap buffer keeps what it held.
    const uint32_t kept = std::min({static_cast<uint32_t>(m_overlapFrames), overlapRoom, frames});
    if (kept > 0)
    {
        std::memcpy(overlap.data.data(), block.data.data() + std::size_t{frames - kept} * FRAME_BYTES,
                    std::size_t{kept} * FRAME_BYTES);
        overlap.startFrame = block.startFrame + frames - kept;
        overlap.bytesRead = kept * FRAME_BYTES;
        overlap.offset = 0;
    }
    return Status::Done;
}

} // namespace platform::cdrom
