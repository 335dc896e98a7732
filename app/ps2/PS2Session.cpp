/*
 * Brings up the console session in a fixed order: notifications, bus, card link, server version,
 * console facts, card slots, background texture. Each stage needs the ones before it, and an early
 * failure shows a host message and returns true. What is learned stays in the MainDlgPS2 members,
 * with the console's texts also written to the settings store, and later card work reads it from
 * there.
 */
#include "app/ps2/PS2Session.h"

#include <bit>

#include "platform/settings/Store.h"
#include "platform/text/Text.h"

namespace
{

constexpr const char* PROFILE = "Quillet";

} // namespace

// Sets the wording of four texts; the remaining ones, badCommsProtocol among them, keep their
// default values.
PS2SessionTexts DefaultPS2SessionTexts()
{
    PS2SessionTexts t;
    t.card.noConnection = "The console is not ready. Start the server disc on the PS2 and try again.";
    t.registrationFailure = "The program could not watch for the PS2 adapter.";
    t.linkFailure = "The PS2 adapter could not be opened. Check that it is plugged in and the console is on.";
    t.linkLost = "The link to the PS2 was lost.";
    return t;
}

std::vector<uint8_t> LoadPS2Texture(int id)
{
    // A plain 64 x 64 RGBA picture, a different tint for each resource.
    uint8_t tint = 0;
    // An unknown id leaves with an empty vector, which UploadPS2Texture reports as false.
    switch (id)
    {
    case 132:
        tint = 0x40;
        break;
    case 167:
        tint = 0x80;
        break;
    case 184:
        tint = 0xC0;
        break;
    default:
        return {};
    }
    constexpr int SIDE = 64;
    std::vector<uint8_t> pixels(size_t{SIDE} * SIDE * 4);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x)
        {
            // Four bytes per pixel, row by row. Pixel x = 1, y = 2 starts at (2 * 64 + 1) * 4 =
            // 516 and holds 4, 8, the tint and 0x80. The largest coordinate, 63, gives 252, so the
            // ramps fit a byte.
            uint8_t* p = pixels.data() + (static_cast<size_t>(y) * SIDE + static_cast<size_t>(x)) * 4;
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = tint;
            p[3] = 0x80;
        }
    return pixels;
}

