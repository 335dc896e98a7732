/*
 * Turns the choices of a search into a request document, and the reply into list rows and detail
 * lines. SetSearchDate, ParseDate and ApplySearchType prepare a SearchChoices, which
 * BuildSearchXml then reads. The fills flatten the reply into one list, each game title followed
 * by its entries. FindSaveNodeForRow counts through the same order to get from a row back to its
 * save, so it and the save fills must change together. ItemDetailLines uses it to describe the
 * chosen row. Nothing is kept here between calls; all state is in the arguments.
 */
#include "app/online/Search.h"

#include "app/online/OnlineConstants.h"
#include "app/online/OnlineRules.h"
#include "platform/text/Text.h"

namespace
{

// Characters [from, from + count) of text; what lies beyond its end is empty.
std::string Part(const std::string& text, size_t from, size_t count = std::string::npos)
{
    // std::string::substr throws when the start lies beyond the end, so that case is answered
    // before the call.
    return from < text.size() ? text.substr(from, count) : std::string();
}

// Reads digits only: "07" gives 7, while "1a" gives 0 and so does an empty text. Callers therefore
// can't tell a bad number from a real 0, which suits ParseDate, where 0 is out of range for every
// part.
int Decimal(const std::string& text)
{
    int value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Stopping above one million keeps the next multiplication by ten far inside the range of
        // int.
        if (value > 1000000)
            return 0;
    }
    return value;
}

// Lets lists of different lengths be read by one index; a missing partner gives an empty text.
std::string TextAt(const std::vector<platform::xml::Node>& nodes, size_t i)
{
    return i < nodes.size() ? nodes[i].Text() : std::string();
}

} // namespace

void SetSearchDate(SearchChoices& c, const std::tm& today)
{
    // std::tm counts years from 1900 and months from 0, so 124, 2 and 5 become "2024", "03" and
    // "05". The padding gives the shape that ParseDate accepts.
    c.year = platform::text::Format("%04d", today.tm_year + 1900);
    c.month = platform::text::Format("%02d", today.tm_mon + 1);
    c.day = platform::text::Format("%02d", today.tm_mday);
    c.dateText = c.day + "/" + c.month + "/" + c.year;
    c.validatedDate = c.dateText;
}

