#pragma once

#include <filesystem>
#include <string>

// The desktop's services for files: the program that opens a file or an address, and the user's own
// folders. Files are handed to programs as single arguments, never through a shell.
namespace platform::shell
{

enum class KnownFolder
{
    Documents,
    Music,
    Pictures,
    Videos,
    Desktop,
};

// The user's folder of that kind as the XDG user directories name it; the home folder when none is set.
std::filesystem::path GetKnownFolder(KnownFolder folder);

enum class OpenResult
{
    Opened,
    FileNotFound,
    NoAssociation, // no program is set to open files of this type
    LaunchFailed,
};

struct OpenOutcome
{
    OpenResult result = OpenResult::LaunchFailed;
    std::string program; // the chosen program's executable, when one was found
    std::string errorText;
};

// Starts the default program for the file's type on the file; does not wait for it.
OpenOutcome OpenWithDefaultProgram(const std::filesystem::path& file);

// Opens an address ("http://...", "mailto:...") with the program set for its scheme.
bool OpenAddress(const std::string& address);

} // namespace platform::shell
