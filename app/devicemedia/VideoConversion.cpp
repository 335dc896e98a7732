/*
 * Converts one selected library video into the console's format through an external conversion
 * library, with the dialogs, progress window and cancel that go with it. ConvertSelectedVideo vets
 * the row, asks for the output path and applies the quality presets; ConvertVideo then settles the
 * output name, starts the library and cleans up after a run that did not succeed. While the
 * library works in the background, WatchConversion polls its status, and StartCancel puts the
 * blocking cancel call on a worker thread. The outcome travels in m_abandon (no failure message is
 * due) and m_cancelled, so the order in which these are set and reset matters. A worker that
 * outlives its wait is joined before the next conversion or in the destructor.
 */
#include "app/devicemedia/VideoConversion.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;
using platform::text::EqualsNoCase;

constexpr const char* VIDEO_LABEL = "Wii Video";
constexpr int AUDIO_KBIT = 44;
constexpr int AUDIO_RATE = 44100;
constexpr int AUDIO_CHANNELS = 2;
// Serves twice: as the progress range before the library has been asked, and as the estimate when
// none can be computed.
constexpr int32_t FALLBACK_TOTAL = 10000;
constexpr size_t TITLE_CHARACTERS = 49;
constexpr const char* MOVIE_ICON = "movie_icon_galdric.thm";

// Both separators count, so a path written with backslashes splits too. npos means the path has no
// folder part, and the callers give up on such a path.
size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

