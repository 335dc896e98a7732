#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "app/ui/TextTable.h"
#include "platform/com/Com.h"
#include "platform/com/ServerEntries.h"
#include "tests/support/TempDir.h"

// A save container in the running program's library, made by the real console save classes. The target
// defines GDRDB_LIBRARY_PATH, the client library that holds those classes.

// Registers the database-client library's classes in the current per-user class registry.
inline void RegisterClientLibrary()
{
    static void* library = dlopen(GDRDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    const auto run =
        reinterpret_cast<platform::com::RegisterEntry>(dlsym(library, platform::com::REGISTER_ENTRY));
    ASSERT_NE(nullptr, run);
    ASSERT_EQ(platform::com::S_OK, run());
}

// A Wii save folder packed into a container by the real class; its bytes.
inline std::string PackedWiiSave(const std::filesystem::path& work)
{
    const std::filesystem::path folder = work / "KartSave";
    std::filesystem::create_directories(folder);
    testsupport::WriteFile(folder / "data.bin", std::string(3000, 'k'));
    testsupport::WriteFile(folder / "banner.bin", "banner");
    platform::com::InitScope com;
    platform::com::ComPtr<IWII> wii;
    EXPECT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
    int32_t error = -1;
    wii->CreateSave(folder.string(), work.string(), 1, 0, &error);
    EXPECT_EQ(error, 0);
    return testsupport::ReadFile(work / "KartSave.QDW");
}

// A container in the library's saves group, with its title, name and description; the group's folder.
inline std::filesystem::path PutLibrarySave(const CTextTable& texts, const std::filesystem::path& data,
                                            const std::filesystem::path& work)
{
    const std::filesystem::path group = data / "Saves" / texts[TextKey::PSPMyStowbin];
    std::filesystem::create_directories(group);
    testsupport::WriteFile(group / (texts[TextKey::PSPMyStowbin] + ".sfi"), texts[TextKey::PSPSaveData]);
    testsupport::WriteFile(group / "KartSave.qdw", PackedWiiSave(work));
    platform::com::InitScope com;
    platform::com::ComPtr<IWII> wii;
    EXPECT_EQ(platform::com::S_OK, platform::com::CreateInstance(CLSID_WII, wii));
    int32_t error = -1;
    wii->UpdateSaveInfo((group / "KartSave.qdw").string(),
                        "<info title=\"Super Kart\" name=\"Cup 1\" description=\"All gold\"/>", &error);
    EXPECT_EQ(error, 0);
    return group;
}
