/*
 * Brings the selected rows of a search reply to the memory card or into a group file on the PC.
 * For saves, each row is turned into an id, fetched, checked as a whole image and made into a
 * record. The card path writes each record at once and holds the card link for the whole run; the
 * PC path gathers the records and writes them together through WriteGroup. A row that fails is
 * skipped and the rest go on, and a cancel takes effect between rows.
 */
#include <fcntl.h>

#include "app/online/Download.h"
#include "app/online/PS2Online.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/SaveGroups.h"
#include "app/ps2/SaveImage.h"
#include "app/ui/ExprEval.h"
#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace
{

// Card downloads wait up to an hour a request; the panel's own requests must not, so the usual time-outs
// come back however the download ends.
class LongTimeouts
{
public:
    LongTimeouts(ILink5& link, uint32_t usual) : m_link(link), m_usual(usual) {}
    ~LongTimeouts()
    {
        // Without a call of Set nothing was changed, so nothing is put back.
        if (m_set)
            m_link.SetTimeouts(m_usual, m_usual, m_usual);
    }
    // A copy's destructor would bring the usual time-outs back in the middle of a run.
    LongTimeouts(const LongTimeouts&) = delete;
    LongTimeouts& operator=(const LongTimeouts&) = delete;

    // May be called before each request; the first call is what makes the destructor restore the
    // time-outs.
    void Set()
    {
        m_link.SetTimeouts(3600, 3600, 3600);
        m_set = true;
    }

private:
    ILink5& m_link;
    uint32_t m_usual;
    bool m_set = false;
};

// The downloaded bytes as a save image, checked whole (every file's data inside it, every name inside its
// folder) before anything of it is read or kept.
bool IsWholeSaveImage(const std::vector<uint8_t>& data, const CPS2SaveImage& image, PS2SaveImageEntry& folder)
{
    // The order matters: the raw bytes are checked first, and && keeps entry 0 from being read
    // when they fail. The image must be built over the same data, and folder is meaningful only
    // when the result is true.
    return CPS2SaveImage::IsWhole(data.data(), data.size()) &&
           CPS2SaveImage::UnpacksIntoItsFolder(data.data(), data.size()) && image.GetEntry(0, folder) &&
           folder.IsFolder() && !folder.Name().empty();
}

// A file that cannot be opened counts as not valid. The descriptor is closed on return, so a later
// write opens the file anew.
bool IsValidGroupFile(const std::filesystem::path& path)
{
    const platform::fs::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() && CP2MFile::IsValidFile(fd.Get());
}

} // namespace

// The id is evaluated as an expression, and whatever the evaluator throws becomes an empty result,
// so one bad id cannot end a whole run.
std::optional<int32_t> EvaluateId(const std::string& text)
{
    try
    {
        CExprEval eval;
        eval.m_text = text;
        return eval.Evaluate();
    }
    catch (...)
    {
        return std::nullopt;
    }
}

// A search mode other than 1 or 2 downloads nothing.
void CPS2Downloads::DownloadToCard()
{
    if (m_panel.searchMode == 2)
        DownloadCheatsToCard();
    else if (m_panel.searchMode == 1)
        DownloadSavesToCard();
}

void CPS2Downloads::DownloadToPC()
{
    if (m_panel.searchMode == 2)
        DownloadCheatsToPC();
    else if (m_panel.searchMode == 1)
        DownloadSavesToPC();
}

// Only a test: the guard is taken and released at once, and its thrown int means that the link is
// not free. The answer holds for this moment only; work that needs the card must keep its own
// guard, as DownloadSavesToCard does. Without a console the link counts as idle.
bool CardLinkIdle(PS2OnlineHost& host)
{
    if (host.PS2().m_noConsole)
        return true;
    try
    {
        CCardBusyGuard guard(host.PS2().m_cardLink.get());
        return true;
    }
    catch (int)
    {
        return false;
    }
}

bool CPS2Downloads::Cancelled()
{
    if (!m_panel.cancelDownloads)
        return false;
    m_host.ShowMessage(m_host.Texts()[TextKey::DownloadsCancelled]);
    // Cleared so that one cancel stops one run; left set, it would end the next download at its
    // first row. A cancel made while the message is open is cleared with it.
    m_panel.cancelDownloads = false;
    return true;
}

