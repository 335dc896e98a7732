// The program's entry: the application object, the registration switches, then the main window.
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
    // Options of the toolkit are not the program's; the command line has been read above.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
