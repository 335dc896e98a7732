#include "media/ripper/RipwellApp.h"

#include <cstdio>

#include "platform/http/Http.h"

namespace
{

// The text of the library's string resource 101.
constexpr const char* SOCKETS_FAILED = "Windows sockets initialization failed.";

} // namespace

CRipwellApp::CRipwellApp()
{
    InitInstance();
}

CRipwellApp::~CRipwellApp()
{
    ExitInstance();
}

bool CRipwellApp::InitInstance()
{
    if (platform::http::Session::Open(""))
        return true;
    // A library has no window to show this in; the program's standard error is where it can go.
    std::fprintf(stderr, "%s\n", SOCKETS_FAILED);
    return false;
}

int CRipwellApp::ExitInstance()
{
    return 0;
}

// The one application object, made when the library is loaded.
static CRipwellApp theApp;
