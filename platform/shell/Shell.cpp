/*
 * Answers desktop questions through GLib and GIO: where a user folder lies, and which program
 * opens a file or an address. Opening a file runs in stages (existence, content type, default
 * program, launch), and the first stage that fails decides the OpenResult. Each GError is freed
 * here; callers get at most its message.
 */
#include "platform/shell/Shell.h"

#include <memory>
#include <system_error>

#include <gio/gio.h>
#include <glib.h>

namespace platform::shell
{

namespace
{

template <typename T> struct GObjectDeleter
{
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter
{
    void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of the error and frees it on return, after the message has been copied; null is
// allowed.
std::string TakeMessage(GError* error)
{
    std::unique_ptr<GError, GErrorDeleter> owned(error);
    return owned ? owned->message : "unknown error";
}

GUserDirectory ToGlib(KnownFolder folder)
{
    switch (folder)
    {
    case KnownFolder::Documents:
        return G_USER_DIRECTORY_DOCUMENTS;
    case KnownFolder::Music:
        return G_USER_DIRECTORY_MUSIC;
    case KnownFolder::Pictures:
        return G_USER_DIRECTORY_PICTURES;
    case KnownFolder::Videos:
        return G_USER_DIRECTORY_VIDEOS;
    case KnownFolder::Desktop:
        break;
    }
    return G_USER_DIRECTORY_DESKTOP;
}

} // namespace

std::filesystem::path GetKnownFolder(KnownFolder folder)
{
    if (const char* dir = g_get_user_special_dir(ToGlib(folder)))
        return dir;
    return g_get_home_dir();
}

OpenOutcome OpenWithDefaultProgram(const std::filesystem::path& file)
{
    OpenOutcome outcome;
    std::error_code ec;
    // The overload with ec does not throw; a check that fails, for instance below a folder that
    // may not be searched, also counts as not found.
    if (!std::filesystem::exists(file, ec))
    {
        outcome.result = OpenResult::FileNotFound;
        return outcome;
    }

    GPtr<GFile> target(g_file_new_for_path(file.c_str()));
    GError* error = nullptr;
    GPtr<GFileInfo> info(g_file_query_info(target.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, &error));
    if (!info)
    {
        // The file can vanish after the check above, so that error is mapped to the same result.
        outcome.result = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ? OpenResult::FileNotFound
                                                                                  : OpenResult::LaunchFailed;
        outcome.errorText = TakeMessage(error);
        return outcome;
    }
    const char* type = g_file_info_get_content_type(info.get());
    GPtr<GAppInfo> app(type ? g_app_info_get_default_for_type(type, FALSE) : nullptr);
    if (!app)
    {
        outcome.result = OpenResult::NoAssociation;
        return outcome;
    }
    // Recorded before the launch, so a failed launch still names the program.
    if (const char* executable = g_app_info_get_executable(app.get()))
        outcome.program = executable;

    // A one-item list on the stack is enough, as the launch only borrows it.
    GList files{target.get(), nullptr, nullptr};
    if (!g_app_info_launch(app.get(), &files, nullptr, &error))
    {
        outcome.result = OpenResult::LaunchFailed;
        outcome.errorText = TakeMessage(error);
        return outcome;
    }
    outcome.result = OpenResult::Opened;
    return outcome;
}

bool OpenAddress(const std::string& address)
{
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return true;
    if (error)
        g_error_free(error);
    return false;
}

} // namespace platform::shell