// A row without a save node is passed over silently, while an id that cannot be evaluated is
// reported. Both give an empty result, which makes the callers go on to the next row.
std::optional<int32_t> CPS2Downloads::SaveIdOfRow(int row, std::string& description)
{
    const platform::xml::Node save = FindSaveNodeForRow(*m_panel.reply, row, nullptr, &description);
    if (!save)
        return std::nullopt;
    const std::optional<int32_t> id = EvaluateId(save.GetAttribute("id").value_or(""));
    if (!id)
    {
        m_host.ShowMessage(m_host.Texts()[TextKey::BadDataReturned]);
        return std::nullopt;
    }
    return id;
}

// Returns a copy, so a selection that changes during the download does not disturb the loop over
// the rows. Empty means either that nothing is selected or that the question was answered with no.
std::vector<int> CPS2Downloads::CollectRows()
{
    const std::vector<int>& rows = m_panel.selectedRows;
    if (rows.size() > DOWNLOAD_ROWS_WITHOUT_QUESTION &&
        !m_host.AskYesNo(m_host.Texts()[TextKey::TooManyItemsSelected]))
        return {};
    return rows;
}

void CPS2Downloads::DownloadSavesToCard()
{
    const CTextTable& t = m_host.Texts();
    MainDlgPS2& ps2 = m_host.PS2();
    if (ps2.m_noConsole)
    {
        m_host.ShowMessage(m_texts.noConsole);
        return;
    }
    if (!m_panel.link || !m_panel.reply)
        return;
    try
    {
        // Must come before the dereference below, because without a card manager the guard throws
        // and the catch ends the run quietly. It lives to the end of the block, so the link stays
        // taken through all rows.
        CCardBusyGuard guard(ps2.m_cardLink.get());
        CPS2CardLink& link = *ps2.m_cardLink;
        const std::vector<int> rows = CollectRows();
        if (rows.empty())
            return;
        LongTimeouts timeouts(*m_panel.link, m_panel.usualTimeout);
        std::unique_ptr<PS2ProgressWindow> window = m_host.CardWindow(t[TextKey::WritingSaves]);
        // True until a save has been written: only the first write carries BEGIN_BUSY, and the
        // busy state is ended below only if a write began it.
        bool firstWrite = true;
        for (int row : rows)
        {
            if (Cancelled())
                break;
            std::string description;
            const std::optional<int32_t> id = SaveIdOfRow(row, description);
            if (!id)
                continue;
            CProgressSink* sink =
                m_host.ProgressFor(t[TextKey::DownloadingSaves], t[TextKey::DownloadingText] + description);
            timeouts.Set();
            int32_t code = 0;
            std::string comment;
            std::vector<uint8_t> data;
            m_panel.link->GetSave(sink, *id, &code, &comment, &data);
            // A failed request is skipped without a message, unlike data that arrives but is not a
            // whole image.
            if (code != 0 || data.empty())
                continue;
            CPS2SaveImage image(data.data(), data.size());
            PS2SaveImageEntry folderEntry;
            if (!IsWholeSaveImage(data, image, folderEntry))
            {
                m_host.ShowMessage(t[TextKey::BadDataReturned]);
                continue;
            }
            CP2MFile record;
            record.SetDataSize(image.GetImageSize());
            record.SetName(image.GetTitle());
            // Takes only the image's own bytes and leaves out what follows: of 5000 received with
            // an image size of 4096, 4096 are kept. The size must not exceed what was received.
            record.data.assign(data.begin(), data.begin() + image.GetImageSize());
            const std::string folder = folderEntry.Name();
            if (m_host.IsSaveOnCard(record))
            {
                const std::string question =
                    platform::text::Format("\"%s\" < \"%s\" > %s %d %s", record.GetName().c_str(),
                                           folder.c_str(), t[TextKey::FileExistsOnMemoryCard].c_str(),
                                           ps2.m_currentSlot + 1, t[TextKey::Overwrite].c_str());
                if (!m_host.AskYesNo(question))
                    continue;
                // The old save is removed by its folder name before the new one is written; a no
                // above keeps it and goes on to the next row.
                link.DeleteSave(ps2.m_currentSlot, folder);
            }
            link.WriteSave(ps2.m_currentSlot, record.data.data(), record.GetDataSize(), image.GetTitle(),
                           window.get(), firstWrite ? CPS2CardLink::BEGIN_BUSY : 0);
            firstWrite = false;
        }
        m_host.RedrawCardList();
        if (!firstWrite)
            link.SetBusy(false);
    }
    catch (int)
    {
        // No card manager, or another operation holds it.
    }
}

