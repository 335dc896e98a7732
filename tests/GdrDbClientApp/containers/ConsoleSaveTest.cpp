/*
 * Packs real folders into container files, restores them, and checks the files on disk along with
 * the error code each call hands back through its last argument. The kit helpers open and build
 * containers with their own copy of the keys, so tests can compare bytes or craft containers the
 * packer would not write. A container is a 16-byte header, a data block of n1 bytes and an info
 * block whose XML tells where each file lies in the data. Files live in a temporary folder per
 * test or case, while the settings folder is shared by the whole binary.
 */
#include "GdrDbClientApp/containers/ConsoleSave.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "GdrDbClientApp/containers/InfoDocument.h"
#include "GdrDbClientApp/containers/Pictures.h"
#include "platform/fs/Files.h"
#include "platform/settings/Store.h"
#include "platform/xml/Document.h"
#include "tests/GdrDbClientApp/containers/ContainerKit.h"
#include "tests/GdrDbClientApp/containers/SfoKit.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{

// Settings go to a folder of this test binary's own, never the user's.
const bool s_privateSettings = []
{
    // Static, so the folder stays until the program ends. The initialiser runs with this file's
    // other globals, which puts the variable in place before a test here can ask for settings.
    static TempDir configHome;
    setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
    return true;
}();

// Random bytes do not get smaller under deflate, so a file made of them is stored unchanged. That
// makes its packed length predictable.
std::string RandomText(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// The text repeats after fifty lines, so it shrinks well and takes the compressed path. It is cut
// to exactly n bytes, possibly in the middle of a line.
std::string Lines(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i % 50) + " of a save that compresses well\n";
    s.resize(n);
    return s;
}

// Pairs a profile of the code under test with the kit's keys for the same class, so one loop can
// run the same checks on all three console classes.
struct ProfileCase
{
    const char* name;
    const ContainerProfile* profile;
    const kit::ClassKeys* keys;
    const char* iconName; // a file the class packs a built-in picture for
    uint32_t iconId;
};

const ProfileCase PROFILES[] = {
    {"PSP", &PSP_PROFILE, &kit::PSP, "PSP_IMAGE_ICON", 207},
    {"PS3", &PS3_PROFILE, &kit::PS3, "ICON0.PNG", 220},
    {"WII", &WII_PROFILE, &kit::WII, "ICON0.PNG", 220},
};

platform::xml::Document Parse(const std::string& xml)
{
    return platform::xml::Document::FromXml(xml);
}

// Keeps the names in the order the node gives them, so that a test can compare the order of
// attributes as well as their presence.
std::vector<std::string> AttributeNames(const platform::xml::Node& node)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : node.Attributes())
        names.push_back(name);
    return names;
}

std::vector<std::string> ChildNames(const platform::xml::Node& node)
{
    std::vector<std::string> names;
    for (const auto& child : node.Children())
        names.push_back(child.Name());
    return names;
}

// Whole seconds since 1970; the fraction that the file system may keep is not in st_mtime.
int64_t MTime(const fs::path& p)
{
    struct stat st;
    EXPECT_EQ(0, ::stat(p.c_str(), &st));
    return st.st_mtime;
}

int64_t ATime(const fs::path& p)
{
    struct stat st;
    EXPECT_EQ(0, ::stat(p.c_str(), &st));
    return st.st_atime;
}

// A folder to be packed. Its name is part of the test: SAVE01 becomes both the savename "/SAVE01"
// in the info document and the start of the container's file name.
class SaveFolder
{
public:
    explicit SaveFolder(const TempDir& dir, const std::string& name = "SAVE01") : m_path(dir / name)
    {
        fs::create_directories(m_path);
    }
    const fs::path& Path() const { return m_path; }
    std::string Text() const { return m_path.string(); }
    void Add(const std::string& name, const std::string& bytes) const { WriteFile(m_path / name, bytes); }

private:
    fs::path m_path;
};

// Puts one file of each kind into a save: one that compresses, one that does not, a tiny one, an
// empty one, a picture, an info file and a sub-folder. What comes back then shows how each kind is
// treated.
TEST(ConsoleSave, RoundTripForEveryClass)
{
    for (const auto& c : PROFILES)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SaveFolder save(dir);
        const std::string text = Lines(20000), noise = RandomText(5000, 1), tiny = "ab";
        save.Add("DATA.BIN", text);
        save.Add("RANDOM.DAT", noise);
        save.Add("T", tiny);
        save.Add("EMPTY", "");
        save.Add(c.iconName, "the save's own icon");
        save.Add("_qdpinfo.dat", "<info title=\"A game\" name=\"Slot 1\" description=\"Level 3\"/>");
        fs::create_directories(save.Path() / "SUBFOLDER");
        WriteFile(save.Path() / "SUBFOLDER" / "inner", "not packed");
        fs::create_directories(dir / "lib");

        CConsoleSave packer(*c.profile);
        int32_t err = -1;
        // The slash at the end of the source must not change the container's name, which is still
        // SAVE01 and the extension. The two zeros stand for no overwriting and no brand pictures.
        packer.CreateSave(save.Text() + "/", (dir / "lib").string(), 0, 0, err);
        ASSERT_EQ(0, err);
        const fs::path container = dir / "lib" / (std::string("SAVE01") + std::string(c.profile->extension));
        ASSERT_TRUE(fs::exists(container));

        // A second object restores, so nothing remembered from packing can stand in for what the
        // container holds.
        CConsoleSave restorer(*c.profile);
        fs::create_directories(dir / "out");
        // The 1 asks for a sub-folder named after the savename, which is why the files are
        // expected in out/SAVE01 and not in out itself.
        restorer.RestoreSave(container.string(), (dir / "out").string(), 0, 1, err);
        ASSERT_EQ(0, err);
        const fs::path out = dir / "out" / "SAVE01";
        // Restored times (read before the file is, which may move its access time) are the packed creation
        // times (birth time where kept), to the second.
        const auto created = platform::fs::GetFileTimes(save.Path() / "DATA.BIN")->creation;
        // The file system's time may carry a fraction of a second, but the date text in the
        // container ends at the seconds, so the fraction is cut before comparing.
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(created.time_since_epoch()).count(),
                  MTime(out / "DATA.BIN"));
        EXPECT_EQ(MTime(out / "DATA.BIN"), ATime(out / "DATA.BIN"));
        EXPECT_EQ(text, ReadFile(out / "DATA.BIN"));
        EXPECT_EQ(noise, ReadFile(out / "RANDOM.DAT"));
        EXPECT_EQ(tiny, ReadFile(out / "T"));
        EXPECT_FALSE(fs::exists(out / "EMPTY")); // zero-byte files are not listed
        EXPECT_FALSE(fs::exists(out / "SUBFOLDER"));
        // The built-in picture comes back in place of the save's own icon.
        CByteBuffer picture;
        ASSERT_EQ(0, containers::LoadPicture(c.iconId, picture));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(picture.data.get()), picture.length),
                  ReadFile(out / c.iconName));
        // The info file is compared by its attributes and not by its bytes, because it is written
        // anew from the info element.
        const auto info = Parse(ReadFile(out / "_qdpinfo.dat"));
        EXPECT_EQ("A game", info.DocumentElement().GetAttribute("title").value_or(""));
        EXPECT_EQ("Level 3", info.DocumentElement().GetAttribute("description").value_or(""));
        // Nothing but the restored files is left in the folder (no temporary files).
        size_t count = 0;
        for (const auto& e : fs::directory_iterator(out))
            count += (void(e), 1);
        // The five are DATA.BIN, RANDOM.DAT, T, the icon and _qdpinfo.dat.
        EXPECT_EQ(5u, count);
    }
}

