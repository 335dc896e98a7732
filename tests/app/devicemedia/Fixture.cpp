/*
 * Supplies the shared setting for the device media tests: the shipped texts, the registered save
 * classes, and a fixture with card folders in a temporary directory. The fixture's constructor
 * makes the folders, declares them as drives and then loads the kind texts and default groups, so
 * a test starts with a ready m_media. MakeDevice and MakeGroup add content on disk, and RowTexts
 * reads back what a list shows.
 */
#include "tests/app/devicemedia/Fixture.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <dlfcn.h>

#include "platform/com/ServerEntries.h"
#include "platform/xml/Document.h"

namespace devicemediatest
{

namespace fs = std::filesystem;

std::shared_ptr<const CTextTable> ShippedTexts()
{
    // Built on the first call and shared by later ones as a const table. If loading throws, the
    // static stays unset and the next call tries again.
    static const std::shared_ptr<const CTextTable> texts = []
    {
        auto table = std::make_shared<CTextTable>();
        platform::xml::Document doc;
        if (!doc.Load(fs::path(GALDRIC_SOURCE_DIR) / "data" / "Language.xml"))
            throw std::runtime_error("the shipped language file cannot be read");
        const platform::xml::Node english = doc.SelectSingleNode("/Languages/Language[@id='EN']");
        if (!english || !FillTextTable(english, *table))
            throw std::runtime_error("the shipped language file lacks a text");
        return table;
    }();
    return texts;
}

void RegisterSaveClasses()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       static testsupport::TempDir configHome;
                       // Set before the library is loaded and run, so that registration writes
                       // under the temporary folder and not the user's own configuration. The
                       // folder is static to last until the process ends.
                       setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
                       void* library = dlopen(GDRDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
                       ASSERT_NE(nullptr, library) << dlerror();
                       const auto run = reinterpret_cast<platform::com::RegisterEntry>(
                           dlsym(library, platform::com::REGISTER_ENTRY));
                       ASSERT_NE(nullptr, run);
                       ASSERT_EQ(platform::com::S_OK, run());
                   });
}

void Touch(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    testsupport::WriteFile(path, bytes);
}

// m_media is built from m_data and m_data from m_dir, so the class must declare them in that
// order.
MediaTest::MediaTest() : m_data(m_dir / "data"), m_media(m_host, DeviceProfile{m_data})
{
    fs::create_directories(Saves());
    for (char letter : {'E', 'F', 'G'})
        fs::create_directories(Card(letter));
    // Two removable drives and a fixed one, so that tests can tell how each sort is treated.
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{
        {Card('E'), platform::fs::DriveKind::Removable},
        {Card('F'), platform::fs::DriveKind::Removable},
        {Card('G'), platform::fs::DriveKind::Fixed},
    });
    m_media.LoadKindTexts(fs::path(GALDRIC_SOURCE_DIR) / "data" / "Language.xml");
    m_media.SetDefaultGroups({Text(TextKey::PSPMyStowbin), Text(TextKey::PSPMyMusic),
                              Text(TextKey::PSPMyPhotos), Text(TextKey::PSPMyVideos)},
                             {Text(TextKey::PSPSaveData), Text(TextKey::PSPMusic), Text(TextKey::PSPPhoto),
                              Text(TextKey::PSPVideo)});
}

MediaTest::~MediaTest()
{
    // The roots are global and point into a folder that goes away with the fixture.
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{});
}

void MediaTest::MakeDevice(char letter, std::initializer_list<const char*> folders)
{
    fs::create_directories(DeviceFolder(letter));
    // The name is appended as plain text, so DeviceFolder has to end with a separator.
    for (const char* folder : folders)
        fs::create_directories(DeviceFolder(letter) + folder);
}

// A group is a folder holding an .sfi file of the same name. The type is written byte for byte,
// without the conversion that WriteSfiFile makes.
void MediaTest::MakeGroup(const std::string& name, const std::string& type)
{
    fs::create_directories(Saves() / name);
    testsupport::WriteFile(Saves() / name / (name + ".sfi"), type);
}

std::vector<std::string> MediaTest::RowTexts(ListKind list) const
{
    std::vector<std::string> texts;
    for (const ListRow& row : list == ListKind::PC ? m_media.Library().m_rows : m_media.Device().m_rows)
        texts.push_back(row.text);
    return texts;
}

} // namespace devicemediatest
