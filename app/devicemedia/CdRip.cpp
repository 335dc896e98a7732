/*
 * Rips an audio CD into mp3 files in a music group of the PC library. Run picks the drive, opens
 * the disc, waits for CDDB, settles the group and then takes the tracks in turn. Reading and
 * encoding overlap: while one track is read, the one before may still be encoding, and it waits in
 * the job's pending slot until SettlePending has checked its file. Checked tracks go into four
 * parallel lists, which are tagged at the end. StopForExit can break in from another thread, with
 * m_discLock guarding the disc pointer and each start of a rip or encode.
 */
#include "app/devicemedia/CdRip.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/SfiFile.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;
using platform::text::EqualsNoCase;

constexpr int AUDIO_TRACK = 3;
// Compared with what follows the last bracket of an open error, so the leading space belongs to
// it.
constexpr const char* NO_DISC = " - no disc in drive";

// "  Blue \r\n" gives "Blue": the first kept character is at 2, the last at 5, so 4 are taken.
// Text of blanks alone gives the empty string.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

CCdRip::CCdRip(CDeviceMedia& media, DeviceMediaHost& host, CdRipHost& ripHost, RipLibrary& library,
               TagWriter& tags, std::atomic<bool>& busy)
    : m_media(media), m_host(host), m_ripHost(ripHost), m_library(library), m_tags(tags), m_busy(busy)
{
}

std::string CCdRip::Text(TextKey key) const
{
    const auto texts = m_host.Texts();
    // Without loaded texts, labels and messages are empty rather than an error.
    return texts ? (*texts)[key] : std::string();
}

std::string CCdRip::SavesFolder() const
{
    return m_media.SavesFolder().string() + "/";
}

std::string CCdRip::DefaultMusicGroup() const
{
    const PcLibraryModel& pc = m_media.Library();
    // Names and types are parallel lists, so the loop stops at the end of the shorter one.
    for (size_t i = 0; i < pc.m_defaultGroupNames.size() && i < pc.m_defaultGroupTypes.size(); ++i)
        if (m_media.Kinds().KindOf(pc.m_defaultGroupTypes[i]) == MediaKind::Music)
            return pc.m_defaultGroupNames[i];
    return "Music";
}

// The caller pads numbers below 10, so the files sort in track order: 7 gives "07 " and 12 gives
// "12 ".
std::string CCdRip::FormatTrackNumber(int n, bool pad)
{
    return (pad ? "0" : "") + std::to_string(n) + " ";
}

int CCdRip::ProgressStepOf(int tracks)
{
    // The share of the bar per track, cut to a whole number: 10 tracks give 100 / 48 = 2.08, so 2;
    // 20 give 1; from 21 on it is 0. The test avoids a division by zero.
    return tracks <= 0 ? 0 : static_cast<int>(100.0 / (tracks * 4.8));
}

std::string CCdRip::UsableName(const std::string& text, const std::string& fallback)
{
    std::string name = MakeSafeFileName(text);
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would be blanked
    // as control characters, which would spoil UTF-8 text.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    // Also true for an empty name. Names such as "." and ".." mean the folder itself or its
    // parent, so they are replaced.
    if (name.find_first_not_of(". ") == std::string::npos)
        return fallback;
    return name;
}

// The four lists share one index per track and so must be emptied together.
void CCdRip::ClearLists()
{
    m_trackPaths.clear();
    m_trackTitles.clear();
    m_trackArtists.clear();
    m_trackAlbums.clear();
}

std::vector<std::string> CCdRip::FindCDDrives()
{
    // Kept, since ChooseDrive turns the chosen name back into an index by its place in this list.
    m_drives = m_library.DriveNames();
    return m_drives;
}

bool CCdRip::IsAudioCD(int index)
{
    // No readable volume information counts as no disc, never as some text.
    const std::optional<std::string> label = m_library.VolumeLabel(index);
    if (!label)
        return false;
    const std::string trimmed = Trim(*label);
    // Both a blank label and "Audio CD" count as an audio disc; any other label means a disc with
    // data.
    return trimmed.empty() || EqualsNoCase(trimmed, "Audio CD");
}

