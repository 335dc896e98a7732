#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/devicemedia/MediaCopy.h"
#include "app/devicemedia/MediaCopyHost.h"
#include "tests/app/devicemedia/Fixture.h"

namespace devicemediatest
{

// Answers the copy operations' dialogs from a script and records what they asked.
class FakeCopyHost final : public MediaCopyHost
{
public:
    void ProgressStep(int n) override
    {
        steps.push_back(n);
        if (onStep)
            onStep(n);
    }
    void ProgressAllowCancel(bool allowed, const std::string& caption) override
    {
        cancelAllowed = allowed;
        cancelCaption = caption;
    }
    int AskCopyOrMove() override { return copyOrMove; }
    std::string AskSaveName(const std::string& current) override
    {
        askedNames.push_back(current);
        return typedName ? *typedName : current;
    }
    std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) override
    {
        fileRequests.push_back(request);
        return chosenFiles;
    }
    bool ConversionRunning() const override { return converting; }
    void SetConversionRunning(bool running) override
    {
        converting = running;
        if (running)
            ++conversionsStarted;
    }
    Conversion ConvertVideo(const std::string& source, const std::string& name) override
    {
        convertedSources.push_back(source);
        return converter ? converter(source, name) : Conversion{};
    }

    std::vector<int> steps;
    std::function<void(int)> onStep;
    bool cancelAllowed = false;
    std::string cancelCaption;
    int copyOrMove = 2;
    std::optional<std::string> typedName;
    std::vector<std::string> askedNames;
    std::optional<std::vector<std::filesystem::path>> chosenFiles;
    std::vector<FileRequest> fileRequests;
    bool converting = false;
    int conversionsStarted = 0;
    std::function<Conversion(const std::string&, const std::string&)> converter;
    std::vector<std::string> convertedSources;
};

// A library, a card E with its media folders, and the copy operations over both models.
class CopyTest : public MediaTest
{
protected:
    CopyTest();

    // Makes card E the current device, at its top level.
    void UseCard();
    // Shows the card's folder of that kind, as a click on a group of that kind does.
    void ShowView(TextKey kind);
    // Rebuilds the PC rows with these groups open.
    void ShowLibrary(std::initializer_list<std::string> openGroups = {});
    int PcRow(const std::string& text) const;
    int DeviceRow(const std::string& text) const;
    std::string View(const std::string& folder) const;
    // The names in a folder, sorted; empty when it does not exist.
    static std::vector<std::string> Names(const std::filesystem::path& folder);
    // A Wii save folder with the named files of the given sizes.
    static void MakeWiiSave(const std::filesystem::path& folder,
                            std::initializer_list<std::pair<const char*, size_t>> files);
    // Packs a save folder into a group through the console save class; the container's path.
    std::filesystem::path PackSave(const std::filesystem::path& folder, const std::filesystem::path& group);
    // The file names a container lists.
    std::vector<std::string> ContainerFiles(const std::filesystem::path& container);
    // The size a container lists for one of its files; empty when it lists none.
    std::string ContainerFileSize(const std::filesystem::path& container, const std::string& name);

    FakeCopyHost m_copyHost;
    CMediaCopy m_copy;
};

// A small file system standing for a card, mounted on a folder in a mount namespace of this process; it
// fills up for real. Not available without the right to mount.
class SmallCard final
{
public:
    SmallCard(const std::filesystem::path& folder, size_t bytes);
    ~SmallCard();
    SmallCard(const SmallCard&) = delete;
    SmallCard& operator=(const SmallCard&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

std::string Bytes(size_t size, char fill = 'x');

} // namespace devicemediatest
