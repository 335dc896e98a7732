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

#include "tests/support/TsanStandIn.h"

#include <glib.h>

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
[[maybe_unused]] const bool s_resolved =
    testsupport::ResolveAtLoad(s_mainContextUnref, s_mainLoopUnref, s_mainLoopQuit, s_sourceAttach,
                               s_sourceSetReadyTime, s_sourceDestroy, s_sourceUnref);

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
