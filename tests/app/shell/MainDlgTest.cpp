/*
 * Checks what a skin description turns into: window shape and size, buttons, lists, colours and
 * texts, and which descriptions are refused. One test starts with the shipped data and also saves
 * a picture of the window. The others take the fixture skin's XML, change it at one place if
 * needed, and pass it to StartWithFixtureSkin, which writes the files, stores the skin as the
 * chosen one and starts the dialog. An applied skin leaves the exit codes empty, while a refused
 * one gives one message and exit code 0.
 */
#include "app/maindlg/MainDlg.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/taskbar.h>

#include "app/shell/AppIcon.h"
#include "app/shell/CommandIds.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"
#include "tests/app/shell/MainDlgFixture.h"

namespace
{

// Adds a start with a skin whose XML the test supplies, so expected values can be read off the
// description.
class MainDlgTest : public MainDlgFixture
{
protected:
    // The fixture skin as the stored choice, with the shipped texts.
    CMainDlg& StartWithFixtureSkin(const std::string& skinXml = FixtureSkin::Xml(),
                                   const std::function<void(CMainApp&)>& beforeDialog = {})
    {
        // The skin must be listed in the language file as well as stored in the profile: a stored
        // name that is not in the list falls back to another skin.
        WriteLanguageFile([](std::string& text) { UseFixtureSkin(text); });
        FixtureSkin::WriteBitmaps(DataFolder());
        testsupport::WriteFile(DataFolder() / "Fixture.xml", skinXml);
        EXPECT_TRUE(Profile().WriteProfileString("Quillet", "SkinName", "Fixture"));
        return Start(beforeDialog);
    }
};

// Replaces the first occurrence only. If the text is not found the test fails, so a variant cannot
// quietly turn out equal to the unchanged skin; the text then comes back as it was.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Nothing is stored beforehand, so this is a first run: defaults are chosen, written to the
// profile and visible in the dialog.
TEST_F(MainDlgTest, StartsWithTheShippedDataAndShowsTheSkinnedWindow)
{
    CopyShippedData();
    CMainDlg& dlg = Start();
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_EQ(dlg.GetClientSize(), wxSize(680, 768));
    EXPECT_TRUE(dlg.Shaped());
    EXPECT_EQ(dlg.Skin().m_skinName, "Lite");
    EXPECT_EQ(Profile().GetProfileString("Quillet", "SkinName"), "Lite") << "the default skin is stored";
    EXPECT_EQ(dlg.DataFolder(), DataFolder());
    EXPECT_EQ(dlg.GetTitle().utf8_string(), dlg.Skin().m_appTitle);
    EXPECT_EQ(dlg.MessageCaption(), dlg.Skin().m_appName);
    EXPECT_TRUE(dlg.TrayIcon().HasIcon());
    EXPECT_TRUE(dlg.TrayIcon().TaskBarIcon()->IsIconInstalled());
    EXPECT_TRUE(dlg.WindowShown());
    // The fallback of -1 shows that the start wrote the entry: without one, the call would return
    // -1 and not 3.
    EXPECT_EQ(Profile().GetProfileInt("Quillet", "VideoQuality", -1), 3);
    EXPECT_EQ(dlg.Busy().m_videoQuality, 3);
    EXPECT_EQ(dlg.Busy().m_secondaryQuality, 2);
    EXPECT_EQ(dlg.WiiGameListPath(), DataFolder() / "WiiStowbinList.xml");
    EXPECT_EQ(dlg.DefaultGroupNames(),
              (std::vector<std::string>{dlg.Text(TextKey::PSPMyStowbin), dlg.Text(TextKey::PSPMyMusic),
                                        dlg.Text(TextKey::PSPMyPhotos), dlg.Text(TextKey::PSPMyVideos)}));
    EXPECT_EQ(dlg.DeviceCategoryNames()[3], dlg.Text(TextKey::PSPVideo));
    EXPECT_EQ(GetApp().m_gameMediaDatabaseReady, dlg.Text(TextKey::GameMediaDatabaseReady));
    EXPECT_FALSE(GetApp().m_helpRolloutSearch.empty());

    // A picture of the window for the record, taken from the screen once it is painted. The window is
    // placed by its size before the skin, so on a small screen its foot lies below the screen's edge: the
    // picture is taken at the screen's corner.
    dlg.Move(0, 0);
    // A window manager may carry out a move later, so the test waits until the display itself
    // reports the client area at the corner.
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == wxPoint(0, 0); }));
    // Refresh marks the window for painting and Update paints it at once. Pumping handles what is
    // still queued, so that the copy below shows a finished window.
    dlg.Refresh();
    dlg.Update();
    PumpPending();
    const wxRect rect = dlg.GetScreenRect();
    wxBitmap shot(rect.GetWidth(), rect.GetHeight());
    {
        // The inner scope destroys the memory DC before the bitmap is converted; wxWidgets does
        // not let a bitmap be used elsewhere while it is selected into a DC.
        wxMemoryDC memory(shot);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    }
    const std::filesystem::path file = std::filesystem::path(GALDRIC_BINARY_DIR) / "MainWindow.png";
    // SaveFile needs a handler for the format to be registered first. wxImage takes ownership of
    // it.
    wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(shot.ConvertToImage().SaveFile(file.string(), wxBITMAP_TYPE_PNG));
    // The skin's own pixels are on the screen where the window is (not the key colour).
    const wxImage image = shot.ConvertToImage();
    // A point near the middle of the 680 x 768 window. Finding the key colour 255, 0, 255 there
    // would mean that the background had not been painted properly.
    const wxColour inside(image.GetRed(340, 400), image.GetGreen(340, 400), image.GetBlue(340, 400));
    EXPECT_NE(inside, wxColour(255, 0, 255));
}