// Opens the container with the kit and checks header, lengths, checksums and file entries one
// against another, then rebuilds the whole file from its parts and compares every byte.
TEST(ConsoleSave, ContainerBytesFollowTheLayout)
{
    for (const auto& c : PROFILES)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SaveFolder save(dir, "FIXED");
        const std::string text = Lines(3000);
        save.Add("A.TXT", text);
        save.Add("B", "xyz");
        CConsoleSave packer(*c.profile);
        int32_t err = -1;
        packer.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
        ASSERT_EQ(0, err);
        const std::string file = ReadFile(dir / (std::string("FIXED") + std::string(c.profile->extension)));

        ASSERT_GE(file.size(), 16u);
        // A three-letter class tag and the version "01" make the first five bytes, and a zero byte
        // ends them.
        EXPECT_EQ(std::string(c.keys->tag) + "01", file.substr(0, 5));
        EXPECT_EQ('\0', file[5]);
        const kit::Opened o = kit::OpenContainerBytes(*c.keys, file);
        EXPECT_EQ(kit::Checksum(o.storedData), o.header.dataSum);
        EXPECT_EQ(kit::Checksum(o.storedInfo), o.header.infoSum);
        // N2 is the length of the info text as UTF-16, before it is compressed. The text here is
        // plain ASCII, so it takes two bytes for each character.
        EXPECT_EQ(o.infoXml.size() * 2, o.header.n2);
        // N1 is the length after padding, which adds at least one byte: 40 packed bytes would give
        // 16 * (40 / 16 + 1) = 48, and 48 would give 64.
        EXPECT_EQ(16 * (o.packedData.size() / 16 + 1), o.header.n1);
        // The whole file is what OpenSSL and zlib make of the same packed data and document.
        EXPECT_TRUE(file == kit::BuildContainer(*c.keys, o.packedData, o.infoXml));

        const auto doc = Parse(o.infoXml);
        for (const auto& f : doc.SelectNodes("/qdp/files/file"))
        {
            const std::string name = f.GetAttribute("name").value_or("");
            const uint32_t offs = std::stoul(*f.GetAttribute("offs"));
            const uint32_t pack = std::stoul(*f.GetAttribute("pack"));
            const uint32_t size = std::stoul(*f.GetAttribute("size"));
            // offs counts from the start of the decrypted data, not from the start of the
            // container, and pack is the stored length, which may be below size.
            const std::string stored = o.packedData.substr(offs, pack);
            // The entries are told apart by name, since the order in which a folder lists its
            // files is not fixed.
            if (name == "A.TXT")
            {
                EXPECT_EQ("zip", f.GetAttribute("type").value_or(""));
                EXPECT_LT(pack, size);
                EXPECT_EQ(kit::Deflate(text), stored); // zlib level 9, window 15
                EXPECT_EQ(text, kit::Inflate(stored, size));
            }
            else
            {
                // Three bytes cannot get smaller by compression, so they are stored as they are
                // under the type "add", with pack equal to size.
                EXPECT_EQ("add", f.GetAttribute("type").value_or(""));
                EXPECT_EQ(pack, size);
                EXPECT_EQ("xyz", stored);
            }
        }
    }
}

// A single random file keeps its length when packed, so N1 depends on the padding alone: 32 bytes
// give 48, 33 also give 48, and 15 give 16.
TEST(ConsoleSave, PackedDataLengthsAndTheEmptyBlock)
{
    struct Case
    {
        const char* name;
        size_t fileSize; // one random file, stored unchanged
        uint32_t n1;
    };
    const Case cases[] = {
        {"no packable file", 0, 0}, {"32 bytes", 32, 48}, {"33 bytes", 33, 48}, {"15 bytes", 15, 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SaveFolder save(dir);
        // In the first case this writes a file of no bytes. Such a file is not listed, so the data
        // block stays empty instead of gaining a block of padding.
        save.Add("R", RandomText(c.fileSize, 9));
        CConsoleSave packer(WII_PROFILE);
        int32_t err = -1;
        packer.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
        ASSERT_EQ(0, err);
        const std::string file = ReadFile(dir / "SAVE01.QDW");
        const kit::Header h = kit::DecodeHeader(file);
        EXPECT_EQ(c.n1, h.n1);
        if (c.n1 == 0)
        {
            // The checksum stored for an empty block is 0xFF, not 0.
            EXPECT_EQ(0xFF, h.dataSum);
        }
        CConsoleSave reader(WII_PROFILE);
        std::string xml;
        reader.GetSaveInfo((dir / "SAVE01.QDW").string(), xml, err);
        EXPECT_EQ(0, err);
        fs::create_directories(dir / "out");
        // A container with an empty data block must still be readable and restorable, not be taken
        // for a damaged one.
        reader.RestoreSave((dir / "SAVE01.QDW").string(), (dir / "out").string(), 0, 0, err);
        EXPECT_EQ(0, err);
    }
}

// Fixes the order as well as the names of elements and attributes, because the document's text is
// part of the container's bytes.
TEST(ConsoleSave, InfoDocumentElementsAndAttributesInOrder)
{
    TempDir dir;
    SaveFolder save(dir);
    save.Add("DATA", Lines(4000));
    save.Add("_QDPINFO.DAT", "<info title=\"T\" name=\"N\" description=\"D\"/>");
    CConsoleSave packer(WII_PROFILE);
    int32_t err = -1;
    packer.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    std::string xml;
    CConsoleSave reader(WII_PROFILE);
    reader.GetSaveInfo((dir / "SAVE01.QDW").string(), xml, err);
    ASSERT_EQ(0, err);

    const auto doc = Parse(xml);
    const auto root = doc.DocumentElement();
    EXPECT_EQ("qdp", root.Name());
    EXPECT_EQ(std::vector<std::string>{"savename"}, AttributeNames(root));
    EXPECT_EQ("/SAVE01", root.GetAttribute("savename").value_or(""));
    EXPECT_EQ((std::vector<std::string>{"files", "info"}), ChildNames(root));
    const auto files = doc.SelectSingleNode("/qdp/files");
    EXPECT_EQ((std::vector<std::string>{"filecount", "totalsize"}), AttributeNames(files));
    // The count includes the info file, although its content sits in the info element and not in
    // the data block.
    EXPECT_EQ("2", files.GetAttribute("filecount").value_or(""));
    const auto list = doc.SelectNodes("/qdp/files/file");
    ASSERT_EQ(2u, list.size());
    uint64_t total = 0;
    for (const auto& f : list)
    {
        total += std::stoul(*f.GetAttribute("size"));
        // The info file has no offs, pack or type, as no bytes of it lie in the data block. Its
        // size still counts towards totalsize.
        if (f.GetAttribute("name") == "_QDPINFO.DAT")
            EXPECT_EQ((std::vector<std::string>{"name", "date", "size", "rscid"}), AttributeNames(f));
        else
            EXPECT_EQ((std::vector<std::string>{"name", "date", "size", "rscid", "offs", "pack", "type"}),
                      AttributeNames(f));
        // A date such as "2007-03-04T05:06:07" has 19 characters.
        EXPECT_EQ(19u, f.GetAttribute("date").value_or("").size());
    }
    EXPECT_EQ(std::to_string(total), files.GetAttribute("totalsize").value_or(""));
    EXPECT_EQ((std::vector<std::string>{"title", "name", "description"}),
              AttributeNames(doc.SelectSingleNode("/qdp/info")));

    // The upper-case info file is merged, not restored as a file of its own.
    fs::create_directories(dir / "out");
    reader.RestoreSave((dir / "SAVE01.QDW").string(), (dir / "out").string(), 0, 0, err);
    EXPECT_EQ(0, err);
    EXPECT_TRUE(fs::exists(dir / "out" / "_qdpinfo.dat"));
    EXPECT_FALSE(fs::exists(dir / "out" / "_QDPINFO.DAT"));
}

// Formatting and parsing must be each other's inverse, down to the second. Dates that the calendar
// does not have are refused and not rolled over into the next month or day.
TEST(ConsoleSave, FileDatesAreUtcWithLeadingZeros)
{
    using namespace std::chrono;
    const containers::files::FileTime t{sys_days{year{2007} / 3 / 4} + hours{5} + minutes{6} + seconds{7}};
    std::string text;
    ASSERT_TRUE(containers::FormatFileDate(t, text));
    EXPECT_EQ("2007-03-04T05:06:07", text);
    containers::files::FileTime back;
    ASSERT_TRUE(containers::ParseFileDate(text, back));
    EXPECT_EQ(t, back);
    struct Case
    {
        const char* name;
        const char* text;
    };
    // 2008 was a leap year, so its February reaches the 29th and the 30th must still be refused.
    // The lower limit is the start of 1601: one second earlier fails, while the limit itself is
    // accepted below.
    const Case bad[] = {{"month 13", "2007-13-04T05:06:07"},
                        {"day 0", "2007-03-00T05:06:07"},
                        {"30 February", "2008-02-30T00:00:00"},
                        {"hour 24", "2007-03-04T24:00:00"},
                        {"not a date", "yesterday"},
                        {"empty", ""},
                        {"before 1601", "1600-12-31T23:59:59"}};
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(containers::ParseFileDate(c.text, back));
    }
    ASSERT_TRUE(containers::ParseFileDate("1601-01-01T00:00:00", back));
    ASSERT_TRUE(containers::FormatFileDate(back, text));
    EXPECT_EQ("1601-01-01T00:00:00", text);
}

