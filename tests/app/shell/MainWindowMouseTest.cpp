#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/WindowMouse.h"
#include "app/ui/CreditsList.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/shell/RealMenuPrompts.h"
#include "tests/app/shell/ScriptedPrompts.h"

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

    // The screen's pixels of a rectangle in screen coordinates.
    static wxImage Shot(const wxRect& rect)
    {
        wxBitmap shot(rect.GetWidth(), rect.GetHeight());
        {
            wxMemoryDC memory(shot);
            wxScreenDC screen;
            memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
        }
        return shot.ConvertToImage();
    }

    // A point of the window's background: no control over it and not cut away by the shape.
    static wxPoint FreeSpot(CMainDlg& dlg)
    {
        const CSkinBitmap& bg = dlg.Skin().m_background;
        const COLORREF key = dlg.Skin().m_transColour;
        const uint32_t keyRgb = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
        for (int y = 60; y < bg.Height() - 60; y += 8)
            for (int x = 60; x < bg.Width() - 60; x += 8)
            {
                const wxPoint screen = dlg.ClientToScreen(wxPoint(x, y));
                if (wxFindWindowAtPoint(screen) == &dlg && bg.PixelRgb(x, y) != keyRgb)
                    return screen;
            }
        ADD_FAILURE() << "no free spot on the window";
        return dlg.ClientToScreen(wxPoint(0, 0));
    }

    // A press at `from`, a move in steps by `by` with the button held, and the release.
    static void DragBy(const wxPoint& from, const wxPoint& by)
    {
        wxUIActionSimulator sim;
        sim.MouseMove(from);
        PumpPending();
        sim.MouseDown();
        PumpPending();
        for (int step = 1; step <= 4; ++step)
        {
            sim.MouseMove(from + wxPoint(by.x * step / 4, by.y * step / 4));
            PumpPending();
        }
        sim.MouseUp();
        PumpPending();
    }

    static wxPoint Centre(wxWindow& window)
    {
        const wxRect rect = window.GetScreenRect();
        return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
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
        ASSERT_TRUE(
            PumpUntil([&] { return m_prompts.popupMenus.size() > before; }, std::chrono::seconds(10)));
        ASSERT_FALSE(m_prompts.popupMenus.back().empty());
        EXPECT_EQ(CommandFromWxId(m_prompts.popupMenus.back().front().id), c.firstCommand);
    }
}

TEST_F(MainWindowMouse, ASecondQuickClickOnTheSameSpotPressesTheButtonAgain)
{
    CMainDlg& dlg = StartShipped();
    CSkinHoverButton* button = dlg.HoverButton(IDC_FILE);
    const size_t before = m_prompts.popupMenus.size();
    // Both clicks well inside the toolkit's double-click time and distance.
    const wxPoint spot = Centre(*button);
    ClickAt(spot);
    ClickAt(spot);
    EXPECT_TRUE(
        PumpUntil([&] { return m_prompts.popupMenus.size() >= before + 2; }, std::chrono::seconds(10)))
        << m_prompts.popupMenus.size() - before << " of the two clicks opened the menu";
}

// A point of the window's background as the display shows it: no control over it, not cut away by the
// shape, not under `avoid` (a popup menu's place). Searched from the bottom, far from the menus.
wxPoint FreeSpotOnDisplay(CMainDlg& dlg, const wxRect& avoid = {})
{
    const CSkinBitmap& bg = dlg.Skin().m_background;
    const COLORREF key = dlg.Skin().m_transColour;
    const uint32_t keyRgb = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
    const wxPoint origin = testsupport::ClientOriginOnDisplay(dlg);
    for (int y = bg.Height() - 60; y >= 60; y -= 8)
        for (int x = 60; x < bg.Width() - 60; x += 8)
        {
            const wxPoint client(x, y);
            bool free = bg.PixelRgb(x, y) != keyRgb && !avoid.Contains(origin + client);
            for (wxWindow* child : dlg.GetChildren())
                if (!child->IsTopLevel() && child->IsShown() && child->GetRect().Inflate(4).Contains(client))
                    free = false;
            if (free)
                return origin + client;
        }
    ADD_FAILURE() << "no free spot on the window";
    return origin;
}

// The middle of a control of the main window as the display shows it.
wxPoint CentreOnDisplay(CMainDlg& dlg, wxWindow& control)
{
    const wxRect rect = control.GetRect();
    return testsupport::ClientOriginOnDisplay(dlg) + rect.GetPosition() +
           wxPoint(rect.width / 2, rect.height / 2);
}

