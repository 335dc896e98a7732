/*
 * Runs the rip device against BIN/CUE images listed as drives, so expected positions and samples
 * are known exactly. The tests open a device by its index in the drive list, check its table of
 * contents, start a rip by calling the device with a track number, wait until it is no longer
 * ripping, and then write the WAV out. Rips go on in the background, so the tests about changing
 * the mode, aborting or starting twice depend on timing. They repeat up to 50 times until an
 * attempt is shown to have met a running rip, and fail if none does.
 */
#include "media/ripper/RipDevice.h"

#include <optional>

#include <gtest/gtest.h>

#include "media/ripper/WavData.h"
#include "tests/media/ripper/RipperFixture.h"
#include "tests/support/TempDir.h"

using rippertest::Disc;
using rippertest::Image;
using rippertest::Index;
using testsupport::TempDir;

namespace
{

// The constructor throws CRipDevice::Error for an index outside the list or a drive without a
// disc, so this suits only images that can be opened.
std::unique_ptr<CRipDevice> Open(Disc disc)
{
    Image(disc);
    return std::make_unique<CRipDevice>(Index(disc));
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    // Reporting the sizes and the first difference keeps a failure readable, where EXPECT_EQ would
    // print megabytes of samples. If one string is the start of the other, the position is the
    // shorter one's length.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure()
           << got.size() << " bytes against " << want.size() << ", first difference at byte " << i;
}

// Each char goes through uint8_t first, because a signed char of 0x80 or more would spread ones
// over the higher bytes. For example, 00 8E 8F 00 gives 0x008F8E00, or 9408000, the size of 4000
// frames of 2352 bytes.
uint32_t Le32(const std::string& b, std::size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// True means that the rip started and ended, not that it produced a WAV. Callers check DataValid
// for that.
bool RipAndWait(CRipDevice& device, int32_t track)
{
    if (!device(track))
        return false;
    return rippertest::WaitUntil([&] { return !device.IsRipping(); });
}

TEST(RipDevice, TheDriveListHoldsTheConfiguredImages)
{
    // Drives of the machine itself are counted separately, so the test also holds where there are
    // real ones. The 5 has to follow the number of images the fixture configures.
    EXPECT_EQ(CRipDevice::NumRipDevices(), rippertest::MachineDrives() + 5);
    struct Case
    {
        Disc disc;
        const char* product;
        const char* file;
    };
    for (const Case& c : {Case{Disc::Mixed, "mixed", "mixed.cue"}, Case{Disc::Audio, "audio", "audio.cue"},
                          Case{Disc::Data, "data", "data.cue"}})
    {
        SCOPED_TRACE(c.product);
        auto device = Open(c.disc);
        EXPECT_EQ(device->Vendor(), "BIN/CUE");
        EXPECT_EQ(device->ProductId(), c.product);
        EXPECT_EQ(device->Revision(), "");
        EXPECT_EQ(device->VendorSpecification(), c.file);
    }
}

TEST(RipDevice, ConstructionFailures)
{
    struct Case
    {
        const char* name;
        int32_t index;
        int32_t code;
        std::string text;
    };
    const int32_t count = CRipDevice::NumRipDevices();
    const int32_t missing = Index(Disc::Missing);
    // Valid indices run from 0 to count - 1, so count itself is the first one past the list. The
    // missing disc has a valid index but fails later, with its own code.
    const Case cases[] = {
        {"below the list", -1, 1, "CRipDevice::CRipDevice(-1) - no such device"},
        {"past the list", count, 1, "CRipDevice::CRipDevice(" + std::to_string(count) + ") - no such device"},
        {"no disc", missing, 3, "CRipDevice::CRipDevice(" + std::to_string(missing) + ") - no disc in drive"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The error is copied out of the handler, so a constructor that throws nothing leaves this
        // empty and fails the assertion below.
        std::optional<CRipDevice::Error> caught;
        try
        {
            CRipDevice device(c.index);
        }
        catch (const CRipDevice::Error& e)
        {
            caught = e;
        }
        ASSERT_TRUE(caught);
        EXPECT_EQ(caught->code, c.code);
        EXPECT_EQ(caught->text, c.text);
    }
}

TEST(RipDevice, TableOfContents)
{
    struct Track
    {
        int32_t start;
        // Minute, second and frame take one byte each. Start 4000 plus the 150 frames of two
        // seconds is 4150 = 55 * 75 + 25, so it is stored as 0x003719.
        int32_t msf;
        // Length in frames after any session gap is taken off. On the long disc track 1 spans
        // 12000 frames and reports 12000 - 11250 = 750, while track 3 is exactly 11250 long and
        // keeps its length.
        int32_t size;
        CRipDevice::CDType type;
    };
    struct Case
    {
        Disc disc;
        std::vector<Track> tracks;
        CRipDevice::CDType type;
    };
    // MSF values count from the disc's start, two seconds before frame 0.
    const Case cases[] = {
        {Disc::Mixed,
         {{0, 0x000200, 4000, CRipDevice::CDTYPE_AUDIO},
          {4000, 0x003719, 337, CRipDevice::CDTYPE_AUDIO},
          {4337, 0x003B3E, 300, CRipDevice::CDTYPE_DATA}},
         CRipDevice::CDTYPE_MIXED},
        {Disc::Audio,
         {{0, 0x000200, 150, CRipDevice::CDTYPE_AUDIO}, {150, 0x000400, 225, CRipDevice::CDTYPE_AUDIO}},
         CRipDevice::CDTYPE_AUDIO},
        // An audio track before a data track is the session gap shorter, unless it is no longer than the
        // gap.
        {Disc::Long,
         {{0, 0x000200, 12000 - 11250, CRipDevice::CDTYPE_AUDIO},
          {12000, 0x022A00, 100, CRipDevice::CDTYPE_DATA},
          {12100, 0x022B19, 11250, CRipDevice::CDTYPE_AUDIO},
          {23350, 0x050D19, 100, CRipDevice::CDTYPE_DATA}},
         CRipDevice::CDTYPE_MIXED},
        {Disc::Data, {{0, 0x000200, 300, CRipDevice::CDTYPE_DATA}}, CRipDevice::CDTYPE_DATA},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Image(c.disc).cue.filename().string());
        auto device = Open(c.disc);
        EXPECT_EQ(device->RefreshTOC(), 1u);
        const int32_t n = static_cast<int32_t>(c.tracks.size());
        EXPECT_EQ(device->NumTracks(), n);
        EXPECT_EQ(device->Type(), c.type);
        for (int32_t t = 1; t <= n; ++t)
        {
            SCOPED_TRACE(t);
            const Track& want = c.tracks[t - 1];
            EXPECT_EQ(device->TrackStartLBA(t), want.start);
            EXPECT_EQ(device->TrackSize(t), want.size);
            EXPECT_EQ(device->TrackTypeLBA(t), want.type);
            EXPECT_EQ(device->TrackStartMSF(t), want.msf);
        }
        // Track numbers start at 1, so 0, negative numbers and one past the last must give -1 or
        // CDTYPE_NONE and not a neighbouring track's values.
        for (int32_t t : {0, -1, n + 1})
        {
            SCOPED_TRACE(t);
            EXPECT_EQ(device->TrackStartLBA(t), -1);
            EXPECT_EQ(device->TrackStartMSF(t), -1);
            EXPECT_EQ(device->TrackSize(t), -1);
            EXPECT_EQ(device->TrackTypeLBA(t), CRipDevice::CDTYPE_NONE);
        }
    }
}

// The pointer form takes the first byte as the highest, whatever the host's byte order. The
// integer form swaps the four bytes of its argument.
TEST(RipDevice, ByteOrder)
{
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(CRipDevice::MSB2DWORD(bytes), 0x12345678u);
    EXPECT_EQ(CRipDevice::MSB2DWORD(0x12345678u), 0x78563412u);
}

TEST(RipDevice, EveryReadModeRipsExactlyTheSamplesWritten)
{
    struct Case
    {
        const char* name;
        Disc disc;
        int32_t track;
    };
    // 154 reads fit 26 frames each: 153 reads cover 3978 frames and the last one needs just 22.
    // Samples beyond the track's end must not reach the WAV.
    const Case cases[] = {
        {"4000 frames, 154 reads with the last one clipped", Disc::Mixed, 1},
        {"a track before a data track", Disc::Mixed, 2},
        {"the last track, whose last read reaches past the lead-out", Disc::Audio, 2},
    };
    TempDir dir;
    for (uint32_t mode : {0u, 1u, 2u})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            auto device = Open(c.disc);
            ASSERT_TRUE(device->SetReadMode(mode));
            EXPECT_EQ(device->RipPercentage(), 0);
            ASSERT_TRUE(RipAndWait(*device, c.track));
            ASSERT_TRUE(device->DataValid());
            EXPECT_EQ(device->Track(), c.track);
            EXPECT_EQ(device->RipPercentage(), 100);

            const auto path = dir / "track.wav";
            ASSERT_TRUE(*device >> path);
            const std::string wav = testsupport::ReadFile(path);
            const std::string samples = testsupport::TrackBytes(Image(c.disc), c.track);
            // The WAV has a 44-byte header, and the length of the samples is stored in its last
            // four bytes, at offset 40.
            ASSERT_EQ(wav.size(), 44 + samples.size());
            EXPECT_EQ(wav.substr(0, 4), "RIFF");
            EXPECT_EQ(Le32(wav, 40), samples.size());
            EXPECT_TRUE(SameBytes(wav.substr(44), samples));

            // The copy handed out holds the same image.
            CWavData copy = *device;
            const auto copied = dir / "copy.wav";
            ASSERT_TRUE(copy >> copied);
            EXPECT_TRUE(SameBytes(testsupport::ReadFile(copied), wav));
        }
    }
}

