#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ripper/RipwellExport.h"
#include "platform/cdrom/CdRom.h"

class CCDDBAccess;
class CWavData;

// One CD drive holding an audio disc: its table of contents, and the rip of one audio track at a time on
// a thread of its own into a WAV image the device holds until the next rip. Frames are 2352 bytes, 75 a
// second; tracks are numbered from 1. Texts are UTF-8.
class RIPWELL_EXPORT CRipDevice
{
public:
    // The kind of a track (0 none or no table, 1 data, 3 audio) or of a disc (0 no tracks, 1 data only,
    // 2 audio and data, 3 audio only).
    enum CDType
    {
        CDTYPE_NONE = 0,
        CDTYPE_DATA = 1,
        CDTYPE_MIXED = 2,
        CDTYPE_AUDIO = 3,
    };

    // Thrown by the constructor: 1 no such device, 2 no device handle, 3 no disc. The caller tells the
    // last case by the text after its last ")".
    class RIPWELL_EXPORT Error
    {
    public:
        int32_t code = 0;
        std::string text = "Ok";
    };

    static constexpr int32_t DATA_TRACK_GAP = 11250;

    // Opens drive `index` of the drive list; throws Error.
    explicit CRipDevice(int32_t index = 0);
    // Stops a running rip and waits for its thread before the drive is closed.
    virtual ~CRipDevice();
    CRipDevice(const CRipDevice&) = delete;
    CRipDevice& operator=(const CRipDevice&) = delete;

    // Starts ripping a track; false for a track above the last one or while a rip runs. A data track
    // gives true and starts nothing.
    bool operator()(int32_t track);
    // Saves the held WAV of the last finished rip as a file.
    bool operator>>(const std::filesystem::path& path);
    // A copy of the WAV of the last finished rip; empty while a rip runs or when none is held.
    operator CWavData();
    // The drive handle, which the CDDB look-up reads the table of contents through.
    operator platform::cdrom::Drive*() const { return m_drive.get(); }

    // The number of drives; the list is read once per process.
    static int32_t NumRipDevices();
    // The setting CdImages: BIN/CUE images (their cue sheets) listed as drives after the machine's own.
    // The application sets it before the drive list is first read; a missing image is a drive without a
    // disc.
    static void SetCdImages(std::vector<std::filesystem::path> cueSheets);
    static uint32_t MSB2DWORD(uint32_t value);
    static uint32_t MSB2DWORD(const uint8_t* bytes);

    std::string Vendor() const;
    std::string ProductId() const;
    std::string Revision() const;
    std::string VendorSpecification() const;

    // 1 when read, 4 without a drive handle, otherwise the failing read's result.
    uint32_t RefreshTOC();
    int32_t NumTracks();
    // -1 for a track outside 1..last or an unreadable table.
    int32_t TrackStartLBA(int32_t track);
    // 0x00MMSSFF; -1 as above.
    int32_t TrackStartMSF(int32_t track);
    int32_t TrackSize(int32_t track);
    CDType TrackTypeLBA(int32_t track);
    CDType Type();

    // 0 plain reads, 1 jitter-corrected reads, 2 plain reads that fall back to jitter correction; refused
    // while a rip runs or above 2.
    bool SetReadMode(uint32_t mode);
    bool IsRipping();
    // The track whose WAV is held; 0 while ripping or when none is held.
    int32_t Track();
    bool DataValid();
    void AbortRip();
    int32_t RipPercentage();

    CCDDBAccess* CDDB() const { return m_cddb.get(); }

private:
    static void InitStatics();
    static int RipThread(CRipDevice* device, int32_t start, int32_t size);
    platform::cdrom::Status ReadBlock(uint32_t mode, uint32_t jitter, platform::cdrom::ReadBuffer& current,
                                      platform::cdrom::ReadBuffer& previous, platform::cdrom::ReadBuffer& overlap);
    bool TocReadable();

    static std::once_flag s_listOnce;
    static std::vector<platform::cdrom::DriveEntry> m_cdlist;

    int32_t m_dataTrackGap = DATA_TRACK_GAP;
    std::unique_ptr<platform::cdrom::Drive> m_drive;
    int32_t m_framesPerRead = 26;
    int32_t m_jitterFrames = 1;
    int32_t m_overlapFrames = 3;
    uint32_t m_readMode = 0;
    platform::cdrom::Toc m_tocLBA;
    platform::cdrom::Toc m_tocMSF;
    bool m_tocValid = false;
    int32_t m_index = 0;
    std::unique_ptr<CWavData> m_wav;
    std::unique_ptr<CCDDBAccess> m_cddb;
    std::mutex m_lock;
    bool m_ripping = false;
    bool m_abort = false;
    int32_t m_percentage = 0;
    int32_t m_track = 0;
    std::thread m_ripThread;
};
