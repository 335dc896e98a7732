/*
 * Exercises the low-level steps of reading and writing a container: the 16-byte header, the XOR
 * checksum, bounded block reads, whole-file reads, the zlib wrappers and two text helpers. Tests
 * that need a file write it to a fresh temporary folder, open it with OpenContainer and hand the
 * same open file to the block readers. Output records must be free before they are filled, so a
 * record is emptied between two successful reads.
 */
#include "GdrDbClientApp/containers/ContainerFormat.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

using namespace containers;

namespace
{

TEST(ContainerHeader, FieldsLieInTheirScatteredBytes)
{
    CByteBuffer header;
    HeaderFields f;
    // The eight bytes of the two numbers all differ, so a swapped or misplaced byte shows in the
    // comparison. From the highest byte down, n1 goes to offsets 8, 12, 14 and 10, and n2 to 13,
    // 11, 9 and 15.
    f.n1 = 0x01020304;
    f.n2 = 0x0A0B0C0D;
    f.dataChecksum = 0x5A;
    f.infoChecksum = 0xA5;
    ASSERT_TRUE(BuildHeader(header, "QDW01", f));
    ASSERT_EQ(16u, header.length);
    const uint8_t expected[16] = {'Q',  'D',  'W',  '0',  '1',  0,    0x5A, 0xA5,
                                  0x01, 0x0C, 0x04, 0x0B, 0x02, 0x0A, 0x03, 0x0D};
    EXPECT_EQ(0, std::memcmp(expected, header.data.get(), 16));

    HeaderFields back;
    ASSERT_EQ(E_OK, ParseHeader(header.data.get(), "QDW01", back));
    EXPECT_EQ(f.n1, back.n1);
    EXPECT_EQ(f.n2, back.n2);
    EXPECT_EQ(0x5A, back.dataChecksum);
    EXPECT_EQ(0xA5, back.infoChecksum);

    // A record already in use is refused.
    EXPECT_FALSE(BuildHeader(header, "QDW01", f));
}

TEST(ContainerHeader, TagAndVersionChecks)
{
    struct Case
    {
        const char* name;
        const char* bytes3to5; // three bytes from offset 3
        const char* tag;
        int32_t expected;
    };
    // Versions 00 and 01 are both accepted, but the two digits must be followed by a zero byte:
    // "010" is a version error, not version 01. A wrong tag is reported as E_TAG.
    const Case cases[] = {
        {"version 01", "01\0", "QDW01", E_OK},           {"version 00", "00\0", "QDW01", E_OK},
        {"version 02", "02\0", "QDW01", E_VERSION},      {"digits run on: 010", "010", "QDW01", E_VERSION},
        {"another class's tag", "01\0", "QDP01", E_TAG}, {"the PS3 tag", "01\0", "QD301", E_TAG},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bytes not listed are zero, so a case controls only offsets 3 to 5.
        uint8_t h[16] = {'Q', 'D', 'W'};
        std::memcpy(h + 3, c.bytes3to5, 3);
        HeaderFields f;
        EXPECT_EQ(c.expected, ParseHeader(h, c.tag, f));
    }
}

TEST(ContainerBlocks, ChecksumStartsAtFfAndCoversEveryByte)
{
    // A null pointer is allowed when the length is zero, and the start value comes back unchanged.
    EXPECT_EQ(0xFF, XorChecksum(nullptr, 0));
    std::vector<uint8_t> bytes;
    uint8_t expected = 0xFF;
    for (int i = 0; i < 37; ++i)
    {
        // The sum is compared after each added byte, so lengths 1 to 37 are all covered. The cast
        // wraps large values: i = 36 gives 1047, stored as 23.
        bytes.push_back(static_cast<uint8_t>(i * 29 + 3));
        expected ^= bytes.back();
        ASSERT_EQ(expected, XorChecksum(bytes.data(), bytes.size())) << i;
    }
}

TEST(ContainerBlocks, LengthsTheFileCannotHoldAreRefusedBeforeAllocating)
{
    testsupport::TempDir dir;
    // Opening succeeds on a header of zeros, because OpenContainer leaves the tag to ParseHeader.
    std::string bytes(16, '\0');
    bytes += "0123456789abcdef0123"; // 20 bytes after the header
    testsupport::WriteFile(dir / "c.qdw", bytes);
    ContainerFile file;
    uint8_t header[16];
    ASSERT_EQ(E_OK, OpenContainer(dir / "c.qdw", file, header));

    CByteBuffer block;
    // Added to the 16 header bytes in 32 bits, this length would wrap to 0 and look harmless.
    EXPECT_EQ(E_DATA_BLOCK, ReadDataBlock(file, 0xFFFFFFF0u, 0xFF, block));
    EXPECT_TRUE(block.Empty());
    EXPECT_EQ(E_DATA_BLOCK, ReadDataBlock(file, 21, 0xFF, block)); // one byte past the end

    // The info block is read only up to N2 bytes, or to the end of the file.
    const uint8_t sumOf4 = XorChecksum(reinterpret_cast<const uint8_t*>("4567"), 4);
    // A data length of 4 puts the info block at offset 16 + 4 = 20, so its four bytes are "4567".
    ASSERT_EQ(E_OK, ReadInfoBlock(file, 4, 4, sumOf4, block));
    EXPECT_EQ(4u, block.length);
    block.Free();
    const uint8_t sumOfRest = XorChecksum(reinterpret_cast<const uint8_t*>("0123456789abcdef0123") + 4, 16);
    // N2 may exceed what is stored: 20 - 4 = 16 bytes remain, and those are read without an error.
    ASSERT_EQ(E_OK, ReadInfoBlock(file, 4, 0xFFFFFFFFu, sumOfRest, block));
    EXPECT_EQ(16u, block.length);
}

TEST(ContainerBlocks, ShortOrMissingFiles)
{
    testsupport::TempDir dir;
    // Shorter than a header, so it is reported as a tag error even though its first letters are
    // right, and the file is left closed.
    testsupport::WriteFile(dir / "short", "QDW01\0abc");
    ContainerFile file;
    uint8_t header[16];
    EXPECT_EQ(E_TAG, OpenContainer(dir / "short", file, header));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(E_OPEN, OpenContainer(dir / "missing", file, header));
    EXPECT_EQ(E_OPEN, OpenContainer(dir.Path(), file, header)); // a folder is no container
}

TEST(ContainerBlocks, ANamedPipeIsRefusedWithoutWaitingForAWriter)
{
    testsupport::TempDir dir;
    const testsupport::NamedPipe pipe(dir / "SAVE01.QDW");
    ContainerFile file;
    uint8_t header[16];
    CByteBuffer out;
    // Both results start as E_OK, so a call that assigned nothing would fail the checks below.
    // Opening a pipe for reading normally blocks until a writer comes, hence the time limit around
    // each call.
    int32_t opened = E_OK, read = E_OK;
    ASSERT_TRUE(pipe.ReturnsWithin([&] { opened = OpenContainer(pipe.Path(), file, header); }));
    EXPECT_EQ(E_OPEN, opened);
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(pipe.ReturnsWithin([&] { read = ReadWholeFile(pipe.Path(), out); }));
    EXPECT_EQ(E_OPEN, read);
}

TEST(ContainerBlocks, ZlibCallsFinishWithinTheirCapacityOrFail)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "a line of a save file that repeats\n";
    const auto* src = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<uint8_t> packed(text.size());
    uint64_t packedLength = 0;
    ASSERT_TRUE(DeflateBlock(src, text.size(), packed.data(), packed.size(), packedLength));
    ASSERT_LT(packedLength, text.size());
    // Starts at a value other than zero to show that a failed call resets the length.
    uint64_t tooSmall = 99;
    EXPECT_FALSE(DeflateBlock(src, text.size(), packed.data(), 8, tooSmall));
    EXPECT_EQ(0u, tooSmall);

