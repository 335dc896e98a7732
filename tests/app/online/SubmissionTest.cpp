/*
 * Checks how a save goes out to the database server, from the XML document and the rule for the
 * summary rows up to a complete submission. The document and the summary are plain functions, run
 * over tables of cases. The complete submission runs CSaveSubmission against the fixture's server,
 * with a scripted host answering where the user would. A test sets the host's answers, calls
 * Submit, and compares the host's record of messages, questions and captions with what the server
 * took.
 */
#include "app/online/Submission.h"

#include <gtest/gtest.h>

#include "platform/xml/Document.h"
#include "tests/app/online/OnlineFixture.h"

using fakes::DbRequest;

namespace
{

TEST(SubmitDocument, EachValueAsItGoesOut)
{
    struct Case
    {
        const char* lang;
        const char* country;
        const char* file;
        const char* title;
        std::string name;
        std::string region;
        std::string mdname;
        std::string titleOut;
    };
    // The rows cover three rules. The country usa becomes US in either case, while others pass
    // through. The name gains a language suffix such as (FR) except for gb_EN and gb_en. The file
    // name keeps what stands before its last dot and takes the given extension, so a.b.qdw is
    // unchanged, cup.QDW becomes cup.qdw, and plain, having no dot, leaves just .qdw.
    const Case cases[] = {
        {"gb_EN", "UK", "cup1.qdw", "Super Kart", "Cup", "UK", "cup1.qdw", "Super Kart"},
        {"gb_en", "usa", "a.b.qdw", "A&B", "Cup", "US", "a.b.qdw", "A&amp;B"},
        {"fr_FR", "USA", "cup.QDW", "<x>", "Cup (FR)", "US", "cup.qdw", "&lt;x&gt;"},
        {"de", "DE", "plain", "T", "Cup (DE)", "DE", ".qdw", "T"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The fields are filled by position, so their order in SubmitFacts matters: user, region,
        // platform, title, language, name, description, file name. The apostrophe and the quotes
        // here test the escaping along with the titles in the table.
        SubmitFacts f{"Nick's",       SubmitRegion(c.country),     "Wii", c.title, c.lang, "Cup",
                      "All \"gold\"", SubmitMdName(c.file, ".qdw")};
        const std::string doc = BuildSubmitXml(f);
        EXPECT_EQ(doc, "<?xml version=\"1.0\"?><submit><user>Nick&apos;s</user><game><region>" + c.region +
                           "</region><platform>Wii</platform><title>" + c.titleOut +
                           "</title><saves><save><name lang=\"" + c.lang + "\">" + c.name +
                           "</name><description lang=\"" + c.lang +
                           "\">All &quot;gold&quot;</description><file><mdname>" + c.mdname +
                           "</mdname></file></save></saves></game></submit>");
        // Parsing the text again shows that the escaped values leave a well-formed document.
        platform::xml::Document parsed;
        EXPECT_TRUE(parsed.LoadXml(doc));
    }
}

TEST(SubmitDocument, SummaryRows)
{
    // These two texts mark a list that holds no real result yet. A single row with either text is
    // replaced, whereas a single real row such as Super Kart leaves nothing to add.
    const std::string initial = "ready";
    const std::string none = "none found";
    struct Case
    {
        std::vector<std::string> rows;
        bool anyPath;
        bool failed;
        int submitted;
        SummaryRows expected;
    };
    // A failure suppresses the summary only when nothing was submitted: the second row has a
    // failure and one submission and still gets both rows.
    const Case cases[] = {
        {{"ready"}, true, false, 1, SummaryRows::ReplaceWithBoth},
        {{"none found"}, true, true, 1, SummaryRows::ReplaceWithBoth},
        {{"Super Kart"}, true, false, 1, SummaryRows::None},
        {{"a", "b"}, true, false, 1, SummaryRows::AppendBoth},
        {{}, true, false, 1, SummaryRows::AppendChild},
        {{"ready"}, true, true, 0, SummaryRows::None},   // the only container failed (or was cancelled)
        {{"ready"}, false, false, 0, SummaryRows::None}, // nothing to submit
        {{"ready"}, true, false, 0, SummaryRows::ReplaceWithBoth}, // every path skipped, none failed
    };
    for (const Case& c : cases)
        EXPECT_EQ(SubmissionSummary(c.rows, initial, none, c.anyPath, c.failed, c.submitted), c.expected);
}

// Plays the user during a submission: it returns preset answers and records what it was asked or
// told, in order.
class ScriptedSubmitHost final : public SubmitHost
{
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    Info ReadInfo(const std::string&) override { return info; }
    // An empty optional, the initial value of description, stands for a user who cancelled the
    // question.
    std::optional<std::string> AskDescription(const std::string& name) override
    {
        asked.push_back(name);
        return description;
    }
    CProgressSink* ProgressFor(const std::string& caption, const std::string&) override
    {
        captions.push_back(caption);
        // No progress display is supplied, so the submission has to work with a null sink.
        return nullptr;
    }

    Info info{"Super Kart", "Cup 1", "All gold"};
    std::optional<std::string> description;
    std::vector<std::string> messages;
    std::vector<std::string> asked;
    std::vector<std::string> captions;
};

class SubmissionTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        // The account has to be in place before SignIn. If signing in fails, the ASSERT in SetUp
        // makes gtest skip the test body, so Submit never uses a link that was not set up.
        UseAccount(EMAIL, PASSWORD);
        ASSERT_TRUE(m_session->SignIn(true));
        m_file = m_dir / "cup1.qdw";
        testsupport::WriteFile(m_file, "container bytes");
    }
    // Builds a new CSaveSubmission for each call, while the host and its records last for the
    // whole test.
    bool Submit(const std::string& path)
    {
        CSaveSubmission s(m_sub, ShippedTexts());
        s.m_nick = "Nick";
        s.m_countryCode = "UK";
        s.m_platform = "Wii";
        s.m_lang = "gb_EN";
        s.m_extension = ".qdw";
        return s.SubmitPcSave(*m_session->Link(), path);
    }

