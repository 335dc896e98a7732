#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/ui/TextTable.h"

// One opened CD drive as the rip calls it: its CDDB look-up, its tracks, the rip of one track at a time
// and the MP3 encode of the last ripped one. The program's is the CD ripper library, tests script one.
class RipDisc
{
public:
    virtual ~RipDisc() = default;
    virtual bool CddbReady() = 0;
    virtual void SetCddbUser(const std::string& address) = 0;
    virtual void StartLookup() = 0;
    virtual std::string Artist() = 0;
    virtual std::string Title() = 0;
    // The CDDB title of a track (from 1), or the library's "Track_<n>".
    virtual std::string TrackTitle(int track) = 0;
    virtual int NumTracks() = 0;
    // 3 for an audio track.
    virtual int TrackType(int track) = 0;
    virtual void SetReadMode(int mode) = 0;
    virtual bool Rip(int track) = 0;
    virtual bool IsRipping() = 0;
    // A complete track is held.
    virtual bool DataValid() = 0;
    virtual void AbortRip() = 0;
    // Takes the held track and starts encoding it into the MP3 file in the background.
    virtual bool Encode(const std::string& mp3Path) = 0;
    virtual bool IsEncoding() = 0;
    virtual void AbortEncode() = 0;
};

// Thrown by RipLibrary::Open: the library's code and text.
struct RipOpenError
{
    int code = 0;
    std::string text;
};

class RipLibrary
{
public:
    virtual ~RipLibrary() = default;
    virtual int NumDrives() = 0;
    // The drives' names, in drive order.
    virtual std::vector<std::string> DriveNames() = 0;
    // The volume label of a drive; nothing when it cannot be read.
    virtual std::optional<std::string> VolumeLabel(int index) = 0;
    // Throws RipOpenError.
    virtual std::unique_ptr<RipDisc> Open(int index) = 0;
    // The MP3 file exists, is not empty and decodes to a length.
    virtual bool Mp3Usable(const std::string& path) = 0;
    // Ends encoder processes this program started (never another program's); how many.
    virtual size_t EndOwnEncoders() = 0;
};

// The MP3 tag library: texts in UTF-8; the writer converts them to the 8-bit code page.
class TagWriter
{
public:
    virtual ~TagWriter() = default;
    virtual bool Title(const std::string& mp3Path, const std::string& text) = 0;
    virtual bool Artist(const std::string& mp3Path, const std::string& text) = 0;
    virtual bool Album(const std::string& mp3Path, const std::string& text) = 0;
    virtual bool Artwork(const std::string& mp3Path, const std::string& imagePath,
                         const std::string& mime) = 0;
};

// The CD ripper and tag libraries of the program. The disc images are offered as drives; they are handed
// to the library once per process, before its drive list is first read.
std::unique_ptr<RipLibrary> MakeRipwellLibrary(const std::vector<std::filesystem::path>& cdImages);
std::unique_ptr<TagWriter> MakeTelvTagWriter();

// What the rip needs of the main window beyond the card and library host. The rip runs on a worker: the
// window runs each of these (and the host's calls) on its own thread and returns when they are done.
class CdRipHost
{
public:
    virtual ~CdRipHost() = default;

    struct InputRequest
    {
        std::string caption;
        std::string okText;
        std::string cancelText;
    };
    // The one-line input dialog: the entered text, nothing on Cancel.
    virtual std::optional<std::string> AskText(const InputRequest& request) = 0;
    virtual void ProgressStep(int n) = 0;
    virtual void ProgressAllowCancel(bool allowed, const std::string& caption,
                                     const std::string& cancelling) = 0;
    virtual bool CancelRequested() const = 0;
    virtual void ClearCancel() = 0;
    virtual void Repaint() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Runs work on the models' thread and waits for it.
    virtual void OnModels(const std::function<void()>& work) = 0;
    // The CDDB user address setting.
    virtual std::string CddbUser() const = 0;
};

// The CD rip: a disc's tracks ripped into MP3 files of a music group of the library, tagged with the
// disc's CDDB texts. Run is the worker's body.
class CCdRip final
{
public:
    static constexpr int READ_MODES[3] = {0, 2, 1};
    static constexpr auto CDDB_POLL = std::chrono::milliseconds(10);
    static constexpr auto PROGRESS_POLL = std::chrono::milliseconds(500);

