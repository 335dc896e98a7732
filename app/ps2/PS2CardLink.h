#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ps2/PS2Comms.h"
#include "common/LockedList.h"

// The progress window of a card transfer.
class PS2ProgressWindow
{
public:
    virtual ~PS2ProgressWindow() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void OnTransferStart(uint32_t steps) = 0;
    virtual void OnTransferStep() = 0;
    virtual void OnTransferEnd() = 0;
};

// What the card manager needs of the main window.
class PS2CardHost
{
public:
    virtual ~PS2CardHost() = default;
    // A message box on the main window with an OK button.
    virtual void ShowCardMessage(const std::string& text) = 0;
    // A progress window without a parent, for an operation whose caller gave none.
    virtual std::unique_ptr<PS2ProgressWindow> CreateProgressWindow() = 0;
    virtual float TvTextScale() const = 0;
};

// The texts the card manager shows, copied in from the main window's text table.
struct PS2CardTexts
{
    std::string noConnection;
    std::string insufficientSpace;
    std::string readingCheats;
    std::string downloadingCheats;
    std::string reading;
    std::string downloading;
    std::string uploading;
    std::string writing;
    std::string notASave;
};

// One row of the card list: the directory record and the save's title.
struct PS2CardListElement
{
    PS2CardDirRecord record;
    std::string title; // UTF-8
};
using PS2CardList = CLockedList<PS2CardListElement>;

// The memory-card manager: card operations over the command client, with the console's busy indicator, a
// line of text on the TV and a progress window on the PC.
class CPS2CardLink
{
public:
    // Flags of the transfers.
    static constexpr int BEGIN_BUSY = 1;
    static constexpr int END_BUSY = 2;
    static constexpr uint32_t TRANSFER_STEP_BYTES = 0x18000;
    // Larger sizes from the console are taken as lying replies: a card holds 8 MiB.
    static constexpr uint32_t MAX_SAVE_IMAGE = 16u << 20;
    static constexpr uint32_t MAX_SERVER_DATA = 16u << 20;

    // Throws the integer -1 when the link cannot be made ready.
    CPS2CardLink(PS2CardHost& host, platform::usb::Bus& bus, uint32_t identity, PS2_USB::ClockMs clock = {});
    virtual ~CPS2CardLink();
    CPS2CardLink(const CPS2CardLink&) = delete;
    CPS2CardLink& operator=(const CPS2CardLink&) = delete;

    PS2_COMMS& Comms() { return m_comms; }
    PS2CardTexts& Texts() { return m_texts; }
    int MessageCount() const { return m_messageCount; }
    void ResetMessageCount() { m_messageCount = 0; }
    int BusyNesting() const { return m_busyNesting; }

    bool SetBusy(bool begin);
    bool SetInUse(bool flag);
    // Paths and patterns are UTF-8.
    bool ReadDirectory(int slot, int* freeKb, PS2CardList& list, const std::string& pattern);
    std::optional<std::vector<uint8_t>> FetchServerData(PS2ProgressWindow* window, int flags);
    // The save packed into one image; nothing when it cannot be had whole.
    std::optional<std::vector<uint8_t>> ReadSave(int slot, const std::string& path, const std::string& name,
                                                 PS2ProgressWindow* window, int flags);
    // Bytes that are not a whole image are refused, without a message, before anything is sent.
    bool WriteSave(int slot, const uint8_t* image, uint32_t size, const std::string& name,
                   PS2ProgressWindow* window, int flags);
    bool DeleteSave(int slot, const std::string& path);
    // 0 usable card, 1 and 2 console results -1 and -2, 3 none, 4 not a PS2 card. Throws -1 when the link
    // fails and -2 when the server is not ready.
    int GetCardStatus(int slot, bool quiet);
    bool FormatCard(int slot);
    // The console address of the texture data, or 0.
    uint32_t UploadTexture(const uint8_t* data, uint32_t size);

private:
    enum class MessageRule
    {
        EveryTime,
        FirstTimeOnly,
        EveryTimeUncounted,
    };
    class Transfer;

    bool Opening(MessageRule rule);
    bool ShowOnTv(const std::string& text, int x);
    bool ShowProgressText(PS2ProgressWindow* window, const std::string& text);
    void HandCallbacks(PS2ProgressWindow* window);
    void ClearCallbacks();

    PS2CardHost& m_host;
    bool m_linkReady; // written by the client's construction, so it has no initialiser of its own
    PS2_COMMS m_comms;
    bool m_inUse = false;
    int m_busyNesting = 0;
    PS2CardTexts m_texts;
    int m_messageCount = 0;
};

// Long transfers get a longer wait for each chunk; the default wait comes back at the end of the scope.
class CPS2TransferTimeout
{
public:
    CPS2TransferTimeout(PS2_COMMS& comms, uint32_t size);
    ~CPS2TransferTimeout();
    CPS2TransferTimeout(const CPS2TransferTimeout&) = delete;
    CPS2TransferTimeout& operator=(const CPS2TransferTimeout&) = delete;

    static unsigned SliceFor(uint32_t size) { return (size >> 20) * 2000 + 16000; }

private:
    PS2_COMMS& m_comms;
};

// Exclusive use of the card manager for one operation: throws the integer -2 without a manager and -1 when
// another operation holds it.
class CCardBusyGuard
{
public:
    explicit CCardBusyGuard(CPS2CardLink* link);
    ~CCardBusyGuard();
    CCardBusyGuard(const CCardBusyGuard&) = delete;
    CCardBusyGuard& operator=(const CCardBusyGuard&) = delete;

private:
    CPS2CardLink* m_link;
};
