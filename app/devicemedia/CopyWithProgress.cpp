/*
 * Copies or moves one file at a time while a progress window follows, and words the messages for a
 * copy that fails. CopyFileWithProgress settles the target name and asks before replacing a file,
 * then CopyPoll runs a CFileCopyThread and passes its progress to the host until the thread ends.
 * In the video view the thumbnail then goes the same way. m_runningCopier lets StopCopy reach a
 * copy that CopyPoll is still following. The size limit of the card is kept in m_copy, so
 * CardLargestFile and the failure texts can share one reading.
 */
#include "app/devicemedia/MediaCopy.h"

#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "app/devicemedia/FileCopyThread.h"
#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/NewName.h"
#include "app/devicemedia/SizeText.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

std::string JoinPath(const std::string& folder, const std::string& name)
{
    // An empty folder gives the bare name: a slash in front would turn a relative name into one at
    // the root.
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + "/" + name;
}

bool RemoveFile(const std::string& path)
{
    const stdfs::path real = platform::fs::MatchCase(path);
    ClearReadOnly(real);
    std::error_code ec;
    return stdfs::remove(real, ec) && !ec;
}

} // namespace

CMediaCopy::CMediaCopy(CDeviceMedia& media, DeviceMediaHost& host, MediaCopyHost& copyHost)
    : m_media(media), m_host(host), m_copyHost(copyHost)
{
}

std::string CMediaCopy::Text(TextKey key) const
{
    const auto texts = m_host.Texts();
    return texts ? (*texts)[key] : std::string();
}

MediaKind CMediaCopy::ViewKind() const
{
    return m_media.Kinds().KindOf(m_media.Device().m_deviceView);
}

std::string CMediaCopy::LibraryFolder() const
{
    return m_media.SavesFolder().string() + "/";
}

std::string CMediaCopy::LargestFileText(std::uint64_t largest, std::optional<std::uint64_t> size) const
{
    const auto withBytes = [](std::uint64_t bytes, const std::string& readable)
    { return bytes < 1024 ? readable : readable + " (" + std::to_string(bytes) + " bytes)"; };
    const std::string limit = ReadableSize(largest);
    const std::string text = Text(TextKey::PSPFileTooLargeForCard) + " " + withBytes(largest, limit);
    if (!size)
        return text + ".";
    // A file just over the limit reads as the limit's size: its bytes tell the two apart.
    const std::string own = ReadableSize(*size);
    return text + "; " + Text(TextKey::PSPFileSizeOfThisFile) + " " +
           (own == limit ? withBytes(*size, own) : own) + ".";
}

// Asks for a folder's limit once and keeps the answer until another folder is asked for. An empty
// answer is kept too, so it does not lead to a new query for the same folder.
std::optional<std::uint64_t> CMediaCopy::CardLargestFile(const std::string& cardFolder)
{
    if (!m_copy.m_cardLargest || m_copy.m_cardLargest->folder != cardFolder)
        m_copy.m_cardLargest = CopyRunState::CardLargest{cardFolder, m_media.LargestFileOn(cardFolder)};
    return m_copy.m_cardLargest->largest;
}

// Goes from the most specific cause to the system's own text. The path must be the one the error
// arose on, because its last component is checked as a new name and its folder decides the size
// limit. No error gives an empty text, which WithCause leaves out.
std::string CMediaCopy::FailureCause(const std::error_code& error, const std::string& path, bool atCreate,
                                     std::optional<std::uint64_t> size) const
{
    if (!error)
        return {};
    // A card's file system refuses these characters in a name, each with an error of its own choosing.
    if (atCreate)
    {
        const NameFault fault = CheckNewName(LastComponent(path)).fault;
        if (fault == NameFault::IllegalCharacter && m_media.IsOnCard(path))
            return Text(TextKey::PSPCardRefusesNameChars);
        if (fault == NameFault::IllegalCharacter || fault == NameFault::ControlCharacter)
            return Text(NameFaultText(fault));
    }
    if (error == std::errc::file_too_large)
    {
        // The run's card folder ("<folder>/") was read already; a folder below it is on the same file system.
        const std::string folder = stdfs::path(path).parent_path().string();
        const auto& known = m_copy.m_cardLargest;
        // The added slash makes this compare whole folder names: with "/m/VIDEO/" known, a file in
        // "/m/VIDEO" matches, while one in "/m/VIDEO2" does not and has its limit read afresh.
        const auto largest = known && (folder + "/").rfind(known->folder, 0) == 0
                                 ? known->largest
                                 : m_media.LargestFileOn(folder);
        if (largest)
            return LargestFileText(*largest, size);
    }
    return m_media.ErrorText(error, path);
}

