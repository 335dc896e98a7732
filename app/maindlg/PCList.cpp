/*
 * Ties the main dialog to the media object behind the PC save list. Apart from the start-up
 * sequence and the clearing of rows before an insert, the methods here forward to Media() and hand
 * its result back unchanged. StartSaveLibrary asks HasMedia() first; the others go straight to
 * Media(), so their callers must come after the media object is there.
 */
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/MainDlgMedia.h"
#include "app/ui/SubListCtrl.h"

void CMainDlg::StartSaveLibrary()
{
    if (!HasMedia())
        return;
    CDeviceMedia& media = Media();
    // The path has to be set before LoadWiiGameList, which is called without one and works from
    // what the media object holds.
    media.SetWiiGameListPath(m_wiiGameListPath);
    ReadLastRomUpdate();
    // The list on disk is read at once; a newer one from the online database replaces it later.
    LoadWiiGameList();
    media.SetDefaultGroups(m_defaultGroupNames, m_deviceCategoryNames);
    // The default names are handed over before this call, as neither it nor the scan takes them as
    // an argument.
    EnsureSaveGroups();
    ScanSaveLibrary(true);
    media.ForgetPreview();
}

bool CMainDlg::EnsureSaveGroups()
{
    return Media().EnsureSaveGroups();
}

bool CMainDlg::ScanSaveLibrary(bool insertGroupRows)
{
    return Media().ScanSaveLibrary(insertGroupRows);
}

bool CMainDlg::InsertPCRows()
{
    // Every caller has emptied the list first.
    Media().ClearRows(ListKind::PC);
    return Media().InsertPCRows();
}

bool CMainDlg::RefreshPCList()
{
    return Media().RefreshPCList();
}

bool CMainDlg::RefreshPCListKeepOpen()
{
    return Media().RefreshPCListKeepOpen();
}

bool CMainDlg::TogglePCGroup(const std::string& name)
{
    return Media().TogglePCGroup(name);
}

bool CMainDlg::RememberOpenPCGroups()
{
    return Media().RememberOpenPCGroups();
}

bool CMainDlg::AddOpenPCGroup(const std::string& name)
{
    return Media().AddOpenPCGroup(name);
}

std::string CMainDlg::ReadSfiLine(const std::string& path)
{
    return Media().ReadSfiLine(path);
}

std::string CMainDlg::GetFirstSelectedGroupType()
{
    return Media().GetFirstSelectedGroupType();
}

std::string CMainDlg::GetPCRowGroupType(int row)
{
    return Media().GetPCRowGroupType(row);
}

int CMainDlg::GetPCGroupRow(int row)
{
    return Media().GetPCGroupRow(row);
}

bool CMainDlg::IsSaveGroupFolder(const std::string& name)
{
    return Media().IsSaveGroupFolder(name);
}

void CMainDlg::ShowPCItemDetails(int row)
{
    Media().ShowPCItemDetails(row);
}

bool CMainDlg::LoadWiiGameList()
{
    return Media().LoadWiiGameList();
}

void CMainDlg::ReadLastRomUpdate()
{
    Media().ReadLastRomUpdate();
}
