/*
 * Runs the memory-card operations for the PC: they ask the console through m_comms and report on
 * the host window, the TV and a progress window. A typical operation passes Opening, which wants
 * server state 2, raises the console's busy indicator with SetBusy, does its work and lowers the
 * indicator on the way out, also after a failure. The transfers wrap their work in a Transfer,
 * which routes the client's progress call-backs to a window for its lifetime. BEGIN_BUSY and
 * END_BUSY let a caller chain several transfers under one indicator. The guards at the end work by
 * scope, for the wait time and for exclusive use.
 */
#include "app/ps2/PS2CardLink.h"

#include "app/ps2/SaveImage.h"
#include "platform/text/Text.h"

namespace
{

// HandCallbacks stores a PS2ProgressWindow* in the void pointer, so the cast back must name
// exactly that type. A null window turns the call into nothing.
void WindowStart(void* user, uint32_t steps)
{
    if (user)
        static_cast<PS2ProgressWindow*>(user)->OnTransferStart(steps);
}

void WindowStep(void* user)
{
    if (user)
        static_cast<PS2ProgressWindow*>(user)->OnTransferStep();
}

void WindowEnd(void* user)
{
    if (user)
        static_cast<PS2ProgressWindow*>(user)->OnTransferEnd();
}

void NullProgressStart(void*, uint32_t)
{
}
void NullProgressStep(void*)
{
}
void NullProgressEnd(void*)
{
}

constexpr int TV_Y = 180;

} // namespace