    CCdRip(CDeviceMedia& media, DeviceMediaHost& host, CdRipHost& ripHost, RipLibrary& library,
           TagWriter& tags, std::atomic<bool>& busy);

    void Run();
    // The exit's stop, from another thread than the run's: the rip and the encode under way are aborted and
    // waited for until the deadline, so that the encode's scratch file and unfinished MP3 are gone; the run
    // then ends without starting anything more. True when nothing runs any more.
    bool StopForExit(std::chrono::steady_clock::time_point deadline);

    std::vector<std::string> FindCDDrives();
    bool IsAudioCD(int index);
    bool CreateMusicGroup(const std::string& name);
    bool AskMusicGroupName();
    // n with a leading "0" when pad is set, and a blank: "07 ", "12 ".
    static std::string FormatTrackNumber(int n, bool pad);
    // The progress step of one track: the integer part of 100 / (tracks * 4.8).
    static int ProgressStepOf(int tracks);
    // A CDDB or typed text as a file name: the unsafe characters and control characters become blanks; a
    // name still unusable (empty, only dots and blanks) gives the fallback.
    static std::string UsableName(const std::string& text, const std::string& fallback);
    bool TagRippedTracks();

    // Whether the PC list is rebuilt after the tagging instead of before it.
    bool m_isWindows6 = false;
    // The group name AskMusicGroupName accepted.
    std::string m_enteredGroupName;
    // The ripped tracks, parallel by index.
    std::vector<std::string> m_trackPaths;
    std::vector<std::string> m_trackTitles;
    std::vector<std::string> m_trackArtists;
    std::vector<std::string> m_trackAlbums;

private:
    struct Pending
    {
        int track = 0;
        std::string path, title, artist, album;
    };
    enum class Ending
    {
        Normal,
        CancelWhileRipping,
        CancelWhileEncoding,
        Declined,
    };

    // What one rip carries from track to track.
    struct RipJob
    {
        RipDisc* disc = nullptr;
        std::string artist, album, group, groupFolder;
        std::optional<Pending> pending;
        int step = 0;  // the progress one track adds
        int total = 0; // the progress so far
    };
    enum class TrackStep
    {
        Next,
        Ended, // the rip was finished: cancelled or declined
    };

    std::optional<int> ChooseDrive();
    std::unique_ptr<RipDisc> OpenDisc(int index);
    bool SettleGroup(RipJob& job);
    void ShowRipProgress(const std::string& trackText, const std::string& group);
    TrackStep RipTrack(RipJob& job, int i);
    std::optional<bool> ReadTrack(RipJob& job, int i, const std::string& trackText);
    TrackStep Decline(RipJob& job);

    std::string Text(TextKey key) const;
    std::string DefaultMusicGroup() const;
    std::string SavesFolder() const;
    void ClearLists();
    // The first line of the library group's file when a group folder of that name exists.
    std::optional<std::string> GroupType(const std::string& name);
    void WaitCddb(RipDisc& disc, std::chrono::milliseconds step);
    // Lists the track whose encode ended when its MP3 checks out; false when it did not.
    bool SettlePending(std::optional<Pending>& pending);
    bool AskContinue(int track);
    void Refresh(RipDisc& disc, const std::string& label);
    void RebuildPCList(const std::string& group);
    void Finish(Ending ending, RipDisc* disc, std::optional<Pending>& pending, const std::string& group);

    // The run's disc, for the exit's stop, while the run holds it.
    struct DiscHeld
    {
        DiscHeld(CCdRip& rip, RipDisc* disc);
        ~DiscHeld();
        CCdRip& rip;
    };

    CDeviceMedia& m_media;
    DeviceMediaHost& m_host;
    CdRipHost& m_ripHost;
    RipLibrary& m_library;
    TagWriter& m_tags;
    std::atomic<bool>& m_busy;
    std::vector<std::string> m_drives;
    // Set by the exit's stop; a rip or encode is begun only under the lock and while it is clear.
    std::atomic<bool> m_stop{false};
    std::mutex m_discLock;
    RipDisc* m_disc = nullptr;
};
