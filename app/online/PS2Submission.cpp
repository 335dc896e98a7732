/*
 * Submits saves and media files to the online database through the client link in the panel state.
 * Each route collects the source data, fills a set of facts, turns them into an escaped XML
 * document and passes document and bytes to one common send step. For PC records, the group list
 * is indexed first, because record numbers are derived from the distance between a selected row
 * and its group heading. Card saves are read one at a time from the console while the card link is
 * held, and media files are loaded whole from disk. After PC or card submissions, summary rows may
 * be added to the result list.
 */
#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/online/OnlineConstants.h"
#include "app/online/OnlineRules.h"
#include "app/online/PS2Online.h"
#include "app/online/Submission.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/SaveGroups.h"
#include "platform/fs/Path.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace
{

// Tests plain ASCII ranges, so the result does not depend on the locale and bytes of multibyte
// characters do not count.
bool IsAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr const char* INITIAL_ROW = "Net Save/Cheat Database Ready";
constexpr const char* NONE_ROW = "Search returned no results";

} // namespace

// Scans backwards and cuts after the last ASCII letter or digit: "Save 1!!" has 8 characters,
// positions 8 and 7 are '!', so the first 6 remain and the result is "Save 1". Leading characters
// are untouched. A title written wholly in non-ASCII characters comes back empty, which the submit
// methods treat as an invalid title.
std::string TrimTitle(const std::string& text)
{
    for (size_t i = text.size(); i > 0; --i)
        if (IsAlphanumeric(text[i - 1]))
            return text.substr(0, i);
    return {};
}

// Needs groupRows in ascending order, as CollectPCGroups builds it. A group reaches from its own
// heading row up to the row before the next heading: with headings at 0, 4 and 9, row 6 fails 6 <
// 4 for group 0 and passes 4 <= 6 < 9, giving group 1.
int FindPCGroupOfRow(const std::vector<int>& groupRows, int row, int count)
{
    for (size_t i = 0; i < groupRows.size(); ++i)
    {
        // The last group has no following heading to end it, so the row count bounds it instead.
        const bool last = i + 1 == groupRows.size();
        if (row >= groupRows[i] && (last ? row <= count : row < groupRows[i + 1]))
            return static_cast<int>(i);
    }
    return -1;
}

std::string BuildPS2SubmitXml(SubmitKind kind, const PS2SubmitFacts& f)
{
    // Titles and descriptions are free text, so every inserted value is escaped; a raw '&' or '<'
    // would break the document.
    auto e = [](const std::string& text) { return CXmlEscapedString(text).str(); };
    std::string xml = "<?xml version=\"1.0\"?><submit>";
    if (kind != SubmitKind::CardSave)
        xml += "<user>" + e(f.nick) + "</user>";
    xml += "<game><region>" + e(f.region) + "</region><platform>" + e(f.platform) + "</platform><title>" +
           e(f.title) + "</title><saves><save><name lang=\"" + e(f.lang) + "\">" + e(f.name) +
           "</name><description lang=\"" + e(f.lang) + "\">" + e(f.description) +
           "</description><file><mdname>" + e(f.mdname) + "</mdname></file></save></saves></game></submit>";
    return xml;
}

// Without a console the country code comes from the stored setting, otherwise from the connected
// console.
std::string CPS2Submission::Region()
{
    return m_host.PS2().m_noConsole ? m_host.GetSetting("CountryCode") : m_host.PS2().m_countryCode;
}

void CPS2Submission::SubmitToServer()
{
    if (m_panel.searchMode == 1)
    {
        // False also covers a busy link, a missing client and an empty selection, so those end in
        // this message too.
        if (!SubmitPCRecords())
            m_host.ShowMessage(m_host.Texts()[TextKey::FailedToUploadSaveToServer]);
    }
    else if (m_panel.searchMode == 2)
        m_host.ShowMessage(m_host.Texts()[TextKey::CannotCopyCheatsToServer]);
}

// Rebuilds two parallel lists from the rows with indent 0: entry i of one is the group's file
// name, entry i of the other its row. Both are cleared first, so repeated calls do not accumulate.
// It must run before rows are mapped to groups.
bool CPS2Submission::CollectPCGroups()
{
    m_groupNames.clear();
    m_groupRows.clear();
    const std::vector<PCSaveRow>& rows = m_host.Groups().Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].indent == 0)
        {
            // The row text is cut to 254 bytes before the extension is added.
            m_groupNames.push_back(rows[i].text.substr(0, 254) + ".P2M");
            m_groupRows.push_back(static_cast<int>(i));
        }
    if (!m_groupRows.empty())
        return true;
    m_host.ShowMessage(m_texts.noGroups);
    return false;
}