// The two paths name one file: the same device and inode. A path that does not exist names none.
bool SameFileOnDisk(const stdfs::path& a, const stdfs::path& b)
{
    struct stat sa
    {
    };
    struct stat sb
    {
    };
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The first `count` characters of a UTF-8 text; a character is never cut in two.
std::string FirstCharacters(const std::string& text, size_t count)
{
    // i counts bytes and n counts characters; the result is cut at i, so only whole characters are
    // taken.
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < count; ++n)
    {
        ++i;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. For the two bytes C3 A9 the step
        // above passes C3 and this loop passes A9, so both count as one character.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// The file a path names: its device and inode; none when the path names no file.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const stdfs::path& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// The read-only mark is cleared before the removal. The error code overload keeps a failed removal
// from throwing, and the failure is not reported.
void RemoveFile(const stdfs::path& path)
{
    ClearReadOnly(path);
    std::error_code ec;
    stdfs::remove(path, ec);
}

} // namespace

std::optional<VideoPreset> VideoPresetOf(int quality)
{
    switch (quality)
    {
    case 3:
        return VideoPreset{8192, 848, 480};
    case 2:
        // 840, not 848: the medium preset of the device profile is written so.
        return VideoPreset{2048, 840, 480};
    case 1:
        return VideoPreset{2048, 640, 480};
    default:
        return std::nullopt;
    }
}

int32_t EstimateConvertTotal(int64_t sourceSize, int32_t divisor1, int32_t divisor2, float frameRate)
{
    // A zero divisor would divide by zero below, and an empty source would give a total of zero.
    if (sourceSize == 0 || divisor1 == 0 || divisor2 == 0)
        return FALLBACK_TOTAL;
    const double fps = frameRate == 0.0f ? 25.0 : static_cast<double>(frameRate);
    // Integer arithmetic, so the order of steps shapes the result: a size of 1000000 with divisors
    // 100 and 2 gives 60000000, 600000, 300000, then 300000000, and at 25 frames per second
    // 12000000. The divisions truncate before the multiplication by 1000, so a size of 10 with a
    // first divisor of 1000 ends at 0.
    int64_t v = sourceSize * 60;
    v /= divisor1;
    v /= divisor2;
    v *= 1000;
    const auto r = static_cast<int64_t>(std::trunc(static_cast<double>(v) / fps));
    // A tiny source can truncate to zero, which would be no usable progress range.
    if (r == 0)
        return FALLBACK_TOTAL;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
}

std::string ConvertEtaTitle(const std::string& caption, int32_t remainingMs)
{
    // Whole seconds, the rest dropped: 3725000 ms is 3725 s and is shown as 1:02:05. Hours are not
    // wrapped, while minutes and seconds are padded to two digits.
    const int seconds = remainingMs / 1000;
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, " (ETA: %d:%02d:%02d)", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    // The cut takes from the end, so a long caption costs the time and not itself. With a
    // one-digit hour the suffix is 15 characters, so a caption of up to 34 characters keeps it
    // whole.
    return FirstCharacters(caption + buffer, TITLE_CHARACTERS);
}

namespace
{

// A path as one word of a shell's command line: quoted when it holds anything but plain characters.
std::string ShellWord(const std::string& path)
{
    if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") ==
        std::string::npos)
        return path;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the path closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that registers the encoder library: the registration tool and the library both lie in the
// running program's folder.
std::string EncoderRegistrationCommand()
{
    std::error_code ec;
    // If the link cannot be read, the folder is empty and the command names the tool and the
    // library without a path.
    const stdfs::path folder = stdfs::read_symlink("/proc/self/exe", ec).parent_path();
    return ShellWord((folder / "regsvr").string()) + " " + ShellWord((folder / "Mivrasink.so").string());
}

} // namespace

std::string GetConvertErrorText(int code)
{
    switch (code)
    {
    case -1:
        return "Movie conversion component experienced an internal conversion error";
    case 1:
        return "EC_DUP_NAME";
    case 2:
        return "Movie conversion operation was aborted by the client dll";
    case 3:
        return "Movie conversion operation failed inside the client dll";
    case 4:
        return "Movie conversion component received an invalid number of arguments";
    case 5:
        return "Movie conversion component has no memory";
    case 6:
        return "Movie conversion component experienced a bad pointer";
    case 7:
        return "Movie conversion component cannot connect to the input file to be converted";
    case 8:
        return "Movie conversion component cannot load source filter";
    case 9:
        return "Input movie could not be rendered";
    case 10:
        return "Input movie is in an invalid format";
    case 11:
        return "The error code was not found for the failed movie conversion";
    case 12:
        return "Input movie was of an unknown file type";
    case 13:
        return "Input movie was of an unsupported stream";
    case 14:
        return "Movie conversion component has no output filters";
    case 15:
        return "Movie conversion component did not receive a media control";
    case 16:
        return "Movie conversion component did not receive a media event";
    case 17:
        // The one text built at run time: it holds the command for this installation's folder,
        // quoted so that it can be pasted into a shell.
        return "Movie conversion component did not seek for the media correctly";
    case 18:
        return "The movie conversion client component is not registered. Please run \"" +
               EncoderRegistrationCommand() + "\" from a terminal or contact customer support";
    case 19:
        return "Video transcoder was not obtained for the movie file to be converted";
    case 20:
        return "Video connector was not obtained for the movie file to be converted";
    case 21:
        return "Audio connector was not obtained for the movie file to be converted";
    case 22:
        return "Failed to access the video component interface due to internal error or damaged component";
    default:
        return "Movie conversion dll returned an unknown error";
    }
}

// The arguments are kept by reference, including the two atomics inside flags, so all of them must
// outlive this object. The converter may be in use by the cancel worker until the destructor has
// joined it.
CVideoConversion::CVideoConversion(CDeviceMedia& media, DeviceMediaHost& host, VideoConvertHost& convertHost,
                                   VideoConverter& converter, ConversionFlags flags)
    : m_media(media), m_host(host), m_convertHost(convertHost), m_converter(converter), m_flags(flags)
{
}

// Destroying a joinable std::thread ends the program, so the worker is joined first. This can
// block for as long as the library's cancel call does.
CVideoConversion::~CVideoConversion()
{
    JoinCancelWorker();
}

// After the join the thread is no longer joinable, so a repeated call does nothing and StartCancel
// can start a new worker.
void CVideoConversion::JoinCancelWorker()
{
    if (m_cancelWorker.joinable())
        m_cancelWorker.join();
}

// Gives an empty string when the host has no text table, so messages then appear without their
// wording.
std::string CVideoConversion::Text(TextKey key) const
{
    const auto texts = m_host.Texts();
    return texts ? (*texts)[key] : std::string();
}

bool CVideoConversion::IsConvertibleVideo(const std::string& fileName)
{
    return MatchExtension4(fileName, ".mov") || MatchExtension4(fileName, ".avi");
}

bool CVideoConversion::CopyMovieIcon(const std::string& pathInTargetFolder, const std::string& thumbnailName)
{
    const size_t slash = LastSeparator(pathInTargetFolder);
    if (slash == std::string::npos)
        return false;
    std::ifstream in(m_media.Profile().dataFolder / MOVIE_ICON, std::ios::binary);
    if (!in)
        return true;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    platform::fs::WriteFileAtomic(
        platform::fs::MatchCase(pathInTargetFolder.substr(0, slash + 1) + thumbnailName), bytes, ec);
    return true;
}

void CVideoConversion::ApplyPresets(int quality)
{
    const std::optional<VideoPreset> preset = VideoPresetOf(quality);
    if (!preset)
        return;
    m_converter.SetFormat(platform::mivra::OUTPUT_CONSOLE_VIDEO);
    m_converter.SetLabel(VIDEO_LABEL);
    m_converter.SetAudio(AUDIO_KBIT, AUDIO_RATE, AUDIO_CHANNELS);
    // The audio settings and the frame rate are the same for each quality; only bit rate and
    // picture size come from the preset. Quality 3, for example, sets 8192 kbit/s at 848x480 with
    // m_frameRate.
    m_converter.SetVideo(preset->kbitPerSecond, preset->width, preset->height, m_frameRate);
}

// The checks and the question come before m_flags is touched, so they can simply return. Once
// pollPaused is set, each way out has to clear it again, and busy too once that is set.
bool CVideoConversion::ConvertSelectedVideo(bool)
{
    m_media.RememberOpenPCGroups();
    // Reset here so that a value left by an earlier run cannot hide this run's failure message.
    m_abandon = false;
    const std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
    if (selected.size() != 1)
        return false;
    const int row = selected.front();
    const std::vector<ListRow>& rows = m_media.Library().m_rows;
    // The row must lie within the current list and carry a non-negative entry; the code below
    // indexes the list without another check.
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[static_cast<size_t>(row)].entry < 0)
        return false;
    if (rows[static_cast<size_t>(row)].indent == 0)
    {
        m_host.ShowMessage(rows[static_cast<size_t>(row)].text + " " +
                           Text(TextKey::VideoFileConvIsNotSupported));
        return false;
    }
    const int groupRow = m_media.GetPCGroupRow(row);
    if (groupRow < 0)
        return false;
    const std::string groupFolder = m_media.PCRowPath(groupRow);
    const std::string sourcePath = m_media.PCRowPath(row);
    if (groupFolder.empty() || sourcePath.empty())
        return false;
    const std::string fileName = LastComponent(sourcePath);
    const std::string groupName = LastComponent(groupFolder);

    // The kind of a group is read from a file named after its folder, inside that folder: for a
    // group folder Clips it is Clips/Clips.sfi.
    const std::string type = m_media.ReadSfiLine(
        platform::fs::MatchCase(stdfs::path(groupFolder) / (groupName + ".sfi")).string());
    if (m_media.Kinds().KindOf(type) != MediaKind::Video)
    {
        m_host.ShowMessage(fileName + " " + Text(TextKey::VideoFileConvIsNotSupported));
        return false;
    }
    // A file of another category inside a video group ends the request without a message.
    if (GetFileCategory(fileName, false, true, false) != MediaKind::Video)
        return false;
    if (MatchExtension4(fileName, ".vip"))
    {
        m_host.ShowMessage(fileName + " " + Text(TextKey::VideoFileConvIsNotSupported));
        return false;
    }
    // size() counts bytes, not characters: 125 bytes pass, while 63 two-byte characters make 126
    // and are refused.
    if (fileName.size() > MAX_NAME_LENGTH)
    {
        m_host.ShowMessage(fileName + " " + Text(TextKey::VideoConvNameTooLong));
        return false;
    }
    if (!m_host.AskYesNo(fileName + " " + Text(TextKey::PSPConvertMovieFile)))
        return false;

    // Set before the save dialog opens, so the device poll is held off during the dialog as well
    // as during the conversion.
    m_flags.pollPaused = true;
    const int choice = ChooseVideoOutput(fileName, sourcePath);
    if (choice == 0)
    {
        m_flags.pollPaused = false;
        return false;
    }
    m_pcRefreshMark = true;
    m_cancelled = false;

    m_host.ProgressCaption(Text(TextKey::PSPPopUpConvertMovie));
    m_convertHost.ProgressAllowCancel(true, Text(TextKey::UserConfigurationPSP_CancelCaption));
    m_host.ProgressBegin(100);
    m_host.ProgressShow();

    // The settings have to reach the converter before ConvertVideo starts it.
    ApplyPresets(m_videoQuality);
    m_flags.busy = true;
    // Choice 1 also converts: the output then goes to the source's own folder, and only choice 2
    // uses m_chosenOutputPath.
    const bool converted = ConvertVideo(sourcePath, fileName, choice == 2);
    // A refused destination, a declined overwrite and a cancel that ended in time leave m_abandon
    // set and stay silent. A cancel that ran out of time has cleared it, so the failure is shown.
    if (!converted && !m_abandon)
        m_host.ShowMessage(Text(TextKey::PSPConvertMovieFileFailed));

    // OutputNameFor prefers this name to the source's, so left in place it would name the output
    // of a later ConvertVideo call made without the dialog.
    m_chosenOutputName.clear();
    m_host.ProgressClose();
    m_convertHost.ProgressAllowCancel(false, std::string());
    m_flags.pollPaused = false;
    m_flags.busy = false;
    // Runs after success and failure alike, and only once both flags are cleared.
    m_media.RefreshPCListKeepOpen();
    return converted;
}