bool MainDlgPS2::StartPS2Session(PS2SessionHost& host, int n)
{
    const PS2SessionTexts texts = host.Texts();
    m_adapterNotification = host.RegisterDeviceNotification(PS2_USB::AdapterInterfaceGuid());
    // The hub class is registered only once the adapter class was accepted.
    m_hubNotification = m_adapterNotification && host.RegisterDeviceNotification(PS2_USB::HubInterfaceGuid());
    if (!m_adapterNotification || !m_hubNotification)
    {
        host.ShowInfo(texts.registrationFailure);
        host.ExitProgram();
        return true;
    }

    try
    {
        // The bus is stored before the link is built, because the link is handed a reference to
        // it. A null bus is thrown as an int so that it shares the handler with an int thrown
        // while the link is built.
        m_bus = host.OpenBus();
        if (!m_bus)
            throw -1;
        m_cardLink = std::make_unique<CPS2CardLink>(host, *m_bus, host.AdapterIdentity());
    }
    catch (int)
    {
        // With no link, QueryCardSlots returns 1 and UploadPS2Texture returns false. This failure
        // does not exit the program, unlike the other ones here.
        m_cardLink.reset();
        host.ShowInfo(texts.linkFailure);
        return true;
    }
    m_cardLink->Texts() = texts.card;
    PS2_COMMS& comms = m_cardLink->Comms();

    uint32_t version = 0;
    // A version that cannot be read is treated like one that is too old; 12 is the lowest
    // accepted.
    if (!comms.com_GetServerVersion(&version) || version <= 11)
    {
        host.ShowInfo(texts.badCommsProtocol);
        host.ExitProgram();
        return true;
    }

    platform::settings::Store& store = host.Settings();
    const auto word = platform::text::ScanInteger(store.GetProfileString("PS2Link", "CheatCrcWord"));
    // Text that does not scan as an integer gives 0.
    m_cheatCrcWord = word ? static_cast<uint32_t>(*word) : 0;
    PS2ConsoleInfo info;
    if (comms.com_GetConsoleInfo(&info))
    {
        const auto printable = [&](const std::string& text)
        { return host.IsPrintableAscii(text) ? text : std::string("n/a"); };
        std::string cheatName = info.cheatName;
        // Question marks are dropped before the printable test, so they never reach the stored
        // name.
        std::erase(cheatName, '?');
        m_bios = printable(info.bios);
        // Held at 0 or above because GetConsoleBuild casts to unsigned, where -1 would become
        // 0xFFFFFFFF.
        m_build = info.build < 0 ? 0 : info.build;
        m_cheatName = host.IsPrintableAscii(cheatName) ? cheatName : "Quillet Cheat GaldricV n/a";
        m_countryName = printable(info.countryName);
        m_regionCode = printable(info.regionCode);
        m_dateOnCd = printable(info.dateOnCd);
        m_dvdVersion = printable(info.dvdVersion);
        // Shown in the information list and stored, so it is held to the same rule as the other texts.
        m_countryCode = printable(info.countryCode);

        store.WriteProfileString(PROFILE, "BIOS", m_bios);
        store.WriteProfileInt(PROFILE, "Build", m_build);
        store.WriteProfileString(PROFILE, "CountryCode", m_countryCode);
        store.WriteProfileString(PROFILE, "CountryName", m_countryName);
        store.WriteProfileString(PROFILE, "RegionCode", m_regionCode);
        store.WriteProfileString(PROFILE, "DateOnCD", m_dateOnCd);
        store.WriteProfileString(PROFILE, "DVDVersion", m_dvdVersion);
        store.WriteProfileString(PROFILE, "CheatName", m_cheatName);

        host.InsertInfoLine(0, platform::text::Format("BIOS Ver: %s", m_bios.c_str()));
        host.InsertInfoLine(1, platform::text::Format("PS2 Build: %04X", static_cast<unsigned>(m_build)));
        host.InsertInfoLine(2, platform::text::Format("PS2 Region: %s", m_countryCode.c_str()));
    }

    // Also runs when the console facts could not be read. The information line above keeps the
    // code the console reported.
    m_countryCode = "UK";
    store.WriteProfileString(PROFILE, "CountryCode", m_countryCode);
    m_tvTextScale = std::bit_cast<float>(TV_SCALE_BITS);
    // The bits give a scale of about 3.5998. The x position is 320 - 5 * n, so n = 4 gives 300; n
    // must not exceed 64, or the negative result would wrap in the cast.
    comms.com_ShowMessage(u"", 0, 0, 640, 512, static_cast<uint32_t>(320 - 5 * n), 180, m_tvTextScale);

    m_cardLink->SetBusy(true);
    // Only 2, a failed link, ends the session; after a 1 the start goes on with the statuses held
    // so far.
    if (QueryCardSlots() == 2)
    {
        m_cardLink->SetBusy(false);
        host.ShowInfo(texts.linkLost);
        host.ExitProgram();
        return true;
    }
    // The second slot is chosen only when the first is not 0 and the second is: statuses {2, 0}
    // give 1, while {0, 0} and {2, 2} give 0.
    m_currentSlot = m_slotStatus[0] != 0 && m_slotStatus[1] == 0 ? 1 : 0;
    host.RedrawCardList();
    m_cardLink->SetBusy(false);

    // The result is not checked, so the session counts as open without the picture.
    UploadPS2Texture(BACKGROUND_TEXTURE);
    return false;
}

int MainDlgPS2::QueryCardSlots()
{
    if (!m_cardLink)
        return 1;
    for (int slot = 0; slot < 2; ++slot)
    {
        try
        {
            m_slotStatus[slot] = m_cardLink->GetCardStatus(slot, false);
        }
        catch (int e)
        {
            // Stops at the first slot that fails, so a failure on slot 0 leaves the status of slot
            // 1 as it was.
            return e == -1 ? 2 : 1;
        }
    }
    return 0;
}

bool MainDlgPS2::UploadPS2Texture(int resourceId)
{
    const std::vector<uint8_t> texture = LoadPS2Texture(resourceId);
    if (texture.empty() || !m_cardLink)
        return false;
    m_ps2Texture = m_cardLink->UploadTexture(texture.data(), static_cast<uint32_t>(texture.size()));
    return m_ps2Texture != 0;
}