TEST(RipDevice, ReadModes)
{
    auto device = Open(Disc::Audio);
    EXPECT_FALSE(device->SetReadMode(3));
    for (uint32_t mode : {2u, 1u, 0u})
        EXPECT_TRUE(device->SetReadMode(mode));
}

TEST(RipDevice, NoNewReadModeWhileARipRuns)
{
    auto device = Open(Disc::Mixed);
    // The answer only counts when the rip still ran after it was given.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        // Set again on each attempt, because an earlier one may have come after its rip had ended
        // and switched the mode to 0.
        ASSERT_TRUE(device->SetReadMode(1));
        ASSERT_TRUE((*device)(1));
        const bool accepted = device->SetReadMode(0);
        // Asked after the mode change, not before: a rip still running now was also running when
        // the change was tried. If it has ended, the answer proves nothing and the loop tries
        // again.
        const bool running = device->IsRipping();
        ASSERT_TRUE(rippertest::WaitUntil([&] { return !device->IsRipping(); }));
        if (running)
        {
            EXPECT_FALSE(accepted);
            // Mode 1 stayed: the next rip ran in it, and a refused change did not stick.
            return;
        }
    }
    FAIL() << "no rip was still running when the mode was changed";
}

TEST(RipDevice, AnAbortedRipHoldsNoWav)
{
    auto device = Open(Disc::Mixed);
    ASSERT_TRUE(device->SetReadMode(1));
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        ASSERT_TRUE((*device)(1));
        device->AbortRip();
        // The abort certainly came before the last read began when the rip is still short of it.
        const bool running = device->IsRipping();
        const int32_t percentage = device->RipPercentage();
        ASSERT_TRUE(rippertest::WaitUntil([&] { return !device->IsRipping(); }));
        if (running && percentage < 99)
        {
            // An aborted rip leaves the device as if nothing had been ripped: no data, track 0, 0
            // percent, and writing it out fails.
            EXPECT_FALSE(device->DataValid());
            EXPECT_EQ(device->Track(), 0);
            EXPECT_EQ(device->RipPercentage(), 0);
            TempDir dir;
            EXPECT_FALSE(*device >> (dir / "none.wav"));
            // The device rips again afterwards.
            ASSERT_TRUE(RipAndWait(*device, 2));
            EXPECT_TRUE(device->DataValid());
            return;
        }
    }
    FAIL() << "no rip was still running when it was aborted";
}

