#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/menu.h>

#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/shell/MainApp.h"
#include "platform/fs/Drives.h"
#include "platform/settings/Store.h"
#include "tests/app/shell/QuietFeed.h"
#include "tests/app/shell/ScriptedPrompts.h"
#include "tests/app/shell/WxTestHelpers.h"
#include "tests/app/ui/BmpFixture.h"
#include "tests/support/Desktop.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

// A main dialog started for real in a data folder and a per-user configuration of the test's own, with its
// prompts answered by a script and the end of the process recorded instead of carried out.
class MainDlgFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDir = std::filesystem::current_path();
        std::filesystem::create_directories(DataFolder());
        CMainDlg::SetProcessEnderForTesting([this](int code) { m_exitCodes.push_back(code); });
        CMainDlg::SetFeedFactoryForTesting(&CQuietFeed::Make);
        CRollout::SetStartupUpdateForTesting(false);
        CTrayIcon::SetMenuShowerForTesting(
            [this](wxMenu& menu)
            {
                m_menus.emplace_back();
                for (wxMenuItem* item : menu.GetMenuItems())
                    m_menus.back().push_back({item->GetItemLabelText().utf8_string(), item->IsEnabled()});
            });
    }
    void TearDown() override
    {
        if (m_dlg)
        {
            m_dlg->Destroy();
            m_dlg = nullptr;
        }
        PumpPending();
        m_app.reset();
        CMainDlg::SetProcessEnderForTesting(nullptr);
        CMainDlg::SetFeedFactoryForTesting(nullptr);
        CMainDlg::SetEnvironmentForTesting(nullptr);
        CRollout::SetStartupUpdateForTesting(true);
        CTrayIcon::SetMenuShowerForTesting(nullptr);
        platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{});
        std::filesystem::current_path(m_oldDir);
    }

    std::filesystem::path DataFolder() const { return m_temp / "data"; }
    platform::settings::Store Profile() const
    {
        return platform::settings::Store(m_temp / "config" / "Galdric" / "Wii Galdric Media Centre.ini");
    }

    // The shipped language file, changed by `edit` when given.
    void WriteLanguageFile(const std::function<void(std::string&)>& edit = {})
    {
        std::string text = testsupport::ReadFile(std::filesystem::path(GALDRIC_DATA_DIR) / "Language.xml");
        if (edit)
            edit(text);
        testsupport::WriteFile(DataFolder() / "Language.xml", text);
    }

    // Everything shipped in data/: the language file, the default skin and its pages.
    void CopyShippedData()
    {
        std::filesystem::copy(GALDRIC_DATA_DIR, DataFolder(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // Starts the program as its entry does, in the data folder.
    CMainDlg& Start(const std::function<void(CMainApp&)>& beforeDialog = {})
    {
        std::filesystem::current_path(DataFolder());
        m_app = std::make_unique<CMainApp>();
        EXPECT_TRUE(m_app->StartComServer());
        m_app->LoadSettings();
        if (beforeDialog)
            beforeDialog(*m_app);
        m_dlg = new CMainDlg();
        m_app->m_mainWnd = m_dlg;
        m_dlg->SetPrompts(&m_prompts);
        m_dlg->DoModal();
        PumpPending();
        // Under a window manager a shown window takes its place and gets the pointer only once mapped.
        if (m_dlg->IsShown())
        {
            EXPECT_TRUE(testsupport::WaitUntilOnScreen(*m_dlg));
        }
        // The news area starts after the first paint.
        EXPECT_TRUE(PumpUntil([this] { return !m_dlg->News().m_startPending; }));
        return *m_dlg;
    }
    // Ends the program started by Start, so that a test can start it again.
    void Stop()
    {
        if (m_dlg)
            m_dlg->Destroy();
        m_dlg = nullptr;
        PumpPending();
        m_app.reset();
    }

    testsupport::TempDir m_temp;
    const testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_temp / "config").string()};
    std::filesystem::path m_oldDir;
    std::unique_ptr<CMainApp> m_app;
    CMainDlg* m_dlg = nullptr;
    ScriptedPrompts m_prompts;
    std::vector<int> m_exitCodes;
    struct MenuItemSeen
    {
        std::string label;
        bool enabled;
    };
    std::vector<std::vector<MenuItemSeen>> m_menus;
};

