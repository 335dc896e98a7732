#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/ui/TextTable.h"
#include "platform/mivra/Mivra.h"

// The conversion library as the front-end calls it: the program's is platform::mivra, tests script one.
class VideoConverter
{
public:
    virtual ~VideoConverter() = default;
    virtual void SetFormat(int format) = 0;
    virtual void SetLabel(const std::string& label) = 0;
    virtual void SetAudio(int kbitPerSecond, int sampleRate, int channels) = 0;
    virtual void SetVideo(int kbitPerSecond, int width, int height, double framesPerSecond) = 0;
    // 0 when the conversion runs in the background, else an error code. The output path is written (an
    // existing file there replaced) only when the conversion succeeds.
    virtual int ConvertMovie(const std::string& source, const std::string& outputName,
                             const std::string& outputPath) = 0;
    virtual platform::mivra::CONVERT_STATUS GetConvertStatus() = 0;
    // May block until the conversion has stopped; called on a worker thread only.
    virtual void CancelConvertion() = 0;
};

// The conversion library of the program.
std::unique_ptr<VideoConverter> MakeMivraConverter();

// What the conversion needs of the main window beyond the card and library host: the save-as dialog,
// the progress window's position, title, smooth style and Cancel button, and a pause that keeps the
// window responsive.
class VideoConvertHost
{
public:
    virtual ~VideoConvertHost() = default;

    struct SaveRequest
    {
        std::string title;
        std::string filter;
        std::string defaultExtension;
        std::string fileName;
        std::string initialPath;
    };
    // The chosen full path; nothing on Cancel.
    virtual std::optional<std::string> ChooseOutput(const SaveRequest& request) = 0;

    virtual void ProgressSetPos(int position, int range) = 0;
    virtual void ProgressSmooth(bool on) = 0;
    virtual void ProgressTitle(const std::string& title) = 0;
    // Shows or withdraws the Cancel button with that caption.
    virtual void ProgressAllowCancel(bool allowed, const std::string& caption) = 0;
    virtual bool CancelRequested() const = 0;
    virtual void ClearCancel() = 0;
    virtual void Pause(std::chrono::milliseconds duration) = 0;
};

// The flags the main window's handlers and device poll test while a conversion runs.
struct ConversionFlags
{
    std::atomic<bool>& busy;
    std::atomic<bool>& pollPaused;
};

// The output presets of a VideoQuality value (1 low, 2 medium, 3 high).
struct VideoPreset
{
    int kbitPerSecond = 0;
    int width = 0;
    int height = 0;
};
std::optional<VideoPreset> VideoPresetOf(int quality);

// The progress total when the library gives none: a size-based estimate, 10000 when it cannot be made.
int32_t EstimateConvertTotal(int64_t sourceSize, int32_t divisor1, int32_t divisor2, float frameRate);
// The progress window's title with the estimated time left, cut at 49 characters.
std::string ConvertEtaTitle(const std::string& caption, int32_t remainingMs);
// The conversion library's error code as the user reads it.
std::string GetConvertErrorText(int code);

// The front-end of video conversion: the selected library video converted into the console's format,
// and the conversion a copy to the card asks for. Runs on the user-interface thread; only the cancel
// request runs on a worker of its own, which is waited for but never killed.
class CVideoConversion final
{
public:
    static constexpr size_t MAX_NAME_LENGTH = 125;
    static constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
    static constexpr auto CANCEL_WAIT = std::chrono::milliseconds(5000);

    CVideoConversion(CDeviceMedia& media, DeviceMediaHost& host, VideoConvertHost& convertHost,
                     VideoConverter& converter, ConversionFlags flags);
    ~CVideoConversion();
    CVideoConversion(const CVideoConversion&) = delete;
    CVideoConversion& operator=(const CVideoConversion&) = delete;

    // The selected PC row converted after the checks and questions. The result is not used by callers.
    bool ConvertSelectedVideo(bool fromMenu);
    // 0 cancelled (or no folder in the chosen path), 1 the chosen path is the source's, 2 another path.
    int ChooseVideoOutput(const std::string& sourceName, const std::string& sourcePath);
    // True only when the conversion ran to a good end; a failed or cancelled one leaves no output.
    bool ConvertVideo(const std::string& sourcePath, const std::string& sourceName, bool useChosenOutput);
    // The exit's stop: a conversion under way is cancelled as Cancel does and waited for until the deadline,
    // so that its unfinished output is gone; true when none runs any more.
    bool StopForExit(std::chrono::steady_clock::time_point deadline);
    // Sets the library's output presets for the stored quality; a value outside 1 to 3 sets nothing.
    void ApplyPresets(int quality);
    static bool IsConvertibleVideo(const std::string& fileName);
    // Copies the data folder's movie icon beside the path under the thumbnail's name (nothing calls it):
    // false for a path without a folder, true otherwise whatever the copy gave.
    bool CopyMovieIcon(const std::string& pathInTargetFolder, const std::string& thumbnailName);

    // The device profile's values.
    std::string m_convertedExtension = ".avi";
    double m_frameRate = 25.0;
    // The stored VideoQuality.
    int m_videoQuality = 3;

    // Set when a conversion begins; the copy operations rebuild the PC list and clear it.
    bool m_pcRefreshMark = false;
    std::string m_chosenOutputPath;
    std::string m_chosenOutputName;
    // The output file name the last ConvertVideo worked out.
    std::string m_convertedName;
    // The last ConvertVideo stopped on its own: a destination refused, an overwrite declined, a cancel
    // that ended in time. No failure message follows.
    bool m_abandon = false;
    bool m_cancelled = false;
    // How long a cancel is waited for.
    std::chrono::milliseconds m_cancelWait = CANCEL_WAIT;

private:
    std::string Text(TextKey key) const;
    // Waits for a cancel worker of an earlier conversion that did not end in time.
    void JoinCancelWorker();
    std::optional<std::string> OutputNameFor(const std::string& sourceName) const;
    bool WatchConversion(int64_t sourceSize);
    // Asks the library to stop on a worker of its own, unless one already does.
    void StartCancel();

    CDeviceMedia& m_media;
    DeviceMediaHost& m_host;
    VideoConvertHost& m_convertHost;
    VideoConverter& m_converter;
    ConversionFlags m_flags;
    std::thread m_cancelWorker;
    std::shared_ptr<std::atomic<bool>> m_cancelDone;
    // The library runs a conversion of this front-end's.
    bool m_converting = false;
};
