/*
 * Tests reading, appending to and checking save group files: the magic "P2MS", then records that
 * each start with a 32-bit length, then a zero length that closes the list. Some tests build a
 * file through CreateEmptyGroupFile and AppendGroupRecords and read it back with CP2MFile, so
 * writer and reader are checked against each other. Others put bytes together by hand with U32 and
 * RecordBytes, to reach layouts the writer does not produce. Each test works in its own temporary
 * directory, and a group file must exist before records are appended.
 */
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/ps2/P2MFile.h"
#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace
{

using platform::fs::UniqueFd;

UniqueFd OpenRead(const std::filesystem::path& p)
{
    // O_CLOEXEC keeps the descriptor from being passed on to a program started with exec.
    return UniqueFd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

// Gives the four bytes in little-endian order whatever the host's own order is: 1000 (0x3E8)
// becomes E8 03 00 00.
std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// One record as the file holds it: length, name field, reserved, tag, description length, data, description.
std::string RecordBytes(std::u16string name, std::string tag, uint32_t descriptionField, std::string data,
                        std::string description, int64_t lengthFix = 0)
{
    // The header starts as 64 zero bytes, so a name shorter than its field is followed by zeros
    // and the reserved bytes stay zero.
    std::string header(64, '\0');
    // Eighteen UTF-16 units fill bytes 0 to 35. A longer name is cut there and cannot run into the
    // reserved bytes.
    for (size_t i = 0; i < name.size() && i < 18; ++i)
    {
        header[2 * i] = static_cast<char>(name[i] & 0xFF);
        header[2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    // The tag must be exactly four characters: replace would otherwise change the header's size
    // and shift the description length away from offset 60.
    header.replace(56, 4, tag);
    header.replace(60, 4, U32(descriptionField));
    // The length counts the header but not its own four bytes. With data "DATA", no description
    // and lengthFix 50 it claims 64 + 4 + 50 = 118 bytes, although only 68 follow it in the
    // record.
    const uint32_t length = static_cast<uint32_t>(64 + data.size() + description.size() + lengthFix);
    return U32(length) + header + data + description;
}

// Turns each progress call into a line of text, so that one vector comparison checks the calls,
// their values and their order.
class SinkLog final : public CProgressSink
{
public:
    void Begin(uint32_t n) override { calls.push_back("Begin " + std::to_string(n)); }
    void Step(uint32_t n) override { calls.push_back("Step " + std::to_string(n)); }
    void End() override { calls.push_back("End"); }
    std::vector<std::string> calls;
};

TEST(SaveGroupFile, EmptyGroupFileIsMagicAndClosingZero)
{
    testsupport::TempDir dir;
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(dir / "Default Group.P2M", ec));
    // The explicit size 8 is needed because a std::string made from the bare literal would stop at
    // the first zero byte.
    EXPECT_EQ(testsupport::ReadFile(dir / "Default Group.P2M"), std::string("P2MS\0\0\0\0", 8));
    UniqueFd fd = OpenRead(dir / "Default Group.P2M");
    EXPECT_TRUE(CP2MFile::IsValidFile(fd.Get()));
    CP2MFile record;
    // Records are counted from 1. Index 0 succeeds even in a group with no records, while index 1
    // already fails.
    EXPECT_TRUE(record.Read(fd.Get(), 0));
    EXPECT_FALSE(record.Read(fd.Get(), 1));
}

TEST(SaveGroupFile, RecordsRoundTripWithUtf16Names)
{
    testsupport::TempDir dir;
    const auto path = dir / "Group.P2M";
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(path, ec));

    CP2MFile first;
    first.SetName("\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96 caf\xC3\xA9"); // Japanese and an accented letter
    first.SetDescription("line one\r\nline two");
    first.data = {1, 2, 3, 4, 5};
    // The data size is set apart from the buffer, and the two have to agree for the record to be
    // written.
    first.SetDataSize(5);
    CP2MFile second;
    second.SetName("ABCDEFGHIJKLMNOPQRSTUVWXYZ"); // longer than the field
    second.data = std::vector<uint8_t>(3000, 0xAB);
    second.SetDataSize(3000);
    CP2MFile* records[] = {&first, &second};
    ASSERT_TRUE(AppendGroupRecords(path, records, nullptr, ec)) << ec.message();

    // This append meets a file that already ends in a closing zero. The new record has to take
    // that zero's place and bring its own, or record 3 could not be reached by the reads below.
    CP2MFile third;
    third.SetName("exactly eighteen!!"); // 18 characters, stored without terminator
    third.data = {9};
    third.SetDataSize(1);
    CP2MFile* more[] = {&third};
    ASSERT_TRUE(AppendGroupRecords(path, more, nullptr, ec)) << ec.message();

    const std::string bytes = testsupport::ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 4), "P2MS");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
    // The first name is UTF-16LE in the file: U+30BB is BB 30.
    EXPECT_EQ(bytes.substr(8, 4), std::string("\xBB\x30\xFC\x30", 4));
    // The offset is 4 bytes of magic, 4 of length and 56 into the header, which is 64 from the
    // start of the file.
    EXPECT_EQ(bytes.substr(4 + 4 + 56, 4), "P2V2");

    UniqueFd fd = OpenRead(path);
    ASSERT_TRUE(CP2MFile::IsValidFile(fd.Get()));
    struct Case
    {
        const char* name;
        uint32_t n;
        std::string recordName;
        std::string description;
        uint32_t dataSize;
    };
    const Case cases[] = {
        {"first", 1, "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96 caf\xC3\xA9", "line one\r\nline two", 5},
        {"long name cut", 2, "ABCDEFGHIJKLMNOPQR", "", 3000},
        {"eighteen characters whole", 3, "exactly eighteen!!", "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CP2MFile r;
        ASSERT_TRUE(r.Read(fd.Get(), c.n));
        EXPECT_EQ(r.GetName(), c.recordName);
        EXPECT_EQ(r.GetDescription(), c.description);
        // The description length is in bytes, two for each UTF-16 unit. Widening char by char
        // gives the right count only because these descriptions are ASCII: 18 characters make 36
        // bytes, and the first record's length is 64 + 5 + 36 = 105.
        EXPECT_EQ(r.GetDescriptionLength(),
                  2 * std::u16string(c.description.begin(), c.description.end()).size());
        EXPECT_EQ(r.GetDataSize(), c.dataSize);
        ASSERT_EQ(r.data.size(), c.dataSize);
        EXPECT_EQ(r.GetRecordLength(), 64 + c.dataSize + r.GetDescriptionLength());
    }
    CP2MFile r;
    ASSERT_TRUE(r.Read(fd.Get(), 1));
    EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(r.Read(fd.Get(), 4));
    EXPECT_EQ(r.GetName(), cases[0].recordName) << "a failed read leaves the record as it was";
}

TEST(SaveGroupFile, WriteWithProgressReportsPieces)
{
    testsupport::TempDir dir;
    const auto path = dir / "G.P2M";
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(path, ec));
    CP2MFile record;
    record.SetName("n");
    record.SetDescription("ab");
    record.data = std::vector<uint8_t>(2500, 7);
    record.SetDataSize(2500);
    CP2MFile* records[] = {&record};
    SinkLog sink;
    ASSERT_TRUE(AppendGroupRecords(path, records, &sink, ec));
    // The total is 64 header bytes, 2500 of data and 4 of description. The first step, 68, equals
    // header plus description; the later ones are running totals of the data alone in pieces of
    // 1024, so the last is 2500 and not 2568.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"Begin 2568", "Step 68", "Step 1024", "Step 2048",
                                                    "Step 2500", "End"}));
    UniqueFd fd = OpenRead(path);
    CP2MFile back;
    ASSERT_TRUE(back.Read(fd.Get(), 1));
    EXPECT_EQ(back.data, record.data);
    EXPECT_EQ(back.GetDescription(), "ab");
}

