#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>

#include "app/devicemedia/VideoConversion.h"
#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/ProgressDlg.h"
#include "app/shell/SmallDialogs.h"
#include "app/shell/VideoSettingsDlg.h"
#include "app/ui/SubListCtrl.h"
#include "media/ripper/CDDBAccess.h"
#include "media/ripper/RipDevice.h"
#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "platform/settings/Store.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/ui/ListTestSupport.h"
#include "tests/media/encoder/MediaProbe.h"
#include "tests/platform/cdrom/DiscImage.h"
#include "tests/platform/cdrom/FakeCddb.h"
#include "tests/support/ScopedEnv.h"

namespace
{

namespace fs = std::filesystem;
namespace mivra = platform::mivra;
using listtest::Mouse;
using listtest::Send;
using TextList = std::vector<std::string>;

void Touch(const fs::path& path, std::string_view bytes = "x")
{
    fs::create_directories(path.parent_path());
    testsupport::WriteFile(path, bytes);
}

int RowOf(const ReportListCtrl& list, const std::string& text)
{
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.GetItemText(row, 0) == text)
            return row;
    return -1;
}

wxPoint RowPoint(ReportListCtrl& list, int row)
{
    list.EnsureVisible(row, false);
    return listtest::RowPoint(list, row);
}

// A press and release of the real pointer on the middle of a window.
void ClickWithPointer(wxWindow& window)
{
    wxUIActionSimulator sim;
    const wxSize size = window.GetClientSize();
    sim.MouseMove(window.ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
    PumpPending();
    sim.MouseDown();
    PumpPending();
    sim.MouseUp();
    PumpPending();
}

// The files of a folder that are unfinished writes: the atomic writes' temporaries and the scratch files.
TextList Unfinished(const fs::path& folder)
{
    TextList names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
    {
        const std::string name = e.path().filename().string();
        if (platform::fs::IsAtomicTemporaryName(name) || name.starts_with("galdric-scratch-"))
            names.push_back(name);
    }
    return names;
}

// A conversion that writes its output at once and ends as told.
class ScriptedConverter final : public VideoConverter
{
public:
    explicit ScriptedConverter(int32_t endState) : m_endState(endState) {}
    void SetFormat(int) override {}
    void SetLabel(const std::string&) override {}
    void SetAudio(int, int, int) override {}
    void SetVideo(int kbit, int width, int height, double) override
    {
        videos.push_back(std::to_string(kbit) + " " + std::to_string(width) + "x" + std::to_string(height));
    }
    int ConvertMovie(const std::string&, const std::string&, const std::string& outputPath) override
    {
        outputs.push_back(outputPath);
        testsupport::WriteFile(outputPath, "converted");
        return 0;
    }
    mivra::CONVERT_STATUS GetConvertStatus() override
    {
        mivra::CONVERT_STATUS s{};
        s.state = ++m_polls > 2 ? m_endState : mivra::STATE_RUNNING;
        return s;
    }
    void CancelConvertion() override {}

    std::vector<std::string> videos;
    std::vector<std::string> outputs;

private:
    int32_t m_endState;
    int m_polls = 0;
};

// A conversion that runs until it is cancelled, with an estimate of the time left; each poll is seen.
class EndlessConverter final : public VideoConverter
{
public:
    void SetFormat(int) override {}
    void SetLabel(const std::string&) override {}
    void SetAudio(int, int, int) override {}
    void SetVideo(int, int, int, double) override {}
    int ConvertMovie(const std::string&, const std::string&, const std::string& outputPath) override
    {
        testsupport::WriteFile(outputPath, "partial");
        return 0;
    }
    mivra::CONVERT_STATUS GetConvertStatus() override
    {
        mivra::CONVERT_STATUS s{};
        s.state = cancelled ? mivra::STATE_CANCELLED : mivra::STATE_RUNNING;
        s.position = 1000;
        s.total = 60000;
        s.remaining = 3725000;
        if (onPoll)
            onPoll(++polls);
        return s;
    }
    void CancelConvertion() override
    {
        cancelled = true;
        ++cancels;
    }

    std::atomic<bool> cancelled{false};
    std::atomic<int> cancels{0};
    int polls = 0;
    std::function<void(int)> onPoll;
};

// The running main window with a card named by the setting DriveRoots and a small library. The system's
// temporary folder is one of the test's own, as an encode sweeps that folder of stale scratch files.
class MediaWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        fs::create_directories(Scratch());
        m_scratchEnv.emplace("TMPDIR", Scratch().string());
        MainDlgFixture::SetUp();
        CopyShippedData();
        m_card = m_temp / "reader";
        fs::create_directories(Device() / "MUSIC");
        fs::create_directories(Device() / "PHOTO");
        fs::create_directories(Device() / "VIDEO");
        Touch(Saves() / "Mix" / "Mix.sfi", "MUSIC");
        Touch(Saves() / "Mix" / "song.mp3", std::string(5000, 's'));
        Touch(Saves() / "Films" / "Films.sfi", "VIDEO");
        ASSERT_TRUE(Profile().WriteProfileStringList("Quillet", "DriveRoots", {m_card.string()}));
    }

    fs::path Device() const { return m_card / "WiiGaldric"; }
    fs::path Scratch() const { return m_temp / "tmp"; }
    fs::path Saves() const { return DataFolder() / "Saves"; }

    // Opens the group and clicks the item, which shows the card's folder of the group's type.
    void ShowItem(CMainDlg& dlg, const std::string& group, const std::string& item)
    {
        CGroupListCtrl& pc = *dlg.PcList();
        if (RowOf(pc, item) < 0)
        {
            wxMouseEvent e = Mouse(wxEVT_LEFT_DCLICK, RowPoint(pc, RowOf(pc, group)));
            Send(pc, e);
        }
        ASSERT_GE(RowOf(pc, item), 0) << item;
        listtest::Click(pc, RowPoint(pc, RowOf(pc, item)));
    }
    TextList Messages() const
    {
        TextList texts;
        for (const auto& m : m_prompts.messages)
            texts.push_back(m.text);
        return texts;
    }
    // Registers the encoder filter in this test's class registry, as the program's set-up does.
    void RegisterEncoder()
    {
        m_encoder = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_encoder, nullptr) << dlerror();
        auto entry = reinterpret_cast<int32_t (*)()>(dlsym(m_encoder, "DllRegisterServer"));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(), 0);
    }

    fs::path m_card;
    void* m_encoder = nullptr;
    std::optional<testsupport::ScopedEnv> m_scratchEnv;
};