std::string CMediaCopy::WithCause(const std::string& text, const std::string& cause)
{
    return cause.empty() ? text : text + "\n" + cause;
}

// Sets how long CopyPoll waits between two looks at the copy. Up to 7000 KB it is 10 ms, up to
// 100000 KB two seconds, above that three: an 8 MB file has 8192 KB and gets two seconds. An
// unreadable size counts as small.
std::chrono::milliseconds CMediaCopy::PollPauseForSize(const std::string& path)
{
    const std::optional<std::uint64_t> size = platform::fs::FileSize(platform::fs::MatchCase(path));
    if (!size)
        return 10ms;
    const std::uint64_t kb = *size / 1024;
    if (kb < 7001)
        return 10ms;
    if (kb < 100001)
        return 2000ms;
    return 3000ms;
}

CopyPollResult CMediaCopy::CopyPoll(const std::string& source, const std::string& destination,
                                    const std::string& displayName, const PollTexts& texts)
{
    const std::string text = Text(TextKey::PSPCopying) + " " + displayName;
    m_host.ProgressStatus(texts.status.empty() ? text : texts.status);
    m_host.ProgressLabel(texts.label.empty() ? text : texts.label);
    m_host.ProgressShow();
    m_copyHost.ProgressStep(0);

    // The copier lives on this call's stack, so m_runningCopier must be cleared before the return;
    // StopCopy would otherwise follow a dangling pointer.
    CFileCopyThread copier(platform::fs::MatchCase(source), platform::fs::MatchCase(destination));
    m_runningCopier = &copier;
    m_host.Wait(10ms);
    const std::chrono::milliseconds pause = PollPauseForSize(source);
    int shown = 0;
    while (copier.IsRunning())
    {
        int value;
        if (pause > 10ms)
        {
            value = copier.GetPercent() / 2;
            if (shown > value)
                value = shown + value;
        }
        else
        {
            value = copier.GetPercent();
            if (value > 100)
                value = 0;
        }
        const int step = value - shown;
        shown = value;
        m_host.ProgressShow();
        // The pause ends with the copy: a large file's pause is seconds long.
        m_host.WaitUntil(pause, [&copier] { return !copier.IsRunning(); });
        m_copyHost.ProgressStep(step);
    }

    CopyPollResult result;
    result.length = copier.Length();
    const std::optional<std::uint64_t> arrived = platform::fs::FileSize(platform::fs::MatchCase(destination));
    const CFileCopyThread::Result ended = copier.Wait();
    m_runningCopier = nullptr;
    // A finished thread is not enough: the destination must also have the length the copier
    // reports, because a move deletes the source on the strength of this result.
    result.copied = ended == CFileCopyThread::Result::Done && arrived == copier.Length();
    if (!result.copied && ended != CFileCopyThread::Result::Stopped)
    {
        // Errors in creating or writing belong to the destination, the others to the source.
        const bool destinationSide =
            ended == CFileCopyThread::Result::CreateError || ended == CFileCopyThread::Result::WriteError;
        m_host.ShowMessage(
            WithCause(Text(TextKey::PSPFailedCopyFiles) + " " + source,
                      FailureCause(copier.GetError(), destinationSide ? destination : source,
                                   ended == CFileCopyThread::Result::CreateError, copier.Length())));
    }
    return result;
}

