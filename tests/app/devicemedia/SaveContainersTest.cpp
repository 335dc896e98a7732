/*
 * Packs saves and videos into containers, has m_copy update, restore or unpack them, and compares
 * the resulting files and the messages collected in m_host. Updated save info is read back through
 * a class object that the test creates itself, so the check does not rest on the copy code alone.
 * The texts of save info and group files are compared as whole strings.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "platform/com/Com.h"
#include "platform/xml/Document.h"
#include "tests/app/devicemedia/CopyFixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::CopyTest;
using devicemediatest::Touch;
using testsupport::ReadFile;
using testsupport::WriteFile;
using TextList = std::vector<std::string>;

TEST(SaveContainerTexts, UpdateTextEscapesEveryValue)
{
    // The blank before the first equals sign is part of the expected text; XML allows it there.
    EXPECT_EQ(CMediaCopy::BuildUpdateInfoText("T", "N", "D"),
              "<info title =\"T\" name=\"N\" description=\"D\"/>");
    EXPECT_EQ(CMediaCopy::BuildUpdateInfoText("a\"b", "<&>", ""),
              "<info title =\"a&quot;b\" name=\"&lt;&amp;&gt;\" description=\"\"/>");
}

TEST_F(CopyTest, SaveInfoWrittenIntoAContainerReadsBackUnchanged)
{
    MakeWiiSave(m_dir / "pc/RSBE", {{"data.bin", 4000}});
    // The container starts out with another title, so the values read back below can only come
    // from the update.
    WriteFile(m_dir / "pc/RSBE/_qdpinfo.dat", "<info title=\"Old\" name=\"\" description=\"\"/>");
    MakeGroup("Games", Text(TextKey::PSPSaveData));
    const fs::path container = PackSave(m_dir / "pc/RSBE", Saves() / "Games");
    struct Case
    {
        const char* name;
        std::string title, saveName, description;
    };
    const Case cases[] = {
        {"plain", "Title", "Name", "A description"},
        {"markup characters", "Zelda \"&\" <Link>", "a<b", "x > y & \"z\""},
        {"text beyond one code page", "Pokémon ポケモン", "Ünïcödé", "日本語の説明"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(m_copy.UpdateWiiSaveInfo(container.string(), c.title, c.saveName, c.description));
        // Declared before the pointer and therefore destroyed after it: the object is released
        // while the scope still stands.
        platform::com::InitScope com;
        platform::com::ComPtr<IWII> wii;
        ASSERT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
        std::string xml;
        int32_t error = -1;
        wii->GetSaveInfo(container.string(), &xml, &error);
        ASSERT_EQ(error, 0);
        platform::xml::Document doc;
        ASSERT_TRUE(doc.LoadXml(xml));
        const platform::xml::Node info = doc.SelectSingleNode("qdp/info");
        // No case expects "?", so a missing attribute fails here instead of passing for an empty
        // one.
        EXPECT_EQ(info.GetAttribute("title").value_or("?"), c.title);
        EXPECT_EQ(info.GetAttribute("name").value_or("?"), c.saveName);
        EXPECT_EQ(info.GetAttribute("description").value_or("?"), c.description);
    }
    EXPECT_TRUE(m_host.messages.empty());
}

TEST_F(CopyTest, ContainerErrorsAreShownWithTheirNumber)
{
    UseCard();
    fs::create_directories(Card('E') / "private/Wii/title");
    ShowView(TextKey::PSPSaveData);
    WriteFile(m_dir / "broken.qdw", "not a container");
    struct Case
    {
        const char* name;
        std::function<bool()> call;
        TextKey prefix;
    };
    const Case cases[] = {
        {"restore",
         [&] {
             return m_copy.RestoreWiiSave((m_dir / "broken.qdw").string(),
                                          m_media.Drives().m_currentDevice.Folder());
         },
         TextKey::PSPCommsObjectFailed},
        {"update", [&] { return m_copy.UpdateWiiSaveInfo((m_dir / "broken.qdw").string(), "t", "n", "d"); },
         TextKey::PSPInfoDatUpdateFailed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case must bring exactly one message, so those of the case before have to go first.
        m_host.messages.clear();
        c.call();
        ASSERT_EQ(m_host.messages.size(), 1u);
        const std::string& error = m_media.Info().m_lastContainerError;
        // With position 0, rfind can match only at the start, so this is a prefix test. The size
        // check after it makes sure that something follows the prefix.
        EXPECT_EQ(error.rfind(" " + Text(TextKey::PSPErrorNo), 0), 0u);
        EXPECT_GT(error.size(), (" " + Text(TextKey::PSPErrorNo)).size());
        EXPECT_EQ(m_host.messages[0], Text(c.prefix) + error);
    }
}

TEST_F(CopyTest, AVideoContainerIsUnpackedIntoTheVideoFolder)
{
    UseCard();
    Touch(m_dir / "pc/clip.mp4", "video");
    Touch(m_dir / "pc/clip.THM", "thumb");
    MakeGroup("Films", Text(TextKey::PSPVideo));
    {
        // The inner block ends the pointer and the scope before the copy starts.
        platform::com::InitScope com;
        platform::com::ComPtr<IPSP> psp;
        ASSERT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_PSP, psp));
        int32_t error = -1;
        psp->CreateVideo((m_dir / "pc/clip.mp4").string(), (Saves() / "Films").string(), 1, 0, &error);
        ASSERT_EQ(error, 0);
    }
    ShowView(TextKey::PSPVideo);
    ShowLibrary({"Films"});
    m_host.pcSelection = {PcRow("clip.VIP")};
    m_copy.CopyToDevice(false);
    // The streamed text is evaluated only when the check fails, that is when there is a message,
    // so front() is not called on an empty list.
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages.front();
    // CreateVideo was given the mp4 alone; the thumbnail beside it was packed too and comes out
    // again.
    EXPECT_EQ(Names(View("VIDEO")), (TextList{"clip.THM", "clip.mp4"}));
    EXPECT_EQ(ReadFile(View("VIDEO") + "clip.mp4"), "video");
}

TEST_F(CopyTest, GroupFilesAreWrittenOrReported)
{
    MakeGroup("G", "");
    EXPECT_TRUE(m_copy.WriteSfiFile((Saves() / "G").string(), "G", Text(TextKey::PSPMusic)));
    EXPECT_EQ(ReadFile(Saves() / "G/G.sfi"), Text(TextKey::PSPMusic));
    EXPECT_TRUE(m_host.messages.empty());
    // The result is true even for a missing folder: the failure shows in the message alone.
    EXPECT_TRUE(m_copy.WriteSfiFile((m_dir / "missing").string(), "G", Text(TextKey::PSPMusic)));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPSFIFileFailed)});
}

} // namespace
