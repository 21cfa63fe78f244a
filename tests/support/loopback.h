// A loopback address of this test process's own, made from its process id
// (127.100.0.1 and up), so that tests running side by side never share the
// thermal handler's ports.
#pragma once
#include <string>
#include <unistd.h>

inline std::string test_loopback_addr()
{
    unsigned pid = (unsigned)getpid();
    return "127." + std::to_string(100 + pid / (254u * 256u)) + "." + std::to_string((pid / 254u) % 256u) + "." +
           std::to_string(pid % 254u + 1u);
}
