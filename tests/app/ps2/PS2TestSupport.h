#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ps2/ByteOrder.h"
#include "app/ps2/PS2CardLink.h"
#include "app/ps2/PS2Usb.h"
#include "app/ps2/SaveImage.h"
#include "tests/fakes/ps2console/PS2Console.h"

namespace ps2test
{

inline uint32_t ConsoleIdentity(const fakes::PS2Console& console)
{
    return PS2IdentityChecksum(PS2IdentityText(console.vendorId, console.productId));
}

// The image with its last entry's data offset changed; its header still fits the bytes.
inline std::vector<uint8_t> WithLastOffset(std::vector<uint8_t> image, uint32_t offset)
{
    const uint32_t count = ps2bytes::Get32(image.data());
    ps2bytes::Put32(
        image.data() + CPS2SaveImage::HEADER_SIZE + size_t{count - 1} * PS2SaveImageEntry::SIZE + 64, offset);
    return image;
}

// A clock that moves 100 ms on every reading, so waits of seconds take no time.
inline PS2_USB::ClockMs SteppingClock()
{
    auto now = std::make_shared<uint64_t>(0);
    return [now] { return *now += 100; };
}

// Records what the manager shows and how its progress windows move.
class RecordingWindow final : public PS2ProgressWindow
{
public:
    explicit RecordingWindow(std::vector<std::string>& log) : m_log(log) {}
    void SetStatusText(const std::string& text) override { m_log.push_back("status " + text); }
    void OnTransferStart(uint32_t steps) override { m_log.push_back("start " + std::to_string(steps)); }
    void OnTransferStep() override { m_log.push_back("step"); }
    void OnTransferEnd() override { m_log.push_back("end"); }

private:
    std::vector<std::string>& m_log;
};

class RecordingCardHost : public PS2CardHost
{
public:
    void ShowCardMessage(const std::string& text) override { messages.push_back(text); }
    std::unique_ptr<PS2ProgressWindow> CreateProgressWindow() override
    {
        ++windowsMade;
        return std::make_unique<RecordingWindow>(windowLog);
    }
    float TvTextScale() const override { return 3.5f; }

    std::vector<std::string> messages;
    std::vector<std::string> windowLog;
    int windowsMade = 0;
};

} // namespace ps2test
