/*
 * Runs one dialog through three update checks in turn: setting absent, offer declined, offer
 * accepted. The launcher's calls collect in one shared list, so each stage builds on the state
 * left before.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/shell/RecordingLauncher.h"

namespace
{

using MainDlgUpdateTest = MainDlgFixture;

} // namespace

TEST_F(MainDlgUpdateTest, StoredSwitchDecidesWhetherTheDialogOffersTheUpdate)
{
    CopyShippedData();
    CMainDlg& dlg = Start();
    std::vector<std::string> events;
    dlg.SetUpdaterLauncherForTesting(std::make_unique<RecordingLauncher>(events));
    dlg.SetNewestReleaseForTesting("1092");
    dlg.CheckForUpdate();
    EXPECT_TRUE(m_prompts.questions.empty()) << "AutoUpdate absent: nothing offered";

    Profile().WriteProfileInt("Quillet", "AutoUpdate", 1);
    // Answers are used up in order: No goes to the next check, Yes to the one after it.
    m_prompts.yesNoAnswers = {false, true};
    dlg.CheckForUpdate();
    // Must stop the test on failure, because the next lines index the first question.
    ASSERT_EQ(m_prompts.questions.size(), 1u);
    EXPECT_EQ(m_prompts.questions[0].text, dlg.Text(TextKey::AutomaticUpdateRun));
    EXPECT_EQ(m_prompts.questions[0].caption, dlg.MessageCaption());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(m_exitCodes.empty()) << "No keeps the program running";

    dlg.CheckForUpdate();
    // Compares the whole list in order, so a launcher call left over from an earlier check would
    // fail here too; 1092 is the release set above.
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "create", "get " + DataFolder().string() + " 7406 upgrade.msp 1092 7 window", "release"}));
    EXPECT_EQ(m_exitCodes, std::vector<int>{0}) << "the program closes for the patch";
}
