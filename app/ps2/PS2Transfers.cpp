/*
 * Copies saves between the PC's group files and the card in the current slot, and carries out
 * deleting, regrouping, renaming and describing on the PC side. A group file is "P2MS", its
 * records and four zero bytes; it is read whole or refused, then changed by appending or by a full
 * rewrite. A PC row is handled as a group name plus a distance, 0 for the group itself and n for
 * its nth record. Card work runs through the link held by MainDlgPS2, where failures can arrive as
 * a thrown int. m_cardSelected must stay parallel to m_cardDirectory, index for index.
 */
#include "app/ps2/PS2Transfers.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "app/ps2/CheatList.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/SaveImage.h"
#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;
using platform::text::Format;
using Records = std::vector<std::unique_ptr<CP2MFile>>;

namespace
{

constexpr const char* RECYCLE_BIN = CPS2SaveGroups::RECYCLE_BIN;

// Writes the complete group anew from the records given, so a record left out of the list is gone
// from the file. The first failed write turns off all that follow, and Commit is reached only when
// everything was written.
bool RewriteGroup(const fs::path& path, const Records& records)
{
    platform::fs::AtomicFile out(path);
    bool ok = out.Descriptor() >= 0 && out.Write("P2MS");
    for (const auto& r : records)
        ok = ok && r->Write(out);
    // The length is given because a string_view made from the literal alone would stop at its
    // first zero and be empty.
    return ok && out.Write(std::string_view("\0\0\0\0", 4)) && out.Commit();
}

// The bytes of a record that go to the card.
uint32_t CardImageSize(const CP2MFile& record)
{
    // Takes the smaller of the declared size and the bytes held, so a declared size cannot lead
    // past the buffer: 5000 declared with 4096 loaded gives 4096.
    return std::min<uint32_t>(record.GetDataSize(), static_cast<uint32_t>(record.data.size()));
}

// Empty for a record whose image the console could not unpack safely.
std::string FolderName(const CP2MFile& record)
{
    const CPS2SaveImage image(record.data);
    PS2SaveImageEntry folder;
    const uint8_t* bytes = record.data.data();
    const uint32_t size = CardImageSize(record);
    // Entry 0 is the save's folder. Both checks look at the clipped bytes, the same ones that go
    // to the card, and an empty result makes WriteSaveToCard refuse the record before it deletes
    // or writes anything.
    if (!CPS2SaveImage::IsWhole(bytes, size) || !CPS2SaveImage::UnpacksIntoItsFolder(bytes, size) ||
        !image.GetEntry(0, folder))
        return {};
    return folder.Name();
}

void DeleteGroupFile(const fs::path& path)
{
    // Errors end in ec and are dropped, so an absent sidecar is no problem and the caller is not
    // told of a failed removal.
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(ExpandedSidecarPath(path), ec);
}

} // namespace

