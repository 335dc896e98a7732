#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"

bool CMainApp::InitInstance()
{
    LoadSettings();
    // The window toolkit owns the dialog's window; the dialog lives until the exit ends the process.
    m_mainWnd = new CMainDlg();
    m_mainWnd->DoModal();
    return true;
}
