// Built into the ThreadSanitizer build only, into the tests that open files or addresses with the desktop's
// programs (galdric_tsan_gio_frames, tests/CMakeLists.txt).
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
template <typename Fn, typename... Args> [[gnu::noinline]] auto Pass(const Fn& real, Args... args)
{
    auto result = real(args...);
    testsupport::KeepFrame();
    return result;
}

using testsupport::RealFunction;

constinit RealFunction<GFileInfo* (*)(GFile*, const char*, GFileQueryInfoFlags, GCancellable*, GError**)>
    s_fileQueryInfo("g_file_query_info");
constinit RealFunction<GAppInfo* (*)(const char*, gboolean)>
    s_appInfoGetDefaultForType("g_app_info_get_default_for_type");
constinit RealFunction<gboolean (*)(GAppInfo*, GList*, GAppLaunchContext*, GError**)>
    s_appInfoLaunch("g_app_info_launch");
constinit RealFunction<gboolean (*)(const char*, GAppLaunchContext*, GError**)>
    s_appInfoLaunchDefaultForUri("g_app_info_launch_default_for_uri");
[[maybe_unused]] const bool s_resolved = testsupport::ResolveAtLoad(
    s_fileQueryInfo, s_appInfoGetDefaultForType, s_appInfoLaunch, s_appInfoLaunchDefaultForUri);

} // namespace

extern "C" GFileInfo* g_file_query_info(GFile* file, const char* attributes, GFileQueryInfoFlags flags,
                                        GCancellable* cancellable, GError** error)
{
    return Pass(s_fileQueryInfo, file, attributes, flags, cancellable, error);
}

extern "C" GAppInfo* g_app_info_get_default_for_type(const char* contentType, gboolean mustSupportUris)
{
    return Pass(s_appInfoGetDefaultForType, contentType, mustSupportUris);
}

extern "C" gboolean g_app_info_launch(GAppInfo* app, GList* files, GAppLaunchContext* context, GError** error)
{
    return Pass(s_appInfoLaunch, app, files, context, error);
}

extern "C" gboolean g_app_info_launch_default_for_uri(const char* uri, GAppLaunchContext* context,
                                                      GError** error)
{
    return Pass(s_appInfoLaunchDefaultForUri, uri, context, error);
}