TEST(VideoSettingsRules, HeightAndChoice)
{
    EXPECT_EQ(VideoSettingsHeight(400), 250);
    EXPECT_EQ(VideoSettingsHeight(401), 250);
    EXPECT_EQ(VideoSettingsHeight(408), 255);
    EXPECT_EQ(QualityOfChecks(false, false, false), 3);
    EXPECT_EQ(QualityOfChecks(false, true, false), 2);
    EXPECT_EQ(QualityOfChecks(false, false, true), 1);
}

TEST_F(MediaWindow, AFolderNamedInDriveRootsIsTheCardAndTakesAClickedCopy)
{
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(fs::path(dlg.CurrentDevice().Folder()).lexically_normal(), (Device() / "").lexically_normal());
    dlg.Raise();
    PumpPending();
    ShowItem(dlg, "Mix", "song.mp3");
    CSkinHoverButton* toCard = dlg.HoverButton(IDC_COPY_TO_DEVICE);
    ASSERT_NE(toCard, nullptr);
    ClickWithPointer(*toCard);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Device() / "MUSIC" / "song.mp3"); }));
    EXPECT_EQ(testsupport::ReadFile(Device() / "MUSIC" / "song.mp3"), std::string(5000, 's'));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

TEST_F(MediaWindow, ConvertVideoFromTheContextMenu)
{
    Touch(Saves() / "Films" / "clip.mpg", "mpeg");
    CMainDlg& dlg = Start();
    auto owned = std::make_unique<ScriptedConverter>(mivra::STATE_SUCCEEDED);
    ScriptedConverter& converter = *owned;
    dlg.SetVideoConverterForTesting(std::move(owned));
    dlg.SetVideoQualityForTesting(2);
    ShowItem(dlg, "Films", "clip.mpg");
    CGroupListCtrl& pc = *dlg.PcList();

    // The Advanced menu offers the command for a video row; the list's context menu runs it.
    const std::unique_ptr<wxMenu> advanced = dlg.BuildPopupMenu(MENU_ADVANCED);
    EXPECT_TRUE(advanced->IsEnabled(WxCommandId(ID_ADVANCED_CONVERT_VIDEO)));
    m_prompts.yesNoAnswers = {true};
    m_prompts.fileAnswers.push_back({Saves() / "Films" / "Holiday"});
    m_prompts.menuAnswers = {SubListCtrl::MenuItemId(SubListCtrl::ID_CONVERT)};
    wxMouseEvent right = Mouse(wxEVT_RIGHT_DOWN, RowPoint(pc, RowOf(pc, "clip.mpg")));
    Send(pc, right);
    EXPECT_EQ(converter.videos, TextList{"2048 840x480"});
    // The dialog adds the converted video's extension to a name typed without one, and only that.
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Films" / "Holiday.avi"), "converted");
    EXPECT_FALSE(fs::exists(Saves() / "Films" / "Holiday.mp4.avi"));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_FALSE(dlg.Busy().m_convertBusy);
    EXPECT_FALSE(dlg.Busy().m_devicePollPaused);
    EXPECT_FALSE(dlg.Progress().IsRunning());
    // The library shows the new file.
    EXPECT_GE(RowOf(pc, "Holiday.avi"), 0);

    // A copy to the card whose conversion fails copies nothing and leaves no output.
    auto failing = std::make_unique<ScriptedConverter>(mivra::STATE_FAILED);
    dlg.SetVideoConverterForTesting(std::move(failing));
    ShowItem(dlg, "Films", "clip.mpg");
    m_prompts.yesNoAnswers = {true};
    dlg.SendCommand(IDC_COPY_TO_DEVICE);
    EXPECT_EQ(Messages(), TextList{dlg.Text(TextKey::PSPConvertMovieFileFailed)});
    EXPECT_FALSE(fs::exists(Saves() / "Films" / "clip.avi"));
    EXPECT_TRUE(fs::is_empty(Device() / "VIDEO"));
    EXPECT_FALSE(dlg.Busy().m_convertBusy);
}

