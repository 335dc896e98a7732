// The main window's skin: ApplySkin, a method of the main dialog, reads every key of the main window
// from the open skin document in one pass.
#include "app/ui/MainSkin.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/region.h>

#include "app/maindlg/MainDlg.h"
#include "app/maindlg/SkinReader.h"
#include "app/shell/MainApp.h"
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

// The hover buttons in the order the skin is read and placed: the first group, then the two-state button of
// the PS2 edition, the last group, and the extended skin's buttons. A button whose place a popup menu
// opens at records it.
enum class ButtonGroup
{
    First,
    Last,
    Extended
};
struct SkinnedButton
{
    int key;
    int control;
    ButtonGroup group;
    int MainSkin::*menuX;
};
constexpr SkinnedButton HOVER_BUTTONS[] = {
    {1, IDC_COPY_TO_DEVICE, ButtonGroup::First, nullptr},
    {2, IDC_COPY_TO_PC, ButtonGroup::First, nullptr},
    {3, IDC_WEB_SITE, ButtonGroup::First, nullptr},
    {4, IDC_ONLINE, ButtonGroup::First, nullptr},
    {5, IDC_ADVANCED, ButtonGroup::First, &MainSkin::m_advancedButtonX},
    {6, IDC_FILE, ButtonGroup::First, &MainSkin::m_fileButtonX},
    {7, IDC_UPLOAD, ButtonGroup::First, nullptr},
    {9, IDC_EDIT, ButtonGroup::First, &MainSkin::m_editButtonX},
    {12, IDC_HELP, ButtonGroup::Last, &MainSkin::m_helpButtonX},
    {13, IDC_CLOSE, ButtonGroup::Last, nullptr},
    {14, IDC_MINIMIZE, ButtonGroup::Last, nullptr},
    {15, IDC_RIP_CD, ButtonGroup::Extended, nullptr},
    {16, IDC_BUTTON_16, ButtonGroup::Extended, nullptr},
    {17, IDC_BUTTON_17, ButtonGroup::Extended, nullptr},
    {18, IDC_BUTTON_18, ButtonGroup::Extended, nullptr}};
constexpr int STATE_BUTTON_KEY = 11;

// The four skinned lists in the order PC, device, detail, description.
struct SkinnedList
{
    const char* pos;
    const char* dim;
    const char* textColour;
    bool descriptionBack;
};
constexpr SkinnedList LISTS[] = {{"SKIN/ListPos1", "SKIN/ListDim1", "SKIN/List1TextColour", false},
                                 {"SKIN/ListPos2", "SKIN/ListDim2", "SKIN/List2TextColour", false},
                                 {"SKIN/ListPos4", "SKIN/ListDim4", "SKIN/List4TextColour", false},
                                 {"SKIN/ListPos5", "SKIN/ListDim5", "SKIN/List5TextColour", true}};
constexpr size_t LIST_COUNT = std::size(LISTS);

constexpr std::pair<uint32_t, const char*> SCROLL_BAR_PARTS[] = {
    {CSkinScrollBar::PART_TRACK, "SKIN/ScrollBarSkin/_Bgnd"},
    {CSkinScrollBar::PART_UP, "SKIN/ScrollBarSkin/_UpArrow"},
    {CSkinScrollBar::PART_DOWN, "SKIN/ScrollBarSkin/_DownArrow"},
    {CSkinScrollBar::PART_THUMB, "SKIN/ScrollBarSkin/_Thumb"}};

// The news part's values, kept as the skin writes them.
constexpr std::pair<const char*, std::string MainSkin::*> BANNER_AREA[] = {
    {"SKIN/BANNER_PAGE/Start_X", &MainSkin::m_bannerX},
    {"SKIN/BANNER_PAGE/Start_Y", &MainSkin::m_bannerY},
    {"SKIN/BANNER_PAGE/Width", &MainSkin::m_bannerWidth},
    {"SKIN/BANNER_PAGE/Height", &MainSkin::m_bannerHeight}};
