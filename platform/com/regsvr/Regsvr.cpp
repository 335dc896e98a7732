// regsvr: registers or unregisters the classes of an in-process class server library for this user.
//   regsvr [-s] <library>      register
//   regsvr [-s] -u <library>   unregister
// Exit codes: 0 done, 1 bad command line, 2 library not loadable, 3 entry point missing, 4 entry failed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <dlfcn.h>

#include "platform/com/Result.h"
#include "platform/com/ServerEntries.h"

namespace
{

enum Exit
{
    EXIT_DONE = 0,
    EXIT_USAGE = 1,
    EXIT_LOAD = 2,
    EXIT_ENTRY = 3,
    EXIT_FAILED = 4,
};

bool s_silent = false;

void Say(FILE* stream, const std::string& line)
{
    if (!s_silent)
        std::fprintf(stream, "%s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    using namespace platform::com;
    bool unregister = false;
    bool usable = true;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "-u")
            unregister = true;
        else if (arg == "-s")
            s_silent = true;
        else if (!library && !arg.empty() && arg[0] != '-')
            library = argv[i];
        else
            usable = false;
    }
    if (!usable || !library)
    {
        std::fprintf(stderr, "usage: regsvr [-s] [-u] <library>\n");
        return EXIT_USAGE;
    }

    // An absolute path: the registration records where the library is, and dlopen must not search.
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(library, ec);
    if (ec)
    {
        Say(stderr, std::string("regsvr: ") + library + ": " + ec.message());
        return EXIT_LOAD;
    }
    // Kept mapped to the end: the libraries it pulls in may hold state until the process exits.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
    {
        const char* why = dlerror();
        Say(stderr, "regsvr: cannot load " + path.string() + ": " + (why ? why : "unknown error"));
        return EXIT_LOAD;
    }
    const char* entryName = unregister ? FULL_UNREGISTER_ENTRY : FULL_REGISTER_ENTRY;
    auto entry = reinterpret_cast<RegisterEntry>(dlsym(handle, entryName));
    if (!entry)
    {
        entryName = unregister ? UNREGISTER_ENTRY : REGISTER_ENTRY;
        entry = reinterpret_cast<RegisterEntry>(dlsym(handle, entryName));
    }
    if (!entry)
    {
        Say(stderr, "regsvr: " + path.string() + " has no entry point " + entryName);
        dlclose(handle);
        return EXIT_ENTRY;
    }
    const HRESULT hr = entry();
    dlclose(handle);
    if (FAILED(hr))
    {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        Say(stderr, "regsvr: " + std::string(entryName) + " in " + path.string() + " failed with " + code);
        return EXIT_FAILED;
    }
    Say(stdout, std::string("regsvr: ") + (unregister ? "unregistered " : "registered ") + path.string());
    return EXIT_DONE;
}
