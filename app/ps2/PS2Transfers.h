#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ps2/PS2CardLink.h"
#include "app/ps2/PS2Session.h"
#include "app/ps2/SaveGroups.h"

class CP2MFile;

// What the card and group commands need of the main window beyond the list model.
class PS2TransfersHost
{
public:
    enum class Regroup
    {
        Copy,
        Move,
        Cancel,
    };
    enum class CheatFileExists
    {
        Merge,
        OverWrite,
        Cancel,
    };

    virtual ~PS2TransfersHost() = default;
    virtual const CTextTable& Texts() = 0;
    virtual void ShowInfo(const std::string& text) = 0;
    // A question with OK and Cancel (or Yes and No); true for OK or Yes.
    virtual bool Ask(const std::string& text) = 0;
    virtual Regroup AskRegroup() = 0;
    // The cheat-file-exists dialog with this message.
    virtual CheatFileExists AskCheatFileExists(const std::string& message) = 0;
    // The one-line input dialog with the rename texts; false on Cancel.
    virtual bool InputName(std::string& text) = 0;
    // The description dialog; false on Cancel.
    virtual bool EditDescription(std::string& text) = 0;
    virtual std::unique_ptr<PS2ProgressWindow>
    CreateTransferWindow(const std::string& title, const std::string& totalLabel, uint32_t overallSteps) = 0;
    // The shared rule for a typed name that becomes one file name.
    virtual bool IsPlainName(const std::string& name) = 0;
    // The PC-list row under the pointer, or -1.
    virtual int PCRowUnderCursor() = 0;
    // The main window's Copy To PC command, for card saves dropped beside the PC list's rows.
    virtual void RunCopyToPC() = 0;
    virtual bool PCListActive() = 0;
    // Texts that no language key supplies.
    virtual std::string RecycleBinRefusalText() = 0;
    virtual std::string EmptyRecycleBinText() = 0;
    // Told when a retitled save could not be written back and its image went to the Recycle Bin group.
    virtual std::string KeptInRecycleBinText() = 0;
    // Told after a card save's title in quotes when the save could not be read for a copy to the PC.
    virtual std::string SaveNotReadText() = 0;
};

// The main dialog's operations between the card in the current slot and the PC's save groups.
class CPS2Transfers
{
public:
    CPS2Transfers(MainDlgPS2& ps2, CPS2SaveGroups& groups, PS2TransfersHost& host);

    // The card list: one row per card-directory element, with its selection.
    std::vector<bool>& CardSelection() { return m_cardSelected; }

    void RedrawCardList();
    void AddCardDirEntry(const CP2MFile& record);
    bool IsSaveOnCard(const CP2MFile& record);
    std::vector<std::string> ShowCardSaveDetails(int row);
    // Appends the selected card saves to the group file; false when nothing could be written.
    bool CopyCardSaveToPC(const std::filesystem::path& groupFile);
    void CopyCardSavesToPC();
    void CopyPCSavesToCard();
    bool RetitleCardSaves();
    bool WriteSaveToCard(const CP2MFile& record, int& flags, PS2ProgressWindow* window);
    // Merges a PC cheat save into the card's cheat save in cardFolder.
    bool MergeCheatFile(const CP2MFile& record, const std::string& cardFolder);

    void RegroupPCSaves();
    bool EditSelectedPCSaves();
    bool DeleteSelectedPCSaves();
    void DeletePCSaves(bool intoRecycleBin);
    bool EmptyRecycleBin();
    bool RemoveGroupRecord(const std::filesystem::path& groupFile, uint32_t index);
    bool IsCardListActive() { return !m_host.PCListActive(); }
    // The delete command: the card list is redrawn under the busy indicator, then the PC rows are deleted.
    bool OnDeleteSaves();

private:
    std::vector<int> SelectedPCRows();
    std::string RowGroup(int row, int& distance);
    bool WriteCheatSave(const CP2MFile& record, int& flags, PS2ProgressWindow* window);
    bool AppendRecords(const std::filesystem::path& groupFile,
                       std::vector<std::unique_ptr<CP2MFile>>& records);

    MainDlgPS2& m_ps2;
    CPS2SaveGroups& m_groups;
    PS2TransfersHost& m_host;
    std::vector<bool> m_cardSelected;
};

// Every record of a valid group file, in file order; nullopt for a file that cannot be read or is not valid.
std::optional<std::vector<std::unique_ptr<CP2MFile>>>
ReadGroupRecords(const std::filesystem::path& groupFile);