constexpr std::pair<const char*, std::string MainSkin::*> NEWS_TEXTS[] = {
    {"SKIN/BANNER_PAGE/BANNER_URL", &MainSkin::m_bannerUrl},
    {"SKIN/RSS_BANNER/RSS_URL", &MainSkin::m_rssUrl},
    {"SKIN/RSS_BANNER/RSS_POLLINTERVAL", &MainSkin::m_rssPollInterval},
    {"SKIN/RSS_BANNER/Start_X", &MainSkin::m_rssX},
    {"SKIN/RSS_BANNER/Start_Y", &MainSkin::m_rssY},
    {"SKIN/RSS_BANNER/Width", &MainSkin::m_rssWidth},
    {"SKIN/RSS_BANNER/Height", &MainSkin::m_rssHeight}};
constexpr std::pair<const char*, COLORREF MainSkin::*> NEWS_COLOURS[] = {
    {"SKIN/RSSBackColour", &MainSkin::m_rssBackColour},
    {"SKIN/RSSFeedTextColour", &MainSkin::m_rssTextColour},
    {"SKIN/MemoryTextColour", &MainSkin::m_memoryTextColour}};

// The picture preview's frame, in decimal.
constexpr std::pair<const char*, int MainSkin::Frame::*> IMAGE_FRAME[] = {
    {"SKIN/ImageFrame/FrameX", &MainSkin::Frame::x},
    {"SKIN/ImageFrame/FrameY", &MainSkin::Frame::y},
    {"SKIN/ImageFrame/Width", &MainSkin::Frame::width},
    {"SKIN/ImageFrame/Height", &MainSkin::Frame::height}};

std::string ButtonPath(int key, const char* leaf)
{
    return "SKIN/BUTTON_" + std::to_string(key) + "/" + leaf;
}

int DecimalOf(const std::string& text)
{
    return platform::text::ScanDecimal(text).value_or(0);
}

} // namespace

