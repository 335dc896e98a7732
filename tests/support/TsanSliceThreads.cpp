// Built into every test of the ThreadSanitizer build only (tests/CMakeLists.txt).
//
// FFmpeg's slice threads (libavutil's slice-thread pool, used by the codecs for slices of one frame) end a
// job by counting it down with an atomic of their own; only the thread that finishes last takes the lock
// that the waiting caller takes. The sanitizer sees neither the atomic nor the order, so every other
// thread's writes into the frame look unguarded against the caller's use of the frame once the call
// returns. These stand-ins for the pool's calls tell the sanitizer that order: each job releases the pool
// when it ends, and the caller acquires it when its call returns, as the pool itself guarantees.
//
// They add no order of their own between callers of different pools: the table that finds a pool's record
// is read and written with relaxed atomics only, which the sanitizer counts as no synchronisation, and the
// library's functions are looked up at load time.

#include "tests/support/TsanStandIn.h"

#include <atomic>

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

// A pool's handle and record. A handle reaches another thread only through its creator's own hand-over,
// which orders the slot's writes before that thread's lookup wherever the order matters.
struct Slot
{
    std::atomic<void*> handle{nullptr};
    std::atomic<Pool*> pool{nullptr};
};

constexpr int SLOTS = 4096;
Slot s_slots[SLOTS];
// One past the highest slot ever taken: lookups search no further.
std::atomic<int> s_end{0};
// Marks a slot taken while its record is stored.
char s_taking;

bool Remember(void* handle, Pool* pool)
{
    for (int i = 0; i < SLOTS; ++i)
    {
        Slot& slot = s_slots[i];
        void* expected = nullptr;
        if (!slot.handle.compare_exchange_strong(expected, &s_taking, std::memory_order_relaxed))
            continue;
        slot.pool.store(pool, std::memory_order_relaxed);
        slot.handle.store(handle, std::memory_order_relaxed);
        int end = s_end.load(std::memory_order_relaxed);
        while (end < i + 1 && !s_end.compare_exchange_weak(end, i + 1, std::memory_order_relaxed))
        {
        }
        return true;
    }
    return false;
}

Slot* Find(void* handle)
{
    const int end = s_end.load(std::memory_order_relaxed);
    for (int i = 0; i < end; ++i)
    {
        if (s_slots[i].handle.load(std::memory_order_relaxed) == handle)
            return &s_slots[i];
    }
    return nullptr;
}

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

using testsupport::RealFunction;

constinit RealFunction<int (*)(void**, void*, Worker, MainJob, int)> s_create("avpriv_slicethread_create");
constinit RealFunction<void (*)(void*, int, int)> s_execute("avpriv_slicethread_execute");
constinit RealFunction<void (*)(void**)> s_free("avpriv_slicethread_free");
[[maybe_unused]] const bool s_resolved = testsupport::ResolveAtLoad(s_create, s_execute, s_free);

} // namespace

extern "C" int avpriv_slicethread_create(void** handle, void* priv, Worker worker, MainJob main, int threads)
{
    Pool* pool = new Pool{priv, worker, main};
    // Without a main job the pool starts one thread more: the stand-in keeps that choice.
    const int result = s_create(handle, pool, RunJob, main ? RunMainJob : nullptr, threads);
    if (result < 0 || !*handle)
    {
        delete pool;
        return result;
    }
    if (!Remember(*handle, pool))
    {
        // No room to find the record again: the pool runs as the library made it, without the order.
        s_free(handle);
        delete pool;
        return s_create(handle, priv, worker, main, threads);
    }
    return result;
}

extern "C" void avpriv_slicethread_execute(void* handle, int jobs, int executeMain)
{
    s_execute(handle, jobs, executeMain);
    if (Slot* slot = Find(handle))
        __tsan_acquire(slot->pool.load(std::memory_order_relaxed));
}

extern "C" void avpriv_slicethread_free(void** handle)
{
    Pool* pool = nullptr;
    if (handle && *handle)
    {
        if (Slot* slot = Find(*handle))
        {
            pool = slot->pool.exchange(nullptr, std::memory_order_relaxed);
            slot->handle.store(nullptr, std::memory_order_relaxed);
        }
    }
    s_free(handle);
    delete pool;
}