TEST(SaveGroupFile, HandBuiltRecordsRead)
{
    struct Case
    {
        const char* name;
        std::string record;
        bool readable;
        std::string description;
        uint32_t dataSize;
    };
    // In the odd case all 5 description bytes are taken off the data, 70 - 64 - 5 = 1, although
    // only two whole characters are decoded. With the other tag the description field is ignored
    // and the 6 bytes after the header all count as data.
    const Case cases[] = {
        {"other tag has no description", RecordBytes(u"old", "P2V1", 4, "DATAxy", ""), true, "", 6},
        {"odd description length rounds down", RecordBytes(u"odd", "P2V2", 5, "D", std::string("a\0b\0c", 5)),
         true, "ab", 1},
        {"description longer than the record", RecordBytes(u"bad", "P2V2", 100, "D", "", 0), false, "", 0},
        {"length below the header size", U32(10) + std::string(10, 'x'), false, "", 0},
        {"record runs past the file", RecordBytes(u"cut", "P2V2", 0, "DATA", "", 50), false, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::WriteFile(dir / "g.P2M", "P2MS" + c.record + U32(0));
        UniqueFd fd = OpenRead(dir / "g.P2M");
        CP2MFile r;
        EXPECT_EQ(r.Read(fd.Get(), 1), c.readable);
        if (c.readable)
        {
            EXPECT_EQ(r.GetDescription(), c.description);
            EXPECT_EQ(r.GetDataSize(), c.dataSize);
            EXPECT_EQ(r.data.size(), c.dataSize);
        }
    }
}

TEST(SaveGroupFile, InvalidFilesAreRefusedAndNotRewritten)
{
    const std::string record = RecordBytes(u"r", "P2V2", 0, "DATA", "");
    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // A length is checked against what is really left in the file. For the wrapping one, position
    // 8 plus 0xFFFFFFFF would come to 7 in 32 bits and seem to lie inside the file.
    const Case cases[] = {
        {"one record", "P2MS" + record + U32(0), true},
        {"bytes after the closing zero", "P2MS" + U32(0) + "junk", true},
        {"wrong magic", "P2MX" + U32(0), false},
        {"empty file", "", false},
        {"magic only", "P2MS", false},
        {"no closing zero", "P2MS" + record, false},
        {"closing zero cut short", "P2MS" + record + std::string(2, '\0'), false},
        {"length past the end", "P2MS" + U32(1000) + std::string(20, 'x') + U32(0), false},
        {"length that wraps", "P2MS" + U32(0xFFFFFFFFu) + U32(0), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto path = dir / "g.P2M";
        testsupport::WriteFile(path, c.bytes);
        {
            UniqueFd fd = OpenRead(path);
            EXPECT_EQ(CP2MFile::IsValidFile(fd.Get()), c.valid);
            // Seeking by 0 from the current position only reports it, so this sees whether the
            // check moved the shared file offset.
            EXPECT_EQ(lseek(fd.Get(), 0, SEEK_CUR), 0) << "the position is left where it was";
        }
        CP2MFile add;
        add.SetName("new");
        CP2MFile* records[] = {&add};
        std::error_code ec;
        EXPECT_EQ(AppendGroupRecords(path, records, nullptr, ec), c.valid);
        if (!c.valid)
            EXPECT_EQ(testsupport::ReadFile(path), c.bytes);
        else
        {
            // The file must still be valid after the append, also in the case where junk followed
            // the old closing zero.
            UniqueFd fd = OpenRead(path);
            EXPECT_TRUE(CP2MFile::IsValidFile(fd.Get()));
        }
    }
}

TEST(SaveGroupFile, RecordWithoutItsDataIsNotWritten)
{
    testsupport::TempDir dir;
    const auto path = dir / "g.P2M";
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(path, ec));
    CP2MFile record;
    // The record claims 100 bytes but holds 2. The append must fail and leave the group at its 8
    // bytes, with no header or part of a record behind.
    record.SetDataSize(100); // more than the buffer holds
    record.data = {1, 2};
    CP2MFile* records[] = {&record};
    EXPECT_FALSE(AppendGroupRecords(path, records, nullptr, ec));
    EXPECT_EQ(testsupport::ReadFile(path), std::string("P2MS\0\0\0\0", 8));
    EXPECT_FALSE(AppendGroupRecords(dir / "missing.P2M", records, nullptr, ec));
}

} // namespace
