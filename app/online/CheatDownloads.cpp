/*
 * Turns the cheat rows chosen in a search reply into a cheat save and delivers it to a card or to
 * the library on disk. BuildCheatSave maps each row to its node, asks the server for the codes by
 * id, then fills, serializes and scrambles the list that goes into the image. DownloadCheatsToCard
 * hands that image over for merging when the card already has a cheat folder; otherwise it
 * combines it with the cheats fetched through the card link and writes a new save.
 * DownloadCheatsToPC wraps the same image in a record.
 */
#include "app/online/OnlineRules.h"
#include "app/online/PS2Online.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/SaveGroups.h"
#include "app/ps2/SaveImage.h"
#include "platform/text/Text.h"

namespace
{

constexpr uint32_t TITLE_WORD = 0x20000000;
constexpr uint32_t CHEAT_WORD = 0x40000000;
constexpr uint32_t CODE_WORD = 0x80000000;

// One to eight digits fit in 32 bits, so std::stoul can neither overflow nor throw on text that
// passed. Testing each character also refuses the signs, blanks and "0x" prefix that std::stoul
// itself would take.
bool IsHexDigits(const std::string& text)
{
    if (text.empty() || text.size() > 8)
        return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return false;
    return true;
}

std::u16string Name127(const std::string& text)
{
    std::u16string name = platform::text::ToUtf16(text);
    if (name.size() > CheatEntry::MAX_NAME)
        name.resize(CheatEntry::MAX_NAME);
    return name;
}

} // namespace

std::optional<CheatCode> ParseCheatCode(const std::string& text)
{
    // Splits at the first blank and needs a hex number on both sides: "2012ABCD FF" gives the
    // words 0x2012ABCD, 0xFF and CODE_WORD. Without a blank, rest is empty and fails the digit
    // check; a second blank lands in rest and fails it too.
    const size_t blank = text.find(' ');
    const std::string first = text.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (!IsHexDigits(first) || !IsHexDigits(rest))
        return std::nullopt;
    CheatCode code;
    code.words[0] = static_cast<uint32_t>(std::stoul(first, nullptr, 16));
    code.words[1] = static_cast<uint32_t>(std::stoul(rest, nullptr, 16));
    code.words[2] = CODE_WORD;
    return code;
}

// On entry cheat.value holds the server's id, put there by BuildCheatSave; it is saved and then
// replaced by the marker the finished list carries. A second call on the same entry would
// therefore look for the wrong id. When no element matches, the entry keeps its name and gains no
// codes.
void ReadCheatCodes(CheatEntry& cheat, const platform::xml::Document& reply)
{
    const uint32_t id = cheat.value;
    cheat.value = CHEAT_WORD;
    for (const platform::xml::Node& element : reply.SelectNodes("response/cheats/game/cheats/cheat"))
    {
        const std::optional<int32_t> elementId = EvaluateId(element.GetAttribute("id").value_or(""));
        if (!elementId || static_cast<uint32_t>(*elementId) != id)
            continue;
        for (const platform::xml::Node& codeNode : element.SelectNodes("codes/code"))
            if (const std::optional<CheatCode> code = ParseCheatCode(codeNode.Text()))
                cheat.codes.AddTail() = *code;
    }
}

// Walks a title and then its cheat names, counting n down to the wanted row. With two cheats under
// the first title, row 0 is the title, 1 and 2 its cheats and 3 the next title; row 2 comes back
// as cheats[1]. The out values are overwritten as the walk passes, so rely on all of them only
// when a node is returned.
platform::xml::Node FindCheatNodeForRow(const platform::xml::Document& reply, int row,
                                        platform::xml::Node* game, platform::xml::Node* title,
                                        std::string* cheatName)
{
    const std::vector<platform::xml::Node> games = reply.SelectNodes("response/game");
    if (games.empty() || row < 0)
        return {};
    const std::vector<platform::xml::Node> titles = reply.SelectNodes("response/game/title");
    int n = row;
    // One pass over the titles counts the rows of the cheat fill; rows past it belong to nothing.
    for (size_t j = 0; j < titles.size(); ++j)
    {
        if (title)
            *title = titles[j];
        if (n == 0)
            return {};
        --n;
        // Titles and games are paired by index; a title beyond the last game still takes up one
        // row.
        if (j >= games.size())
            continue;
        if (game)
            *game = games[j];
        const std::vector<platform::xml::Node> cheats = games[j].SelectNodes("cheats/cheat");
        const std::vector<platform::xml::Node> names = games[j].SelectNodes("cheats/cheat/name");
        for (size_t k = 0; k < names.size(); ++k)
        {
            if (cheatName)
                *cheatName = names[k].Text();
            if (n == 0)
                return k < cheats.size() ? cheats[k] : platform::xml::Node();
            --n;
        }
    }
    return {};
}