TEST(RipDevice, ARefusedStartKeepsTheAbort)
{
    auto device = Open(Disc::Mixed);
    ASSERT_TRUE(device->SetReadMode(1));
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        ASSERT_TRUE((*device)(1));
        device->AbortRip();
        // This call falls between the abort and the end of the first rip. If a start cleared the
        // abort request before finding the device busy, track 1 would be ripped to its end and
        // DataValid would be true.
        const bool refused = !(*device)(2);
        const bool running = device->IsRipping();
        const int32_t percentage = device->RipPercentage();
        ASSERT_TRUE(rippertest::WaitUntil([&] { return !device->IsRipping(); }));
        if (refused && running && percentage < 99)
        {
            EXPECT_FALSE(device->DataValid());
            return;
        }
    }
    FAIL() << "no rip was still running when it was aborted";
}

TEST(RipDevice, AnAbortWhileIdleChangesNothing)
{
    auto device = Open(Disc::Audio);
    // With no rip running the request must not be remembered, or it would stop the rip started
    // next.
    device->AbortRip();
    ASSERT_TRUE(RipAndWait(*device, 1));
    EXPECT_TRUE(device->DataValid());
    // Nor may an abort after the end discard the finished WAV or its track number.
    device->AbortRip();
    EXPECT_TRUE(device->DataValid());
    EXPECT_EQ(device->Track(), 1);
}