// The menu's place on the display, from its first item to its last, with its border.
wxRect MenuOnDisplay(wxMenu& menu)
{
    const wxRect first = testsupport::MenuItemOnDisplay(*menu.FindItemByPosition(0));
    const wxRect last = testsupport::MenuItemOnDisplay(*menu.FindItemByPosition(menu.GetMenuItemCount() - 1));
    return first.Union(last).Inflate(8);
}

// The window's place as the display has it, once it is `expected` (it comes a moment after the move).
testing::AssertionResult PlacedAt(CMainDlg& dlg, const wxPoint& expected)
{
    if (PumpUntil([&] { return testsupport::ClientOriginOnDisplay(dlg) == expected; },
                  std::chrono::seconds(10)))
        return testing::AssertionSuccess();
    const wxPoint at = testsupport::ClientOriginOnDisplay(dlg);
    return testing::AssertionFailure() << "the display has the window at " << at.x << "," << at.y << ", not "
                                       << expected.x << "," << expected.y;
}

// The ways a user shuts an open menu of the main window.
enum class Shut
{
    ClickOnAFreeSpot,
    PressOnAFreeSpotAndDrag, // the click that shuts the menu, moved with the button held
    Escape,
    EscapeWithTheButtonHeld, // a press on a free spot, which the menu takes, then Escape and a drag
    ClickOnItsButtonAgain,
    ChooseAnItem,
};

struct MenuButton
{
    int button;
    int item; // an item to choose, one that shows nothing on the display
};
constexpr MenuButton MENU_BUTTONS[] = {
    {IDC_FILE, ID_FILE_REFRESH_PC},
    {IDC_EDIT, ID_EDIT_RSS_REFRESH},
    {IDC_ADVANCED, ID_ADVANCED_CONVERT_SETTINGS_ALT},
    {IDC_HELP, ID_HELP_F1},
};

class MainWindowMenuDrag : public MainWindowMouse
{
protected:
    CMainDlg& StartWithRealMenus()
    {
        CMainDlg& dlg = StartShipped();
        dlg.SetPrompts(&m_realMenus);
        CMainDlg::SetHelpOpenerForTesting([](const std::filesystem::path&) { return true; });
        dlg.Move(0, 0);
        EXPECT_TRUE(PlacedAt(dlg, wxPoint(0, 0)));
        return dlg;
    }
    void TearDown() override
    {
        if (m_dlg)
            m_dlg->SetPrompts(&m_prompts);
        CMainDlg::SetHelpOpenerForTesting(nullptr);
        MainWindowMouse::TearDown();
    }

    // Opens the menu of `menu.button` with a real click and shuts it `way`, with the real pointer and keys.
    void OpenAndShut(CMainDlg& dlg, const MenuButton& menu, Shut way)
    {
        wxUIActionSimulator sim;
        const auto clickAt = [&](const wxPoint& at)
        {
            sim.MouseMove(at);
            sim.MouseDown();
            sim.MouseUp();
        };
        m_realMenus.whileShown = [&](wxMenu& shown)
        {
            switch (way)
            {
            case Shut::ClickOnAFreeSpot:
                clickAt(FreeSpotOnDisplay(dlg, MenuOnDisplay(shown)));
                break;
            case Shut::PressOnAFreeSpotAndDrag:
            {
                const wxPoint from = FreeSpotOnDisplay(dlg, MenuOnDisplay(shown));
                sim.MouseMove(from);
                sim.MouseDown();
                for (int step = 1; step <= 4; ++step)
                    sim.MouseMove(from + wxPoint(30 * step / 4, 30 * step / 4));
                sim.MouseUp();
                break;
            }
            case Shut::Escape:
                sim.Char(WXK_ESCAPE);
                break;
            case Shut::EscapeWithTheButtonHeld:
                sim.MouseMove(FreeSpotOnDisplay(dlg, MenuOnDisplay(shown)));
                sim.MouseDown();
                sim.Char(WXK_ESCAPE);
                break;
            case Shut::ClickOnItsButtonAgain:
                clickAt(CentreOnDisplay(dlg, *dlg.HoverButton(menu.button)));
                break;
            case Shut::ChooseAnItem:
                ClickMenuItemOnDisplay(shown, WxCommandId(menu.item));
                break;
            }
        };
        const size_t before = m_realMenus.chosen.size();
        ClickAt(CentreOnDisplay(dlg, *dlg.HoverButton(menu.button)));
        ASSERT_TRUE(PumpUntil([&] { return m_realMenus.chosen.size() > before; }, std::chrono::seconds(5)));
        EXPECT_EQ(m_realMenus.chosen.back(), way == Shut::ChooseAnItem ? WxCommandId(menu.item) : 0);
        PumpPending();
        if (way == Shut::EscapeWithTheButtonHeld)
        {
            const wxPoint from = wxGetMousePosition();
            for (int step = 1; step <= 4; ++step)
            {
                sim.MouseMove(from + wxPoint(30 * step / 4, 30 * step / 4));
                PumpPending();
            }
            sim.MouseUp();
            PumpPending();
        }
    }