bool CPS2Submission::SubmitPCRecords()
{
    if (!LinkIdle() || !m_panel.link)
        return false;
    if (!CollectPCGroups())
        return false;
    CPS2SaveGroups& groups = m_host.Groups();
    std::vector<PCSaveRow>& rows = groups.Rows();
    std::vector<int> chosen;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (!rows[i].selected)
            continue;
        // Cheat saves are not shared; the selection is taken only down to the first one.
        if (groups.GetSelectedPCSaveName(static_cast<int>(i)).rfind("KORRIN", 0) == 0)
            break;
        // The row is remembered and deselected in the same step, so the later upload works from
        // this list and not from the live selection. Rows from the first selected cheat save
        // onward keep their selection.
        chosen.push_back(static_cast<int>(i));
        rows[i].selected = false;
    }
    if (chosen.empty())
        return false;
    int submitted = 0;
    bool failed = false;
    const int count = static_cast<int>(rows.size());
    // A failed record is noted but does not stop the remaining ones.
    const auto submit = [&](const std::filesystem::path& path, int record)
    {
        if (SubmitPCRecord(path, static_cast<uint32_t>(record)))
            ++submitted;
        else
            failed = true;
    };
    // A group chosen whole sends its records, the selected ones among them included, once.
    std::vector<int> wholeGroups;
    for (int r : chosen)
    {
        // Chosen rows are in ascending order, so a group's heading is met before its records. Once
        // the heading has sent the whole group, its selected records are skipped here; rows before
        // the first group are skipped as well.
        const int g = FindPCGroupOfRow(m_groupRows, r, count);
        if (g < 0 || std::find(wholeGroups.begin(), wholeGroups.end(), g) != wholeGroups.end())
            continue;
        const std::filesystem::path path =
            platform::fs::MatchCase(groups.SaveFolder() / m_groupNames[static_cast<size_t>(g)]);
        const int groupRow = m_groupRows[static_cast<size_t>(g)];
        if (r != groupRow)
        {
            // Record numbers start at 1, the row right below the heading: with the heading at row
            // 4, row 6 is record 2.
            submit(path, r - groupRow);
            continue;
        }
        wholeGroups.push_back(g);
        // Walks down to the next heading. With this heading at row 4 and the next at row 9, rows 5
        // to 8 go out as records 1 to 4.
        for (int k = r + 1; k < static_cast<int>(rows.size()); ++k)
        {
            if (rows[static_cast<size_t>(k)].indent == 0)
                break;
            if (rows[static_cast<size_t>(k)].indent != 1)
                continue;
            rows[static_cast<size_t>(k)].selected = true;
            submit(path, k - r);
        }
    }
    // The summary is left out when there were failures and not one record went through.
    if (!failed || submitted > 0)
        AddSummaryRows(true);
    return true;
}

void CPS2Submission::AddSummaryRows(bool emptyListGetsChild)
{
    std::vector<std::string> texts;
    for (const ResultRow& row : m_rows.Rows())
        texts.push_back(row.label);
    const CTextTable& t = m_host.Texts();
    SummaryRows summary = SubmissionSummary(texts, INITIAL_ROW, NONE_ROW, true, false, 1);
    // The card route passes false, which drops the case where a child row alone would be appended;
    // the PC route keeps it.
    if (summary == SummaryRows::AppendChild && !emptyListGetsChild)
        summary = SummaryRows::None;
    switch (summary)
    {
    case SummaryRows::ReplaceWithBoth:
        // The cases build on each other: replacing clears the list and then adds both rows,
        // appending both adds the heading and then the child, and the last adds the child alone.
        m_rows.Clear();
        [[fallthrough]];
    case SummaryRows::AppendBoth:
        m_rows.Add(t[TextKey::PSPSubmittedSaves], ROW_GAME);
        [[fallthrough]];
    case SummaryRows::AppendChild:
        m_rows.Add(t[TextKey::PSPUserSubmittedSaves], ROW_SAVE);
        break;
    case SummaryRows::None:
        break;
    }
}

