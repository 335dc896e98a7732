/*
 * Tests how save downloads pick their rows, map type names, vet file names and write files into a
 * group folder. The first tests call free functions directly. The others run a CSaveDownload
 * against a signed-in session and a scripted server, while a scripted host answers its questions
 * and records what it was told. A test sets the host's fields, calls Download with saves or a raw
 * reply, then checks the host's records, the server's exchanges and the files on disk. The host
 * keeps its records between downloads, so a test that runs several must clear them or expect the
 * sum.
 */
#include "app/online/Download.h"

#include <gtest/gtest.h>

#include "app/online/Search.h"
#include "tests/app/online/OnlineFixture.h"

using fakes::DbRequest;
namespace fs = std::filesystem;

namespace
{

TEST(DownloadRows, CollectedOnceEach)
{
    // A heading, three saves (the second selected too), a heading, one save.
    const std::vector<RowSelection> rows = {{0, true},  {1, false}, {1, true},
                                            {1, false}, {0, false}, {1, true}};
    // Selected heading 0 brings itself and its saves that are not selected themselves, 1 and 3; 2
    // and 5 then follow through their own selection, so 2 appears once. Heading 4 is not selected
    // and is not added on behalf of save 5.
    EXPECT_EQ(CollectDownloadRows(rows, false), (std::vector<int>{0, 1, 3, 2, 5}));
    // Dropped rows are the selected ones.
    EXPECT_EQ(CollectDownloadRows(rows, true), (std::vector<int>{0, 2, 5}));
    EXPECT_TRUE(CollectDownloadRows({{0, false}, {1, false}}, false).empty());
}

TEST(DownloadRows, TypeNamesBetweenTheirForms)
{
    const CTextTable& t = ShippedTexts();
    // The lookup ignores case and also accepts the display text from the table; an unknown name
    // gives an empty string, not an error.
    EXPECT_EQ(CanonicalTypeName("music", t), "MUSIC");
    EXPECT_EQ(CanonicalTypeName(t[TextKey::PSPPhoto], t), "PHOTO");
    EXPECT_EQ(CanonicalTypeName("Not Known", t), "");
    EXPECT_EQ(TypeFolderName("savedata", t), t[TextKey::PSPSaveData]);
    EXPECT_EQ(GetContentTypeLabel(t[TextKey::PSPVideo], t), t[TextKey::PSPMyVideos]);
    EXPECT_EQ(GetContentTypeLabel("nothing", t), "");
}

TEST(DownloadRows, PlainFileNames)
{
    // Refused are the empty name, the two dot names, either kind of slash at any place, and
    // control characters such as a tab.
    for (const char* bad : {"", ".", "..", "../../x.qdw", "/tmp/x.qdw", "a\\..\\b", "a/b.qdw", "tab\there"})
        EXPECT_FALSE(IsPlainSaveFileName(bad)) << bad;
    // 255 characters is the longest name accepted.
    EXPECT_FALSE(IsPlainSaveFileName(std::string(256, 'a')));
    EXPECT_TRUE(IsPlainSaveFileName(std::string(255, 'a')));
    // Two dots are refused only as the whole name; inside a longer name they are ordinary
    // characters, as are spaces.
    EXPECT_TRUE(IsPlainSaveFileName("cup 1..qdw"));
}

// Answers from its public fields and records each message, question, path and caption in call
// order, so a test can compare whole lists.
class ScriptedDownloadHost final : public DownloadHost
{
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    bool RipBusy() const override { return rip; }
    bool ConvertBusy() const override { return false; }
    void RememberOpenPCGroups() override {}
    // While this is empty the download picks the group itself, from the type of the content.
    std::optional<fs::path> DestinationGroupFolder() override { return destination; }
    fs::path SavesFolder() const override { return saves; }
    // Gives the same text for any path, so no .sfi file has to exist; the path is kept for the
    // test to check.
    std::string ReadSfiLine(const fs::path& sfi) override
    {
        sfiRead.push_back(sfi);
        return sfiText;
    }
    void AddOpenPCGroup(const std::string& label) override { opened.push_back(label); }
    void RefreshPCListKeepOpen() override { ++refreshes; }
    CProgressSink* ProgressFor(const std::string& caption, const std::string&) override
    {
        captions.push_back(caption);
        // The download has to work without a progress sink.
        return nullptr;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer = true;
    bool rip = false;
    std::optional<fs::path> destination;
    fs::path saves;
    std::string sfiText;
    std::vector<fs::path> sfiRead;
    std::vector<std::string> opened;
    std::vector<std::string> captions;
    int refreshes = 0;
};

class DownloadTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the lines below already use m_session and m_dir.
        OnlineTest::SetUp();
        UseAccount(EMAIL, PASSWORD);
        ASSERT_TRUE(m_session->SignIn(true));
        m_dl.saves = m_dir / "data" / "Saves";
        // The group must claim the save data type, or the download refuses it as not compatible.
        m_dl.sfiText = ShippedTexts()[TextKey::PSPSaveData];
        fs::create_directories(Group());
    }
    fs::path Group() const { return m_dir / "data" / "Saves" / ShippedTexts()[TextKey::PSPMyStowbin]; }

