#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A server address in parts, read once when the caller sets it and used for every request after.
struct ServerUrl
{
    std::string scheme; // as written; empty without "://"
    std::string host;
    std::string path = "/";
    // The digits after a ":" in the host (0 when there are none), for readers that take a port there.
    std::optional<uint16_t> port;

    // Backslashes count as slashes; a missing path is "/". With portInHost a ":" in the host starts the
    // port, otherwise it stays part of the host.
    static ServerUrl Parse(std::string_view address, bool portInHost);

    // TLS follows the scheme, whatever its letter case.
    bool Secure() const;
};
