/*
 * Runs the edits of both lists: deleting, creating folders, renaming, backing up and moving rows.
 * The commands go through RunEdit(), which asks EditAllowed(), holds the operation flag and hands
 * over the edit core that LibraryEdit() builds on first use. The core asks its questions through
 * MainDlgEditHost, whose methods open a modal dialog and return nothing when it is cancelled. The
 * flag is m_copyingToDevice, shared with the copy commands, so edits and copies to the device keep
 * each other out.
 */
#include "app/maindlg/MainDlgEdit.h"

#include <wx/gdicmn.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/ProgressDlg.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/SubListCtrl.h"

namespace
{

// Holds the operation guard for the length of one edit, so no copy or other edit starts inside it.
class EditRunning final
{
public:
    // Sets the flag whatever it held, so EditAllowed() has to be asked first.
    explicit EditRunning(std::atomic<bool>& flag) : m_flag(flag) { m_flag = true; }
    ~EditRunning() { m_flag = false; }
    // A copy of the guard would clear the flag while the edit still runs.
    EditRunning(const EditRunning&) = delete;
    EditRunning& operator=(const EditRunning&) = delete;

private:
    std::atomic<bool>& m_flag;
};

} // namespace

// The dialogs of the edits.

std::optional<LibraryEditHost::NewFolder> MainDlgEditHost::AskNewFolder(const std::vector<std::string>& types,
                                                                        int initialPlace)
{
    CNewFolderDlg dialog(&m_dlg);
    dialog.m_caption = m_dlg.Text(TextKey::CreatePSPSavesGroup_Title);
    dialog.m_folderLabel = m_dlg.Text(TextKey::SaveFolderLabel);
    dialog.m_typeLabel = m_dlg.Text(TextKey::SavesMediaType);
    dialog.m_locationLabel = m_dlg.Text(TextKey::SavesWindowLocationLabel);
    dialog.m_okText = m_dlg.Text(TextKey::CreatePSPSavesGroup_OKCaption);
    dialog.m_cancelText = m_dlg.Text(TextKey::CreatePSPSavesGroup_CancelCaption);
    dialog.m_typeNames = types;
    // The place in this array is the location number: 0 for the PC, 1 for the memory stick.
    dialog.m_locationNames[0] = m_dlg.Text(TextKey::CreatesFolderPCSaves);
    dialog.m_locationNames[1] = m_dlg.Text(TextKey::CreateMemoryStick);
    dialog.m_locationIndex = initialPlace;
    if (m_dlg.Prompts().RunModal(dialog) != IDOK)
        return std::nullopt;
    // The location is brought down to 0 or 1: an index other than 1, such as -1 for no choice,
    // counts as the PC.
    return NewFolder{dialog.m_folderName, dialog.m_typeName, dialog.m_locationIndex == 1 ? 1 : 0};
}

std::optional<std::string> MainDlgEditHost::AskText(const std::string& caption, const std::string& text)
{
    return AskLine(caption, text, false);
}

std::optional<std::string> MainDlgEditHost::AskFileName(const std::string& caption, const std::string& name)
{
    // Differs from AskText() in the last argument alone, which sets m_selectStem for names that
    // carry an extension.
    return AskLine(caption, name, true);
}

std::optional<std::string> MainDlgEditHost::AskLine(const std::string& caption, const std::string& text,
                                                    bool selectStem)
{
    CInputDlg dialog(&m_dlg);
    dialog.m_caption = caption;
    dialog.m_okText = m_dlg.Text(TextKey::RenameText_OKCaption);
    dialog.m_cancelText = m_dlg.Text(TextKey::RenameText_CancelCaption);
    dialog.m_text = text;
    dialog.m_selectStem = selectStem;
    // A cancel gives nullopt, which the caller can tell from an emptied text confirmed with OK.
    if (m_dlg.Prompts().RunModal(dialog) != IDOK)
        return std::nullopt;
    return dialog.m_text;
}

std::optional<LibraryEditHost::SaveName> MainDlgEditHost::AskSaveName(const SaveName& current)
{
    // Modal: nothing else can change the container while the dialog is open.
    CEditSaveNameDlg dialog(&m_dlg);
    dialog.m_caption = m_dlg.Text(TextKey::EditSaveDescription_Title);
    dialog.m_nameLabel = m_dlg.Text(TextKey::SaveName);
    dialog.m_descriptionLabel = m_dlg.Text(TextKey::Description);
    dialog.m_okText = m_dlg.Text(TextKey::EditSaveDescription_OK);
    dialog.m_cancelText = m_dlg.Text(TextKey::EditSaveDescription_Cancel);
    // Both fields start with the current values, so a field the user leaves alone comes back
    // unchanged.
    dialog.m_saveName = current.name;
    dialog.m_description = current.description;
    if (m_dlg.Prompts().RunModal(dialog) != IDOK)
        return std::nullopt;
    return SaveName{dialog.m_saveName, dialog.m_description};
}

