/*
 * Runs the real main window against temporary folders that stand for removable or fixed drives,
 * with a small save library in the data folder. Each fixture lays out the files and drive roots
 * first, because Start opens the window on what it finds there; the tests then send clicks, timer
 * ticks or commands and read the list controls back. Dialogs and questions are answered from
 * queues that must be filled before the program asks. Where the window's own timer or simulated
 * input does the work, the tests pump events until a condition holds.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include "app/devicemedia/MediaKinds.h"
#include "app/devicemedia/PreviewCanvas.h"
#include "app/maindlg/MainCommands.h"
#include "app/maindlg/MainDlg.h"
#include "app/online/UserConfigDlg.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Drives.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/ui/ListTestSupport.h"

namespace
{

namespace fs = std::filesystem;
using listtest::Click;
using listtest::Mouse;
using listtest::RowPoint;
using listtest::Send;

void Touch(const fs::path& path, std::string_view bytes = "x")
{
    fs::create_directories(path.parent_path());
    testsupport::WriteFile(path, bytes);
}

// First row whose first column equals the text, or -1. Opening or closing a group moves the rows
// below it, so look them up again afterwards.
int RowOf(const ReportListCtrl& list, const std::string& text)
{
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.GetItemText(row, 0) == text)
            return row;
    return -1;
}

std::vector<std::string> Texts(const ReportListCtrl& list)
{
    std::vector<std::string> texts;
    for (int row = 0; row < list.GetItemCount(); ++row)
        texts.push_back(list.GetItemText(row, 0));
    return texts;
}

// Sends the double-click event alone, without the clicks that come before it in real use, so
// nothing is selected on the way.
void DoubleClick(ReportListCtrl& list, int row)
{
    wxMouseEvent e = Mouse(wxEVT_LEFT_DCLICK, RowPoint(list, row));
    Send(list, e);
}

// The running main window with a test card on a removable drive and a test save library.
class MainWindowLists : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        // Image handlers are shared by the whole process, so the PNG one is added only if an
        // earlier test has not done so; SaveFile below needs it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        m_card = m_temp / "card";
        const fs::path device = m_card / "WiiGaldric";
        Touch(device / "MUSIC" / "a.mp3", std::string(3000, 'a'));
        // Not a music file: the music view must leave it out, as the list checked in the test
        // does.
        Touch(device / "MUSIC" / "notes.txt");
        Touch(device / "MUSIC" / "Album" / "b.mp3", std::string(2048, 'b'));
        fs::create_directories(device / "VIDEO");
        Touch(m_card / "private" / "wii" / "title" / "RSBE" / "_qdpinfo.dat",
              R"(<info title="Some Game" name="Castle" description=""/>)");
        // Twice as wide as high, so its fitted preview must have half the height of its width.
        wxImage picture(40, 20);
        picture.SetRGB(wxRect(0, 0, 40, 20), 200, 40, 40);
        fs::create_directories(device / "PHOTO");
        ASSERT_TRUE(
            picture.SaveFile(wxString::FromUTF8((device / "PHOTO" / "pic.png").string()), wxBITMAP_TYPE_PNG));
        // The real drives are replaced before the window starts, so its device search sees this
        // one removable card.
        platform::fs::SetDriveRoots(
            std::vector<platform::fs::DriveRoot>{{m_card, platform::fs::DriveKind::Removable}});

        CopyShippedData();
        Touch(DataFolder() / "Saves" / "Mix" / "Mix.sfi", "MUSIC");
        Touch(DataFolder() / "Saves" / "Mix" / "song.mp3", std::string(5000, 's'));
        Touch(DataFolder() / "Saves" / "Pictures" / "Pictures.sfi", "PHOTO");
        // Named .jpg but written as PNG, the format whose handler was added above. The test uses
        // this photo for its group and its row.
        ASSERT_TRUE(picture.SaveFile(
            wxString::FromUTF8((DataFolder() / "Saves" / "Pictures" / "p.jpg").string()), wxBITMAP_TYPE_PNG));
        Touch(DataFolder() / "Saves" / "Game Saves" / "Game Saves.sfi", "SAVEDATA");
    }

    fs::path m_card;
};

TEST_F(MainWindowLists, TheCardAndTheLibraryInTheRunningWindow)
{
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    CGroupListCtrl& pc = *dlg.PcList();
    SubListCtrl& device = *dlg.DeviceList();

    // The card is the current device; the library's groups are shown closed, the default ones made.
    EXPECT_EQ(m_card.string() + "/WiiGaldric/", dlg.CurrentDevice().Folder());
    // Mix and Pictures come from the fixture; the music group under its shipped name was made by
    // the program at start.
    for (const std::string& group :
         {std::string("Mix"), std::string("Pictures"), dlg.Text(TextKey::PSPMyMusic)})
    {
        const int row = RowOf(pc, group);
        ASSERT_GE(row, 0) << group;
        EXPECT_EQ(ICON_FOLDER_CLOSED, pc.GetItemImage(row));
        EXPECT_EQ(0, pc.GetItemIndent(row));
    }
    EXPECT_EQ(std::vector<std::string>{dlg.Text(TextKey::PSPChooseAFileType)}, Texts(device));
    EXPECT_EQ(ICON_NOTICE, device.GetItemImage(0));

    // A double click opens a group; its items follow it, indented.
    const int mix = RowOf(pc, "Mix");
    DoubleClick(pc, mix);
    ASSERT_EQ(ICON_FOLDER_OPEN, pc.GetItemImage(mix));
    ASSERT_EQ("song.mp3", pc.GetItemText(mix + 1, 0));
    EXPECT_EQ(1, pc.GetItemIndent(mix + 1));
    EXPECT_EQ(ICON_MUSIC, pc.GetItemImage(mix + 1));

    // A click on the item shows its details and the card's music folder.
    Click(pc, RowPoint(pc, mix + 1));
    const CStatsListCtrl& detail = *dlg.DetailList();
    ASSERT_LE(3, detail.GetItemCount());
    EXPECT_EQ(dlg.Text(TextKey::PSPFileName) + " song.mp3", detail.GetItemText(0, 0));
    EXPECT_EQ(dlg.Text(TextKey::PSPFileType) + " MUSIC", detail.GetItemText(1, 0));
    // 5000 bytes are 4.88 KB and are cut down to 4.
    EXPECT_EQ(dlg.Text(TextKey::ApplicationSize) + " 4 KB", detail.GetItemText(2, 0));
    std::vector<std::string> music = Texts(device);
    // Sorting makes the check independent of the order in which the folder was read; the capital A
    // puts Album before a.mp3.
    std::sort(music.begin(), music.end());
    EXPECT_EQ((std::vector<std::string>{"Album", "a.mp3"}), music);

    // A double click opens a folder of the card; a click on its file describes it.
    const int album = RowOf(device, "Album");
    DoubleClick(device, album);
    EXPECT_EQ(ICON_FOLDER_OPEN, device.GetItemImage(album));
    ASSERT_EQ("b.mp3", device.GetItemText(album + 1, 0));
    EXPECT_EQ(1, device.GetItemIndent(album + 1));
    Click(device, RowPoint(device, album + 1));
    ASSERT_LE(3, detail.GetItemCount());
    EXPECT_EQ(dlg.Text(TextKey::PSPFileName) + " b.mp3", detail.GetItemText(0, 0));
    EXPECT_EQ(dlg.Text(TextKey::ApplicationSize) + " 2 KB", detail.GetItemText(2, 0));
    // The second double click closes the folder again, which leaves just Album and a.mp3.
    DoubleClick(device, album);
    EXPECT_EQ(2, device.GetItemCount());

    // A photo of the library switches the card to its photos; a photo of the card is previewed in the
    // skin's frame, whole.
    const int pictures = RowOf(pc, "Pictures");
    // p.jpg gets a row only once its group is open, so its index is looked up after this.
    DoubleClick(pc, pictures);
    ASSERT_GE(RowOf(pc, "p.jpg"), 0);
    Click(pc, RowPoint(pc, RowOf(pc, "p.jpg")));
    ASSERT_EQ(std::vector<std::string>{"pic.png"}, Texts(device));
    Click(device, RowPoint(device, 0));
    CPreviewCanvas* canvas = dlg.PreviewCanvas();
    ASSERT_NE(nullptr, canvas);
    EXPECT_TRUE(canvas->HasImage());
    const auto& frame = dlg.Skin().m_imageFrame;
    // The 40 x 20 picture fills the frame's width, takes half of it as height and is centred
    // vertically. In a frame of 100 x 100 that is 100 x 50, moved down by 25.
    EXPECT_EQ(wxRect(frame.x, frame.y + (frame.height - frame.width / 2) / 2, frame.width, frame.width / 2),
              canvas->GetRect());

    // The save view lists the card's saves under their titles and describes them.
    const int saves = RowOf(pc, "Game Saves");
    // A single click on a closed group is enough to switch the card's list to its type; the group
    // needs no items.
    Click(pc, RowPoint(pc, saves));
    ASSERT_EQ(std::vector<std::string>{"Some Game"}, Texts(device));
    Click(device, RowPoint(device, 0));
    EXPECT_EQ(dlg.Text(TextKey::PSPGameName) + " Some Game", detail.GetItemText(0, 0));
    EXPECT_EQ(dlg.Text(TextKey::PSPSaveName) + " Castle", detail.GetItemText(1, 0));
    EXPECT_LE(1, dlg.DescList()->GetItemCount());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_prompts.messages.empty()) << m_prompts.messages.front().text;
}

TEST_F(MainWindowLists, WithoutACardTheDeviceListSaysSo)
{
    // A fixed disk replaces the fixture's card, so no removable drive is left for the window to
    // find.
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{m_temp / "empty", platform::fs::DriveKind::Fixed}});
    fs::create_directories(m_temp / "empty");
    CMainDlg& dlg = Start();
    EXPECT_EQ("", dlg.CurrentDevice().Folder());
    // The poll handler is called directly, so the test need not wait for the timer.
    dlg.OnTimer(TIMER_DEVICE_POLL);
    EXPECT_EQ(std::vector<std::string>{dlg.Text(TextKey::PSPNoMemoryStickConnected)},
              Texts(*dlg.DeviceList()));
    EXPECT_EQ("0 KB (0 MB)", dlg.Media().FreeSpaceText());
    // No dialog came up: a fixed disk is not offered for preparing.
    EXPECT_TRUE(m_prompts.dialogTitles.empty());
}

// A notice of the card list shows whole, across the list and over as many lines as it needs.
TEST_F(MainWindowLists, TheCardListsNoticesShowWhole)
{
    struct Case
    {
        const char* name;
        bool card;
        TextKey notice;
    };
    // The order matters: the first case relies on the card from SetUp, and the second replaces the
    // drive roots for good.
    const Case cases[] = {{"a card, no group chosen yet", true, TextKey::PSPChooseAFileType},
                          {"no card", false, TextKey::PSPNoMemoryStickConnected}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.card)
        {
            fs::create_directories(m_temp / "empty");
            platform::fs::SetDriveRoots(
                std::vector<platform::fs::DriveRoot>{{m_temp / "empty", platform::fs::DriveKind::Fixed}});
        }
        CMainDlg& dlg = Start();
        dlg.OnTimer(TIMER_DEVICE_POLL);
        SubListCtrl& device = *dlg.DeviceList();
        ASSERT_EQ(std::vector<std::string>{dlg.Text(c.notice)}, Texts(device));
        listtest::ExpectShownWhole(device, 0, dlg.Text(c.notice));
        // Closes the window so that the next case can start a new one with its own drives.
        Stop();
    }
}

// A card put in blank is offered for preparing by the device poll; once prepared, the window shows it.
class BlankCardWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        CopyShippedData();
        Touch(DataFolder() / "Saves" / "Mix" / "Mix.sfi", "MUSIC");
        Touch(DataFolder() / "Saves" / "Mix" / "song.mp3", std::string(5000, 's'));
        m_card = m_temp / "blank";
        // The card is an empty folder. Having no WiiGaldric folder is what makes it blank and
        // brings up the offer.
        fs::create_directories(m_card);
        platform::fs::SetDriveRoots(
            std::vector<platform::fs::DriveRoot>{{m_card, platform::fs::DriveKind::Removable}});
    }

    fs::path m_card;
};

TEST_F(BlankCardWindow, APreparedCardIsShownWithItsFreeSpace)
{
    // The offer chooses the one blank card; Yes prepares it.
    m_prompts.dialogAnswers.push_back(
        [](wxDialog& dialog)
        {
            // An ASSERT in this callback leaves only the callback, so the button would not be
            // pressed and the dialog would stay unanswered by it.
            auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(CChooseDlg::IDC_CHOICE));
            ASSERT_NE(choice, nullptr);
            ASSERT_EQ(choice->GetCount(), 1u);
            choice->SetSelection(0);
            PressButton(dialog, IDOK);
        });
    m_prompts.yesNoAnswers = {true};
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    SubListCtrl& device = *dlg.DeviceList();

    // The device poll's own timer makes the offer.
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty() && m_prompts.yesNoAnswers.empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Media().Drives().m_prepareOfferOpen; }));
    EXPECT_TRUE(fs::is_directory(m_card / "WiiGaldric" / "MUSIC"));
    EXPECT_EQ(m_card.string() + "/WiiGaldric/", dlg.CurrentDevice().Folder());
    EXPECT_EQ(std::vector<std::string>{dlg.Text(TextKey::PSPChooseAFileType)}, Texts(device));
    EXPECT_NE("0 KB (0 MB)", dlg.Media().FreeSpaceText());
    EXPECT_TRUE(m_prompts.messages.empty()) << m_prompts.messages.front().text;

    // A click on a library item shows the new card's folder of its type.
    dlg.Raise();
    PumpPending();
    CGroupListCtrl& pc = *dlg.PcList();
    wxUIActionSimulator sim;
    sim.MouseMove(pc.ClientToScreen(RowPoint(pc, RowOf(pc, "Mix"))));
    PumpPending();
    sim.MouseDblClick();
    // Simulated input comes back through the display's event queue some time later, so the new row
    // is waited for, not expected at once.
    ASSERT_TRUE(PumpUntil([&] { return RowOf(pc, "song.mp3") >= 0; }));
    sim.MouseMove(pc.ClientToScreen(RowPoint(pc, RowOf(pc, "song.mp3"))));
    PumpPending();
    sim.MouseClick();
    // Waiting for the view to change to music shows that the click was handled; the list is read
    // only after that.
    ASSERT_TRUE(PumpUntil(
        [&] { return dlg.Media().Kinds().KindOf(dlg.Media().Device().m_deviceView) == MediaKind::Music; }));
    EXPECT_NE(std::vector<std::string>{dlg.Text(TextKey::PSPNoMemoryStickFormatted)}, Texts(device));
}

// Two cards mounted under one long folder, as a desktop mounts them: the drive lists cut their paths in
// the middle, so that the ends, which tell the cards apart, stay in view.
class TwoCardsWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        CopyShippedData();
        // The shared part of the path is long enough to force a cut, and the two paths differ only
        // in their last few letters.
        const fs::path media = m_temp / "a folder of the desktop for removable media" / "of this user";
        m_cards = {media / "CARD_ONE", media / "CARD_TWO"};
        std::vector<platform::fs::DriveRoot> roots;
        for (const fs::path& card : m_cards)
        {
            fs::create_directories(card);
            roots.push_back({card, platform::fs::DriveKind::Removable});
        }
        platform::fs::SetDriveRoots(roots);
    }

    // The drop-down of a drive dialog shows each path whole or cut in the middle, within its width,
    // each unlike the others; `paths` are the entries the dialog was given.
    static void ExpectPathsTellApart(wxDialog& dialog, int id, const std::vector<std::string>& paths)
    {
        // An ASSERT inside ExpectLaidOut ends only that function; this wrapper ends the present
        // one too, before sizes are read from a dialog that is not on screen.
        ASSERT_NO_FATAL_FAILURE(ExpectLaidOut(dialog));
        auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(id));
        ASSERT_NE(choice, nullptr);
        ASSERT_EQ(choice->GetCount(), paths.size());
        // The best size is the width the entries ask for; a larger value than the actual width
        // would mean that text is clipped.
        EXPECT_LE(choice->GetBestSize().x, choice->GetSize().x) << "a path wider than its drop-down";
        // The ellipsis character in UTF-8, three bytes long, which is why the end is taken from
        // cut + mark.size().
        const std::string mark = "\xE2\x80\xA6";
        std::vector<std::string> shown;
        for (unsigned i = 0; i < choice->GetCount(); ++i)
        {
            const std::string text = choice->GetString(i).utf8_string();
            SCOPED_TRACE(text);
            const size_t cut = text.find(mark);
            ASSERT_NE(cut, std::string::npos) << "these paths are too long to show whole";
            const std::string start = text.substr(0, cut);
            const std::string end = text.substr(cut + mark.size());
            // Counts the full paths that begin with the part before the mark and end with the part
            // after it. The path must be longer than both parts together, so the mark replaces
            // something. An end such as "_ONE/" matches one card, while an end shared by both
            // would count 2 and fail.
            EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                                    [&](const std::string& path)
                                    {
                                        return path.size() > start.size() + end.size() &&
                                               path.compare(0, start.size(), start) == 0 &&
                                               path.compare(path.size() - end.size(), end.size(), end) == 0;
                                    }),
                      1)
                << "stands for one path";
            EXPECT_GE(start.size(), 4u);
            EXPECT_GE(end.size(), 4u);
            // Each entry may stand for one path and still repeat another entry, so repeats are
            // checked separately.
            EXPECT_EQ(std::find(shown.begin(), shown.end(), text), shown.end()) << "shown twice";
            shown.push_back(text);
        }
    }
    // On the display, for the toolkit's own measures.
    static void ExpectLaidOut(wxDialog& dialog)
    {
        // Sizes are final only after the toolkit has laid out a visible dialog, so it is shown,
        // waited for and its pending events handled.
        dialog.Show();
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(dialog));
        PumpPending();
    }

    std::vector<fs::path> m_cards;
};

TEST_F(TwoCardsWindow, TheDriveListsKeepTheEndsThatTellTheCardsApart)
{
    // The prepare offer lists its drives with a closing slash; the format dialog further down
    // lists them without one.
    const std::vector<std::string> roots = {m_cards[0].string() + "/", m_cards[1].string() + "/"};
    // The prepare offer for the two blank cards: the second one chosen, prepared.
    m_prompts.dialogAnswers.push_back(
        [&](wxDialog& dialog)
        {
            ExpectPathsTellApart(dialog, CChooseDlg::IDC_CHOICE, roots);
            auto* choice = dynamic_cast<wxChoice*>(dialog.FindWindow(CChooseDlg::IDC_CHOICE));
            // The entries are cut in the middle, so the card is found by its ending.
            // ExpectPathsTellApart checks that at least four bytes of the end survive, just the
            // length of "TWO/".
            for (unsigned i = 0; i < choice->GetCount(); ++i)
                if (choice->GetString(i).EndsWith("TWO/"))
                    choice->SetSelection(static_cast<int>(i));
            // The check above made the dialog visible, so it is hidden again before its button is
            // pressed.
            dialog.Hide();
            PressButton(dialog, IDOK);
        });
    m_prompts.yesNoAnswers = {true};
    CMainDlg& dlg = Start();
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.dialogAnswers.empty() && m_prompts.yesNoAnswers.empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Media().Drives().m_prepareOfferOpen; }));
    EXPECT_TRUE(fs::is_directory(m_cards[1] / "WiiGaldric" / "MUSIC"));
    // The card that was not chosen must stay untouched.
    EXPECT_FALSE(fs::exists(m_cards[0] / "WiiGaldric"));

    // The other card prepared too; the poll finds both.
    dlg.PauseDevicePollForTesting(true);
    fs::create_directories(m_cards[0] / "WiiGaldric" / "MUSIC");
    dlg.PauseDevicePollForTesting(false);
    dlg.OnTimer(TIMER_DEVICE_POLL);
    ASSERT_EQ(dlg.Media().Drives().m_detectedDevices.size(), 2u);
    // Paused again, so the list of devices stays as it is while the two dialogs are compared with
    // it.
    dlg.PauseDevicePollForTesting(true);

    struct Case
    {
        const char* name;
        int command;
        int list;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"the drive to format",
         ID_ADVANCED_FORMAT,
         CChooseDlg::IDC_CHOICE,
         {m_cards[0].string(), m_cards[1].string()}},
        {"the settings' drive", ID_ADVANCED_USER_CONFIG, CUserConfigDlg::IDC_DRIVE,
         dlg.Media().Drives().m_detectedDevices},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The number of dialogs seen so far; a higher one later proves that this command opened
        // its dialog.
        const size_t before = m_prompts.dialogTitles.size();
        m_prompts.dialogAnswers.push_back(
            [&](wxDialog& dialog)
            {
                ExpectPathsTellApart(dialog, c.list, c.paths);
                dialog.Hide();
                // Cancel closes the dialog without formatting a drive or storing settings.
                PressButton(dialog, IDCANCEL);
            });
        dlg.SendCommand(c.command);
        EXPECT_TRUE(
            PumpUntil([&] { return m_prompts.dialogTitles.size() > before; }, std::chrono::seconds(5)));
        // If the dialog did not come, its answer is still queued; it must not be used for the next
        // case, nor outlive the variables it refers to.
        m_prompts.dialogAnswers.clear();
        PumpPending();
    }
}

} // namespace
