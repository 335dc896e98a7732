#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/devicemedia/CdRip.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "platform/shell/Shell.h"

// Opens a file with the desktop's program for its type; tests record instead.
using FileOpener = std::function<platform::shell::OpenOutcome(const std::filesystem::path&)>;

// Opening library items with their program and attaching album art to MP3 files.
class CMediaPlayer final
{
public:
    CMediaPlayer(DeviceMediaHost& host, TagWriter& tags, FileOpener opener);

    // True when the program was started or the path names no folder; otherwise the message of the failure.
    bool OpenWithPlayer(const std::string& fileName, const std::string& fullPath);
    // Asks for a picture (chooser: the chosen path, nothing on Cancel) and attaches it to the MP3 file.
    bool AttachArtwork(const std::string& mp3Path, const std::string& shownName,
                       const std::function<std::optional<std::string>(const std::string& title)>& chooser);
    // The tag writer replaces the file only with a whole tagged copy.
    bool AttachArtworkToFile(const std::string& mp3Path, const std::string& imagePath);
    // "image/" and the picture's extension as written: cover.JPG gives image/JPG.
    static std::string ArtworkMimeType(const std::string& imagePath);

private:
    std::string Text(TextKey key) const;

    DeviceMediaHost& m_host;
    TagWriter& m_tags;
    FileOpener m_opener;
};
