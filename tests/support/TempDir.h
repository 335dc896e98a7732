#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport
{

// A fresh folder for one test, removed with everything in it when the test ends.
class TempDir final
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// "/dev/shm", for tests that need a second file system, when it exists, a test may write there and it is not
// the file system of `folder`; otherwise empty, with the reason in `why` (for GTEST_SKIP).
std::optional<std::filesystem::path> OtherFileSystemFolder(const std::filesystem::path& folder,
                                                           std::string& why);

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

} // namespace testsupport