std::optional<std::filesystem::path> MainDlgEditHost::ChooseFolder(const std::string& caption,
                                                                   const std::filesystem::path& start)
{
    return m_dlg.Prompts().ChooseFolder(caption, start);
}

// The main dialog's edit commands.

CLibraryEdit& CMainDlg::LibraryEdit()
{
    // Needs the media core. EditAllowed() has tested for it when the call comes through RunEdit().
    if (!m_edit.m_core)
    {
        // The copy operations and their host exist first.
        CMediaCopy& copy = MediaCopy();
        // The edit core is built on this host and on the copy host, so both must exist before it.
        m_edit.m_host = std::make_unique<MainDlgEditHost>(*this);
        m_edit.m_core =
            std::make_unique<CLibraryEdit>(Media(), copy, *m_media.m_host, *m_copy.m_host, *m_edit.m_host);
    }
    return *m_edit.m_core;
}

// Missing media, a rip or a conversion refuse the edit silently; a running copy, edit or progress
// operation refuses it with a message.
bool CMainDlg::EditAllowed()
{
    if (!HasMedia() || m_busy.m_ripBusy || m_busy.m_convertBusy)
        return false;
    if (m_busy.m_copyingToDevice || ProgressOperationsRunning() > 0)
    {
        MessageBox(Text(TextKey::PSPCopyingAlready), m_msgCaption, MessageIcon::Information);
        return false;
    }
    return true;
}

// An edit started from inside another edit is refused here, because the outer one still holds the
// flag.
void CMainDlg::RunEdit(const std::function<void(CLibraryEdit&)>& edit)
{
    if (!EditAllowed())
        return;
    // Must come after EditAllowed(), which tests this same flag: set any earlier, it would make
    // the edit refuse itself. The flag is cleared when the method ends, also by an exception.
    EditRunning running(m_busy.m_copyingToDevice);
    edit(LibraryEdit());
}

void CMainDlg::OnDeletePcFiles()
{
    RunEdit([](CLibraryEdit& e) { e.DeleteSelectedPCFiles(); });
}

void CMainDlg::OnDeleteStickSaves()
{
    // Tested here as well as in RunEdit(), so that a busy program stays silent instead of
    // complaining about an empty selection.
    if (!HasMedia() || m_busy.m_ripBusy || m_busy.m_convertBusy)
        return;
    if (m_deviceList->GetSelectedCount() == 0)
    {
        MessageBox(Text(TextKey::NoFilesToDelete), m_msgCaption, MessageIcon::Information);
        return;
    }
    DeleteSelectedDeviceRows();
}

void CMainDlg::DeleteSelectedDeviceRows()
{
    RunEdit(
        [this](CLibraryEdit& e)
        {
            // The open folders are noted before the deletion, while the rows are still there to be
            // read.
            RememberOpenDeviceFolders();
            // The kind of the folder in view decides for the whole selection: save data goes one
            // way, all other kinds the other.
            if (Media().Kinds().KindOf(Media().Device().m_deviceView) == MediaKind::SaveData)
                e.DeleteSelectedDeviceSaves();
            else
                e.DeleteSelectedDeviceMedia();
        });
}

void CMainDlg::OnCreateFolder()
{
    RunEdit([](CLibraryEdit& e) { e.CreateSaveGroup(-1); });
}

void CMainDlg::OnPcMediaFiles()
{
    RunEdit([](CLibraryEdit& e) { e.EditPCSaveLibrary(true); });
}

void CMainDlg::OnBackup()
{
    RunEdit([](CLibraryEdit& e) { e.OnBackup(); });
}

void CMainDlg::MoveRowsInsideList(ListKind list)
{
    ReportListCtrl* control = list == ListKind::PC ? static_cast<ReportListCtrl*>(m_pcList)
                                                   : static_cast<ReportListCtrl*>(m_deviceList);
    // The row under the pointer where the drag ended.
    const int target = control->HitTest(control->ScreenToClient(wxGetMousePosition()));
    RunEdit(
        [list, target](CLibraryEdit& e)
        {
            if (list == ListKind::PC)
                e.DropOnPCList(target);
            else
                e.DropOnDeviceList(target);
        });
}
