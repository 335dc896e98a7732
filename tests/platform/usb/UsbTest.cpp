// The adapter back ends without an adapter: libusb finds nothing, the socket finds no simulator.
#include <gtest/gtest.h>

#include "platform/usb/Bus.h"
#include "tests/support/TempDir.h"

TEST(UsbBus, NoAdapterIsReportedCleanly)
{
    // No device on the bus has these ids.
    auto libusb = platform::usb::MakeLibUsbBus(0xFFFF, 0xFFFE);
    EXPECT_EQ(libusb->DeviceCount(), 0u);
    uint16_t vendorId = 0, productId = 0;
    EXPECT_FALSE(libusb->Descriptor(0, vendorId, productId));
    EXPECT_EQ(libusb->Open(0), nullptr);

    testsupport::TempDir temp;
    auto socket = platform::usb::MakeSocketBus((temp / "none.sock").string());
    EXPECT_EQ(socket->DeviceCount(), 0u);
    EXPECT_EQ(socket->Open(0), nullptr);
    EXPECT_EQ(platform::usb::MakeSocketBus(std::string(200, 'x'))->DeviceCount(), 0u);
}