// The Advanced menu's conversion of a library video, chosen with the pointer: the name the save dialog
// gives back ends in the converted video's extension once.
TEST_F(MediaWindow, TheSavedNameEndsInTheVideoExtensionOnce)
{
    struct Case
    {
        const char* name;
        const char* answer; // what the save dialog hands back
        const char* output;
    };
    const Case cases[] = {
        {"the dialog's filter added it", "long.avi", "long.avi"},
        {"typed without one", "Holiday", "Holiday.avi"},
        {"typed in capitals", "Trip.AVI", "Trip.AVI"},
    };
    Touch(Saves() / "Films" / "long.mpg", "mpeg");
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dlg.SetVideoConverterForTesting(std::make_unique<ScriptedConverter>(mivra::STATE_SUCCEEDED));
        if (RowOf(pc, "long.mpg") < 0)
        {
            wxUIActionSimulator sim;
            sim.MouseMove(pc.ClientToScreen(RowPoint(pc, RowOf(pc, "Films"))));
            PumpPending();
            sim.MouseDblClick();
            ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, "long.mpg") >= 0; }));
        }
        {
            wxUIActionSimulator sim;
            sim.MouseMove(pc.ClientToScreen(RowPoint(pc, RowOf(pc, "long.mpg"))));
            PumpPending();
            sim.MouseClick();
            ASSERT_TRUE(PumpUntil(
                [&] { return pc.GetNextItem(-1, ReportListCtrl::SELECTED) == RowOf(pc, "long.mpg"); }));
        }
        m_prompts.yesNoAnswers = {true};
        m_prompts.fileAnswers.push_back({Saves() / "Films" / c.answer});
        m_prompts.menuAnswers = {WxCommandId(ID_ADVANCED_CONVERT_VIDEO)};
        ClickWithPointer(*dlg.HoverButton(IDC_ADVANCED));
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(Saves() / "Films" / c.output); }));
        EXPECT_EQ(testsupport::ReadFile(Saves() / "Films" / c.output), "converted");
        EXPECT_FALSE(fs::exists(Saves() / "Films" / (std::string(c.output) + ".avi")));
        EXPECT_TRUE(PumpUntil([&] { return RowOf(pc, c.output) >= 0; }));
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_TRUE(m_prompts.fileAnswers.empty());
    }
}

