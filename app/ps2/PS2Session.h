#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ps2/PS2CardLink.h"

namespace platform::settings
{
class Store;
}

// The texts of the console session start and of the card manager.
struct PS2SessionTexts
{
    PS2CardTexts card;
    std::string badCommsProtocol;
    std::string registrationFailure;
    std::string linkFailure;
    std::string linkLost;
};

// English wording for the texts that no language key supplies.
PS2SessionTexts DefaultPS2SessionTexts();

// What the console session start needs of the main dialog.
class PS2SessionHost : public PS2CardHost
{
public:
    // The adapter's bus and the identity an accepted adapter must have.
    virtual std::unique_ptr<platform::usb::Bus> OpenBus() = 0;
    virtual uint32_t AdapterIdentity() = 0;
    // Device-change notifications for one interface class; their handler does nothing.
    virtual bool RegisterDeviceNotification(std::string_view interfaceClass) = 0;
    // A message box with the application's caption and the information icon.
    virtual void ShowInfo(const std::string& text) = 0;
    // Leaves through the program's one exit path.
    virtual void ExitProgram() = 0;
    virtual void InsertInfoLine(int row, const std::string& text) = 0;
    virtual bool IsPrintableAscii(const std::string& text) = 0;
    virtual platform::settings::Store& Settings() = 0;
    virtual void RedrawCardList() = 0;
    virtual PS2SessionTexts Texts() = 0;
};

// The program's built-in "PS2TEXTURE" resources (132, 167, 184), drawn in code; empty for any other id.
std::vector<uint8_t> LoadPS2Texture(int id);

// The main dialog's PS2 members and the calls that use them. The dialog holds one; nothing opens the link
// in this edition, so everything stays empty and 0 unless StartPS2Session runs.
struct MainDlgPS2
{
    static constexpr uint32_t TV_SCALE_BITS = 0x40666363;
    static constexpr int BACKGROUND_TEXTURE = 184;

    // Opens the link and introduces the console; false when the link is open and the card list drawn.
    bool StartPS2Session(PS2SessionHost& host, int n);
    uint32_t GetConsoleBuild() const { return static_cast<uint32_t>(m_build); }
    std::string GetCheatName() const { return m_cheatName; }
    // Chooses the 3D icon model of new saves.
    std::string GetCountryCode() const { return m_countryCode; }
    // 0 when both slots answered, 2 when the link failed, 1 for any other failure.
    int QueryCardSlots();
    bool UploadPS2Texture(int resourceId);
    float TvTextScale() const { return m_tvTextScale; }

    // The bus outlives the card manager that works over it.
    std::unique_ptr<platform::usb::Bus> m_bus;
    std::unique_ptr<CPS2CardLink> m_cardLink;
    bool m_adapterNotification = false;
    bool m_hubNotification = false;
    std::string m_consoleName;
    std::string m_bios;
    int32_t m_build = 0;
    std::string m_cheatName;
    std::string m_countryCode;
    std::string m_countryName;
    std::string m_regionCode;
    std::string m_dateOnCd;
    std::string m_dvdVersion;
    float m_tvTextScale = 0.0f;
    int m_slotStatus[2] = {0, 0};
    int m_currentSlot = 0;
    PS2CardList m_cardDirectory;
    bool m_noConsole = false;
    uint32_t m_ps2Texture = 0;
    // The validation word of user.crc (setting PS2Link/CheatCrcWord), read at the session start.
    uint32_t m_cheatCrcWord = 0;
};
