// The help page shipped in data/, opened from the running main window with the F1 key and the Help menu.
#include <filesystem>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/ui/SkinButton.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/support/Desktop.h"

namespace
{

namespace fs = std::filesystem;

class HelpWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        CMainDlg::SetHelpOpenerForTesting(
            [this](const fs::path& page)
            {
                m_opened.push_back(page);
                return true;
            });
    }
    void TearDown() override
    {
        CMainDlg::SetHelpOpenerForTesting(nullptr);
        MainDlgFixture::TearDown();
    }

    std::vector<fs::path> m_opened;
};

// A press and release of the real pointer on the middle of a window.
void ClickWithPointer(wxWindow& window)
{
    wxUIActionSimulator sim;
    const wxSize size = window.GetClientSize();
    sim.MouseMove(window.ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
    PumpPending();
    sim.MouseClick();
    PumpPending();
}

TEST_F(HelpWindow, F1AndTheHelpMenuOpenTheShippedPage)
{
    CopyShippedData();
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    dlg.PcList()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return testsupport::FocusedControl(dlg) == dlg.PcList(); }));
    const fs::path page = DataFolder() / "Help" / "index.html";

    wxUIActionSimulator keys;
    keys.Char(WXK_F1);
    ASSERT_TRUE(PumpUntil([&] { return m_opened.size() == 1; }));
    EXPECT_EQ(m_opened[0], page);

    // Help > Help, chosen from the menu of the skin's Help button.
    m_prompts.menuAnswers = {WxCommandId(ID_HELP_F1)};
    ClickWithPointer(*dlg.HoverButton(IDC_HELP));
    ASSERT_TRUE(PumpUntil([&] { return m_opened.size() == 2; }));
    EXPECT_EQ(m_opened[1], page);
    ASSERT_FALSE(m_prompts.popupMenus.empty());
    EXPECT_EQ(m_prompts.popupMenus.back().front().label, dlg.Text(TextKey::PSPF1Help));

    // What opens is the page shipped with the program.
    EXPECT_EQ(testsupport::ReadFile(page),
              testsupport::ReadFile(fs::path(GALDRIC_DATA_DIR) / "Help" / "index.html"));
    EXPECT_TRUE(m_prompts.messages.empty());
}

// With no program set for web pages, F1 and Help > Help name the page for the user to open by hand, as
// opening a card file without its program does.
TEST_F(HelpWindow, WithoutAProgramForWebPagesThePageIsNamed)
{
    CopyShippedData();
    const fs::path page = DataFolder() / "Help" / "index.html";
    {
        gchar* type = g_content_type_guess(page.c_str(), nullptr, 0, nullptr);
        GAppInfo* program = g_app_info_get_default_for_type(type, FALSE);
        g_free(type);
        if (program)
        {
            g_object_unref(program);
            GTEST_SKIP() << "this desktop has a program for web pages";
        }
    }
    CMainDlg::SetHelpOpenerForTesting(nullptr);
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    dlg.PcList()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return testsupport::FocusedControl(dlg) == dlg.PcList(); }));
    const std::string said = dlg.Text(TextKey::PSPFileNoAssociation) + " " + page.string();

    wxUIActionSimulator keys;
    keys.Char(WXK_F1);
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() == 1; }));
    EXPECT_EQ(m_prompts.messages[0].text, said);
    EXPECT_EQ(m_prompts.messages[0].caption, dlg.Text(TextKey::PSPApplicationNameMsgBox));

    m_prompts.menuAnswers = {WxCommandId(ID_HELP_F1)};
    ClickWithPointer(*dlg.HoverButton(IDC_HELP));
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() == 2; }));
    EXPECT_EQ(m_prompts.messages[1].text, said);
    EXPECT_TRUE(m_opened.empty());
}

} // namespace
