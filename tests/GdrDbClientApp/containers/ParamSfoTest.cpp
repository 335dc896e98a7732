#include "GdrDbClientApp/containers/ParamSfo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace
{

struct SfoEntry
{
    std::string key;
    uint8_t format; // high byte of the format field
    std::string data;
};

void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// A PSF file laid out as the consoles write it: header, index, key table, data table.
std::string BuildSfo(const std::vector<SfoEntry>& entries)
{
    std::string keys, data, index(16 * entries.size(), '\0');
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        index[16 * i] = static_cast<char>(keys.size());
        index[16 * i + 1] = static_cast<char>(keys.size() >> 8);
        index[16 * i + 2] = 4;
        index[16 * i + 3] = static_cast<char>(e.format);
        Put32(index, 16 * i + 4, static_cast<uint32_t>(e.data.size()));
        Put32(index, 16 * i + 8, static_cast<uint32_t>(e.data.size()));
        Put32(index, 16 * i + 12, static_cast<uint32_t>(data.size()));
        keys += e.key;
        keys += '\0';
        data += e.data;
    }
    std::string header(20, '\0');
    header[1] = 'P';
    header[2] = 'S';
    header[3] = 'F';
    header[4] = 1;
    Put32(header, 8, static_cast<uint32_t>(20 + index.size()));
    Put32(header, 12, static_cast<uint32_t>(20 + index.size() + keys.size()));
    Put32(header, 16, static_cast<uint32_t>(entries.size()));
    return header + index + keys + data;
}

std::string Text(const char* s)
{
    return std::string(s) + '\0';
}

TEST(ParamSfo, ValuesByKind)
{
    testsupport::TempDir dir;
    const std::string eight("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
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
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
    EXPECT_EQ(CParamSfo::BAD_TEXT, sfo.GetValue("BROKEN", v));
    EXPECT_EQ(CParamSfo::NOT_FOUND, sfo.GetValue("title", v)); // keys are case-sensitive
    EXPECT_EQ(CParamSfo::NOT_FOUND, sfo.GetValue("DETAIL", v));

    EXPECT_FALSE(sfo.Load(dir / "PARAM.SFO")); // the reader already holds a file
}

TEST(ParamSfo, FilesThatAreNotWholeAreRefused)
{
    const std::string good = BuildSfo({{"TITLE", 2, Text("A game")}, {"DETAIL", 2, Text("Some detail")}});
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string manyEntries = good;
    Put32(manyEntries, 16, 1000); // claims more entries than the file holds
    std::string farData = good;
    Put32(farData, 20 + 16 + 12, 0x7FFFFFF0); // the second entry's data lies far past the end
    std::string longData = good;
    Put32(longData, 20 + 4, 0xFFFFFFFF); // the first entry claims 4 GiB of data
    std::string farKey = good;
    farKey[20 + 16] = '\xff'; // key offset past the end
    farKey[20 + 17] = '\xff';
    std::string farTable = good;
    Put32(farTable, 8, 0xFFFFFF00);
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
}

} // namespace
