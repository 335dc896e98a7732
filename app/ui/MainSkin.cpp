// The main window's skin: ApplySkin, a method of the main dialog, reads every key of the main window
// from the open skin document in one pass.
#include "app/ui/MainSkin.h"

#include <exception>
#include <filesystem>
#include <string>

#include <wx/gdicmn.h>
#include <wx/region.h>

#include "app/shell/MainApp.h"
#include "app/shell/MainDlg.h"
#include "app/ui/ExprEval.h"
#include "app/ui/SkinScrollBar.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Path.h"
#include "platform/text/Text.h"

namespace
{

// The client size every main-window skin is drawn for.
constexpr int SKIN_WIDTH = 680;
constexpr int SKIN_HEIGHT = 768;

// Ties the number n in a skin key "SKIN/BUTTON_n" to the control that HoverButton finds for it.
// The tables leave out 8, 10 and 11; 11 is the state button, which ApplySkin handles by itself.
struct ButtonKey
{
    int key;
    int control;
};
constexpr ButtonKey ALWAYS_FIRST[] = {{1, IDC_COPY_TO_DEVICE}, {2, IDC_COPY_TO_PC}, {3, IDC_WEB_SITE},
                                      {4, IDC_ONLINE},         {5, IDC_ADVANCED},   {6, IDC_FILE},
                                      {7, IDC_UPLOAD},         {9, IDC_EDIT}};
constexpr ButtonKey ALWAYS_LAST[] = {{12, IDC_HELP}, {13, IDC_CLOSE}, {14, IDC_MINIMIZE}};
// Read and placed only while m_bExtendedSkin is still set after the identifier check, so a legacy
// skin may lack these four.
constexpr ButtonKey EXTENDED[] = {
    {15, IDC_RIP_CD}, {16, IDC_BUTTON_16}, {17, IDC_BUTTON_17}, {18, IDC_BUTTON_18}};

// ButtonPath(12, "_Pos") gives "SKIN/BUTTON_12/_Pos".
std::string ButtonPath(int key, const char* leaf)
{
    return "SKIN/BUTTON_" + std::to_string(key) + "/" + leaf;
}

// Text that does not scan as a decimal number counts as 0, so a malformed value does not fail the
// skin, whereas a missing key still does.
int DecimalOf(const std::string& text)
{
    return platform::text::ScanDecimal(text).value_or(0);
}

wxRect RectOf(std::pair<int, int> pos, std::pair<int, int> dim)
{
    return wxRect(wxPoint(pos.first, pos.second), wxSize(dim.first, dim.second));
}

} // namespace