int CVideoConversion::ChooseVideoOutput(const std::string& sourceName, const std::string& sourcePath)
{
    m_chosenOutputPath.clear();
    m_chosenOutputName.clear();
    VideoConvertHost::SaveRequest request;
    // With the extension .avi the pattern part reads (*.avi)| *.avi|| after the text.
    request.filter =
        Text(TextKey::PSPVideo) + " (*" + m_convertedExtension + ")| *" + m_convertedExtension + "||";
    const size_t dot = sourceName.rfind('.');
    // Only the last extension is dropped: a.b.mov proposes a.b, and a name without a dot is
    // proposed whole.
    const std::string proposed = dot == std::string::npos ? sourceName : sourceName.substr(0, dot);
    request.fileName = proposed;
    request.defaultExtension = m_convertedExtension;
    request.title = Text(TextKey::PSPPopUpConvertMovie) + " " + Text(TextKey::SavesWindowLocationLabel);
    request.initialPath = sourcePath;
    const std::optional<std::string> chosen = m_convertHost.ChooseOutput(request);
    if (!chosen)
        return 0;
    const size_t slash = LastSeparator(*chosen);
    if (slash == std::string::npos)
        return 0;
    // The name is kept only when it differs from the proposal. For clip.mov the proposal is clip:
    // choosing clip stores nothing and OutputNameFor derives clip.avi, while choosing clip.avi
    // stores it and it is returned as it is.
    if (!EqualsNoCase(chosen->substr(slash + 1), proposed))
        m_chosenOutputName = chosen->substr(slash + 1);
    // The name stored above stays in force here. Choosing the source clip.avi itself therefore
    // leads ConvertVideo to an output path that is the source, which it refuses.
    if (EqualsNoCase(*chosen, sourcePath))
        return 1;
    m_chosenOutputPath = *chosen;
    return 2;
}