TEST(ConsoleSave, RestoredTimesAreTheStoredDate)
{
    TempDir dir;
    // The document is written by hand over the six bytes "abcdef": the first entry takes "abc" at
    // offset 0, the second "def" at offset 3. Its second date cannot be parsed, which must neither
    // fail the restore nor lose the file.
    const std::string xml =
        "<?xml version=\"1.0\"?><qdp savename=\"/S\"><files filecount=\"2\" totalsize=\"6\">"
        "<file name=\"dated\" date=\"2001-02-03T04:05:06\" size=\"3\" rscid=\"0\" offs=\"0\" "
        "pack=\"3\" type=\"add\"/>"
        "<file name=\"undated\" date=\"garbage\" size=\"3\" rscid=\"0\" offs=\"3\" pack=\"3\" "
        "type=\"add\"/></files></qdp>";
    WriteFile(dir / "c.qdw", kit::BuildContainer(kit::WII, "abcdef", xml));
    fs::create_directories(dir / "out");
    CConsoleSave r(WII_PROFILE);
    int32_t err = -1;
    r.RestoreSave((dir / "c.qdw").string(), (dir / "out").string(), 0, 0, err);
    ASSERT_EQ(0, err);
    EXPECT_EQ(981173106, MTime(dir / "out" / "dated")); // 2001-02-03 04:05:06 UTC
    EXPECT_EQ(981173106, ATime(dir / "out" / "dated"));
    // With no usable date the file keeps the time of its creation just now, which is later than
    // the other file's date in 2001.
    EXPECT_GT(MTime(dir / "out" / "undated"), 981173106); // left as the file system gave it
    EXPECT_EQ("def", ReadFile(dir / "out" / "undated"));
}

// Every error code of the reading and packing steps, each through a fixture that provokes it.
TEST(ConsoleSave, ErrorCodesOfEachStep)
{
    TempDir dir;
    SaveFolder save(dir);
    save.Add("DATA", Lines(5000));
    save.Add("NOISE", RandomText(3000, 5));
    CConsoleSave packer(WII_PROFILE);
    int32_t err = -1;
    packer.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    // A good container is the starting point: most cases below are this one with a single thing
    // changed, so the code that comes back belongs to that change.
    const std::string good = ReadFile(dir / "SAVE01.QDW");
    const kit::Header h = kit::DecodeHeader(good);

    auto changed = [&](size_t at)
    {
        std::string s = good;
        // Flips the lowest bit of one byte in a copy, which leaves all lengths as they were.
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    auto withHeader = [&](auto edit)
    {
        // Replaces only the 16 header bytes. Both blocks stay as stored, so an edited length or
        // checksum no longer agrees with them.
        kit::Header x = h;
        edit(x);
        return kit::EncodeHeader(x) + good.substr(16);
    };
    const std::string infoXml = kit::OpenContainerBytes(kit::WII, good).infoXml;
    const std::string packed = kit::OpenContainerBytes(kit::WII, good).packedData;
    // A data block with right checksums whose padding is wrong.
    std::string badPadding;
    {
        // The text is cut to whole blocks and given one more that ends in 9. The eight bytes
        // before that 9 are 7, so they do not make a run of nine, and the padding check has to
        // refuse it.
        std::string block = packed.substr(0, 16 * (packed.size() / 16));
        block += std::string(15, '\x07') + '\x09';
        const std::string data = kit::Aes(kit::WII.dataKey, block, true, false);
        const std::string info = good.substr(16 + h.n1);
        kit::Header x = h;
        x.n1 = static_cast<uint32_t>(data.size());
        // The checksum is made to fit the new data. Otherwise the block would be refused for its
        // checksum before decryption was tried.
        x.dataSum = kit::Checksum(data);
        badPadding = kit::EncodeHeader(x) + data + info;
    }
    // An info block that decrypts but does not inflate, and one that inflates to no XML.
    auto withInfo = [&](const std::string& plainInfo, uint32_t n2)
    {
        const std::string data = good.substr(16, h.n1);
        const std::string info = kit::Aes(kit::WII.infoKey, plainInfo, true);
        // Only N2 and the info checksum change. With a checksum that fits, the fault is met in the
        // later step of inflating or parsing, which is the one to be tested.
        kit::Header x = h;
        x.n2 = n2;
        x.infoSum = kit::Checksum(info);
        return kit::EncodeHeader(x) + data + info;
    };
    const std::string notZlib = withInfo(RandomText(200, 3), 400);
    // Forty repeats of 16 characters give 640 characters, so N2 is 1280, well above the length of
    // the compressed block.
    std::string noXml;
    for (int i = 0; i < 40; ++i)
        noXml += "this is no <xml ";
    const std::string notXml =
        withInfo(kit::Deflate(kit::Utf16Le(noXml)), static_cast<uint32_t>(2 * noXml.size()));
    const std::string lyingN2 = withInfo(kit::Deflate(kit::Utf16Le(infoXml)), 0xFFFFFFFFu);

    // One damaged container with the code expected from each way of reading it. The three columns
    // differ because the calls look at different parts: a fault in the data block concerns a
    // restore but not a look at the info.
    struct Case
    {
        const char* name;
        std::string bytes;
        int32_t restore;
        int32_t info;   // GetSaveInfo never reads the data block
        int32_t update; // UpdateSaveInfo keeps the data block as stored, never decrypting it
    };
    // 16 means not a container of this class, 15 another version, 8 a bad data block, 7 a bad info
    // block, 9 an info block that does not inflate and 10 text that is no XML. A file cut inside
    // the data block lacks both parts; a restore reports the data with 8, while GetSaveInfo
    // reports the info with 7.
    const Case cases[] = {
        {"another class's container", kit::BuildContainer(kit::PSP, packed, infoXml), 16, 16, 16},
        {"shorter than a header", good.substr(0, 15), 16, 16, 16},
        {"not a container at all", std::string(100, 'x'), 16, 16, 16},
        {"version 02", withHeader([](kit::Header& x) { x.tagAndVersion = "QDW02"; }), 15, 15, 15},
        {"a changed byte in the data block", changed(16 + 5), 8, 0, 8},
        {"a changed byte in the info block", changed(good.size() - 3), 7, 7, 7},
        {"cut inside the data block", good.substr(0, 16 + h.n1 / 2), 8, 7, 8},
        {"cut inside the info block", good.substr(0, good.size() - 5), 7, 7, 7},
        {"N1 claims more than the file", withHeader([](kit::Header& x) { x.n1 = 0xFFFFFFF0u; }), 8, 7, 8},
        {"cut inside the data block, the stored info checksum that of no bytes",
         withHeader([](kit::Header& x) { x.infoSum = kit::Checksum(""); }).substr(0, 16 + h.n1 / 2), 8, 7, 8},
        {"the data block does not decrypt", badPadding, 8, 0, 0},
        {"the info block does not inflate", notZlib, 9, 9, 9},
        {"N2 claims more than any stream gives", lyingN2, 9, 9, 9},
        {"the info text is no XML", notXml, 10, 10, 10},
    };
    fs::create_directories(dir / "out");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since an update that succeeds changes the file.
        WriteFile(dir / "case.qdw", c.bytes);
        CConsoleSave reader(WII_PROFILE);
        err = -1;
        reader.RestoreSave((dir / "case.qdw").string(), (dir / "out").string(), 1, 1, err);
        EXPECT_EQ(c.restore, err);
        EXPECT_TRUE(fs::is_empty(dir / "out")); // nothing is written before every check passed
        // The marker text shows that a failed call leaves its output as it was. The same holds for
        // the attributes below.
        std::string xml = "untouched";
        reader.GetSaveInfo((dir / "case.qdw").string(), xml, err);
        EXPECT_EQ(c.info, err);
        if (c.info != 0)
        {
            EXPECT_EQ("untouched", xml);
        }
        SaveInfoAttributes attributes;
        attributes.title = "untouched";
        reader.GetSaveInfoAttributes((dir / "case.qdw").string(), attributes, err);
        EXPECT_EQ(c.info, err);
        if (c.info != 0)
        {
            EXPECT_EQ("untouched", attributes.title);
        }
        // The update comes last because it may rewrite the container; the three reads before it
        // must see the bytes of the case.
        reader.UpdateSaveInfo((dir / "case.qdw").string(), "<info title=\"x\"/>", err);
        EXPECT_EQ(c.update, err);
        if (c.update != 0)
        {
            EXPECT_TRUE(c.bytes == ReadFile(dir / "case.qdw")); // a refused update changes nothing
        }
    }

    CConsoleSave reader(WII_PROFILE);
    // The codes for paths: 4 when the container cannot be opened, 12 when the destination folder
    // does not exist.
    reader.RestoreSave((dir / "missing.qdw").string(), (dir / "out").string(), 0, 0, err);
    EXPECT_EQ(4, err);
    reader.RestoreSave((dir / "SAVE01.QDW").string(), (dir / "nowhere").string(), 0, 0, err);
    EXPECT_EQ(12, err);
    // The new info text is malformed while the container is good. The code is again 10, and the
    // file must stay as it was.
    reader.UpdateSaveInfo((dir / "SAVE01.QDW").string(), "<info title=", err);
    EXPECT_EQ(10, err);
    EXPECT_TRUE(good == ReadFile(dir / "SAVE01.QDW"));

    // Packing: the destination is checked first, then an existing container, then the source.
    packer.CreateSave(save.Text(), (dir / "nowhere").string(), 0, 0, err);
    EXPECT_EQ(12, err);
    // Source and destination are both missing. Getting 12 and not 4 shows that the destination is
    // looked at first.
    packer.CreateSave((dir / "no-such-save").string(), (dir / "nowhere").string(), 0, 0, err);
    EXPECT_EQ(12, err);
    packer.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    EXPECT_EQ(3, err);
    EXPECT_TRUE(good == ReadFile(dir / "SAVE01.QDW"));
    // This name has no container in the folder yet, so the call gets past the check for an
    // existing one and fails on the missing source.
    packer.CreateSave((dir / "no-such-save").string(), dir.Path().string(), 0, 0, err);
    EXPECT_EQ(4, err);
    // A folder occupies the container's name. Even with overwriting allowed it must not be
    // removed, so the call fails and the folder stays.
    fs::create_directories(dir / "blocked" / "SAVE01.QDW");
    packer.CreateSave(save.Text(), (dir / "blocked").string(), 1, 0, err);
    EXPECT_EQ(4, err);
    EXPECT_TRUE(fs::is_directory(dir / "blocked" / "SAVE01.QDW"));
    // Overwriting replaces the container; an existing name in another letter case counts as the same.
    fs::rename(dir / "SAVE01.QDW", dir / "save01.qdw");
    packer.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    EXPECT_EQ(3, err);
    save.Add("NEW", "a file added since");
    // The old container is replaced under its own spelling, save01.qdw. On a file system that
    // tells cases apart, a second file SAVE01.QDW would otherwise appear beside it.
    packer.CreateSave(save.Text(), dir.Path().string(), 1, 0, err);
    EXPECT_EQ(0, err);
    EXPECT_FALSE(fs::exists(dir / "SAVE01.QDW"));
    std::string xml;
    reader.GetSaveInfo((dir / "save01.qdw").string(), xml, err);
    EXPECT_EQ(0, err);
    // The three are DATA, NOISE and NEW, which shows that the folder was read again.
    EXPECT_EQ("3", Parse(xml).SelectSingleNode("/qdp/files").GetAttribute("filecount").value_or(""));
}