    // The reply a search for these saves gives, and a download of its rows.
    void Download(const std::vector<fakes::DbSave>& saves, std::vector<int> rows)
    {
        // Row 0 of this reply is the game's heading and the saves follow from row 1 in the order
        // given. Values go into the XML unescaped, so they must not contain characters such as &
        // or <.
        std::string xml = "<response><game><title>Super Kart</title><saves>";
        for (const fakes::DbSave& s : saves)
        {
            // The save must also be on the server, because the reply only describes it and the
            // data is fetched separately.
            m_server.AddSave(s);
            xml += "<save id=\"" + std::to_string(s.id) + "\"><name>" + s.name + "</name><description>" +
                   s.description + "</description><date>" + s.date + "</date><file><mdname>" + s.mdname +
                   "</mdname></file></save>";
        }
        xml += "</saves></game></response>";
        Download(xml, std::move(rows));
    }
    void Download(const std::string& replyXml, std::vector<int> rows)
    {
        platform::xml::Document reply;
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(reply.LoadXml(replyXml));
        CSaveDownload download(m_dl, ShippedTexts());
        download.Run(*m_session->Link(), reply, rows, "SAVEDATA");
        m_written = download.m_written;
    }
    static fakes::DbSave Save(int32_t id, const std::string& mdname, std::vector<uint8_t> data = {1, 2, 3})
    {
        return {id, "Super Kart", "Cup", "gold", "2008-03-01T10:00:00", mdname, std::move(data)};
    }
    // Every file below the test's folder, to see that nothing landed elsewhere.
    std::vector<fs::path> Files() const
    {
        std::vector<fs::path> files;
        // Folders do not count, so the group made in SetUp does not show up here. The iteration
        // order is unspecified, so compare the result only when at most one file is expected.
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path()))
            if (entry.is_regular_file() && entry.path().string().find("/config/") == std::string::npos)
                files.push_back(fs::relative(entry.path(), m_dir.Path()));
        return files;
    }

    ScriptedDownloadHost m_dl;
    std::vector<fs::path> m_written;
};

TEST_F(DownloadTest, SavesGoIntoTheTypesGroup)
{
    // Row 0 is the heading and transfers nothing itself: three rows give two files and two
    // captions.
    Download({Save(101, "cup1.qdw", {7, 8, 9}), Save(0x66, "cup2.qdw")}, {0, 1, 2});
    EXPECT_TRUE(m_dl.messages.empty());
    EXPECT_EQ(testsupport::ReadFile(Group() / "cup1.qdw"), std::string("\x07\x08\x09", 3));
    EXPECT_TRUE(fs::exists(Group() / "cup2.qdw"));
    EXPECT_EQ(m_dl.opened, std::vector<std::string>{ShippedTexts()[TextKey::PSPMyStowbin]});
    EXPECT_EQ(m_dl.sfiRead,
              std::vector<fs::path>{Group() / (ShippedTexts()[TextKey::PSPMyStowbin] + ".sfi")});
    // The list is refreshed once for the whole run, not once per file.
    EXPECT_EQ(m_dl.refreshes, 1);
    EXPECT_EQ(m_dl.captions, std::vector<std::string>(2, ShippedTexts()[TextKey::DownloadingSaves]));
}

TEST_F(DownloadTest, HostileFileNamesWriteNothingOutsideTheGroup)
{
    const std::vector<fakes::DbSave> saves = {Save(1, "../../x.qdw"), Save(2, "/tmp/x.qdw"),
                                              Save(3, "a\\..\\b"), Save(4, ""), Save(5, "good.qdw")};
    Download(saves, {1, 2, 3, 4, 5});
    const std::string failed = ShippedTexts()[TextKey::FailedToCreateSaveFile];
    // The refused name is appended as it came, so the empty one leaves just the trailing space.
    EXPECT_EQ(m_dl.messages, (std::vector<std::string>{failed + " ../../x.qdw", failed + " /tmp/x.qdw",
                                                       failed + " a\\..\\b", failed + " "}));
    // A refused name skips only its own row; the good one after it is still written.
    EXPECT_EQ(Files(), std::vector<fs::path>{fs::relative(Group() / "good.qdw", m_dir.Path())});
    // Nothing was asked of the server for the refused names.
    EXPECT_EQ(m_server.Exchanges().back().kind, DbRequest::Save);
    size_t saveRequests = 0;
    for (const fakes::DbExchange& e : m_server.Exchanges())
        saveRequests += e.kind == DbRequest::Save;
    EXPECT_EQ(saveRequests, 1u);
}

