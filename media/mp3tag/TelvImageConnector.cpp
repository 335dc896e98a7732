#include "media/mp3tag/TelvImageConnector.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include <id3/misc_support.h>
#include <id3/tag.h>

namespace
{

using FileDescriptor = platform::fs::UniqueFd;

bool CopyContents(int from, int to)
{
    char buffer[64 * 1024];
    for (;;)
    {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!platform::fs::WriteAll(to, buffer, static_cast<std::size_t>(got)))
            return false;
    }
}

bool IsReadableFile(const char* path)
{
    struct stat info;
    return path && ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, R_OK) == 0;
}

// Tags a copy of the file made beside it and renames the copy over the original, so that a failure at any
// step leaves the original as it was. addFrames changes the tags read from the copy.
template <typename AddFrames> bool RetagFile(const char* mp3Path, AddFrames&& addFrames)
{
    if (!mp3Path || !*mp3Path)
        return false;
    // Through a link the file it names is replaced, not the link.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(mp3Path, nullptr), &std::free);
    if (!resolved)
        return false;
    const std::string targetPath = resolved.get();

    FileDescriptor source(::open(targetPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (source.Get() < 0 || ::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // A file with no write permission is read-only even for a superuser, who could otherwise replace it.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(targetPath.c_str(), W_OK) != 0)
        return false;

    // The tag library works on the copy by its name, and may replace it with a file of its own: the
    // commit flushes whatever file has the copy's name then, with the original's permissions.
    platform::fs::AtomicFile working(targetPath);
    if (working.Descriptor() < 0 || !CopyContents(source.Get(), working.Descriptor()))
        return false;
    {
        ID3_Tag tag;
        tag.Link(working.TemporaryPath().c_str(), ID3TT_ALL);
        addFrames(tag);
        constexpr flags_t BOTH = ID3TT_ID3V1 | ID3TT_ID3V2;
        if ((tag.Update(BOTH) & BOTH) != BOTH)
            return false;
    }
    return working.Commit();
}

// No exception may cross into a caller that only knows C.
template <typename AddFrames> bool Retag(const char* mp3Path, AddFrames&& addFrames)
{
    try
    {
        return RetagFile(mp3Path, addFrames);
    }
    catch (...)
    {
        return false;
    }
}

} // namespace

extern "C"
{

    bool AttachArtworkToMp3File(const char* mp3Path, const char* imagePath, const char* mimeType)
    {
        // Without the image the library would replace the file's pictures with an empty one.
        if (!IsReadableFile(imagePath) || !mimeType)
            return false;
        return Retag(mp3Path, [&](ID3_Tag& tag) { ID3_AddPicture(&tag, imagePath, mimeType, true); });
    }

    bool AttachTrackTitle(const char* mp3Path, const char* title)
    {
        if (!title)
            return false;
        return Retag(mp3Path,
                     [&](ID3_Tag& tag)
                     {
                         ID3_AddTitle(&tag, title, true);
                         ID3_RemoveGenres(&tag);
                     });
    }

    bool AttachTrackArtist(const char* mp3Path, const char* artist)
    {
        if (!artist)
            return false;
        return Retag(mp3Path, [&](ID3_Tag& tag) { ID3_AddArtist(&tag, artist, true); });
    }

    bool AttachTrackAlbum(const char* mp3Path, const char* album)
    {
        if (!album)
            return false;
        return Retag(mp3Path, [&](ID3_Tag& tag) { ID3_AddAlbum(&tag, album, true); });
    }

} // extern "C"
