/*
 * Hands a file to the desktop's program for its type and turns each failed start into a message,
 * and writes a picture into an MP3 file. Both jobs reach the user through the host, whose text
 * table is asked again for each message. Attaching has two stages: AttachArtwork checks the MP3
 * name, asks for the picture and checks its kind, then AttachArtworkToFile does the write inside a
 * one-step progress display.
 */
#include "app/devicemedia/MediaPlayer.h"

#include "app/devicemedia/FileNames.h"
#include "platform/text/Text.h"

CMediaPlayer::CMediaPlayer(DeviceMediaHost& host, TagWriter& tags, FileOpener opener)
    : m_host(host), m_tags(tags), m_opener(std::move(opener))
{
}

std::string CMediaPlayer::Text(TextKey key) const
{
    // The host may have no text table; the text is then empty, and a message still shows its file
    // name.
    const auto texts = m_host.Texts();
    return texts ? (*texts)[key] : std::string();
}

bool CMediaPlayer::OpenWithPlayer(const std::string& fileName, const std::string& fullPath)
{
    // A bare name such as "song.mp3" has no folder to open it from, so it counts as done: nothing
    // is started and no message appears.
    if (fullPath.find_last_of("/\\") == std::string::npos)
        return true;
    // The path reaches the program as one argument, never through a shell.
    const platform::shell::OpenOutcome outcome = m_opener(fullPath);
    switch (outcome.result)
    {
    case platform::shell::OpenResult::Opened:
        return true;
    case platform::shell::OpenResult::FileNotFound:
        m_host.ShowMessage(fileName + " " + Text(TextKey::PSPFileNotFoundByApp));
        return false;
    case platform::shell::OpenResult::NoAssociation:
        m_host.ShowMessage(Text(TextKey::PSPFileNoAssociation) + " " + fileName);
        return false;
    case platform::shell::OpenResult::LaunchFailed:
    default:
        // Without a program name the message can name only the file; with one it names the program
        // and the full path.
        if (outcome.program.empty())
            m_host.ShowMessage(fileName + " " + Text(TextKey::PSPFailedLaunchingForValidProg));
        else
            m_host.ShowMessage(outcome.program + Text(TextKey::PSPFailedToLaunch) + " \"" + fullPath + "\"" +
                               Text(TextKey::PSPFileMayBeCorrupt));
        return false;
    }
}

std::string CMediaPlayer::ArtworkMimeType(const std::string& imagePath)
{
    const size_t dot = imagePath.rfind('.');
    return "image/" + (dot == std::string::npos ? std::string() : imagePath.substr(dot + 1));
}

bool CMediaPlayer::AttachArtwork(const std::string& mp3Path, const std::string& shownName,
                                 const std::function<std::optional<std::string>(const std::string&)>& chooser)
{
    if (!MatchExtension4(mp3Path, ".mp3"))
    {
        m_host.ShowMessage(shownName + " " + Text(TextKey::SourceFileNotCompatible));
        return false;
    }
    const std::optional<std::string> image = chooser(Text(TextKey::AttachArtWork_Title));
    // Cancel is no failure: the MP3 file stays untouched and no message is shown.
    if (!image)
        return true;
    if (GetFileCategory(*image, false, false, false) != MediaKind::Photo)
    {
        m_host.ShowMessage(*image + " " + Text(TextKey::ImageFileNotCompatible));
        return false;
    }
    return AttachArtworkToFile(mp3Path, *image);
}

bool CMediaPlayer::AttachArtworkToFile(const std::string& mp3Path, const std::string& imagePath)
{
    const std::string name = LastComponent(imagePath);
    m_host.ProgressCaption(Text(TextKey::AttachProgress));
    m_host.ProgressBegin(1);
    m_host.ProgressLabel(Text(TextKey::AttachingFiles) + " " + name);
    m_host.ProgressStatus(name);
    m_host.ProgressShow();
    // The single step is counted before the write, so the picture's name is already on show while
    // the tag writer works.
    m_host.ProgressNext();
    m_tags.Artwork(mp3Path, imagePath, ArtworkMimeType(imagePath));
    m_host.ProgressClose();
    return true;
}
