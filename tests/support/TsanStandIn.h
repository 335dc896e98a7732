#pragma once

// What the ThreadSanitizer build's stand-ins for library calls share (TsanGlibFrames.cpp, TsanGioFrames.cpp,
// TsanSliceThreads.cpp): each is exported from the test program and passes the call on to the library.

#include <dlfcn.h>

namespace testsupport
{

// The library's own function behind a stand-in of the same name.
template <typename Fn> Fn RealFunction(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Placed after the call a stand-in passes on: the stand-in's frame stays on the stack while the library's
// function runs (no tail call).
inline void KeepFrame()
{
    asm volatile("" ::: "memory");
}

} // namespace testsupport
