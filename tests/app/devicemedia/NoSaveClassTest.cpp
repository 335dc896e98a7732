/*
 * Checks the save library when the class registry is looked for in a new folder: containers are
 * then listed under their file names, reading or creating save info gives -1, and nothing is
 * reported. The folder is set by a static initializer, before the tests run.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/app/devicemedia/Fixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::MediaTest;
using devicemediatest::Touch;

// A class registry that names no console save class.
const bool s_emptyRegistry = []
{
    // Static, so that the folder object lives on after the lambda returns.
    static testsupport::TempDir configHome;
    setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
    return true;
}();

using NoSaveClass = MediaTest;

TEST_F(NoSaveClass, ContainersAreListedUnderTheirFileNamesWithoutAMessage)
{
    MakeGroup("Saves", "SAVEDATA");
    Touch(Saves() / "Saves" / "RSBE.qdw", "container bytes");
    ASSERT_TRUE(m_media.ScanSaveLibrary(true));
    ASSERT_TRUE(m_media.TogglePCGroup("Saves"));
    m_media.ClearRows(ListKind::PC);
    m_media.InsertPCRows();
    EXPECT_EQ((std::vector<std::string>{"Saves", "RSBE.qdw"}), RowTexts(ListKind::PC));
    EXPECT_TRUE(m_host.messages.empty());
    EXPECT_EQ(-1, m_media.GetWiiSaveInfo((Saves() / "Saves" / "RSBE.qdw").string()));

    const fs::path save = Card('E') / "private/wii/title/RSBE";
    fs::create_directories(save);
    EXPECT_EQ(-1, m_media.CreateWiiSaveInfo(save.string()));
    EXPECT_FALSE(fs::exists(save / "_qdpinfo.dat"));
    EXPECT_TRUE(m_host.messages.empty());
}

} // namespace
