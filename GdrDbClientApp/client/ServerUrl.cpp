/*
 * Cuts a server address from left to right into scheme, host, path and port, and derives the TLS
 * choice from the scheme.
 */
#include "GdrDbClientApp/client/ServerUrl.h"

#include <algorithm>

#include "GdrDbClientApp/common/TextHelpers.h"

ServerUrl ServerUrl::Parse(std::string_view address, bool portInHost)
{
    ServerUrl url;
    std::string copy(address);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    // A view into copy, so copy must stay unchanged from here on.
    std::string_view rest = copy;
    const size_t separator = FindText(copy, "://");
    if (separator != std::string::npos)
    {
        url.scheme = copy.substr(0, separator);
        rest.remove_prefix(separator + 3);
    }
    const size_t slash = rest.find('/');
    url.host = rest.substr(0, slash);
    if (slash != std::string_view::npos)
        url.path = rest.substr(slash);
    const size_t colon = portInHost ? url.host.find(':') : std::string::npos;
    if (colon != std::string::npos)
    {
        // With portInHost, "box:8080/a" gives path "/a", port 8080 and host "box". The digits are
        // read first because the erase removes them.
        url.port = static_cast<uint16_t>(ParseDecimal(std::string_view(url.host).substr(colon + 1)));
        url.host.erase(colon);
    }
    return url;
}

bool ServerUrl::Secure() const
{
    return CompareNoCase(scheme, "https") == 0;
}
