// The start-up benchmark's baseline: a minimal dialog program that links the window toolkit and nothing of
// the program's own, started by bench_startup as a process of its own.
//
//   bench_minimal_dialog <start ns> <report fd> <idle seconds>
#include <cstdio>

#include <wx/app.h>
#include <wx/log.h>

#include "bench/StartupChild.h"

namespace
{

class MinimalApp final : public wxApp
{
public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        startupbench::ShowMinimalDialog();
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!startupbench::ReadChildOptions(argc, argv, 1))
    {
        std::fputs("usage: bench_minimal_dialog <start ns> <report fd> <idle seconds>\n", stderr);
        return 2;
    }
    wxApp::SetInstance(new MinimalApp());
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
