/*
 * Feeds addresses to ServerUrl::Parse and compares the parts it yields. A missing path becomes
 * "/", back slashes after the scheme pass for slashes, and a missing scheme counts as not secure.
 */
#include "GdrDbClientApp/client/ServerUrl.h"

#include <gtest/gtest.h>

// The two protocol versions read one address differently only in where a ":" in the host belongs.
TEST(ServerUrl, APortInTheHostIsReadOnlyWhenAsked)
{
    struct Case
    {
        const char* name;
        const char* address;
        // With true, "db.example:8443" splits into host and port 8443; with false the colon stays
        // in the host and the port stays empty, even where digits follow it.
        bool portInHost;
        const char* host;
        std::optional<uint16_t> port;
        const char* path;
        bool secure;
    };
    const Case cases[] = {
        {"a port read", "https://db.example:8443/x", true, "db.example", 8443, "/x", true},
        {"the same colon kept in the host", "https://db.example:8443/x", false, "db.example:8443",
         std::nullopt, "/x", true},
        {"no port", "http:\\\\db.example", true, "db.example", std::nullopt, "/", false},
        {"TLS whatever the case", "HTTPS://db.example/", false, "db.example", std::nullopt, "/", true},
        {"no scheme", "db.example:1/a", false, "db.example:1", std::nullopt, "/a", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ServerUrl url = ServerUrl::Parse(c.address, c.portInHost);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.Secure(), c.secure);
    }
}
