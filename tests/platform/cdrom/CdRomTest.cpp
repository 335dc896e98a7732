/*
 * Tests the CD drive layer on image files configured as drives: listing, table of contents, plain
 * reads and jitter-corrected reads. Each test names its images with SetCdImages, finds them in the
 * drive list behind the machine's own drives, opens one and compares what it returns with the
 * frames that were written. The image setting outlives a single drive object, so the fixture
 * clears it after each test.
 */
#include "platform/cdrom/CdRom.h"

#include <gtest/gtest.h>

#include "tests/platform/cdrom/DiscImage.h"
#include "tests/support/TempDir.h"

namespace cd = platform::cdrom;
using testsupport::DiscImage;
using testsupport::TempDir;

namespace
{

// The address is stored with its highest byte first. In minute, second, frame form the bytes are
// 0, M, S, F, so 2:30:10 reads as 0x00021E0A.
uint32_t Address(const cd::TocEntry& e)
{
    return uint32_t{e.address[0]} << 24 | uint32_t{e.address[1]} << 16 | uint32_t{e.address[2]} << 8 |
           e.address[3];
}

std::string Held(const cd::ReadBuffer& b)
{
    // The length is passed explicitly because audio data can contain zero bytes, which would end a
    // C string.
    return std::string(reinterpret_cast<const char*>(b.data.data()) + b.offset, b.bytesRead);
}

// Audio blocks are too long to print; a mismatch names its first differing byte.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure()
           << got.size() << " bytes against " << want.size() << ", first difference at byte " << i;
}

// The images of one test, configured as drives for as long as the test runs.
class CdRomTest : public ::testing::Test
{
protected:
    void TearDown() override { cd::SetCdImages({}); }

    // The drive is found by its cue path, not by position, because the number of machine drives
    // before it varies. The result is null when the image is not listed, so callers assert on it
    // first.
    std::unique_ptr<cd::Drive> OpenImage(const DiscImage& image)
    {
        cd::SetCdImages({image.cue});
        auto drives = cd::ListDrives(8);
        for (const auto& d : drives)
            if (d.isImage && d.source == image.cue)
                return cd::Drive::Open(d, cd::OpenParams{});
        return nullptr;
    }

    TempDir dir;
};

TEST_F(CdRomTest, ListsTheConfiguredImagesAfterTheMachinesDrives)
{
    cd::SetCdImages({});
    // Counted with no images configured, which makes it the index of the first image in the lists
    // below.
    const std::size_t machine = cd::ListDrives(8).size();

    // None of these files is written: listing takes only the paths, and the names below come from
    // them.
    cd::SetCdImages({dir / "first.cue", dir / "A name longer than sixteen bytes.cue", dir / "missing.cue"});
    auto drives = cd::ListDrives(8);
    ASSERT_EQ(drives.size(), machine + 3);
    const cd::DriveEntry& first = drives[machine];
    EXPECT_TRUE(first.isImage);
    EXPECT_EQ(first.source, dir / "first.cue");
    EXPECT_EQ(first.vendor, "BIN/CUE");
    EXPECT_EQ(first.productId, "first");
    EXPECT_EQ(first.vendorSpecific, "first.cue");
    // The identity texts keep the widths of the fields a drive reports them in.
    EXPECT_EQ(drives[machine + 1].productId, "A name longer th");
    EXPECT_EQ(drives[machine + 1].vendorSpecific, "A name longer than s");
    EXPECT_EQ(drives[machine + 2].source, dir / "missing.cue");

    std::vector<std::filesystem::path> many;
    for (int i = 0; i < 12; ++i)
        many.push_back(dir / ("disc" + std::to_string(i) + ".cue"));
    cd::SetCdImages(many);
    EXPECT_EQ(cd::ListDrives(8).size(), 8u);
    EXPECT_EQ(cd::ListDrives(2).size(), 2u);
}

TEST_F(CdRomTest, TableOfContentsInBothAddressings)
{
    // 2:30:10 into the disc is frame 2 * 4500 + 30 * 75 + 10 - 150 of the first track.
    const uint32_t secondTrack = 2 * 4500 + 30 * 75 + 10 - 150 - 100;
    // The third track starts at 100 + 11010 = 11110, which is 2:30:10 once the 150 frames before
    // the first track are added.
    auto image = testsupport::WriteDiscImage(
        dir.Path(), "disc", {{true, 100}, {true, secondTrack, true}, {true, 337}, {false, 300}});
    auto drive = OpenImage(image);
    ASSERT_TRUE(drive);

    cd::Toc lba, msf;
    ASSERT_EQ(drive->ReadToc(lba, cd::Addressing::Lba), cd::Status::Done);
    ASSERT_EQ(drive->ReadToc(msf, cd::Addressing::Msf), cd::Status::Done);
    EXPECT_EQ(lba.firstTrack, 1);
    EXPECT_EQ(lba.lastTrack, 4);
    // Two bytes for the first and last track numbers, then eight for each of the four tracks and
    // the lead-out. The length field does not count itself.
    EXPECT_EQ(lba.length, 2 + 8 * 5);
    for (int t = 0; t < 4; ++t)
    {
        SCOPED_TRACE(t + 1);
        EXPECT_EQ(lba.entries[t].trackNumber, t + 1);
        EXPECT_EQ(Address(lba.entries[t]), image.starts[t]);
        EXPECT_EQ((lba.entries[t].adrControl & cd::CONTROL_DATA_TRACK) != 0, t == 3);
        EXPECT_EQ(msf.entries[t].adrControl, lba.entries[t].adrControl);
    }
    EXPECT_EQ(lba.entries[4].trackNumber, cd::LEAD_OUT_TRACK);
    EXPECT_EQ(Address(lba.entries[4]), image.leadOut);

    // Frame 0 is 0:02:00 because this addressing includes the two seconds, 150 frames, ahead of
    // the first track.
    EXPECT_EQ(Address(msf.entries[0]), 0x00000200u); // 0:02:00
    EXPECT_EQ(Address(msf.entries[2]), 0x00021E0Au); // 2:30:10
    // The lead-out is 11110 + 337 + 300 = 11747. With 150 added it is 11897, which splits into
    // 2:38:47.
    const uint32_t end = image.leadOut + 150;
    EXPECT_EQ(Address(msf.entries[4]), (end / 4500) << 16 | (end / 75 % 60) << 8 | end % 75);
}

