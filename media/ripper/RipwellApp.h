#pragma once

// The library's start-up: the network library the CDDB look-ups use is started once, when the library
// is loaded, before any look-up thread exists.
class CRipwellApp
{
public:
    CRipwellApp();
    ~CRipwellApp();
    CRipwellApp(const CRipwellApp&) = delete;
    CRipwellApp& operator=(const CRipwellApp&) = delete;

    // False when the network library cannot be started; look-ups then fail as unanswered queries.
    bool InitInstance();
    int ExitInstance();
};
