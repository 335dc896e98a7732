#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ps2/PS2Usb.h"

// Time of a card directory record.
struct PS2DirTime
{
    uint8_t second = 0;
    uint8_t minute = 0;
    uint8_t hour = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    uint8_t zero = 0;
    uint16_t year = 0;
};

// The host's record of one card directory entry.
struct PS2CardDirRecord
{
    static constexpr uint32_t COPY_PROTECTED = 0x08;
    static constexpr uint32_t FOLDER = 0x10;

    PS2DirTime created;
    PS2DirTime modified;
    uint32_t flags = 0;
    uint32_t size = 0;
    std::string path; // 8-bit, at most 31 bytes
};

// The console's facts (reply of command 15); every text is read within its field.
struct PS2ConsoleInfo
{
    static constexpr size_t SIZE = 128;

    std::string dateOnCd;
    std::string cheatName;
    std::string bios;
    std::string dvdVersion;
    std::string regionCode;
    std::string countryName;
    std::string countryCode;
    int32_t build = 0;

    static PS2ConsoleInfo FromBytes(const uint8_t* bytes);
};

// Entry attributes as the console sends them to the record's flags.
uint32_t PS2MapAttributes(uint16_t attributes);
// The query sent for a listing pattern (null stands for "*").
std::string PS2DirectoryQuery(const char* pattern);

// The command client of the console-side server: one 64-byte packet per request, then fixed-size replies.
// Every operation returns true when the packet went out and every reply block came back.
class PS2_COMMS
{
public:
    static constexpr uint16_t MAGIC = 0xFCD5;
    static constexpr size_t PACKET_SIZE = 64;
    static constexpr int PARAMETER_SIZE = 60;
    static constexpr size_t QUERY_FIELD = 56;
    static constexpr size_t PATH_FIELD = 32;
    static constexpr size_t DELETE_PATH_BLOCK = 256;
    static constexpr size_t SCREEN_MESSAGE_SIZE = 512;
    static constexpr size_t MAX_SCREEN_TEXT = 241;
    // More entries than a card can hold are taken as a lying reply.
    static constexpr int32_t MAX_DIRECTORY_ENTRIES = 1 << 16;
    static constexpr uint32_t MAX_PROGRESS_STEPS = 1u << 20;

    PS2_COMMS(bool& ready, platform::usb::Bus& bus, uint32_t identity, PS2_USB::ClockMs clock = {});
    ~PS2_COMMS();
    PS2_COMMS(const PS2_COMMS&) = delete;
    PS2_COMMS& operator=(const PS2_COMMS&) = delete;

    PS2_USB& Transport() { return *m_usb; }

    void com_SetCallbacks(const PS2ProgressCallbacks& callbacks);
    bool com_SetProgressMode(bool on);
    void com_SetWaitSlice(unsigned ms);

    bool com_SendCommand(uint16_t command, const void* parameters, int size);

    bool com_ReadMemory(int space, uint32_t address, int32_t length, uint8_t* buffer, bool extra = false);
    bool com_WriteMemory(int space, uint32_t address, int32_t length, const uint8_t* data,
                         bool extra = false);
    bool com_AllocMemory(int space, uint32_t reserved, uint32_t size, uint32_t* address);
    bool com_FreeMemory(int space, uint32_t reserved, uint32_t address);
    bool com_GetServerState(uint32_t* state);
    bool com_SetBusy(bool on);
    bool com_GetCardInfo(int slot, int* presence, int* type, int* freeKb, bool* formatted);
    bool com_ListDirectory(int slot, const char* pattern, int* count, std::vector<PS2CardDirRecord>* records,
                           int* error);
    bool com_GetDirectory(int slot, std::string_view query, int* count,
                          std::vector<PS2CardDirRecord>* records, int* error);
    bool com_GetSaveTitle(int slot, std::string_view path, std::string* title, bool* valid);
    bool com_DeletePath(int slot, std::string_view path, bool contents);
    bool com_DeleteFile(int slot, std::string_view path);
    bool com_FormatCard(int slot);
    bool com_PackSave(int slot, std::string_view path, uint32_t* imageAddress, uint32_t* imageSize);
    bool com_UnpackSave(int slot, uint32_t imageAddress, int* cardError);
    bool com_GetServerVersion(uint32_t* version);
    bool com_GetConsoleInfo(PS2ConsoleInfo* info);
    bool com_UploadTexture(const uint8_t* data, uint32_t size, uint32_t* handle, uint32_t* address);
    bool com_PlaceTexture(uint32_t handle, uint32_t x, uint32_t y);
    bool com_ShowMessage(const char16_t* text, uint32_t a, uint32_t b, uint32_t width, uint32_t height,
                         uint32_t x, uint32_t y, float scale);
    bool com_GetServerData(uint32_t* address, uint32_t* size);
    bool com_WaitProgress(int32_t* code);

    // The pause after unpacking; tests replace it.
    void SetSleepForTesting(std::function<void(unsigned ms)> sleep) { m_sleep = std::move(sleep); }

private:
    bool ReadU32(uint32_t& value);
    bool MemoryTransfer(uint16_t command, int space, uint32_t address, int32_t length, uint8_t* data,
                        bool extra);
    uint32_t ProgressStep() const;

    std::unique_ptr<PS2_USB> m_usb;
    PS2ProgressCallbacks m_callbacks;
    bool m_progressMode = false;
    std::function<void(unsigned ms)> m_sleep;
};
