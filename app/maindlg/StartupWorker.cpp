#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/online/WiiListUpdate.h"
#include "app/shell/MainApp.h"
#include "platform/com/Runtime.h"

namespace
{

bool& StartupUpdateRuns()
{
    static bool s_runs = true;
    return s_runs;
}

} // namespace

void CRollout::SetStartupUpdateForTesting(bool run)
{
    StartupUpdateRuns() = run;
}

void CRollout::StartWiiListUpdate()
{
    if (!StartupUpdateRuns())
        return;
    CMainApp& app = GetApp();
    // Without an account there is nothing to sign in with: the list on disk stays in use.
    if (app.m_email.empty() || !m_mainDlg.HasMedia())
        return;
    m_startupBusy = true;
    const std::string initDoc = BuildInitXml(app.m_productId, app.m_email);
    const std::string signinDoc = BuildSigninXml(AccountSigninFacts(app));
    const std::string serverUrl = app.GetServerUrl();
    const std::string productId = app.m_productId;
    const std::string storedDate = m_mainDlg.Media().LastRomUpdate();
    const std::string text = m_mainDlg.Text(TextKey::WiiSavesListUpdating);
    CCancelProgressDlg* progress = &m_mainDlg.Progress();
    std::shared_ptr<PanelMailbox> mailbox = m_mailbox;
    m_mainDlg.Workers().Start(
        [=](std::stop_token)
        {
            // The progress functions reach the window through its own thread.
            progress->SetCaption(text);
            progress->SetLabelText(text);
            progress->SetStatusText(text);
            ProgressBegin(progress, 1);
            ProgressStep(progress, 0);

            platform::com::InitScope com;
            WiiListCheck check;
            {
                platform::com::ComPtr<ILink5> link;
                const platform::com::HRESULT hr = platform::com::CreateInstance(CLSID_Link5, link);
                if (platform::com::FAILED(hr) || !link)
                {
                    check.failed = true;
                    check.code = hr;
                }
                else
                {
                    check = CheckWiiGameList(*link, initDoc, signinDoc, serverUrl, storedDate, productId,
                                             [progress](int percent) { ProgressStep(progress, percent); });
                }
            }
            progress->DestroyWindow();
            SearchReply reply;
            if (!check.failed)
            {
                reply.wiiList = std::move(check.download);
                reply.wiiListDate = check.romDate;
                reply.reloadWiiList = check.reloadLocal || !reply.wiiList;
            }
            // The release is known whenever the search answered, also when the list's part ended early.
            reply.newestRelease = check.newestRelease;
            mailbox->Post(check.code, 1, std::move(reply));
        });
}

void CRollout::InstallWiiList(const SearchReply& reply)
{
    if (!m_mainDlg.HasMedia())
        return;
    if (reply.wiiList)
    {
        // Only a download that reads as a game list replaces the file; only then is its date kept.
        bool written = false;
        m_mainDlg.Media().ReplaceWiiGameList(*reply.wiiList, &written);
        if (written)
            GetApp().WriteProfileString(PROFILE_SECTION, "LastUpdateFromROM", reply.wiiListDate);
        return;
    }
    if (reply.reloadWiiList)
        m_mainDlg.LoadWiiGameList();
}
