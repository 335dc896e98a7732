/*
 * Feeds hand-built PARAM.SFO files to CParamSfo and checks how each format and length turns into a
 * value, and which damaged files are refused. A reader is loaded once and then queried; GetValue
 * returns a status and replaces the caller's variant. Damage to any entry makes Load refuse the
 * whole file, after which lookups find nothing.
 */
#include "GdrDbClientApp/containers/ParamSfo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/GdrDbClientApp/containers/SfoKit.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

namespace
{

using kit::BuildSfo;
using kit::Put32;
using kit::Text;

TEST(ParamSfo, ValuesByKind)
{
    testsupport::TempDir dir;
    const std::string eight("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // Format 2 is text, 4 a little-endian number (05 00 00 00 is 5) and 0 raw bytes. EMPTY has no
    // byte at all, not even a terminator, and BROKEN has C3 followed by 28, which is not valid
    // UTF-8.
    testsupport::WriteFile(dir / "PARAM.SFO", BuildSfo({
                                                  {"TITLE", 2, Text("Gämes Title")},
                                                  {"SAVEDATA_TITLE", 2, Text("first")},
                                                  {"SAVEDATA_TITLE", 2, Text("second")},
                                                  {"PARENTAL_LEVEL", 4, std::string("\x05\x00\x00\x00", 4)},
                                                  {"LONG_NUMBER", 4, eight},
                                                  {"SAVEDATA_FILE_LIST", 0, std::string("\x00\xff\x10", 3)},
                                                  {"EMPTY", 2, ""},
                                                  {"BROKEN", 2, "\xc3\x28\0"},
                                              }));
    CParamSfo sfo;
    ASSERT_TRUE(sfo.Load(dir / "PARAM.SFO"));

    // Starts with a leftover value so that the checks show GetValue overwriting it.
    CParamSfo::Value v = std::string("stale");
    EXPECT_EQ(CParamSfo::FOUND, sfo.GetValue("TITLE", v));
    EXPECT_EQ(CParamSfo::Value(std::string("Gämes Title")), v); // no stored terminator
    EXPECT_EQ(CParamSfo::FOUND, sfo.GetValue("SAVEDATA_TITLE", v));
    EXPECT_EQ(CParamSfo::Value(std::string("first")), v); // the first of two entries counts
    EXPECT_EQ(CParamSfo::FOUND, sfo.GetValue("PARENTAL_LEVEL", v));
    EXPECT_EQ(CParamSfo::Value(uint32_t(5)), v);
    EXPECT_EQ(CParamSfo::FOUND, sfo.GetValue("LONG_NUMBER", v));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v)); // found, but no value for length 8
    EXPECT_EQ(CParamSfo::FOUND, sfo.GetValue("SAVEDATA_FILE_LIST", v));
    EXPECT_EQ(CParamSfo::Value(std::vector<uint8_t>{0x00, 0xff, 0x10}), v);
    EXPECT_EQ(CParamSfo::BAD_TEXT, sfo.GetValue("EMPTY", v));
    // Bad text clears the variant, which still held the file list from the call before.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
    EXPECT_EQ(CParamSfo::BAD_TEXT, sfo.GetValue("BROKEN", v));
    EXPECT_EQ(CParamSfo::NOT_FOUND, sfo.GetValue("title", v)); // keys are case-sensitive
    EXPECT_EQ(CParamSfo::NOT_FOUND, sfo.GetValue("DETAIL", v));

    EXPECT_FALSE(sfo.Load(dir / "PARAM.SFO")); // the reader already holds a file
}

TEST(ParamSfo, FilesThatAreNotWholeAreRefused)
{
    // This file is 84 bytes long: header 0 to 19, two index entries of 16 bytes up to 51, keys
    // from 52, data from 65. The offsets patched below follow from that.
    const std::string good = BuildSfo({{"TITLE", 2, Text("A game")}, {"DETAIL", 2, Text("Some detail")}});
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string manyEntries = good;
    // Offset 16 of the header is the entry count; 1000 entries would need 16000 bytes of index.
    Put32(manyEntries, 16, 1000); // claims more entries than the file holds
    std::string farData = good;
    Put32(farData, 20 + 16 + 12, 0x7FFFFFF0); // the second entry's data lies far past the end
    std::string longData = good;
    // Offset 4 within an index entry is the data length, so this is byte 24.
    Put32(longData, 20 + 4, 0xFFFFFFFF); // the first entry claims 4 GiB of data
    std::string farKey = good;
    // The key offset has 16 bits, so both bytes are set, giving 65535.
    farKey[20 + 16] = '\xff'; // key offset past the end
    farKey[20 + 17] = '\xff';
    std::string farTable = good;
    // Offset 8 of the header says where the key table starts.
    Put32(farTable, 8, 0xFFFFFF00);
    // The cut at 30 bytes falls 10 bytes into the first index entry. Dropping the last 4 bytes
    // harms only DETAIL, yet TITLE must not be readable either.
    const Case cases[] = {
        {"empty file", ""},
        {"magic only", std::string("\0PSF", 4)},
        {"truncated inside the index", good.substr(0, 30)},
        {"truncated inside the data", good.substr(0, good.size() - 4)},
        {"wrong magic", badMagic},
        {"lying entry count", manyEntries},
        {"lying data offset", farData},
        {"lying data length", longData},
        {"lying key offset", farKey},
        {"lying key table", farTable},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(dir / "PARAM.SFO", c.bytes);
        CParamSfo sfo;
        EXPECT_FALSE(sfo.Load(dir / "PARAM.SFO"));
        CParamSfo::Value v;
        EXPECT_EQ(CParamSfo::NOT_FOUND, sfo.GetValue("TITLE", v));
    }
    CParamSfo missing;
    EXPECT_FALSE(missing.Load(dir / "nothing"));

    const testsupport::NamedPipe pipe(dir / "PIPE.SFO");
    CParamSfo piped;
    // Starts true, so that the last check fails unless Load really returned false.
    bool loaded = true;
    ASSERT_TRUE(pipe.ReturnsWithin([&] { loaded = piped.Load(pipe.Path()); }))
        << "a named pipe is not waited on";
    EXPECT_FALSE(loaded);
}

} // namespace
