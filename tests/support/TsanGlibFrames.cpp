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

extern "C" void g_main_context_unref(GMainContext* context)
{
    static const auto real = testsupport::RealFunction<void (*)(GMainContext*)>("g_main_context_unref");
    real(context);
    testsupport::KeepFrame();
}

extern "C" void g_main_loop_unref(GMainLoop* loop)
{
    static const auto real = testsupport::RealFunction<void (*)(GMainLoop*)>("g_main_loop_unref");
    real(loop);
    testsupport::KeepFrame();
}

extern "C" void g_main_loop_quit(GMainLoop* loop)
{
    static const auto real = testsupport::RealFunction<void (*)(GMainLoop*)>("g_main_loop_quit");
    real(loop);
    testsupport::KeepFrame();
}

extern "C" guint g_source_attach(GSource* source, GMainContext* context)
{
    static const auto real = testsupport::RealFunction<guint (*)(GSource*, GMainContext*)>("g_source_attach");
    const guint id = real(source, context);
    testsupport::KeepFrame();
    return id;
}

extern "C" void g_source_set_ready_time(GSource* source, gint64 readyTime)
{
    static const auto real = testsupport::RealFunction<void (*)(GSource*, gint64)>("g_source_set_ready_time");
    real(source, readyTime);
    testsupport::KeepFrame();
}

extern "C" void g_source_destroy(GSource* source)
{
    static const auto real = testsupport::RealFunction<void (*)(GSource*)>("g_source_destroy");
    real(source);
    testsupport::KeepFrame();
}

extern "C" void g_source_unref(GSource* source)
{
    static const auto real = testsupport::RealFunction<void (*)(GSource*)>("g_source_unref");
    real(source);
    testsupport::KeepFrame();
}