    // A real drag from a free spot by `by`: the display must have the window moved by exactly that.
    void DragMoves(CMainDlg& dlg, const wxPoint& by)
    {
        const wxPoint before = testsupport::ClientOriginOnDisplay(dlg);
        DragBy(FreeSpotOnDisplay(dlg), by);
        EXPECT_TRUE(PlacedAt(dlg, before + by));
        EXPECT_FALSE(dlg.HasCapture());
    }

    RealMenuPrompts m_realMenus{m_prompts};
};

TEST_F(MainWindowMenuDrag, AfterAMenuHasBeenShutTheFirstDragMovesTheWindow)
{
    CMainDlg& dlg = StartWithRealMenus();
    // The conversion settings, chosen from Advanced, are cancelled.
    m_prompts.dialogAnswers.push_back([](wxDialog& d) { d.SetReturnCode(2); });
    const wxSize size = dlg.GetSize();
    // With no menu before.
    DragMoves(dlg, wxPoint(40, 24));
    DragMoves(dlg, wxPoint(-40, -24));

    const std::pair<const char*, Shut> ways[] = {
        {"a click on a free spot", Shut::ClickOnAFreeSpot},
        {"a press on a free spot, dragged", Shut::PressOnAFreeSpotAndDrag},
        {"Escape", Shut::Escape},
        {"Escape with the button held from a press on a free spot, dragged", Shut::EscapeWithTheButtonHeld},
        {"a second click on its button", Shut::ClickOnItsButtonAgain},
        {"a chosen item", Shut::ChooseAnItem},
    };
    int turn = 0;
    for (const MenuButton& menu : MENU_BUTTONS)
        for (const auto& [name, way] : ways)
        {
            SCOPED_TRACE(testing::Message() << "menu of button " << menu.button << ", shut by " << name);
            const wxPoint before = testsupport::ClientOriginOnDisplay(dlg);
            OpenAndShut(dlg, menu, way);
            // The press that shut the menu moved nothing, whatever the pointer did with it.
            EXPECT_EQ(testsupport::ClientOriginOnDisplay(dlg), before);
            // Back and forth, so that the window stays on the screen.
            DragMoves(dlg, turn++ % 2 == 0 ? wxPoint(40, 24) : wxPoint(-40, -24));
        }
    EXPECT_EQ(dlg.GetSize(), size);
    EXPECT_EQ(m_prompts.dialogTitles.size(), 1u);
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(MainWindowMenuDrag, AfterTwoMenusInARowTheFirstDragMovesTheWindow)
{
    CMainDlg& dlg = StartWithRealMenus();
    struct Case
    {
        const char* name;
        MenuButton first;
        Shut firstShut;
        MenuButton second;
        Shut secondShut;
    };
    const Case cases[] = {
        {"File by Escape, then Help by a click on a free spot", MENU_BUTTONS[0], Shut::Escape,
         MENU_BUTTONS[3], Shut::ClickOnAFreeSpot},
        {"Edit by its button, then Edit again by a chosen item", MENU_BUTTONS[1], Shut::ClickOnItsButtonAgain,
         MENU_BUTTONS[1], Shut::ChooseAnItem},
        {"Help by a drag, then File by Escape", MENU_BUTTONS[3], Shut::PressOnAFreeSpotAndDrag,
         MENU_BUTTONS[0], Shut::Escape},
    };
    int turn = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // After a move.
        DragMoves(dlg, turn++ % 2 == 0 ? wxPoint(40, 24) : wxPoint(-40, -24));
        const wxPoint before = testsupport::ClientOriginOnDisplay(dlg);
        OpenAndShut(dlg, c.first, c.firstShut);
        OpenAndShut(dlg, c.second, c.secondShut);
        EXPECT_EQ(testsupport::ClientOriginOnDisplay(dlg), before);
        DragMoves(dlg, turn++ % 2 == 0 ? wxPoint(40, 24) : wxPoint(-40, -24));
    }
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(MainWindowMouse, ALitButtonGoesDarkWhenThePointerLeavesItForTheBackground)
{
    CMainDlg& dlg = StartShipped();
    CSkinHoverButton* copy = dlg.HoverButton(IDC_COPY_TO_DEVICE);
    const wxPoint spot = FreeSpot(dlg);
    wxUIActionSimulator sim;
    sim.MouseMove(Centre(*copy));
    ASSERT_TRUE(PumpUntil([&] { return copy->m_hover != 0; }, std::chrono::seconds(10)));
    sim.MouseMove(spot);
    EXPECT_TRUE(PumpUntil([&] { return copy->m_hover == 0; }, std::chrono::seconds(10)));
}

// What the window shows now in a rectangle of its client area. (The screen's own copy, read through a screen
// context, keeps showing the first picture taken under this display, so the window is read.)
wxImage WindowPixels(wxWindow& window, const wxRect& rect)
{
    wxBitmap picture(rect.GetWidth(), rect.GetHeight());
    {
        wxMemoryDC memory(picture);
        wxClientDC client(&window);
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &client, rect.GetX(), rect.GetY());
    }
    return picture.ConvertToImage();
}