TEST_F(MediaWindow, TheConversionShowsItsTimeLeftAndStopsOnAClickOnCancel)
{
    Touch(Saves() / "Films" / "clip.mpg", "mpeg");
    CMainDlg& dlg = Start();
    auto owned = std::make_unique<EndlessConverter>();
    EndlessConverter& converter = *owned;
    dlg.SetVideoConverterForTesting(std::move(owned));
    std::string title;
    converter.onPoll = [&](int poll)
    {
        wxDialog* window = dlg.Progress().GetWindow();
        if (poll != 5 || !window)
            return;
        window->Raise();
        PumpPending();
        title = window->GetTitle().utf8_string();
        wxWindow* cancel = window->FindWindow(IDC_PROGRESS_CANCEL);
        if (cancel && cancel->IsShown())
            ClickWithPointer(*cancel);
    };
    ShowItem(dlg, "Films", "clip.mpg");
    m_prompts.yesNoAnswers = {true};
    m_prompts.fileAnswers.push_back({Saves() / "Films" / "Holiday.avi"});
    dlg.SendCommand(ID_ADVANCED_CONVERT_VIDEO);
    EXPECT_EQ(title, ConvertEtaTitle(dlg.Text(TextKey::PSPPopUpConvertMovie), 3725000));
    EXPECT_EQ(converter.cancels, 1);
    // A cancel the library honoured in time ends quietly and leaves nothing.
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_FALSE(fs::exists(Saves() / "Films" / "Holiday.avi.avi"));
    EXPECT_FALSE(dlg.Busy().m_convertBusy);
    EXPECT_FALSE(dlg.Progress().IsRunning());
    EXPECT_EQ(dlg.Progress().m_cancelRequested, 0);
}

TEST_F(MediaWindow, TheVideoSettingsDialogStoresTheQuality)
{
    CMainDlg& dlg = Start();
    const auto radio = [](wxDialog& dialog, int id)
    { return dynamic_cast<wxRadioButton*>(dialog.FindWindow(id)); };

    // OK takes the choice and stores it.
    m_prompts.dialogAnswers.push_back(
        [&](wxDialog& dialog)
        {
            EXPECT_EQ(dialog.GetTitle().utf8_string(), dlg.Text(TextKey::ConversionQuality_Title));
            EXPECT_TRUE(radio(dialog, CVideoSettingsDlg::IDC_HIGH)->GetValue());
            EXPECT_EQ(radio(dialog, CVideoSettingsDlg::IDC_LOW)->GetLabel().utf8_string(),
                      dlg.Text(TextKey::LowQuality));
            // The second group is neither shown nor usable; the buttons sit where the layout puts them.
            for (int id : {CVideoSettingsDlg::IDC_SECOND_GROUP, CVideoSettingsDlg::IDC_SECOND_HIGH,
                           CVideoSettingsDlg::IDC_SECOND_MEDIUM, CVideoSettingsDlg::IDC_SECOND_LOW})
            {
                EXPECT_FALSE(dialog.FindWindow(id)->IsShown()) << id;
                EXPECT_FALSE(dialog.FindWindow(id)->IsEnabled()) << id;
            }
            // At 70,180 and 175,180, 75 x 22, grown about their middle to their texts where these need more.
            for (const auto& [id, x] : {std::pair{IDOK, 70}, std::pair{IDCANCEL, 175}})
            {
                wxWindow* button = dialog.FindWindow(id);
                const wxSize size(std::max(75, button->GetBestSize().x),
                                  std::max(22, button->GetBestSize().y));
                EXPECT_EQ(button->GetRect(), wxRect(wxPoint(x, 180 - (size.y - 22) / 2), size)) << id;
            }
            radio(dialog, CVideoSettingsDlg::IDC_LOW)->SetValue(true);
            EXPECT_FALSE(radio(dialog, CVideoSettingsDlg::IDC_HIGH)->GetValue());
            PressButton(dialog, IDOK);
        });
    m_prompts.menuAnswers = {WxCommandId(ID_ADVANCED_CONVERT_SETTINGS_ALT)};
    dlg.SendCommand(IDC_ADVANCED);
    EXPECT_EQ(dlg.Busy().m_videoQuality, 1);
    EXPECT_EQ(Profile().GetProfileInt("Quillet", "VideoQuality", 0), 1);

    // Cancel after a change keeps the quality.
    m_prompts.dialogAnswers.push_back(
        [&](wxDialog& dialog)
        {
            EXPECT_TRUE(radio(dialog, CVideoSettingsDlg::IDC_LOW)->GetValue());
            radio(dialog, CVideoSettingsDlg::IDC_MEDIUM)->SetValue(true);
            PressButton(dialog, IDCANCEL);
        });
    dlg.SendCommand(ID_ADVANCED_CONVERT_SETTINGS);
    EXPECT_EQ(dlg.Busy().m_videoQuality, 1);

    // A stored value outside 1 to 3 opens with nothing checked, and OK then gives high.
    ASSERT_TRUE(Profile().WriteProfileInt("Quillet", "VideoQuality", 4));
    m_prompts.dialogAnswers.push_back(
        [&](wxDialog& dialog)
        {
            for (int id :
                 {CVideoSettingsDlg::IDC_HIGH, CVideoSettingsDlg::IDC_MEDIUM, CVideoSettingsDlg::IDC_LOW})
                EXPECT_FALSE(radio(dialog, id)->GetValue()) << id;
            PressButton(dialog, IDOK);
        });
    dlg.SendCommand(ID_ADVANCED_CONVERT_SETTINGS);
    EXPECT_EQ(Profile().GetProfileInt("Quillet", "VideoQuality", 0), 3);

    // While a rip runs the command does nothing.
    dlg.SetRipBusyForTesting(true);
    dlg.SendCommand(ID_ADVANCED_CONVERT_SETTINGS);
    dlg.SetRipBusyForTesting(false);
    EXPECT_TRUE(m_prompts.dialogAnswers.empty());
}

