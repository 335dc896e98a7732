// Which control of the running main window takes the pointer: every shown control over its whole face,
// the template's order where two overlap, whatever order the controls were shown in.
#include <algorithm>
#include <iterator>
#include <string>

#include <wx/uiaction.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/support/Desktop.h"

namespace
{

// The main dialog's template, first given first: where two controls overlap the earlier one is on top.
constexpr int TEMPLATE_ORDER[] = {
    IDC_ONLINE,    IDC_PC_LIST,   IDC_EDIT,      IDC_COPY_TO_DEVICE, IDC_COPY_TO_PC, IDC_DEVICE_LIST,
    IDC_WEB_SITE,  IDC_ADVANCED,  IDC_FILE,      IDC_UPLOAD,         IDC_BUTTON_8,   IDC_CREDITS,
    IDC_BUTTON_11, IDC_HELP,      IDC_CLOSE,     IDC_DETAIL_LIST,    IDC_DESC_LIST,  IDC_MINIMIZE,
    IDC_RIP_CD,    IDC_BUTTON_16, IDC_BUTTON_17, IDC_BUTTON_18};

int TemplateRank(int id)
{
    const auto it = std::find(std::begin(TEMPLATE_ORDER), std::end(TEMPLATE_ORDER), id);
    return it == std::end(TEMPLATE_ORDER) ? -1 : static_cast<int>(it - std::begin(TEMPLATE_ORDER));
}

class MainWindowStacking : public MainDlgFixture
{
protected:
    CMainDlg& StartOnScreen()
    {
        CMainDlg& dlg = Start();
        EXPECT_TRUE(m_exitCodes.empty());
        dlg.Raise();
        EXPECT_TRUE(testsupport::WaitUntilOnScreen(dlg));
        // Every control reports the real pointer moves it gets, also those over a window inside it.
        for (wxWindow* child : dlg.GetChildren())
            if (!child->IsTopLevel())
                ReportMoves(*child, child);
        return dlg;
    }

    void ReportMoves(wxWindow& window, wxWindow* control)
    {
        window.Bind(wxEVT_MOTION,
                    [this, control](wxMouseEvent& e)
                    {
                        e.Skip();
                        m_moved = control;
                    });
        for (wxWindow* inner : window.GetChildren())
            if (!inner->IsTopLevel())
                ReportMoves(*inner, control);
    }

    // The shown template control that lies on top at a screen point by the template's order; null for none.
    static wxWindow* TemplateTopAt(CMainDlg& dlg, const wxPoint& screen)
    {
        wxWindow* top = nullptr;
        for (wxWindow* child : dlg.GetChildren())
        {
            const int rank = TemplateRank(child->GetId());
            if (child->IsTopLevel() || rank < 0 || !child->IsShown() ||
                !child->GetScreenRect().Contains(screen))
                continue;
            if (!top || rank < TemplateRank(top->GetId()))
                top = child;
        }
        return top;
    }

    // The dialog's own control that holds the window wxFindWindowAtPoint gives (a list's scroll bar is its
    // list's).
    static wxWindow* ControlAt(CMainDlg& dlg, const wxPoint& screen)
    {
        wxWindow* found = wxFindWindowAtPoint(screen);
        while (found && found->GetParent() != &dlg)
            found = found->IsTopLevel() ? nullptr : found->GetParent();
        return found;
    }

    // The control that gets a real pointer move to the point.
    wxWindow* MovedOver(const wxPoint& screen)
    {
        wxUIActionSimulator sim;
        // A pixel beside it first: a move to where the pointer already is reaches no window.
        sim.MouseMove(screen + wxPoint(1, 1));
        PumpPending();
        m_moved = nullptr;
        sim.MouseMove(screen);
        PumpUntil([&] { return m_moved != nullptr; }, std::chrono::seconds(10));
        return m_moved;
    }

    // The corners of a rectangle two pixels inside it, and its centre.
    static std::vector<wxPoint> FacePoints(const wxRect& r)
    {
        return {r.GetTopLeft() + wxPoint(2, 2), r.GetTopRight() + wxPoint(-2, 2),
                r.GetBottomLeft() + wxPoint(2, -2), r.GetBottomRight() + wxPoint(-2, -2),
                r.GetPosition() + wxPoint(r.width / 2, r.height / 2)};
    }

    static std::string Describe(wxWindow* window)
    {
        return window ? std::to_string(window->GetId()) : std::string("nothing");
    }