uint32_t RgbAt(const wxImage& image, int x, int y)
{
    return static_cast<uint32_t>(image.GetRed(x, y)) << 16 |
           static_cast<uint32_t>(image.GetGreen(x, y)) << 8 | image.GetBlue(x, y);
}

TEST_F(MainWindowMouse, TheFreeSpaceBarFollowsTheUsedShare)
{
    CMainDlg& dlg = StartShipped();
    ASSERT_TRUE(dlg.HasMedia());
    dlg.PauseDevicePollForTesting(true);
    const CSkinBitmap& background = dlg.Skin().m_background;
    // A new used share, shown as the device poll shows it; then the window's pixels of the bar once they
    // match `done`.
    auto show = [&](int used, const std::function<bool(const wxImage&)>& done)
    {
        dlg.Media().SetFreeSpaceForTesting(static_cast<std::uint64_t>(100 - used) << 10, 100 << 10);
        dlg.ShowFreeSpace();
        wxImage image;
        PumpUntil(
            [&]
            {
                image = WindowPixels(dlg, dlg.Skin().m_memoryBarRect);
                return done(image);
            },
            std::chrono::seconds(10));
        return image;
    };

    // The shipped skin's horizontal bar shows the free share from its left edge.
    ASSERT_TRUE(dlg.Skin().m_bMemoryBarHorizontal);
    const wxRect h = dlg.Skin().m_memoryBarRect;
    const CSkinBitmap& bar = dlg.Skin().m_memoryBar;
    const int row = h.height - 2; // below the text
    for (int used : {0, 25, 50, 100})
    {
        SCOPED_TRACE(used);
        const int freeWidth = h.width - h.width * used / 100;
        auto expected = [&](int x)
        {
            return x < freeWidth ? bar.PixelRgb(x + h.width - freeWidth, row)
                                 : background.PixelRgb(h.x + x, h.y + row);
        };
        const int columns[] = {1, freeWidth - 1, freeWidth, h.width - 2};
        auto matches = [&](const wxImage& image)
        {
            for (int x : columns)
                if (x >= 0 && x < h.width && RgbAt(image, x, row) != expected(x))
                    return false;
            return true;
        };
        const wxImage image = show(used, matches);
        for (int x : columns)
        {
            if (x < 0 || x >= h.width)
                continue;
            SCOPED_TRACE(x);
            EXPECT_EQ(RgbAt(image, x, row), expected(x));
        }
    }

    // A vertical bar fills from the bottom with the lower part of its picture.
    dlg.SkinForTesting().m_bMemoryBarHorizontal = false;
    dlg.SkinForTesting().m_memoryBarRect = wxRect(320, 115, 18, 100);
    dlg.Refresh();
    BmpSpec spec;
    spec.width = 18;
    spec.height = 100;
    spec.pixel = [](int, int y) { return y < 50 ? 0x00FF00u : 0x0000FFu; };
    const std::vector<uint8_t> bytes = MakeBmp(spec);
    ASSERT_TRUE(dlg.SkinForTesting().m_memoryBar.LoadFromMemory(bytes.data(), bytes.size()));
    for (int used : {0, 25, 50, 100})
    {
        SCOPED_TRACE(used);
        const int top = 100 - used;
        auto expected = [&](int y)
        { return y < top ? background.PixelRgb(329, 115 + y) : (y < 50 ? 0x00FF00u : 0x0000FFu); };
        const int rows[] = {0, 24, 25, 49, 50, 74, 75, 99};
        auto matches = [&](const wxImage& image)
        {
            for (int y : rows)
                if (RgbAt(image, 9, y) != expected(y))
                    return false;
            return true;
        };
        const wxImage image = show(used, matches);
        for (int y : rows)
        {
            SCOPED_TRACE(y);
            EXPECT_EQ(RgbAt(image, 9, y), expected(y));
        }
    }
}