// The real conversion library: a clip made now, copied to the card with "To card", is converted on the
// way and arrives in the card's format.
TEST_F(MediaWindow, AClipIsConvertedForTheCardOnTheWay)
{
    RegisterEncoder();
    ASSERT_TRUE(testsupport::MakeClip(Saves() / "Films" / "holiday.mpg", "320x240", 25, 2.0));
    CMainDlg& dlg = Start();
    dlg.Raise();
    ShowItem(dlg, "Films", "holiday.mpg");
    m_prompts.yesNoAnswers = {true};
    ClickWithPointer(*dlg.HoverButton(IDC_COPY_TO_DEVICE));
    ASSERT_TRUE(
        PumpUntil([&] { return fs::exists(Device() / "VIDEO" / "holiday.avi"); }, std::chrono::seconds(120)));
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Busy().m_copyingToDevice.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(Messages().empty()) << Messages().front();

    const testsupport::Probe source = testsupport::ProbeFile(Saves() / "Films" / "holiday.mpg");
    const testsupport::Probe probe = testsupport::ProbeFile(Device() / "VIDEO" / "holiday.avi");
    ASSERT_TRUE(probe.ok);
    const auto* video = probe.Stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_name"), "mjpeg");
    EXPECT_EQ(video->at("width"), "848");
    EXPECT_EQ(video->at("height"), "480");
    EXPECT_EQ(video->at("r_frame_rate"), "25/1");
    EXPECT_NEAR(probe.Duration(), source.Duration(), 1.0 / 25 + 1e-6);
    EXPECT_TRUE(testsupport::DecodesCleanly(Device() / "VIDEO" / "holiday.avi"));
}

// The real conversion library on a damaged clip. Overwritten in its middle, the clip converts to its whole
// length, the damage held and silent. Overwritten from there to its end, behind an index that still lists
// the packets, the conversion stops short of the clip's end: it is reported failed and the earlier output
// the user agreed to replace stays.
TEST_F(MediaWindow, AConversionThatEndsEarlyFailsAndKeepsTheEarlierOutput)
{
    struct Case
    {
        const char* file;
        std::vector<std::string> remux; // ffmpeg arguments the clip is copied with first
        size_t damageTo;                // tenths of the file
        bool converts;
    };
    const Case cases[] = {
        {"middle.mp4", {}, 7, true},
        // The index in front, so that it still lists the packets after the damage.
        {"to-the-end.mp4", {"-c", "copy", "-movflags", "+faststart"}, 10, false},
    };
    const fs::path films = Saves() / "Films";
    for (const Case& c : cases)
    {
        const fs::path source = films / c.file;
        ASSERT_TRUE(testsupport::MakeClip(source, "160x120", 25, 6.0));
        if (!c.remux.empty())
        {
            const fs::path clip = films / "clip.mp4";
            fs::rename(source, clip);
            std::vector<std::string> remux = {"ffmpeg", "-v", "error", "-i", clip.string()};
            remux.insert(remux.end(), c.remux.begin(), c.remux.end());
            remux.push_back(source.string());
            ASSERT_EQ(testsupport::Run(remux).exitCode, 0);
            fs::remove(clip);
        }
        std::string bytes = testsupport::ReadFile(source);
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * 3 / 10),
                  bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * c.damageTo / 10), '\0');
        testsupport::WriteFile(source, bytes);
    }
    const fs::path earlier = films / "Holiday.avi";
    testsupport::WriteFile(earlier, "an earlier file");
    RegisterEncoder();
    CMainDlg& dlg = Start();
    dlg.SetVideoQualityForTesting(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        testsupport::WriteFile(earlier, "an earlier file");
        ShowItem(dlg, "Films", c.file);
        m_prompts.questions.clear();
        m_prompts.messages.clear();
        m_prompts.yesNoAnswers = {true, true};
        m_prompts.fileAnswers.push_back({earlier});
        dlg.SendCommand(ID_ADVANCED_CONVERT_VIDEO);
        ASSERT_TRUE(PumpUntil([&] { return !dlg.Busy().m_convertBusy; }, std::chrono::seconds(120)));
        ASSERT_FALSE(m_prompts.questions.empty());
        EXPECT_EQ(m_prompts.questions.back().text,
                  earlier.string() + " " + dlg.Text(TextKey::PSPFileAlreadyExists));
        if (c.converts)
        {
            EXPECT_TRUE(Messages().empty()) << Messages().front();
            EXPECT_NEAR(testsupport::ProbeFile(earlier).Duration(), 6.0, 0.15) << "the clip's length";
        }
        else
        {
            EXPECT_EQ(Messages(), TextList{dlg.Text(TextKey::PSPConvertMovieFileFailed)});
            EXPECT_TRUE(testsupport::ReadFile(earlier) == "an earlier file");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(films), fs::directory_iterator()), 4)
            << "the group's list, the clips and the output; no temporary";
    }
}