// A row under the cursor selects that existing group; otherwise the user is asked for a new file.
// An empty result ends the download, and isNew may then be unset, so callers must test the path
// first.
std::optional<std::filesystem::path> CPS2Downloads::Destination(const std::string& defaultName,
                                                                const std::string& title, bool& isNew)
{
    CPS2SaveGroups& groups = m_host.Groups();
    const int row = m_host.PCRowUnderCursor();
    if (row >= 0 && static_cast<size_t>(row) < groups.Rows().size())
    {
        const std::filesystem::path path =
            groups.GroupFile(groups.Rows()[static_cast<size_t>(row)].text.substr(0, 254));
        // Checked before anything is fetched, so an unusable group costs no download.
        if (!IsValidGroupFile(path))
        {
            m_host.ShowMessage(m_host.Texts()[TextKey::FileOpenFailed] + path.string());
            return std::nullopt;
        }
        isNew = false;
        return path;
    }
    std::optional<std::filesystem::path> chosen =
        m_host.AskNewGroupFile(defaultName, title, groups.SaveFolder());
    isNew = true;
    return chosen;
}

bool CPS2Downloads::WriteGroup(const std::filesystem::path& path, bool isNew,
                               const std::vector<std::unique_ptr<CP2MFile>>& records, CProgressSink* sink)
{
    // Plain pointers for the writers; the records stay owned by the caller's list, which must
    // outlive this call.
    std::vector<CP2MFile*> list;
    for (const auto& r : records)
        list.push_back(r.get());
    std::error_code ec;
    bool ok = false;
    if (isNew)
    {
        // The new file appears only when whole.
        platform::fs::AtomicFile out(path);
        // The file is the four bytes "P2MS", the records and four zero bytes, so a group without
        // records has 8 bytes. After the first failed write the && chain skips the rest, Commit
        // included.
        ok = out.Write("P2MS", 4);
        for (CP2MFile* r : list)
            ok = ok && (sink ? r->WriteWithProgress(out, *sink) : r->Write(out));
        static constexpr char ZERO[4] = {};
        ok = ok && out.Write(ZERO, 4) && out.Commit();
    }
    else
        ok = AppendKeepingExpandedState(path, list, sink, ec);
    if (!ok)
        m_host.ShowMessage(m_host.Texts()[TextKey::FileOpenFailed] + path.string());
    // Done after a failure too, so the list is read again in either case.
    m_host.Groups().RefreshPCSaveList();
    return ok;
}

// Asks about the number of rows and the destination before the first request, so declining either
// one fetches nothing. Unlike the card path it keeps no guard and leaves the link's time-outs as
// they are.
void CPS2Downloads::DownloadSavesToPC()
{
    const CTextTable& t = m_host.Texts();
    if (!LinkIdle() || !m_panel.link || !m_panel.reply)
        return;
    const std::vector<int> rows = CollectRows();
    if (rows.empty())
        return;
    bool isNew = false;
    const std::optional<std::filesystem::path> path = Destination("Saves", "Write Saves to PC", isNew);
    if (!path)
        return;
    std::vector<std::unique_ptr<CP2MFile>> records;
    CProgressSink* sink = nullptr;
    for (int row : rows)
    {
        // Leaves only the loop: records fetched before the cancel are still written below.
        if (Cancelled())
            break;
        std::string description;
        const std::optional<int32_t> id = SaveIdOfRow(row, description);
        if (!id)
            continue;
        sink = m_host.ProgressFor(t[TextKey::DownloadingSaves], t[TextKey::DownloadingText] + description);
        int32_t code = 0;
        std::string comment;
        std::vector<uint8_t> data;
        m_panel.link->GetSave(sink, *id, &code, &comment, &data);
        if (code != 0 || data.empty())
            continue;
        const CPS2SaveImage image(data.data(), data.size());
        PS2SaveImageEntry folderEntry;
        if (!IsWholeSaveImage(data, image, folderEntry))
        {
            m_host.ShowMessage(t[TextKey::BadDataReturned]);
            continue;
        }
        auto record = std::make_unique<CP2MFile>();
        record->SetDataSize(image.GetImageSize());
        record->SetName(image.GetTitle());
        record->SetDescription(description);
        record->data.assign(data.begin(), data.begin() + image.GetImageSize());
        records.push_back(std::move(record));
    }
    // A new file is made even when no record arrived; an existing group is then left untouched.
    if (isNew || !records.empty())
        WriteGroup(*path, isNew, records,
                   m_host.ProgressFor(t[TextKey::WritingSaves], t[TextKey::WritingText]));
}
