// The online panel's skin: a method of the main dialog.
#include <exception>
#include <string>

#include <wx/settings.h>

#include "app/online/OnlineConstants.h"
#include "app/online/Rollout.h"
#include "app/shell/MainDlg.h"
#include "app/ui/SkinScrollBar.h"
#include "platform/fs/Path.h"
#include "platform/text/Text.h"

namespace
{

wxRect RectOf(std::pair<int, int> pos, std::pair<int, int> dim)
{
    return wxRect(pos.first, pos.second, dim.first, dim.second);
}

} // namespace

// Builds the online panel from the skin in one pass: background and shape first, then the lists,
// the buttons and the search animation. A missing key throws, and both handlers at the end pass to
// DropRollout, so a panel broken off halfway is not kept.
void CMainDlg::ApplyRolloutSkin()
{
    // Moves the shared m_skin.m_skinNode to the path and returns its text. The node stays there
    // afterwards, so code that wants an attribute of another node must select that node again
    // first.
    auto text = [this](const std::string& path)
    {
        if (!SelectSkinNode(path))
            throw SkinKeyMissing(path);
        return m_skin.m_skinNode.Text();
    };
    auto colour = [this](const std::string& path) { return static_cast<COLORREF>(ReadSkinInt(path)); };
    auto point = [&](const std::string& path) { return ReadSkinPoint(text(path)); };
    // The skin holds Windows paths; they are converted and then matched in case, since the file
    // system may tell upper from lower case.
    auto file = [&](const std::string& name)
    { return platform::fs::MatchCase(platform::fs::FromWindowsPath(name)); };
    auto bitmap = [&](CSkinBitmap& target, const std::string& path) { target.Load(file(text(path))); };
    // A bitmap that is not loaded counts as 0 by 0, so the layout can go on without reading its
    // dimensions.
    auto size = [](const CSkinBitmap& b)
    { return b.IsLoaded() ? wxSize(b.Width(), b.Height()) : wxSize(0, 0); };

    const int v = m_skin.m_cxVScroll;
    auto* panel = new CRollout(*this, *m_online.m_signInHost);
    panel->Create(this);
    // Stored before the try block, because DropRollout reaches the panel through this pointer.
    m_online.m_rollout = panel;
    try
    {
        // Background and shape.
        bitmap(panel->m_background, "SKIN/Rollout/BITMAP");
        // The region is made from the bitmap's pixels, so the load has to come first; the window's
        // shape is then a copy of that region.
        panel->m_background.MakeRegion(colour("SKIN/TransColour"));
        panel->SetShape(wxRegion(*panel->m_background.GetRegion()));
        const wxSize panelSize = size(panel->m_background);

        panel->m_closedOffset = point("SKIN/Rollout/CLOSE_POS");
        panel->m_openOffset = point("SKIN/Rollout/OPEN_POS");
        m_online.m_panelOpen = false;

        // Hidden at its closed place.
        const wxPoint origin = GetScreenPosition();
        // The offsets count from the dialog's top left corner on the screen: with the dialog at x
        // 300 and a closed offset of 20, the panel lies at x 320.
        panel->SetSize(origin.x + panel->m_closedOffset.first, origin.y + panel->m_closedOffset.second,
                       panelSize.x, panelSize.y);
        panel->Hide();

        NetListCtrl* results = panel->ResultList();
        CStatsListCtrl* status = panel->StatusList();
        const std::pair<uint32_t, const char*> parts[] = {
            {CSkinScrollBar::PART_TRACK, "SKIN/ScrollBarSkin/_Bgnd"},
            {CSkinScrollBar::PART_UP, "SKIN/ScrollBarSkin/_UpArrow"},
            {CSkinScrollBar::PART_DOWN, "SKIN/ScrollBarSkin/_DownArrow"},
            {CSkinScrollBar::PART_THUMB, "SKIN/ScrollBarSkin/_Thumb"}};
        for (const auto& [part, path] : parts)
        {
            // Each list has its own scroll bar with its own bitmaps, so every picture is loaded
            // twice.
            bitmap(*results->m_scrollBar.GetPart(part), path);
            bitmap(*status->m_scrollBar.GetPart(part), path);
        }

        const wxRect resultRect = RectOf(point("SKIN/ListPos3"), point("SKIN/ListDim3"));
        const wxRect statusRect = RectOf(point("SKIN/ListPos6"), point("SKIN/ListDim6"));
        results->SetBkColor(CLR_NONE);
        status->SetBkColor(CLR_NONE);
        panel->m_list3TextColour = colour("SKIN/List3TextColour");
        results->SetTextBkColor(CLR_NONE);
        results->SetImageList(&results->m_icons);
        panel->m_list6TextColour = colour("SKIN/List6TextColour");
        status->SetTextColor(panel->m_list6TextColour);
        status->SetTextBkColor(CLR_NONE);
        results->SetSize(resultRect);
        status->SetSize(statusRect);
        results->m_pOwner = panel;
        status->m_pOwner = panel;
        // The column leaves room for the vertical scroll bar: a client width of 200 and a bar of
        // 16 give 184. The client width is only right once SetSize has run above.
        results->SetColumnWidth(0, results->GetClientSize().GetWidth() - v);
        status->SetColumnWidth(0, status->GetClientSize().GetWidth() - v);

        // The search button: its frames, or its two bitmaps.
        SelectSkinNode("SKIN/Rollout/BUTTON_3");
        if (!m_skin.m_skinNode)
            throw SkinKeyMissing("SKIN/Rollout/BUTTON_3");
        // Without an "id" the button is animated. An "id" other than the two known words leaves
        // the flag as it was.
        if (const std::optional<std::string> mode = m_skin.m_skinNode.GetAttribute("id"))
        {
            if (platform::text::EqualsNoCase(*mode, "Animate"))
                m_bAnimateSearchButton = true;
            else if (platform::text::EqualsNoCase(*mode, "NoAnimate"))
                m_bAnimateSearchButton = false;
        }
        else
            m_bAnimateSearchButton = true;
        CRolloutButton* search = panel->Button(CRollout::IDC_SEARCH);
        const int frames = ReadSkinInt("SKIN/Rollout/BUTTON_3/_Frames");
        const std::string buttonBase = text("SKIN/Rollout/BUTTON_3/_BitmapBase");
        for (int i = 0; i < frames; ++i)
        {
            // Frame names carry four digits, so base "b" and i = 1 give "b0001.bmp". Animated, all
            // frames are added in order; otherwise frame 0 is the dark picture, frame 1 the lit
            // one, and higher numbers are passed over.
            const std::string name = platform::text::Format("%s%04d.bmp", buttonBase.c_str(), i);
            if (m_bAnimateSearchButton)
                panel->m_searchButtonAnim.AddFrameFile(file(name), 0);
            else if (i == 0)
                search->m_dark.Load(file(name));
            else if (i == 1)
                search->m_lit.Load(file(name));
        }
        // The count is checked before frame 0 is touched, so an animation without frames gives 0
        // by 0 and not a bad access.
        const wxSize searchSize = m_bAnimateSearchButton && panel->m_searchButtonAnim.GetFrameCount() > 0
                                      ? size(*panel->m_searchButtonAnim.GetFrame(0))
                                  : m_bAnimateSearchButton ? wxSize(0, 0)
                                                           : size(search->m_dark);
        const std::pair<int, int> searchPos = point("SKIN/Rollout/BUTTON_3/_Pos");
        search->SetSize(searchPos.first, searchPos.second, searchSize.x, searchSize.y + 1);
        panel->m_searchButtonAnim.Play(CAnimatedImage::ONCE, false);
        // The window toolkit takes no id that large, so the animation's window gets one of its own.
        panel->m_searchButtonAnim.Create(panel, "AB1", wxID_ANY, search->GetPosition(), true);
        // The face lies over the button; the pointer reaches the button through it.
        wxWindow* face = panel->m_searchButtonAnim.GetWindow();
        // The copy names the button as its source, so handlers that look at the object or the id
        // take the event for the button's own. The mouse position is passed on unchanged, which
        // fits because the face is created at the button's position.
        const auto forward = [search](wxMouseEvent& event)
        {
            wxMouseEvent copy(event);
            copy.SetEventObject(search);
            copy.SetId(search->GetId());
            search->GetEventHandler()->ProcessEvent(copy);
        };
        face->Bind(wxEVT_LEFT_DOWN, forward);
        face->Bind(wxEVT_LEFT_UP, forward);
        face->Bind(wxEVT_LEFT_DCLICK, forward);
        face->Bind(wxEVT_MOTION, forward);

        // Pairs the number in the skin key with the button's id; the two orders differ. Number 3
        // is the search button, handled above.
        for (const auto& [key, id] : {std::pair{2, static_cast<int>(CRollout::IDC_CLOSE)},
                                      std::pair{1, static_cast<int>(CRollout::IDC_DOWNLOAD)},
                                      std::pair{4, static_cast<int>(CRollout::IDC_CLOSE_DOWNLOADS)}})
        {
            CRolloutButton* button = panel->Button(id);
            const std::string base = "SKIN/Rollout/BUTTON_" + std::to_string(key);
            bitmap(button->m_dark, base + "/_BitmapDark");
            bitmap(button->m_lit, base + "/_BitmapLit");
            const std::pair<int, int> pos = point(base + "/_Pos");
            const wxSize darkSize = size(button->m_dark);
            button->SetSize(pos.first, pos.second, darkSize.x, darkSize.y + 1);
        }

        // The search animation.
        const int animFrames = ReadSkinInt("SKIN/Rollout/SearchAnim/_Frames");
        const COLORREF key = colour("SKIN/Rollout/SearchAnim/TransCol");
        const std::string animBase = text("SKIN/Rollout/SearchAnim/_BitmapBase");
        // Two digits here, against four for the search button: i = 7 ends in "07.bmp".
        for (int i = 0; i < animFrames; ++i)
            panel->m_searchAnim.AddFrameFile(file(platform::text::Format("%s%02d.bmp", animBase.c_str(), i)),
                                             key);
        // The reads above moved the shared node to other keys, so it is set back before its "id"
        // is read. A null node simply means no fixed place.
        SelectSkinNode("SKIN/Rollout/SearchAnim");
        const std::optional<std::string> place =
            m_skin.m_skinNode ? m_skin.m_skinNode.GetAttribute("id") : std::nullopt;
        const bool specified = place && *place == "SpecifyPos";
        std::pair<int, int> globe{0, 0};
        // Read only when the skin asks for a fixed place, so a skin without GlobePos does not fail
        // on the missing key.
        if (specified)
            globe = point("SKIN/Rollout/SearchAnim/GlobePos");
        const wxSize animSize =
            panel->m_searchAnim.GetFrameCount() > 0 ? size(*panel->m_searchAnim.GetFrame(0)) : wxSize(0, 0);
        const int hw = animSize.x / 2;
        const int hh = animSize.y / 2;
        panel->m_searchAnim.Play(CAnimatedImage::REVERSE_LOOP, false);
        panel->m_searchAnim.Create(panel, "SA", 0, wxPoint(0, 0), false);
        // GetRight and GetBottom are the last pixels inside, hence the + 1: left 10 and width 100
        // give right 109 and a centre of (10 + 110) / 2 = 60.
        const wxPoint c((resultRect.GetLeft() + resultRect.GetRight() + 1) / 2,
                        (resultRect.GetTop() + resultRect.GetBottom() + 1) / 2);
        const int left = specified ? globe.first : c.x - hw;
        const int top = specified ? globe.second : c.y - hh;
        // The right and bottom edges stay where a centred animation would end. With centre 60 and
        // a width of 40 that edge is 80: centred, left is 40 and the width 40; with a fixed left
        // of 50 the width is 30. A place beyond the edge gives 0, not a negative size.
        panel->m_searchAnim.GetWindow()->SetSize(left, top, std::max(0, c.x + hw - left),
                                                 std::max(0, c.y + hh - top));

        results->SetTextColor(0x515151);
    }
    catch (const std::exception&)
    {
        DropRollout();
    }
    catch (const char*)
    {
        // A thrown string literal is not a std::exception, so it needs a handler of its own.
        DropRollout();
    }
}

void CMainDlg::DropRollout()
{
    // The program runs on without the panel.
    MessageBox(m_skin.m_skinPath + " " + Text(TextKey::LayoutFileNotSupported), m_msgCaption,
               MessageIcon::Information);
    // The panel may be absent, so it is tested before Destroy. The pointer is cleared afterwards
    // so that nobody reaches a destroyed window through it.
    if (m_online.m_rollout)
        m_online.m_rollout->Destroy();
    m_online.m_rollout = nullptr;
}