bool CCdRip::CreateMusicGroup(const std::string& name)
{
    const stdfs::path folder = platform::fs::MatchCase(stdfs::path(SavesFolder()) / name);
    std::error_code ec;
    stdfs::create_directory(folder, ec);
    // create_directory reports no error for a folder that is already there, so the outcome is
    // judged by whether a folder exists now.
    if (ec || !stdfs::is_directory(folder, ec))
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder));
        return false;
    }
    // This file gives the folder its type; GroupType later reads it under the same name.
    if (!WriteSfiFile(folder / (name + ".sfi"), Text(TextKey::PSPMusic)))
    {
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailed));
        return false;
    }
    return true;
}

// Nothing means that no such folder exists; a folder that is there gives its type line. The lambda
// fills a local variable, so it must have run by the time OnModels returns.
std::optional<std::string> CCdRip::GroupType(const std::string& name)
{
    std::optional<std::string> line;
    m_ripHost.OnModels(
        [&]
        {
            if (HasSubfolder(SavesFolder(), name))
                line = m_media.ReadSfiLine(
                    platform::fs::MatchCase(stdfs::path(SavesFolder()) / name / (name + ".sfi")).string());
        });
    return line;
}

// Asks until there is an answer it can use. A blank name or a group of another type asks again, a
// new name creates the group, and for an existing music group the user's yes or no is final. False
// also stands for a cancelled input.
bool CCdRip::AskMusicGroupName()
{
    for (;;)
    {
        CdRipHost::InputRequest request;
        request.caption = Text(TextKey::PSPExportCDFolder);
        request.okText = Text(TextKey::RenameText_OKCaption);
        request.cancelText = Text(TextKey::RenameText_CancelCaption);
        const std::optional<std::string> typed = m_ripHost.AskText(request);
        if (!typed)
            return false;
        const std::string trimmed = Trim(*typed);
        if (trimmed.empty())
            continue;
        const std::string name = UsableName(trimmed, DefaultMusicGroup());
        // Stored before the checks, because SettleGroup takes the name from here.
        m_enteredGroupName = name;
        const std::optional<std::string> line = GroupType(name);
        if (!line)
            return CreateMusicGroup(name);
        if (m_media.Kinds().KindOf(*line) == MediaKind::Music)
            return m_host.AskYesNo(name + " " + Text(TextKey::PSPFileAlreadyExists));
        m_host.ShowMessage(name + " " + Text(TextKey::PSPFolderNotMusic) + " " + *line);
    }
}

// Must run when no encode is still writing these files; Finish sees to that by its order of steps.
bool CCdRip::TagRippedTracks()
{
    for (size_t i = 0; i < m_trackPaths.size(); ++i)
    {
        // The tag library puts a file of its own at its temporary's name, and does so in its own copy of the
        // file layer: the folder is marked here, so that a listing meanwhile does not sweep that file.
        const platform::fs::FolderWrite underWay(stdfs::path(m_trackPaths[i]).parent_path());
        m_tags.Title(m_trackPaths[i], m_trackTitles[i]);
        m_tags.Artist(m_trackPaths[i], m_trackArtists[i]);
        m_tags.Album(m_trackPaths[i], m_trackAlbums[i]);
    }
    return true;
}

// Also returns when m_stop is set, so the caller cannot take CDDB to be ready afterwards.
void CCdRip::WaitCddb(RipDisc& disc, std::chrono::milliseconds step)
{
    while (!disc.CddbReady() && !m_stop)
        m_ripHost.Sleep(step);
}

