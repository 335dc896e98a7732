#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CTextTable;

// The two browsing lists: the PC list reports kind 0, the device list kind 1.
enum class ListKind
{
    PC = 0,
    Device = 1,
};

// Images of the browsing lists' image list.
enum ListImage : int
{
    IMAGE_SAVE = 0,
    IMAGE_CLOSED = 1,
    IMAGE_OPEN = 3,
    IMAGE_NOTICE = 4,
    IMAGE_MUSIC = 5,
    IMAGE_PHOTO = 6,
    IMAGE_VIDEO = 7,
};

// One row of a browsing list as the models build it. `entry` is the model entry the row shows, -1 for a
// notice; every consumer maps rows to entries through it, never by counting rows.
struct ListRow
{
    std::string text;
    int image = IMAGE_SAVE;
    int indent = 0;
    int entry = -1;
};

struct PreviewRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PreviewRect&) const = default;
};

struct ImageSize
{
    int width = 0;
    int height = 0;
};

// What the card and library code needs of the main window. The window implements it with its dialogs,
// progress window and list controls; tests implement it with scripted answers and recorded calls.
class DeviceMediaHost
{
public:
    virtual ~DeviceMediaHost() = default;

    // The texts of the current language.
    virtual std::shared_ptr<const CTextTable> Texts() const = 0;

    // An information box with the main window's message caption. May be called from a worker thread; the
    // window then shows it on its own thread.
    virtual void ShowMessage(const std::string& text) = 0;
    // A Yes/No question with the question icon; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;

    struct ChooseRequest
    {
        std::string caption;
        std::string message;
        std::string okText;
        std::string cancelText;
        std::vector<std::string> choices;
    };
    // The drive chooser: the chosen text, nothing on Cancel.
    virtual std::optional<std::string> Choose(const ChooseRequest& request) = 0;

    // The main progress window.
    virtual void ProgressCaption(const std::string& text) = 0;
    virtual void ProgressStatus(const std::string& text) = 0;
    virtual void ProgressLabel(const std::string& text) = 0;
    virtual void ProgressBegin(int total) = 0;
    virtual void ProgressNext() = 0;
    // Centres the window on the main window and shows it.
    virtual void ProgressShow() = 0;
    virtual void ProgressClose() = 0;

    // A pause on the user-interface thread that keeps the progress window readable.
    virtual void Wait(std::chrono::milliseconds duration) = 0;
    // The same pause, ended early once `over` gives true (asked between the window's events).
    virtual void WaitUntil(std::chrono::milliseconds duration, const std::function<bool()>& over)
    {
        if (!over())
            Wait(duration);
    }

    // The rows of a list were rebuilt; the control shows them anew.
    virtual void RowsChanged(ListKind list) = 0;
    // A detail list (control 1032 or 1033) changed.
    virtual void DetailsChanged(int control) = 0;
    // The free-space counts changed; the bar and its text are drawn anew.
    virtual void FreeSpaceChanged() = 0;
    // Gives the lists the grey text colour unless the skin keeps its own list colours.
    virtual void GreyListText(ListKind list) = 0;

    // The selected rows of a list, top to bottom.
    virtual std::vector<int> SelectedRows(ListKind list) const = 0;
    // Width in pixels of the first column of a detail list (control 1032 or 1033).
    virtual int DetailColumnWidth(int control) const = 0;
    // Whether a CD rip is running.
    virtual bool RipRunning() const = 0;

    // The preview canvas: loads the picture and tells its size (nothing when it cannot be loaded), takes
    // the picture away, or moves the canvas.
    virtual std::optional<ImageSize> LoadPreview(const std::filesystem::path& image) = 0;
    virtual void ClearPreview() = 0;
    virtual void PlacePreview(const PreviewRect& rect) = 0;
};

// Closes the progress window on every way out of an operation.
class ProgressGuard final
{
public:
    explicit ProgressGuard(DeviceMediaHost& host) : m_host(host) {}
    ~ProgressGuard() { m_host.ProgressClose(); }
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;

private:
    DeviceMediaHost& m_host;
};

// Sets a flag (a bool, or an atomic one a worker shares) for the life of an operation and clears it on
// every way out.
template <typename Flag> class FlagGuard final
{
public:
    explicit FlagGuard(Flag& flag) : m_flag(flag) { m_flag = true; }
    ~FlagGuard() { m_flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    Flag& m_flag;
};