// Follows the values of one complete extended skin into the places where they are used.
TEST_F(MainDlgTest, FixtureSkinValuesAreApplied)
{
    CMainDlg& dlg = StartWithFixtureSkin();
    // If the skin was refused, the first message is printed with the failure, since it tells more
    // than the exit code.
    ASSERT_TRUE(m_exitCodes.empty()) << (m_prompts.messages.empty() ? "" : m_prompts.messages[0].text);
    const MainSkin& skin = dlg.Skin();
    EXPECT_TRUE(skin.m_bExtendedSkin);
    EXPECT_TRUE(skin.m_skinListColours);
    EXPECT_EQ(skin.m_transColour, 0x00FF00FFu);
    EXPECT_EQ(skin.m_background.Width(), 680);
    EXPECT_EQ(skin.m_aboutBackgroundPath, "fx/about.bmp");
    EXPECT_TRUE(dlg.Shaped());
    // The key colour's corner is cut from the region: its first run starts at x 20.
    ASSERT_FALSE(skin.m_background.GetRuns().empty());
    EXPECT_EQ(skin.m_background.GetRuns().front(), (SkinRun{20, 0, 680}));

    // Buttons: at their point, the dark bitmap's width and its height plus one.
    struct ButtonCase
    {
        int control;
        wxRect rect;
    };
    // The common dark bitmap is 40 x 20, which gives 40 x 21. IDC_CLOSE has a smaller one of 30 x
    // 10, hence 30 x 11.
    const ButtonCase buttons[] = {
        {IDC_COPY_TO_DEVICE, wxRect(10, 105, 40, 21)}, {IDC_COPY_TO_PC, wxRect(20, 110, 40, 21)},
        {IDC_WEB_SITE, wxRect(30, 115, 40, 21)},       {IDC_ONLINE, wxRect(40, 120, 40, 21)},
        {IDC_ADVANCED, wxRect(50, 125, 40, 21)},       {IDC_FILE, wxRect(60, 130, 40, 21)},
        {IDC_UPLOAD, wxRect(70, 135, 40, 21)},         {IDC_EDIT, wxRect(90, 145, 40, 21)},
        {IDC_HELP, wxRect(120, 160, 40, 21)},          {IDC_CLOSE, wxRect(600, 16, 30, 11)},
        {IDC_MINIMIZE, wxRect(140, 170, 40, 21)},      {IDC_RIP_CD, wxRect(150, 175, 40, 21)},
        {IDC_BUTTON_16, wxRect(160, 180, 40, 21)},     {IDC_BUTTON_17, wxRect(170, 185, 40, 21)},
        {IDC_BUTTON_18, wxRect(180, 190, 40, 21)},
    };
    for (const ButtonCase& b : buttons)
    {
        SCOPED_TRACE(b.control);
        EXPECT_EQ(dlg.HoverButton(b.control)->GetRect(), b.rect);
        EXPECT_TRUE(dlg.HoverButton(b.control)->m_lit.IsLoaded());
    }
    // The skin gives this button no dark bitmap, and it ends up disabled.
    EXPECT_FALSE(dlg.HoverButton(IDC_CREDITS)->IsEnabled());
    EXPECT_FALSE(dlg.HoverButton(IDC_CREDITS)->m_dark.IsLoaded());
    EXPECT_FALSE(dlg.HoverButton(IDC_BUTTON_8)->m_dark.IsLoaded());
    EXPECT_FALSE(dlg.StateButton()->m_dark.IsLoaded()) << "two-state button: Playstation2 only";
    // These four left edges are kept in the skin as well, and must equal the x values in the table
    // above.
    EXPECT_EQ(skin.m_fileButtonX, 60);
    EXPECT_EQ(skin.m_editButtonX, 90);
    EXPECT_EQ(skin.m_advancedButtonX, 50);
    EXPECT_EQ(skin.m_helpButtonX, 120);

    // Lists: places, one column ending where the skinned scroll bar begins, colours, owners.
    struct ListCase
    {
        const char* name;
        ReportListCtrl* list;
        wxRect rect;
        COLORREF back;
        COLORREF text;
    };
    // A COLORREF holds blue, green and red from high to low, so 0x000000FF is red, 0x0000FF00
    // green and 0x00FF0000 blue. Three different text colours show that no list took another's.
    const ListCase lists[] = {
        {"PC", dlg.PcList(), wxRect(10, 20, 300, 400), 0x00112233, 0x000000FF},
        {"device", dlg.DeviceList(), wxRect(350, 20, 300, 300), 0x00112233, 0x0000FF00},
        {"detail", dlg.DetailList(), wxRect(10, 430, 200, 100), 0x00112233, 0x00FF0000},
        {"description", dlg.DescList(), wxRect(350, 430, 200, 100), 0x00445566, 0x00010203},
    };
    for (const ListCase& l : lists)
    {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.list->GetRect(), l.rect);
        ASSERT_EQ(l.list->GetColumnCount(), 1);
        // The column leaves the scroll bar's width free, so a row's text does not run beneath the
        // bar.
        EXPECT_EQ(l.list->GetColumnWidth(0), l.list->GetClientSize().GetWidth() - skin.m_cxVScroll);
        EXPECT_EQ(l.list->GetBkColor(), l.back);
        EXPECT_EQ(l.list->GetTextColor(), l.text);
        // CLR_NONE means the text is drawn without a background of its own.
        EXPECT_EQ(l.list->GetTextBkColor(), CLR_NONE);
        EXPECT_TRUE(l.list->m_scrollBar.HasWindow());
        EXPECT_TRUE(l.list->m_scrollBar.GetPart(CSkinScrollBar::PART_THUMB)->IsLoaded());
    }
    EXPECT_EQ(dlg.PcList()->m_listKind, SubListCtrl::PC_LIST);
    EXPECT_EQ(dlg.DeviceList()->m_listKind, SubListCtrl::DEVICE_LIST);
    EXPECT_EQ(dlg.PcList()->GetImageList(), &dlg.PcList()->m_imageList);
    // The cast gives the dialog's address as a SkinListOwner, which may differ from its address as
    // a dialog.
    EXPECT_EQ(dlg.DetailList()->m_pOwner, static_cast<SkinListOwner*>(&dlg));
    EXPECT_EQ(dlg.DescList()->m_pOwner, static_cast<SkinListOwner*>(&dlg));

    EXPECT_TRUE(skin.m_bMemoryBarHorizontal);
    EXPECT_EQ(skin.m_memoryBarRect, wxRect(350, 330, 300, 18));
    EXPECT_EQ(skin.m_memoryTextColour, 0x00ABCDEFu);
    EXPECT_EQ(skin.m_imageFrame.x, 0) << "decimal only";
    EXPECT_EQ(skin.m_imageFrame.y, 12);
    EXPECT_EQ(skin.m_imageFrame.width, 144);
    EXPECT_EQ(skin.m_imageFrame.height, -5);
    // The start-up appends the news query to both addresses: the page's size, and for the feed the band's
    // Start_Y and Height - Width.
    EXPECT_EQ(skin.m_bannerUrl, "Start.html?l=EN&w=3&h=4&p=Wii&r=UK&v=1.0.9.1");
    // These are strings, so + joins them: "1", "2", "3" and "4" become "1234", which checks four
    // fields at once.
    EXPECT_EQ(skin.m_bannerX + skin.m_bannerY + skin.m_bannerWidth + skin.m_bannerHeight, "1234");
    // The feed band has Start_Y 6, Width 7 and Height 8, so w is 6 and h is 8 - 7 = 1.
    EXPECT_EQ(skin.m_rssUrl, "http://127.0.0.1/feed?l=EN&w=6&h=1&p=Wii&r=UK&v=1.0.9.1");
    EXPECT_EQ(skin.m_rssPollInterval, "60");
    EXPECT_EQ(skin.m_rssX + skin.m_rssY + skin.m_rssWidth + skin.m_rssHeight, "5678");
    EXPECT_EQ(skin.m_rssBackColour, 1u);
    EXPECT_EQ(skin.m_rssTextColour, 2u);
    EXPECT_EQ(dlg.GetTitle(), "Fixture Title");
    EXPECT_EQ(dlg.MessageCaption(), "Fixture Caption");

    // The window: a client area of 680 x 768, placed by the size it had before. The window manager keeps
    // a window on the screen: one as high as the screen goes to its top.
    EXPECT_EQ(dlg.GetClientSize(), wxSize(680, 768));
    // The size before the skin was applied, given in dialog units. Their size in pixels depends on
    // the font, so it is converted here rather than written as a number.
    const wxSize before = dlg.ConvertDialogToPixels(wxSize(438, 307));
    const wxSize screen = wxGetDisplaySize();
    const wxSize size = dlg.GetSize();
    // Centred by the old size: on a screen 1280 wide, an old width of 800 gives x = 640 - 400 =
    // 240, whatever width the skin brings.
    const wxPoint asked(screen.GetWidth() / 2 - before.GetWidth() / 2,
                        screen.GetHeight() / 2 - before.GetHeight() / 2);
    // On a screen 720 high, a window at least 768 high leaves a negative margin. max turns it into
    // 0, so the clamp yields y = 0.
    const wxPoint kept(std::clamp(asked.x, 0, std::max(0, screen.GetWidth() - size.GetWidth())),
                       std::clamp(asked.y, 0, std::max(0, screen.GetHeight() - size.GetHeight())));
    // The window manager may place the window some time after the request, so the position is
    // awaited for up to ten seconds.
    EXPECT_TRUE(PumpUntil([&] { return dlg.GetPosition() == kept; }, std::chrono::seconds(10)))
        << dlg.GetPosition().x << "," << dlg.GetPosition().y;
}