TEST_F(CdRomTest, AnImageThatIsMissingIsADriveWithoutADisc)
{
    cd::SetCdImages({dir / "missing.cue"});
    auto drives = cd::ListDrives(8);
    ASSERT_FALSE(drives.empty());
    // Opening succeeds without the file; only the reads fail. Images come last in the list, so
    // back() is the missing one.
    auto drive = cd::Drive::Open(drives.back(), cd::OpenParams{});
    ASSERT_TRUE(drive);
    cd::Toc toc;
    EXPECT_EQ(drive->ReadToc(toc, cd::Addressing::Lba), cd::Status::Failed);
    cd::ReadBuffer block(26, 26);
    EXPECT_EQ(drive->ReadAudio(block), cd::Status::Failed);

    // The disc arrives when the image does.
    testsupport::WriteDiscImage(dir.Path(), "missing", {{true, 75}});
    // The same drive object is used without reopening, so it must look for the image again after
    // an earlier failure.
    EXPECT_EQ(drive->ReadToc(toc, cd::Addressing::Lba), cd::Status::Done);
    EXPECT_EQ(toc.lastTrack, 1);
}

// The tracks start at 0, 150, 375 (data) and 475, and the lead-out is at 525. A read stops at the
// first frame that is not audio: from 364 it gets 375 - 364 = 11 frames, and from 510 it gets 15.
// It fails only when not even the first frame can be read.
TEST_F(CdRomTest, PlainReadsGiveTheFramesWrittenAndStopAtTheLeadOut)
{
    auto image =
        testsupport::WriteDiscImage(dir.Path(), "disc", {{true, 150}, {true, 225}, {false, 100}, {true, 50}});
    auto drive = OpenImage(image);
    ASSERT_TRUE(drive);

    struct Case
    {
        const char* name;
        uint32_t start;
        uint32_t frames;
        cd::Status status;
        uint32_t framesRead;
    };
    const Case cases[] = {
        {"first frames", 0, 26, cd::Status::Done, 26},
        {"across the track boundary", 140, 26, cd::Status::Done, 26},
        {"up to the data track", 349, 26, cd::Status::Done, 26},
        {"into the data track", 364, 26, cd::Status::Done, 11},
        {"in the data track", 375, 26, cd::Status::Failed, 0},
        {"an audio track after the data track", 475, 26, cd::Status::Done, 26},
        {"past the lead-out", 510, 26, cd::Status::Done, 15},
        {"at the lead-out", 525, 26, cd::Status::Failed, 0},
        {"more than the room", 0, 40, cd::Status::Done, 26},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cd::ReadBuffer block(26, c.frames);
        block.startFrame = c.start;
        // A leftover offset, set to show that the read resets it to 0, even when it fails.
        block.offset = 99;
        EXPECT_EQ(drive->ReadAudio(block), c.status);
        EXPECT_EQ(block.status, static_cast<uint32_t>(c.status));
        EXPECT_EQ(block.bytesRead, c.framesRead * 2352);
        EXPECT_EQ(block.offset, 0);
        EXPECT_TRUE(SameBytes(Held(block), testsupport::ImageFrames(image, c.start, c.framesRead)));
    }
}

TEST_F(CdRomTest, JitterCorrectedReadsInBothModes)
{
    auto image = testsupport::WriteDiscImage(dir.Path(), "disc", {{true, 200}, {false, 60}});
    auto drive = OpenImage(image);
    ASSERT_TRUE(drive);

    for (uint32_t mode : {1u, 2u})
    {
        SCOPED_TRACE(mode);
        // The 3 matches the room of the overlap buffer, which is checked below for three frames.
        drive->SetReadParams(3, mode);
        cd::ReadBuffer overlap(3, 0);
        // In order, then a jump back, then up to the data track.
        for (uint32_t start : {0u, 26u, 52u, 10u, 180u})
        {
            SCOPED_TRACE(start);
            cd::ReadBuffer block(26, 26);
            block.startFrame = start;
            ASSERT_EQ(drive->ReadAudioJitter(block, overlap), cd::Status::Done);
            // Starting at 180, only 20 audio frames remain before the data track at 200, so the
            // overlap then begins at frame 197.
            const uint32_t frames = std::min(26u, 200 - start);
            EXPECT_TRUE(SameBytes(Held(block), testsupport::ImageFrames(image, start, frames)));
            EXPECT_EQ(overlap.startFrame, start + frames - 3);
            EXPECT_EQ(overlap.bytesRead, 3u * 2352);
            EXPECT_EQ(overlap.frameCount, 0u); // the caller's count stays
            EXPECT_TRUE(SameBytes(Held(overlap), testsupport::ImageFrames(image, start + frames - 3, 3)));
        }
        cd::ReadBuffer data(26, 26);
        // The first frame of the data track, where there is no audio to return.
        data.startFrame = 200;
        EXPECT_EQ(drive->ReadAudioJitter(data, overlap), cd::Status::Failed);
    }
}

} // namespace
