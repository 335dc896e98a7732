#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <wx/gdicmn.h>

#include "app/maindlg/MainDlg.h"
#include "app/ui/MainSkin.h"
#include "app/ui/SkinBitmap.h"
#include "platform/fs/Path.h"

// Reads keys of the open skin document through the main dialog; a missing key raises SkinKeyMissing. The
// main window's skin and the online panel's are read through it.
class SkinReader
{
public:
    SkinReader(CMainDlg& dlg, MainSkin& skin) : m_dlg(dlg), m_skin(skin) {}

    MainSkin& Skin() { return m_skin; }

    // Makes the key at path the skin's current node; false (and no node) when the skin lacks it.
    bool Select(const std::string& path) { return m_dlg.SelectSkinNode(path); }
    std::string Text(const std::string& path)
    {
        if (!m_dlg.SelectSkinNode(path))
            throw SkinKeyMissing(path);
        return m_skin.m_skinNode.Text();
    }
    int Int(const std::string& path) { return m_dlg.ReadSkinInt(path); }
    COLORREF Colour(const std::string& path) { return static_cast<COLORREF>(m_dlg.ReadSkinInt(path)); }
    std::pair<int, int> Point(const std::string& path) { return m_dlg.ReadSkinPoint(Text(path)); }
    static wxRect RectOf(std::pair<int, int> pos, std::pair<int, int> dim)
    {
        return wxRect(pos.first, pos.second, dim.first, dim.second);
    }
    wxRect Rect(const std::string& pos, const std::string& dim) { return RectOf(Point(pos), Point(dim)); }
    // A skin file name as the skin writes it, found on disk whatever its letter case.
    static std::filesystem::path File(const std::string& name)
    {
        return platform::fs::MatchCase(platform::fs::FromWindowsPath(name));
    }
    void Bitmap(CSkinBitmap& target, const std::string& path)
    {
        // A bitmap that cannot be loaded is no failure: it stays empty and draws nothing.
        target.Load(File(Text(path)));
    }

private:
    CMainDlg& m_dlg;
    MainSkin& m_skin;
};