// The real conversion library with its encoder not registered: the message names the command that
// registers it, and once the user has run that command the conversion works.
TEST_F(MediaWindow, TheUnregisteredEncoderMessageNamesTheCommandThatRegistersIt)
{
    ASSERT_TRUE(testsupport::MakeClip(Saves() / "Films" / "holiday.mpg", "320x240", 25, 1.0));
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    const auto convert = [&]
    {
        if (RowOf(pc, "holiday.mpg") < 0)
        {
            wxUIActionSimulator sim;
            sim.MouseMove(pc.ClientToScreen(RowPoint(pc, RowOf(pc, "Films"))));
            PumpPending();
            sim.MouseDblClick();
            ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, "holiday.mpg") >= 0; }));
        }
        wxUIActionSimulator sim;
        sim.MouseMove(pc.ClientToScreen(RowPoint(pc, RowOf(pc, "holiday.mpg"))));
        PumpPending();
        sim.MouseClick();
        ASSERT_TRUE(PumpUntil(
            [&] { return pc.GetNextItem(-1, ReportListCtrl::SELECTED) == RowOf(pc, "holiday.mpg"); }));
        m_prompts.yesNoAnswers = {true};
        m_prompts.fileAnswers.push_back({Saves() / "Films" / "holiday"});
        m_prompts.menuAnswers = {WxCommandId(ID_ADVANCED_CONVERT_VIDEO)};
        ClickWithPointer(*dlg.HoverButton(IDC_ADVANCED));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.fileAnswers.empty() && !dlg.Busy().m_convertBusy; },
                              std::chrono::seconds(120)));
    };

    convert();
    const TextList shown = Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], dlg.Text(TextKey::PSPConvertMovieFileFailed));
    EXPECT_EQ(shown[0].find("regsvr32"), std::string::npos) << shown[0];
    const size_t open = shown[0].find('"');
    const size_t close = shown[0].find('"', open + 1);
    ASSERT_NE(close, std::string::npos) << shown[0];
    const std::string command = shown[0].substr(open + 1, close - open - 1);
    // The registration tool and the encoder library of the running program's folder.
    const fs::path bin = fs::path(MIVRASINK_PATH).parent_path();
    EXPECT_EQ(command, (bin / "regsvr").string() + " " + MIVRASINK_PATH);
    EXPECT_FALSE(fs::exists(Saves() / "Films" / "holiday.avi"));

    // The command as the user would run it in a terminal.
    const platform::process::Pid pid = platform::process::Start("/bin/sh", {"-c", command});
    ASSERT_GT(pid, 0);
    int exitCode = -1;
    ASSERT_EQ(platform::process::Wait(pid, std::chrono::seconds(60), &exitCode),
              platform::process::WaitResult::Exited);
    EXPECT_EQ(exitCode, 0);

    m_prompts.messages.clear();
    convert();
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_TRUE(testsupport::DecodesCleanly(Saves() / "Films" / "holiday.avi"));
}

