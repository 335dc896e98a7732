// The program's entry: the application object, the registration switches, then the main window.
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/log.h>

#include "app/shell/MainApp.h"

namespace
{

CMainApp* s_theApp = nullptr;

class CMainWxApp final : public wxApp
{
public:
    bool OnInit() override
    {
        // Errors are written to the standard error, never shown as boxes of the toolkit's own.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return s_theApp->InitInstance();
    }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CMainWxApp);

int main(int argc, char** argv)
{
    CMainApp theApp;
    s_theApp = &theApp;
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    theApp.SetCommandLine(commandLine);
    if (!theApp.StartComServer())
        return theApp.ExitInstance();
    // The frameless move, the shaped windows and the online panel's place beside the main window need the
    // X11 backend (through XWayland on a Wayland desktop); a backend the user chose stays.
    setenv("GDK_BACKEND", "x11", 0);
    // Options of the toolkit are not the program's; the command line has been read above.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