// In the tray the device poll goes on and finds a card put in, but draws nothing onto the window; back on the
// screen, the window shows the card's free space.
TEST_F(MainWindowMouse, InTheTrayThePollFindsTheCardAndTheBarIsDrawnOnceTheWindowIsBack)
{
    const std::filesystem::path none = m_temp / "fixed";
    const std::filesystem::path card = m_temp / "card";
    std::filesystem::create_directories(none);
    for (const char* folder : {"MUSIC", "PHOTO", "VIDEO"})
        std::filesystem::create_directories(card / "WiiGaldric" / folder);
    const std::vector<platform::fs::DriveRoot> noCard{{none, platform::fs::DriveKind::Fixed}};
    const std::vector<platform::fs::DriveRoot> withCard{{card, platform::fs::DriveKind::Removable}};
    const std::string cardFolder = card.string() + "/WiiGaldric/";
    platform::fs::SetDriveRoots(noCard);
    CMainDlg& dlg = StartShipped();
    ASSERT_TRUE(dlg.HasMedia());
    ASSERT_TRUE(dlg.Skin().m_bMemoryBarHorizontal);
    const wxRect h = dlg.Skin().m_memoryBarRect;
    const int row = h.height - 2; // below the text
    // The bar's first column: the background without a card (nothing free), the bar's picture once the card's
    // free share is drawn.
    auto noCardBarShown = [&]
    { return RgbAt(WindowPixels(dlg, h), 1, row) == dlg.Skin().m_background.PixelRgb(h.x + 1, h.y + row); };
    auto cardBarShown = [&]
    {
        const int freeWidth = h.width - h.width * ClampUsedShare(dlg.Media().UsedShare()) / 100;
        return freeWidth > 1 && RgbAt(WindowPixels(dlg, h), 1, row) ==
                                    dlg.Skin().m_memoryBar.PixelRgb(1 + h.width - freeWidth, row);
    };

    struct Way
    {
        const char* name;
        int toTray;
        int back;
    };
    const Way ways[] = {
        {"the minimise button, the tray's Restore", IDC_MINIMIZE, ID_TRAY_RESTORE},
        {"the tray's Minimise, Restore's twin", ID_TRAY_MINIMIZE, ID_TRAY_RESTORE_TWIN},
        {"the File menu's Minimise, the tray's Restore", ID_MENU_MINIMIZE, ID_TRAY_RESTORE},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        platform::fs::SetDriveRoots(noCard);
        ASSERT_TRUE(PumpUntil([&] { return dlg.CurrentDevice().Folder().empty(); }, std::chrono::seconds(5)));
        ASSERT_TRUE(PumpUntil(noCardBarShown, std::chrono::seconds(5)));

        dlg.SendCommand(way.toTray);
        PumpPending();
        const int draws = dlg.FreeSpaceDrawsForTesting();
        platform::fs::SetDriveRoots(withCard);
        // The poll's own timer finds the card.
        ASSERT_TRUE(
            PumpUntil([&] { return dlg.CurrentDevice().Folder() == cardFolder; }, std::chrono::seconds(5)));
        EXPECT_EQ(dlg.FreeSpaceDrawsForTesting(), draws);

        dlg.SendCommand(way.back);
        EXPECT_TRUE(PumpUntil(cardBarShown, std::chrono::seconds(5)));
        EXPECT_GT(dlg.FreeSpaceDrawsForTesting(), draws);
    }
    EXPECT_TRUE(m_prompts.messages.empty());
}