bool IsNavigablePage(const std::string& address, const std::string& dataFolder)
{
    if (platform::text::StartsWithNoCase(address, "http://") ||
        platform::text::StartsWithNoCase(address, "https://"))
        return address.find_first_of(" \t\r\n") == std::string::npos;
    // Anything else with a scheme ("file:", "javascript:", "data:") is refused; a local page is a file below
    // the data folder.
    const size_t colon = address.find(':');
    if (colon != std::string::npos && address.find_first_of("/\\") > colon)
        return false;
    if (address.empty() || dataFolder.empty())
        return false;
    std::filesystem::path page(platform::fs::FromWindowsPath(address));
    if (page.is_relative())
        page = std::filesystem::path(dataFolder) / page;
    const std::filesystem::path folder = std::filesystem::path(dataFolder).lexically_normal();
    const std::filesystem::path normal = page.lexically_normal();
    const std::filesystem::path rel = normal.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

namespace
{

// Calls fn for every hover button of the group, in the table's order.
template <typename Fn> void ForEachButton(ButtonGroup group, Fn&& fn)
{
    for (const SkinnedButton& b : HOVER_BUTTONS)
        if (b.group == group)
            fn(b);
}

void ReadButtonBitmaps(CMainDlg& dlg, SkinReader& reader, bool playstation2)
{
    MainSkin& skin = reader.Skin();
    auto hoverBitmaps = [&](const SkinnedButton& b)
    {
        CSkinHoverButton* button = dlg.HoverButton(b.control);
        reader.Bitmap(button->m_dark, ButtonPath(b.key, "_BitmapDark"));
        reader.Bitmap(button->m_lit, ButtonPath(b.key, "_BitmapLit"));
    };
    ForEachButton(ButtonGroup::First, hoverBitmaps);
    dlg.HoverButton(IDC_CREDITS)->Disable();
    if (playstation2)
    {
        CSkinButton* state = dlg.StateButton();
        reader.Bitmap(state->m_dark, "SKIN/BUTTON_11/STATE_1/_BitmapDark");
        reader.Bitmap(state->m_lit, "SKIN/BUTTON_11/STATE_1/_BitmapLit");
        reader.Bitmap(state->m_dark2, "SKIN/BUTTON_11/STATE_2/_BitmapDark");
        reader.Bitmap(state->m_lit2, "SKIN/BUTTON_11/STATE_2/_BitmapLit");
    }
    ForEachButton(ButtonGroup::Last, hoverBitmaps);
    if (reader.Text(ButtonPath(14, "_BitmapLit")).empty())
        skin.m_skinListColours = false;
    if (skin.m_bExtendedSkin)
    {
        ForEachButton(ButtonGroup::Extended, hoverBitmaps);
        for (const auto& [path, field] : BANNER_AREA)
            skin.*field = reader.Text(path);
    }
}

// A client area of 680 x 768, placed by the size the window had before; then the shape: every pixel of
// the background that is not the colour key; whether the window took that shape.
bool SizeAndShape(CMainDlg& dlg, SkinReader& reader)
{
    MainSkin& skin = reader.Skin();
    const wxRect outer = dlg.GetRect();
    const wxSize client = dlg.GetClientSize();
    const wxSize screen = wxGetDisplaySize();
    const int width = SKIN_WIDTH + (outer.width - client.GetWidth());
    const int height = SKIN_HEIGHT + (outer.height - client.GetHeight());
    const int x = screen.GetWidth() / 2 - outer.width / 2;
    const int y = screen.GetHeight() / 2 - outer.height / 2;
    // Without a window manager a window sized or placed before it is shown opens elsewhere.
    dlg.Show();
    dlg.SetSize(x, y, width, height);

    skin.m_transColour = reader.Colour("SKIN/TransColour");
    skin.m_background.MakeRegion(skin.m_transColour);
    const bool shaped = dlg.SetShape(wxRegion(*skin.m_background.GetRegion()));
    dlg.Refresh();
    return shaped;
}

void ReadMemoryBar(CMainDlg& dlg, SkinReader& reader)
{
    MainSkin& skin = reader.Skin();
    if (!dlg.SelectSkinNode("SKIN/MEMORY_BAR"))
        throw SkinKeyMissing("SKIN/MEMORY_BAR");
    const std::optional<std::string> style = skin.m_skinNode.GetAttribute("id");
    skin.m_bMemoryBarHorizontal = style && platform::text::EqualsNoCase(*style, "Horizontal");
    reader.Bitmap(skin.m_memoryBar, "SKIN/MEMORY_BAR");
    skin.m_memoryBarRect = reader.Rect("SKIN/MEMORY_BAR_POS", "SKIN/MEMORY_BAR_DIM");
}

// The lists' places and colours (the text goes straight onto the skin), one column that ends where the
// skinned scroll bar begins, and the skinned scroll bars.
void SkinLists(CMainDlg& dlg, SkinReader& reader)
{
    ReportListCtrl* const lists[LIST_COUNT] = {dlg.PcList(), dlg.DeviceList(), dlg.DetailList(),
                                               dlg.DescList()};
    wxRect rects[LIST_COUNT];
    for (size_t i = 0; i < LIST_COUNT; ++i)
        rects[i] = reader.Rect(LISTS[i].pos, LISTS[i].dim);

    const COLORREF listBack = reader.Colour("SKIN/ListSaveBackColour");
    const COLORREF descBack = reader.Colour("SKIN/ListSaveDescBackColour");
    for (size_t i = 0; i < LIST_COUNT; ++i)
        lists[i]->SetBkColor(LISTS[i].descriptionBack ? descBack : listBack);
    for (size_t i = 0; i < LIST_COUNT; ++i)
        lists[i]->SetTextColor(reader.Colour(LISTS[i].textColour));
    for (ReportListCtrl* list : lists)
        list->SetTextBkColor(CLR_NONE);

    dlg.DetailList()->m_pOwner = &dlg;
    dlg.DescList()->m_pOwner = &dlg;
    dlg.PcList()->m_listKind = SubListCtrl::PC_LIST;
    dlg.DeviceList()->m_listKind = SubListCtrl::DEVICE_LIST;
    dlg.PcList()->SetImageList(&dlg.PcList()->m_imageList);
    dlg.DeviceList()->SetImageList(&dlg.DeviceList()->m_imageList);

    for (size_t i = 0; i < LIST_COUNT; ++i)
    {
        lists[i]->SetSize(rects[i]);
        lists[i]->Refresh();
    }
    for (ReportListCtrl* list : lists)
        list->InsertColumn(0, "", list->GetClientSize().GetWidth() - reader.Skin().m_cxVScroll);

    for (const auto& [part, path] : SCROLL_BAR_PARTS)
        for (ReportListCtrl* list : lists)
            reader.Bitmap(*list->m_scrollBar.GetPart(part), path);
    for (ReportListCtrl* list : lists)
        list->m_scrollBar.Attach(list);
}

// The buttons' places: the dark bitmap's size, one pixel higher.
void PlaceButtons(CMainDlg& dlg, SkinReader& reader, bool playstation2)
{
    MainSkin& skin = reader.Skin();
    std::vector<CSkinButtonBase*> placed;
    auto placeButton = [&](int key, CSkinButtonBase* button, const CSkinBitmap& dark) -> int
    {
        placed.push_back(button);
        const std::pair<int, int> pos = reader.Point(ButtonPath(key, "_Pos"));
        button->SetSize(pos.first, pos.second, dark.IsLoaded() ? dark.Width() : 0,
                        (dark.IsLoaded() ? dark.Height() : 0) + 1);
        button->Refresh();
        return pos.first;
    };
    auto placeHover = [&](const SkinnedButton& b)
    {
        CSkinHoverButton* button = dlg.HoverButton(b.control);
        const int x = placeButton(b.key, button, button->m_dark);
        if (b.menuX)
            skin.*b.menuX = x;
    };
    ForEachButton(ButtonGroup::First, placeHover);
    if (playstation2)
        placeButton(STATE_BUTTON_KEY, dlg.StateButton(), dlg.StateButton()->m_dark);
    ForEachButton(ButtonGroup::Last, placeHover);
    if (skin.m_bExtendedSkin)
        ForEachButton(ButtonGroup::Extended, placeHover);
    // A button the skin does not place has no picture and would stay at its template place, taking the
    // clicks meant for a skin's button there: it is hidden.
    for (wxWindow* child : dlg.GetChildren())
        if (auto* button = dynamic_cast<CSkinButtonBase*>(child))
            if (std::find(placed.begin(), placed.end(), button) == placed.end())
                button->Hide();
}

void ReadNewsAndFrame(SkinReader& reader)
{
    MainSkin& skin = reader.Skin();
    for (const auto& [path, field] : NEWS_TEXTS)
        skin.*field = reader.Text(path);
    for (const auto& [path, field] : NEWS_COLOURS)
        skin.*field = reader.Colour(path);
    for (const auto& [path, field] : IMAGE_FRAME)
        skin.m_imageFrame.*field = DecimalOf(reader.Text(path));
}

} // namespace

bool CMainDlg::ApplySkin()
{
    CMainApp& app = GetApp();
    MainSkin& skin = m_skin;
    SkinReader reader(*this, m_skin);
    const bool playstation2 = platform::text::EqualsNoCase(app.m_platform, "Playstation2");

    try
    {
        // The platform: a skin for another platform is refused; one without an identifier is a legacy skin.
        const platform::xml::Node root = skin.m_skinDoc.SelectSingleNode("SKIN");
        if (!root)
        {
            skin.m_bExtendedSkin = false;
            return false;
        }
        const platform::xml::Node id = root.SelectSingleNode("@id");
        if (!id)
            skin.m_bExtendedSkin = false;
        else if (!platform::text::EqualsNoCase(id.Text(), app.m_platform))
        {
            skin.m_bExtendedSkin = false;
            return false;
        }

        reader.Bitmap(skin.m_background, "SKIN/Background");
        skin.m_aboutBackgroundPath = reader.Text("SKIN/AboutBackground");
        ReadButtonBitmaps(*this, reader, playstation2);
        m_shaped = SizeAndShape(*this, reader);
        ReadMemoryBar(*this, reader);
        SkinLists(*this, reader);
        PlaceButtons(*this, reader, playstation2);
        ReadNewsAndFrame(reader);

        // The title and the message caption.
        if (!app.m_productId.empty())
        {
            skin.m_appTitle = reader.Text("SKIN/Application");
            SetTitle(wxString::FromUTF8(skin.m_appTitle));
            skin.m_appName = reader.Text("SKIN/ApplicationName");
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
        return false;
    }
}
