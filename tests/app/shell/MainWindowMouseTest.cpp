#include <wx/uiaction.h>

#include "app/shell/CommandIds.h"
#include "app/shell/MainDlg.h"
#include "tests/app/shell/MainDlgFixture.h"

namespace
{

class MainWindowMouse : public MainDlgFixture
{
protected:
    CMainDlg& StartShipped()
    {
        CopyShippedData();
        CMainDlg& dlg = Start();
        EXPECT_TRUE(m_exitCodes.empty());
        dlg.Raise();
        PumpPending();
        return dlg;
    }

    // A press and release of the left button at a screen point, as a user clicks.
    static void ClickAt(const wxPoint& screen)
    {
        wxUIActionSimulator sim;
        sim.MouseMove(screen);
        PumpPending();
        sim.MouseDown();
        PumpPending();
        sim.MouseUp();
        PumpPending();
    }
};

TEST_F(MainWindowMouse, EachMenuButtonOpensItsMenuOnARealClick)
{
    CMainDlg& dlg = StartShipped();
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
        CSkinHoverButton* button = dlg.HoverButton(c.button);
        const size_t before = m_prompts.popupMenus.size();
        const wxRect rect = button->GetScreenRect();
        ClickAt(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.popupMenus.size() > before; }, std::chrono::seconds(3)));
        ASSERT_FALSE(m_prompts.popupMenus.back().empty());
        EXPECT_EQ(CommandFromWxId(m_prompts.popupMenus.back().front().id), c.firstCommand);
    }
}

} // namespace
