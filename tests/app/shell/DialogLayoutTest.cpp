// The dialogs the running main window opens, on the display with the shipped texts: each control as large
// as its text, inside the dialog, and no complaint of the toolkit while they open.
#include <string>
#include <vector>

#include "app/shell/CommandIds.h"
#include "app/shell/MainCommands.h"
#include "app/shell/MainDlg.h"
#include "app/shell/SmallDialogs.h"
#include "platform/fs/Drives.h"
#include "tests/app/shell/DialogLayout.h"
#include "tests/app/shell/MainDlgFixture.h"

namespace
{

class DialogLayout : public MainDlgFixture
{
};

} // namespace

TEST_F(DialogLayout, EachDialogOfTheMainWindowFitsItsTexts)
{
    // A removable drive, so that Format asks for one.
    const std::filesystem::path card = m_temp / "card";
    std::filesystem::create_directories(card);
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{{card, platform::fs::DriveKind::Removable}});
    CopyShippedData();
    CMainDlg& dlg = Start();
    ASSERT_TRUE(m_exitCodes.empty());

    struct Case
    {
        const char* name;
        int command;
    };
    const Case cases[] = {
        {"user configuration", ID_ADVANCED_USER_CONFIG},
        {"video settings", ID_ADVANCED_CONVERT_SETTINGS},
        {"the drive to format", ID_ADVANCED_FORMAT},
        {"new group", ID_FILE_CREATE_FOLDER},
        {"feed address", ID_EDIT_RSS_URL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = m_prompts.dialogTitles.size();
        m_prompts.dialogAnswers.push_back(
            [](wxDialog& dialog)
            {
                ExpectLaidOutForItsTexts(dialog);
                PressButton(dialog, IDCANCEL);
            });
        dlg.SendCommand(c.command);
        EXPECT_TRUE(PumpUntil([&] { return m_prompts.dialogTitles.size() > before; }, std::chrono::seconds(5)));
        m_prompts.dialogAnswers.clear();
        PumpPending();
    }
}