// An interrupted pack or restore leaves its temporary; the next one into that folder removes it, but never
// one that a running write still holds, nor a user's file of a similar name.
TEST(ConsoleSave, ANamedPipeGivenAsAContainerIsAnOpenError)
{
    TempDir dir;
    const testsupport::NamedPipe pipe(dir / "SAVE01.QDW");
    CConsoleSave reader(WII_PROFILE);
    // Both start at 0, the code for success, so a call that never sets its result would fail the
    // checks for 4.
    int32_t restored = 0, described = 0;
    std::string xml;
    // Opening a named pipe for reading normally waits until a writer appears. The call therefore
    // runs under a time limit, and a hang becomes a failed test instead of a stuck one.
    ASSERT_TRUE(pipe.ReturnsWithin(
        [&] { reader.RestoreSave(pipe.Path().string(), dir.Path().string(), 0, 0, restored); }));
    EXPECT_EQ(4, restored);
    ASSERT_TRUE(pipe.ReturnsWithin([&] { reader.GetSaveInfo(pipe.Path().string(), xml, described); }));
    EXPECT_EQ(4, described);
}

TEST(ConsoleSave, PackAndRestoreRemoveStaleTemporariesButNoHeldOne)
{
    TempDir dir;
    SaveFolder save(dir);
    save.Add("ONE", "first file");
    fs::create_directories(dir / "card" / "SAVE01");
    // Two shapes of temporary name count as stale: the container's name with a middle part, and
    // the ".qdp-" form. Of the two files to be kept, one has too short a middle part and the other
    // no such prefix at all.
    const std::vector<std::string> stale = {".SAVE01.QDW.00112233aabb.tmp", ".qdp-abc123xyz0.tmp"};
    const std::vector<std::string> kept = {".qdp-short.tmp", "notes.tmp"};
    // The same files go into both folders, because packing cleans the folder it writes the
    // container to and restoring cleans the sub-folder it fills.
    for (const fs::path& folder : {dir.Path(), dir / "card" / "SAVE01"})
        for (const auto& names : {stale, kept})
            for (const std::string& name : names)
                WriteFile(folder / name, "left behind");
    // This write is open during the whole test, in the very folder that CreateSave cleans, so its
    // temporary must be recognised as in use.
    platform::fs::AtomicFile running(dir / "OTHER.QDW");
    ASSERT_TRUE(running.Write("still being written"));

    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    // The sub-folder already exists, so the restore needs overwrite 1 to get as far as the
    // cleaning.
    c.RestoreSave((dir / "SAVE01.QDW").string(), (dir / "card").string(), 1, 1, err);
    ASSERT_EQ(0, err);

    for (const fs::path& folder : {dir.Path(), dir / "card" / "SAVE01"})
    {
        SCOPED_TRACE(folder.string());
        for (const std::string& name : stale)
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        for (const std::string& name : kept)
            EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_TRUE(fs::exists(running.TemporaryPath())) << "a write in progress keeps its temporary";
    // The commit turns the temporary into OTHER.QDW, which only works out if the file outlived the
    // pack.
    EXPECT_TRUE(running.Commit());
    EXPECT_EQ(ReadFile(dir / "OTHER.QDW"), "still being written");
}

// Covers the three targets of a restore: a sub-folder that exists already, the destination itself,
// and a container whose savename is missing or empty.
TEST(ConsoleSave, RestoreIntoFoldersAndSubFolders)
{
    TempDir dir;
    SaveFolder save(dir);
    save.Add("ONE", "first file");
    save.Add("TWO", "second file");
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    const std::string container = (dir / "SAVE01.QDW").string();

    fs::create_directories(dir / "card" / "SAVE01");
    WriteFile(dir / "card" / "SAVE01" / "EXTRA", "stays");
    WriteFile(dir / "card" / "SAVE01" / "one", "old, replaced whatever its letter case");
    c.RestoreSave(container, (dir / "card").string(), 0, 1, err);
    // An existing sub-folder is refused with 3 unless overwriting is allowed. With it, files of
    // the same name are replaced and files the container does not know stay.
    EXPECT_EQ(3, err);
    EXPECT_EQ("stays", ReadFile(dir / "card" / "SAVE01" / "EXTRA"));
    c.RestoreSave(container, (dir / "card").string(), 1, 1, err);
    EXPECT_EQ(0, err);
    EXPECT_EQ("stays", ReadFile(dir / "card" / "SAVE01" / "EXTRA"));
    // The old file's spelling wins: the entry ONE goes into the existing "one", and no second file
    // appears.
    EXPECT_EQ("first file", ReadFile(dir / "card" / "SAVE01" / "one"));
    EXPECT_FALSE(fs::exists(dir / "card" / "SAVE01" / "ONE"));

    // Without a sub-folder, same names are replaced even with overwrite 0.
    fs::create_directories(dir / "flat");
    WriteFile(dir / "flat" / "TWO", "old");
    c.RestoreSave(container, (dir / "flat").string(), 0, 0, err);
    EXPECT_EQ(0, err);
    EXPECT_EQ("second file", ReadFile(dir / "flat" / "TWO"));

    // No savename: fine without a sub-folder, 14 with one; an empty one restores into the destination.
    const std::string noName =
        "<qdp><files><file name=\"F\" date=\"\" size=\"1\" rscid=\"0\" offs=\"0\" pack=\"1\" "
        "type=\"add\"/></files></qdp>";
    WriteFile(dir / "noname.qdw", kit::BuildContainer(kit::WII, "z", noName));
    fs::create_directories(dir / "n");
    c.RestoreSave((dir / "noname.qdw").string(), (dir / "n").string(), 0, 1, err);
    EXPECT_EQ(14, err);
    c.RestoreSave((dir / "noname.qdw").string(), (dir / "n").string(), 0, 0, err);
    EXPECT_EQ(0, err);
    const std::string emptyName =
        "<qdp savename=\"\"><files><file name=\"G\" date=\"\" size=\"1\" rscid=\"0\" "
        "offs=\"0\" pack=\"1\" type=\"add\"/></files></qdp>";
    WriteFile(dir / "empty.qdw", kit::BuildContainer(kit::WII, "y", emptyName));
    c.RestoreSave((dir / "empty.qdw").string(), (dir / "n").string(), 0, 1, err);
    EXPECT_EQ(0, err);
    EXPECT_EQ("y", ReadFile(dir / "n" / "G"));
    EXPECT_FALSE(fs::exists(dir / "n" / "_qdpinfo.dat")); // no info element, no info file
}

// Containers come from anywhere: no name may lead a restore out of its folder.
TEST(ConsoleSave, NamesThatTryToLeaveTheRestoreFolderWriteNothingOutside)
{
    TempDir dir;
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "elsewhere");
    // Two links lead from the destination to a place outside it: "link" to a folder and "victim"
    // to a file. Entries of the same names try to write through them.
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "link");
    WriteFile(dir / "elsewhere" / "target", "must stay");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "dest" / "victim");

    struct Entry
    {
        const char* name;
    };
    // The first eight are refused as file names: steps upward, empty or dot names, both kinds of
    // slash, an absolute path and a drive colon. The last three are plain names and must be
    // written.
    const char* names[] = {"../up", "..",      ".",    "",       "a/b", "a\\b",
                           "/abs",  "C:drive", "link", "victim", "fine"};
    // Every entry points at the same four bytes "EVIL", so finding that text somewhere shows that
    // an entry was written there.
    std::string xml = "<qdp savename=\"/inner\"><files>";
    for (const char* n : names)
        xml += std::string("<file name=\"") + n +
               "\" date=\"\" size=\"4\" rscid=\"0\" offs=\"0\" pack=\"4\" type=\"add\"/>";
    xml += "</files><info title=\"t\"/></qdp>";
    WriteFile(dir / "evil.qdw", kit::BuildContainer(kit::WII, "EVIL", xml));

    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.RestoreSave((dir / "evil.qdw").string(), (dir / "dest").string(), 0, 0, err);
    // Refused entries do not stop the others: the plain names are still restored, and the code 11
    // reports that some were not.
    EXPECT_EQ(11, err); // some files could not be written: not a success
    EXPECT_EQ("EVIL", ReadFile(dir / "dest" / "fine"));
    EXPECT_EQ("must stay", ReadFile(dir / "elsewhere" / "target"));
    // The links themselves were replaced, never followed.
    EXPECT_FALSE(fs::is_symlink(dir / "dest" / "link"));
    EXPECT_FALSE(fs::is_symlink(dir / "dest" / "victim"));
    EXPECT_EQ("EVIL", ReadFile(dir / "dest" / "victim"));
    EXPECT_FALSE(fs::exists(dir / "up"));
    EXPECT_FALSE(fs::exists(dir / "abs"));
    EXPECT_FALSE(fs::exists("/abs"));
    // The one entry is the target file itself. Nothing was added beside it through the link.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()));

    // Savenames that are more than one plain name are refused before anything is written.
    const char* savenames[] = {"/../escape", "/a/b", "/..", "noseparator", "/"};
    for (const char* s : savenames)
    {
        SCOPED_TRACE(s);
        const std::string bad =
            std::string("<qdp savename=\"") + s +
            "\"><files><file name=\"f\" date=\"\" size=\"1\" rscid=\"0\" offs=\"0\" pack=\"1\" "
            "type=\"add\"/></files></qdp>";
        WriteFile(dir / "bad.qdw", kit::BuildContainer(kit::WII, "q", bad));
        fs::create_directories(dir / "d2");
        // Overwriting and a sub-folder are both asked for, so the refusal with 14 can only come
        // from the savename.
        c.RestoreSave((dir / "bad.qdw").string(), (dir / "d2").string(), 1, 1, err);
        EXPECT_EQ(14, err);
        EXPECT_TRUE(fs::is_empty(dir / "d2"));
        EXPECT_FALSE(fs::exists(dir / "escape"));
    }
    // A sub-folder that is a link is never entered.
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "sublink");
    const std::string linked =
        "<qdp savename=\"/sublink\"><files><file name=\"f\" date=\"\" size=\"1\" rscid=\"0\" "
        "offs=\"0\" pack=\"1\" type=\"add\"/></files></qdp>";
    WriteFile(dir / "linked.qdw", kit::BuildContainer(kit::WII, "q", linked));
    // Overwrite 1 would allow an existing real sub-folder. A link in its place gives 13 all the
    // same, and the folder it points to gets no file.
    c.RestoreSave((dir / "linked.qdw").string(), (dir / "dest").string(), 1, 1, err);
    EXPECT_EQ(13, err);
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "f"));
}

