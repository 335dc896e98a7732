// Built into the window tests of the ThreadSanitizer build only (tests/CMakeLists.txt).
//
// The sanitizer's stacks hold only the frames of instrumented code, plus the one library frame that called
// the intercepted function (free, close, write). A WebKit run loop that ends on another thread than the one
// that made it (its last reference is dropped there) unrefs its GLib main context, loop and sources there:
// GLib frees what the other thread allocated and wakes or closes that thread's wake-up descriptor, ordered by
// GLib's and WebKit's own locks; a task or timer handed to another thread's run loop wakes it the same way.
// The report then shows GLib's internal frame straight above our own frames, and nothing tells it from a
// race of ours. These instrumented stand-ins for the GLib calls with which WebKit's run loops wake and end
// put the caller's frame into the stack, so that tests/tsan.supp can name the library that made the call.
// They do nothing but call GLib's own function; GLib's calls among its own functions are bound inside the
// library and never come here.
//
// GTask runs each job given to g_task_run_in_thread on a thread of GLib's pool and hands the task back to the
// caller's main context from there, under the context's futex-based lock; the toolkit does so as a window is
// first shown. The pool's threads run no instrumented code, so a report of that hand-over holds only GLib's
// unnamed frames on the pool's side. The stand-in for g_thread_pool_new gives the pool GTask makes a job
// function of this file that runs each job through a step, so that the pool thread's stack names GTask's
// pool function while the job runs.
//
// GObject keeps every instance's signal handlers in one GLib hash table, which it grows and shrinks under its
// own futex-based lock: an object whose last reference goes on GLib's worker thread drops its handlers from
// that table there, while the main thread changes it as its widgets go, and the table's arrays, reallocated
// on either thread, look unguarded. The stand-ins for the hash table's insert and remove send the calls that
// come from GObject's library through steps named for it, so that the stack says whose table it is; calls
// from anywhere else pass straight on.

#include "tests/support/TsanStandIn.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <dlfcn.h>
#include <glib.h>
#include <link.h>

namespace
{

using testsupport::RealFunction;

constinit RealFunction<void (*)(GMainContext*)> s_mainContextUnref("g_main_context_unref");
constinit RealFunction<void (*)(GMainLoop*)> s_mainLoopUnref("g_main_loop_unref");
constinit RealFunction<void (*)(GMainLoop*)> s_mainLoopQuit("g_main_loop_quit");
constinit RealFunction<guint (*)(GSource*, GMainContext*)> s_sourceAttach("g_source_attach");
constinit RealFunction<void (*)(GSource*, gint64)> s_sourceSetReadyTime("g_source_set_ready_time");
constinit RealFunction<void (*)(GSource*)> s_sourceDestroy("g_source_destroy");
constinit RealFunction<void (*)(GSource*)> s_sourceUnref("g_source_unref");
constinit RealFunction<GThreadPool* (*)(GFunc, gpointer, gint, gboolean, GError**)>
    s_threadPoolNew("g_thread_pool_new");
constinit RealFunction<gboolean (*)(GHashTable*, gpointer, gpointer)>
    s_hashTableInsert("g_hash_table_insert");
constinit RealFunction<gboolean (*)(GHashTable*, gconstpointer)> s_hashTableRemove("g_hash_table_remove");
[[maybe_unused]] const bool s_resolved = testsupport::ResolveAtLoad(
    s_mainContextUnref, s_mainLoopUnref, s_mainLoopQuit, s_sourceAttach, s_sourceSetReadyTime,
    s_sourceDestroy, s_sourceUnref, s_threadPoolNew, s_hashTableInsert, s_hashTableRemove);

// Where a loaded library's segments lie: the span from its first to its last.
struct LibrarySpan
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    bool Holds(const void* address) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= begin && at < end;
    }
};

// The span of the library that holds the named function; empty when none is loaded.
LibrarySpan SpanOfLibraryWith(const char* function)
{
    struct Search
    {
        std::uintptr_t address;
        LibrarySpan span;
    } search{reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, function)), {}};
    if (!search.address)
        return {};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data)
        {
            auto* s = static_cast<Search*>(data);
            LibrarySpan span{UINTPTR_MAX, 0};
            bool holds = false;
            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
                const std::uintptr_t to = from + ph.p_memsz;
                span.begin = std::min(span.begin, from);
                span.end = std::max(span.end, to);
                holds = holds || (s->address >= from && s->address < to);
            }
            if (!holds)
                return 0;
            s->span = span;
            return 1;
        },
        &search);
    return search.span;
}