// Asks the running copy to stop, then looks every 5 ms until it has ended or the deadline passes.
// False means that the thread is still at work.
bool CMediaCopy::StopCopy(std::chrono::steady_clock::time_point deadline)
{
    if (!m_runningCopier)
        return true;
    m_runningCopier->Stop();
    while (m_runningCopier->IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return !m_runningCopier->IsRunning();
}

// Returns false just for a source without a slash, where no name can be split off. A refused
// overwrite or a failed copy returns true as well, so the result does not tell whether the file
// arrived.
bool CMediaCopy::CopyFileWithProgress(const std::string& source, const std::string& destinationFolder,
                                      bool move)
{
    const size_t slash = source.find_last_of("/\\");
    if (slash == std::string::npos)
        return false;
    const std::string name = source.substr(slash + 1);
    const std::string destination = JoinPath(destinationFolder, name);

    bool copied = false;
    // The same-file test comes first: a file must not be copied onto itself, and a move would then
    // delete the one copy there is.
    if (!IsSameFile(source, destination) &&
        (!PathExists(destination) ||
         m_host.AskYesNo(destination + " " + Text(TextKey::PSPFileAlreadyExists))))
    {
        const CopyPollResult poll = CopyPoll(source, destination, name);
        copied = poll.copied;
        if (move && copied)
            RemoveFile(source);
    }
    // A thumbnail travels only with its video.
    if (copied && InView(MediaKind::Video))
        CopyThumbnail(source, destinationFolder, name, move);
    return true;
}

// Names the copy after the video with its last four characters replaced: "MAQ10001.mp4" gives
// "MAQ10001.THM". After a move the video is already deleted, so IsSameFile then compares the two
// paths as text.
void CMediaCopy::CopyThumbnail(const std::string& source, const std::string& destinationFolder,
                               const std::string& name, bool move)
{
    const std::string thumbnail = GetThumbnailPath(source);
    if (thumbnail.empty() || IsSameFile(thumbnail, source))
        return;
    const std::string thumbnailName = name.substr(0, name.size() < 4 ? 0 : name.size() - 4) + ".THM";
    const std::string destination = JoinPath(destinationFolder, thumbnailName);
    if (IsSameFile(thumbnail, destination))
        return;
    if (PathExists(destination) && !m_host.AskYesNo(destination + " " + Text(TextKey::PSPFileAlreadyExists)))
        return;
    if (CopyPoll(thumbnail, destination, thumbnailName).copied && move)
        RemoveFile(thumbnail);
}

// "MAQ10001.mp4" fits and "MAQ10000.mp4" does not. "MAQ1234x.mp4" stops at 1234: it takes all five
// digits to pass 10000, so another character among them fails the name.
bool CMediaCopy::IsNumberedMovieName(const std::string& name)
{
    if (name.size() < 4)
        return false;
    const std::string base = name.substr(0, name.size() - 4);
    if (base.size() != 8 || !platform::text::StartsWithNoCase(base, "MAQ"))
        return false;
    long number = 0;
    for (char c : base.substr(3))
    {
        if (c < '0' || c > '9')
            break;
        number = number * 10 + (c - '0');
    }
    return number > 10000;
}

// Returns the first gap, not the number after the highest: with 10001 and 10003 taken it gives
// "MAQ10002.mp4". The folder must end in a slash, as the name is appended directly.
std::string CMediaCopy::NextFreeMovieName(const std::string& folder)
{
    for (long n = 10001;; ++n)
    {
        const std::string name = "MAQ" + std::to_string(n) + ".mp4";
        if (!PathExists(folder + name))
            return name;
    }
}

// Device and inode decide, which also sees through links and different spellings. If either path
// cannot be read, such as a destination that does not exist yet, the normalised paths are compared
// without regard to case: "/a/./B.mp4" equals "/a/b.mp4".
bool CMediaCopy::IsSameFile(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    };
    struct stat sb
    {
    };
    if (::stat(platform::fs::MatchCase(a).c_str(), &sa) == 0 &&
        ::stat(platform::fs::MatchCase(b).c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return platform::text::EqualsNoCase(stdfs::path(a).lexically_normal().string(),
                                        stdfs::path(b).lexically_normal().string());
}
