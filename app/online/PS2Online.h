#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GdrDbClientApp/client/LinkClasses.h"
#include "app/online/Search.h"
#include "app/ps2/CheatList.h"
#include "app/ps2/PS2CardLink.h"
#include "app/ps2/PS2Session.h"
#include "app/ui/TextTable.h"
#include "platform/xml/Document.h"

class CP2MFile;
class CPS2SaveGroups;
class CPS2SaveImage;

// The texts of the PS2 operations that no language key supplies.
struct PS2OnlineTexts
{
    std::string noConsole = "No console is connected.";
    std::string noConnection = "The console does not answer.";
    std::string linkUnavailable = "The console link is busy or not available.";
    std::string noGroups = "There are no save groups on the PC.";
    std::string mediaOpenFailed = "Failed to open the media file to submit";
};

// What the panel's PS2 downloads and submissions ask of the main window.
class PS2OnlineHost
{
public:
    virtual ~PS2OnlineHost() = default;
    virtual const CTextTable& Texts() = 0;
    // A message box with the application's caption (or the given one) and the information icon.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption) { ShowMessage(text); }
    virtual bool AskYesNo(const std::string& text) = 0;

    // The console's members: card manager, current slot, card directory, no-console flag, country code,
    // cheat-device name, console build and the validation word of user.crc.
    virtual MainDlgPS2& PS2() = 0;
    virtual bool IsSaveOnCard(const CP2MFile& record) = 0;
    virtual void RedrawCardList() = 0;
    // Merges a cheat save into the card's cheat save in cardFolder.
    virtual bool MergeCheatFile(const CP2MFile& record, const std::string& cardFolder) = 0;
    // The card list's selection, one flag per card-directory element.
    virtual std::vector<bool>& CardSelection() = 0;

    // The PC save-group list.
    virtual CPS2SaveGroups& Groups() = 0;
    // The PC-list row under the pointer, or -1.
    virtual int PCRowUnderCursor() = 0;
    // The save-file dialog for a new group file; none when cancelled.
    virtual std::optional<std::filesystem::path> AskNewGroupFile(const std::string& defaultName,
                                                                 const std::string& title,
                                                                 const std::filesystem::path& folder) = 0;

    // The description dialog with its initial text; none when cancelled.
    virtual std::optional<std::string> AskDescription(const std::string& initial) = 0;
    // The progress of a server transfer, in a window with this caption and status line.
    virtual CProgressSink* ProgressFor(const std::string& caption, const std::string& status) = 0;
    // A progress window for card transfers.
    virtual std::unique_ptr<PS2ProgressWindow> CardWindow(const std::string& caption) = 0;
    // The progress window stays up a moment after a media file went through.
    virtual void HoldProgress() {}

    // Settings of the application's profile section.
    virtual std::string GetSetting(const std::string& name) = 0;
    virtual void SetSetting(const std::string& name, const std::string& value) = 0;
};

// The panel's state that the PS2 operations read: the search mode, the reply behind the rows, the selected
// rows and the client object.
struct PS2PanelState
{
    int searchMode = 0;
    const platform::xml::Document* reply = nullptr;
    bool replyLoaded = false;
    // Indices of the selected result rows, in list order.
    std::vector<int> selectedRows;
    ILink5* link = nullptr;
    // Set to stop a download before its next save.
    bool cancelDownloads = false;
    // The panel's usual time-outs, in seconds, restored after a card download.
    uint32_t usualTimeout = 30;
};

// The save id of a row's "@id" text; none when it is not a number.
std::optional<int32_t> EvaluateId(const std::string& text);
// Whether the card link can be used now (always with no console): its busy indicator can be taken.
bool CardLinkIdle(PS2OnlineHost& host);

// The downloads of the panel's PS2 branch: saves onto the card or into group files, cheats into the card's
// cheat save or a group file.
class CPS2Downloads
{
public:
    CPS2Downloads(PS2OnlineHost& host, PS2PanelState& panel) : m_host(host), m_panel(panel) {}

    // By the search mode: 1 saves, 2 cheats, otherwise nothing.
    void DownloadToCard();
    void DownloadToPC();
    void DownloadSavesToCard();
    void DownloadSavesToPC();

    // The cheat save of the selected cheat rows, with the codes the server gave; false when no cheat row
    // was selected or the server refused.
    bool BuildCheatSave(CPS2SaveImage& image);
    void DownloadCheatsToCard();
    void DownloadCheatsToPC();

