/*
 * Drives the main dialog from start-up to exit over a data folder that the tests fill themselves,
 * and checks how a run begins, what pauses it and what it leaves behind. The dialog tests write
 * files and profile entries first, let the fixture's Start create the dialog, then read results
 * from the dialog, from the profile and from the exit codes, messages and menus the fixture has
 * gathered. That order matters, because language, skin and device folder are settled during the
 * start. Tests with several rounds destroy the window and reset the app in between. The two
 * SkinText tests call text functions directly and need no window.
 */
#include "app/maindlg/MainDlg.h"

#include <atomic>
#include <regex>
#include <string_view>

#include <wx/taskbar.h>

#include "app/shell/CommandIds.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"
#include "tests/app/shell/MainDlgFixture.h"

namespace
{

// Adds what the run tests share: a start that is expected to succeed, and the state that must hold
// after an exit.
class MainDlgRunTest : public MainDlgFixture
{
protected:
    // Copies the shipped data, then starts. The exit codes must be empty before the call, since
    // they are not cleared here. beforeDialog goes on to Start and receives the app, which lets a
    // test change it before the dialog exists.
    CMainDlg& StartShipped(const std::function<void(CMainApp&)>& beforeDialog = {})
    {
        CopyShippedData();
        CMainDlg& dlg = Start(beforeDialog);
        EXPECT_TRUE(m_exitCodes.empty());
        return dlg;
    }

    // What every way out leaves behind.
    void ExpectExited(CMainDlg& dlg)
    {
        // Comparing the whole vector also catches an exit that runs twice: that would give {0, 0}
        // rather than {0}.
        EXPECT_EQ(m_exitCodes, std::vector<int>{0});
        EXPECT_FALSE(dlg.IsShown());
        EXPECT_FALSE(dlg.TrayIcon().TaskBarIcon()->IsIconInstalled());
        EXPECT_FALSE(dlg.DevicePollTimer().IsRunning());
        EXPECT_EQ(GetApp().m_comStarted, 0);
    }