// Puts two correct entries among nine whose offset, length or size does not fit the data. Each bad
// one has to fail alone, without a file of its own and without harm to the good ones.
TEST(ConsoleSave, EntriesThatDoNotAddUpAreFailingFiles)
{
    TempDir dir;
    const std::string text = Lines(2000);
    const std::string z = kit::Deflate(text);
    // The compressed text comes first and "ADD!" directly after it, so an uncompressed entry for
    // those four bytes starts at offset z.size().
    const std::string data = z + "ADD!";
    const std::string zs = std::to_string(z.size()), ts = std::to_string(text.size());
    auto file = [](const std::string& name, const std::string& attrs)
    { return "<file name=\"" + name + "\" date=\"\" " + attrs + "/>"; };
    // The zip entries claim one byte too many, one too few, a stream cut by 3 bytes, and a size of
    // 4294967295. "past.add" asks for 5 bytes where 4 are left. In "wrap.add" the offset
    // 4294967295 plus 1 would be 0 in 32 bits, so that sum must not pass for a place inside the
    // data. The last three have a missing, a negative and a non-numeric field.
    const std::string xml =
        "<qdp savename=\"/S\"><files>" +
        file("good.zip", "size=\"" + ts + "\" rscid=\"0\" offs=\"0\" pack=\"" + zs + "\" type=\"zip\"") +
        file("good.add", "size=\"4\" rscid=\"0\" offs=\"" + zs + "\" pack=\"4\" type=\"add\"") +
        file("short.zip", "size=\"" + std::to_string(text.size() + 1) + "\" rscid=\"0\" offs=\"0\" pack=\"" +
                              zs + "\" type=\"zip\"") +
        file("long.zip", "size=\"" + std::to_string(text.size() - 1) + "\" rscid=\"0\" offs=\"0\" pack=\"" +
                             zs + "\" type=\"zip\"") +
        file("cut.zip", "size=\"" + ts + "\" rscid=\"0\" offs=\"0\" pack=\"" + std::to_string(z.size() - 3) +
                            "\" type=\"zip\"") +
        file("bomb.zip", "size=\"4294967295\" rscid=\"0\" offs=\"0\" pack=\"" + zs + "\" type=\"zip\"") +
        file("past.add", "size=\"5\" rscid=\"0\" offs=\"" + zs + "\" pack=\"5\" type=\"add\"") +
        file("wrap.add", "size=\"4294967295\" rscid=\"0\" offs=\"4294967295\" pack=\"1\" type=\"add\"") +
        file("noffs.add", "size=\"4\" rscid=\"0\" pack=\"4\" type=\"add\"") +
        file("neg.add", "size=\"4\" rscid=\"0\" offs=\"-1\" pack=\"4\" type=\"add\"") +
        file("text.add", "size=\"four\" rscid=\"0\" offs=\"0\" pack=\"4\" type=\"add\"") + "</files></qdp>";
    WriteFile(dir / "c.qdw", kit::BuildContainer(kit::WII, data, xml));
    fs::create_directories(dir / "out");
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.RestoreSave((dir / "c.qdw").string(), (dir / "out").string(), 0, 0, err);
    EXPECT_EQ(11, err);
    EXPECT_EQ(text, ReadFile(dir / "out" / "good.zip"));
    EXPECT_EQ("ADD!", ReadFile(dir / "out" / "good.add"));
    for (const char* name : {"short.zip", "long.zip", "cut.zip", "bomb.zip", "past.add", "wrap.add",
                             "noffs.add", "neg.add", "text.add"})
        EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
    // Only the two good files may be there, so a failing entry leaves no half-written or temporary
    // file either.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()));
}

