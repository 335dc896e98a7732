// main() for window tests: a real wxWidgets application on the display, the tests run from its first idle
// moment so that windows can be created, shown and pumped.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "tests/support/Desktop.h"

namespace
{

// A failed toolkit assertion fails the running test: its dialog would wait for a press that never comes.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wxWidgets assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

class TestApp final : public wxApp
{
public:
    bool OnInit() override
    {
        // Log errors must not open modal boxes in an unattended run.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxSetAssertHandler(&FailOnAssert);
        testsupport::InstallLogWriter();
        CallAfter(
            [this]
            {
                m_result = RUN_ALL_TESTS();
                ExitMainLoop();
            });
        return true;
    }
    int OnRun() override
    {
        wxApp::OnRun();
        return m_result;
    }

private:
    int m_result = 1;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    return wxEntry(argc, argv);
}
