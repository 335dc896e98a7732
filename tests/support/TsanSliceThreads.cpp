// Built into every test of the ThreadSanitizer build only (tests/CMakeLists.txt).
//
// FFmpeg's slice threads (libavutil's slice-thread pool, used by the codecs for slices of one frame) end a
// job by counting it down with an atomic of their own; only the thread that finishes last takes the lock
// that the waiting caller takes. The sanitizer sees neither the atomic nor the order, so every other
// thread's writes into the frame look unguarded against the caller's use of the frame once the call
// returns. These stand-ins for the pool's calls tell the sanitizer that order: each job releases the pool
// when it ends, and the caller acquires it when its call returns, as the pool itself guarantees.

#include "tests/support/TsanStandIn.h"

#include <map>
#include <mutex>

#include <sanitizer/tsan_interface.h>

namespace
{

using Worker = void (*)(void* priv, int job, int thread, int jobs, int threads);
using MainJob = void (*)(void* priv);

// What the pool was made with; the pool gets this instead, and its jobs come here first.
struct Pool
{
    void* priv;
    Worker worker;
    MainJob main;
};

std::mutex s_poolsLock;
std::map<void*, Pool*> s_pools; // by the library's pool handle

void RunJob(void* pool, int job, int thread, int jobs, int threads)
{
    Pool* p = static_cast<Pool*>(pool);
    p->worker(p->priv, job, thread, jobs, threads);
    __tsan_release(p);
}

void RunMainJob(void* pool)
{
    Pool* p = static_cast<Pool*>(pool);
    p->main(p->priv);
}

Pool* Find(void* handle)
{
    std::lock_guard lock(s_poolsLock);
    const auto it = s_pools.find(handle);
    return it == s_pools.end() ? nullptr : it->second;
}

} // namespace

extern "C" int avpriv_slicethread_create(void** handle, void* priv, Worker worker, MainJob main, int threads)
{
    static const auto real =
        testsupport::RealFunction<int (*)(void**, void*, Worker, MainJob, int)>("avpriv_slicethread_create");
    Pool* pool = new Pool{priv, worker, main};
    // Without a main job the pool starts one thread more: the stand-in keeps that choice.
    const int result = real(handle, pool, RunJob, main ? RunMainJob : nullptr, threads);
    if (result < 0 || !*handle)
    {
        delete pool;
        return result;
    }
    std::lock_guard lock(s_poolsLock);
    s_pools[*handle] = pool;
    return result;
}

extern "C" void avpriv_slicethread_execute(void* handle, int jobs, int executeMain)
{
    static const auto real =
        testsupport::RealFunction<void (*)(void*, int, int)>("avpriv_slicethread_execute");
    real(handle, jobs, executeMain);
    if (Pool* pool = Find(handle))
        __tsan_acquire(pool);
}

extern "C" void avpriv_slicethread_free(void** handle)
{
    static const auto real = testsupport::RealFunction<void (*)(void**)>("avpriv_slicethread_free");
    Pool* pool = nullptr;
    if (handle && *handle)
    {
        std::lock_guard lock(s_poolsLock);
        if (const auto it = s_pools.find(*handle); it != s_pools.end())
        {
            pool = it->second;
            s_pools.erase(it);
        }
    }
    real(handle);
    delete pool;
}