// The name of the converted file: the one chosen in the save dialog, or the source's with the converted
// extension; nothing for a source name without an extension.
std::optional<std::string> CVideoConversion::OutputNameFor(const std::string& sourceName) const
{
    if (!m_chosenOutputName.empty())
    {
        // The save dialog's filter gives the name its extension already; it is not doubled.
        if (platform::text::EndsWithNoCase(m_chosenOutputName, m_convertedExtension))
            return m_chosenOutputName;
        // The extension is appended and does not replace another one: clip.v2 becomes clip.v2.avi.
        return m_chosenOutputName + m_convertedExtension;
    }
    const size_t dot = sourceName.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    return sourceName.substr(0, dot) + m_convertedExtension;
}

// Follows the running conversion with the progress window until it ends or a cancel has been dealt with;
// true when a cancel's worker did not finish in its time.
bool CVideoConversion::WatchConversion(int64_t sourceSize)
{
    platform::mivra::CONVERT_STATUS status = m_converter.GetConvertStatus();
    // A negative total counts as none, and a missing total falls back to the estimate, so the
    // window has a range from the start.
    const auto total = [&](const platform::mivra::CONVERT_STATUS& s)
    {
        const int32_t t = s.total < 0 ? 0 : s.total;
        return t != 0 ? t : EstimateConvertTotal(sourceSize, s.divisor1, s.divisor2, s.frameRate);
    };
    m_host.ProgressBegin(total(status));
    m_convertHost.ProgressSmooth(true);

    const std::string caption = Text(TextKey::PSPPopUpConvertMovie);
    bool waitedOut = false;
    // A conversion that has already ended by the first status read skips the loop, and the result
    // is false.
    while (status.state == platform::mivra::STATE_RUNNING)
    {
        if (m_abandon)
        {
            // A cancel was asked for in the pass before: its worker gets a bounded time, and the
            // conversion is never forced.
            const auto until = std::chrono::steady_clock::now() + m_cancelWait;
            while (!m_cancelDone->load() && std::chrono::steady_clock::now() < until)
                m_convertHost.Pause(std::chrono::milliseconds(10));
            // On a timeout m_abandon is cleared so that the caller reports a failure, and the
            // return value tells ConvertVideo not to trust the last state. The worker keeps
            // running until JoinCancelWorker waits for it.
            if (!m_cancelDone->load())
            {
                m_cancelled = true;
                m_abandon = false;
                waitedOut = true;
            }
            break;
        }
        status = m_converter.GetConvertStatus();
        if (status.total < 0)
            status.total = 0;
        if (status.remaining < 0)
            status.remaining = 0;
        // A time left is shown only when the library gives both values; otherwise the position is
        // set against the estimated total under the plain caption.
        if (status.total != 0 && status.remaining != 0)
        {
            m_convertHost.ProgressSetPos(status.position, status.total);
            m_convertHost.ProgressTitle(ConvertEtaTitle(caption, status.remaining));
        }
        else
        {
            m_convertHost.ProgressSetPos(status.position, total(status));
            m_convertHost.ProgressTitle(caption);
        }
        // The request only starts the worker; the wait for it happens at the top of the next pass,
        // after the pause below.
        if (m_convertHost.CancelRequested())
            StartCancel();
        m_convertHost.Pause(POLL_INTERVAL);
    }
    return waitedOut;
}

