#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the copy operations need of the main window beyond the card and library host: the progress bar's
// steps and Cancel button, the small dialogs, the file dialog, the busy flags and the video conversion.
// The window implements it with its dialogs; tests answer it from a script.
class MediaCopyHost
{
public:
    virtual ~MediaCopyHost() = default;

    // Moves the upper bar of the progress window by n (negative moves it back).
    virtual void ProgressStep(int n) = 0;
    // Shows or hides the progress window's Cancel button with that caption, as a conversion needs.
    virtual void ProgressAllowCancel(bool allowed, const std::string& caption) = 0;

    // The Copy/Move/Cancel question: 1 Copy, 5 Move, 2 Cancel.
    virtual int AskCopyOrMove() = 0;
    // The one-line entry preset with `current`: the entered text on OK, `current` on Cancel.
    virtual std::string AskSaveName(const std::string& current) = 0;

    struct FileRequest
    {
        std::string caption;
        std::string filter; // "description|pattern|...", as the filter texts are written
        std::filesystem::path folder;
    };
    // The open-file dialog with multiple selection: the chosen files, nothing on Cancel.
    virtual std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) = 0;

    // The video-conversion-in-progress flag: while it is set the main window's handlers return at once.
    virtual bool ConversionRunning() const = 0;
    virtual void SetConversionRunning(bool running) = 0;

    struct Conversion
    {
        bool converted = false;
        // The converted file's name, written beside the source.
        std::string convertedName;
        // The attempt wrote its output file (so a failed attempt leaves one to remove).
        bool wroteOutput = false;
    };
    // Converts the video at `source` into the device's format beside it, driving the progress window and
    // showing its own messages.
    virtual Conversion ConvertVideo(const std::string& source, const std::string& name) = 0;
};