    wxWindow* m_moved = nullptr;
};

} // namespace

TEST_F(MainWindowStacking, EveryShownButtonOfTheShippedSkinTakesThePointerOverItsWholeFace)
{
    CopyShippedData();
    CMainDlg& dlg = StartOnScreen();
    int buttons = 0;
    for (wxWindow* child : dlg.GetChildren())
    {
        auto* button = dynamic_cast<CSkinButtonBase*>(child);
        if (!button || !button->IsShown())
            continue;
        const wxRect face = button->GetScreenRect();
        if (face.width < 6 || face.height < 6)
            continue;
        ++buttons;
        for (const wxPoint& p : FacePoints(face))
        {
            SCOPED_TRACE("button " + std::to_string(button->GetId()) + " at " + std::to_string(p.x) + "," +
                         std::to_string(p.y));
            EXPECT_EQ(Describe(ControlAt(dlg, p)), Describe(button));
            EXPECT_EQ(Describe(MovedOver(p)), Describe(button));
        }
    }
    EXPECT_GT(buttons, 10);
}

TEST_F(MainWindowStacking, AClickOnTheLeftQuarterOfEachMenuButtonOpensItsMenu)
{
    CopyShippedData();
    CMainDlg& dlg = StartOnScreen();
    struct Case
    {
        int button;
        int firstCommand;
    };
    const Case cases[] = {
        {IDC_FILE, ID_FILE_CREATE_FOLDER},
        {IDC_EDIT, ID_EDIT_PC_MEDIA},
        {IDC_ADVANCED, ID_ADVANCED_USER_CONFIG},
        {IDC_HELP, ID_HELP_F1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        const wxRect face = dlg.HoverButton(c.button)->GetScreenRect();
        const size_t before = m_prompts.popupMenus.size();
        wxUIActionSimulator sim;
        sim.MouseMove(face.GetPosition() + wxPoint(face.width / 8, face.height / 2));
        PumpPending();
        sim.MouseClick();
        ASSERT_TRUE(
            PumpUntil([&] { return m_prompts.popupMenus.size() > before; }, std::chrono::seconds(10)));
        ASSERT_FALSE(m_prompts.popupMenus.back().empty());
        EXPECT_EQ(CommandFromWxId(m_prompts.popupMenus.back().front().id), c.firstCommand);
    }
}

// The fixture skin lays its buttons over each other and over the PC list.
TEST_F(MainWindowStacking, WhereShownControlsOverlapTheTemplatesUpperOneWinsWhateverOrderTheyWereShownIn)
{
    FixtureSkin::WriteBitmaps(DataFolder());
    testsupport::WriteFile(DataFolder() / "Fixture.xml", FixtureSkin::Xml());
    WriteLanguageFile([](std::string& text) { UseFixtureSkin(text); });
    ASSERT_TRUE(Profile().WriteProfileString("Quillet", "SkinName", "Fixture"));
    CMainDlg& dlg = StartOnScreen();
    // Shown again from the template's last control to its first, and the other way round: each show
    // raises the control in the toolkit.
    for (bool lastFirst : {true, false})
    {
        SCOPED_TRACE(lastFirst ? "shown last to first" : "shown first to last");
        std::vector<wxWindow*> controls;
        for (int id : TEMPLATE_ORDER)
            if (wxWindow* control = dlg.FindWindow(id); control && control->IsShown())
                controls.push_back(control);
        if (lastFirst)
            std::reverse(controls.begin(), controls.end());
        for (wxWindow* control : controls)
        {
            control->Hide();
            control->Show();
        }
        PumpPending();

        int overlaps = 0;
        for (wxWindow* lower : controls)
            for (wxWindow* upper : controls)
            {
                if (TemplateRank(upper->GetId()) >= TemplateRank(lower->GetId()))
                    continue;
                const wxRect both = lower->GetScreenRect().Intersect(upper->GetScreenRect());
                if (both.width < 6 || both.height < 6)
                    continue;
                const wxPoint p = both.GetPosition() + wxPoint(both.width / 2, both.height / 2);
                wxWindow* expected = TemplateTopAt(dlg, p);
                ++overlaps;
                SCOPED_TRACE(std::to_string(upper->GetId()) + " over " + std::to_string(lower->GetId()));
                EXPECT_EQ(Describe(ControlAt(dlg, p)), Describe(expected));
                EXPECT_EQ(Describe(MovedOver(p)), Describe(expected));
            }
        EXPECT_GT(overlaps, 5);
    }
}
