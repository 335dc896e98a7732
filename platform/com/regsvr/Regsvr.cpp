// regsvr: registers or unregisters the classes of a class server for this user: an in-process server
// library, or a program that serves its classes itself (it is run with "-RegServer" or "-UnregServer").
//   regsvr [-s] <library or program>      register
//   regsvr [-s] -u <library or program>   unregister
// Exit codes: 0 done, 1 bad command line, 2 library not loadable, 3 entry point missing, 4 entry failed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/UniqueFd.h"
#include "platform/process/Process.h"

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

// A program rather than a library: an ELF file that names a program interpreter.
bool IsProgram(const std::filesystem::path& path)
{
    platform::fs::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Elf64_Ehdr header{};
    if (!fd.Valid() || pread(fd.Get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr program{};
        if (pread(fd.Get(), &program, sizeof program, header.e_phoff + i * sizeof program) !=
            static_cast<ssize_t>(sizeof program))
            return false;
        if (program.p_type == PT_INTERP)
            return true;
    }
    return false;
}

int RegisterProgram(const std::filesystem::path& path, bool unregister)
{
    int error = 0;
    const platform::process::Pid pid =
        platform::process::Start(path, {unregister ? "-UnregServer" : "-RegServer"}, {}, &error);
    if (pid < 0)
    {
        Say(stderr, "regsvr: cannot start " + path.string());
        return EXIT_LOAD;
    }
    int code = -1;
    if (platform::process::Wait(pid, std::chrono::seconds(60), &code) !=
        platform::process::WaitResult::Exited)
    {
        platform::process::End(pid);
        code = -1;
    }
    if (code != 0)
    {
        Say(stderr, "regsvr: " + path.string() + " failed to " + (unregister ? "unregister" : "register"));
        return EXIT_FAILED;
    }
    Say(stdout, std::string("regsvr: ") + (unregister ? "unregistered " : "registered ") + path.string());
    return EXIT_DONE;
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
        std::fprintf(stderr, "usage: regsvr [-s] [-u] <library or program>\n");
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
    if (IsProgram(path))
        return RegisterProgram(path, unregister);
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