    // The request document of the last cheat save built.
    std::string m_lastCheatRequest;
    PS2OnlineTexts m_texts;

private:
    // The selected rows, after the question about many; empty to stop.
    std::vector<int> CollectRows();
    // The group file of the PC row under the pointer, or a new one chosen in the dialog; none to stop.
    // `isNew` tells which.
    std::optional<std::filesystem::path> Destination(const std::string& defaultName, const std::string& title,
                                                     bool& isNew);
    bool WriteGroup(const std::filesystem::path& path, bool isNew,
                    const std::vector<std::unique_ptr<CP2MFile>>& records, CProgressSink* sink);
    bool LinkIdle() { return CardLinkIdle(m_host); }
    // A cancel asked for since the last row: said once and taken back.
    bool Cancelled();
    // The save id of a result row, or none (a bad id is said); `description` gets the row's text.
    std::optional<int32_t> SaveIdOfRow(int row, std::string& description);

    PS2OnlineHost& m_host;
    PS2PanelState& m_panel;
};

// A cheat code's "ADDR VALUE" text in hexadecimal digits as its three words; none when either part is not
// hexadecimal.
std::optional<CheatCode> ParseCheatCode(const std::string& text);
// Fills the cheat's codes from the cheat reply: every cheat element whose "@id" equals the cheat's value word
// contributes its codes; the value word then becomes the cheat's.
void ReadCheatCodes(CheatEntry& cheat, const platform::xml::Document& reply);
// The cheat element behind a row of the cheat results, walked once over the titles; a null node for a heading
// row or a row past the end. The game element, title node and cheat name of the row are set.
platform::xml::Node FindCheatNodeForRow(const platform::xml::Document& reply, int row,
                                        platform::xml::Node* game, platform::xml::Node* title,
                                        std::string* cheatName);
// The country code a cheat save is named with: "UK" or "US" as given, anything else "UK".
std::string CheatCountryCode(const std::string& code);
bool IsPrintableText(const std::string& text);
inline constexpr const char* DEFAULT_CHEAT_NAME = "Quillet Cheat GaldricV n/a";

// The three kinds of submit document.
enum class SubmitKind
{
    PCRecord,
    CardSave,
    MediaFile,
};
struct PS2SubmitFacts
{
    std::string nick; // left out for card saves
    std::string region;
    std::string platform;
    std::string title;
    std::string lang;
    std::string name;
    std::string description;
    std::string mdname;
};
std::string BuildPS2SubmitXml(SubmitKind kind, const PS2SubmitFacts& facts);

// The text up to its last ASCII letter or digit; empty when it has none.
std::string TrimTitle(const std::string& text);
// The group index of a PC-list row by the groups' first rows; -1 when it lies before the first group or past
// `count`.
int FindPCGroupOfRow(const std::vector<int>& groupRows, int row, int count);

// The submissions of the panel's PS2 branch: records of the PC's group files, saves of the card and media
// files.
class CPS2Submission
{
public:
    CPS2Submission(PS2OnlineHost& host, PS2PanelState& panel, ResultRows& rows)
        : m_host(host), m_panel(panel), m_rows(rows)
    {
    }

    // By the search mode: 1 the PC records, 2 refused.
    void SubmitToServer();
    bool SubmitPCRecords();
    bool CollectPCGroups();
    bool SubmitPCRecord(const std::filesystem::path& groupFile, uint32_t record);
    bool SubmitCardSaves();
    void SubmitCardSavesToServer(const std::vector<int>& rows);
    bool SubmitMediaFile(const std::filesystem::path& path);

    std::string m_nick;
    std::string m_platform;
    // The text table's LanguageVersion.
    std::string m_languageVersion;
    PS2OnlineTexts m_texts;
    // The PC list's group file names and rows, from CollectPCGroups.
    std::vector<std::string> m_groupNames;
    std::vector<int> m_groupRows;
    // The documents sent, in order.
    std::vector<std::string> m_documents;

private:
    bool LinkIdle() { return CardLinkIdle(m_host); }
    std::string Region();
    // Sends one save; true when the server took it.
    bool Send(const std::string& document, const uint8_t* data, uint32_t size, const std::string& title);
    void AddSummaryRows(bool emptyListGetsChild);

    PS2OnlineHost& m_host;
    PS2PanelState& m_panel;
    ResultRows& m_rows;
};
