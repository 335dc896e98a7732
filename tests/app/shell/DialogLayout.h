#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tests/app/shell/WxTestHelpers.h"
#include "tests/support/Desktop.h"

// Opens the dialog on the display, as its modal run would, and checks it against its texts in its font:
// every control's text fits it (a drop-down as wide as its longest entry; a field or list at least as high as
// the toolkit draws it), every control lies inside the dialog, no empty band is left below the last control,
// and the toolkit complained of nothing. The dialog must also have come on screen at its final size: the
// display gives it no other size from its map on (where the check shows it itself, or its opener watched its
// show, as ScriptedPrompts does). The dialog is hidden again afterwards. Not to be called from inside a yield
// (a pointer click's events): the toolkit does not yield again there, so the dialog would never come on
// screen.
inline void ExpectLaidOutForItsTexts(wxDialog& dialog)
{
    SCOPED_TRACE(dialog.GetTitle().utf8_string());
    const testsupport::ToolkitComplaints complaints;
    std::optional<testsupport::SizesOnDisplay> ownSizes;
    const testsupport::SizesOnDisplay* sizes = testsupport::SizesOnDisplay::Of(dialog);
    if (!dialog.IsShown())
    {
        sizes = &ownSizes.emplace(dialog);
        dialog.Show();
    }
    ASSERT_TRUE(testsupport::WaitUntilOnScreen(dialog));
    const auto holdsEveryControl = [&]
    {
        const wxRect client(dialog.GetClientSize());
        for (wxWindow* control : dialog.GetChildren())
            if (!control->IsTopLevel() && control->IsShown() && !client.Contains(control->GetRect()))
                return false;
        return true;
    };
    // The toolkit's size of the dialog follows the window manager's answers, which come late on a busy
    // machine; the checks below say what is wrong when it never holds.
    PumpUntil(
        [&]
        {
            return holdsEveryControl() &&
                   (!sizes || (!sizes->FromTheMapOn().empty() &&
                               sizes->FromTheMapOn().back() == dialog.GetClientSize()));
        },
        std::chrono::seconds(20));

    const wxRect client(dialog.GetClientSize());
    int lowest = 0;
    for (wxWindow* control : dialog.GetChildren())
    {
        if (control->IsTopLevel() || !control->IsShown())
            continue;
        const wxRect rect = control->GetRect();
        const wxSize best = control->GetBestSize();
        SCOPED_TRACE("control " + std::to_string(control->GetId()) + " \"" +
                     control->GetLabel().utf8_string() + "\"");
        const bool labelled = dynamic_cast<wxStaticText*>(control) || dynamic_cast<wxCheckBox*>(control) ||
                              dynamic_cast<wxRadioButton*>(control) || dynamic_cast<wxButton*>(control) ||
                              dynamic_cast<wxStaticBox*>(control);
        if (labelled && !control->GetLabel().empty())
        {
            EXPECT_GE(rect.width, best.x);
        }
        // A drop-down shows its longest entry whole.
        if (auto* choice = dynamic_cast<wxChoice*>(control); choice && choice->GetCount() > 0)
        {
            EXPECT_GE(rect.width, best.x) << "entries of a drop-down " << rect.width << " wide";
        }
        // A one-line field as high as the toolkit draws it at the least: wx's estimate of it changes with
        // the dialog's state.
        if (auto* field = dynamic_cast<wxTextCtrl*>(control); field && field->IsSingleLine())
        {
            EXPECT_GE(rect.height, testsupport::LeastHeightDrawn(*field));
        }
        else if (!dynamic_cast<wxStaticBox*>(control))
        {
            EXPECT_GE(rect.height, best.y);
        }
        EXPECT_TRUE(client.Contains(rect)) << rect.x << "," << rect.y << " " << rect.width << "x"
                                           << rect.height << " in " << client.width << "x" << client.height;
        lowest = std::max(lowest, rect.GetBottom());
    }
    EXPECT_LE(client.height - lowest, dialog.ConvertDialogToPixels(wxSize(0, 20)).y)
        << "an empty band below the last control";
    EXPECT_EQ(complaints.Messages(), std::vector<std::string>());
    if (sizes)
    {
        const auto text = [](const wxSize& size)
        { return std::to_string(size.x) + "x" + std::to_string(size.y); };
        std::vector<std::string> given;
        for (const wxSize& size : sizes->FromTheMapOn())
            given.push_back(text(size));
        EXPECT_EQ(given, std::vector<std::string>{text(dialog.GetClientSize())})
            << "the sizes the display gave the dialog from its map on";
    }
    dialog.Hide();
}
