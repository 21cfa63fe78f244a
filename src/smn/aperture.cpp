/*
 * Gives 32-bit access to a device's register aperture through one of two transports, chosen when
 * it is opened. A path that is a Unix socket is connected to, and each load or store becomes a
 * request followed by a reply; another path is mapped into memory and accessed directly. The
 * choice is kept in ap_socket, which loads and stores test first, so a device must be opened
 * before either is used. Loads that cannot be carried out return all ones, and failed stores are
 * dropped without a report.
 */
#include "smn/aperture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "smn/smn.h"
#include "smn/smn_regs.h"

static int socket_open(struct vorn_device *dev, const char *path)
{
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // The test uses >= because sun_path must also hold the terminating zero that strcpy writes.
    if (strlen(path) >= sizeof(sa.sun_path)) {
        fprintf(stderr, "can not open vorn register bar %s [%s]\n", path, strerror(ENAMETOOLONG));
        return -1;
    }
    strcpy(sa.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
        fprintf(stderr, "can not open vorn register bar %s [%s]\n", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    dev->fd = fd;
    dev->addr = nullptr;
    dev->ap_socket = 1;
    return 0;
}

int aperture_open(struct vorn_device *dev, const char *path)
{
    struct stat st;
    // If stat fails, the path goes on to open below, which fails in turn and prints the reason.
    if (stat(path, &st) == 0 && S_ISSOCK(st.st_mode))
        return socket_open(dev, path);

    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "can not open vorn register bar %s [%s]\n", path, strerror(errno));
        return -1;
    }
    // MAP_SHARED makes stores reach the device; a private mapping would keep them in this
    // process's own copy.
    void *p = mmap(nullptr, VORN_APERTURE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, 0);
    if (p == MAP_FAILED) {
        dev->addr = nullptr;
        close(fd);
        fprintf(stderr, "mmap failed %s [%s]\n", path, strerror(errno));
        return -1;
    }
    dev->fd = fd;
    dev->addr = (volatile uint32_t *)p;
    dev->ap_socket = 0;
    return 0;
}

void aperture_close(struct vorn_device *dev)
{
    // addr is null for a socket, which has nothing to unmap. dev->fd keeps its old number after
    // the close, so the caller must reset it, as vorn_close does.
    if (dev->addr)
        munmap((void *)dev->addr, VORN_APERTURE_SIZE);
    if (dev->fd >= 0)
        close(dev->fd);
    dev->addr = nullptr;
    dev->ap_socket = 0;
}

// Sends all of buf; false when the emulator went away.
static bool send_all(int fd, const void *buf, size_t len)
{
    const char *p = (const char *)buf;
    while (len) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would by
        // default end the process. send may take only part of the buffer, hence the loop.
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

// Receives exactly len bytes. The reply usually comes within a few
// microseconds: spin briefly without blocking before sleeping in recv, which
// saves the cross-CPU wake-up on both sides.
static bool recv_all(int fd, void *buf, size_t len)
{
    char *p = (char *)buf;
    bool spin = true;
    uint64_t since = 0;
    while (len) {
        ssize_t n = recv(fd, p, len, spin ? MSG_DONTWAIT : 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            uint64_t now = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
            // since is 0 until the first empty poll. Once 50000 ns (50 microseconds) have passed
            // from that poll, the flag drops to 0 and recv sleeps until data comes.
            if (!since)
                since = now;
            else if (now - since > 50000)
                spin = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means that the other end closed the connection, so the remaining bytes
        // will not come.
        if (n <= 0)
            return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

static uint32_t socket_xfer(struct vorn_device *dev, uint32_t op, uint32_t offset, uint32_t value)
{
    struct ap_request rq = {op, offset, value};
    uint32_t reply = 0xFFFFFFFFu;
    if (!send_all(dev->fd, &rq, sizeof(rq)) || !recv_all(dev->fd, &reply, sizeof(reply)))
        return 0xFFFFFFFFu; // a device that fell off the bus reads all ones
    return reply;
}

uint32_t aperture_load(struct vorn_device *dev, uint32_t offset)
{
    if (dev->ap_socket)
        return socket_xfer(dev, AP_OP_LOAD, offset, 0);
    // The last whole word starts at the size minus 4. Comparing this way round avoids computing
    // offset + 4, which would wrap for an offset such as 0xFFFFFFFE.
    if (offset > VORN_APERTURE_SIZE - 4)
        return 0xFFFFFFFFu;
    return dev->addr[offset / 4];
}

void aperture_store(struct vorn_device *dev, uint32_t offset, uint32_t value)
{
    if (dev->ap_socket) {
        // A store is answered too. Its reply must be read, though the value is unused, or the next
        // load would take it for its own.
        socket_xfer(dev, AP_OP_STORE, offset, value);
        return;
    }
    if (offset > VORN_APERTURE_SIZE - 4)
        return;
    dev->addr[offset / 4] = value;
}
