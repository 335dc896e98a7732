// The operations through which the main window's parts and tests see its state.
#include "app/maindlg/MainDlg.h"

void CMainDlg::ShowInformation(const std::string& text)
{
    MessageBox(text, m_msgCaption, MessageIcon::Information);
}

bool CMainDlg::AskYesNo(const std::string& text)
{
    return Prompts().AskYesNo(text, m_msgCaption);
}

// Null while no language is loaded, so callers must test it.
std::shared_ptr<const CTextTable> CMainDlg::Texts() const
{
    return m_language ? m_language->Texts() : nullptr;
}

// An empty code is replaced in the member itself, so later readers of m_countryCode see "UK" too.
const std::string& CMainDlg::SearchCountryCode()
{
    if (m_countryCode.empty())
        m_countryCode = "UK";
    return m_countryCode;
}

// EnsureLauncher keeps a launcher set here; null makes it create one at the next use.
void CMainDlg::SetUpdaterLauncherForTesting(std::unique_ptr<UpdaterLauncher> launcher)
{
    m_updaterLauncher = std::move(launcher);
}

void CMainDlg::SetNewestReleaseForTesting(const std::string& release)
{
    m_updateCheck.m_newestRelease = release;
}
