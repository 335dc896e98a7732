/*
 * Finds the title of a save folder: first the one stored in its info file, then the game list
 * searched by the folder's last four characters, and at last a numbered placeholder.
 * GetSaveFolderTitle also passes the chosen title to BuildWiiSaveInfo. The game list is read from
 * XML into a new object and swapped in under m_games.m_lock, while look-ups go on with the list
 * they took.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <system_error>

#include "app/devicemedia/Folders.h"
#include "platform/fs/Files.h"
#include "platform/settings/Store.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace
{

constexpr std::string_view UNKNOWN_GAME = "Unknown Wii Game";

// A stored placeholder counts as no title, so a later look-up can replace it once the game list
// holds the code.
bool IsRealTitle(const std::string& title)
{
    return !title.empty() && !platform::text::StartsWithNoCase(title, UNKNOWN_GAME);
}

std::string InfoPathOf(const std::string& folder)
{
    return folder + "/_qdpinfo.dat";
}

} // namespace

// An info file that does not load gives an empty title and no message. One that loads without a
// title attribute gives a message and no value, and GetSaveFolderTitle passes that difference on.
std::optional<std::string> CDeviceMedia::ReadInfoTitle(const std::string& folder)
{
    const std::string infoPath = InfoPathOf(folder);
    platform::xml::Document doc;
    if (!doc.Load(platform::fs::MatchCase(infoPath)))
        return std::string();
    const std::vector<platform::xml::Node> infos = doc.GetElementsByTagName("info");
    const std::optional<std::string> title =
        infos.empty() ? std::nullopt : infos.front().GetAttribute("title");
    if (!title)
    {
        m_host.ShowMessage(Text(TextKey::PSPGameSaveDataNoPresent) + infoPath);
        return std::nullopt;
    }
    return *title;
}

std::string CDeviceMedia::ReadSaveInfoTitle(const std::string& folder)
{
    return platform::text::ThroughAnsi(ReadInfoTitle(folder).value_or(std::string()));
}

std::string CDeviceMedia::GetSaveFolderTitle(const std::string& folder)
{
    const std::optional<std::string> read = ReadInfoTitle(folder);
    const std::string stored = read.value_or(std::string());
    const std::string infoPath = InfoPathOf(folder);
    const bool infoExists = PathExists(infoPath);
    const std::string shown = platform::text::ThroughAnsi(stored);
    if (IsRealTitle(shown))
    {
        // The file keeps the title as stored; only the row shows it through the code page.
        BuildWiiSaveInfo(folder, infoPath, stored, infoExists);
        return shown;
    }
    // An info file without a title has been reported once for this folder: the look-up and the rewrite
    // do not read it into a message again.
    const std::string title = LookupListedName(folder, shown);
    BuildWiiSaveInfo(folder, infoPath, title, infoExists, read.has_value());
    return title;
}

std::string CDeviceMedia::LookupWiiGameName(const std::string& folder)
{
    return LookupListedName(folder, ReadSaveInfoTitle(folder));
}

std::string CDeviceMedia::LookupListedName(const std::string& folder, std::string title)
{
    if (IsRealTitle(title))
        return title;
    // For a folder "saves/RABC" the code is "RABC"; a text of four characters or fewer is used
    // whole.
    const std::string code = folder.size() <= 4 ? folder : folder.substr(folder.size() - 4);
    const std::shared_ptr<const WiiGameList> lists = GameList();
    // The search runs to the end, so of several entries with the same code the last one wins.
    for (size_t i = 0; i < lists->codes.size(); ++i)
        if (platform::text::EqualsNoCase(code, lists->codes[i]))
            title = lists->names[i];
    if (IsRealTitle(title))
        return title;
    // The counter moves at each failed look-up, even for the same folder: after 2 the next title
    // is "Unknown Wii Game3".
    ++m_device.m_unknownGameCount;
    return std::string(UNKNOWN_GAME) + std::to_string(m_device.m_unknownGameCount);
}

// The lock covers only the copying of the pointer. The copy keeps its list alive when
// LoadWiiGameList swaps in another.
std::shared_ptr<const WiiGameList> CDeviceMedia::GameList() const
{
    std::lock_guard<std::mutex> lock(m_games.m_lock);
    return m_games.m_lists;
}

bool CDeviceMedia::CreateXmlDocument(platform::xml::Document& document, const std::string* text)
{
    document = platform::xml::Document();
    return !text || document.LoadXml(*text);
}

bool CDeviceMedia::LoadWiiGameList()
{
    platform::xml::Document doc;
    // A list that does not load leaves the lists in use as they are.
    if (!doc.Load(platform::fs::MatchCase(m_games.m_wiiGameListPath)))
        return false;
    auto lists = std::make_shared<WiiGameList>();
    bool complete = true;
    for (const platform::xml::Node& game : doc.SelectNodes("/games/game"))
    {
        const std::optional<std::string> code = game.GetAttribute("code");
        if (!code)
        {
            // An entry without a code ends the reading, but the entries before it are still put to
            // use; the message and the false result report the rest.
            complete = false;
            break;
        }
        // Both lists must grow together, because the look-up uses one index for the two.
        lists->codes.push_back(platform::text::ThroughAnsi(*code));
        lists->names.push_back(platform::text::ThroughAnsi(game.Text()));
    }
    {
        std::lock_guard<std::mutex> lock(m_games.m_lock);
        m_games.m_lists = std::move(lists);
    }
    // Shown after the block above has released the lock, so look-ups do not wait for the message.
    if (!complete)
        m_host.ShowMessage(m_games.m_wiiGameListPath.string() + " " + Text(TextKey::FileReadFailed));
    return complete;
}

// The bytes must parse and have a "games" root before the file is replaced, so unusable ones leave
// the old list in place. A false result with written set means that the new file is on disk but
// did not load completely.
bool CDeviceMedia::ReplaceWiiGameList(const std::string& bytes, bool* written)
{
    if (written)
        *written = false;
    platform::xml::Document doc;
    if (!doc.LoadBytes(bytes) || doc.DocumentElement().Name() != "games")
        return false;
    std::error_code ec;
    if (!platform::fs::WriteFileAtomic(platform::fs::MatchCase(m_games.m_wiiGameListPath), bytes, ec))
        return false;
    if (written)
        *written = true;
    return LoadWiiGameList();
}

void CDeviceMedia::ReadLastRomUpdate()
{
    m_games.m_lastRomUpdate =
        m_settings ? m_settings->GetProfileString("Quillet", "LastUpdateFromROM", "") : "";
}

bool CDeviceMedia::IsKnownWiiGame(const std::string& folder)
{
    CreateWiiSaveInfo(folder);
    return !platform::text::StartsWithNoCase(m_info.m_infoTitle, UNKNOWN_GAME);
}