bool IsPrintableText(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string CheatCountryCode(const std::string& code)
{
    if (IsPrintableText(code) &&
        (platform::text::EqualsNoCase(code, "UK") || platform::text::EqualsNoCase(code, "US")))
        return code;
    return "UK";
}

bool CPS2Downloads::BuildCheatSave(CPS2SaveImage& image)
{
    if (!m_panel.replyLoaded || !m_panel.reply || !m_panel.link)
        return false;
    const CTextTable& t = m_host.Texts();
    std::string request = "<?xml version=\"1.0\"?><cheats>";
    CLockedList<CheatTitle> tree;
    bool found = false;
    for (int row : m_panel.selectedRows)
    {
        platform::xml::Node titleNode;
        std::string cheatName;
        const platform::xml::Node cheat =
            FindCheatNodeForRow(*m_panel.reply, row, nullptr, &titleNode, &cheatName);
        if (!cheat)
            continue;
        const std::string idText = cheat.GetAttribute("id").value_or("");
        const std::optional<int32_t> id = EvaluateId(idText);
        // The id must evaluate to a number, because ReadCheatCodes matches it numerically against
        // the ids of the second reply. A row that fails is reported and the others go on.
        if (!id)
        {
            m_host.ShowMessage(t[TextKey::BadDataReturned]);
            continue;
        }
        found = true;
        request += "<cheat id=\"" + CXmlEscapedString(idText).str() + "\"/>";
        const std::u16string titleName = Name127(titleNode ? titleNode.Text() : std::string());
        CheatTitle* entry = nullptr;
        // Cheats of one title share one entry. The comparison uses the shortened name, the form
        // that is stored, so a long title still finds its entry again.
        for (uint32_t i = 0; i < tree.GetCount() && !entry; ++i)
            if (tree.GetAt(i).name == titleName)
                entry = &tree.GetAt(i);
        if (!entry)
            entry = &tree.AddTail();
        entry->name = titleName;
        entry->value = TITLE_WORD;
        CheatEntry& c = entry->cheats.AddTail();
        c.name = Name127(cheatName);
        c.value = static_cast<uint32_t>(*id);
    }
    request += "</cheats>";
    if (!found)
        return false;
    m_lastCheatRequest = request;

    m_host.ProgressFor(t[TextKey::DownloadingCheats], {});
    int32_t code = 0;
    std::string comment;
    std::string replyXml;
    m_panel.link->GetCheats(&request, &code, &comment, &replyXml);
    if (code != 0)
        return false;
    platform::xml::Document reply;
    // A reply that does not load gives cheats without codes, as codes that cannot be read do.
    reply.LoadXml(replyXml);
    CCheatList list;
    for (uint32_t i = 0; i < tree.GetCount(); ++i)
    {
        CheatTitle& title = tree.GetAt(i);
        for (uint32_t k = 0; k < title.cheats.GetCount(); ++k)
            ReadCheatCodes(title.cheats.GetAt(k), reply);
        list.Titles().AddTail().CopyFrom(title);
    }
    // Scramble follows Serialize because it works on the serialized bytes; DownloadCheatsToCard
    // calls it again before it parses them.
    list.Serialize();
    list.Scramble();

    MainDlgPS2& ps2 = m_host.PS2();
    // The code becomes part of the save's KORRIN_ name, so it is settled, and stored if it
    // changed, before the image is built.
    const std::string country = CheatCountryCode(ps2.m_countryCode);
    if (country != ps2.m_countryCode)
    {
        ps2.m_countryCode = country;
        m_host.SetSetting("CountryCode", country);
    }
    if (!IsPrintableText(ps2.m_cheatName))
    {
        ps2.m_cheatName = m_host.GetSetting("CheatName");
        if (!IsPrintableText(ps2.m_cheatName))
        {
            ps2.m_cheatName = DEFAULT_CHEAT_NAME;
            m_host.SetSetting("CheatName", DEFAULT_CHEAT_NAME);
        }
    }
    return ::BuildCheatSave("KORRIN_" + ps2.m_countryCode, ps2.m_cheatName, list, ps2.m_cheatCrcWord,
                            ps2.GetConsoleBuild(), image);
}

void CPS2Downloads::DownloadCheatsToCard()
{
    const CTextTable& t = m_host.Texts();
    MainDlgPS2& ps2 = m_host.PS2();
    CPS2SaveImage built;
    if (ps2.m_noConsole)
    {
        m_host.ShowMessage(m_texts.noConsole);
        return;
    }
    // The server is asked before the card is taken, so a failed download does not occupy the card
    // link.
    if (!BuildCheatSave(built))
        return;
    try
    {
        CCardBusyGuard guard(ps2.m_cardLink.get());
        CPS2CardLink& link = *ps2.m_cardLink;
        if (!link.SetBusy(true))
        {
            m_host.ShowMessage(m_texts.noConnection);
            return;
        }
        const int slot = ps2.m_currentSlot;
        std::string cardFolder;
        // Looks for a cheat save already on the card: a KORRIN_ directory that also holds
        // user.dat. The first one found fills cardFolder and ends the outer loop; a directory that
        // cannot be read is passed over.
        for (uint32_t i = 0; i < ps2.m_cardDirectory.GetCount() && cardFolder.empty(); ++i)
        {
            const PS2CardListElement element = ps2.m_cardDirectory.GetAt(i);
            if (element.record.path.find("KORRIN_") == std::string::npos)
                continue;
            PS2CardList listing;
            const std::string path = platform::text::FromAnsi(element.record.path);
            if (!link.ReadDirectory(slot, nullptr, listing, path))
                continue;
            for (uint32_t j = 0; j < listing.GetCount(); ++j)
                if (listing.GetAt(j).record.path == "user.dat")
                    cardFolder = path;
        }
        if (!cardFolder.empty())
        {
            CP2MFile record;
            record.SetDataSize(built.GetImageSize());
            record.SetName(built.GetTitle());
            record.data.assign(built.Data(), built.Data() + built.GetImageSize());
            m_host.MergeCheatFile(record, cardFolder);
        }
        else
        {
            std::unique_ptr<PS2ProgressWindow> window = m_host.CardWindow(t[TextKey::ReadingCheats]);
            std::optional<std::vector<uint8_t>> fetched = link.FetchServerData(window.get(), 0);
            // Without the fetched cheats there is nothing to merge with, so no save is written.
            // This early return has to release the busy state itself, as the normal end does.
            if (!fetched)
            {
                link.SetBusy(false);
                if (link.MessageCount() > 1)
                    m_host.ShowMessage(t[TextKey::CreateCheatFile], t[TextKey::NoCheatFileExists]);
                return;
            }
            CCheatList console(std::move(*fetched));
            console.Parse();
            // The downloaded list is taken back out of the image that BuildCheatSave made. Its
            // user.dat is scrambled, hence Scramble before Parse, while the fetched data is parsed
            // as it arrives. After the merge the list is serialized and scrambled again for the
            // new image.
            PS2SaveImageEntry entry;
            const uint8_t* userDat = built.FindEntry("user.dat", entry);
            CCheatList downloaded(userDat ? std::vector<uint8_t>(userDat, userDat + entry.dataSize)
                                          : std::vector<uint8_t>());
            downloaded.Scramble();
            downloaded.Parse();
            downloaded.Merge(console);
            downloaded.Serialize();
            downloaded.Scramble();
            CPS2SaveImage image(ps2.m_countryCode);
            if (::BuildCheatSave("KORRIN_" + ps2.m_countryCode, ps2.m_cheatName, downloaded,
                                 ps2.m_cheatCrcWord, ps2.GetConsoleBuild(), image))
            {
                if (window)
                    window->SetStatusText(t[TextKey::WritingCheats]);
                link.WriteSave(slot, image.Data(), image.GetImageSize(), "Cheats", window.get(), 0);
            }
        }
        m_host.RedrawCardList();
        link.SetBusy(false);
    }
    catch (int)
    {
        // No card manager, or another operation holds it.
    }
}

void CPS2Downloads::DownloadCheatsToPC()
{
    CPS2SaveImage built;
    if (!LinkIdle())
    {
        m_host.ShowMessage(m_texts.linkUnavailable);
        return;
    }
    if (!BuildCheatSave(built))
        return;
    bool isNew = false;
    // The destination is asked for after the download, so the question comes up only when there is
    // something to write.
    const std::optional<std::filesystem::path> path = Destination("Cheats", "Write Cheats to PC", isNew);
    if (!path)
        return;
    std::vector<std::unique_ptr<CP2MFile>> records;
    records.push_back(std::make_unique<CP2MFile>());
    CP2MFile& record = *records.back();
    record.SetDataSize(built.GetImageSize());
    record.SetName(built.GetTitle());
    if (isNew)
        record.SetDescription("Cheat File");
    record.data.assign(built.Data(), built.Data() + built.GetImageSize());
    WriteGroup(*path, isNew, records, nullptr);
}
