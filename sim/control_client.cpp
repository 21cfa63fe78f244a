// The client side of the control socket: one command, one answer.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim.h"

namespace sim {

// On false only *err is set and *reply keeps its old content; on success the reply is everything
// the peer sent until it closed.
bool control_request(const std::string &root, const std::string &line, std::string *reply, std::string *err)
{
    std::string path = control_path(root);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating NUL, which makes the strcpy below fit.
    if (path.size() >= sizeof(sa.sun_path)) {
        *err = "path too long: " + path;
        return false;
    }
    strcpy(sa.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
        *err = "cannot reach " + path + ": " + strerror(errno);
        // The message is built first because close may overwrite errno.
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) != (ssize_t)l.size()) {
        *err = std::string("write: ") + strerror(errno);
        close(fd);
        return false;
    }
    // Ends the sending side only, so the peer sees end of input while its answer can still be
    // read.
    shutdown(fd, SHUT_WR);
    reply->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        reply->append(buf, (size_t)n);
    close(fd);
    return true;
}

} // namespace sim