// A small skin of the test's own: bitmaps of known sizes, and every main-window key.
struct FixtureSkin
{
    // Written into the data folder as "Fixture.xml" with its bitmaps below "fx/".
    static void WriteBitmaps(const std::filesystem::path& data)
    {
        std::filesystem::create_directories(data / "fx");
        auto write = [&](const char* name, BmpSpec spec)
        {
            const std::vector<uint8_t> bytes = MakeBmp(spec);
            testsupport::WriteFile(data / "fx" / name, std::string(bytes.begin(), bytes.end()));
        };
        BmpSpec background;
        background.width = 680;
        background.height = 768;
        background.bitCount = 8;
        background.palette = {0xFF00FF, 0x336699};
        // The key colour cuts the top-left 20 x 20 corner off the window.
        background.pixel = [](int x, int y) { return (x < 20 && y < 20) ? 0u : 1u; };
        write("bg.bmp", background);
        auto solid = [](int w, int h, uint32_t rgb)
        {
            BmpSpec s;
            s.width = w;
            s.height = h;
            s.pixel = [rgb](int, int) { return rgb; };
            return s;
        };
        write("dark.bmp", solid(40, 20, 0x202020));
        write("lit.bmp", solid(40, 20, 0xE0E0E0));
        write("small.bmp", solid(30, 10, 0x404040));
        write("bar.bmp", solid(100, 10, 0x00FF00));
        write("part.bmp", solid(16, 16, 0x808080));
    }

    static std::string Button(int n, const std::string& dark, const std::string& pos)
    {
        return "<BUTTON_" + std::to_string(n) + "><_BitmapDark>" + dark +
               "</_BitmapDark><_BitmapLit>fx/lit.bmp</_BitmapLit><_Pos>" + pos + "</_Pos></BUTTON_" +
               std::to_string(n) + ">\n";
    }

    static std::string Xml(const std::string& rootAttributes = " id=\"Wii\"")
    {
        std::string x = "<?xml version=\"1.0\"?>\n<SKIN" + rootAttributes + ">\n";
        x += "<Application>Fixture Title</Application><ApplicationName>Fixture Caption</ApplicationName>\n";
        x += "<Background>fx/bg.bmp</Background><TransColour>0x00FF00FF</TransColour>\n";
        x += "<AboutBackground>fx/about.bmp</AboutBackground>\n";
        for (int n : {1, 2, 3, 4, 5, 6, 7, 9, 12, 14, 15, 16, 17, 18})
            x += Button(n, "fx/dark.bmp", std::to_string(10 * n) + "," + std::to_string(5 * n + 100));
        x += Button(13, "fx/small.bmp", "600, 0x10");
        x += "<ListPos1>10,20</ListPos1><ListDim1>300,400</ListDim1>\n";
        x += "<ListPos2>350,20</ListPos2><ListDim2>300,300</ListDim2>\n";
        x += "<ListPos4>10,430</ListPos4><ListDim4>200,100</ListDim4>\n";
        x += "<ListPos5>350,430</ListPos5><ListDim5>2*100,(50+50)</ListDim5>\n";
        x += "<ListSaveBackColour>0x00112233</ListSaveBackColour><ListSaveDescBackColour>0x00445566</"
             "ListSaveDescBackColour>\n";
        x += "<List1TextColour>0x000000FF</List1TextColour><List2TextColour>0x0000FF00</List2TextColour>\n";
        x += "<List4TextColour>0x00FF0000</List4TextColour><List5TextColour>0x00010203</List5TextColour>\n";
        x += "<ScrollBarSkin><_Bgnd>fx/part.bmp</_Bgnd><_UpArrow>fx/part.bmp</_UpArrow><_DownArrow>fx/"
             "part.bmp</_DownArrow>"
             "<_Thumb>fx/part.bmp</_Thumb></ScrollBarSkin>\n";
        x += "<MEMORY_BAR id=\"horizontal\">fx/bar.bmp</MEMORY_BAR><MEMORY_BAR_POS>350,330</MEMORY_BAR_POS>"
             "<MEMORY_BAR_DIM>300,18</MEMORY_BAR_DIM><MemoryTextColour>0x00ABCDEF</MemoryTextColour>\n";
        x += "<ImageFrame><FrameX>0x10</FrameX><FrameY>12px</FrameY><Width> "
             "144</Width><Height>-5</Height></ImageFrame>\n";
        x += "<BANNER_PAGE><BANNER_URL>Start.html</BANNER_URL><Start_X>1</Start_X><Start_Y>2</"
             "Start_Y><Width>3</Width>"
             "<Height>4</Height></BANNER_PAGE>\n";
        x += "<RSS_BANNER><RSS_URL>http://127.0.0.1/feed</RSS_URL><RSS_POLLINTERVAL>60</RSS_POLLINTERVAL>"
             "<Start_X>5</Start_X><Start_Y>6</Start_Y><Width>7</Width><Height>8</Height></RSS_BANNER>\n";
        x += "<RSSBackColour>0x00000001</RSSBackColour><RSSFeedTextColour>0x00000002</RSSFeedTextColour>\n";
        x += "</SKIN>\n";
        return x;
    }
};

// The shipped language file with its skins list naming the fixture skin (and the default one beside it).
inline void UseFixtureSkin(std::string& language,
                           const std::string& skins = "<Skin id=\"Fixture\">Fixture.xml</Skin>")
{
    const size_t from = language.find("<Skins>");
    const size_t to = language.find("</Skins>");
    language.replace(from, to - from, "<Skins>" + skins);
}