// Departures from the fixture skin that must still be applied. A missing bitmap file or a missing
// style only changes the part concerned; it does not refuse the skin.
TEST_F(MainDlgTest, SkinVariants)
{
    struct Case
    {
        const char* name;
        // A function, so the XML is built inside the loop under the case's trace, and a failed
        // Replace is reported with the case's name.
        std::function<std::string()> xml;
        bool applied;
        std::function<void(CMainDlg&)> check;
    };
    const std::string base = FixtureSkin::Xml();
    const Case cases[] = {
        {"the identifier in other case", [] { return FixtureSkin::Xml(" id=\"wii\""); }, true,
         [](CMainDlg& d) { EXPECT_TRUE(d.Skin().m_bExtendedSkin); }},
        {"a legacy skin without identifier", [] { return FixtureSkin::Xml(""); }, true,
         [](CMainDlg& d)
         {
             // A skin without an identifier counts as legacy. The four buttons below then get no
             // bitmaps even though the XML still describes them.
             EXPECT_FALSE(d.Skin().m_bExtendedSkin);
             for (int id : {IDC_RIP_CD, IDC_BUTTON_16, IDC_BUTTON_17, IDC_BUTTON_18})
             {
                 SCOPED_TRACE(id);
                 EXPECT_FALSE(d.HoverButton(id)->m_dark.IsLoaded());
             }
             // At the template's place.
             EXPECT_EQ(d.HoverButton(IDC_RIP_CD)->GetPosition(), d.ConvertDialogToPixels(wxPoint(392, 101)));
             EXPECT_EQ(d.Skin().m_bannerX, "");
             // The banner's values are not read for a legacy skin, so w and h stay in the query
             // but are empty.
             EXPECT_EQ(d.Skin().m_bannerUrl, "Start.html?l=EN&w=&h=&p=Wii&r=UK&v=1.0.9.1");
         }},
        {"no lit bitmap for button 14",
         [&]
         {
             // The text searched for starts with BUTTON_14, because the bitmap elements alone
             // could match an earlier button.
             return Replace(
                 base, "<BUTTON_14><_BitmapDark>fx/dark.bmp</_BitmapDark><_BitmapLit>fx/lit.bmp</_BitmapLit>",
                 "<BUTTON_14><_BitmapDark>fx/dark.bmp</_BitmapDark><_BitmapLit></_BitmapLit>");
         },
         true,
         [](CMainDlg& d)
         {
             // Without that lit bitmap the skin's list colours are switched off, and both lists
             // use the grey 0x515151 instead of their own colours.
             EXPECT_FALSE(d.Skin().m_skinListColours);
             EXPECT_EQ(d.PcList()->GetTextColor(), 0x515151u);
             EXPECT_EQ(d.DescList()->GetTextColor(), 0x515151u);
         }},
        {"a vertical bar", [&] { return Replace(base, "id=\"horizontal\"", "id=\"Vertical\""); }, true,
         [](CMainDlg& d) { EXPECT_FALSE(d.Skin().m_bMemoryBarHorizontal); }},
        {"a bar without style", [&] { return Replace(base, " id=\"horizontal\"", ""); }, true,
         [](CMainDlg& d) { EXPECT_FALSE(d.Skin().m_bMemoryBarHorizontal); }},
        {"a missing bitmap file",
         [&] { return Replace(base, "<Background>fx/bg.bmp", "<Background>fx/none.bmp"); }, true,
         [](CMainDlg& d) { EXPECT_FALSE(d.Skin().m_background.IsLoaded()); }},
        {"an empty dark bitmap",
         [&] { return Replace(base, "<_BitmapDark>fx/small.bmp", "<_BitmapDark>fx/none.bmp"); }, true,
         [](CMainDlg& d) { EXPECT_EQ(d.HoverButton(IDC_CLOSE)->GetSize(), wxSize(0, 1)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_exitCodes.clear();
        m_prompts.messages.clear();
        // The data folder is not emptied between rounds: the start writes the language file, the
        // bitmaps and the skin again, so the XML is what differs.
        CMainDlg& dlg = StartWithFixtureSkin(c.xml());
        EXPECT_EQ(m_exitCodes.empty(), c.applied);
        if (c.check)
            c.check(dlg);
        m_dlg->Destroy();
        m_dlg = nullptr;
        PumpPending();
        m_app.reset();
    }
}

// The skin file can be found here but its content is not accepted. The outcome is one message and
// exit code 0, and neither the timer nor the tray icon is started.
TEST_F(MainDlgTest, SkinsThatAreRefused)
{
    struct Case
    {
        const char* name;
        std::string xml;
    };
    const std::string base = FixtureSkin::Xml();
    // An empty identifier is refused, whereas a skin with no identifier at all passes as legacy in
    // SkinVariants. "300" fails as a point because it has no second half, and the colour fails on
    // its stray closing bracket.
    const Case cases[] = {
        {"another platform, before any bitmap is read", FixtureSkin::Xml(" id=\"PSP\"")},
        {"an empty identifier", FixtureSkin::Xml(" id=\"\"")},
        {"no SKIN element", "<?xml version=\"1.0\"?><LAYOUT><Background>fx/bg.bmp</Background></LAYOUT>"},
        {"a required key missing", Replace(base, "<ListPos2>350,20</ListPos2>", "")},
        {"a point the evaluator rejects",
         Replace(base, "<ListDim1>300,400</ListDim1>", "<ListDim1>300</ListDim1>")},
        {"a colour the evaluator rejects", Replace(base, "0x00112233", "0x00112233)")},
        {"the banner address missing", Replace(base, "<BANNER_URL>Start.html</BANNER_URL>", "")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_exitCodes.clear();
        m_prompts.messages.clear();
        CMainDlg& dlg = StartWithFixtureSkin(c.xml);
        EXPECT_EQ(m_exitCodes, std::vector<int>{0});
        ASSERT_EQ(m_prompts.messages.size(), 1u);
        // The message begins with the full path of the skin file, then a blank and the text from
        // the language file.
        EXPECT_EQ(m_prompts.messages[0].text,
                  (DataFolder() / "Fixture.xml").string() + " " + dlg.Text(TextKey::LayoutFileNotSupported));
        EXPECT_EQ(m_prompts.messages[0].caption, dlg.Text(TextKey::PSPApplicationNameMsgBox));
        EXPECT_EQ(m_prompts.messages[0].icon, MessageIcon::Information);
        EXPECT_FALSE(dlg.DevicePollTimer().IsRunning());
        EXPECT_FALSE(dlg.TrayIcon().HasIcon());
        // The platform is checked before anything is loaded, so neither the background nor the
        // extended flag may be set. The case is picked out by the start of its name, so renaming
        // it would skip this check.
        if (std::string(c.name).starts_with("another platform"))
        {
            EXPECT_FALSE(dlg.Skin().m_background.IsLoaded());
            EXPECT_FALSE(dlg.Skin().m_bExtendedSkin);
        }
        m_dlg->Destroy();
        m_dlg = nullptr;
        PumpPending();
        m_app.reset();
    }
}

} // namespace
