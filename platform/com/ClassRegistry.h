#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/ClassInfo.h"

namespace platform::com
{

// The per-user class registry: a file that maps class ids and ProgIDs to the libraries that serve them.
// Readers see either the old or the new file; writers take a lock beside it and replace it atomically.

// "$XDG_CONFIG_HOME/Galdric/classes.ini" ($HOME/.config when XDG_CONFIG_HOME is unset or relative).
std::filesystem::path ClassRegistryPath();

// What the registry holds for one class.
struct ClassRecord
{
    CLSID clsid;
    std::string name;
    std::string progId;
    std::string versionIndependentProgId;
    std::filesystem::path inprocServer;
    std::filesystem::path localServer; // a program started for the class
    std::string threadingModel;
};

// The class's registration, or nothing when it has none (or the file cannot be read).
std::optional<ClassRecord> FindRegisteredClass(const CLSID& clsid);
// The class id a ProgID names (a version-independent one through its own CLSID entry).
std::optional<CLSID> FindRegisteredProgId(std::string_view progId);

// Registers the classes as served by `library` (an absolute path), replacing earlier registrations of
// the same class ids and ProgIDs. S_OK, E_INVALIDARG for text that cannot be stored, REGDB_E_WRITEREGDB
// when the file cannot be written (it is then left as it was).
HRESULT RegisterServerClasses(const std::filesystem::path& library, std::span<const ClassInfo> classes);
// The same for classes served by a program (an absolute path) in a process of its own.
HRESULT RegisterLocalServerClasses(const std::filesystem::path& program, std::span<const ClassInfo> classes);
// Removes the classes' class ids and ProgIDs. S_OK also when they were not registered.
HRESULT UnregisterServerClasses(std::span<const ClassInfo> classes);

} // namespace platform::com