TEST_F(DownloadTest, CutShortDownloadLeavesNothing)
{
    m_server.ShapeNext(DbRequest::Save, fakes::BodyShape::CutShort, 60);
    Download({Save(1, "cup1.qdw", std::vector<uint8_t>(5000, 0x5A))}, {1});
    ASSERT_EQ(m_dl.messages.size(), 1u);
    // Searching from position 0 backwards can match only at the start, so this tests the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(m_dl.messages[0].rfind("Error: ", 0), 0u);
    EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadTest, ExistingFileIsReplacedOnlyAfterTheQuestion)
{
    testsupport::WriteFile(Group() / "cup1.qdw", "old");
    m_dl.answer = false;
    Download({Save(1, "cup1.qdw")}, {1});
    EXPECT_EQ(m_dl.questions,
              std::vector<std::string>{"cup1.qdw " + ShippedTexts()[TextKey::PSPFileAlreadyExists]});
    // Answering no keeps the old content.
    EXPECT_EQ(testsupport::ReadFile(Group() / "cup1.qdw"), "old");
    m_dl.answer = true;
    Download({Save(2, "cup1.qdw", {9})}, {1});
    EXPECT_EQ(testsupport::ReadFile(Group() / "cup1.qdw"), "\x09");
}

TEST_F(DownloadTest, ManyRowsAskFirst)
{
    m_dl.answer = false;
    // The reply is empty, so the rows lead to no save and only their number matters: 30 pass
    // without a question, 31 ask.
    Download("<response/>", std::vector<int>(30, 0));
    EXPECT_TRUE(m_dl.questions.empty());
    EXPECT_EQ(m_dl.refreshes, 1);
    Download("<response/>", std::vector<int>(31, 0));
    EXPECT_EQ(m_dl.questions, std::vector<std::string>{ShippedTexts()[TextKey::TooManyItemsSelected]});
    // Still 1: answering no ends the second run before its refresh.
    EXPECT_EQ(m_dl.refreshes, 1);
}

TEST_F(DownloadTest, RefusalsBeforeAnyTransfer)
{
    const CTextTable& t = ShippedTexts();
    Download({Save(1, "cup1.qdw")}, {});
    EXPECT_EQ(m_dl.messages, std::vector<std::string>{t[TextKey::PSPSelectFilesFromServer]});

    // A group of another type takes no saves.
    m_dl.messages.clear();
    // This folder is never created; the refusal rests on the type text the host returns for it.
    m_dl.destination = m_dir / "data" / "Saves" / "Tunes";
    m_dl.sfiText = t[TextKey::PSPMusic];
    Download({Save(2, "cup2.qdw")}, {1});
    EXPECT_EQ(m_dl.messages,
              std::vector<std::string>{t[TextKey::PSPSaveData] + " " + t[TextKey::PSPFileNotCompatible] +
                                       " " + t[TextKey::PSPMusic]});
    EXPECT_EQ(m_dl.sfiRead.back(), m_dir / "data" / "Saves" / "Tunes" / "Tunes.sfi");

    m_dl.messages.clear();
    // The music group is still set as destination, so getting only this message shows that the CD
    // check comes before the type check.
    m_dl.rip = true;
    Download({Save(3, "cup3.qdw")}, {1});
    EXPECT_EQ(m_dl.messages, std::vector<std::string>{t[TextKey::NoSaveDownloadWhileConvertingCD]});
    EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadTest, UnreadableIdSkipsItsRow)
{
    // Written by hand because Save takes only numeric ids. The message names the file, since the
    // id cannot be used.
    Download("<response><game><title>G</title><saves><save id=\"zz(\"><description>d</description>"
             "<file><mdname>bad.qdw</mdname></file></save></saves></game></response>",
             {1});
    EXPECT_EQ(m_dl.messages,
              std::vector<std::string>{ShippedTexts()[TextKey::FailedToCreateSaveFile] + " bad.qdw"});
    EXPECT_TRUE(Files().empty());
}

} // namespace
