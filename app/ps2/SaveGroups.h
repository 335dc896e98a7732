#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/ui/TextTable.h"

class CP2MFile;
class CProgressSink;

// Whether a group's row is expanded: a user extended attribute on the group file, or a small hidden record
// beside it where the file system keeps none. A file that carries neither counts as expanded, as a file
// just written does.
bool IsGroupExpanded(const std::filesystem::path& groupFile);
bool SetGroupExpanded(const std::filesystem::path& groupFile, bool expanded);
// Appends records to a group file and gives it back the expanded state it had.
bool AppendKeepingExpandedState(const std::filesystem::path& groupFile, std::span<CP2MFile* const> records,
                                CProgressSink* sink, std::error_code& ec);
// Tests use the record beside the file even where extended attributes work.
void UseExpandedSidecarForTesting(bool sidecar);
// The hidden record beside a group file.
std::filesystem::path ExpandedSidecarPath(const std::filesystem::path& groupFile);

// What the PC save-group list needs of the main window.
class PS2GroupsHost
{
public:
    virtual ~PS2GroupsHost() = default;
    virtual const CTextTable& Texts() = 0;
    // A message box and a Yes/No question with the application's caption and the information icon.
    virtual void ShowInfo(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    // The progress of writing one record, shown in a window with this caption.
    virtual CProgressSink& RecordProgress(const std::string& caption) = 0;
    // The details list's text width in pixels, and the width of its column 0.
    virtual int MeasureDetailsText(const std::string& text) = 0;
    virtual int DetailsColumnWidth() = 0;
};

// One row of the PC list in its save-group view.
struct PCSaveRow
{
    static constexpr uint32_t RECORD = 0xFF00;

    std::string text;
    int indent = 0;
    int image = 0;
    uint32_t itemData = 0;
    bool selected = false;
};

// The PC list's save-group view and the details of its rows, over the group files of the save folder.
class CPS2SaveGroups
{
public:
    static constexpr const char* RECYCLE_BIN = "Recycle Bin";
    static constexpr const char* DEFAULT_GROUP = "Default Group";

    CPS2SaveGroups(std::filesystem::path dataFolder, PS2GroupsHost& host);

    // The library's "Saves" folder, found ignoring case.
    std::filesystem::path SaveFolder() const;
    // The group's file in the save folder, found ignoring case (as given when there is none).
    std::filesystem::path GroupFile(const std::string& group) const;

    void RefreshPCSaveList();
    // kind 1 or 3 a group row (collapsed or expanded), 0xFF00 a record row.
    void InsertPCSaveItem(const std::string& name, uint32_t kind);
    std::vector<PCSaveRow>& Rows() { return m_rows; }
    // The group row at or above row and row's distance below it; false when there is none.
    bool FindGroupHeader(int row, int& groupRow, int& distance) const;
    // The save folder name of the record at row; empty for a group row.
    std::string GetSelectedPCSaveName(int row);
    // Fills the details rows for the record or group at row.
    void ShowPCSaveDetails(int row);
    const std::vector<std::string>& DetailRows() const { return m_details; }
    void EnsureDefaultGroups();
    // Stores a save file as the one record of a new group file.
    bool ImportSaveFile(const std::filesystem::path& path);

private:
    std::vector<std::string> WrapDescription(const std::string& description);

    std::filesystem::path m_dataFolder;
    PS2GroupsHost& m_host;
    std::vector<PCSaveRow> m_rows;
    std::vector<std::string> m_details;
    int m_groupPosition = -1;
    int m_recordsSinceGroup = 0;
};