// True when nothing was pending or the file is good, false when it was bad and has been removed.
// Call it once the encode has ended, as a half-written file would be judged too early.
bool CCdRip::SettlePending(std::optional<Pending>& pending)
{
    if (!pending)
        return true;
    const Pending done = *pending;
    // Emptied at once, so the same track can never be settled twice; the copy above keeps its
    // data.
    pending.reset();
    if (!m_library.Mp3Usable(done.path))
    {
        // A broken or missing file is neither listed nor tagged.
        std::error_code ec;
        stdfs::remove(done.path, ec);
        return false;
    }
    // All four lists grow together, which keeps the index in TagRippedTracks valid for each of
    // them.
    m_trackPaths.push_back(done.path);
    m_trackTitles.push_back(done.title);
    m_trackArtists.push_back(done.artist);
    m_trackAlbums.push_back(done.album);
    return true;
}

bool CCdRip::AskContinue(int track)
{
    return m_host.AskYesNo(Text(TextKey::PSPTrack) + " " + std::to_string(track) + " " +
                           Text(TextKey::PSPImportTrackContinue));
}

// One turn of a polling loop: it shows the label and sleeps, so loops around it need no sleep of
// their own.
void CCdRip::Refresh(RipDisc&, const std::string& label)
{
    m_host.ProgressLabel(label);
    m_ripHost.Repaint();
    m_ripHost.Sleep(PROGRESS_POLL);
    m_ripHost.ProgressStep(0);
    m_ripHost.Repaint();
}

void CCdRip::RebuildPCList(const std::string& group)
{
    m_ripHost.OnModels(
        [&]
        {
            // An empty name means just refresh, with no further group opened.
            if (!group.empty())
                m_media.AddOpenPCGroup(group);
            m_media.RefreshPCListKeepOpen();
        });
}

// Ends a run in one of four ways. A cancel aborts both rip and encode, a declined question lets
// the running encode finish, and a normal end finds everything done and the progress window closed
// by Run. In each case the tags are written after the encoding is over, and m_isWindows6 decides
// whether the list is rebuilt before or after that.
void CCdRip::Finish(Ending ending, RipDisc* disc, std::optional<Pending>& pending, const std::string& group)
{
    if (ending == Ending::CancelWhileRipping || ending == Ending::CancelWhileEncoding)
    {
        m_ripHost.ClearCancel();
        m_ripHost.ProgressAllowCancel(false, {}, {});
        m_host.ProgressClose();
        if (ending == Ending::CancelWhileEncoding || !m_isWindows6)
            RebuildPCList(group);
        disc->AbortRip();
        if (disc->IsEncoding())
            disc->AbortEncode();
        // Aborting is a request; the files may not be checked or tagged until both activities have
        // really stopped.
        while (disc->IsRipping() || disc->IsEncoding())
            m_ripHost.Sleep(PROGRESS_POLL);
        m_library.EndOwnEncoders();
        // An encode that finished before the abort keeps its track.
        SettlePending(pending);
        TagRippedTracks();
        if (ending == Ending::CancelWhileRipping && m_isWindows6)
            RebuildPCList(group);
        return;
    }
    if (ending == Ending::Declined)
    {
        disc->AbortRip();
        // The tags go in only once the running encode has ended.
        while (disc->IsEncoding())
            m_ripHost.Sleep(PROGRESS_POLL);
        SettlePending(pending);
        m_ripHost.ClearCancel();
        m_ripHost.ProgressAllowCancel(false, {}, {});
        m_host.ProgressClose();
    }
    if (!m_isWindows6)
        RebuildPCList(group);
    TagRippedTracks();
    if (m_isWindows6)
        RebuildPCList(group);
}

