#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "GdrDbClientApp/client/LinkClasses.h"
#include "app/ui/TextTable.h"
#include "platform/xml/Document.h"

// The three names of a media type: canonical ("SAVEDATA"), device folder text and library group label.
std::string CanonicalTypeName(const std::string& text, const CTextTable& texts);
std::string TypeFolderName(const std::string& canonical, const CTextTable& texts);
std::string GetContentTypeLabel(const std::string& folderText, const CTextTable& texts);

// A result row as the row collection sees it.
struct RowSelection
{
    int indent = 0;
    bool selected = false;
};
// The rows a download takes: every selected row when dropped; otherwise a selected heading with each of its
// unselected children, and each selected child; no row twice.
std::vector<int> CollectDownloadRows(const std::vector<RowSelection>& rows, bool dropped);

// A file name from the server that may be written into a group folder: a plain name of at most 255 bytes
// without separators, "..", or control characters.
bool IsPlainSaveFileName(const std::string& name);

// What a download asks of the main window.
class DownloadHost
{
public:
    virtual ~DownloadHost() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual bool RipBusy() const = 0;
    virtual bool ConvertBusy() const = 0;
    virtual void RememberOpenPCGroups() = 0;
    // The library folder of the destination row's group, or none when no PC row was chosen.
    virtual std::optional<std::filesystem::path> DestinationGroupFolder() = 0;
    virtual std::filesystem::path SavesFolder() const = 0;
    virtual std::string ReadSfiLine(const std::filesystem::path& sfi) = 0;
    virtual void AddOpenPCGroup(const std::string& label) = 0;
    virtual void RefreshPCListKeepOpen() = 0;
    // A downloaded video container is restored into its folder.
    virtual void RestoreVideoContainer(const std::filesystem::path& container,
                                       const std::filesystem::path& folder)
    {
    }
    // The transfer's progress, as the client reports it.
    virtual CProgressSink* ProgressFor(const std::string& caption, const std::string& status) = 0;
};

// The download of chosen result rows into the save library.
class CSaveDownload
{
public:
    CSaveDownload(DownloadHost& host, const CTextTable& texts) : m_host(host), m_texts(texts) {}

    // rows: the collected rows; reply: the search reply they map to; typeName: the searched type.
    void Run(ILink5& link, const platform::xml::Document& reply, const std::vector<int>& rows,
             const std::string& typeName);

    // The files written, for the caller.
    std::vector<std::filesystem::path> m_written;

private:
    // False when the download is to end.
    bool WriteSave(const std::filesystem::path& folder, const std::string& name,
                   const std::vector<uint8_t>& data);

    DownloadHost& m_host;
    const CTextTable& m_texts;
};

// The most rows a download takes without asking.
inline constexpr size_t DOWNLOAD_ROWS_WITHOUT_QUESTION = 30;
