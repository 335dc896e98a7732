/*
 * Shows message boxes, questions, file and folder choosers and ready-made dialogs through
 * wxWidgets, and turns the toolkit's answers into plain results. The modal methods share one
 * order: the dialog exists first, BeforeModal runs the caller's hook, a CToolTipsHidden is held,
 * and then ShowModal blocks until the user answers. The popup menu uses neither the hook nor the
 * tooltip guard.
 */
#include "app/shell/Prompts.h"

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "app/ui/ToolTips.h"

namespace
{

wxString Wx(const std::string& text)
{
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so text in another
    // encoding would show as blank.
    return wxString::FromUTF8(text);
}

} // namespace

void WxUserPrompts::BeforeModal() const
{
    // Calling an empty std::function throws, so a hook that was never set is skipped.
    if (m_beforeModal)
        m_beforeModal();
}

void WxUserPrompts::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon)
{
    long style = wxOK | wxCENTRE;
    switch (icon)
    {
    case MessageIcon::Information:
        style |= wxICON_INFORMATION;
        break;
    case MessageIcon::Question:
        style |= wxICON_QUESTION;
        break;
    case MessageIcon::Error:
        style |= wxICON_ERROR;
        break;
    }
    wxMessageDialog dialog(m_parent, Wx(text), Wx(caption), style);
    BeforeModal();
    // Must be a named local: a temporary would be gone before ShowModal starts.
    const CToolTipsHidden hidden;
    dialog.ShowModal();
}

bool WxUserPrompts::AskYesNo(const std::string& text, const std::string& caption)
{
    wxMessageDialog dialog(m_parent, Wx(text), Wx(caption), wxYES_NO | wxICON_QUESTION | wxCENTRE);
    BeforeModal();
    const CToolTipsHidden hidden;
    // Closing the box without an answer counts as No.
    return dialog.ShowModal() == wxID_YES;
}

std::vector<std::filesystem::path> WxUserPrompts::ChooseFiles(const FileRequest& request)
{
    long style = request.save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // wxFD_MULTIPLE only goes with open dialogs, so a save request drops it.
    if (request.multiple && !request.save)
        style |= wxFD_MULTIPLE;
    std::string filter = request.filter;
    // The program's filters end with "|"; wxWidgets wants none after the last pattern.
    while (!filter.empty() && filter.back() == '|')
        filter.pop_back();
    wxFileDialog dialog(m_parent, Wx(request.caption), wxString(request.folder.native()),
                        Wx(request.fileName),
                        filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : Wx(filter), style);
    std::vector<std::filesystem::path> chosen;
    BeforeModal();
    const CToolTipsHidden hidden;
    if (dialog.ShowModal() != wxID_OK)
        return chosen;
    wxArrayString paths;
    // Tests the style, not request.multiple, because a save request may have lost the flag above;
    // GetPath is not meant for a multiple-choice dialog.
    if (style & wxFD_MULTIPLE)
        dialog.GetPaths(paths);
    else
        paths.Add(dialog.GetPath());
    for (const wxString& p : paths)
        chosen.emplace_back(p.utf8_string());
    return chosen;
}

std::optional<std::filesystem::path> WxUserPrompts::ChooseFolder(const std::string& caption,
                                                                 const std::filesystem::path& start)
{
    wxDirDialog dialog(m_parent, Wx(caption), wxString(start.native()),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    BeforeModal();
    const CToolTipsHidden hidden;
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return std::filesystem::path(dialog.GetPath().utf8_string());
}

int WxUserPrompts::RunModal(wxDialog& dialog)
{
    BeforeModal();
    const CToolTipsHidden hidden;
    return dialog.ShowModal();
}

int WxUserPrompts::TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& screenPoint)
{
    // The toolkit wants the point relative to the owner's client area, while callers give it
    // relative to the screen.
    const int id = owner.GetPopupMenuSelectionFromUser(menu, owner.ScreenToClient(screenPoint));
    // Since 0 stands for no choice, a menu item must not use 0 as its id.
    return id == wxID_NONE ? 0 : id;
}