bool CPS2Submission::Send(const std::string& document, const uint8_t* data, uint32_t size,
                          const std::string& title)
{
    const CTextTable& t = m_host.Texts();
    CProgressSink* sink = m_host.ProgressFor(t[TextKey::UploadingSaves], t[TextKey::UploadingText] + title);
    // Recorded before the transfer, so the list also holds documents the server refused.
    m_documents.push_back(document);
    int32_t code = 0;
    std::string comment;
    m_panel.link->SubmitSave(sink, &document, data, static_cast<int32_t>(size), &code, &comment);
    // Zero is the server's success code here, yet an empty save counts as failed even then. The
    // card route relies on this when a read gave no data.
    return code == 0 && size != 0;
}

bool CPS2Submission::SubmitPCRecord(const std::filesystem::path& groupFile, uint32_t number)
{
    const CTextTable& t = m_host.Texts();
    CP2MFile record;
    {
        // Read and closed here, so no way out below leaves the file open.
        const platform::fs::UniqueFd fd(open(groupFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid())
        {
            m_host.ShowMessage(t[TextKey::FileOpenFailed] + groupFile.string());
            return false;
        }
        if (!record.Read(fd.Get(), number))
            return false;
    }
    PS2SubmitFacts facts;
    facts.title = TrimTitle(record.GetName());
    if (facts.title.empty())
    {
        m_host.ShowMessage(t[TextKey::InvalidSubmitTitle]);
        return false;
    }
    facts.region = SubmitRegion(Region());
    facts.description = record.GetDescription();
    // The user is asked only when the record carries no description of its own. Cancelling the
    // dialog returns false, which SubmitPCRecords counts as a failed record.
    if (facts.description.empty())
    {
        std::optional<std::string> entered = m_host.AskDescription(record.GetName());
        if (!entered)
            return false;
        facts.description = *entered;
    }
    facts.nick = m_nick;
    facts.platform = m_platform;
    facts.lang = m_languageVersion;
    facts.name = facts.title;
    // The name follows the group file, not the record: "Group.P2M" gives "Group.md".
    facts.mdname = groupFile.stem().string() + ".md";
    if (!Send(BuildPS2SubmitXml(SubmitKind::PCRecord, facts), record.data.data(), record.GetDataSize(),
              facts.title))
    {
        m_host.ShowMessage(t[TextKey::UploadSaveFailed]);
        return false;
    }
    return true;
}

bool CPS2Submission::SubmitCardSaves()
{
    if (!LinkIdle() || !m_panel.link)
        return false;
    std::vector<bool>& selection = m_host.CardSelection();
    std::vector<int> rows;
    // Indices are copied out while the flags are cleared, so the redraw at the start of the upload
    // already shows nothing selected.
    for (size_t i = 0; i < selection.size(); ++i)
        if (selection[i])
        {
            rows.push_back(static_cast<int>(i));
            selection[i] = false;
        }
    if (rows.empty())
        return false;
    SubmitCardSavesToServer(rows);
    AddSummaryRows(false);
    return true;
}

void CPS2Submission::SubmitCardSavesToServer(const std::vector<int>& rows)
{
    const CTextTable& t = m_host.Texts();
    MainDlgPS2& ps2 = m_host.PS2();
    m_host.RedrawCardList();
    try
    {
        // Must come before the link is dereferenced: a missing card manager or a busy link leaves
        // by the exception handled at the end. The guard then holds the link for the whole loop,
        // dialogs included.
        CCardBusyGuard guard(ps2.m_cardLink.get());
        CPS2CardLink& link = *ps2.m_cardLink;
        std::unique_ptr<PS2ProgressWindow> window = m_host.CardWindow(t[TextKey::FilesFromMUToServer]);
        bool firstRead = true;
        std::vector<bool>& selection = m_host.CardSelection();
        for (int b : rows)
        {
            // Rows outside the card directory are passed over, so a stale index does no harm to
            // the others.
            if (b < 0 || static_cast<uint32_t>(b) >= ps2.m_cardDirectory.GetCount())
                continue;
            if (static_cast<size_t>(b) < selection.size())
                selection[static_cast<size_t>(b)] = false;
            const PS2CardListElement entry = ps2.m_cardDirectory.GetAt(static_cast<uint32_t>(b));
            if (entry.record.flags & PS2CardDirRecord::COPY_PROTECTED)
            {
                m_host.ShowMessage(platform::text::Format("\"%s\" ", entry.title.c_str()) +
                                   t[TextKey::FileIsCopyProtected]);
                continue;
            }
            if (entry.record.path.rfind("KORRIN", 0) == 0)
                continue;
            std::optional<std::string> description = m_host.AskDescription(entry.title);
            // Cancelling skips this save alone; the loop goes on with the next row.
            if (!description)
                continue;
            const std::string path = platform::text::FromAnsi(entry.record.path);
            // Only the first read asks for the busy state to begin. Rows skipped earlier do not
            // use up that turn, since the flag changes after an actual read.
            std::optional<std::vector<uint8_t>> save = link.ReadSave(
                ps2.m_currentSlot, path, entry.title, window.get(), firstRead ? CPS2CardLink::BEGIN_BUSY : 0);
            firstRead = false;
            PS2SubmitFacts facts;
            facts.region = Region();
            facts.lang = m_host.GetSetting("LangCode");
            facts.platform = m_platform;
            facts.title = entry.title;
            facts.name = entry.title;
            facts.description = *description;
            facts.mdname = entry.title + ".md";
            // A failed read becomes an empty buffer, which Send reports as a failure, so the user
            // gets the same message as for a refused upload.
            const std::vector<uint8_t> bytes = save ? std::move(*save) : std::vector<uint8_t>();
            if (!Send(BuildPS2SubmitXml(SubmitKind::CardSave, facts), bytes.data(),
                      static_cast<uint32_t>(bytes.size()), entry.title))
                m_host.ShowMessage(t[TextKey::FailedSubmittingSave]);
        }
        // Ends the busy state begun by the first read; when every row was skipped, none was begun.
        if (!firstRead)
            link.SetBusy(false);
    }
    catch (int)
    {
        // No card manager, or another operation holds it.
    }
}

bool CPS2Submission::SubmitMediaFile(const std::filesystem::path& path)
{
    const CTextTable& t = m_host.Texts();
    if (!m_panel.link)
        return false;
    const std::string text = path.string();
    // The localized kind serves as both title and platform of the document. Another extension
    // leaves it empty, and the title check further down then refuses the file.
    std::string kind;
    if (platform::text::EndsWithNoCase(text, ".mp3"))
        kind = t[TextKey::PSPMusic];
    else if (platform::text::EndsWithNoCase(text, ".jpg"))
        kind = t[TextKey::PSPPhoto];
    else if (platform::text::EndsWithNoCase(text, ".vip"))
        kind = t[TextKey::PSPVideo];
    std::vector<uint8_t> bytes;
    {
        // Read whole and closed at once, so no way out leaves it open.
        std::ifstream file(path, std::ios::binary);
        if (!file)
        {
            m_host.ShowMessage(m_texts.mediaOpenFailed);
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    PS2SubmitFacts facts;
    facts.title = TrimTitle(kind);
    if (facts.title.empty())
    {
        m_host.ShowMessage(t[TextKey::InvalidSubmitTitle]);
        return false;
    }
    facts.region = SubmitRegion(m_host.GetSetting("CountryCode"));
    facts.lang = m_languageVersion;
    std::optional<std::string> description = m_host.AskDescription(facts.title);
    if (!description)
        return false;
    facts.description = *description;
    m_host.ShowMessage(t[TextKey::PSPUploadMayTakeSomeTime]);
    // The full file name, extension included, becomes the mdname and the progress text, while the
    // save name is its trimmed form.
    const std::string fileName = path.filename().string();
    facts.name = TrimTitle(fileName);
    if (facts.name.empty())
    {
        m_host.ShowMessage(t[TextKey::InvalidSaveName]);
        return false;
    }
    facts.nick = m_nick;
    facts.platform = kind;
    facts.mdname = fileName;
    // An empty media file also ends here, because Send does not accept a size of zero as success.
    if (!Send(BuildPS2SubmitXml(SubmitKind::MediaFile, facts), bytes.data(),
              static_cast<uint32_t>(bytes.size()), fileName))
    {
        m_host.ShowMessage(t[TextKey::UploadSaveFailed]);
        return false;
    }
    m_host.HoldProgress();
    return true;
}