// The progress window and the client's progress state of one transfer; both are put back on every way out.
class CPS2CardLink::Transfer
{
public:
    // A window from the caller stays the caller's; without one the host creates a window that
    // m_own keeps until the transfer ends. m_window points at whichever is in use and owns
    // nothing.
    Transfer(CPS2CardLink& link, PS2ProgressWindow* given) : m_link(link)
    {
        if (!given)
            m_own = link.m_host.CreateProgressWindow();
        m_window = given ? given : m_own.get();
    }
    // The body runs before m_own is destroyed, so the client has dropped its pointer to the window
    // by the time the window goes. Without a Start there is nothing to undo.
    ~Transfer()
    {
        if (m_started)
        {
            m_link.m_comms.com_SetProgressMode(false);
            m_link.ClearCallbacks();
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void Start()
    {
        m_link.HandCallbacks(m_window);
        m_link.m_comms.com_SetProgressMode(true);
        m_started = true;
    }
    PS2ProgressWindow* Window() const { return m_window; }

private:
    CPS2CardLink& m_link;
    std::unique_ptr<PS2ProgressWindow> m_own;
    PS2ProgressWindow* m_window = nullptr;
    bool m_started = false;
};

// m_linkReady is declared before m_comms, so it can be written through the reference while the
// client is built. The throw still destroys the members.
CPS2CardLink::CPS2CardLink(PS2CardHost& host, platform::usb::Bus& bus, uint32_t identity,
                           PS2_USB::ClockMs clock)
    : m_host(host), m_comms(m_linkReady, bus, identity, std::move(clock))
{
    if (!m_linkReady)
        throw -1;
}

CPS2CardLink::~CPS2CardLink() = default;

bool CPS2CardLink::SetInUse(bool flag)
{
    if (flag && m_inUse)
        return false;
    m_inUse = flag;
    return true;
}

// Only the outermost pair reaches the console: begin, begin, end, end counts 1, 2, 1, 0 and sends
// on at the first and off at the last. The server state is asked each time, and unless it is 2 the
// call fails with the count unchanged.
bool CPS2CardLink::SetBusy(bool begin)
{
    uint32_t state = 0;
    if (!m_comms.com_GetServerState(&state) || state != 2)
        return false;
    if (begin)
        return m_busyNesting++ == 0 ? m_comms.com_SetBusy(true) : true;
    // An end without a begin leaves the nesting at 0 and the indicator as it is.
    if (m_busyNesting == 0)
        return true;
    return --m_busyNesting == 0 ? m_comms.com_SetBusy(false) : true;
}

// A state that cannot be read fails without a message; a state other than 2 shows the
// no-connection text as the rule says. FirstTimeOnly counts each failure but shows only the one
// met at count 0, so a batch of saves brings up one box. EveryTimeUncounted leaves that count
// alone.
bool CPS2CardLink::Opening(MessageRule rule)
{
    uint32_t state = 0;
    if (!m_comms.com_GetServerState(&state))
        return false;
    if (state == 2)
        return true;
    switch (rule)
    {
    case MessageRule::EveryTime:
        m_host.ShowCardMessage(m_texts.noConnection);
        ++m_messageCount;
        break;
    case MessageRule::FirstTimeOnly:
        if (m_messageCount == 0)
            m_host.ShowCardMessage(m_texts.noConnection + "\n");
        ++m_messageCount;
        break;
    case MessageRule::EveryTimeUncounted:
        m_host.ShowCardMessage(m_texts.noConnection + "\n");
        break;
    }
    return false;
}

bool CPS2CardLink::ShowOnTv(const std::string& text, int x)
{
    const std::u16string wide = platform::text::ToUtf16(text);
    return m_comms.com_ShowMessage(wide.c_str(), 0, 0, 640, 512, static_cast<uint32_t>(x), TV_Y,
                                   m_host.TvTextScale());
}

// The text is centred on the 640-wide TV picture by reckoning each UTF-16 unit as 10 wide, so 20
// units start at 320 - 100 = 220.
bool CPS2CardLink::ShowProgressText(PS2ProgressWindow* window, const std::string& text)
{
    if (window)
        window->SetStatusText(text);
    const auto length = static_cast<int>(platform::text::ToUtf16(text).size());
    return ShowOnTv(text, 320 - 5 * length);
}

void CPS2CardLink::HandCallbacks(PS2ProgressWindow* window)
{
    PS2ProgressCallbacks c;
    c.start = WindowStart;
    c.step = WindowStep;
    c.end = WindowEnd;
    c.bytesPerStep = TRANSFER_STEP_BYTES;
    c.user = window;
    m_comms.com_SetCallbacks(c);
}

void CPS2CardLink::ClearCallbacks()
{
    PS2ProgressCallbacks c;
    c.bytesPerStep = TRANSFER_STEP_BYTES;
    m_comms.com_SetCallbacks(c);
}

// Asks the console for each record's title in turn, and one failed request ends the whole
// operation. The free space is stored before the listing, so it can be set even when the result is
// false.
bool CPS2CardLink::ReadDirectory(int slot, int* freeKb, PS2CardList& list, const std::string& pattern)
{
    list.RemoveAll();
    if (!Opening(MessageRule::EveryTime) || !SetBusy(true))
        return false;
    ShowOnTv("Taking Directory", 230);
    int free = 0;
    int count = 0;
    std::vector<PS2CardDirRecord> records;
    if (!m_comms.com_GetCardInfo(slot, nullptr, nullptr, &free, nullptr))
    {
        SetBusy(false);
        return false;
    }
    if (freeKb)
        *freeKb = free;
    const std::string ansiPattern = platform::text::ToAnsi(pattern);
    if (!m_comms.com_ListDirectory(slot, ansiPattern.c_str(), &count, &records, nullptr))
    {
        SetBusy(false);
        return false;
    }
    for (uint32_t i = 0; i < records.size(); ++i)
    {
        std::string title;
        bool valid = false;
        if (!m_comms.com_GetSaveTitle(slot, records[i].path, &title, &valid))
        {
            SetBusy(false);
            return false;
        }
        PS2CardListElement& element = list.GetAt(i);
        element.record = records[i];
        element.title = valid ? platform::text::FromAnsi(title) : "DAMAGED";
    }
    return SetBusy(false);
}

std::optional<std::vector<uint8_t>> CPS2CardLink::FetchServerData(PS2ProgressWindow* window, int flags)
{
    if (!Opening(MessageRule::EveryTimeUncounted))
        return std::nullopt;
    if ((flags & BEGIN_BUSY) && !SetBusy(true))
        return std::nullopt;
    std::optional<std::vector<uint8_t>> result;
    {
        // The inner scope ends the Transfer, and with it progress mode and the call-backs, before
        // the busy indicator is lowered.
        Transfer transfer(*this, window);
        transfer.Start();
        ShowProgressText(transfer.Window(), m_texts.readingCheats);
        m_comms.com_SetWaitSlice(20000);
        uint32_t address = 0;
        uint32_t size = 0;
        if (m_comms.com_GetServerData(&address, &size))
        {
            m_comms.com_SetWaitSlice(9000);
            ShowProgressText(transfer.Window(), m_texts.downloadingCheats);
            // A refused descriptor hands nothing over: what it names stays the console's, and is not freed.
            if (address != 0 && size > 0 && size <= MAX_SERVER_DATA)
            {
                // The limit was checked first, so the console's size cannot force a huge
                // allocation and fits the int32_t length of the read.
                std::vector<uint8_t> data(size);
                if (m_comms.com_ReadMemory(2, address, static_cast<int32_t>(size), data.data()))
                    result = std::move(data);
                if (!m_comms.com_FreeMemory(2, 0, address))
                    result.reset();
            }
        }
    }
    // A failure ends the caller's busy sequence as well.
    if (!result || (flags & END_BUSY))
        SetBusy(false);
    return result;
}

std::optional<std::vector<uint8_t>> CPS2CardLink::ReadSave(int slot, const std::string& path,
                                                           const std::string& name, PS2ProgressWindow* window,
                                                           int flags)
{
    if (!Opening(MessageRule::FirstTimeOnly))
        return std::nullopt;
    if ((flags & BEGIN_BUSY) && !SetBusy(true))
        return std::nullopt;
    std::optional<std::vector<uint8_t>> result;
    {
        Transfer transfer(*this, window);
        ShowProgressText(transfer.Window(), m_texts.reading + name);
        // The image size is known only after packing, so 8 MiB is assumed: 8 * 2000 + 16000 =
        // 32000 ms.
        CPS2TransferTimeout timeout(m_comms, 0x800000);
        transfer.Start();
        uint32_t address = 0;
        uint32_t size = 0;
        if (m_comms.com_PackSave(slot, platform::text::ToAnsi(path), &address, &size))
        {
            ShowProgressText(transfer.Window(), m_texts.downloading + name);
            if (size > 0 && size <= MAX_SAVE_IMAGE)
            {
                std::vector<uint8_t> image(size);
                // Bytes whose header or entries reach past what the console sent are no save, whatever
                // the caller would do with them.
                if (m_comms.com_ReadMemory(2, address, static_cast<int32_t>(size), image.data()) &&
                    CPS2SaveImage::IsWhole(image.data(), image.size()))
                    result = std::move(image);
            }
            // The packed image is freed whether or not it could be read.
            if (!m_comms.com_FreeMemory(2, 0, address))
                result.reset();
        }
    }
    if (!result || (flags & END_BUSY))
        SetBusy(false);
    return result;
}

bool CPS2CardLink::WriteSave(int slot, const uint8_t* image, uint32_t size, const std::string& name,
                             PS2ProgressWindow* window, int flags)
{
    // The console's unpacker trusts the image's entries, so an image with a file outside it, or with names
    // that would take it outside its folder, never leaves here, as one read from the console is not taken.
    if (!CPS2SaveImage::IsWhole(image, size) || !CPS2SaveImage::UnpacksIntoItsFolder(image, size))
        return false;
    CPS2TransferTimeout timeout(m_comms, size);
    if (!Opening(MessageRule::FirstTimeOnly))
        return false;
    int freeKb = 0;
    if (!m_comms.com_GetCardInfo(slot, nullptr, nullptr, &freeKb, nullptr))
        return false;
    // The size is rounded up to whole KiB, so 1025 bytes need 2. The sum is done in 64 bits
    // because size + 1023 could wrap in 32, and a negative count is turned away before the
    // unsigned cast would make it huge.
    if (freeKb < 0 || static_cast<uint64_t>(freeKb) < (uint64_t{size} + 1023) / 1024)
    {
        m_host.ShowCardMessage(m_texts.insufficientSpace);
        return false;
    }
    if ((flags & BEGIN_BUSY) && !SetBusy(true))
        return false;
    bool ok = false;
    uint32_t address = 0;
    if (m_comms.com_AllocMemory(2, 0, size, &address) && address != 0)
    {
        {
            Transfer transfer(*this, window);
            transfer.Start();
            ShowProgressText(transfer.Window(), m_texts.uploading + name);
            if (m_comms.com_WriteMemory(2, address, static_cast<int32_t>(size), image))
            {
                ShowProgressText(transfer.Window(), m_texts.writing + name);
                int cardError = 0;
                ok = m_comms.com_UnpackSave(slot, address, &cardError);
            }
        }
        // The console's copy goes whether or not the card took it.
        ok = m_comms.com_FreeMemory(2, 0, address) && ok;
    }
    if (!ok || (flags & END_BUSY))
        SetBusy(false);
    return ok;
}

bool CPS2CardLink::DeleteSave(int slot, const std::string& path)
{
    if (!Opening(MessageRule::EveryTime) || !SetBusy(true))
        return false;
    ShowOnTv("Deleting File", 250);
    const bool deleted = m_comms.com_DeletePath(slot, platform::text::ToAnsi(path), true);
    // SetBusy comes first in the expression; with deleted on the left, a failed delete would leave
    // the indicator raised.
    return SetBusy(false) && deleted;
}

// A quiet call asks for the card info alone: no state check, message, busy indicator or TV line.
// Failures are thrown, since the return values are all card states.
int CPS2CardLink::GetCardStatus(int slot, bool quiet)
{
    if (!quiet)
    {
        uint32_t state = 0;
        if (!m_comms.com_GetServerState(&state))
            throw -1;
        if (state != 2)
        {
            m_host.ShowCardMessage(m_texts.noConnection);
            ++m_messageCount;
            throw -2;
        }
        if (!SetBusy(true))
            throw -1;
        ShowOnTv("Checking Device Status", 210);
    }
    int presence = 0;
    int type = 0;
    if (!m_comms.com_GetCardInfo(slot, &presence, &type, nullptr, nullptr))
    {
        // The indicator this call raised goes down before the failure is reported.
        if (!quiet)
            SetBusy(false);
        throw -1;
    }
    if (!quiet && !SetBusy(false))
        throw -1;
    // Presence 3 wins over the type. Otherwise a type other than 0 gives 4: console result -1 with
    // card type 1 is presence 1 and type 1, so 4, while the same result with card type 2 is type 0
    // and stays 1.
    return presence != 3 && type != 0 ? 4 : presence;
}

bool CPS2CardLink::FormatCard(int slot)
{
    if (!Opening(MessageRule::EveryTime) || !SetBusy(true))
        return false;
    ShowOnTv("Formatting Card", 245);
    const bool formatted = m_comms.com_FormatCard(slot);
    return SetBusy(false) && formatted;
}

uint32_t CPS2CardLink::UploadTexture(const uint8_t* data, uint32_t size)
{
    PS2ProgressCallbacks c;
    c.start = NullProgressStart;
    c.step = NullProgressStep;
    c.end = NullProgressEnd;
    c.bytesPerStep = size >> 6;
    m_comms.com_SetCallbacks(c);
    m_comms.com_SetProgressMode(true);
    uint32_t handle = 0;
    uint32_t address = 0;
    const bool uploaded = m_comms.com_UploadTexture(data, size, &handle, &address);
    m_comms.com_SetProgressMode(false);
    ClearCallbacks();
    if (!uploaded)
        return 0;
    m_comms.com_PlaceTexture(handle, 64, 170);
    return address;
}

// The wait grows by 2000 ms for each whole MiB over a base of 16000: 3.5 MiB gives 3 * 2000 +
// 16000 = 22000 ms.
CPS2TransferTimeout::CPS2TransferTimeout(PS2_COMMS& comms, uint32_t size) : m_comms(comms)
{
    m_comms.com_SetWaitSlice(SliceFor(size));
}

CPS2TransferTimeout::~CPS2TransferTimeout()
{
    m_comms.com_SetWaitSlice(PS2_USB::DEFAULT_WAIT_SLICE_MS);
}

// After a throw from here the destructor does not run, so a refused guard cannot release the flag
// of the operation that holds it, and the destructor needs no null check.
CCardBusyGuard::CCardBusyGuard(CPS2CardLink* link) : m_link(link)
{
    if (!link)
        throw -2;
    if (!link->SetInUse(true))
        throw -1;
}

CCardBusyGuard::~CCardBusyGuard()
{
    m_link->SetInUse(false);
}
