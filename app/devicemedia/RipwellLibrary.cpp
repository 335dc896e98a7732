/*
 * Fits the CD ripper classes, libavformat and the MP3 tag functions to the RipLibrary, RipDisc and
 * TagWriter interfaces. RipwellLibrary lists the drives and opens one as a RipwellDisc, on which a
 * track is first ripped and then encoded from the data the device holds. CRipDevice::Error does
 * not leave DriveNames or Open: the first falls back to a plain name, the second throws
 * RipOpenError in its place.
 */
#include "app/devicemedia/CdRip.h"

#include <filesystem>
#include <mutex>
#include <system_error>

// The FFmpeg headers declare C functions without a linkage guard of their own; without this block
// the linker would look for C++ names.
extern "C"
{
#include <libavformat/avformat.h>
}

#include "media/mp3tag/TelvImageConnector.h"
#include "media/ripper/CDDBAccess.h"
#include "media/ripper/RipDevice.h"
#include "media/ripper/WavData.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"

namespace
{

// One drive of the CD ripper library, with the WAV buffer its tracks are encoded from.
class RipwellDisc final : public RipDisc
{
public:
    explicit RipwellDisc(int index) : m_device(index) {}

    bool CddbReady() override { return m_device.CDDB()->IsReady(); }
    void SetCddbUser(const std::string& address) override { m_device.CDDB()->User(address); }
    void StartLookup() override { m_device.CDDB()->GetCDInfo(); }
    std::string Artist() override { return m_device.CDDB()->Artist(0); }
    std::string Title() override { return m_device.CDDB()->Title(0); }
    std::string TrackTitle(int track) override { return m_device.CDDB()->TrackTitle(0, track); }
    int NumTracks() override { return m_device.NumTracks(); }
    int TrackType(int track) override { return m_device.TrackTypeLBA(track); }
    void SetReadMode(int mode) override { m_device.SetReadMode(static_cast<uint32_t>(mode)); }
    bool Rip(int track) override { return m_device(track); }
    bool IsRipping() override { return m_device.IsRipping(); }
    bool DataValid() override { return m_device.DataValid(); }
    void AbortRip() override { m_device.AbortRip(); }
    bool Encode(const std::string& mp3Path) override
    {
        // The data goes into the member, not a local, because IsEncoding and AbortEncode ask this
        // same object afterwards. Each call replaces the data of the track before it. The >>=
        // below is an overloaded operator that takes the target path, not a shift.
        m_wav = static_cast<CWavData>(m_device);
        return m_wav >>= mp3Path;
    }
    bool IsEncoding() override { return m_wav.IsEncoding(); }
    void AbortEncode() override { m_wav.AbortEncode(); }

private:
    CRipDevice m_device;
    CWavData m_wav;
};

class RipwellLibrary final : public RipLibrary
{
public:
    int NumDrives() override { return CRipDevice::NumRipDevices(); }
    std::vector<std::string> DriveNames() override
    {
        std::vector<std::string> names;
        for (int i = 0; i < NumDrives(); ++i)
        {
            std::string name;
            // A drive that cannot be opened still gets its row, so that a position in the list
            // stays equal to the drive index Open takes.
            try
            {
                CRipDevice device(i);
                name = device.Vendor() + " " + device.ProductId();
            }
            catch (const CRipDevice::Error&)
            {
            }
            // The joined name always holds the blank between its two parts, so a size of 1 means
            // both were empty. The first drive then reads "1: CD"; the shown number is the index
            // plus one.
            names.push_back(std::to_string(i + 1) + ": " + (name.size() > 1 ? name : "CD"));
        }
        return names;
    }
    // Audio discs carry no file system, so they have no volume label here.
    std::optional<std::string> VolumeLabel(int) override { return std::string(); }
    std::unique_ptr<RipDisc> Open(int index) override
    {
        try
        {
            return std::make_unique<RipwellDisc>(index);
        }
        catch (const CRipDevice::Error& error)
        {
            // Callers know only the interface's error type, so code and text are carried over into
            // it.
            throw RipOpenError{error.code, error.text};
        }
    }
    bool Mp3Usable(const std::string& path) override
    {
        std::error_code ec;
        // On failure file_size returns a large value, not 0, so ec is asked after it.
        if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec)
            return false;
        // A null pointer makes avformat_open_input allocate the context. When opening fails it
        // frees the context itself, so the early return has nothing to close.
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
            return false;
        // A file counts as usable only with at least one stream and a known duration above zero; a
        // file that merely opens is not enough.
        bool usable = avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0 &&
                      format->duration != AV_NOPTS_VALUE && format->duration > 0;
        // Runs for usable and unusable files alike, and only after the last read of the context,
        // which it frees.
        avformat_close_input(&format);
        return usable;
    }
    // The encoder runs inside this process; any encoder program this program started is ended by name.
    size_t EndOwnEncoders() override { return platform::process::EndByName("ffmpeg"); }
};

class TelvTagWriter final : public TagWriter
{
public:
    bool Title(const std::string& mp3Path, const std::string& text) override
    {
        // The converted text is a temporary that lives until the end of this statement, so its
        // c_str() holds for the whole call.
        return AttachTrackTitle(mp3Path.c_str(), Ansi(text).c_str());
    }
    bool Artist(const std::string& mp3Path, const std::string& text) override
    {
        return AttachTrackArtist(mp3Path.c_str(), Ansi(text).c_str());
    }
    bool Album(const std::string& mp3Path, const std::string& text) override
    {
        return AttachTrackAlbum(mp3Path.c_str(), Ansi(text).c_str());
    }
    bool Artwork(const std::string& mp3Path, const std::string& imagePath, const std::string& mime) override
    {
        return AttachArtworkToMp3File(mp3Path.c_str(), imagePath.c_str(), mime.c_str());
    }

private:
    // Paths stay as the file system spells them; texts go into the tags in the 8-bit code page.
    static std::string Ansi(const std::string& text) { return platform::text::ToAnsi(text); }
};

} // namespace

std::unique_ptr<RipLibrary> MakeRipwellLibrary(const std::vector<std::filesystem::path>& cdImages)
{
    // The image list is set on the device class, not on a library object, and only once per
    // process: a list given to a later call is ignored.
    static std::once_flag s_images;
    std::call_once(s_images, [&] { CRipDevice::SetCdImages(cdImages); });
    return std::make_unique<RipwellLibrary>();
}

std::unique_ptr<TagWriter> MakeTelvTagWriter()
{
    return std::make_unique<TelvTagWriter>();
}