// Prompts that run dialogs for real (the credits popup is shown and clicked), the rest from the script.
class RealModalPrompts final : public ForwardingPrompts
{
public:
    explicit RealModalPrompts(ScriptedPrompts& script) : ForwardingPrompts(script), m_script(script) {}
    std::function<void(wxDialog&)> whileShown;
    std::vector<int> endCodes;

    int RunModal(wxDialog& dialog) override
    {
        endCodes.push_back(
            RunModalWith(dialog,
                         [&]
                         {
                             whileShown(dialog);
                             // A failed check must not leave the popup open.
                             if (!PumpUntil([&] { return !dialog.IsModal(); }, std::chrono::seconds(10)))
                                 dialog.EndModal(wxID_ABORT);
                         }));
        return endCodes.back();
    }

private:
    ScriptedPrompts& m_script;
};

TEST_F(MainWindowMouse, HelpAboutOpensTheCreditsTheyScrollAndAClickClosesThem)
{
    CMainDlg& dlg = StartShipped();
    RealModalPrompts prompts(m_prompts);
    dlg.SetPrompts(&prompts);
    CCreditsDlg& credits = dlg.Credits();
    std::vector<int> firstYs;
    prompts.whileShown = [&](wxDialog& popup)
    {
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown(); }, std::chrono::seconds(10)));
        EXPECT_EQ(credits.Window(), &popup);
        // The about picture's size and shape; the lines with the application's name on the second.
        EXPECT_EQ(popup.GetSize(), wxSize(credits.Background()->Width(), credits.Background()->Height()));
        // Pure red is cut away (the picture's corners), the rest is the window.
        const wxRegion* shape = credits.Background()->GetRegion();
        EXPECT_EQ(shape->Contains(0, 0), wxOutRegion);
        EXPECT_EQ(shape->Contains(popup.GetSize().x / 2, popup.GetSize().y / 2), wxInRegion);
        // The main window's timers go on meanwhile.
        EXPECT_TRUE(dlg.DevicePollTimer().IsRunning());
        ASSERT_GE(credits.Scroll().Lines().size(), 2u);
        EXPECT_EQ(credits.Scroll().Lines()[1], dlg.MessageCaption() + " 1.0.9.1");
        auto* list = dynamic_cast<CCreditsList*>(popup.FindWindow(CCreditsList::ID));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetPosition(), wxPoint(40, 260));
        // The timer repaints the list, and each paint raises the lines.
        ASSERT_TRUE(PumpUntil([&] { return list->Paints() >= 3; }, std::chrono::seconds(5)));
        const std::vector<CreditsScroll::Record> records = credits.Scroll().Records();
        ASSERT_FALSE(records.empty());
        firstYs.push_back(records.front().y);
        EXPECT_LT(records.front().y, list->GetClientSize().GetHeight());
        ClickAt(popup.ClientToScreen(wxPoint(popup.GetSize().x / 2, 100)));
    };
    m_prompts.menuAnswers.push_back(WxCommandId(ID_HELP_ABOUT));
    ClickAt(Centre(*dlg.HoverButton(IDC_HELP)));
    EXPECT_EQ(prompts.endCodes, std::vector<int>{wxID_OK});
    EXPECT_EQ(credits.Window(), nullptr);

    // Again: the lines go on from where they stopped, and a click on the list closes the popup too.
    prompts.whileShown = [&](wxDialog& popup)
    {
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown(); }, std::chrono::seconds(10)));
        auto* list = dynamic_cast<CCreditsList*>(popup.FindWindow(CCreditsList::ID));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return list->Paints() >= 1; }, std::chrono::seconds(5)));
        EXPECT_LT(credits.Scroll().Records().front().y, firstYs.front());
        ClickAt(Centre(*list));
    };
    dlg.SendCommand(ID_HELP_ABOUT);
    EXPECT_EQ(prompts.endCodes, (std::vector<int>{wxID_OK, wxID_OK}));
    dlg.SetPrompts(&m_prompts);
}

