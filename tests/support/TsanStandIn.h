#pragma once

// What the ThreadSanitizer build's stand-ins for library calls share (TsanGlibFrames.cpp, TsanGioFrames.cpp,
// TsanSliceThreads.cpp): each is exported from the test program and passes the call on to the library.

#include <dlfcn.h>

namespace testsupport
{

// The library's own function behind a stand-in of the same name. It is looked up while the program loads,
// before any thread runs (ResolveAtLoad): a lookup on first use, behind the guard of a local static, would
// order the first caller before every later caller on every thread, an order the library does not have and
// that would hide a race between them. A call that comes in before the program's own initialisation (from a
// library's constructor) looks the function up there and then.
template <typename Fn> class RealFunction final
{
public:
    constexpr explicit RealFunction(const char* name) : m_name(name) {}

    template <typename... Args> auto operator()(Args... args) const
    {
        const Fn fn = m_fn ? m_fn : Lookup();
        return fn(args...);
    }

    void Resolve() { m_fn = Lookup(); }

private:
    Fn Lookup() const { return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, m_name)); }

    const char* m_name;
    Fn m_fn = nullptr;
};

// Resolves a file's stand-ins; its result initialises a namespace-scope constant, so it runs at load time.
template <typename... Fns> bool ResolveAtLoad(Fns&... fns)
{
    (fns.Resolve(), ...);
    return true;
}

// Placed after the call a stand-in passes on: the stand-in's frame stays on the stack while the library's
// function runs (no tail call).
inline void KeepFrame()
{
    asm volatile("" ::: "memory");
}

} // namespace testsupport