// Decides from the text alone and opens nothing. Web addresses pass by their prefix, the rest must
// resolve to a path below dataFolder.
bool IsNavigablePage(const std::string& address, const std::string& dataFolder)
{
    if (platform::text::StartsWithNoCase(address, "http://") ||
        platform::text::StartsWithNoCase(address, "https://"))
        return address.find_first_of(" \t\r\n") == std::string::npos;
    // Anything else with a scheme ("file:", "javascript:", "data:") is refused; a local page is a file below
    // the data folder.
    const size_t colon = address.find(':');
    // A colon ahead of the first slash marks a scheme. Without a slash the search gives npos,
    // which is greater than any position, so "javascript:x" is refused; "a/b:c" goes on, its slash
    // at 1 coming before the colon at 3. A drive letter such as "C:\x" is refused too.
    if (colon != std::string::npos && address.find_first_of("/\\") > colon)
        return false;
    // With no folder there is nothing to be inside of, and an empty address names no page.
    if (address.empty() || dataFolder.empty())
        return false;
    std::filesystem::path page(platform::fs::FromWindowsPath(address));
    if (page.is_relative())
        page = std::filesystem::path(dataFolder) / page;
    // Both sides are normalised first, so that ".." parts are resolved before the comparison and a
    // trailing or doubled separator makes no difference.
    const std::filesystem::path folder = std::filesystem::path(dataFolder).lexically_normal();
    const std::filesystem::path normal = page.lexically_normal();
    const std::filesystem::path rel = normal.lexically_relative(folder);
    // With the folder "/data", "news/a.htm" gives "news/a.htm" and passes. "x/../../b" becomes
    // "/b", whose relative path "../b" starts with ".." and is refused. The folder itself gives
    // ".", and paths with nothing in common to compare from give an empty result.
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The skin document must be open and m_bExtendedSkin set beforehand. A missing key throws out of
// the readers and ends as false; nothing is rolled back, so values, bitmaps and window changes
// made before that point stay.
bool CMainDlg::ApplySkin()
{
    CMainApp& app = GetApp();
    MainSkin& skin = m_skin;

    auto text = [this](const std::string& path)
    {
        // The selection moves the shared m_skinNode, so each read replaces the node that the one
        // before it left there.
        if (!SelectSkinNode(path))
            throw SkinKeyMissing(path);
        return m_skin.m_skinNode.Text();
    };
    auto colour = [this](const std::string& path) { return static_cast<COLORREF>(ReadSkinInt(path)); };
    auto point = [&](const std::string& path) { return ReadSkinPoint(text(path)); };
    auto bitmap = [&](CSkinBitmap& target, const std::string& path)
    {
        // A bitmap that cannot be loaded is no failure: it stays empty and draws nothing.
        const std::string file = platform::fs::FromWindowsPath(text(path));
        // The key itself is still required, since text() throws before anything is loaded; it is
        // the result of Load that is ignored.
        target.Load(platform::fs::MatchCase(file));
    };
    auto buttonBitmaps = [&](const ButtonKey& b)
    {
        CSkinHoverButton* button = HoverButton(b.control);
        bitmap(button->m_dark, ButtonPath(b.key, "_BitmapDark"));
        bitmap(button->m_lit, ButtonPath(b.key, "_BitmapLit"));
    };
    const bool playstation2 = platform::text::EqualsNoCase(app.m_platform, "Playstation2");

    try
    {
        // 1. The platform.
        const platform::xml::Node root = skin.m_skinDoc.SelectSingleNode("SKIN");
        if (!root)
        {
            skin.m_bExtendedSkin = false;
            return false;
        }
        const platform::xml::Node id = root.SelectSingleNode("@id");
        // Three outcomes: no identifier means a legacy skin, which goes on without the extended
        // keys; another platform's identifier ends the pass; a matching one, in whatever case,
        // leaves m_bExtendedSkin as the caller set it.
        if (!id)
            skin.m_bExtendedSkin = false;
        else if (!platform::text::EqualsNoCase(id.Text(), app.m_platform))
        {
            skin.m_bExtendedSkin = false;
            return false;
        }

        // 2. The background.
        bitmap(skin.m_background, "SKIN/Background");
        // Kept as the skin writes it, without the path conversion that bitmap() makes.
        skin.m_aboutBackgroundPath = text("SKIN/AboutBackground");

        // 3 to 7. The buttons' bitmaps.
        for (const ButtonKey& b : ALWAYS_FIRST)
            buttonBitmaps(b);
        // This control is in none of the button tables, so it gets no bitmaps and no place here.
        HoverButton(IDC_CREDITS)->Disable();
        if (playstation2)
        {
            // Button 11 has two states with a dark and a lit bitmap each, so its keys lie one
            // level deeper than those of the other buttons.
            bitmap(m_stateButton->m_dark, "SKIN/BUTTON_11/STATE_1/_BitmapDark");
            bitmap(m_stateButton->m_lit, "SKIN/BUTTON_11/STATE_1/_BitmapLit");
            bitmap(m_stateButton->m_dark2, "SKIN/BUTTON_11/STATE_2/_BitmapDark");
            bitmap(m_stateButton->m_lit2, "SKIN/BUTTON_11/STATE_2/_BitmapLit");
        }
        for (const ButtonKey& b : ALWAYS_LAST)
            buttonBitmaps(b);
        // The key is known to exist, because the loop above has just read it; this asks whether
        // its text is empty. The flag is only ever cleared here, so its default of true stands for
        // the other skins.
        if (text(ButtonPath(14, "_BitmapLit")).empty())
            skin.m_skinListColours = false;
        if (skin.m_bExtendedSkin)
        {
            for (const ButtonKey& b : EXTENDED)
                buttonBitmaps(b);
            skin.m_bannerX = text("SKIN/BANNER_PAGE/Start_X");
            skin.m_bannerY = text("SKIN/BANNER_PAGE/Start_Y");
            skin.m_bannerWidth = text("SKIN/BANNER_PAGE/Width");
            skin.m_bannerHeight = text("SKIN/BANNER_PAGE/Height");
        }

        // 8. Size and place: a client area of 680 x 768, placed by the size it had before.
        const wxRect outer = GetRect();
        const wxSize client = GetClientSize();
        const wxSize screen = wxGetDisplaySize();
        // The difference between the outer and the client size is the frame. With an outer width
        // of 310 and a client width of 300 the window becomes 680 + 10 = 690 wide.
        const int width = SKIN_WIDTH + (outer.width - client.GetWidth());
        const int height = SKIN_HEIGHT + (outer.height - client.GetHeight());
        // Uses the old outer size, not the width just computed: on a screen 1920 wide, an old
        // width of 310 gives x = 960 - 155 = 805.
        const int x = screen.GetWidth() / 2 - outer.width / 2;
        const int y = screen.GetHeight() / 2 - outer.height / 2;
        // Without a window manager a window sized or placed before it is shown opens elsewhere.
        Show();
        SetSize(x, y, width, height);

        // 9. The shape: every pixel of the background that is not the colour key.
        skin.m_transColour = colour("SKIN/TransColour");
        // Needs the background from step 2 and the colour key read just above; the region made
        // here is the one SetShape takes next.
        skin.m_background.MakeRegion(skin.m_transColour);
        m_shaped = SetShape(wxRegion(*skin.m_background.GetRegion()));
        Refresh();

        // 10. The free-space bar.
        if (!SelectSkinNode("SKIN/MEMORY_BAR"))
            throw SkinKeyMissing("SKIN/MEMORY_BAR");
        // Read straight after the selection, because the next text() or bitmap() call moves
        // m_skinNode to another key.
        const std::optional<std::string> style = skin.m_skinNode.GetAttribute("id");
        skin.m_bMemoryBarHorizontal = style && platform::text::EqualsNoCase(*style, "Horizontal");
        bitmap(skin.m_memoryBar, "SKIN/MEMORY_BAR");
        skin.m_memoryBarRect = RectOf(point("SKIN/MEMORY_BAR_POS"), point("SKIN/MEMORY_BAR_DIM"));

        // 11. The lists' rectangles.
        const wxRect pcRect = RectOf(point("SKIN/ListPos1"), point("SKIN/ListDim1"));
        const wxRect deviceRect = RectOf(point("SKIN/ListPos2"), point("SKIN/ListDim2"));
        const wxRect detailRect = RectOf(point("SKIN/ListPos4"), point("SKIN/ListDim4"));
        const wxRect descRect = RectOf(point("SKIN/ListPos5"), point("SKIN/ListDim5"));

        // 12. Colours; the text goes straight onto the skin.
        const COLORREF listBack = colour("SKIN/ListSaveBackColour");
        const COLORREF descBack = colour("SKIN/ListSaveDescBackColour");
        m_pcList->SetBkColor(listBack);
        m_deviceList->SetBkColor(listBack);
        m_detailList->SetBkColor(listBack);
        m_descList->SetBkColor(descBack);
        m_pcList->SetTextColor(colour("SKIN/List1TextColour"));
        m_deviceList->SetTextColor(colour("SKIN/List2TextColour"));
        m_detailList->SetTextColor(colour("SKIN/List4TextColour"));
        m_descList->SetTextColor(colour("SKIN/List5TextColour"));
        ReportListCtrl* const lists[] = {m_pcList, m_deviceList, m_detailList, m_descList};
        // With CLR_NONE DrawRow puts no box behind ordinary text; selected and drop-highlighted
        // rows can still get one.
        for (ReportListCtrl* list : lists)
            list->SetTextBkColor(CLR_NONE);

        // 13. Owners, kinds and image lists.
        m_detailList->m_pOwner = this;
        m_descList->m_pOwner = this;
        m_pcList->m_listKind = SubListCtrl::PC_LIST;
        m_deviceList->m_listKind = SubListCtrl::DEVICE_LIST;
        // The control keeps the pointer it is given, and here that is an image list held by the
        // same object.
        m_pcList->SetImageList(&m_pcList->m_imageList);
        m_deviceList->SetImageList(&m_deviceList->m_imageList);

        // 14 and 15. Places, and one column that ends where the skinned scroll bar begins.
        const wxRect rects[] = {pcRect, deviceRect, detailRect, descRect};
        // Pairs the two arrays by index, so rects must keep the order of lists: computer, device,
        // detail, description.
        for (size_t i = 0; i < 4; ++i)
        {
            lists[i]->SetSize(rects[i]);
            lists[i]->Refresh();
        }
        // Runs after SetSize, since the width comes from the new client area: 300 pixels with a
        // bar of 17 give a column of 283. InsertColumn adds a column at each call, so a second
        // pass would put another in front.
        for (ReportListCtrl* list : lists)
            list->InsertColumn(0, "", list->GetClientSize().GetWidth() - skin.m_cxVScroll);

        // 16. The scroll bars' parts, then the bars themselves.
        const std::pair<uint32_t, const char*> parts[] = {
            {CSkinScrollBar::PART_TRACK, "SKIN/ScrollBarSkin/_Bgnd"},
            {CSkinScrollBar::PART_UP, "SKIN/ScrollBarSkin/_UpArrow"},
            {CSkinScrollBar::PART_DOWN, "SKIN/ScrollBarSkin/_DownArrow"},
            {CSkinScrollBar::PART_THUMB, "SKIN/ScrollBarSkin/_Thumb"}};
        // Loads the four parts separately for each of the four lists, because every list has a
        // scroll bar object of its own.
        for (const auto& [part, path] : parts)
            for (ReportListCtrl* list : lists)
                bitmap(*list->m_scrollBar.GetPart(part), path);
        for (ReportListCtrl* list : lists)
            list->m_scrollBar.Attach(list);

        // 17. The buttons' places: the dark bitmap's size, one pixel higher.
        auto placeButton = [&](int key, CSkinButtonBase* button, const CSkinBitmap& dark) -> int
        {
            const std::pair<int, int> pos = point(ButtonPath(key, "_Pos"));
            // Relies on the bitmaps loaded in steps 3 to 7. A dark bitmap of 60 x 20 gives a
            // button of 60 x 21; one that did not load gives 0 x 1, which leaves nothing to click.
            button->SetSize(pos.first, pos.second, dark.IsLoaded() ? dark.Width() : 0,
                            (dark.IsLoaded() ? dark.Height() : 0) + 1);
            button->Refresh();
            return pos.first;
        };
        auto placeHover = [&](const ButtonKey& b)
        {
            CSkinHoverButton* button = HoverButton(b.control);
            const int x = placeButton(b.key, button, button->m_dark);
            // Four buttons open popup menus, and their left edges are kept for that; the others
            // are just placed.
            switch (b.key)
            {
            case 5:
                skin.m_advancedButtonX = x;
                break;
            case 6:
                skin.m_fileButtonX = x;
                break;
            case 9:
                skin.m_editButtonX = x;
                break;
            case 12:
                skin.m_helpButtonX = x;
                break;
            }
        };
        for (const ButtonKey& b : ALWAYS_FIRST)
            placeHover(b);
        if (playstation2)
            placeButton(11, m_stateButton, m_stateButton->m_dark);
        for (const ButtonKey& b : ALWAYS_LAST)
            placeHover(b);
        if (skin.m_bExtendedSkin)
            for (const ButtonKey& b : EXTENDED)
                placeHover(b);

        // 18. The news part.
        skin.m_bannerUrl = text("SKIN/BANNER_PAGE/BANNER_URL");
        skin.m_rssUrl = text("SKIN/RSS_BANNER/RSS_URL");
        skin.m_rssPollInterval = text("SKIN/RSS_BANNER/RSS_POLLINTERVAL");
        skin.m_rssX = text("SKIN/RSS_BANNER/Start_X");
        skin.m_rssY = text("SKIN/RSS_BANNER/Start_Y");
        skin.m_rssWidth = text("SKIN/RSS_BANNER/Width");
        skin.m_rssHeight = text("SKIN/RSS_BANNER/Height");
        skin.m_rssBackColour = colour("SKIN/RSSBackColour");
        skin.m_rssTextColour = colour("SKIN/RSSFeedTextColour");
        skin.m_memoryTextColour = colour("SKIN/MemoryTextColour");

        // 19. The picture preview's frame, in decimal.
        skin.m_imageFrame.x = DecimalOf(text("SKIN/ImageFrame/FrameX"));
        skin.m_imageFrame.y = DecimalOf(text("SKIN/ImageFrame/FrameY"));
        skin.m_imageFrame.width = DecimalOf(text("SKIN/ImageFrame/Width"));
        skin.m_imageFrame.height = DecimalOf(text("SKIN/ImageFrame/Height"));

        // 20. The title and the message caption.
        if (!app.m_productId.empty())
        {
            skin.m_appTitle = text("SKIN/Application");
            SetTitle(wxString::FromUTF8(skin.m_appTitle));
            skin.m_appName = text("SKIN/ApplicationName");
            m_msgCaption = skin.m_appName;
        }
        return true;
    }
    catch (const char*)
    {
        // The expression evaluator's failure.
        return false;
    }
    catch (const std::exception&)
    {
        // SkinKeyMissing ends here, being a std::runtime_error, together with whatever standard
        // exceptions the calls above raise.
        return false;
    }
}