// Known picture names are packed as a reference to a built-in picture, chosen by the class and the
// brand flag. Other files keep their own content and get the number 0.
TEST(ConsoleSave, PicturesReplaceTheirFilesByClassAndBrand)
{
    struct Case
    {
        const char* name;
        const ContainerProfile* profile;
        const char* file;
        // Passed as the fourth argument of CreateSave. It selects another picture for the same
        // file: 218 instead of 207 for the PSP icon, 217 instead of 208 for its background, and
        // 221 instead of 220 for the Wii icon.
        bool corvane;
        uint32_t rscid; // 0: left out
    };
    const Case cases[] = {
        {"PSP icon", &PSP_PROFILE, "PSP_IMAGE_ICON", false, 207},
        {"PSP icon, brand", &PSP_PROFILE, "psp_image_icon", true, 218},
        {"PSP background", &PSP_PROFILE, "PSP_IMAGE_BGND", false, 208},
        {"PSP background, brand", &PSP_PROFILE, "PSP_IMAGE_BGND", true, 217},
        {"PSP animation is left out", &PSP_PROFILE, "PSP_IMAGE_ANIM", false, 0},
        {"PSP animation, brand, left out", &PSP_PROFILE, "PSP_IMAGE_ANIM", true, 0},
        {"Wii icon", &WII_PROFILE, "ICON0.PNG", false, 220},
        {"Wii icon, brand", &WII_PROFILE, "icon0.png", true, 221},
        {"PS3 icon", &PS3_PROFILE, "ICON0.PNG", false, 220},
        {"no PSP picture for ICON0.PNG", &PSP_PROFILE, "ICON0.PNG", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SaveFolder save(dir);
        save.Add(c.file, "own picture");
        CConsoleSave s(*c.profile);
        int32_t err = -1;
        s.CreateSave(save.Text(), dir.Path().string(), false, c.corvane, err);
        ASSERT_EQ(0, err);
        const auto doc = Parse(
            [&]
            {
                std::string xml;
                s.GetSaveInfo((dir / ("SAVE01" + std::string(c.profile->extension))).string(), xml, err);
                return xml;
            }());
        const auto file = doc.SelectSingleNode("/qdp/files/file");
        // The animation file is not listed at all, so there is no entry to look at. This differs
        // from ICON0.PNG in a PSP save, which also has 0 in the table but is packed as an ordinary
        // file.
        if (std::string(c.file) == "PSP_IMAGE_ANIM")
        {
            EXPECT_FALSE(file);
            continue;
        }
        ASSERT_TRUE(file);
        EXPECT_EQ(std::to_string(c.rscid), file.GetAttribute("rscid").value_or(""));
        // A replaced file is listed with the size of the built-in picture. One that is not
        // replaced keeps its own size, the 11 bytes of "own picture".
        const uint32_t expectedSize = c.rscid ? containers::GetPictureSize(c.rscid) : 11;
        EXPECT_EQ(std::to_string(expectedSize), file.GetAttribute("size").value_or(""));
    }
}

TEST(ConsoleSave, PictureSizes)
{
    // Our own PNGs at the sizes the pictures are shown in.
    struct Case
    {
        uint32_t id, width, height;
    };
    const Case cases[] = {{207, 144, 80}, {208, 480, 272}, {217, 480, 272},
                          {218, 144, 80}, {220, 320, 176}, {221, 320, 176}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        CByteBuffer b;
        ASSERT_EQ(0, containers::LoadPicture(c.id, b));
        const std::string png(reinterpret_cast<char*>(b.data.get()), b.length);
        ASSERT_EQ("\x89PNG\r\n\x1a\n", png.substr(0, 8));
        // PNG stores numbers with the highest byte first: 00 00 01 E0 is 480. The casts to uint8_t
        // keep a byte above 0x7F from being widened as a negative char.
        auto be32 = [&](size_t at)
        {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        };
        // The 8 signature bytes are followed by the first chunk's length and type, 4 bytes each,
        // so the width stands at offset 16 and the height at 20.
        EXPECT_EQ(c.width, be32(16));
        EXPECT_EQ(c.height, be32(20));
    }
    CByteBuffer b;
    // For a number without a picture, loading gives 19 and asking for the size gives 0.
    EXPECT_EQ(19, containers::LoadPicture(211, b));
    EXPECT_EQ(0u, containers::GetPictureSize(219));
}

// A video is packed together with the files beside it that share its name up to the extension, in
// any letter case. "clipper.mp4" only begins the same way and must stay out.
TEST(ConsoleSave, VideoContainersTakeTheVideoAndItsCompanions)
{
    TempDir dir;
    fs::create_directories(dir / "videos");
    WriteFile(dir / "videos" / "clip.mp4", RandomText(3000, 2));
    WriteFile(dir / "videos" / "CLIP.THM", "thumbnail");
    WriteFile(dir / "videos" / "clip", "no extension");
    WriteFile(dir / "videos" / "clipper.mp4", "another video");
    WriteFile(dir / "videos" / "other.mp4", "another video");
    CConsoleSave psp(PSP_PROFILE);
    int32_t err = -1;
    ASSERT_TRUE(psp.CreateVideo((dir / "videos" / "clip.mp4").string(), dir.Path().string(), 0, 0, err));
    ASSERT_EQ(0, err);
    // The video container has its own extension but carries the PSP tag, and the PSP keys open it.
    const std::string file = ReadFile(dir / "clip.VIP");
    EXPECT_EQ("QDP01", file.substr(0, 5));
    const auto doc = Parse(kit::OpenContainerBytes(kit::PSP, file).infoXml);
    EXPECT_EQ("/clip", doc.DocumentElement().GetAttribute("savename").value_or(""));
    std::vector<std::string> names;
    for (const auto& f : doc.SelectNodes("/qdp/files/file"))
        names.push_back(f.GetAttribute("name").value_or(""));
    // Sorted because a folder's listing order is not fixed. Upper-case letters come before
    // lower-case ones, hence CLIP.THM first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"CLIP.THM", "clip", "clip.mp4"}), names);

    // The return value is false when the path does not have the form of a video path: no folder
    // and extension here, no extension in the next call. A well-formed path to a missing file
    // returns true, and the failure is in err.
    EXPECT_FALSE(psp.CreateVideo("novideo", dir.Path().string(), 0, 0, err));
    EXPECT_FALSE(psp.CreateVideo((dir / "videos" / "noextension").string(), dir.Path().string(), 0, 0, err));
    ASSERT_TRUE(psp.CreateVideo((dir / "videos" / "gone.mp4").string(), dir.Path().string(), 0, 0, err));
    EXPECT_EQ(4, err);
}

// An update replaces the description of a save without packing it again, so the data block must
// come out byte for byte the same.
TEST(ConsoleSave, UpdateChangesOnlyTheInfoElement)
{
    TempDir dir;
    SaveFolder save(dir);
    save.Add("DATA", Lines(3000));
    save.Add("_qdpinfo.dat", "<info title=\"Old\" name=\"N\" description=\"D\"/>");
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    const fs::path container = dir / "SAVE01.QDW";
    const std::string before = ReadFile(container);

    c.UpdateSaveInfo(container.string(), "<info title=\"New\" name=\"N2\" description=\"D2\"/>", err);
    ASSERT_EQ(0, err);
    const std::string after = ReadFile(container);
    // Each file's own header gives the length of its data block, so a changed N1 would show up as
    // a difference too.
    EXPECT_EQ(before.substr(16, kit::DecodeHeader(before).n1), after.substr(16, kit::DecodeHeader(after).n1));
    std::string xml;
    c.GetSaveInfo(container.string(), xml, err);
    const auto doc = Parse(xml);
    // Exactly one info element shows that the old one was replaced and not merely joined by the
    // new one.
    EXPECT_EQ(1u, doc.SelectNodes("//info").size());
    EXPECT_EQ("New", doc.SelectSingleNode("/qdp/info").GetAttribute("title").value_or(""));

    // A container without an info element gets one appended.
    SaveFolder bare(dir, "BARE");
    bare.Add("X", "xx");
    c.CreateSave(bare.Text(), dir.Path().string(), 0, 0, err);
    // The info element may sit below another root in the given text. It is taken out of the
    // wrapper and placed directly under qdp.
    c.UpdateSaveInfo((dir / "BARE.QDW").string(), "<wrapper><info title=\"Added\"/></wrapper>", err);
    ASSERT_EQ(0, err);
    c.GetSaveInfo((dir / "BARE.QDW").string(), xml, err);
    EXPECT_EQ("Added", Parse(xml).SelectSingleNode("/qdp/info").GetAttribute("title").value_or(""));

    fs::create_directories(dir / "out");
    c.RestoreSave(container.string(), (dir / "out").string(), 0, 0, err);
    EXPECT_EQ(0, err);
    // Restoring after the update shows that the rewritten header still matches the data block it
    // kept.
    EXPECT_EQ(Lines(3000), ReadFile(dir / "out" / "DATA"));
    EXPECT_EQ("New", Parse(ReadFile(dir / "out" / "_qdpinfo.dat")).DocumentElement().GetAttribute("title"));
}

// GetSaveInfo also takes a folder that is not packed yet and then hands out the text of its info
// file, found in any letter case. Without such a file the code is 4 and the output stays
// untouched.
TEST(ConsoleSave, SaveInfoOfAFolder)
{
    TempDir dir;
    SaveFolder save(dir);
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    std::string xml = "untouched";
    c.GetSaveInfo(save.Text(), xml, err);
    EXPECT_EQ(4, err);
    EXPECT_EQ("untouched", xml);
    save.Add("_QdpInfo.Dat", "<info title=\"Folder\"/>");
    c.GetSaveInfo(save.Text(), xml, err);
    EXPECT_EQ(0, err);
    EXPECT_EQ("Folder", Parse(xml).DocumentElement().GetAttribute("title").value_or(""));
}

// What a list shows of a save is what it would select in the text GetSaveInfo hands out.
TEST(ConsoleSave, SaveInfoAttributesAreThoseOfTheInfoElementUnderTheRoot)
{
    using Text = std::optional<std::string>;
    struct Case
    {
        const char* name;
        bool container; // else a save folder with this info file
        std::string xml;
        bool hasInfo;
        // An empty optional means that the attribute is missing, while "" means that it is there
        // without text. The first case has an empty description and must not report it as missing.
        Text title, saveName, description;
    };
    // Only an info element directly under a qdp root counts, and the first one if there are
    // several. A folder's usual info file has info as its root, so it reads without error but
    // gives hasInfo false.
    const Case cases[] = {
        {"every attribute", true,
         "<qdp savename=\"/S\"><files/><info title=\"Kart &amp; Co\" name=\"Cup\" description=\"\"/></qdp>",
         true, "Kart & Co", "Cup", ""},
        {"some attributes missing", true, "<qdp><info name=\"Cup\"/></qdp>", true, {}, "Cup", {}},
        {"the first of two info elements",
         true,
         "<qdp><info title=\"One\"/><info title=\"Two\"/></qdp>",
         true,
         "One",
         {},
         {}},
        {"no info element", true, "<qdp><files/></qdp>", false, {}, {}, {}},
        {"an info element deeper down only",
         true,
         "<qdp><files><info title=\"Deep\"/></files></qdp>",
         false,
         {},
         {},
         {}},
        {"another root", true, "<save><info title=\"Other\"/></save>", false, {}, {}, {}},
        {"a folder's info file",
         false,
         "<info title=\"Folder\" name=\"n\" description=\"d\"/>",
         false,
         {},
         {},
         {}},
        {"a folder's info file under a qdp root",
         false,
         "<qdp><info title=\"Folder\"/></qdp>",
         true,
         "Folder",
         {},
         {}},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path path = c.container ? dir / "CASE.QDW" : dir / "CASE";
        // The same two paths serve all cases, so whatever the previous case left there has to go
        // first.
        fs::remove_all(path);
        if (c.container)
        {
            // The info block is read up to the text's length, so the text must outgrow its packed form.
            WriteFile(path,
                      kit::BuildContainer(kit::WII, "", c.xml + "<!--" + std::string(400, ' ') + "-->"));
        }
        else
        {
            fs::create_directories(path);
            WriteFile(path / "_qdpinfo.dat", c.xml);
        }
        CConsoleSave reader(WII_PROFILE);
        SaveInfoAttributes read;
        int32_t err = -1;
        reader.GetSaveInfoAttributes(path.string(), read, err);
        ASSERT_EQ(0, err);
        EXPECT_EQ(c.hasInfo, read.hasInfo);
        EXPECT_EQ(c.title, read.title);
        EXPECT_EQ(c.saveName, read.name);
        EXPECT_EQ(c.description, read.description);

        // The attributes are now compared with the ones found by a query on the text from
        // GetSaveInfo, so that the two ways of reading a save cannot drift apart.
        std::string xml;
        reader.GetSaveInfo(path.string(), xml, err);
        ASSERT_EQ(0, err);
        const platform::xml::Document handedOut = Parse(xml);
        const platform::xml::Node info = handedOut.SelectSingleNode("qdp/info");
        EXPECT_EQ(c.hasInfo, static_cast<bool>(info));
        if (info)
        {
            EXPECT_EQ(c.title, info.GetAttribute("title"));
        }
    }
}

// The object c has packed A before it reads B, which another object wrote. It must hand out what
// is in the file and not what it still holds from its own last call.
TEST(ConsoleSave, TheSameObjectServesCallAfterCall)
{
    TempDir dir;
    SaveFolder a(dir, "A"), b(dir, "B");
    a.Add("FA", "aaa");
    b.Add("FB", "bbb");
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.CreateSave(a.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    CConsoleSave other(WII_PROFILE);
    other.CreateSave(b.Text(), dir.Path().string(), 0, 0, err);
    ASSERT_EQ(0, err);
    std::string xml;
    c.GetSaveInfo((dir / "B.QDW").string(), xml, err);
    ASSERT_EQ(0, err);
    EXPECT_EQ("/B", Parse(xml).DocumentElement().GetAttribute("savename").value_or(""));
}

// Packs a save of one small file into the folder above it; the container's bytes.
std::string PackSmallSave(const TempDir& dir, const SaveFolder& save, CConsoleSave& c)
{
    save.Add("SMALL", "small");
    int32_t err = -1;
    // Overwriting is off, so the folder must not hold a container of this name yet.
    c.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    EXPECT_EQ(0, err);
    return ReadFile(dir / "SAVE01.QDW");
}

// Files of 4 GiB or more cannot be described by the 32-bit fields: refused, and nothing replaced.
TEST(ConsoleSave, FilesOf4GiBAreRefusedAndThePreviousContainerStays)
{
    TempDir dir;
    SaveFolder save(dir);
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    const std::string before = PackSmallSave(dir, save, c);
    {
        const fs::path big = save.Path() / "HUGE";
        WriteFile(big, "");
        // The size is 2^32 = 4294967296, one more than a 32-bit field can hold. Extending the file
        // leaves a hole, so the test does not fill the disk.
        ASSERT_EQ(0, ::truncate(big.c_str(), (int64_t(1) << 32))); // sparse
    }
    // Overwriting is allowed, so the existing container is no reason to refuse; the code 5 comes
    // from the file's size.
    c.CreateSave(save.Text(), dir.Path().string(), 1, 0, err);
    EXPECT_EQ(5, err);
    EXPECT_TRUE(before == ReadFile(dir / "SAVE01.QDW"));
}

// Linux names may hold characters an XML document cannot: such a save must not pack into a container
// that can never be read back.
TEST(ConsoleSave, NamesTheInfoDocumentCannotHoldAreRefusedAndThePreviousContainerStays)
{
    // The first literal is split because "\x01b" would be read as one escape, b being a hex digit.
    // The second name is U+FFFE in UTF-8, a character that XML does not permit.
    for (const std::string& name : {std::string("a\x01"
                                                "b"),
                                    std::string("\xef\xbf\xbe")})
    {
        SCOPED_TRACE(name);
        TempDir dir;
        SaveFolder save(dir);
        CConsoleSave c(WII_PROFILE);
        int32_t err = -1;
        const std::string before = PackSmallSave(dir, save, c);
        save.Add(name, "odd");
        // Overwriting is allowed here as well, so the packer has to notice the bad name before it
        // replaces the container that is still good.
        c.CreateSave(save.Text(), dir.Path().string(), 1, 0, err);
        EXPECT_EQ(10, err);
        EXPECT_TRUE(before == ReadFile(dir / "SAVE01.QDW"));
        // What was packed before still restores.
        fs::create_directories(dir / "out");
        c.RestoreSave((dir / "SAVE01.QDW").string(), (dir / "out").string(), 0, 1, err);
        EXPECT_EQ(0, err);
        EXPECT_EQ("small", ReadFile(dir / "out" / "SAVE01" / "SMALL"));
    }
}

// Packs with a key taken from the settings, proves with the kit that this key was used, and then
// makes the setting unusable to see the built-in key come back.
TEST(ConsoleSave, KeysComeFromTheSettingsWithTheBuiltInDefaults)
{
    TempDir dir;
    SaveFolder save(dir);
    save.Add("DATA", Lines(1000));
    auto& store = platform::settings::Store::Default();
    ASSERT_TRUE(
        store.WriteProfileString("SaveContainers", "WIIDataKey", "{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    CConsoleSave c(WII_PROFILE);
    int32_t err = -1;
    c.CreateSave(save.Text(), dir.Path().string(), 0, 0, err);
    // Set back before the pack's result is asserted, because a failed ASSERT leaves the test at
    // once and other tests in this binary read the same settings.
    ASSERT_TRUE(store.WriteProfileString("SaveContainers", "WIIDataKey", "not a key"));
    ASSERT_EQ(0, err);
    const std::string file = ReadFile(dir / "SAVE01.QDW");
    kit::ClassKeys changed = kit::WII;
    // The first three groups of the setting are stored with their bytes reversed, the rest in
    // written order: 00112233 becomes 33 22 11 00, 4455 becomes 55 44 and 6677 becomes 77 66.
    const uint8_t key[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::copy(key, key + 16, changed.dataKey);
    EXPECT_NO_THROW(kit::OpenContainerBytes(changed, file));
    // With the setting unusable, the default key is used again: this container no longer restores.
    fs::create_directories(dir / "out");
    c.RestoreSave((dir / "SAVE01.QDW").string(), (dir / "out").string(), 0, 0, err);
    // The container was encrypted with the other key, so the data block does not decrypt and the
    // restore ends with 8.
    EXPECT_EQ(8, err);
}

} // namespace

namespace
{

// Creates the info text for a folder. The call also writes the same information to _qdpinfo.dat in
// that folder, so the text and the file can be checked separately.
std::string InfoText(const ContainerProfile& profile, const std::string& folder, int32_t& err)
{
    CConsoleSave c(profile);
    std::string xml;
    c.CreateXMLInfo(folder, xml, err);
    return xml;
}

// The defaults stand in only when PARAM.SFO is missing or unusable as a whole. A readable file
// that merely lacks a key gives an empty text for it, not a default.
TEST(ConsoleSaveInfoFile, TitlesFromParamSfoOrTheDefaults)
{
    struct Case
    {
        const char* name;
        const ContainerProfile* profile;
        std::string sfo; // empty: no PARAM.SFO
        const char* title;
        const char* saveName;
        const char* description;
    };
    const std::string psp = kit::BuildSfo({{"TITLE", 2, kit::Text("Game")},
                                           {"SAVEDATA_TITLE", 2, kit::Text("Slot")},
                                           {"SAVEDATA_DETAIL", 2, kit::Text("Detail")}});
    const std::string noDetail =
        kit::BuildSfo({{"TITLE", 2, kit::Text("Game")}, {"SAVEDATA_TITLE", 2, kit::Text("Slot")}});
    const std::string noTitle = kit::BuildSfo({{"SAVEDATA_TITLE", 2, kit::Text("Slot")}});
    // The 4 marks a number where 2 marks a text. The four bytes are stored lowest first, so 2a 00
    // 00 00 is 42 and has to come out as the text "42".
    const std::string wii = kit::BuildSfo({{"TITLE", 2, kit::Text("W")},
                                           {"SUB_TITLE", 2, kit::Text("S")},
                                           {"DETAIL", 4, std::string("\x2a\0\0\0", 4)}});
    // Characters an XML document cannot carry would make an info file that never loads.
    const std::string controls = kit::BuildSfo({{"TITLE", 2, kit::Text("Ga\x01me")},
                                                {"SUB_TITLE", 2, kit::Text("\x1b[1mS\xef\xbf\xbe")},
                                                {"DETAIL", 2, kit::Text("one\ntwo\tthree")}});
    std::string badMagic = psp;
    badMagic[1] = 'X';
    std::string lying = psp;
    // Overwrites the entry count at offset 16 with 500, far more entries than the file has, so the
    // count cannot be used without checking it against the file's length.
    kit::Put32(lying, 16, 500);
    const Case cases[] = {
        {"Wii without PARAM.SFO", &WII_PROFILE, "", "WII_GAME", "WII_SAVE", ""},
        {"PS3 without PARAM.SFO", &PS3_PROFILE, "", "PS3_GAME", "PS3_SAVE", ""},
        {"PSP with all three texts", &PSP_PROFILE, psp, "Game", "Slot", "Detail"},
        {"PSP without a detail", &PSP_PROFILE, noDetail, "Game", "Slot", ""},
        {"PSP without a title: no default", &PSP_PROFILE, noTitle, "", "Slot", ""},
        {"Wii keys and a number", &WII_PROFILE, wii, "W", "S", "42"},
        {"control characters left out", &PS3_PROFILE, controls, "Game", "[1mS", "one\ntwo\tthree"},
        {"Wii reads no PSP keys", &WII_PROFILE, psp, "Game", "", ""},
        {"wrong magic: the defaults", &PSP_PROFILE, badMagic, "PSP_GAME", "PSP_SAVE", ""},
        {"truncated: the defaults", &PSP_PROFILE, psp.substr(0, 40), "PSP_GAME", "PSP_SAVE", ""},
        {"lying entry count: the defaults", &PSP_PROFILE, lying, "PSP_GAME", "PSP_SAVE", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SaveFolder save(dir);
        if (!c.sfo.empty())
            save.Add("param.sfo", c.sfo); // found whatever its letter case
        int32_t err = -1;
        const std::string xml = InfoText(*c.profile, save.Text() + "/", err);
        EXPECT_EQ(0, err);
        // Both the returned text and the written file go through the same checks, so neither can
        // be right while the other is wrong.
        for (const std::string& text : {xml, ReadFile(save.Path() / "_qdpinfo.dat")})
        {
            const auto doc = Parse(text);
            const auto root = doc.DocumentElement();
            EXPECT_EQ("info", root.Name());
            EXPECT_EQ((std::vector<std::string>{"title", "name", "description"}), AttributeNames(root));
            // A missing attribute turns into "?", which no case expects. It therefore cannot pass
            // for an attribute that is present and empty.
            EXPECT_EQ(c.title, root.GetAttribute("title").value_or("?"));
            EXPECT_EQ(c.saveName, root.GetAttribute("name").value_or("?"));
            EXPECT_EQ(c.description, root.GetAttribute("description").value_or("?"));
        }
    }
}

TEST(ConsoleSaveInfoFile, AFolderThatCannotTakeTheFileStillGivesTheText)
{
    TempDir dir;
    int32_t err = -1;
    const std::string xml = InfoText(WII_PROFILE, (dir / "missing").string(), err);
    // The code 17 reports only that the file could not be written. The text is complete all the
    // same, with the defaults, since a missing folder has no PARAM.SFO to read.
    EXPECT_EQ(17, err);
    EXPECT_EQ("WII_GAME", Parse(xml).DocumentElement().GetAttribute("title").value_or(""));
}

} // namespace