// The real CD library on a disc image named by the setting CdImages, looked up in the local CDDB fake:
// the button's rip makes a music group of tagged MP3 files.
TEST_F(MediaWindow, RipACdFromADiscImage)
{
    RegisterEncoder();
    fs::create_directories(m_temp / "discs");
    const testsupport::DiscImage image =
        testsupport::WriteDiscImage(m_temp / "discs", "three", {{true, 150}, {true, 150}, {true, 150}});
    ASSERT_TRUE(Profile().WriteProfileStringList("Quillet", "CdImages", {image.cue.string()}));
    testsupport::FakeCddb cddb;
    const std::string id = "0a000603";
    cddb.SetQueryReply("200 rock " + id + " The Band / Album\r\n");
    cddb.SetEntry("rock", id,
                  "# xmcd\r\n#\r\n# Track frame offsets:\r\n#\t150\r\n#\t300\r\n#\t450\r\n#\r\n"
                  "# Disc length: 8 seconds\r\n#\r\n# Revision: 1\r\n#\r\nDISCID=" +
                      id +
                      "\r\nDTITLE=The Band / Album\r\nTTITLE0=Opening\r\nTTITLE1=Why?\r\nTTITLE2=Close\r\n"
                      "EXTD=\r\nPLAYORDER=\r\n");
    {
        // Every look-up of the process starts from the settings handed on last.
        CCDDBAccess settings;
        const auto o = cddb.Options();
        settings.Url(o.host);
        settings.Port(o.port);
        settings.CGI(o.path);
    }

    CMainDlg& dlg = Start();
    m_prompts.yesNoAnswers = {true};
    // A machine with CD drives of its own lists the image last.
    m_prompts.dialogAnswers.push_back(
        [](wxDialog& dialog)
        {
            auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(CChooseDlg::IDC_CHOICE));
            choice->SetSelection(static_cast<int>(choice->GetCount()) - 1);
            PressButton(dialog, IDOK);
        });
    ClickWithPointer(*dlg.HoverButton(IDC_RIP_CD));
    ASSERT_TRUE(PumpUntil([&] { return dlg.Busy().m_ripBusy.load(); }));
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Busy().m_ripBusy.load(); }, std::chrono::seconds(120)));
    EXPECT_EQ(m_prompts.questions.front().text, dlg.Text(TextKey::PSPCDMP3ConvTakesTime));
    EXPECT_TRUE(Messages().empty()) << Messages().front();

    const fs::path group = Saves() / "The Band Album";
    ASSERT_TRUE(fs::exists(group / "The Band Album.sfi"));
    const std::pair<const char*, const char*> files[] = {
        {"01 Opening.mp3", "Opening"}, {"02 Why .mp3", "Why "}, {"03 Close.mp3", "Close"}};
    for (const auto& [name, title] : files)
    {
        SCOPED_TRACE(name);
        const testsupport::Probe probe = testsupport::ProbeFile(group / name);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.Stream("audio")->at("codec_name"), "mp3");
        EXPECT_NEAR(probe.Duration(), 2.0, 0.1);
        EXPECT_EQ(probe.format.at("tags.title"), title);
        EXPECT_EQ(probe.format.at("tags.artist"), "The Band");
        EXPECT_EQ(probe.format.at("tags.album"), "Album");
    }
    // The library shows the new group open with its tracks.
    ASSERT_TRUE(PumpUntil([&] { return RowOf(*dlg.PcList(), "02 Why .mp3") >= 0; }));
}

// The real CD library with no disc image named: on a machine without a CD drive each Yes to the rip says
// so once and starts nothing.
TEST_F(MediaWindow, RipACdWithNoDriveSaysSoOncePerPress)
{
    if (CRipDevice::NumRipDevices() > 0)
        GTEST_SKIP() << "the CD library lists a drive: this machine's own, or an image named earlier in this "
                        "process (the list is read once per process)";
    const auto groupsNow = [&]
    {
        TextList names;
        for (const auto& e : fs::directory_iterator(Saves()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    CMainDlg& dlg = Start();
    dlg.Raise();
    PumpPending();
    const TextList groups = groupsNow();
    for (size_t press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE(press);
        m_prompts.yesNoAnswers = {true};
        ClickWithPointer(*dlg.HoverButton(IDC_RIP_CD));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.questions.size() == press; }));
        EXPECT_EQ(m_prompts.questions.back().text, dlg.Text(TextKey::PSPCDMP3ConvTakesTime));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() >= press && !dlg.Busy().m_ripBusy; }))
            << "rip busy: " << dlg.Busy().m_ripBusy << ", boxes: " << testing::PrintToString(Messages());
        PumpPending();
        ASSERT_EQ(m_prompts.messages.size(), press) << testing::PrintToString(Messages());
        const ScriptedPrompts::Shown& box = m_prompts.messages.back();
        EXPECT_EQ(box.text, dlg.Text(TextKey::NoCDDrive));
        EXPECT_EQ(box.caption, dlg.MessageCaption());
        EXPECT_EQ(box.icon, MessageIcon::Information);
        EXPECT_FALSE(dlg.Progress().IsRunning());
        EXPECT_EQ(dlg.Progress().GetWindow(), nullptr);
        EXPECT_EQ(groupsNow(), groups);
    }
}