// A desktop's bar along an edge of the screen: the popup centres on what is left, the work area.
TEST_F(MainWindowMouse, TheCreditsCentreOnTheScreensWorkArea)
{
    CMainDlg& dlg = StartShipped();
    RealModalPrompts prompts(m_prompts);
    dlg.SetPrompts(&prompts);
    using Edge = testsupport::ReservedScreenEdge::Edge;
    struct Case
    {
        const char* name;
        Edge edge;
        int size;
    };
    const Case cases[] = {{"a bar on the left", Edge::Left, 160}, {"a bar at the top", Edge::Top, 90}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const testsupport::ReservedScreenEdge bar(c.edge, c.size);
        ASSERT_TRUE(bar.Ready());
        const wxRect area = testsupport::WorkAreaOnDisplay();
        wxRect shown;
        prompts.whileShown = [&](wxDialog& popup)
        {
            ASSERT_TRUE(testsupport::WaitUntilOnScreen(popup));
            shown = wxRect(testsupport::ClientOriginOnDisplay(popup), popup.GetSize());
            popup.EndModal(wxID_OK);
        };
        dlg.SendCommand(ID_HELP_ABOUT);
        ASSERT_FALSE(shown.IsEmpty());
        EXPECT_NEAR(shown.x - area.x, area.GetRight() - shown.GetRight(), 1)
            << shown.x << " in " << area.x << ".." << area.GetRight();
        EXPECT_NEAR(shown.y - area.y, area.GetBottom() - shown.GetBottom(), 1)
            << shown.y << " in " << area.y << ".." << area.GetBottom();
    }
    dlg.SetPrompts(&m_prompts);
}

TEST_F(MainWindowMouse, EscClosesTheCreditsAsACancel)
{
    CMainDlg& dlg = StartShipped();
    RealModalPrompts prompts(m_prompts);
    dlg.SetPrompts(&prompts);
    prompts.whileShown = [&](wxDialog& popup)
    {
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown() && popup.IsActive(); }, std::chrono::seconds(10)));
        wxUIActionSimulator().Char(WXK_ESCAPE);
    };
    m_prompts.menuAnswers.push_back(WxCommandId(ID_HELP_ABOUT));
    ClickAt(Centre(*dlg.HoverButton(IDC_HELP)));
    EXPECT_EQ(prompts.endCodes, std::vector<int>{wxID_CANCEL});
    EXPECT_EQ(dlg.Credits().Window(), nullptr);
    dlg.SetPrompts(&m_prompts);
}

TEST_F(MainWindowMouse, WithoutTheAboutPictureThePopupIsPlainAndStillCloses)
{
    CMainDlg& dlg = StartShipped();
    std::filesystem::remove(DataFolder() / "LiteData" / "About.bmp");
    RealModalPrompts prompts(m_prompts);
    dlg.SetPrompts(&prompts);
    // One credit line only: shown as it is.
    dlg.LanguageForTesting().m_creditLines = {"Only line"};
    prompts.whileShown = [&](wxDialog& popup)
    {
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown(); }, std::chrono::seconds(10)));
        EXPECT_GT(popup.GetSize().x, 100);
        EXPECT_GT(popup.GetSize().y, 40);
        EXPECT_EQ(dlg.Credits().Scroll().Lines(), std::vector<std::string>{"Only line"});
        ClickAt(Centre(popup));
    };
    dlg.SendCommand(ID_HELP_ABOUT);
    EXPECT_EQ(prompts.endCodes, std::vector<int>{wxID_OK});
    dlg.SetPrompts(&m_prompts);
}

TEST_F(MainWindowMouse, HelpAndF1OpenTheHelpFileWhenThereIsOne)
{
    CMainDlg& dlg = StartShipped();
    // Without the shipped page there is nothing to open.
    std::filesystem::remove_all(DataFolder() / "Help");
    std::vector<std::filesystem::path> opened;
    CMainDlg::SetHelpOpenerForTesting(
        [&](const std::filesystem::path& page)
        {
            opened.push_back(page);
            return true;
        });
    dlg.SendCommand(ID_HELP_F1);
    SendKey(dlg, WXK_F1);
    EXPECT_TRUE(opened.empty());

    std::filesystem::create_directories(DataFolder() / "Help");
    testsupport::WriteFile(DataFolder() / "Help" / "index.html", "<html></html>");
    dlg.SendCommand(ID_HELP_F1);
    SendKey(dlg, WXK_F1);
    CMainDlg::SetHelpOpenerForTesting(nullptr);
    EXPECT_EQ(opened, std::vector<std::filesystem::path>(2, DataFolder() / "Help" / "index.html"));
}

} // namespace