    ScriptedSubmitHost m_sub;
    std::filesystem::path m_file;
};

TEST_F(SubmissionTest, TheServerTakesTheSaveWithItsDocument)
{
    ASSERT_TRUE(Submit(m_file.string()));
    const std::vector<fakes::DbSubmission> taken = m_server.Submissions();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].data, std::vector<uint8_t>({'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r', ' ', 'b', 'y',
                                                   't', 'e', 's'}));
    EXPECT_NE(taken[0].document.find("<title>Super Kart</title>"), std::string::npos);
    EXPECT_NE(taken[0].document.find("<mdname>cup1.qdw</mdname>"), std::string::npos);
    // A successful upload gives one message, the notice that it may take time, and no separate
    // word of success.
    EXPECT_EQ(m_sub.messages, std::vector<std::string>{ShippedTexts()[TextKey::PSPUploadMayTakeSomeTime]});
    EXPECT_EQ(m_sub.captions,
              std::vector<std::string>{ShippedTexts()[TextKey::UploadingSaves] + " cup1.qdw"});
    EXPECT_TRUE(m_sub.asked.empty());
}

TEST_F(SubmissionTest, EachFailureIsToldAndSendsNothing)
{
    const CTextTable& t = ShippedTexts();
    struct Case
    {
        const char* what;
        SubmitHost::Info info;
        std::optional<std::string> description;
        std::string path;
        std::string lastMessage;
        bool asked;
    };
    const std::string missing = (m_dir / "gone.qdw").string();
    // The cancelled description ends on the notice about the upload time: cancelling adds no
    // message, and the notice is given before the question is asked.
    const Case cases[] = {
        {"missing file",
         {"T", "N", "D"},
         std::nullopt,
         missing,
         t[TextKey::PSPSaveReadSubmissionFailed] + missing,
         false},
        {"no title", {"", "N", "D"}, std::nullopt, m_file.string(), t[TextKey::InvalidSubmitTitle], false},
        {"description cancelled",
         {"T", "N", ""},
         std::nullopt,
         m_file.string(),
         t[TextKey::PSPUploadMayTakeSomeTime],
         true},
        {"no name", {"T", "", "D"}, std::nullopt, m_file.string(), t[TextKey::InvalidSaveName], false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh host drops the messages and questions of the row before; otherwise the count of
        // questions would carry over.
        m_sub = ScriptedSubmitHost();
        m_sub.info = c.info;
        m_sub.description = c.description;
        EXPECT_FALSE(Submit(c.path));
        ASSERT_FALSE(m_sub.messages.empty());
        EXPECT_EQ(m_sub.messages.back(), c.lastMessage);
        EXPECT_EQ(m_sub.asked.size(), c.asked ? 1u : 0u);
    }
    // One check after the loop covers all the rows, since the server keeps what it has taken.
    EXPECT_TRUE(m_server.Submissions().empty());
}

TEST_F(SubmissionTest, EnteredDescriptionGoesOut)
{
    // An empty description is what makes the submission ask for one, and it asks with the save's
    // name, Cup 1.
    m_sub.info.description.clear();
    m_sub.description = "typed & sent";
    ASSERT_TRUE(Submit(m_file.string()));
    EXPECT_EQ(m_sub.asked, std::vector<std::string>{"Cup 1"});
    ASSERT_EQ(m_server.Submissions().size(), 1u);
    EXPECT_NE(m_server.Submissions()[0].document.find("typed &amp; sent"), std::string::npos);
}

TEST_F(SubmissionTest, ServerRefusalIsReported)
{
    m_server.FailNext(DbRequest::Submit, 3001, std::string("refused"));
    EXPECT_FALSE(Submit(m_file.string()));
    // The user is told the program's own text for a failed upload, not the server's word refused.
    EXPECT_EQ(m_sub.messages.back(), ShippedTexts()[TextKey::UploadSaveFailed]);
}

} // namespace
