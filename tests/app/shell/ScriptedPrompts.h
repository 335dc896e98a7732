#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/menu.h>

#include "app/shell/Prompts.h"
#include "tests/app/shell/WxTestHelpers.h"
#include "tests/support/Desktop.h"

// Answers the program's prompts from a script and records what was asked. A prompt the script has no
// answer for fails the test and is answered with No / Cancel / nothing.
class ScriptedPrompts final : public UserPrompts
{
public:
    struct Shown
    {
        std::string text;
        std::string caption;
        MessageIcon icon;
    };

    std::vector<Shown> messages;
    std::vector<Shown> questions;
    std::deque<bool> yesNoAnswers;
    std::deque<std::vector<std::filesystem::path>> fileAnswers;
    std::deque<std::optional<std::filesystem::path>> folderAnswers;
    // Each modal run takes the next handler, which answers as a user would: it fills the dialog's fields and
    // presses one of its buttons (PressButton). The run gives the end code the dialog set.
    std::deque<std::function<void(wxDialog&)>> dialogAnswers;
    std::vector<std::string> dialogTitles;
    // When set, each dialog runs modally on the display as the program runs it (its first focus, its
    // layout, real keys), and its answer runs inside that run once the dialog is on the screen.
    bool showDialogs = false;
    // Every popup menu shown, item by item (a separator as an empty label), and the item ids to choose,
    // one per menu; a menu without an answer is dismissed.
    struct MenuItemShown
    {
        std::string label;
        int id;
        bool enabled;
    };
    std::vector<std::vector<MenuItemShown>> popupMenus;
    std::vector<wxPoint> popupPoints;
    std::deque<int> menuAnswers;

    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        messages.push_back({text, caption, icon});
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override
    {
        questions.push_back({text, caption, MessageIcon::Question});
        if (yesNoAnswers.empty())
        {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::vector<std::filesystem::path> ChooseFiles(const FileRequest& request) override
    {
        if (fileAnswers.empty())
        {
            ADD_FAILURE() << "unexpected file dialog: " << request.caption;
            return {};
        }
        auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> ChooseFolder(const std::string& caption,
                                                      const std::filesystem::path& start) override
    {
        if (folderAnswers.empty())
        {
            ADD_FAILURE() << "unexpected folder dialog: " << caption;
            return std::nullopt;
        }
        auto answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }
    int RunModal(wxDialog& dialog) override
    {
        if (showDialogs)
            return RunOnScreen(dialog);
        // The dialog is initialised as a modal run would do, without showing it.
        dialog.InitDialog();
        dialogTitles.push_back(dialog.GetTitle().utf8_string());
        if (dialogAnswers.empty())
        {
            ADD_FAILURE() << "unexpected dialog: " << dialogTitles.back();
            return 2;
        }
        auto answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        dialog.SetReturnCode(0);
        answer(dialog);
        return dialog.GetReturnCode();
    }
    int RunOnScreen(wxDialog& dialog)
    {
        if (dialogAnswers.empty())
        {
            ADD_FAILURE() << "unexpected dialog";
            return 2;
        }
        auto answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        // The sizes the display gives the dialog from its show on, for a layout check among the answers.
        const testsupport::SizesOnDisplay sizes(dialog);
        dialog.CallAfter(
            [this, &dialog, answer]
            {
                dialogTitles.push_back(dialog.GetTitle().utf8_string());
                EXPECT_TRUE(testsupport::WaitUntilOnScreen(dialog)) << dialogTitles.back();
                answer(dialog);
                // A real click on a button reaches the dialog only once the display server delivers it, late
                // on a busy machine.
                if (!PumpUntil([&] { return !dialog.IsModal(); }, std::chrono::seconds(10)))
                {
                    ADD_FAILURE() << "the answer left the dialog open: " << dialogTitles.back();
                    dialog.EndModal(2);
                }
            });
        return dialog.ShowModal();
    }
    int TrackPopupMenu(wxWindow&, wxMenu& menu, const wxPoint& screenPoint) override
    {
        popupMenus.emplace_back();
        for (wxMenuItem* item : menu.GetMenuItems())
            popupMenus.back().push_back(
                {item->IsSeparator() ? std::string() : item->GetItemLabelText().utf8_string(), item->GetId(),
                 item->IsEnabled()});
        popupPoints.push_back(screenPoint);
        if (menuAnswers.empty())
            return 0;
        const int answer = menuAnswers.front();
        menuAnswers.pop_front();
        return answer;
    }
};

// A click on the window's button (or any control) with that id.
inline void PressButton(wxWindow& window, int id)
{
    wxWindow* control = window.FindWindow(id);
    ASSERT_NE(control, nullptr) << "no control " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(click);
}

// Hands every prompt on to another set of prompts; a test overrides only the prompts it runs otherwise.
class ForwardingPrompts : public UserPrompts
{
public:
    explicit ForwardingPrompts(UserPrompts& next) : m_next(next) {}

    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        m_next.ShowMessage(text, caption, icon);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override
    {
        return m_next.AskYesNo(text, caption);
    }
    std::vector<std::filesystem::path> ChooseFiles(const FileRequest& request) override
    {
        return m_next.ChooseFiles(request);
    }
    std::optional<std::filesystem::path> ChooseFolder(const std::string& caption,
                                                      const std::filesystem::path& start) override
    {
        return m_next.ChooseFolder(caption, start);
    }
    int RunModal(wxDialog& dialog) override { return m_next.RunModal(dialog); }
    int TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& at) override
    {
        return m_next.TrackPopupMenu(owner, menu, at);
    }

protected:
    UserPrompts& m_next;
};
