#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/online/SignIn.h"
#include "app/shell/MainApp.h"
#include "app/ui/TextTable.h"
#include "platform/settings/Store.h"
#include "tests/app/devicemedia/LibrarySave.h"
#include "tests/fakes/onlinedb/OnlineDbServer.h"
#include "tests/support/TempDir.h"

// The English texts of the shipped language file.
const CTextTable& ShippedTexts();

// A user who signed in before, as the running program reads it: the account known to the fake database, and
// the profile naming that database, the account, its confirmation and the English texts.
void StoreConfirmedAccount(platform::settings::Store& profile, fakes::OnlineDbServer& server,
                           const std::string& email, const std::string& password);

// A scripted main window for the sign-in: it records what the sign-in asked and answers from the script.
class ScriptedSignInHost final : public SignInHost
{
public:
    const CTextTable& Texts() override { return ShippedTexts(); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ProgressOpen(const std::string& caption, const std::string&, int steps) override
    {
        ++progressOpen;
        progressCaptions.push_back(caption);
        EXPECT_EQ(steps, 4);
    }
    void ProgressCaption(const std::string& caption, const std::string&) override
    {
        progressCaptions.push_back(caption);
    }
    void ProgressStep() override { ++progressSteps; }
    void ProgressClose() override { ++progressClosed; }
    bool RunUserConfigFromSignIn(bool rejected) override
    {
        configRuns.push_back(rejected);
        if (configAnswers.empty())
        {
            ADD_FAILURE() << "unexpected user configuration";
            return true;
        }
        auto answer = configAnswers.front();
        configAnswers.erase(configAnswers.begin());
        return answer();
    }
    void ToggleNetDbPanelAgain() override
    {
        ++toggles;
        if (onToggle)
            onToggle();
    }
    bool RegisterDbClient() override
    {
        ++registrations;
        return registrationStarts;
    }
    void ExitProgram() override { ++exits; }
    void MarkSignedIn() override { ++marks; }

    std::vector<std::string> messages;
    std::vector<std::string> progressCaptions;
    int progressOpen = 0;
    int progressClosed = 0;
    int progressSteps = 0;
    std::vector<bool> configRuns;
    // Each user configuration takes the next answer: true when the user cancelled it.
    std::vector<std::function<bool()>> configAnswers;
    int toggles = 0;
    std::function<void()> onToggle;
    int registrations = 0;
    bool registrationStarts = true;
    int exits = 0;
    int marks = 0;
};

// A per-user configuration of the test's own with the client library registered in it, an application
// object whose server address is the fake database, and a signed-out session.
class OnlineTest : public ::testing::Test
{
protected:
    static constexpr const char* EMAIL = "player@example.test";
    static constexpr const char* PASSWORD = "secret77";

    void SetUp() override;
    void TearDown() override;

    // A user who signed in before: the stored account and its confirmation.
    void UseAccount(const std::string& email, const std::string& password);
    std::vector<fakes::DbRequest> RequestKinds() const;

    testsupport::TempDir m_dir;
    std::optional<std::string> m_oldConfig;
    fakes::OnlineDbServer m_server;
    std::unique_ptr<CMainApp> m_app;
    ScriptedSignInHost m_host;
    std::unique_ptr<COnlineSession> m_session;
    bool m_register = true;
};
