/*
 * Checks that a dialog's tooltips reach a child control by its id only once Create has supplied
 * the window to search, and that the plain variant answers true to the calls made here while
 * leaving the window without a tooltip.
 */
#include "app/ui/ToolTips.h"

#include <wx/frame.h>
#include <wx/tooltip.h>

#include <gtest/gtest.h>

namespace
{

TEST(DlgToolTip, RegistersTheTipOnTheControlWithThatId)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tips");
    auto* button = new wxWindow(frame, 1001);
    CDlgToolTip tips;
    EXPECT_FALSE(tips.AddItemTool(1001, "before Create"));
    tips.Create(frame);
    EXPECT_TRUE(tips.AddItemTool(1001, "Copy to the card"));
    ASSERT_NE(button->GetToolTip(), nullptr);
    EXPECT_EQ(button->GetToolTipText(), "Copy to the card");
    // An id without a control registers nothing.
    EXPECT_FALSE(tips.AddItemTool(4242, "nobody"));
    // The frame is the button's parent, so destroying it takes the button along.
    frame->Destroy();
}

TEST(PlainToolTip, AcceptsEveryToolAndShowsNothing)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "plain");
    CPlainToolTip tips;
    EXPECT_TRUE(tips.AddTool(frame, "text"));
    EXPECT_TRUE(tips.AddTool(frame, "text", {0, 0, 10, 10}, 7));
    EXPECT_TRUE(tips.AddTool(frame, 61446u));
    EXPECT_TRUE(tips.AddTool(frame, 61446u, {0, 0, 10, 10}, 7));
    EXPECT_EQ(frame->GetToolTip(), nullptr);
    frame->Destroy();
}

} // namespace
