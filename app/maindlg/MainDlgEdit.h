#pragma once

#include <memory>

#include "app/devicemedia/LibraryEdit.h"

class CMainDlg;

// The dialogs of the library and card edits, shown by the main window through its prompts.
class MainDlgEditHost final : public LibraryEditHost
{
public:
    explicit MainDlgEditHost(CMainDlg& dlg) : m_dlg(dlg) {}

    std::optional<NewFolder> AskNewFolder(const std::vector<std::string>& types, int initialPlace) override;
    std::optional<std::string> AskText(const std::string& caption, const std::string& text) override;
    std::optional<std::string> AskFileName(const std::string& caption, const std::string& name) override;
    std::optional<SaveName> AskSaveName(const SaveName& current) override;
    std::optional<std::filesystem::path> ChooseFolder(const std::string& caption,
                                                      const std::filesystem::path& start) override;

private:
    std::optional<std::string> AskLine(const std::string& caption, const std::string& text, bool selectStem);

    CMainDlg& m_dlg;
};

// The main dialog's members of the library and card edits.
struct EditMembers
{
    std::unique_ptr<MainDlgEditHost> m_host;
    std::unique_ptr<CLibraryEdit> m_core;
};