void CCdRip::Run()
{
    // Holds the busy flag for the whole run, whichever return ends it.
    FlagGuard busy(m_busy);
    m_ripHost.OnModels([&] { m_media.RememberOpenPCGroups(); });
    // Every run starts with empty lists, so an early end never tags an earlier run's files again.
    ClearLists();

    const std::optional<int> index = ChooseDrive();
    if (!index)
        return;
    std::unique_ptr<RipDisc> disc = OpenDisc(*index);
    if (!disc)
        return;
    // Declared after the disc and therefore destroyed before it, so m_disc is cleared while the
    // disc still exists.
    const DiscHeld held(*this, disc.get());

    // CDDB is waited for before the user is set, before the lookup starts and again before artist
    // and title are read.
    WaitCddb(*disc, CDDB_POLL);
    disc->SetCddbUser(m_ripHost.CddbUser());
    WaitCddb(*disc, CDDB_POLL);
    disc->StartLookup();
    const int tracks = disc->NumTracks();
    WaitCddb(*disc, CDDB_POLL);

    RipJob job;
    job.disc = disc.get();
    job.artist = Trim(disc->Artist());
    job.album = Trim(disc->Title());
    // SettleGroup may wait long for the user, so a stop during its questions is caught here too.
    if (!SettleGroup(job) || m_stop)
    {
        disc->AbortRip();
        return;
    }

    m_ripHost.OnModels([&] { m_media.AddOpenPCGroup(job.group); });
    job.step = ProgressStepOf(tracks);
    ClearLists();
    job.groupFolder = platform::fs::MatchCase(stdfs::path(SavesFolder()) / job.group).string();
    for (int i = 1; i <= tracks; ++i)
    {
        // Ended needs no further work here: either Finish has already run or the program is
        // stopping.
        if (m_stop || RipTrack(job, i) == TrackStep::Ended)
            return;
    }

    while (disc->IsEncoding() && !m_stop)
        Refresh(*disc, Text(TextKey::PSPEncodingCDTracks));
    if (m_stop)
        return;
    // Each track is settled by the one after it; the last has none, so it is settled here.
    if (job.pending)
    {
        const int last = job.pending->track;
        // The user is told by the question, but the answer changes nothing, as no track follows.
        if (!SettlePending(job.pending))
            AskContinue(last);
    }
    m_host.ProgressClose();
    m_ripHost.ClearCancel();
    m_ripHost.ProgressAllowCancel(false, {}, {});
    Finish(Ending::Normal, disc.get(), job.pending, job.group);
}

// The drive to rip from: the only one, or the one the user picks when there are several.
std::optional<int> CCdRip::ChooseDrive()
{
    const int drives = m_library.NumDrives();
    if (drives == 0)
    {
        // Said, or the user waits for a rip that never starts.
        m_host.ShowMessage(Text(TextKey::NoCDDrive));
        m_ripHost.ProgressAllowCancel(false, {}, {});
        return std::nullopt;
    }
    // With one drive there is nothing to choose, and the label test below applies to a picked
    // drive.
    if (drives <= 1)
        return 0;
    DeviceMediaHost::ChooseRequest request;
    request.caption = Text(TextKey::PSPSelectMusicDrive_Title);
    request.message = Text(TextKey::PSPSelectMusicDrive_FormatMessage);
    request.okText = Text(TextKey::PSPSelectMusicDrive_OKCaption);
    request.cancelText = Text(TextKey::PSPSelectMusicDrive_CancelCaption);
    // Also refreshes m_drives, so the search below runs over the very names that were offered.
    request.choices = FindCDDrives();
    const std::optional<std::string> chosen = m_host.Choose(request);
    if (!chosen)
        return std::nullopt;
    const auto it = std::find(m_drives.begin(), m_drives.end(), *chosen);
    if (it == m_drives.end())
        return std::nullopt;
    const int index = static_cast<int>(it - m_drives.begin());
    if (!IsAudioCD(index))
    {
        m_host.ShowMessage(Text(TextKey::CDNotTypeCDAudio));
        return std::nullopt;
    }
    return index;
}

