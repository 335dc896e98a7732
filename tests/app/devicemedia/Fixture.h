#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/ui/TextTable.h"
#include "platform/fs/Drives.h"
#include "tests/support/TempDir.h"

namespace devicemediatest
{

// The English texts of the shipped language file.
std::shared_ptr<const CTextTable> ShippedTexts();

// Answers the program's questions from a script and records what it was asked to show.
class FakeHost final : public DeviceMediaHost
{
public:
    FakeHost() : texts(ShippedTexts()) {}

    std::string T(TextKey key) const { return (*texts)[key]; }

    std::shared_ptr<const CTextTable> Texts() const override { return texts; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        if (onAsk)
            onAsk(text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> Choose(const ChooseRequest& request) override
    {
        chooseRequests.push_back(request);
        if (chosen.empty())
            return std::nullopt;
        std::optional<std::string> answer = chosen.front();
        chosen.pop_front();
        return answer;
    }
    void ProgressCaption(const std::string& text) override { progressCaption = text; }
    void ProgressStatus(const std::string& text) override { progressStatus.push_back(text); }
    void ProgressLabel(const std::string& text) override { progressLabels.push_back(text); }
    void ProgressBegin(int) override
    {
        progressOpen = true;
        ++progressBegins;
    }
    void ProgressNext() override { ++progressSteps; }
    void ProgressShow() override {}
    void ProgressClose() override { progressOpen = false; }
    void Wait(std::chrono::milliseconds duration) override { waits.push_back(duration); }
    void RowsChanged(ListKind list) override { ++rowsChanged[static_cast<int>(list)]; }
    void DetailsChanged(int) override { ++detailsChanged; }
    void FreeSpaceChanged() override { ++freeSpaceChanged; }
    void GreyListText(ListKind) override {}
    std::vector<int> SelectedRows(ListKind list) const override
    {
        return list == ListKind::PC ? pcSelection : deviceSelection;
    }
    int DetailColumnWidth(int) const override { return columnWidth; }
    bool RipRunning() const override { return ripping; }
    std::optional<ImageSize> LoadPreview(const std::filesystem::path& image) override
    {
        loadedPreviews.push_back(image);
        const auto it = imageSizes.find(image.filename().string());
        if (it == imageSizes.end())
            return std::nullopt;
        return it->second;
    }
    void ClearPreview() override { ++previewCleared; }
    void PlacePreview(const PreviewRect& rect) override { placed.push_back(rect); }

    std::shared_ptr<const CTextTable> texts;
    std::vector<std::string> messages;
    std::deque<bool> answers;
    std::vector<std::string> questions;
    std::function<void(const std::string&)> onAsk; // runs while a question is open
    std::deque<std::optional<std::string>> chosen;
    std::vector<ChooseRequest> chooseRequests;
    std::string progressCaption;
    std::vector<std::string> progressStatus;
    std::vector<std::string> progressLabels;
    bool progressOpen = false;
    int progressBegins = 0;
    int progressSteps = 0;
    std::vector<std::chrono::milliseconds> waits;
    int rowsChanged[2] = {0, 0};
    int detailsChanged = 0;
    int freeSpaceChanged = 0;
    std::vector<int> pcSelection;
    std::vector<int> deviceSelection;
    int columnWidth = 138;
    bool ripping = false;
    std::map<std::string, ImageSize> imageSizes;
    std::vector<std::filesystem::path> loadedPreviews;
    int previewCleared = 0;
    std::vector<PreviewRect> placed;
};

// Makes the console save classes creatable in this process: the library registers itself in a class
// registry of the test's own, as the registration tool does.
void RegisterSaveClasses();

// A data folder with an empty save library, and three folders standing for drives: two removable cards
// (E and F) and a fixed disk (G). The model's texts and default groups are those of the program.
class MediaTest : public ::testing::Test
{
protected:
    MediaTest();
    ~MediaTest() override;

    std::filesystem::path Card(char letter) const { return m_dir / (std::string("card") + letter); }
    // "<card>/WiiGaldric/"
    std::string DeviceFolder(char letter) const { return Card(letter).string() + "/WiiGaldric/"; }
    std::filesystem::path Saves() const { return m_data / "Saves"; }
    // Makes the device root with the given media folders.
    void MakeDevice(char letter, std::initializer_list<const char*> folders = {"MUSIC", "PHOTO", "VIDEO"});
    void MakeGroup(const std::string& name, const std::string& type);
    std::vector<std::string> RowTexts(ListKind list) const;
    std::string Text(TextKey key) const { return m_host.T(key); }

    testsupport::TempDir m_dir;
    std::filesystem::path m_data;
    FakeHost m_host;
    CDeviceMedia m_media;
};

void Touch(const std::filesystem::path& path, std::string_view bytes = "x");

} // namespace devicemediatest
