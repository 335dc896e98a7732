// The online panel's skin: a method of the main dialog.
#include <exception>
#include <filesystem>
#include <string>

#include <wx/settings.h>

#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/maindlg/SkinReader.h"
#include "app/online/OnlineConstants.h"
#include "app/ui/SkinScrollBar.h"
#include "platform/fs/Path.h"
#include "platform/text/Text.h"

namespace
{

// Reads the online panel's part of the skin into a new panel, step by step; a key the skin lacks throws
// SkinKeyMissing.
class RolloutSkinReader
{
public:
    // The reader keeps references to the skin and the panel, so it must not outlive them;
    // ApplyRolloutSkin holds it as a local for one pass over the skin.
    RolloutSkinReader(CMainDlg& dlg, MainSkin& skin, CRollout& panel)
        : m_keys(dlg, skin), m_skin(skin), m_panel(panel)
    {
    }

    // Background, shape and the panel's open and closed places.
    void Shape()
    {
        // The order matters: MakeRegion works on the picture just loaded, and SetShape needs the
        // region that comes out of it.
        Bitmap(m_panel.m_background, "SKIN/Rollout/BITMAP");
        m_panel.m_background.MakeRegion(Colour("SKIN/TransColour"));
        m_panel.SetShape(wxRegion(*m_panel.m_background.GetRegion()));
        m_panel.m_closedOffset = Point("SKIN/Rollout/CLOSE_POS");
        m_panel.m_openOffset = Point("SKIN/Rollout/OPEN_POS");
    }

    // Hidden at its closed place.
    void PlaceClosed(const wxPoint& origin)
    {
        // The panel is as large as its background picture, so Shape must have run before. The
        // closed offset counts from the given origin: origin (100, 50) with offset (10, 20) puts
        // the panel at (110, 70).
        const wxSize panelSize = Size(m_panel.m_background);
        m_panel.SetSize(origin.x + m_panel.m_closedOffset.first, origin.y + m_panel.m_closedOffset.second,
                        panelSize.x, panelSize.y);
        m_panel.Hide();
    }

    // The result and status lists with their scroll bars; the result list's place.
    wxRect Lists(int scrollBarWidth)
    {
        NetListCtrl* results = m_panel.ResultList();
        CStatsListCtrl* status = m_panel.StatusList();
        const std::pair<uint32_t, const char*> parts[] = {
            {CSkinScrollBar::PART_TRACK, "SKIN/ScrollBarSkin/_Bgnd"},
            {CSkinScrollBar::PART_UP, "SKIN/ScrollBarSkin/_UpArrow"},
            {CSkinScrollBar::PART_DOWN, "SKIN/ScrollBarSkin/_DownArrow"},
            {CSkinScrollBar::PART_THUMB, "SKIN/ScrollBarSkin/_Thumb"}};
        // Each list has a scroll bar with bitmaps of its own, so every picture is loaded twice,
        // once per list.
        for (const auto& [part, path] : parts)
        {
            Bitmap(*results->m_scrollBar.GetPart(part), path);
            Bitmap(*status->m_scrollBar.GetPart(part), path);
        }

        const wxRect resultRect = m_keys.Rect("SKIN/ListPos3", "SKIN/ListDim3");
        const wxRect statusRect = m_keys.Rect("SKIN/ListPos6", "SKIN/ListDim6");
        // CLR_NONE means no background fill, for the rows and for their text below, so that the
        // panel's picture can show behind them.
        results->SetBkColor(CLR_NONE);
        status->SetBkColor(CLR_NONE);
        // Kept on the panel only. The result list itself gets its text colour at the end of
        // ApplyRolloutSkin, while the status list takes its skin colour right here.
        m_panel.m_list3TextColour = Colour("SKIN/List3TextColour");
        results->SetTextBkColor(CLR_NONE);
        results->SetImageList(&results->m_icons);
        m_panel.m_list6TextColour = Colour("SKIN/List6TextColour");
        status->SetTextColor(m_panel.m_list6TextColour);
        status->SetTextBkColor(CLR_NONE);
        results->SetSize(resultRect);
        status->SetSize(statusRect);
        results->m_pOwner = &m_panel;
        status->m_pOwner = &m_panel;
        // The client width is valid only after the SetSize calls above. The single column leaves
        // room for the scroll bar: a client width of 300 with a 16-pixel bar gives 284.
        results->SetColumnWidth(0, results->GetClientSize().GetWidth() - scrollBarWidth);
        status->SetColumnWidth(0, status->GetClientSize().GetWidth() - scrollBarWidth);
        return resultRect;
    }