// The disc in the drive; null, with the user told, when it cannot be opened.
std::unique_ptr<RipDisc> CCdRip::OpenDisc(int index)
{
    try
    {
        return m_library.Open(index);
    }
    catch (const RipOpenError& error)
    {
        // For "(X:) - no disc in drive" the tail is " - no disc in drive", which matches NO_DISC
        // and gets the translated message; other errors are shown as they came.
        const size_t bracket = error.text.rfind(')');
        const std::string tail =
            bracket == std::string::npos ? std::string() : error.text.substr(bracket + 1);
        if (bracket != std::string::npos && EqualsNoCase(tail, NO_DISC))
        {
            m_host.ShowMessage(Text(TextKey::NoCDInDrive));
            m_ripHost.ProgressAllowCancel(false, {}, {});
            return nullptr;
        }
        m_host.ShowMessage(error.text);
        m_ripHost.ProgressAllowCancel(false, {}, {});
        RebuildPCList({});
        return nullptr;
    }
}

// The group: named after the disc when CDDB knows it, else asked for. False when the user gave none.
bool CCdRip::SettleGroup(RipJob& job)
{
    if (job.artist.empty() && job.album.empty())
    {
        const bool settled = AskMusicGroupName();
        // Taken over even when the answer was no; the caller then gives up and does not use it.
        job.group = m_enteredGroupName;
        return settled;
    }
    // The outer Trim removes the joining space when one part is missing: "Blue" with no album
    // gives "Blue".
    job.group = UsableName(Trim(job.artist + " " + job.album), DefaultMusicGroup());
    const std::optional<std::string> line = GroupType(job.group);
    if (line && m_media.Kinds().KindOf(*line) == MediaKind::Music)
        return m_host.AskYesNo(job.group + " " + Text(TextKey::PSPFileAlreadyExists));
    if (!line)
        return CreateMusicGroup(job.group);
    // The disc's own name is taken by a group of another type, so the user has to give one.
    m_host.ShowMessage(job.group + " " + Text(TextKey::PSPFolderNotMusic) + " " + *line);
    const bool settled = AskMusicGroupName();
    job.group = m_enteredGroupName;
    return settled;
}

void CCdRip::ShowRipProgress(const std::string& trackText, const std::string& group)
{
    RebuildPCList({});
    m_host.ProgressLabel(trackText);
    m_host.ProgressStatus(trackText);
    m_host.ProgressCaption(group);
    m_ripHost.ProgressAllowCancel(true, Text(TextKey::UserConfigurationPSP_CancelCaption),
                                  Text(TextKey::CancelCDRipping));
    m_host.ProgressBegin(100);
    m_host.ProgressShow();
}

// Rips track i (trying each read mode until its data is valid) and starts its encode once the previous
// track's encode has ended and been checked.
CCdRip::TrackStep CCdRip::RipTrack(RipJob& job, int i)
{
    RipDisc& disc = *job.disc;
    const std::string trackText =
        Text(TextKey::PSPConvertingTrack) + " " + std::to_string(i) + " - " + disc.TrackTitle(i) + ".mp3";
    // The window is opened with the first track, whatever its type, and later tracks reuse it.
    if (i == 1)
        ShowRipProgress(trackText, job.group);
    WaitCddb(disc, CDDB_POLL);
    if (disc.TrackType(i) != AUDIO_TRACK)
    {
        m_host.ShowMessage(Text(TextKey::PSPConvertingTrack) + " " + std::to_string(i) + " " +
                           Text(TextKey::PSPImportMechanismFailing));
        // A track that is not audio is skipped without a question, and the rip goes on.
        return TrackStep::Next;
    }

    const std::optional<bool> ripped = ReadTrack(job, i, trackText);
    if (!ripped)
        return TrackStep::Ended;
    // One encode at a time: this track is already read, but it has to wait for the previous one.
    while (disc.IsEncoding())
    {
        if (m_stop)
            return TrackStep::Ended;
        if (m_ripHost.CancelRequested())
        {
            Finish(Ending::CancelWhileEncoding, &disc, job.pending, job.group);
            return TrackStep::Ended;
        }
        Refresh(disc, trackText);
    }
    // The previous track's encode has ended: its file is checked before it is listed.
    if (job.pending)
    {
        const int previous = job.pending->track;
        // The question names the previous track, since it is that file which failed.
        if (!SettlePending(job.pending) && !AskContinue(previous))
            return Decline(job);
    }
    // The title is needed for the file name below; refreshing here keeps the window alive
    // meanwhile.
    while (!disc.CddbReady() && !m_stop)
        Refresh(disc, trackText);

    // Asked this late on purpose of order: the previous track has been settled by now, so
    // declining does not lose it.
    if (!*ripped)
        return AskContinue(i) ? TrackStep::Next : Decline(job);
    const std::string title = UsableName(disc.TrackTitle(i), "Track_" + std::to_string(i));
    // Track 3 titled "Intro" becomes "03 Intro.mp3"; without a usable title it becomes "03
    // Track_3.mp3".
    const std::string path = job.groupFolder + "/" + FormatTrackNumber(i, i < 10) + title + ".mp3";
    bool encoding;
    {
        // Test and start share one lock with StopForExit. Either the stop is seen here and no
        // encode starts, or StopForExit finds the encode running and aborts it.
        std::lock_guard lock(m_discLock);
        if (m_stop)
            return TrackStep::Ended;
        encoding = disc.Encode(path);
    }
    // Noted as pending only if the encode started, so SettlePending never looks for a file that
    // was not begun.
    if (encoding)
        job.pending = Pending{i, path, title, job.artist, job.album};
    else if (!AskContinue(i))
        return Decline(job);
    job.total += job.step;
    return TrackStep::Next;
}