// The real conversion library: the window's close button pressed while a conversion writes its output
// stops it, and its unfinished output is gone before the process ends.
TEST_F(MediaWindow, TheCloseButtonDuringAConversionLeavesNoTemporary)
{
    RegisterEncoder();
    ASSERT_TRUE(testsupport::MakeClip(Saves() / "Films" / "long.mpg", "320x240", 25, 30.0));
    CMainDlg& dlg = Start();
    dlg.Raise();
    std::vector<TextList> atEnd;
    CMainDlg::SetProcessEnderForTesting(
        [&](int code)
        {
            m_exitCodes.push_back(code);
            atEnd.push_back(Unfinished(Saves() / "Films"));
        });
    bool writing = false;
    testsupport::Poller closeOnceWriting(
        [&]
        {
            if (Unfinished(Saves() / "Films").empty())
                return false;
            writing = true;
            ClickWithPointer(*dlg.HoverButton(IDC_CLOSE));
            return true;
        });
    ShowItem(dlg, "Films", "long.mpg");
    m_prompts.yesNoAnswers = {true};
    m_prompts.fileAnswers.push_back({Saves() / "Films" / "long.avi"});
    const auto began = std::chrono::steady_clock::now();
    dlg.SendCommand(ID_ADVANCED_CONVERT_VIDEO);
    ASSERT_TRUE(writing) << "the conversion ended before its output was seen";
    ASSERT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_EQ(atEnd, std::vector<TextList>{TextList{}});
    EXPECT_FALSE(fs::exists(Saves() / "Films" / "long.avi"));
    // A generous bound on the whole command: the exit itself gives up waiting after under two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
}

// The real CD library on a disc image: the window's close button pressed while a track is encoded stops
// the rip and the encode, and neither the unfinished MP3 nor the encode's scratch file is left when the
// process ends.
TEST_F(MediaWindow, TheCloseButtonDuringARipLeavesNoTemporaryAndNoScratchFile)
{
    RegisterEncoder();
    const fs::path scratch = Scratch();
    fs::create_directories(m_temp / "discs");
    // Tracks of 40 seconds: the encode is still running when the close button is pressed.
    const testsupport::DiscImage image =
        testsupport::WriteDiscImage(m_temp / "discs", "long", {{true, 3000}, {true, 3000}});
    ASSERT_TRUE(Profile().WriteProfileStringList("Quillet", "CdImages", {image.cue.string()}));
    testsupport::FakeCddb cddb;
    const std::string id = "0a000603";
    cddb.SetQueryReply("200 rock " + id + " The Band / Album\r\n");
    cddb.SetEntry("rock", id,
                  "# xmcd\r\n#\r\nDISCID=" + id +
                      "\r\nDTITLE=The Band / Album\r\nTTITLE0=Opening\r\nTTITLE1=Close\r\nEXTD=\r\n"
                      "PLAYORDER=\r\n");
    {
        CCDDBAccess settings;
        const auto o = cddb.Options();
        settings.Url(o.host);
        settings.Port(o.port);
        settings.CGI(o.path);
    }

    CMainDlg& dlg = Start();
    dlg.Raise();
    const fs::path group = Saves() / "The Band Album";
    std::vector<TextList> atEnd;
    CMainDlg::SetProcessEnderForTesting(
        [&](int code)
        {
            m_exitCodes.push_back(code);
            TextList left = Unfinished(group);
            for (const std::string& name : Unfinished(scratch))
                left.push_back(name);
            atEnd.push_back(left);
        });
    m_prompts.yesNoAnswers = {true};
    m_prompts.dialogAnswers.push_back(
        [](wxDialog& dialog)
        {
            auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(CChooseDlg::IDC_CHOICE));
            choice->SetSelection(static_cast<int>(choice->GetCount()) - 1);
            PressButton(dialog, IDOK);
        });
    ClickWithPointer(*dlg.HoverButton(IDC_RIP_CD));
    // Both the unfinished MP3 and the scratch WAV it is encoded from exist while the encode runs.
    ASSERT_TRUE(PumpUntil([&] { return Unfinished(group).size() == 1 && Unfinished(scratch).size() == 1; },
                          std::chrono::seconds(120)));
    ClickWithPointer(*dlg.HoverButton(IDC_CLOSE));
    ASSERT_TRUE(PumpUntil([&] { return !m_exitCodes.empty(); }));
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_EQ(atEnd, std::vector<TextList>{TextList{}});
    EXPECT_FALSE(dlg.Busy().m_ripBusy);
}

} // namespace