    // The search button: its frames, or its two bitmaps; animate says which the skin chose.
    void SearchButton(bool& animate)
    {
        // Select leaves the node it finds in m_skin.m_skinNode, hence the test that follows. A
        // node without an id means animated; an id that is neither of the two known words leaves
        // animate as the caller passed it.
        m_keys.Select("SKIN/Rollout/BUTTON_3");
        if (!m_skin.m_skinNode)
            throw SkinKeyMissing("SKIN/Rollout/BUTTON_3");
        if (const std::optional<std::string> mode = m_skin.m_skinNode.GetAttribute("id"))
        {
            if (platform::text::EqualsNoCase(*mode, "Animate"))
                animate = true;
            else if (platform::text::EqualsNoCase(*mode, "NoAnimate"))
                animate = false;
        }
        else
            animate = true;
        CRolloutButton* search = m_panel.Button(CRollout::IDC_SEARCH);
        const int frames = m_keys.Int("SKIN/Rollout/BUTTON_3/_Frames");
        const std::string buttonBase = Text("SKIN/Rollout/BUTTON_3/_BitmapBase");
        // Files are numbered from zero with four digits, so base "Find" gives Find0000.bmp,
        // Find0001.bmp and so on. Without animation only the first two count, as the dark and the
        // lit face; later numbers are passed over.
        for (int i = 0; i < frames; ++i)
        {
            const std::string name = platform::text::Format("%s%04d.bmp", buttonBase.c_str(), i);
            if (animate)
                m_panel.m_searchButtonAnim.AddFrameFile(File(name), 0);
            else if (i == 0)
                search->m_dark.Load(File(name));
            else if (i == 1)
                search->m_lit.Load(File(name));
        }
        // Three cases: the first frame's size when there are frames, zero when the animated face
        // has none, otherwise the dark bitmap's size. The count is tested first so that
        // GetFrame(0) is not asked of an empty animation.
        const wxSize searchSize = animate && m_panel.m_searchButtonAnim.GetFrameCount() > 0
                                      ? Size(*m_panel.m_searchButtonAnim.GetFrame(0))
                                  : animate ? wxSize(0, 0)
                                            : Size(search->m_dark);
        const std::pair<int, int> searchPos = Point("SKIN/Rollout/BUTTON_3/_Pos");
        // Must come before the animation's window is created, since that window takes its position
        // from the button.
        search->SetSize(searchPos.first, searchPos.second, searchSize.x, searchSize.y + 1);
        m_panel.m_searchButtonAnim.Play(CAnimatedImage::ONCE, false);
        // The window toolkit takes no id that large, so the animation's window gets one of its own.
        m_panel.m_searchButtonAnim.Create(&m_panel, "AB1", wxID_ANY, search->GetPosition(), true);
        // The face lies over the button; the pointer reaches the button through it.
        wxWindow* face = m_panel.m_searchButtonAnim.GetWindow();
        // Face and button share parent and top left corner, so the pointer coordinates hold for
        // both and need no conversion. The copy names the button as its source; the original is
        // not skipped and ends here.
        const auto forward = [search](wxMouseEvent& event)
        {
            wxMouseEvent copy(event);
            copy.SetEventObject(search);
            copy.SetId(search->GetId());
            search->GetEventHandler()->ProcessEvent(copy);
        };
        face->Bind(wxEVT_LEFT_DOWN, forward);
        face->Bind(wxEVT_LEFT_UP, forward);
        // The second press of a fast double click arrives as this event instead of a left-down, so
        // without it the button would miss that press.
        face->Bind(wxEVT_LEFT_DCLICK, forward);
        face->Bind(wxEVT_MOTION, forward);
        // A move that takes the pointer off the face or the button in one step may bring no motion to any
        // other window of the program: the leave is all there is.
        CRollout* panel = &m_panel;
        // Captures the panel, not this reader, which is gone by the time the pointer moves. Skip
        // lets the window's other leave handlers run too.
        const auto leave = [panel](wxMouseEvent& event)
        {
            panel->SearchFaceToRest();
            event.Skip();
        };
        face->Bind(wxEVT_LEAVE_WINDOW, leave);
        search->Bind(wxEVT_LEAVE_WINDOW, leave);
    }

    // Close, download and close-downloads: a dark and a lit bitmap each.
    void Buttons()
    {
        // Pairs the skin's button number with the control it dresses: key 2 reads
        // SKIN/Rollout/BUTTON_2 for the close button. Number 3 belongs to SearchButton. The dark
        // bitmap alone sets the size.
        for (const auto& [key, id] : {std::pair{2, static_cast<int>(CRollout::IDC_CLOSE)},
                                      std::pair{1, static_cast<int>(CRollout::IDC_DOWNLOAD)},
                                      std::pair{4, static_cast<int>(CRollout::IDC_CLOSE_DOWNLOADS)}})
        {
            CRolloutButton* button = m_panel.Button(id);
            const std::string base = "SKIN/Rollout/BUTTON_" + std::to_string(key);
            Bitmap(button->m_dark, base + "/_BitmapDark");
            Bitmap(button->m_lit, base + "/_BitmapLit");
            const std::pair<int, int> pos = Point(base + "/_Pos");
            const wxSize darkSize = Size(button->m_dark);
            button->SetSize(pos.first, pos.second, darkSize.x, darkSize.y + 1);
        }
    }

