/*
 * Sets up what the copy tests run against: a library on the PC, a card that is a folder tree, and
 * the copy operations joined to both, with scripted hosts answering in place of dialogs. A test
 * makes card E current, shows one of its folders, shows the library, looks rows up by their text
 * and hands the indexes to the host as a selection. Afterwards folders and containers are read
 * back from disk. SmallCard adds a card with a real size limit where the process may mount one.
 */
#include "tests/app/devicemedia/CopyFixture.h"

#include <algorithm>

#include <sched.h>
#include <sys/mount.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "platform/com/Com.h"
#include "platform/xml/Document.h"

namespace devicemediatest
{

namespace fs = std::filesystem;

CopyTest::CopyTest() : m_copy(m_media, m_host, m_copyHost)
{
    RegisterSaveClasses();
    // Names and types are parallel lists: index i gives one default group its name and its kind.
    for (size_t i = 0; i < m_media.Library().m_defaultGroupNames.size(); ++i)
        MakeGroup(m_media.Library().m_defaultGroupNames[i], m_media.Library().m_defaultGroupTypes[i]);
}

void CopyTest::UseCard()
{
    MakeDevice('E');
    m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
    m_media.SelectCurrentDevice();
}

void CopyTest::ShowView(TextKey kind)
{
    const fs::path file = m_dir / "view.sfi";
    testsupport::WriteFile(file, Text(kind));
    m_media.ShowDeviceFolderForType(file.string());
}

void CopyTest::ShowLibrary(std::initializer_list<std::string> openGroups)
{
    m_media.ScanSaveLibrary(false);
    for (const std::string& group : openGroups)
        m_media.TogglePCGroup(group);
    m_media.ClearRows(ListKind::PC);
    m_media.InsertPCRows();
}

int CopyTest::PcRow(const std::string& text) const
{
    const auto& rows = m_media.Library().m_rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text == text)
            return static_cast<int>(i);
    ADD_FAILURE() << "no PC row " << text;
    return -1;
}

// The first match wins. A missing text gives -1, which a drop also uses for empty space, so the
// recorded failure is what tells the two apart.
int CopyTest::DeviceRow(const std::string& text) const
{
    const auto& rows = m_media.Device().m_rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text == text)
            return static_cast<int>(i);
    ADD_FAILURE() << "no device row " << text;
    return -1;
}

std::string CopyTest::View(const std::string& folder) const
{
    return DeviceFolder('E') + folder + "/";
}

std::vector<std::string> CopyTest::Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec and the loop body never runs; an error midway ends the loop with
    // the names read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void CopyTest::MakeWiiSave(const fs::path& folder,
                           std::initializer_list<std::pair<const char*, size_t>> files)
{
    fs::create_directories(folder);
    // The letter follows from the size: 3000 % 26 is 10 and gives 'k', 70000 % 26 is 8 and gives
    // 'i', so two files of a save can be told apart by content.
    for (const auto& [name, size] : files)
        testsupport::WriteFile(folder / name, Bytes(size, static_cast<char>('a' + size % 26)));
}

fs::path CopyTest::PackSave(const fs::path& folder, const fs::path& group)
{
    platform::com::InitScope com;
    platform::com::ComPtr<IWII> wii;
    EXPECT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
    // Starts as a failure, so a call that never writes it cannot pass the check.
    int32_t error = -1;
    wii->CreateSave(folder.string(), group.string(), 1, 0, &error);
    EXPECT_EQ(0, error);
    return group / (folder.filename().string() + ".QDW");
}

namespace
{

// The names and sizes of the files a container lists.
std::vector<std::pair<std::string, std::string>> ListedFiles(const fs::path& container)
{
    platform::com::InitScope com;
    platform::com::ComPtr<IWII> wii;
    EXPECT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
    std::string xml;
    int32_t error = -1;
    wii->GetSaveInfo(container.string(), &xml, &error);
    std::vector<std::pair<std::string, std::string>> files;
    platform::xml::Document doc;
    if (error != 0 || !doc.LoadXml(xml))
        return files;
    for (const auto& file : doc.SelectNodes("/qdp/files/file"))
        files.emplace_back(file.GetAttribute("name").value_or(""), file.GetAttribute("size").value_or(""));
    return files;
}

} // namespace

std::vector<std::string> CopyTest::ContainerFiles(const fs::path& container)
{
    std::vector<std::string> names;
    for (const auto& [name, size] : ListedFiles(container))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string CopyTest::ContainerFileSize(const fs::path& container, const std::string& name)
{
    for (const auto& [listed, size] : ListedFiles(container))
        if (listed == name)
            return size;
    return {};
}

SmallCard::SmallCard(const fs::path& folder, size_t bytes) : m_folder(folder)
{
    // The mounts live in a namespace of this process only, so none outlives it.
    static const bool s_private =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // The static is decided once per process: if the namespace was refused, later cards stay
    // unmounted too and their tests can skip.
    if (!s_private)
        return;
    const std::string options = "size=" + std::to_string(bytes);
    m_mounted = ::mount("galdric-card", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallCard::~SmallCard()
{
    // MNT_DETACH takes the mount out of the tree even while a file on it is still open.
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

std::string Bytes(size_t size, char fill)
{
    return std::string(size, fill);
}

} // namespace devicemediatest