TEST(RipDevice, TracksThatAreNotRipped)
{
    auto device = Open(Disc::Mixed);
    // A valid WAV is needed first, so that the two cases below can differ: a refused track keeps
    // it and a data track drops it.
    ASSERT_TRUE(RipAndWait(*device, 2));
    ASSERT_TRUE(device->DataValid());

    // Past the last track: refused, and the WAV stays.
    EXPECT_FALSE((*device)(4));
    EXPECT_TRUE(device->DataValid());

    // A data track: accepted, nothing ripped, and the WAV is gone.
    EXPECT_TRUE((*device)(3));
    EXPECT_FALSE(device->IsRipping());
    EXPECT_FALSE(device->DataValid());
    EXPECT_EQ(device->RipPercentage(), 0);
    // Copying a device without a WAV is allowed and gives an empty object, whose write fails.
    CWavData none = *device;
    TempDir dir;
    EXPECT_FALSE(none >> (dir / "none.wav"));
}

TEST(RipDevice, ASecondRipWaitsForTheFirst)
{
    auto device = Open(Disc::Mixed);
    ASSERT_TRUE(device->SetReadMode(1));
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        ASSERT_TRUE((*device)(1));
        // The second start is refused, not queued: the first rip finishes as track 1, and a caller
        // who wants track 2 has to ask again.
        const bool second = (*device)(2);
        const bool running = device->IsRipping();
        ASSERT_TRUE(rippertest::WaitUntil([&] { return !device->IsRipping(); }));
        if (running)
        {
            EXPECT_FALSE(second);
            EXPECT_EQ(device->Track(), 1);
            return;
        }
    }
    FAIL() << "no rip was still running when the second was asked for";
}

TEST(RipDevice, DestroyingADeviceStopsItsRip)
{
    for (int i = 0; i < 5; ++i)
    {
        auto device = Open(Disc::Mixed);
        ASSERT_TRUE((*device)(1));
        // The device is destroyed right after the rip starts, most likely while it is still
        // running. Nothing is compared afterwards, so a rip that outlived its device could show up
        // here only as a crash or a hang.
        device.reset();
    }
}

} // namespace
