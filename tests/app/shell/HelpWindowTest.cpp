// The help page shipped in data/, opened from the running main window with the F1 key and the Help menu. A
// program of its own: the desktop it runs on has no programs, whatever the machine has.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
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

// A desktop without programs: the user's configuration and data folders and the system's configuration
// folder are empty, and the system's data folder holds what the machine's hold (the types of files, the
// toolkit's themes and icons) but no folder of programs. GLib reads these variables once, so they are set,
// and read, before the toolkit starts.
class DesktopWithoutPrograms final
{
public:
    DesktopWithoutPrograms()
    {
        fs::create_directories(Config());
        fs::create_directories(SystemConfig());
        fs::create_directories(UserData());
        fs::create_directories(Data());
        const char* system = std::getenv("XDG_DATA_DIRS");
        std::istringstream folders(system && *system ? system : "/usr/local/share:/usr/share");
        for (std::string folder; std::getline(folders, folder, ':');)
        {
            std::error_code ec;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
            {
                const fs::path link = Data() / entry.path().filename();
                if (entry.path().filename() != "applications" && !fs::exists(fs::symlink_status(link)))
                    fs::create_directory_symlink(entry.path(), link, ec);
            }
        }
        setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        setenv("XDG_CONFIG_DIRS", SystemConfig().c_str(), 1);
        setenv("XDG_DATA_HOME", UserData().c_str(), 1);
        setenv("XDG_DATA_DIRS", Data().c_str(), 1);
        // GLib keeps what it reads first: a test that changes the variables later leaves these in place.
        g_get_user_config_dir();
        g_get_system_config_dirs();
        g_get_user_data_dir();
        g_get_system_data_dirs();
    }

    fs::path Config() const { return m_root / "config"; }
    fs::path SystemConfig() const { return m_root / "config-dirs"; }
    fs::path UserData() const { return m_root / "user-data"; }
    fs::path Data() const { return m_root / "data"; }

private:
    testsupport::TempDir m_root;
};

const DesktopWithoutPrograms s_desktop;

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
        CMainDlg::SetAddressOpenerForTesting(nullptr);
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
    // GIO reads the desktop made above, and on it the page is a web page that no program opens; checked
    // first, so that no program is started.
    EXPECT_EQ(fs::path(g_get_user_config_dir()), s_desktop.Config());
    const gchar* const* dataDirs = g_get_system_data_dirs();
    ASSERT_TRUE(dataDirs[0] && !dataDirs[1]);
    EXPECT_EQ(fs::path(dataDirs[0]), s_desktop.Data());
    {
        GFile* file = g_file_new_for_path(page.c_str());
        GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                            G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        g_object_unref(file);
        ASSERT_NE(info, nullptr);
        const char* found = g_file_info_get_content_type(info);
        const std::string type = found ? found : "";
        g_object_unref(info);
        ASSERT_EQ(type, "text/html");
        GAppInfo* program = g_app_info_get_default_for_type(type.c_str(), FALSE);
        const std::string name = program ? g_app_info_get_name(program) : "";
        if (program)
            g_object_unref(program);
        ASSERT_EQ(name, "") << "a program opens web pages here";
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

// With no program for web pages, the Web site button and Help > Online help name their address, one box per
// press, as F1 names its page.
TEST_F(HelpWindow, WithoutAProgramForWebPagesTheAddressIsNamed)
{
    CopyShippedData();
    std::vector<std::string> tried;
    CMainDlg::SetAddressOpenerForTesting(
        [&](const std::string& address)
        {
            tried.push_back(address);
            return false;
        });
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());
    dlg.Raise();
    ASSERT_TRUE(testsupport::WaitUntilOnScreen(dlg));
    const auto said = [&](const std::string& address)
    { return dlg.Text(TextKey::PSPFileNoAssociation) + " " + address; };
    const std::string site = DEFAULT_WEB_SITE;
    const std::string help = dlg.Text(TextKey::LiteHelpPageURL);

    struct Press
    {
        const char* name;
        int button;
        int menuItem; // chosen from the button's menu, or none
        std::string address;
    };
    const Press presses[] = {
        {"the Web site button", IDC_WEB_SITE, 0, site},
        {"the Web site button again", IDC_WEB_SITE, 0, site},
        {"Help > Online help", IDC_HELP, ID_HELP_ONLINE, help},
        {"Help > Online help again", IDC_HELP, ID_HELP_ONLINE, help},
    };
    size_t boxes = 0;
    for (const Press& press : presses)
    {
        SCOPED_TRACE(press.name);
        if (press.menuItem)
            m_prompts.menuAnswers = {WxCommandId(press.menuItem)};
        ClickWithPointer(*dlg.HoverButton(press.button));
        ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() > boxes; }, std::chrono::seconds(5)));
        PumpPending();
        ASSERT_EQ(m_prompts.messages.size(), ++boxes);
        EXPECT_EQ(m_prompts.messages.back().text, said(press.address));
        EXPECT_EQ(m_prompts.messages.back().caption, dlg.Text(TextKey::PSPApplicationNameMsgBox));
        EXPECT_EQ(tried.back(), press.address);
    }
    EXPECT_EQ(tried.size(), 4u);

    // The desktop's own opener finds no program for the address either.
    CMainDlg::SetAddressOpenerForTesting(nullptr);
    ClickWithPointer(*dlg.HoverButton(IDC_WEB_SITE));
    ASSERT_TRUE(PumpUntil([&] { return m_prompts.messages.size() > boxes; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_prompts.messages.back().text, said(site));
    EXPECT_EQ(m_prompts.messages.size(), boxes + 1);
}

} // namespace
