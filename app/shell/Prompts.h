#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/UiMessage.h"

class wxDialog;
class wxMenu;
class wxPoint;
class wxWindow;

// Every message box, question, file dialog and modal run of a small dialog of the main program goes through
// this interface: the program shows them with wxWidgets, tests answer them from a script.
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // A notice with an OK button.
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // A Yes/No question with the question icon; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;

    struct FileRequest
    {
        std::string caption;
        std::filesystem::path folder;
        std::string fileName;
        // "description|pattern|description|pattern", as the program's filter texts are written.
        std::string filter;
        bool save = false;
        bool multiple = false;
    };
    // The chosen files; none when the user cancels.
    virtual std::vector<std::filesystem::path> ChooseFiles(const FileRequest& request) = 0;
    virtual std::optional<std::filesystem::path> ChooseFolder(const std::string& caption,
                                                              const std::filesystem::path& start) = 0;

    // Runs the dialog modally and gives its end code (1 OK, 2 Cancel, 5 Move).
    virtual int RunModal(wxDialog& dialog) = 0;
    // Shows a popup menu owned by `owner` at a point on the screen and gives the id of the item chosen,
    // 0 when none was.
    virtual int TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& screenPoint) = 0;
};

// The program's prompts: wxWidgets dialogs over the given parent window (none for the screen). While one is
// open no tooltip of the program shows.
class WxUserPrompts final : public UserPrompts
{
public:
    explicit WxUserPrompts(wxWindow* parent = nullptr) : m_parent(parent) {}
    void SetParent(wxWindow* parent) { m_parent = parent; }
    // Runs before each box or dialog comes up: its grab takes the pointer, and no window under the pointer
    // hears it leave.
    void SetBeforeModal(std::function<void()> beforeModal) { m_beforeModal = std::move(beforeModal); }

    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    std::vector<std::filesystem::path> ChooseFiles(const FileRequest& request) override;
    std::optional<std::filesystem::path> ChooseFolder(const std::string& caption,
                                                      const std::filesystem::path& start) override;
    int RunModal(wxDialog& dialog) override;
    int TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& screenPoint) override;

private:
    void BeforeModal() const;

    wxWindow* m_parent;
    std::function<void()> m_beforeModal;
};
