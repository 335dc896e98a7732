/*
 * Drives the library's three save classes through the class layer, from registration to finished
 * files. A private settings folder is put in place during static initialisation, the suite then
 * runs the library's register entry once, and the tests look the classes up and create them by
 * class id or program id. Calls on the objects answer twice, with an HRESULT and with an error
 * number written through the last pointer. The registration is shared by the whole suite, so a
 * test that takes it away has to put it back.
 */
#include "GdrDbClientApp/containers/SaveClasses.h"

#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/ServerEntries.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace platform::com;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{

// The class registry and the settings live in this test's own folder. The test links no XML layer of its
// own: the library's is the only one in the process, as in the program.
const bool s_privateConfig = []
{
    // Static, so the folder object lives on until the process ends; a plain local would be
    // destroyed when the lambda returns, before a test has run.
    static TempDir configHome;
    // The 1 overwrites a value inherited from the user's environment, which would otherwise stay
    // in force.
    setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
    return true;
}();

// Runs one of the library's registration entries as the registration tool does. The library stays
// loaded, as the class layer keeps every server library it loads.
HRESULT RunEntry(const char* entry)
{
    // RTLD_NOW resolves the library's functions here, so an unresolved one shows as a null handle
    // and E_FAIL, not as a crash in a later call.
    void* library = dlopen(GDRDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return E_FAIL;
    const auto run = reinterpret_cast<RegisterEntry>(dlsym(library, entry));
    // dlsym gives null for a name the library does not export; that becomes E_FAIL instead of a
    // call through a null pointer.
    return run ? run() : E_FAIL;
}

class SaveClasses : public ::testing::Test
{
protected:
    // Runs once, before the first fixture object exists, so the entry is called while no m_com is
    // alive.
    static void SetUpTestSuite() { ASSERT_EQ(S_OK, RunEntry(REGISTER_ENTRY)); }

    InitScope m_com;
    TempDir m_dir;
};

TEST_F(SaveClasses, RegistrationNamesEveryClass)
{
    struct Case
    {
        const char* name;
        CLSID clsid;
        const char* text;
        const char* progId;
        const char* versionIndependent;
    };
    const Case cases[] = {
        {"PSP", CLSID_PSP, "PSP Class", "GdrDbClientApp.PSP.1", "GdrDbClientApp.PSP"},
        {"PS3", CLSID_PS3, "PS3 Class", "GdrDbClientApp.PS3.1", "GdrDbClientApp.PS3"},
        {"WII", CLSID_WII, "WII Class", "GdrDbClientApp.WII.1", "GdrDbClientApp.WII"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto record = FindRegisteredClass(c.clsid);
        // ASSERT, because the lines below dereference the record.
        ASSERT_TRUE(record);
        EXPECT_EQ(c.text, record->name);
        EXPECT_EQ(c.progId, record->progId);
        EXPECT_EQ(c.versionIndependent, record->versionIndependentProgId);
        EXPECT_EQ("Apartment", record->threadingModel);
        // Compares file names only, so the folder may be spelled differently in the registry.
        EXPECT_EQ(fs::path(GDRDB_LIBRARY_PATH).filename(), record->inprocServer.filename());
        EXPECT_EQ(c.clsid, FindRegisteredProgId(c.versionIndependent));
        EXPECT_EQ(c.clsid, FindRegisteredProgId(c.progId));
    }
}

// Takes one folder through describe, pack, edit, read back and restore. The steps depend on each
// other: the later ones work on the container that CreateSave writes.
TEST_F(SaveClasses, WiiSaveRoundTripByClassId)
{
    ComPtr<IWII> wii;
    ASSERT_EQ(S_OK, CreateInstance(CLSID_WII, wii));
    fs::create_directories(m_dir / "RSPE01");
    WriteFile(m_dir / "RSPE01" / "data.bin", std::string(5000, 'w'));
    fs::create_directories(m_dir / "lib");

    // Starts off zero, so the first check for 0 cannot pass on an untouched variable.
    int32_t err = -1;
    EXPECT_EQ(E_POINTER,
              wii->CreateXMLInfo((m_dir / "RSPE01").string(), nullptr, &err)); // no place for the text
    std::string xml;
    EXPECT_EQ(S_OK, wii->CreateXMLInfo((m_dir / "RSPE01").string(), &xml, &err));
    EXPECT_EQ(0, err);
    EXPECT_NE(std::string::npos, xml.find("WII_GAME"));
    EXPECT_EQ(S_OK, wii->CreateSave((m_dir / "RSPE01").string(), (m_dir / "lib").string(), 0, 0, &err));
    ASSERT_EQ(0, err);
    ASSERT_TRUE(fs::exists(m_dir / "lib" / "RSPE01.QDW"));
    EXPECT_EQ(S_OK, wii->UpdateSaveInfo((m_dir / "lib" / "RSPE01.QDW").string(),
                                        "<info title=\"Edited\" name=\"n\" description=\"d\"/>", &err));
    EXPECT_EQ(0, err);
    // Emptied so that the search below cannot match text left from CreateXMLInfo.
    xml.clear();
    EXPECT_EQ(S_OK, wii->GetSaveInfo((m_dir / "lib" / "RSPE01.QDW").string(), &xml, &err));
    EXPECT_EQ(0, err);
    EXPECT_NE(std::string::npos, xml.find("<info title=\"Edited\""));

    fs::create_directories(m_dir / "card");
    EXPECT_EQ(S_OK, wii->RestoreSave((m_dir / "lib" / "RSPE01.QDW").string(), (m_dir / "card").string(), 0, 1,
                                     &err));
    EXPECT_EQ(0, err);
    // The restore makes a folder named after the save below the target: RSPE01.QDW restored to
    // card gives card/RSPE01/data.bin.
    EXPECT_EQ(std::string(5000, 'w'), ReadFile(m_dir / "card" / "RSPE01" / "data.bin"));

    // A failed call leaves the output text alone and still answers S_OK.
    xml = "kept";
    EXPECT_EQ(S_OK, wii->GetSaveInfo((m_dir / "nothing").string(), &xml, &err));
    EXPECT_EQ(4, err);
    EXPECT_EQ("kept", xml);
    // Without a place for the error code the call still runs.
    EXPECT_EQ(S_OK, wii->RestoreSave((m_dir / "lib" / "RSPE01.QDW").string(), (m_dir / "card").string(), 1, 1,
                                     nullptr));
}

TEST_F(SaveClasses, PspAndPs3ByProgId)
{
    ComPtr<IPS3> ps3;
    ASSERT_EQ(S_OK, CreateInstance("GdrDbClientApp.PS3", ps3));
    ComPtr<IPSP> psp;
    ASSERT_EQ(S_OK, CreateInstance("GdrDbClientApp.PSP.1", psp));
    ComPtr<IWII> notWii;
    EXPECT_EQ(E_NOINTERFACE, psp.As(notWii));

    fs::create_directories(m_dir / "BLUS00001");
    WriteFile(m_dir / "BLUS00001" / "SYS-DATA", "ps3 save");
    int32_t err = -1;
    EXPECT_EQ(S_OK, ps3->CreateSave((m_dir / "BLUS00001").string(), m_dir.Path().string(), 0, 1, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ("QD301", ReadFile(m_dir / "BLUS00001.QD3").substr(0, 5));
    // The PSP class refuses the PS3 container.
    std::string xml;
    // The refusal shows only in the error number; the HRESULT stays S_OK.
    EXPECT_EQ(S_OK, psp->GetSaveInfo((m_dir / "BLUS00001.QD3").string(), &xml, &err));
    EXPECT_EQ(16, err);

    WriteFile(m_dir / "movie.mp4", "video bytes");
    EXPECT_EQ(S_OK, psp->CreateVideo((m_dir / "movie.mp4").string(), m_dir.Path().string(), 0, 0, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ("QDP01", ReadFile(m_dir / "movie.VIP").substr(0, 5));
    EXPECT_EQ(E_FAIL,
              psp->CreateVideo("movie", m_dir.Path().string(), 0, 0, &err)); // no folder, no extension
}

TEST_F(SaveClasses, UnregisteredClassesAreNotCreated)
{
    ASSERT_EQ(S_OK, RunEntry(UNREGISTER_ENTRY));
    EXPECT_FALSE(FindRegisteredClass(CLSID_PS3));
    ComPtr<IPS3> ps3;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateInstance("GdrDbClientApp.PS3", ps3));
    // Set-up of the suite does not run again, so without this a test that runs later would find no
    // classes. The checks before it are EXPECT, which lets a failed one still reach this line.
    ASSERT_EQ(S_OK, RunEntry(REGISTER_ENTRY));
    EXPECT_EQ(S_OK, CreateInstance("GdrDbClientApp.PS3", ps3));
}

} // namespace
