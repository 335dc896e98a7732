// The choice of the skin and the readers of its document: methods of the main dialog.
#include <exception>
#include <string>

#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"
#include "app/ui/ExprEval.h"
#include "platform/fs/Path.h"
#include "platform/text/Text.h"

namespace
{

// Makes a fresh evaluator for each call, so nothing carries over from one skin value to the next.
int Evaluate(const std::string& text)
{
    CExprEval eval;
    eval.m_text = text;
    return eval.Evaluate();
}

} // namespace

// Returns what the document's Load returns. An exception from the load is shown to the user and
// becomes false, while a plain false comes back without a message.
bool CMainDlg::OpenSkin()
{
    CMainApp& app = GetApp();
    MainSkin& skin = m_skin;
    skin.m_skinName = app.GetProfileString(PROFILE_SECTION, "SkinName");
    std::string file = skin.m_skinName.empty() ? std::string() : SkinPathFromName(skin.m_skinName);
    if (file.empty())
    {
        // No stored skin, or one that is no longer installed: the default skin, found by its file name,
        // else by the edition's layout name.
        skin.m_skinName = SkinNameFromPath(app.m_defaultSkinFile);
        if (skin.m_skinName.empty())
            skin.m_skinName = SkinNameFromPath(app.m_layoutName);
        file = SkinPathFromName(skin.m_skinName);
        // Stored at once, so the next start finds the skin by its name and skips this fallback. If
        // neither lookup matched, an empty name is stored.
        app.WriteProfileString(PROFILE_SECTION, "SkinName", skin.m_skinName);
    }
    skin.m_skinPath = (m_dataFolder / platform::fs::FromWindowsPath(file)).string();
    if (file.empty())
        skin.m_skinPath = m_dataFolder.string() + "/";

    try
    {
        return skin.m_skinDoc.Load(platform::fs::MatchCase(skin.m_skinPath));
    }
    catch (const std::exception& error)
    {
        MessageBox(error.what(), m_msgCaption, MessageIcon::Information);
        return false;
    }
}

// The two lists run in parallel: entry i of one belongs to entry i of the other, and the loop ends
// with the shorter. The name must match exactly, case included, and the first match wins.
std::string CMainDlg::SkinPathFromName(const std::string& name) const
{
    if (!m_language)
        return {};
    const std::vector<std::string>& names = m_language->m_skinNames;
    const std::vector<std::string>& files = m_language->m_skinFiles;
    for (size_t i = 0; i < names.size() && i < files.size(); ++i)
        if (names[i] == name)
            return files[i];
    return {};
}

std::string CMainDlg::SkinNameFromPath(const std::string& prefix) const
{
    if (!m_language)
        return {};
    const std::vector<std::string>& names = m_language->m_skinNames;
    const std::vector<std::string>& files = m_language->m_skinFiles;
    // The default skin file is a file name: it ends a skin's file (which may lie in a folder).
    const bool byFileName = !prefix.empty() && HasApp() && prefix == GetApp().m_defaultSkinFile;
    for (size_t i = 0; i < names.size() && i < files.size(); ++i)
    {
        const std::string& file = files[i];
        // A default file "blue.xml" matches "Skins/Blue.xml" by its end; a layout name "blue"
        // matches "Blue/skin.xml" by its start. An empty prefix equals the empty start of the
        // first file, so the first skin is taken.
        if (byFileName ? platform::text::EndsWithNoCase(file, prefix)
                       : platform::text::EqualsNoCase(file.substr(0, prefix.size()), prefix))
            return names[i];
    }
    return {};
}

// Leaves the node in m_skin for the caller to read. A miss replaces the earlier node with an empty
// one.
bool CMainDlg::SelectSkinNode(const std::string& path)
{
    m_skin.m_skinNode = m_skin.m_skinDoc.SelectSingleNode(path);
    return static_cast<bool>(m_skin.m_skinNode);
}

int CMainDlg::ReadSkinInt(const std::string& path)
{
    SelectSkinNode(path);
    // A missing key throws, so it cannot be mistaken for a stored 0.
    if (!m_skin.m_skinNode)
        throw SkinKeyMissing(path);
    return Evaluate(m_skin.m_skinNode.Text());
}

// Splits at the first comma: "12,34" gives {12, 34}. Without a comma the whole text is x, and y is
// evaluated from an empty text.
std::pair<int, int> CMainDlg::ReadSkinPoint(const std::string& text)
{
    const size_t comma = text.find(',');
    const std::string left = text.substr(0, comma);
    const std::string right = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    const int x = Evaluate(left);
    const int y = Evaluate(right);
    return {x, y};
}

// Spaces at either end are ignored, but a text that is empty or all spaces fails. " Ab1 " passes;
// a tab or a byte of a UTF-8 letter such as "é" does not.
bool CMainDlg::IsPrintableAscii(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return false;
    const size_t last = text.find_last_not_of(' ');
    for (size_t i = first; i <= last; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}