    // The search animation: at the skin's place, or centred on the result list.
    void SearchAnimation(const wxRect& resultRect)
    {
        const int animFrames = m_keys.Int("SKIN/Rollout/SearchAnim/_Frames");
        const COLORREF key = Colour("SKIN/Rollout/SearchAnim/TransCol");
        const std::string animBase = Text("SKIN/Rollout/SearchAnim/_BitmapBase");
        for (int i = 0; i < animFrames; ++i)
            m_panel.m_searchAnim.AddFrameFile(File(platform::text::Format("%s%02d.bmp", animBase.c_str(), i)),
                                              key);
        m_keys.Select("SKIN/Rollout/SearchAnim");
        const std::optional<std::string> place =
            m_skin.m_skinNode ? m_skin.m_skinNode.GetAttribute("id") : std::nullopt;
        // The match is exact, including case; any other id, or none, centres the animation.
        // GlobePos is read only in the first case, so a skin that centres may omit it.
        const bool specified = place && *place == "SpecifyPos";
        std::pair<int, int> globe{0, 0};
        if (specified)
            globe = Point("SKIN/Rollout/SearchAnim/GlobePos");
        const wxSize animSize =
            m_panel.m_searchAnim.GetFrameCount() > 0 ? Size(*m_panel.m_searchAnim.GetFrame(0)) : wxSize(0, 0);
        const int hw = animSize.x / 2;
        const int hh = animSize.y / 2;
        m_panel.m_searchAnim.Play(CAnimatedImage::REVERSE_LOOP, false);
        m_panel.m_searchAnim.Create(&m_panel, "SA", 0, wxPoint(0, 0), false);
        // GetRight and GetBottom name the last pixel inside the rectangle, hence the + 1: left 20
        // and width 200 give right 219 and a centre of 120.
        const wxPoint c((resultRect.GetLeft() + resultRect.GetRight() + 1) / 2,
                        (resultRect.GetTop() + resultRect.GetBottom() + 1) / 2);
        // The right and bottom edges stay at the centre plus half a frame; GlobePos moves only the
        // left and top. With centre 120 and a 40-pixel frame, centring gives left 100 and width
        // 40, while a GlobePos of 90 gives width 50. A place beyond the edge yields zero, not a
        // negative size.
        const int left = specified ? globe.first : c.x - hw;
        const int top = specified ? globe.second : c.y - hh;
        m_panel.m_searchAnim.GetWindow()->SetSize(left, top, std::max(0, c.x + hw - left),
                                                  std::max(0, c.y + hh - top));
    }

private:
    std::string Text(const std::string& path) { return m_keys.Text(path); }
    COLORREF Colour(const std::string& path) { return m_keys.Colour(path); }
    std::pair<int, int> Point(const std::string& path) { return m_keys.Point(path); }
    static std::filesystem::path File(const std::string& name) { return SkinReader::File(name); }
    void Bitmap(CSkinBitmap& target, const std::string& path) { m_keys.Bitmap(target, path); }
    // A bitmap that is not loaded counts as zero by zero, so callers need no check of their own.
    static wxSize Size(const CSkinBitmap& b)
    {
        return b.IsLoaded() ? wxSize(b.Width(), b.Height()) : wxSize(0, 0);
    }

    SkinReader m_keys;
    MainSkin& m_skin;
    CRollout& m_panel;
};

} // namespace

// Builds the panel and dresses it in a fixed order: Shape supplies the size PlaceClosed uses, and
// Lists the rectangle SearchAnimation centres on. A step that throws a standard exception or a C
// string ends in DropRollout, after which m_rollout is null; other exception types pass through.
void CMainDlg::ApplyRolloutSkin()
{
    auto* panel = new CRollout(*this, *m_online.m_signInHost);
    panel->Create(this);
    // Stored before the first step that may throw, because DropRollout finds the panel to destroy
    // through this pointer.
    m_online.m_rollout = panel;
    try
    {
        RolloutSkinReader reader(*this, m_skin, *panel);
        reader.Shape();
        m_online.m_panelOpen = false;
        reader.PlaceClosed(WindowOrigin());
        const wxRect resultRect = reader.Lists(m_skin.m_cxVScroll);
        reader.SearchButton(m_bAnimateSearchButton);
        reader.Buttons();
        reader.SearchAnimation(resultRect);
        panel->ResultList()->SetTextColor(0x515151);
    }
    catch (const std::exception&)
    {
        DropRollout();
    }
    catch (const char*)
    {
        DropRollout();
    }
}

void CMainDlg::DropRollout()
{
    // The program runs on without the panel.
    MessageBox(m_skin.m_skinPath + " " + Text(TextKey::LayoutFileNotSupported), m_msgCaption,
               MessageIcon::Information);
    // A window goes through Destroy, not delete: the toolkit puts off freeing a top-level window
    // until its pending events are done. The pointer is cleared at once so that nobody uses the
    // dying panel.
    if (m_online.m_rollout)
        m_online.m_rollout->Destroy();
    m_online.m_rollout = nullptr;
}
