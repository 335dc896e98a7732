/*
 * Overrides environment variables through setenv and unsetenv, restoring the saved state on
 * destruction, and finds a free loopback port by binding a socket briefly.
 */
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
{
    // The value is copied because a later setenv may invalidate getenv's pointer. With an unset
    // variable `m_old` stays empty, so the destructor removes the variable again.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    Set(value);
}

ScopedEnv::ScopedEnv(std::string name) : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
}

ScopedEnv::~ScopedEnv()
{
    Set(m_old);
}

void ScopedEnv::Set(const std::optional<std::string>& value) const
{
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

unsigned short FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket for a free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed `sin_port` asks the kernel to choose a port; getsockname reads the choice back
    // into `addr`, in network byte order.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

} // namespace testsupport