// Found while the program loads, before any thread runs; GObject is among the window tests' own libraries.
const LibrarySpan s_gobject = SpanOfLibraryWith("g_object_unref");

// The steps that GObject's calls into its tables take; their names are what tests/tsan.supp matches.
[[gnu::noinline]] gboolean GObjectTableInsert(GHashTable* table, gpointer key, gpointer value)
{
    const gboolean added = s_hashTableInsert(table, key, value);
    testsupport::KeepFrame();
    return added;
}

[[gnu::noinline]] gboolean GObjectTableRemove(GHashTable* table, gconstpointer key)
{
    const gboolean removed = s_hashTableRemove(table, key);
    testsupport::KeepFrame();
    return removed;
}

// What GTask's pool was made with; the pool gets this instead. The fields reach the pool's threads through
// GLib's own hand-over, so they are relaxed atomics, which the sanitizer counts as no synchronisation.
struct TaskPool
{
    std::atomic<GFunc> func;
    std::atomic<gpointer> data;
};

// Not inlined, and no tail call: the caller's frame stays on the stack while the job runs.
[[gnu::noinline]] void RunJob(GFunc func, gpointer job, gpointer data)
{
    func(job, data);
    testsupport::KeepFrame();
}

// Each job of GTask's pool comes here first; the frame carries the name of GTask's own pool function.
void g_task_thread_pool_thread(gpointer job, gpointer pool)
{
    const auto* p = static_cast<const TaskPool*>(pool);
    RunJob(p->func.load(std::memory_order_relaxed), job, p->data.load(std::memory_order_relaxed));
    testsupport::KeepFrame();
}

// Whether the pool's job function is GIO's: the only pool GIO makes is GTask's.
bool IsGioFunction(GFunc func)
{
    void* gio = ::dlsym(RTLD_DEFAULT, "g_task_new");
    Dl_info own{};
    Dl_info lib{};
    return gio && ::dladdr(reinterpret_cast<void*>(func), &own) && ::dladdr(gio, &lib) &&
           own.dli_fbase == lib.dli_fbase;
}

} // namespace

extern "C" void g_main_context_unref(GMainContext* context)
{
    s_mainContextUnref(context);
    testsupport::KeepFrame();
}

extern "C" void g_main_loop_unref(GMainLoop* loop)
{
    s_mainLoopUnref(loop);
    testsupport::KeepFrame();
}

extern "C" void g_main_loop_quit(GMainLoop* loop)
{
    s_mainLoopQuit(loop);
    testsupport::KeepFrame();
}

extern "C" guint g_source_attach(GSource* source, GMainContext* context)
{
    const guint id = s_sourceAttach(source, context);
    testsupport::KeepFrame();
    return id;
}

extern "C" void g_source_set_ready_time(GSource* source, gint64 readyTime)
{
    s_sourceSetReadyTime(source, readyTime);
    testsupport::KeepFrame();
}

extern "C" void g_source_destroy(GSource* source)
{
    s_sourceDestroy(source);
    testsupport::KeepFrame();
}

extern "C" void g_source_unref(GSource* source)
{
    s_sourceUnref(source);
    testsupport::KeepFrame();
}

extern "C" GThreadPool* g_thread_pool_new(GFunc func, gpointer data, gint maxThreads, gboolean exclusive,
                                          GError** error)
{
    if (!IsGioFunction(func))
        return s_threadPoolNew(func, data, maxThreads, exclusive, error);
    // Kept for the program's life: jobs may still run after a pool's free returns, and GTask never frees
    // its pool.
    auto* pool = new TaskPool{func, data};
    return s_threadPoolNew(&g_task_thread_pool_thread, pool, maxThreads, exclusive, error);
}

extern "C" gboolean g_hash_table_insert(GHashTable* table, gpointer key, gpointer value)
{
    if (s_gobject.Holds(__builtin_return_address(0)))
        return GObjectTableInsert(table, key, value);
    const gboolean added = s_hashTableInsert(table, key, value);
    testsupport::KeepFrame();
    return added;
}

extern "C" gboolean g_hash_table_remove(GHashTable* table, gconstpointer key)
{
    if (s_gobject.Holds(__builtin_return_address(0)))
        return GObjectTableRemove(table, key);
    const gboolean removed = s_hashTableRemove(table, key);
    testsupport::KeepFrame();
    return removed;
}