void CVideoConversion::StartCancel()
{
    // A worker that has finished but is not yet joined also counts, so one conversion gets at most
    // one cancel call.
    if (m_cancelWorker.joinable())
        return;
    m_abandon = true;
    m_cancelled = true;
    // Each worker gets its own flag, shared with it by value, so a flag from an earlier cancel
    // cannot be mistaken for this one.
    m_cancelDone = std::make_shared<std::atomic<bool>>(false);
    // The worker captures the converter and its flag but not this object, so it touches none of
    // the members. The flag turns true only after the cancel call has returned.
    m_cancelWorker = std::thread(
        [&converter = m_converter, done = m_cancelDone]
        {
            converter.CancelConvertion();
            *done = true;
        });
}

bool CVideoConversion::StopForExit(std::chrono::steady_clock::time_point deadline)
{
    if (!m_converting)
        return true;
    // If Cancel was already pressed this returns at once, and the loop below waits on that
    // worker's flag. Either way m_cancelDone is set afterwards.
    StartCancel();
    while (!m_cancelDone->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_cancelDone->load();
}

bool CVideoConversion::ConvertVideo(const std::string& sourcePath, const std::string& sourceName,
                                    bool useChosenOutput)
{
    // A worker left from a timed-out cancel must be gone first: it could still stop the new
    // conversion, and StartCancel would refuse to start another. This wait has no time limit.
    JoinCancelWorker();
    // Only the folder part of the target is used; the file name comes from OutputNameFor. The
    // source /v/clip.mov thus gives /v/clip.avi.
    const std::string target = useChosenOutput ? m_chosenOutputPath : sourcePath;
    const size_t slash = LastSeparator(target);
    if (slash == std::string::npos)
        return false;
    const std::optional<std::string> chosenName = OutputNameFor(sourceName);
    if (!chosenName)
        return false;
    const std::string& outputName = *chosenName;
    m_convertedName = outputName;
    const std::string outputPath = target.substr(0, slash + 1) + outputName;

    // The output name is found as the program finds names, ignoring case; what it finds is compared with
    // the source by identity, so the source is never the file replaced.
    const stdfs::path onDiskOutput = platform::fs::MatchCase(outputPath);
    const stdfs::path onDiskSource = platform::fs::MatchCase(sourcePath);
    if (SameFileOnDisk(onDiskOutput, onDiskSource))
    {
        m_host.ShowMessage(Text(TextKey::ConvFailedDueToDest));
        // The reason has just been shown, so the general failure message is held back.
        m_abandon = true;
        return false;
    }
    // A Yes lets the conversion replace the older output. The library writes its output only when it
    // succeeds, so the older one stays until then and survives a failed or cancelled conversion.
    std::optional<std::pair<dev_t, ino_t>> older;
    if (PathExists(onDiskOutput))
    {
        if (!m_host.AskYesNo(outputPath + " " + Text(TextKey::PSPFileAlreadyExists)))
        {
            m_abandon = true;
            return false;
        }
        // Kept for the cleanup at the end: a file at the output path that still has this identity
        // is the untouched older one and stays, while another identity marks the conversion's own
        // output, which is removed.
        older = FileIdentity(onDiskOutput);
    }

    m_host.ProgressLabel(sourceName);
    m_host.ProgressStatus(sourceName);
    m_host.ProgressBegin(FALLBACK_TOTAL);
    m_host.ProgressShow();
    m_host.ProgressNext();

    // The size feeds the progress estimate. Without it the method ends before the library starts,
    // so there is nothing to clean up.
    const std::optional<std::uint64_t> size = platform::fs::FileSize(onDiskSource);
    if (!size)
        return false;

    const int started = m_converter.ConvertMovie(onDiskSource.string(), outputName, outputPath);
    if (started != 0)
    {
        m_host.ShowMessage(GetConvertErrorText(started));
        return false;
    }

    // Left true, it would send WatchConversion into its cancel branch on the first pass, where
    // m_cancelDone may still be null.
    m_abandon = false;
    // Spans only the watched run, so StopForExit returns at once at other times.
    m_converting = true;
    const bool waitedOut = WatchConversion(static_cast<int64_t>(*size));
    m_converting = false;
    // A request left standing would cancel the next conversion on its first pass.
    m_convertHost.ClearCancel();
    m_convertHost.ProgressSmooth(false);

    if (!waitedOut && !m_cancelled)
    {
        // The last state tells a good end from a failure.
        const platform::mivra::CONVERT_STATUS status = m_converter.GetConvertStatus();
        // The library's word is not enough: the output must also be found on disk.
        if (status.state == platform::mivra::STATE_SUCCEEDED &&
            PathExists(platform::fs::MatchCase(outputPath)))
            return true;
    }
    // A failed or cancelled conversion leaves nothing of its own behind.
    if (const stdfs::path left = platform::fs::MatchCase(outputPath);
        PathExists(left) && !SameFileOnDisk(left, onDiskSource) && (!older || FileIdentity(left) != older))
        RemoveFile(left);
    return false;
}