    // Column 0 holds the whole row, label and value together.
    std::string Row(CMainDlg& dlg, int row) { return dlg.DetailList()->GetItemText(row, 0); }
};

// Nothing is copied into the data folder here. Start still hands back a dialog, so the state after
// the failed start can be inspected.
TEST_F(MainDlgRunTest, WithoutTheLanguageFileOneMessageAndTheEnd)
{
    CMainDlg& dlg = Start();
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    // An ASSERT, because the next lines index messages[0] and must not run on an empty list.
    ASSERT_EQ(m_prompts.messages.size(), 1u);
    // A literal text: the dialog's own texts come from the very file that is absent.
    EXPECT_EQ(m_prompts.messages[0].text, "Failed reading the Language.xml file, program terminating");
    EXPECT_EQ(m_prompts.messages[0].caption, "PSP Galdric Reelbox and Media Centre");
    EXPECT_EQ(m_prompts.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(dlg.TrayIcon().HasIcon());
    EXPECT_FALSE(dlg.DevicePollTimer().IsRunning());
    EXPECT_FALSE(dlg.IsShown());
}

// A language file without a usable language code is no reason to exit. The run goes on, but texts
// read as empty and neither the timer nor the tray icon starts.
TEST_F(MainDlgRunTest, WithoutAnyLanguageCodeTheWindowStaysWithoutTexts)
{
    CopyShippedData();
    // No stored code, and a locale that names no language.
    CMainDlg::SetEnvironmentForTesting(
        [](const char* name)
        { return std::string_view(name) == "LC_ALL" ? std::optional<std::string>("1") : std::nullopt; });
    CMainDlg& dlg = Start();
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_EQ(dlg.Text(TextKey::PSPApplicationName), "");
    EXPECT_FALSE(dlg.DevicePollTimer().IsRunning());
    EXPECT_FALSE(dlg.TrayIcon().HasIcon());
    // The failed search for a language must not leave a code in the profile, or the next start
    // would find one stored.
    EXPECT_EQ(Profile().GetProfileString("Quillet", "LangCode"), "");
}

// Four ways to have no readable skin, with one outcome: a single information message and exit code
// 0. The language file has loaded by then, so message and caption are its texts, unlike the fixed
// English ones used when that file is missing.
TEST_F(MainDlgRunTest, SkinsThatCannotBeOpened)
{
    struct Case
    {
        const char* name;
        // Changes the text of the language file before the start. An empty function leaves the
        // shipped file as copied.
        std::function<void(std::string& language)> editLanguage;
        std::function<void()> editData;
    };
    const Case cases[] = {
        {"no skins listed", [](std::string& t) { UseFixtureSkin(t, ""); }, {}},
        {"the skin file missing", {}, [this] { std::filesystem::remove(DataFolder() / "LiteData.xml"); }},
        {"the skin file malformed",
         {},
         [this] { testsupport::WriteFile(DataFolder() / "LiteData.xml", "<SKIN id="); }},
        {"the skin file a folder",
         {},
         [this]
         {
             // The file has to go first: create_directory cannot make a folder where a file of the
             // same name stands.
             std::filesystem::remove(DataFolder() / "LiteData.xml");
             std::filesystem::create_directory(DataFolder() / "LiteData.xml");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_exitCodes.clear();
        m_prompts.messages.clear();
        // Each case damages the data in its own way, so the folder is emptied and filled again; a
        // folder left in place of LiteData.xml would spoil the next round.
        std::filesystem::remove_all(DataFolder());
        CopyShippedData();
        if (c.editLanguage)
            WriteLanguageFile(c.editLanguage);
        if (c.editData)
            c.editData();
        CMainDlg& dlg = Start();
        EXPECT_EQ(m_exitCodes, std::vector<int>{0});
        ASSERT_EQ(m_prompts.messages.size(), 1u);
        EXPECT_EQ(m_prompts.messages[0].text, dlg.Text(TextKey::LayoutXMLFailed));
        EXPECT_EQ(m_prompts.messages[0].caption, dlg.Text(TextKey::PSPApplicationNameMsgBox));
        EXPECT_EQ(m_prompts.messages[0].icon, MessageIcon::Information);
        // wxWidgets does not delete a top-level window inside Destroy but later, while events are
        // handled. Pumping before the app is reset lets that deletion happen while the app still
        // exists.
        m_dlg->Destroy();
        m_dlg = nullptr;
        PumpPending();
        m_app.reset();
    }
}

// The order of choice: the stored name, then the skin whose file is LiteData.xml, then the first
// one with a layout file name, then the first in the list. Whatever is chosen must also end up in
// the profile.
TEST_F(MainDlgRunTest, SkinChoiceAndItsFallbacks)
{
    struct Case
    {
        const char* name;
        std::string skins; // the Skins element's content
        // Without a value no SkinName entry is written, which is not the same as storing an empty
        // name.
        std::optional<std::string> stored;
        std::optional<std::string> buildType;
        std::string chosen;
    };
    // In the second case Lite wins although it is listed last, because its file is the default
    // one. In the fifth, quilletlayoutwii2.xml counts as a layout name despite its small letters
    // and its digit, so First beats the exact name after it. In the last, Layout.xml does not
    // count, so list order decides. The stored name "lite" ends as "Lite", the spelling of the
    // list.
    const Case cases[] = {
        {"the stored skin",
         "<Skin id=\"Other\">Other.xml</Skin><Skin id=\"Lite\">LiteData.xml</Skin>",
         "Other",
         {},
         "Other"},
        {"no stored skin: the default skin file",
         "<Skin id=\"Layout\">QuilletLayoutWii.xml</Skin><Skin id=\"Lite\">LiteData.xml</Skin>",
         {},
         {},
         "Lite"},
        {"a stored skin no longer installed", "<Skin id=\"Lite\">LiteData.xml</Skin>", "Gone", {}, "Lite"},
        {"a stored name in other letter case", "<Skin id=\"Lite\">LiteData.xml</Skin>", "lite", {}, "Lite"},
        {"no default skin file: the layout name, first in list order",
         "<Skin id=\"First\">quilletlayoutwii2.xml</Skin><Skin id=\"Second\">QuilletLayoutWii.xml</Skin>",
         {},
         {},
         "First"},
        {"no layout name: the first skin",
         "<Skin id=\"First\">Other.xml</Skin><Skin id=\"Second\">Layout.xml</Skin>",
         {},
         "7601",
         "First"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_exitCodes.clear();
        m_prompts.messages.clear();
        std::filesystem::remove_all(DataFolder());
        // A start stores the skin it chose, so the configuration goes as well; otherwise one
        // round's choice would be the next round's stored skin.
        std::filesystem::remove_all(m_temp / "config");
        CopyShippedData();
        WriteLanguageFile([&](std::string& t) { UseFixtureSkin(t, c.skins); });
        const std::string skin = testsupport::ReadFile(DataFolder() / "LiteData.xml");
        // Each candidate file gets the same valid skin. Any choice can then load, and the rounds
        // differ just in which name was picked.
        for (const char* file : {"Other.xml", "QuilletLayoutWii.xml", "quilletlayoutwii2.xml", "Layout.xml"})
            testsupport::WriteFile(DataFolder() / file, skin);
        if (c.stored)
        {
            ASSERT_TRUE(Profile().WriteProfileString("Quillet", "SkinName", *c.stored));
        }
        if (c.buildType)
        {
            ASSERT_TRUE(Profile().WriteProfileString("Quillet", "BuildType", *c.buildType));
        }
        CMainDlg& dlg = Start();
        EXPECT_TRUE(m_exitCodes.empty());
        EXPECT_EQ(dlg.Skin().m_skinName, c.chosen);
        EXPECT_EQ(Profile().GetProfileString("Quillet", "SkinName"), c.chosen);
        m_dlg->Destroy();
        m_dlg = nullptr;
        PumpPending();
        m_app.reset();
    }
}

// Replaces the loaded skin document with a tiny one and calls the readers on it directly. A
// missing key throws from ReadSkinInt, while SelectSkinNode merely answers false, so callers can
// test for optional nodes.
TEST_F(MainDlgRunTest, SkinReaders)
{
    CMainDlg& dlg = StartShipped();
    ASSERT_TRUE(dlg.SkinForTesting().m_skinDoc.LoadXml("<SKIN><Red>0x0000FF</Red><Bad>1+</Bad></SKIN>"));
    // Numbers may be written in hexadecimal: 0x0000FF reads as 255.
    EXPECT_EQ(dlg.ReadSkinInt("SKIN/Red"), 255);
    EXPECT_THROW(dlg.ReadSkinInt("SKIN/Missing"), SkinKeyMissing);
    EXPECT_FALSE(dlg.SelectSkinNode("SKIN/Missing"));
    EXPECT_TRUE(dlg.SelectSkinNode("SKIN/Red"));

    struct PointCase
    {
        const char* text;
        std::pair<int, int> point;
    };
    // Both halves of a point are expressions of their own: "0x10, 2*3" gives 16 and 6, with the
    // blank after the comma ignored, and "(1+2),-4" gives 3 and -4.
    for (const PointCase& c :
         {PointCase{"10,20", {10, 20}}, PointCase{"0x10, 2*3", {16, 6}}, PointCase{"(1+2),-4", {3, -4}}})
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dlg.ReadSkinPoint(c.text), c.point);
    }
    struct ThrowCase
    {
        const char* text;
        const char* error;
    };
    // A point needs exactly two parts. Three end in the bad-character error, and a single one in
    // the empty-string error, as nothing is there for the second half.
    for (const ThrowCase& c :
         {ThrowCase{"5,6,7", "bad chars in expression!"}, ThrowCase{"5", "empty string"}})
    {
        SCOPED_TRACE(c.text);
        // The errors are thrown as const char*, so EXPECT_THROW could check their type but not
        // their wording. ADD_FAILURE is reached when nothing was thrown.
        try
        {
            dlg.ReadSkinPoint(c.text);
            ADD_FAILURE() << "no error";
        }
        catch (const char* error)
        {
            EXPECT_STREQ(error, c.error);
        }
    }
}

// A text passes if it has at least one character other than a blank and holds nothing outside the
// range from blank to tilde. Blanks around or inside are fine; a text of blanks alone counts as
// empty.
TEST(SkinText, PrintableAscii)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool printable;
    };
    // The upper limit is tested on both sides: tilde is 0x7E and passes, delete is 0x7F and fails.
    // The accented letter is two UTF-8 bytes, both above that limit.
    const Case cases[] = {
        {"blanks around", "  abc  ", true},
        {"an inner blank", "a b", true},
        {"empty", "", false},
        {"blanks only", "   ", false},
        {"a tab", "a\tb", false},
        {"a control", "a\x01", false},
        {"an accented letter", "caf\xC3\xA9", false},
        {"tilde", "~", true},
        {"delete", "\x7F", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMainDlg::IsPrintableAscii(c.text), c.printable);
    }
}

// Two kinds of address pass: http or https in any letter case, and a page inside the data folder,
// given relative to it or by its full path. "../secret.html" would resolve to /data/secret.html,
// outside the folder, and is refused, as is the folder itself.
TEST(SkinText, NavigablePages)
{
    struct Case
    {
        const char* name;
        std::string address;
        bool navigable;
    };
    const Case cases[] = {
        {"http", "http://news.example/start?l=1", true},
        {"https in capitals", "HTTPS://news.example/", true},
        {"the local page", "LocalPage.html", true},
        {"a local page by its full path", "/data/folder/NoConnection.html", true},
        {"a local page with Windows separators", "pages\\Start.html", true},
        {"out of the data folder", "../secret.html", false},
        {"elsewhere on the disk", "/etc/passwd", false},
        {"a file address", "file:///etc/passwd", false},
        {"script", "javascript:alert(1)", false},
        {"data", "data:text/html,<b>x</b>", false},
        {"empty", "", false},
        {"the folder itself", "/data/folder", false},
        {"an address with a blank", "http://a b/", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The test creates none of these paths, so the answer has to come from the text of the
        // address and of the folder.
        EXPECT_EQ(IsNavigablePage(c.address, "/data/folder"), c.navigable);
    }
}

// Title and message caption come from the skin when the app has a product id, and from the
// language file when it has none. Two starts in one test show both sources.
TEST_F(MainDlgRunTest, TitleAndCaption)
{
    {
        // The inner scope ends together with this window, so the reference cannot be used after
        // Destroy and the second start can reuse the name.
        CMainDlg& dlg = StartShipped();
        EXPECT_EQ(dlg.GetTitle().utf8_string(), dlg.Skin().m_appTitle);
        EXPECT_EQ(dlg.MessageCaption(), dlg.Skin().m_appName);
        m_dlg->Destroy();
        m_dlg = nullptr;
        m_app.reset();
    }
    // Without a product id the language file's texts stay.
    CMainDlg& dlg = Start([](CMainApp& app) { app.m_productId.clear(); });
    // The product id was cleared through the callback, before the dialog was made, because the
    // title is already set when Start returns. The shipped data is still in place from the first
    // start.
    EXPECT_EQ(dlg.GetTitle().utf8_string(), dlg.Text(TextKey::PSPApplicationName));
    EXPECT_EQ(dlg.MessageCaption(), dlg.Text(TextKey::PSPApplicationNameMsgBox));
    EXPECT_TRUE(dlg.Skin().m_appTitle.empty());
}

// The detail list has three rows at first: caption, build number and region. Size and the two
// times come on top when the data folder holds the executable's file, which makes six.
TEST_F(MainDlgRunTest, InformationRows)
{
    {
        // Stored before the start, since the region row is filled while the dialog starts.
        ASSERT_TRUE(Profile().WriteProfileString("Quillet", "CountryCode", "UK"));
        CMainDlg& dlg = StartShipped();
        ASSERT_EQ(dlg.DetailList()->GetItemCount(), 3);
        EXPECT_EQ(Row(dlg, 0), dlg.MessageCaption());
        EXPECT_EQ(Row(dlg, 1), dlg.Text(TextKey::PSPBuildNo) + " 1.0.9.1");
        EXPECT_EQ(Row(dlg, 2), dlg.Text(TextKey::PSPRegion) + " UK");
        EXPECT_EQ(dlg.CountryCode(), "UK");
        m_dlg->Destroy();
        m_dlg = nullptr;
        m_app.reset();
    }
    // With the executable-named file in the data folder: its size and times.
    testsupport::WriteFile(DataFolder() / "Wii Galdric Media Centre.exe", std::string(5000, 'x'));
    CMainDlg& dlg = Start();
    ASSERT_EQ(dlg.DetailList()->GetItemCount(), 6);
    // 5000 bytes divided by 1024 is 4.88; the size is cut to whole kilobytes, not rounded, hence 4
    // KB.
    EXPECT_EQ(Row(dlg, 3), dlg.Text(TextKey::ApplicationSize) + " 4 KB");
    // Month and day may have one digit or two, while hours, minutes and seconds have exactly two,
    // as in 2001/2/3 04:05:06.
    const std::regex time("\\d{4}/\\d{1,2}/\\d{1,2} \\d{2}:\\d{2}:\\d{2}");
    EXPECT_TRUE(Row(dlg, 4).starts_with(dlg.Text(TextKey::Created) + " "));
    // Skips the label and the one blank after it, so that the pattern has to match the entire rest
    // of the row.
    EXPECT_TRUE(std::regex_match(Row(dlg, 4).substr(dlg.Text(TextKey::Created).size() + 1), time))
        << Row(dlg, 4);
    EXPECT_TRUE(Row(dlg, 5).starts_with(dlg.Text(TextKey::LastModified) + " "));
    EXPECT_TRUE(std::regex_match(Row(dlg, 5).substr(dlg.Text(TextKey::LastModified).size() + 1), time))
        << Row(dlg, 5);
}

// The timer ticks every 2000 ms. Each of the four causes must block the poll by itself, and the
// poll must be allowed again as soon as that cause is gone; otherwise a later case would start out
// blocked.
TEST_F(MainDlgRunTest, DevicePollTimerAndWhatPausesIt)
{
    CMainDlg& dlg = StartShipped();
    EXPECT_TRUE(dlg.DevicePollTimer().IsRunning());
    EXPECT_EQ(dlg.DevicePollTimer().GetInterval(), 2000);
    EXPECT_EQ(dlg.DevicePollTimer().GetId(), TIMER_DEVICE_POLL);
    EXPECT_TRUE(dlg.DevicePollAllowed());

    struct Case
    {
        const char* name;
        // true brings the cause about, false takes it away again.
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"a CD rip", [&](bool on) { dlg.SetRipBusyForTesting(on); }},
        {"a conversion", [&](bool on) { dlg.SetConvertBusy(on); }},
        {"the poll paused", [&](bool on) { dlg.PauseDevicePollForTesting(on); }},
        {"an operation behind the progress window",
         [&](bool on)
         {
             // This cause has no flag to set: the poll is blocked from ProgressBegin until the
             // progress window is destroyed.
             if (on)
                 ProgressBegin(&dlg.Progress(), 1);
             else
                 dlg.Progress().DestroyWindow();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.set(true);
        EXPECT_FALSE(dlg.DevicePollAllowed());
        // A tick delivered by hand while the poll is blocked, without waiting two seconds for the
        // timer.
        dlg.OnTimer(TIMER_DEVICE_POLL);
        c.set(false);
        EXPECT_TRUE(dlg.DevicePollAllowed());
    }
}

// Neither the Enter key nor the commands sent directly may close or hide the window.
TEST_F(MainDlgRunTest, EnterDoesNothing)
{
    CMainDlg& dlg = StartShipped();
    SendKey(dlg, WXK_RETURN);
    dlg.SendCommand(1);
    for (int id : {IDC_BUTTON_11, IDC_BUTTON_8, IDC_BUTTON_17, IDC_BUTTON_18})
        dlg.SendCommand(id);
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_TRUE(dlg.IsShown());
}

// Keys, buttons, menus and the window's own close must all end in the same state, so ExpectExited
// is applied to each in turn.
TEST_F(MainDlgRunTest, EveryWayOutIsTheExit)
{
    struct Case
    {
        const char* name;
        std::function<void(CMainDlg&)> act;
    };
    const Case cases[] = {
        {"Esc", [](CMainDlg& d) { SendKey(d, WXK_ESCAPE); }},
        {"the close button", [](CMainDlg& d) { d.SendCommand(IDC_CLOSE); }},
        {"the File menu's Close", [](CMainDlg& d) { d.SendCommand(ID_MENU_CLOSE); }},
        {"the tray menu's Close", [](CMainDlg& d) { d.SendCommand(ID_TRAY_CLOSE); }},
        {"closing the window", [](CMainDlg& d) { d.Close(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // StartShipped expects no exit code and ExpectExited exactly one, so the previous round's
        // code must go first.
        m_exitCodes.clear();
        CMainDlg& dlg = StartShipped();
        dlg.SetToolTipsActiveForTesting(true);
        // An exit with no device folder has to work too; the case with one is
        // TheDeviceFolderIsStoredAtExit.
        dlg.SetCurrentDeviceForTesting("");
        c.act(dlg);
        ExpectExited(dlg);
        m_dlg->Destroy();
        m_dlg = nullptr;
        PumpPending();
        m_app.reset();
    }
}

TEST_F(MainDlgRunTest, TheCloseButtonClearsTheTooltips)
{
    CMainDlg& dlg = StartShipped();
    dlg.SetToolTipsActiveForTesting(true);
    dlg.SendCommand(IDC_CLOSE);
    EXPECT_FALSE(dlg.ToolTipsActive());
    ExpectExited(dlg);
}

// The stored device folder is taken up at the start and written back at the exit. Two folders in
// the temporary directory stand in for drives, and they must be set before the dialog starts, as
// the stored path lies on one of them.
TEST_F(MainDlgRunTest, TheDeviceFolderIsStoredAtExit)
{
    std::filesystem::create_directories(m_temp / "E");
    std::filesystem::create_directories(m_temp / "F" / "WiiGaldric" / "MUSIC");
    platform::fs::SetDriveRoots(std::vector<std::filesystem::path>{m_temp / "E", m_temp / "F"});
    const std::string f = (m_temp / "F").string();
    ASSERT_TRUE(Profile().WriteProfileString("Quillet", "PSPMediaDrive", f + "/WiiGaldric/"));
    CMainDlg& dlg = StartShipped();
    // Checked before the folder is changed below, so this value can only come from the profile
    // entry.
    EXPECT_EQ(dlg.CurrentDevice().Folder(), f + "/WiiGaldric/");
    // The music view of the card is stored as its device folder.
    dlg.SetCurrentDeviceForTesting(f + "/WiiGaldric/MUSIC/");
    dlg.OnExitCommand();
    ExpectExited(dlg);
    EXPECT_EQ(Profile().GetProfileString("Quillet", "PSPMediaDrive"), f + "/WiiGaldric/");
}

// The exit must ask the workers to stop and also wait for them. This worker ends on nothing but a
// stop request, so an exit that waited without asking would hang.
TEST_F(MainDlgRunTest, TheExitStopsTheWorkers)
{
    CMainDlg& dlg = StartShipped();
    // Atomic because the worker thread writes it while the test reads it. The lambda holds it by
    // reference, so the worker must have ended before the test returns.
    std::atomic<bool> stopped{false};
    dlg.Workers().Start(
        [&](std::stop_token stop)
        {
            while (!stop.stop_requested())
                std::this_thread::yield();
            stopped = true;
        });
    EXPECT_EQ(dlg.Workers().Running(), 1);
    dlg.OnExitCommand();
    // Read straight after OnExitCommand, with no pumping between, so the worker must have finished
    // before that call returned.
    EXPECT_TRUE(stopped);
    EXPECT_EQ(dlg.Workers().Running(), 0);
    ExpectExited(dlg);
}

// Minimise and Restore each have several commands, from buttons, menus and the tray. All must
// agree on WindowShown, and the tray menu greys the entry that would change nothing.
TEST_F(MainDlgRunTest, MinimiseRestoreAndTheTrayMenu)
{
    CMainDlg& dlg = StartShipped();
    const std::string restore = dlg.Text(TextKey::PSPTrayIconRestore);
    const std::string minimise = dlg.Text(TextKey::PSPTrayIconMinimize);
    const std::string close = dlg.Text(TextKey::PSPTrayIconClose);

    // Shown: Restore is greyed.
    EXPECT_EQ(dlg.OnTrayNotify(ID_TRAY_MENU, TRAY_RIGHT_UP), 1);
    ASSERT_EQ(m_menus.size(), 1u);
    ASSERT_EQ(m_menus[0].size(), 3u);
    EXPECT_EQ(m_menus[0][0].label, restore);
    EXPECT_EQ(m_menus[0][1].label, minimise);
    EXPECT_EQ(m_menus[0][2].label, close);
    EXPECT_FALSE(m_menus[0][0].enabled);
    EXPECT_TRUE(m_menus[0][1].enabled);

    struct Step
    {
        const char* name;
        int command;
        bool shown;
    };
    // The steps build on each other: each starts from the state the one before left. Open comes
    // while the window is minimised and must leave WindowShown false; the next Restore brings it
    // back. The last step minimises, which the menu check below relies on.
    const Step steps[] = {
        {"the minimise button", IDC_MINIMIZE, false},
        {"the tray's Restore", ID_TRAY_RESTORE, true},
        {"the File menu's Minimise", ID_MENU_MINIMIZE, false},
        {"Restore's twin", ID_TRAY_RESTORE_TWIN, true},
        {"the tray's Minimise", ID_TRAY_MINIMIZE, false},
        {"the tray's Open", ID_TRAY_OPEN, false},
        {"Restore", ID_TRAY_RESTORE, true},
        {"Minimise's twin", ID_TRAY_MINIMIZE_TWIN, false},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        dlg.SendCommand(s.command);
        EXPECT_EQ(dlg.WindowShown(), s.shown);
    }

    // Minimised: Minimise is greyed; the tray's notification reaches the dialog as its call-back.
    wxCommandEvent notify(EVT_TRAY_NOTIFY);
    notify.SetInt(ID_TRAY_MENU);
    notify.SetExtraLong(TRAY_RIGHT_UP);
    wxPostEvent(&dlg, notify);
    // The posted event merely waits in the queue until the loop runs, so the test pumps until the
    // second menu has been recorded.
    ASSERT_TRUE(PumpUntil([&] { return m_menus.size() == 2; }));
    EXPECT_TRUE(m_menus[1][0].enabled);
    EXPECT_FALSE(m_menus[1][1].enabled);

    // A double click restores.
    EXPECT_EQ(dlg.OnTrayNotify(ID_TRAY_MENU, TRAY_LEFT_DOUBLE_CLICK), 1);
    EXPECT_TRUE(dlg.WindowShown());
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_TRUE(m_exitCodes.empty());
}

// Asks the dialog through an update event, then opens the window by the same command. Here the
// window is hidden directly rather than by a minimise command, and Open does show it.
TEST_F(MainDlgRunTest, TrayOpenIsEnabledOnlyWhileTheWindowIsHidden)
{
    CMainDlg& dlg = StartShipped();
    auto enabled = [&]
    {
        // The event is built and sent by hand, because wxWidgets would otherwise send it at idle
        // time. The handler's answer is read back from the same object.
        wxUpdateUIEvent update(WxCommandId(ID_TRAY_OPEN));
        update.SetEventObject(&dlg);
        dlg.GetEventHandler()->ProcessEvent(update);
        return update.GetEnabled();
    };
    EXPECT_FALSE(enabled());
    dlg.Hide();
    EXPECT_TRUE(enabled());
    dlg.SendCommand(ID_TRAY_OPEN);
    EXPECT_TRUE(dlg.IsShown());
    // Opening must also bring back the skinned scroll bars of these lists. The casts give both
    // pointers one common type, which the braced list needs.
    for (ReportListCtrl* list :
         {static_cast<ReportListCtrl*>(dlg.PcList()), static_cast<ReportListCtrl*>(dlg.DescList())})
        EXPECT_TRUE(list->m_scrollBar.IsShown());
}

// A button draws its dark or lit bitmap depending on m_hover. ResetButtonHover puts the buttons
// back to dark, except for some that it leaves alone, and the skin kind decides which.
TEST_F(MainDlgRunTest, HoverResetAndTheButtonsDarkAndLitStates)
{
    CMainDlg& dlg = StartShipped();
    const int all[] = {IDC_COPY_TO_DEVICE, IDC_COPY_TO_PC, IDC_WEB_SITE, IDC_ONLINE, IDC_ADVANCED,
                       IDC_FILE,           IDC_UPLOAD,     IDC_BUTTON_8, IDC_EDIT,   IDC_CREDITS,
                       IDC_HELP,           IDC_MINIMIZE,   IDC_CLOSE,    IDC_RIP_CD, IDC_BUTTON_16,
                       IDC_BUTTON_17,      IDC_BUTTON_18};
    // Sets the hover state directly, so no mouse has to be moved over the buttons.
    auto lightAll = [&]
    {
        for (int id : all)
            dlg.HoverButton(id)->m_hover = 1;
        dlg.StateButton()->m_hover = 1;
    };
    CSkinHoverButton* copy = dlg.HoverButton(IDC_COPY_TO_DEVICE);
    ASSERT_TRUE(copy->m_dark.IsLoaded());
    // Addresses are compared: the result must be the very bitmap the button holds, not one that
    // looks alike.
    EXPECT_EQ(&copy->ChosenBitmap(), &copy->m_dark);
    lightAll();
    EXPECT_EQ(&copy->ChosenBitmap(), &copy->m_lit);

    struct Case
    {
        const char* name;
        bool extended;
        // The buttons that the reset leaves lit. A legacy skin has three more than an extended
        // one: IDC_RIP_CD, IDC_BUTTON_16 and IDC_BUTTON_17.
        std::vector<int> stayLit;
    };
    const Case cases[] = {
        {"extended skin", true, {IDC_BUTTON_8, IDC_BUTTON_18}},
        {"legacy skin", false, {IDC_BUTTON_8, IDC_BUTTON_18, IDC_RIP_CD, IDC_BUTTON_16, IDC_BUTTON_17}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the flag is switched on the loaded skin, so the same buttons and bitmaps serve both
        // cases.
        dlg.SkinForTesting().m_bExtendedSkin = c.extended;
        lightAll();
        dlg.ResetButtonHover();
        for (int id : all)
        {
            SCOPED_TRACE(id);
            const bool lit = std::find(c.stayLit.begin(), c.stayLit.end(), id) != c.stayLit.end();
            EXPECT_EQ(dlg.HoverButton(id)->m_hover != 0, lit);
        }
        EXPECT_EQ(dlg.StateButton()->m_hover, 0);
    }
    EXPECT_EQ(&copy->ChosenBitmap(), &copy->m_dark);
}

} // namespace