    std::vector<uint8_t> back(text.size());
    uint64_t backLength = 0;
    ASSERT_TRUE(InflateBlock(packed.data(), packedLength, back.data(), back.size(), backLength));
    EXPECT_EQ(text, std::string(back.begin(), back.end()));
    // One byte too little room fails, and so does a stream that lacks its last byte; neither gives
    // a partial success.
    EXPECT_FALSE(InflateBlock(packed.data(), packedLength, back.data(), back.size() - 1, backLength));
    EXPECT_FALSE(InflateBlock(packed.data(), packedLength - 1, back.data(), back.size(), backLength));
}

TEST(ContainerBlocks, ReadWholeFileErrors)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", "bytes");
    CByteBuffer out;
    EXPECT_EQ(E_OPEN, ReadWholeFile(dir / "none", out));
    ASSERT_EQ(E_OK, ReadWholeFile(dir / "f", out));
    EXPECT_EQ("bytes", std::string(reinterpret_cast<char*>(out.data.get()), out.length));
    EXPECT_EQ(E_BUFFER, ReadWholeFile(dir / "f", out)); // the record is in use
}

TEST(ContainerText, SignedDecimalsAndSeparators)
{
    struct Case
    {
        const char* name;
        const char* text;
        int32_t expected;
    };
    // A leading zero does not make the number octal, and text without digits gives 0. The limit of
    // 8 passed below is longer than these texts, so parsing has to end at the first other
    // character or NUL.
    const Case cases[] = {
        {"digits", "0123", 123},
        {"negative", "-42x", -42},
        {"none", "x1", 0},
        {"stops at NUL",
         "01\0"
         "9",
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, ParseSignedDecimalA(c.text, 8));
    }
    // Both kinds of slash count, and the last one wins: the backslash is at index 3.
    EXPECT_EQ(3u, FindLastSeparator("a/b\\cd"));
    EXPECT_EQ(std::string_view::npos, FindLastSeparator("abc"));
}

} // namespace