// True when one of the read modes gave valid data, false when none did; nothing when the user cancelled
// (the rip is then finished).
std::optional<bool> CCdRip::ReadTrack(RipJob& job, int i, const std::string& trackText)
{
    RipDisc& disc = *job.disc;
    // Tried in order; the first mode with valid data wins, and each further one reads the whole
    // track again.
    for (const int mode : READ_MODES)
    {
        disc.SetReadMode(mode);
        {
            // The same rule as for the encode, and released before the polling so that StopForExit
            // can get in during the rip.
            std::lock_guard lock(m_discLock);
            if (m_stop)
                return std::nullopt;
            disc.Rip(i);
        }
        m_host.ProgressShow();
        m_ripHost.ProgressStep(job.total);
        while (disc.IsRipping())
        {
            if (m_stop)
                return std::nullopt;
            if (m_ripHost.CancelRequested())
            {
                Finish(Ending::CancelWhileRipping, &disc, job.pending, job.group);
                return std::nullopt;
            }
            Refresh(disc, trackText);
        }
        if (disc.DataValid())
            return true;
    }
    return false;
}

CCdRip::TrackStep CCdRip::Decline(RipJob& job)
{
    Finish(Ending::Declined, job.disc, job.pending, job.group);
    return TrackStep::Ended;
}

// Makes the disc known to StopForExit for as long as this object lives.
CCdRip::DiscHeld::DiscHeld(CCdRip& r, RipDisc* disc) : rip(r)
{
    std::lock_guard lock(rip.m_discLock);
    rip.m_disc = disc;
}

CCdRip::DiscHeld::~DiscHeld()
{
    // StopForExit keeps this lock while it uses the disc, so the disc cannot be destroyed under
    // it.
    std::lock_guard lock(rip.m_discLock);
    rip.m_disc = nullptr;
}

// True when no disc is open or all work has ended in time. It must run on another thread than Run,
// whose loops see m_stop and leave without tagging or rebuilding the list.
bool CCdRip::StopForExit(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard lock(m_discLock);
    // Set under the lock, so no new rip or encode can start after the aborts below.
    m_stop = true;
    if (!m_disc)
        return true;
    m_disc->AbortRip();
    m_disc->AbortEncode();
    while ((m_disc->IsRipping() || m_disc->IsEncoding()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked afresh, because the loop may have ended by the deadline and not by the work being
    // done.
    return !m_disc->IsRipping() && !m_disc->IsEncoding();
}