// Gives nullopt when the file cannot be opened, fails the format check or does not read through to
// its closing zeros. A well-formed group without records gives an empty vector, so callers must
// test the optional and not the count.
std::optional<Records> ReadGroupRecords(const fs::path& groupFile)
{
    const platform::fs::UniqueFd fd(::open(groupFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || !CP2MFile::IsValidFile(fd.Get()))
        return std::nullopt;
    Records records;
    // Records start right after the four bytes of "P2MS". The loop relies on ReadAtOffset to move
    // the offset past each record and stops where none can be read, which in a whole file is the
    // closing zero; for an empty group that is offset 4.
    uint64_t end = 4;
    for (;;)
    {
        auto r = std::make_unique<CP2MFile>();
        if (!r->ReadAtOffset(fd.Get(), end))
            break;
        records.push_back(std::move(r));
    }
    // A record that cannot be read before the closing zero: the list would lack it and every record after
    // it, and a rewrite from it would drop them.
    uint8_t closing[4] = {1};
    if (::pread(fd.Get(), closing, 4, static_cast<off_t>(end)) != 4 ||
        std::memcmp(closing, "\0\0\0\0", 4) != 0)
        return std::nullopt;
    return records;
}

// Keeps references only, so the dialog data, the groups and the host must outlive this object.
CPS2Transfers::CPS2Transfers(MainDlgPS2& ps2, CPS2SaveGroups& groups, PS2TransfersHost& host)
    : m_ps2(ps2), m_groups(groups), m_host(host)
{
}

// Returns the selected row indices in ascending order, so a group's row comes ahead of its
// records.
std::vector<int> CPS2Transfers::SelectedPCRows()
{
    std::vector<int> rows;
    for (size_t i = 0; i < m_groups.Rows().size(); ++i)
        if (m_groups.Rows()[i].selected)
            rows.push_back(static_cast<int>(i));
    return rows;
}

// Names the group a row belongs to and sets distance to the row's place under the header. An empty
// result means no header was found, so callers test for it before they use distance.
std::string CPS2Transfers::RowGroup(int row, int& distance)
{
    int groupRow = -1;
    if (!m_groups.FindGroupHeader(row, groupRow, distance))
        return {};
    return m_groups.Rows()[static_cast<size_t>(groupRow)].text;
}

bool CPS2Transfers::AppendRecords(const fs::path& groupFile, Records& records)
{
    // The list holds plain pointers; records keeps ownership and must live until the append
    // returns.
    std::vector<CP2MFile*> list;
    for (auto& r : records)
        list.push_back(r.get());
    std::error_code ec;
    // An empty batch counts as success and does not touch the group file.
    return list.empty() || AppendKeepingExpandedState(groupFile, list, nullptr, ec);
}

void CPS2Transfers::RedrawCardList()
{
    // Clears the card selection and gives it the directory's current length, which puts the two
    // back in step.
    m_cardSelected.assign(m_ps2.m_cardDirectory.GetCount(), false);
}

// Enters a save in the directory held in memory, so IsSaveOnCard finds it later in the same run
// without reading the card again. A record without a readable folder entry is passed over.
void CPS2Transfers::AddCardDirEntry(const CP2MFile& record)
{
    const CPS2SaveImage image(record.data);
    PS2SaveImageEntry folder;
    if (image.GetImageSize() == 0 || !image.GetEntry(0, folder))
        return;
    PS2CardListElement& e = m_ps2.m_cardDirectory.AddTail();
    e = PS2CardListElement{};
    e.record.created = {folder.created.second, folder.created.minute, folder.created.hour,
                        folder.created.day,    folder.created.month,  0,
                        folder.created.year};
    e.record.modified = {folder.modified.second, folder.modified.minute, folder.modified.hour,
                         folder.modified.day,    folder.modified.month,  0,
                         folder.modified.year};
    e.record.size = folder.cardSize;
    e.record.flags = PS2MapAttributes(folder.attributes);
    // The name may fill its whole field with no terminating zero, so its length is bounded by the
    // field size.
    e.record.path = std::string(folder.name, strnlen(folder.name, sizeof(folder.name)));
    // One flag per added entry keeps the selection parallel to the directory.
    m_cardSelected.push_back(false);
}

// Compares the folder name byte for byte with the directory held in memory; the card itself is not
// asked. A record whose folder entry cannot be read counts as not being on the card.
bool CPS2Transfers::IsSaveOnCard(const CP2MFile& record)
{
    const CPS2SaveImage image(record.data);
    PS2SaveImageEntry folder;
    if (image.GetImageSize() == 0 || !image.GetEntry(0, folder))
        return false;
    const std::string name(folder.name, strnlen(folder.name, sizeof(folder.name)));
    for (uint32_t i = 0; i < m_ps2.m_cardDirectory.GetCount(); ++i)
        if (m_ps2.m_cardDirectory.GetAt(i).record.path == name)
            return true;
    return false;
}

std::vector<std::string> CPS2Transfers::ShowCardSaveDetails(int row)
{
    // The negative test must come first, since the cast would turn -1 into a huge index. A row
    // outside the directory gives an empty list.
    if (row < 0 || static_cast<uint32_t>(row) >= m_ps2.m_cardDirectory.GetCount())
        return {};
    const PS2CardListElement& e = m_ps2.m_cardDirectory.GetAt(static_cast<uint32_t>(row));
    const auto date = [](const char* label, const PS2DirTime& t) {
        return Format("%s: %d/%d/%d %02d:%02d:%02d", label, t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
    };
    return {e.title, platform::text::FromAnsi(e.record.path), date("Created", e.record.created),
            date("Modified", e.record.modified)};
}

// Reads every selected card save into memory first and appends them to the group in one go at the
// end. An int thrown on the way therefore leaves the group file as it was. The result is true only
// when at least one save was appended.
bool CPS2Transfers::CopyCardSaveToPC(const fs::path& groupFile)
{
    const CTextTable& texts = m_host.Texts();
    Records records;
    try
    {
        CCardBusyGuard guard(m_ps2.m_cardLink.get());
        CPS2CardLink& link = *m_ps2.m_cardLink;
        const auto count =
            static_cast<uint32_t>(std::count(m_cardSelected.begin(), m_cardSelected.end(), true));
        auto window =
            m_host.CreateTransferWindow(texts[TextKey::FileFromMUtoPC], texts[TextKey::TotalText], 2 * count);
        bool attempted = false;
        for (uint32_t i = 0; i < m_cardSelected.size() && i < m_ps2.m_cardDirectory.GetCount(); ++i)
        {
            if (!m_cardSelected[i])
                continue;
            // The selection is cleared as the save is taken up, whether or not it is then copied.
            m_cardSelected[i] = false;
            const PS2CardListElement element = m_ps2.m_cardDirectory.GetAt(i);
            if (element.record.flags & PS2CardDirRecord::COPY_PROTECTED)
            {
                m_host.ShowInfo(Format("\"%s\" ", element.title.c_str()) +
                                texts[TextKey::FileIsCopyProtected]);
                continue;
            }
            // BEGIN_BUSY goes only with the first save that is really read; protected saves
            // skipped before it do not use it up. The SetBusy(false) after the loop is its
            // counterpart and runs only if a read was tried.
            auto image = link.ReadSave(m_ps2.m_currentSlot, platform::text::FromAnsi(element.record.path),
                                       element.title, window.get(), attempted ? 0 : CPS2CardLink::BEGIN_BUSY);
            attempted = true;
            if (!image)
            {
                m_host.ShowInfo(Format("\"%s\" ", element.title.c_str()) + m_host.SaveNotReadText());
                continue;
            }
            auto record = std::make_unique<CP2MFile>();
            record->SetName(element.title);
            // The size must be taken before the next line moves the bytes away.
            record->SetDataSize(static_cast<uint32_t>(image->size()));
            record->data = std::move(*image);
            records.push_back(std::move(record));
        }
        if (attempted)
            link.SetBusy(false);
    }
    catch (int)
    {
        return false;
    }
    if (!AppendRecords(groupFile, records))
    {
        m_host.ShowInfo(texts[TextKey::FileOpenFailed] + groupFile.string());
        return false;
    }
    return !records.empty();
}

void CPS2Transfers::CopyCardSavesToPC()
{
    const int status = m_ps2.m_slotStatus[m_ps2.m_currentSlot];
    // Copying needs a slot status of 0 or 1 and at least one selected save; otherwise the drop is
    // silently ignored.
    if ((status != 0 && status != 1) ||
        std::find(m_cardSelected.begin(), m_cardSelected.end(), true) == m_cardSelected.end())
        return;
    const int target = m_host.PCRowUnderCursor();
    // With no PC row under the cursor the host's own copy command takes over.
    if (target < 0)
    {
        m_host.RunCopyToPC();
        return;
    }
    int distance = 0;
    // A drop on a record row goes into that record's group.
    const std::string group = RowGroup(target, distance);
    if (group.empty())
        return;
    const fs::path file = m_groups.GroupFile(group);
    // The group is read through before the card is, so that no save is transferred for a file that
    // could not take it.
    if (!ReadGroupRecords(file))
    {
        m_host.ShowInfo(m_host.Texts()[TextKey::FileOpenFailed] + file.string());
        return;
    }
    CopyCardSaveToPC(file);
    m_groups.RefreshPCSaveList();
}

// True means exactly one thing: a save new to this card was written and entered in the directory.
// Overwritten saves and cheat saves return false even when their write succeeded, so false must
// not be read as failure. Any int thrown below, also from WriteCheatSave, ends here as false.
bool CPS2Transfers::WriteSaveToCard(const CP2MFile& record, int& flags, PS2ProgressWindow* window)
{
    const CTextTable& texts = m_host.Texts();
    try
    {
        CCardBusyGuard guard(m_ps2.m_cardLink.get());
        CPS2CardLink& link = *m_ps2.m_cardLink;
        const int slot = m_ps2.m_currentSlot;
        const std::string folder = FolderName(record);
        const CPS2SaveImage image(record.data);
        PS2SaveImageEntry userDat;
        if (folder.empty())
            return false;
        // Both signs are needed: a KORRIN_ folder without user.dat is written like an ordinary
        // save.
        if (folder.find("KORRIN_") != std::string::npos && image.FindEntry("user.dat", userDat))
            return WriteCheatSave(record, flags, window);
        const std::string question =
            Format("%s %d \"%s <%s>\" %s", texts[TextKey::FileExistsOnMemoryCard].c_str(), slot + 1,
                   record.GetName().c_str(), folder.c_str(), texts[TextKey::Overwrite].c_str());
        const uint32_t size = CardImageSize(record);
        if (IsSaveOnCard(record))
        {
            // The order matters: without a yes, or when the delete fails, nothing is written. The
            // directory already lists this folder, so no entry is added.
            if (m_host.Ask(question) && link.DeleteSave(slot, folder))
                link.WriteSave(slot, record.data.data(), size, record.GetName(), window, flags);
            return false;
        }
        if (!link.WriteSave(slot, record.data.data(), size, record.GetName(), window, flags))
            return false;
        // Entered only after the write succeeded, so the directory does not list a save the card
        // did not get.
        AddCardDirEntry(record);
        return true;
    }
    catch (int)
    {
        return false;
    }
}

// Looks for a folder on the card that already holds cheats and, if there is one, lets the user
// merge, overwrite or cancel. Without one, or on overwrite, it builds a new save from the record's
// cheats and the console's. Each path returns false, as the directory gets no new entry here. It
// runs under the guard and the catch of WriteSaveToCard.
bool CPS2Transfers::WriteCheatSave(const CP2MFile& record, int& flags, PS2ProgressWindow* window)
{
    const CTextTable& texts = m_host.Texts();
    CPS2CardLink& link = *m_ps2.m_cardLink;
    const int slot = m_ps2.m_currentSlot;
    for (uint32_t i = 0; i < m_ps2.m_cardDirectory.GetCount(); ++i)
    {
        const PS2CardListElement element = m_ps2.m_cardDirectory.GetAt(i);
        if (element.record.path.find("KORRIN_") == std::string::npos)
            continue;
        PS2CardList listing;
        // A folder that cannot be listed ends the whole copy, because going on could miss a cheat
        // file that is there.
        if (!link.ReadDirectory(slot, nullptr, listing, platform::text::FromAnsi(element.record.path)))
            return false;
        bool found = false;
        for (uint32_t j = 0; j < listing.GetCount() && !found; ++j)
            found = listing.GetAt(j).record.path == "user.dat";
        // The name alone is not enough; a KORRIN_ folder without user.dat is passed over and the
        // search goes on.
        if (!found)
            continue;
        switch (m_host.AskCheatFileExists(Format("Cheat file < %s > exists.", element.title.c_str())))
        {
        case PS2TransfersHost::CheatFileExists::Merge:
            MergeCheatFile(record, platform::text::FromAnsi(element.record.path));
            return false;
        case PS2TransfersHost::CheatFileExists::Cancel:
            return false;
        case PS2TransfersHost::CheatFileExists::OverWrite:
            break;
        }
        // Leaves the search after an overwrite answer, so the user is asked about the first cheat
        // file found and no other.
        break;
    }

    // A new cheat save: the PC's cheats merged with the console's own.
    if (window)
        window->SetStatusText(texts[TextKey::CheatsFromDisk]);
    // The count as it stood before the fetch decides whether a failed fetch is reported: at 0 or 1
    // it stays silent, from 2 on the message is shown.
    const int messagesBefore = link.MessageCount();
    auto data = link.FetchServerData(window, flags);
    // Cleared for the caller as well, since flags is a reference; the fetch was the call that used
    // them.
    flags = 0;
    if (!data)
    {
        if (messagesBefore > 1)
            m_host.ShowInfo(texts[TextKey::CreateCheatFile]);
        return false;
    }
    // The server's data is parsed as it arrives, whereas user.dat below has to go through Scramble
    // first.
    CCheatList console(std::move(*data));
    console.Parse();
    const CPS2SaveImage pcSave(record.data);
    PS2SaveImageEntry entry;
    const uint8_t* userDat = pcSave.FindEntry("user.dat", entry);
    if (!userDat)
        return false;
    // Works on a copy, as the record is const. Scramble has to come before Parse to make the bytes
    // readable; Merge then works on parsed lists, Serialize turns the result back into bytes, and
    // the second Scramble gives these the form user.dat has in a save.
    CCheatList list(std::vector<uint8_t>(userDat, userDat + entry.dataSize));
    list.Scramble();
    list.Parse();
    list.Merge(console);
    list.Serialize();
    list.Scramble();
    CPS2SaveImage image(m_ps2.GetCountryCode());
    // The folder name is built from the country code, so the code "UK" gives "KORRIN_UK".
    if (!BuildCheatSave("KORRIN_" + m_ps2.GetCountryCode(), m_ps2.GetCheatName(), list, m_ps2.m_cheatCrcWord,
                        m_ps2.GetConsoleBuild(), image))
        return false;
    if (window)
        window->SetStatusText(texts[TextKey::WritingCheats]);
    link.WriteSave(slot, image.Data(), image.GetImageSize(), "Cheats", window, flags);
    return false;
}

// Reads the cheat save from the card, merges the record's cheats into it and writes the result
// back. Each failed step returns before the write, so up to then the card keeps its save
// unchanged.
bool CPS2Transfers::MergeCheatFile(const CP2MFile& record, const std::string& cardFolder)
{
    const CTextTable& texts = m_host.Texts();
    try
    {
        CPS2CardLink& link = *m_ps2.m_cardLink;
        const int slot = m_ps2.m_currentSlot;
        auto window = m_host.CreateTransferWindow({}, texts[TextKey::TotalText], 4);
        window->SetStatusText(texts[TextKey::OrigCheatFromMU]);
        auto bytes = link.ReadSave(slot, cardFolder, "Cheats", window.get(), 3);
        if (!bytes)
            return false;
        const CPS2SaveImage cardSave(std::move(*bytes));
        const CPS2SaveImage pcSave(record.data);
        window->SetStatusText(texts[TextKey::MergingCheats]);
        CPS2SaveImage merged(m_ps2.GetCountryCode());
        // The folder name returns to the card's 8-bit form here; WriteCheatSave had converted it
        // with FromAnsi for the link calls.
        if (!MergeCheatSaves(cardSave, pcSave, platform::text::ToAnsi(cardFolder), merged,
                             m_ps2.m_cheatCrcWord, m_ps2.GetConsoleBuild()))
            return false;
        window->SetStatusText(texts[TextKey::ReplacingCheats]);
        return link.WriteSave(slot, merged.Data(), merged.GetImageSize(), "Cheats", window.get(), 3);
    }
    catch (int)
    {
        return false;
    }
}

// Works in three passes: the selected rows are reduced to items, the saves are counted for the
// progress window, and then each one is written through WriteSaveToCard.
void CPS2Transfers::CopyPCSavesToCard()
{
    const CTextTable& texts = m_host.Texts();
    try
    {
        // Only tries whether the guard can be taken. It is gone again at the end of this block,
        // before WriteSaveToCard takes its own for each record.
        CCardBusyGuard test(m_ps2.m_cardLink.get());
    }
    catch (int)
    {
        return;
    }
    const int slot = m_ps2.m_currentSlot;
    // Statuses 0 and 1 go on to the copy; the others show a message and end it. Slots are numbered
    // from 1 in the messages.
    switch (m_ps2.m_slotStatus[slot])
    {
    case 0:
    case 1:
        break;
    case 2:
        m_host.ShowInfo(texts[TextKey::CardIsUnformatted] + Format("%d.", slot + 1));
        return;
    case 3:
        m_host.ShowInfo(texts[TextKey::NoCardPresent] + Format("%d.", slot + 1));
        return;
    case 4:
        m_host.ShowInfo(texts[TextKey::CardIsUnSupported] + Format("%d.", slot + 1));
        return;
    default:
        m_host.ShowInfo(DefaultPS2SessionTexts().linkFailure);
        return;
    }

    // Rows of a selected group are covered by the group.
    struct Item
    {
        std::string group;
        int record; // 0 for the whole group
    };
    std::vector<Item> items;
    for (const int row : SelectedPCRows())
    {
        // Cleared at once, so a row does not stay selected even if its save is refused later.
        m_groups.Rows()[static_cast<size_t>(row)].selected = false;
        int distance = 0;
        const std::string group = RowGroup(row, distance);
        if (group.empty())
            continue;
        // A group replaces its single records and keeps later ones out. Selecting group A and its
        // second record leaves one item {A, 0}, so no save is copied twice.
        if (distance == 0)
            std::erase_if(items, [&](const Item& i) { return i.group == group; });
        else if (std::any_of(items.begin(), items.end(),
                             [&](const Item& i) { return i.group == group && i.record == 0; }))
            continue;
        items.push_back({group, distance});
    }
    uint32_t count = 0;
    for (const Item& item : items)
    {
        // A single record counts as one without a look at the card, while a whole group counts
        // only the saves not yet on it. A group of five with two on the card plus one single
        // record gives 4, and a window of 8 steps.
        if (item.record > 0)
        {
            ++count;
            continue;
        }
        const auto records = ReadGroupRecords(m_groups.GroupFile(item.group));
        if (!records)
        {
            m_host.ShowInfo(texts[TextKey::FileOpenFailed] + m_groups.GroupFile(item.group).string());
            continue;
        }
        for (const auto& r : *records)
            count += IsSaveOnCard(*r) ? 0 : 1;
    }
    auto window =
        m_host.CreateTransferWindow(texts[TextKey::FilesFromPCtoMU], texts[TextKey::TotalText], 2 * count);
    bool changed = false;
    bool first = true;
    for (const Item& item : items)
    {
        const fs::path file = m_groups.GroupFile(item.group);
        // Read again instead of being kept from the counting pass. A group that fails here ends
        // the run, items after it included, whereas the counting pass only skipped it.
        auto records = ReadGroupRecords(file);
        if (!records)
        {
            m_host.ShowInfo(texts[TextKey::FileOpenFailed] + file.string());
            break;
        }
        for (size_t i = 0; i < records->size(); ++i)
        {
            // item.record counts from 1 and i from 0; a record of 0 lets the whole group through.
            if (item.record > 0 && i + 1 != static_cast<size_t>(item.record))
                continue;
            // Only the first record of the run carries BEGIN_BUSY; the SetBusy(false) at the end
            // closes the run.
            int flags = first ? CPS2CardLink::BEGIN_BUSY : 0;
            first = false;
            // The call must stay on the left of ||. On the right it would be skipped once changed
            // is true, and the remaining saves would not be written.
            changed = WriteSaveToCard(*(*records)[i], flags, window.get()) || changed;
        }
    }
    // New directory entries were added, so the selection is reset to the new length.
    if (changed)
    {
        RedrawCardList();
        m_ps2.m_cardLink->ResetMessageCount();
    }
    m_ps2.m_cardLink->SetBusy(false);
}

// Gives each selected card save a new title by reading it, changing the image in memory, deleting
// the old save and writing the new one. It returns true if at least one was written back; a failed
// read ends the loop with the result so far, while a thrown int gives false.
bool CPS2Transfers::RetitleCardSaves()
{
    const CTextTable& texts = m_host.Texts();
    bool result = false;
    try
    {
        CCardBusyGuard guard(m_ps2.m_cardLink.get());
        CPS2CardLink& link = *m_ps2.m_cardLink;
        const int slot = m_ps2.m_currentSlot;
        auto window = m_host.CreateTransferWindow(texts[TextKey::RenamingFile], texts[TextKey::TotalText], 2);
        for (uint32_t i = 0; i < m_cardSelected.size() && i < m_ps2.m_cardDirectory.GetCount(); ++i)
        {
            if (!m_cardSelected[i])
                continue;
            const PS2CardListElement element = m_ps2.m_cardDirectory.GetAt(i);
            std::string title = element.title;
            // A cancelled or empty title skips this save before anything is read from the card.
            if (!m_host.InputName(title) || title.empty())
                continue;
            const std::string path = platform::text::FromAnsi(element.record.path);
            auto bytes = link.ReadSave(slot, path, element.title, window.get(), 3);
            if (!bytes)
                return result;
            CPS2SaveImage image(std::move(*bytes));
            if (!image.SetTitle(title))
                continue;
            // data points into image, so image must stay unchanged until the write, or the copy
            // into the recycle bin, is done.
            const uint8_t* data = image.Data();
            const uint32_t size = image.GetImageSize();
            // A save the console would not be given back as it stands stays on the card untouched.
            if (!CPS2SaveImage::UnpacksIntoItsFolder(data, size))
                continue;
            // The old save goes only once the image is held here; a failed write keeps the image on the PC.
            if (!link.DeleteSave(slot, path))
                continue;
            if (link.WriteSave(slot, data, size, title, window.get(), 3))
            {
                result = true;
                continue;
            }
            // By now the card's copy is deleted and the write has failed, so the image in memory
            // is put into a record of its own for the bin.
            auto record = std::make_unique<CP2MFile>();
            record->SetName(title);
            record->data.assign(data, data + size);
            record->SetDataSize(size);
            Records kept;
            kept.push_back(std::move(record));
            const fs::path bin = m_groups.GroupFile(RECYCLE_BIN);
            std::error_code ec;
            // A failed creation is not reported here; the result of the append below decides which
            // message appears.
            if (!fs::exists(bin, ec))
                CreateEmptyGroupFile(bin, ec);
            if (AppendRecords(bin, kept))
                m_host.ShowInfo(m_host.KeptInRecycleBinText());
            else
                m_host.ShowInfo(texts[TextKey::FileOpenFailed] + bin.string());
        }
    }
    catch (int)
    {
        return false;
    }
    return result;
}

// Drops one record, counted from 0, by reading the group and rewriting it without that record. A
// group that does not read whole, or an index past its end, changes nothing. On success the group
// is marked expanded, whatever it was before.
bool CPS2Transfers::RemoveGroupRecord(const fs::path& groupFile, uint32_t index)
{
    auto records = ReadGroupRecords(groupFile);
    if (!records || index >= records->size())
        return false;
    records->erase(records->begin() + index);
    if (!RewriteGroup(groupFile, *records))
    {
        m_host.ShowInfo(m_host.Texts()[TextKey::FileCreationError]);
        return false;
    }
    SetGroupExpanded(groupFile, true);
    return true;
}

// Deletes the selected PC saves, first adding them to the bin if asked to; RegroupPCSaves passes
// false because its copies are already in the target. It works on its own list of row numbers
// while the rows in m_groups stay as they were, so the caller has to refresh the list afterwards.
void CPS2Transfers::DeletePCSaves(bool intoRecycleBin)
{
    if (!m_host.PCListActive())
        return;
    const CTextTable& texts = m_host.Texts();
    const fs::path bin = m_groups.GroupFile(RECYCLE_BIN);
    std::vector<int> rows = SelectedPCRows();
    while (!rows.empty())
    {
        const int row = rows.front();
        rows.erase(rows.begin());
        int distance = 0;
        int groupRow = -1;
        if (!m_groups.FindGroupHeader(row, groupRow, distance))
            continue;
        const std::string group = m_groups.Rows()[static_cast<size_t>(groupRow)].text;
        const fs::path file = m_groups.GroupFile(group);
        const auto sameGroup = [&](int r)
        {
            int d = 0;
            int g = -1;
            return m_groups.FindGroupHeader(r, g, d) && g == groupRow;
        };
        const bool inBin = group == RECYCLE_BIN;
        if (distance == 0)
        {
            // The group's row speaks for its selected records, so their rows are taken off the
            // list. This happens before the bin test, so a selected bin row leaves the bin and its
            // selected records in place.
            std::erase_if(rows, sameGroup);
            if (inBin)
                continue;
            auto records = ReadGroupRecords(file);
            if (intoRecycleBin && !records)
            {
                // Part of a damaged group would reach the bin and the rest be lost.
                m_host.ShowInfo(texts[TextKey::FileOpenFailed] + file.string());
                continue;
            }
            // The bin must have the records before the group file goes.
            if (intoRecycleBin && !AppendRecords(bin, *records))
            {
                // The group stays whole when its saves could not be put into the bin.
                m_host.ShowInfo(texts[TextKey::FileOpenFailed] + bin.string());
                continue;
            }
            DeleteGroupFile(file);
            continue;
        }
        // A record already in the bin skips this step and is simply removed.
        if (intoRecycleBin && !inBin)
        {
            auto records = ReadGroupRecords(file);
            if (!records || static_cast<size_t>(distance) > records->size())
                continue;
            Records one;
            // Moving the record out leaves an empty slot in this list, which is not used again:
            // RemoveGroupRecord reads the file afresh.
            one.push_back(std::move((*records)[static_cast<size_t>(distance) - 1]));
            if (!AppendRecords(bin, one))
            {
                m_host.ShowInfo(texts[TextKey::FileOpenFailed] + bin.string());
                continue;
            }
        }
        // A failed removal must not shift the rows below. Example: the header is row 4 and rows 5
        // and 7 are selected. Removing row 5 takes out index 0; row 7 becomes 6, at distance 2 and
        // index 1, which in the rewritten file is the former third record. Without the shift,
        // index 2 would name the wrong record or none.
        if (!RemoveGroupRecord(file, static_cast<uint32_t>(distance) - 1))
            continue;
        // The later rows of this group now name the record one place up.
        for (int& r : rows)
            if (r > row && sameGroup(r))
                --r;
    }
}

bool CPS2Transfers::EmptyRecycleBin()
{
    if (!m_host.Ask(m_host.EmptyRecycleBinText()))
        return false;
    std::error_code ec;
    const fs::path bin = m_groups.GroupFile(RECYCLE_BIN);
    // Emptying means creating an empty group file at the bin's path, so the bin itself stays in
    // the list.
    if (!CreateEmptyGroupFile(bin, ec))
    {
        m_host.ShowInfo(m_host.Texts()[TextKey::FileCreationError]);
        return false;
    }
    SetGroupExpanded(bin, true);
    return true;
}

// Decides between emptying the bin, when its row is the only one selected, and deleting the
// selection into the bin. True tells OnDeleteSaves to refresh the list; a refused question or an
// empty selection gives false.
bool CPS2Transfers::DeleteSelectedPCSaves()
{
    if (!m_host.PCListActive())
        return false;
    const std::vector<int> rows = SelectedPCRows();
    if (rows.empty())
        return false;
    const PCSaveRow& only = m_groups.Rows()[static_cast<size_t>(rows[0])];
    if (rows.size() == 1 && only.indent == 0 && only.text == RECYCLE_BIN)
        return EmptyRecycleBin();
    if (!m_host.Ask(m_host.Texts()[TextKey::DeleteFilesFromPC]))
        return false;
    DeletePCSaves(true);
    return true;
}

// Copies or moves the selected saves into the group under the cursor. All copies are gathered in
// memory, appended to the target together, and only then removed from their groups if the user
// chose to move them.
void CPS2Transfers::RegroupPCSaves()
{
    const std::vector<int> rows = SelectedPCRows();
    const int targetRow = m_host.PCRowUnderCursor();
    if (rows.empty() || targetRow < 0 || targetRow >= static_cast<int>(m_groups.Rows().size()))
        return;
    const std::string target = m_groups.Rows()[static_cast<size_t>(targetRow)].text;
    if (target == RECYCLE_BIN)
        return;
    const fs::path targetFile = m_groups.GroupFile(target);
    // The target is tested before any question is asked.
    if (!ReadGroupRecords(targetFile))
    {
        m_host.ShowInfo(m_host.Texts()[TextKey::FileOpenFailed] + targetFile.string());
        return;
    }
    Records copies;
    bool asked = false;
    bool move = false;
    // A group taken whole already brought its selected records along.
    std::vector<std::string> wholeGroups;
    for (const int row : rows)
    {
        int distance = 0;
        const std::string group = RowGroup(row, distance);
        if (group.empty() || std::find(wholeGroups.begin(), wholeGroups.end(), group) != wholeGroups.end())
            continue;
        // Rows come in ascending order, so the group's row is seen ahead of its records and the
        // test above then skips them.
        if (distance == 0)
            wholeGroups.push_back(group);
        auto records = ReadGroupRecords(m_groups.GroupFile(group));
        if (!records)
        {
            // Deselected because a move ends by deleting what is still selected, and the saves of
            // this row were not copied.
            m_groups.Rows()[static_cast<size_t>(row)].selected = false;
            continue;
        }
        // Saves already in the target are not copied onto it again.
        if (group == target)
            continue;
        for (size_t i = 0; i < records->size(); ++i)
        {
            if (distance > 0 && i + 1 != static_cast<size_t>(distance))
                continue;
            // The question comes with the first save that would really be copied, and only once. A
            // selection lying wholly in the target never asks, and Cancel leaves before any file
            // is changed.
            if (!asked)
            {
                asked = true;
                const PS2TransfersHost::Regroup answer = m_host.AskRegroup();
                if (answer == PS2TransfersHost::Regroup::Cancel)
                    return;
                move = answer == PS2TransfersHost::Regroup::Move;
            }
            copies.push_back(std::move((*records)[i]));
        }
    }
    // Nothing leaves its group unless the target took it.
    if (!AppendRecords(targetFile, copies))
    {
        m_host.ShowInfo(m_host.Texts()[TextKey::FileOpenFailed] + targetFile.string());
        return;
    }
    if (move)
    {
        // Rows of the target group were not copied, so they must be deselected or the delete below
        // would remove them.
        for (PCSaveRow& r : m_groups.Rows())
            if (r.selected)
            {
                // The address difference gives the row's index; the third element gives 2.
                const int row = static_cast<int>(&r - m_groups.Rows().data());
                int distance = 0;
                if (RowGroup(row, distance) == target)
                    r.selected = false;
            }
        DeletePCSaves(false);
    }
    m_groups.RefreshPCSaveList();
}

// Lets the user edit a record's description or rename a group, row by row. True is returned only
// after a rename; a changed description alone gives false.
bool CPS2Transfers::EditSelectedPCSaves()
{
    bool result = false;
    for (const int row : SelectedPCRows())
    {
        int distance = 0;
        const std::string group = RowGroup(row, distance);
        if (group.empty())
            continue;
        if (group == RECYCLE_BIN)
        {
            m_host.ShowInfo(m_host.RecycleBinRefusalText());
            return false;
        }
        const fs::path file = m_groups.GroupFile(group);
        if (distance > 0)
        {
            auto records = ReadGroupRecords(file);
            if (!records || static_cast<size_t>(distance) > records->size())
                continue;
            CP2MFile& record = *(*records)[static_cast<size_t>(distance) - 1];
            std::string description = record.GetDescription();
            if (m_host.EditDescription(description))
            {
                // The description lives inside the group file, so changing one means rewriting the
                // whole group.
                record.SetDescription(description);
                if (RewriteGroup(file, *records))
                    SetGroupExpanded(file, true);
                else
                    m_host.ShowInfo(m_host.Texts()[TextKey::FileCreationError]);
            }
        }
        else
        {
            // Everything from the first dot on is cut off, so "trip.old.x" is offered as "trip";
            // without a dot the name stays whole.
            std::string name = group.substr(0, group.find('.'));
            if (m_host.InputName(name))
            {
                // The typed name is cut the same way before it is checked, so an input such as
                // ".x" reaches IsPlainName empty.
                name = name.substr(0, name.find('.'));
                if (!m_host.IsPlainName(name))
                    continue;
                const fs::path renamed = m_groups.GroupFile(name);
                std::error_code ec;
                // An existing group is not replaced; the refusal also ends the handling of the
                // remaining rows.
                if (fs::exists(renamed, ec))
                {
                    m_host.ShowInfo(Format("\"%s\" ", name.c_str()) + m_host.Texts()[TextKey::CannotRename]);
                    return false;
                }
                // Read before the move, since the state is looked up by the file's present path.
                const bool expanded = IsGroupExpanded(file);
                if (!platform::fs::MovePath(file, renamed, false, ec))
                    continue;
                // The sidecar belongs to the old path and would be left behind by the move; the
                // state is then set again under the new name.
                fs::remove(ExpandedSidecarPath(file), ec);
                SetGroupExpanded(renamed, expanded);
                result = true;
            }
        }
        m_groups.ShowPCSaveDetails(row);
    }
    return result;
}

// Handles the card list first and the PC list second. An int thrown by the card part returns
// before any PC save is touched, and the PC list is refreshed only when DeleteSelectedPCSaves
// reports true. The function itself returns true on each path.
bool CPS2Transfers::OnDeleteSaves()
{
    try
    {
        CCardBusyGuard guard(m_ps2.m_cardLink.get());
        m_ps2.m_cardLink->SetBusy(true);
        if (IsCardListActive())
            RedrawCardList();
        m_ps2.m_cardLink->SetBusy(false);
    }
    catch (int)
    {
        return true;
    }
    if (DeleteSelectedPCSaves())
        m_groups.RefreshPCSaveList();
    return true;
}
