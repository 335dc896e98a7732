// Built into the desktop-shell tests of the ThreadSanitizer build only (tests/platform/shell/CMakeLists.txt).
//
// GIO builds its content-type and application caches on the calling thread and hands them to its worker
// thread ("gmain"), which watches the files behind them, under GLib's own futex-based locks the sanitizer
// cannot see. The sanitizer's stacks name only instrumented functions, and then by the place they were
// called from, so GIO's work shows as unnamed frames straight above our own. Each stand-in below passes the
// call on through an instrumented step of its own, which puts the stand-in's name, the GIO function's, into
// the stack, so that tests/tsan.supp can name exactly those calls. They do nothing but call GIO's function.

#include "tests/support/TsanStandIn.h"

#include <gio/gio.h>

namespace
{

// The step that calls GIO: its entry records the stand-in it was called from. Not inlined, and no tail
// call, so that the step stays on the stack while GIO's function runs.
template <typename Fn, typename... Args> [[gnu::noinline]] auto Pass(Fn real, Args... args)
{
    auto result = real(args...);
    testsupport::KeepFrame();
    return result;
}

} // namespace

extern "C" GFileInfo* g_file_query_info(GFile* file, const char* attributes, GFileQueryInfoFlags flags,
                                        GCancellable* cancellable, GError** error)
{
    static const auto real =
        testsupport::RealFunction<GFileInfo* (*)(GFile*, const char*, GFileQueryInfoFlags, GCancellable*,
                                                 GError**)>("g_file_query_info");
    return Pass(real, file, attributes, flags, cancellable, error);
}

extern "C" GAppInfo* g_app_info_get_default_for_type(const char* contentType, gboolean mustSupportUris)
{
    static const auto real =
        testsupport::RealFunction<GAppInfo* (*)(const char*, gboolean)>("g_app_info_get_default_for_type");
    return Pass(real, contentType, mustSupportUris);
}

extern "C" gboolean g_app_info_launch(GAppInfo* app, GList* files, GAppLaunchContext* context, GError** error)
{
    static const auto real =
        testsupport::RealFunction<gboolean (*)(GAppInfo*, GList*, GAppLaunchContext*, GError**)>(
            "g_app_info_launch");
    return Pass(real, app, files, context, error);
}

extern "C" gboolean g_app_info_launch_default_for_uri(const char* uri, GAppLaunchContext* context,
                                                      GError** error)
{
    static const auto real =
        testsupport::RealFunction<gboolean (*)(const char*, GAppLaunchContext*, GError**)>(
            "g_app_info_launch_default_for_uri");
    return Pass(real, uri, context, error);
}
