/*
 * Tests a download's progress window, a report dialog and a percent popup by creating the real
 * toolkit windows and reading their controls back. Calls go in through the dialog objects, and the
 * checks compare what the object has recorded with what its window shows. Tests that open a window
 * end by destroying it and calling PumpPending, because the toolkit puts off deleting a top-level
 * window until events are handled. The bar geometry is plain arithmetic and needs no window.
 */
#include "app/shell/ReportDialogs.h"

#include <wx/listctrl.h>

#include <gtest/gtest.h>

#include "app/shell/DownloadProgress.h"
#include "tests/app/shell/WxTestHelpers.h"

namespace
{

TEST(DownloadProgress, TheLabelCountsBytesAndTheBarMovesByWhatIsNew)
{
    CDownloadProgress download;
    download.Begin(1000);
    ASSERT_NE(download.Window()->GetWindow(), nullptr);
    EXPECT_EQ(download.Window()->UpperRange(), 1000);
    const struct
    {
        int bytes;
        int position;
        const char* label;
    } steps[] = {
        {300, 300, "300 of 1000 Bytes Downloaded."},
        {300, 300, "300 of 1000 Bytes Downloaded."},
        {950, 950, "950 of 1000 Bytes Downloaded."},
        // More than announced: the count goes on, the bar shows it full.
        {1200, 1200, "1200 of 1000 Bytes Downloaded."},
    };
    // All steps run on one download, and each passes the total so far, not an increase. The second
    // 300 must therefore move the bar by nothing, and 950 moves it by 650.
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.bytes);
        download.Bytes(s.bytes);
        EXPECT_EQ(download.BytesSoFar(), s.bytes);
        EXPECT_EQ(download.Window()->UpperPos(), s.position);
        EXPECT_EQ(LabelOf(*download.Window()->GetWindow(), IDC_PROGRESS_LABEL), s.label);
    }
    // A new download starts the count again.
    download.Begin(50);
    download.Bytes(20);
    EXPECT_EQ(download.Window()->UpperPos(), 20);
    download.Window()->DestroyWindow();
    PumpPending();
}

TEST(ReportDlg, KeepsTheLast33Lines)
{
    // Windows of the toolkit delete themselves when destroyed.
    auto* dialog = new CReportDlg();
    CReportDlg& report = *dialog;
    report.m_caption = "Report";
    report.m_okText = "Fine";
    // Lines added before the window exists are shown once it does.
    for (int i = 0; i < 5; ++i)
        report.AddLine("line " + std::to_string(i));
    ASSERT_TRUE(report.Create(nullptr));
    EXPECT_EQ(report.GetTitle(), "Report");
    EXPECT_EQ(LabelOf(report, wxID_OK), "Fine");
    auto* list = dynamic_cast<wxListCtrl*>(report.FindWindow(CReportDlg::LIST_ID));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetItemCount(), 5);
    for (int i = 5; i < 33; ++i)
        report.AddLine("line " + std::to_string(i));
    EXPECT_EQ(report.Lines().size(), 33u);
    EXPECT_EQ(report.Lines().front(), "line 0");
    report.AddLine("line 33");
    report.AddLine("line 34");
    EXPECT_EQ(report.Lines().size(), 33u);
    EXPECT_EQ(report.Lines().front(), "line 2");
    EXPECT_EQ(report.Lines().back(), "line 34");
    ASSERT_EQ(list->GetItemCount(), 33);
    EXPECT_EQ(list->GetItemText(0), "line 2");
    EXPECT_EQ(list->GetItemText(32), "line 34");
    report.Destroy();
    PumpPending();
}

TEST(PercentPopup, BarGeometry)
{
    // The full bar is the width less 20: for 300 that is 280, and 33 percent of it is 92.4, cut to
    // 92. Percentages outside 0 to 100 count as the nearer end, and a width of 15 gives an empty
    // bar, not a negative one.
    const struct
    {
        int width, percent;
        PercentBarRect expected;
    } cases[] = {
        {300, 0, {10, 20, 0, 24}},   {300, 50, {10, 20, 140, 24}},  {300, 100, {10, 20, 280, 24}},
        {300, 33, {10, 20, 92, 24}}, {300, 150, {10, 20, 280, 24}}, {300, -5, {10, 20, 0, 24}},
        {15, 50, {10, 20, 0, 24}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.percent);
        EXPECT_EQ(PercentBarGeometry(c.width, c.percent), c.expected);
    }
}

TEST(PercentPopup, StartsAtZeroAndKeepsThePercentage)
{
    auto* dialog = new CPercentPopup();
    CPercentPopup& popup = *dialog;
    ASSERT_TRUE(popup.Create(nullptr));
    EXPECT_EQ(popup.Percent(), 0);
    EXPECT_EQ(LabelOf(popup, wxID_CANCEL), "Cancel");
    popup.Show();
    popup.SetPercent(40);
    EXPECT_EQ(popup.Percent(), 40);
    popup.Destroy();
    PumpPending();
}

} // namespace