bool ParseDate(const std::string& text, SearchChoices& c)
{
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        return false;
    const std::string year = text.substr(6, 4);
    const std::string day = text.substr(0, 2);
    const std::string month = text.substr(3, 2);
    // Letters in a part come back from Decimal as 0 and fail the range test below, so "1a/03/2024"
    // is refused through its day.
    const int y = Decimal(year);
    const int m = Decimal(month);
    const int d = Decimal(day);
    if (y < 1990 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    // Stored only after every check has passed, so a refused date leaves the earlier one whole.
    // dateText is not touched.
    c.year = year;
    c.month = month;
    c.day = day;
    c.validatedDate = text;
    return true;
}

void ApplySearchType(SearchChoices& c)
{
    switch (c.searchType)
    {
    case 0:
        // The console text must be set before this call, since it is copied as it stands now.
        c.platformValue = c.console;
        c.typeName = "SAVEDATA";
        break;
    case 1:
        c.platformValue = "music";
        c.typeName = "MUSIC";
        break;
    case 2:
        c.platformValue = "picture";
        c.typeName = "PHOTO";
        break;
    case 3:
        c.platformValue = "video";
        c.typeName = "VIDEO";
        break;
    // Also reached with -1, which a wxChoice reports when nothing is selected.
    default:
        c.platformValue = "PSP";
        c.typeName = "Not Known";
    }
}

// Builds the request by joining strings. In a simple search the match mode, the date and the
// search term are passed over, even if the choices still hold them from an advanced one.
std::string BuildSearchXml(const SearchChoices& c, const std::string& countryCode,
                           const std::string& langCode)
{
    std::string x = "<?xml version=\"1.0\"?><search caseSensitive=\"false\" match=\"";
    if (!c.advanced)
        x += "contains";
    else if (c.matchMode == 0)
        x += "exact";
    else if (c.matchMode == 1)
        x += "fuzzy";
    else if (c.matchMode == 2)
        x += "contains";
    x += "\">";
    // Platform, region and language are the program's own values, escaped all the same.
    x += "<platform>" + CXmlEscapedString(c.platformValue).str() + "</platform>";
    // At most the first two characters go out; a shorter code is sent as it is.
    x += "<region>" + CXmlEscapedString(countryCode.substr(0, 2)).str() + "</region>";
    x += "<language>" + CXmlEscapedString(langCode).str() + "</language>";
    // The stored parts are read, not the validated text, so the two must be set together, as
    // ParseDate and SetSearchDate do.
    if (!c.validatedDate.empty() && c.advanced)
    {
        const int y = Decimal(c.year);
        const int m = Decimal(c.month);
        const int d = Decimal(c.day);
        const std::string start = platform::text::Format("%04d-%02d-%02dT00:00:00", y, m, d);
        x += "<date>";
        // For 05/03/2024, mode 2 spans the whole day, from 2024-03-05T00:00:00 to
        // 2024-03-05T23:59:59. The other two modes give one bound each, and any other value leaves
        // the date element empty.
        if (c.dateMode == 0)
            x += "<to>" + start + "</to>";
        else if (c.dateMode == 1)
            x += "<from>" + start + "</from>";
        else if (c.dateMode == 2)
            x += "<from>" + start + "</from><to>" +
                 platform::text::Format("%04d-%02d-%02dT23:59:59", y, m, d) + "</to>";
        x += "</date>";
    }
    x += "<save>";
    if (!c.gameName.empty())
        x += "<title>" + CXmlEscapedString(c.gameName).str() + "</title>";
    if (c.searchType == 0 && !c.searchTerm.empty() && c.advanced)
        x += "<description>" + CXmlEscapedString(c.searchTerm).str() + "</description>";
    x += "</save></search>";
    return x;
}

namespace
{

// Shared by both save fills. fallBacks lets another field stand in for an empty description,
// setIconFlag switches the rows' icon flag on, and none is the text shown when no row was added.
bool FillSaves(const platform::xml::Document& reply, bool loaded, ResultRows& rows, bool fallBacks,
               bool setIconFlag, const std::string& none)
{
    rows.Clear();
    if (!loaded)
        return false;
    const std::vector<platform::xml::Node> games = reply.SelectNodes("response/game");
    if (!games.empty())
    {
        // Titles and games are two separate lists matched by index, so the pairing rests on each
        // game having one title. A title without a game still gets its heading.
        const std::vector<platform::xml::Node> titles = reply.SelectNodes("response/game/title");
        for (size_t i = 0; i < titles.size(); ++i)
        {
            rows.Add(titles[i].Text(), ROW_GAME);
            if (i >= games.size())
                continue;
            const platform::xml::Node game = games[i];
            const std::vector<platform::xml::Node> names = game.SelectNodes("saves/save/name");
            const std::vector<platform::xml::Node> descriptions = game.SelectNodes("saves/save/description");
            const std::vector<platform::xml::Node> files = game.SelectNodes("saves/save/file/mdname");
            // The descriptions decide the number of rows, and FindSaveNodeForRow counts them too.
            // Names and files may be fewer, which TextAt allows for.
            for (size_t j = 0; j < descriptions.size(); ++j)
            {
                std::string text = descriptions[j].Text();
                if (fallBacks && text.empty())
                    text = TextAt(names, j);
                if (fallBacks && text.empty())
                    text = TextAt(files, j);
                // Set before Add, because Add hands the flag to MakeResultRow for that very row.
                if (setIconFlag)
                    rows.m_iconSetFlag = true;
                rows.Add(text, ROW_SAVE);
            }
        }
    }
    // An empty result still counts as success; false is kept for a reply that could not be loaded.
    if (rows.Count() == 0)
        rows.Add(none, ROW_TEXT);
    return true;
}

} // namespace

bool FillSaveResults(const platform::xml::Document& reply, bool loaded, ResultRows& rows,
                     const CTextTable& texts)
{
    return FillSaves(reply, loaded, rows, true, true, texts[TextKey::PSPSearchReturnedNone]);
}

bool FillPs2SaveResults(const platform::xml::Document& reply, bool loaded, ResultRows& rows)
{
    return FillSaves(reply, loaded, rows, false, false, "Search returned no results");
}

bool FillCheatResults(const platform::xml::Document& reply, bool loaded, ResultRows& rows)
{
    rows.Clear();
    if (!loaded)
        return false;
    const std::vector<platform::xml::Node> games = reply.SelectNodes("response/game");
    const std::vector<platform::xml::Node> titles = reply.SelectNodes("response/game/title");
    const std::vector<platform::xml::Node> cheats = reply.SelectNodes("response/game/cheats");
    if (!games.empty())
        for (size_t i = 0; i < titles.size(); ++i)
        {
            // Carried from one cheat to the next within a game, and started afresh for each title.
            // The low four bits pass a heading's mark on to the entries after it.
            unsigned code = ROW_GAME;
            rows.Add(titles[i].Text(), code);
            if (i >= cheats.size())
                continue;
            for (const platform::xml::Node& nameNode : cheats[i].SelectNodes("cheat/name"))
            {
                std::string name = nameNode.Text();
                int level = 0;
                if (!name.empty() && name[0] == '{')
                {
                    // A name such as "{3Speed" gives level 3 and the text "Speed". A lone "{"
                    // gives a negative level, which falls to the default case, and an empty name.
                    level = name.size() > 1 ? name[1] - '0' : -'0';
                    name = Part(name, 2);
                }
                switch (level)
                {
                case 2:
                    code = (code & 0xF) | 0x40;
                    break;
                case 3:
                    code = 0x32;
                    break;
                case 4:
                    code = (code & 0xF) | 0x50;
                    break;
                case 5:
                    code = 0x61;
                    break;
                default:
                    code = (code & 0xF) | 0x20;
                }
                rows.Add(name, code);
                // Done after the row is added, so it affects only later rows. A level 3 row gets
                // 0x32 and leaves 0x33; a level 4 row after it gets (0x33 & 0xF) | 0x50 = 0x53,
                // and a plain one then 0x23.
                if (level == 3 || level == 5)
                    code += 1;
            }
        }
    if (rows.Count() == 0)
        rows.Add("Search returned no results", ROW_TEXT);
    return true;
}

platform::xml::Node FindSaveNodeForRow(const platform::xml::Document& reply, int row,
                                       platform::xml::Node* title, std::string* description)
{
    const std::vector<platform::xml::Node> games = reply.SelectNodes("response/game");
    if (games.empty() || row < 0)
        return {};
    const std::vector<platform::xml::Node> titles = reply.SelectNodes("response/game/title");
    // Counts down one for each row passed. With two games of two saves and one save, row 4 drops
    // to 3 at the first title, to 1 after its two saves, to 0 at the second title, and so meets
    // the second game's save.
    int n = row;
    for (size_t i = 0; i < titles.size(); ++i)
    {
        // Both out pointers may be null. They are written before the test for the row, so on a hit
        // they belong to the row found.
        if (title)
            *title = titles[i];
        if (n == 0)
            return {};
        --n;
        if (i >= games.size())
            continue;
        const std::vector<platform::xml::Node> descriptions = games[i].SelectNodes("saves/save/description");
        const std::vector<platform::xml::Node> saves = games[i].SelectNodes("saves/save");
        for (size_t j = 0; j < descriptions.size(); ++j)
        {
            if (description)
                *description = descriptions[j].Text();
            if (n == 0)
                return j < saves.size() ? saves[j] : platform::xml::Node();
            --n;
        }
    }
    return {};
}

std::string FormatItemDate(const std::string& s)
{
    // For "2024-03-05 10:20:30" the pieces are "05", "-", "03-", "2024" and " 10:20:30". The
    // middle one takes three characters to bring its dash along.
    return Part(s, 8, 2) + "-" + Part(s, 5, 3) + Part(s, 0, 4) + Part(s, 10);
}

std::vector<std::string> WrapDescription(const std::string& text, int width,
                                         const std::function<int(const std::string&)>& measure)
{
    std::string rest;
    rest.reserve(text.size());
    // Each CR LF pair becomes a single CR, so the loop below has one mark to look for. A lone LF
    // stays in the text.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            rest += text[i];
        else
        {
            rest += '\r';
            ++i;
        }
    std::vector<std::string> lines;
    // Each round takes the text up to the next CR and puts what does not fit back at the front of
    // rest. At least one character of an overlong piece is kept, so the text shrinks and the loop
    // ends.
    while (!rest.empty())
    {
        const size_t cr = rest.find('\r');
        std::string piece = rest.substr(0, cr);
        rest = cr == std::string::npos ? std::string() : rest.substr(cr + 1);
        bool shortened = false;
        // Whole UTF-8 characters move, so no line ends inside one.
        while (measure(piece) >= width - 8 && piece.size() > 1)
        {
            size_t last = piece.size() - 1;
            // UTF-8 continuation bytes have the form 10xxxxxx, so this steps back to the
            // character's first byte: from A9 to C3 in the pair C3 A9.
            while (last > 0 && (static_cast<unsigned char>(piece[last]) & 0xC0) == 0x80)
                --last;
            // Only one character is left; it stays on the line even if it is too wide.
            if (last == 0)
                break;
            rest.insert(0, piece.substr(last));
            piece.erase(last);
            shortened = true;
        }
        if (shortened)
        {
            // If "one two three" was cut to "one two thr", the last blank is at 7: the line
            // becomes "one two" and " thr" goes back before "ee". A tab is looked for only when
            // there is no blank.
            size_t cut = piece.rfind(' ');
            if (cut == std::string::npos)
                cut = piece.rfind('\t');
            // A blank at position 0 must not be used: it would empty the line and put the same
            // text back, round after round.
            if (cut != std::string::npos && cut > 0)
            {
                rest.insert(0, piece.substr(cut));
                piece.erase(cut);
            }
        }
        lines.push_back(piece);
    }
    return lines;
}

std::vector<std::string> ItemDetailLines(const platform::xml::Document& reply, int row,
                                         const std::string& rowText, int mediaType, const CTextTable& texts,
                                         int width, const std::function<int(const std::string&)>& measure)
{
    std::string type = "Unknown Type";
    switch (mediaType)
    {
    case 0:
        type = texts[TextKey::PSPSaveData];
        break;
    case 1:
        type = texts[TextKey::PSPMusic];
        break;
    case 2:
        type = texts[TextKey::PSPPhoto];
        break;
    case 3:
        type = texts[TextKey::PSPVideo];
        break;
    default:
        break;
    }
    platform::xml::Node title;
    std::string description;
    const platform::xml::Node save = FindSaveNodeForRow(reply, row, &title, &description);
    std::vector<std::string> lines;
    // No save stands behind a heading or a row past the end. Such a row gives a line only when its
    // text equals one of the two submission headings, whatever the case.
    if (!save)
    {
        for (TextKey key : {TextKey::PSPSubmittedSaves, TextKey::PSPUserSubmittedSaves})
            if (platform::text::EqualsNoCase(rowText, texts[key]))
                lines.push_back(rowText);
        return lines;
    }
    lines.push_back(texts[TextKey::PSPFileName] + " " + (title ? title.Text() : std::string()));
    lines.push_back(texts[TextKey::PSPFileType] + " " + type);
    // Every wrapped line gets the label in front, and an empty description gives no line at all.
    for (const std::string& line : WrapDescription(description, width, measure))
        lines.push_back(texts[TextKey::Description] + " " + line);
    lines.push_back(texts[TextKey::PSPSaveID] + " " + save.GetAttribute("id").value_or(""));
    const platform::xml::Node date = save.SelectSingleNode("date");
    std::string dateText = date ? date.Text() : std::string();
    // Replacing the "T" by a blank keeps the length, so the fixed positions in FormatItemDate
    // still hold.
    for (char& c : dateText)
        if (c == 'T')
            c = ' ';
    lines.push_back(texts[TextKey::LastModified] + " " + FormatItemDate(dateText));
    return lines;
}
