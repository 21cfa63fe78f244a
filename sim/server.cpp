// The emulator's single-threaded poll loop: one listening socket per device
// (its resource5), the control socket, and every connected client.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aperture.h"
#include "firmware.h"
#include "sim.h"
#include "smn/smn.h"
#include "smn/smn_regs.h"
#include "sysfs.h"

namespace sim {

void firmware_attach(Device &d);

std::string control_path(const std::string &root)
{
    return root + "/kestrel-sim.ctl";
}

// Taken in option order, which is not bus order: with nine devices the ninth gets bus 0x08 and so
// becomes device index 1, right after 0x07.
static const unsigned kDefaultBuses[16] = {0x07, 0x27, 0x47, 0x67, 0x87, 0xa7, 0xc7, 0xe7,
                                           0x08, 0x28, 0x48, 0x68, 0x88, 0xa8, 0xc8, 0xe8};

// Returns null with *err describing the failure. The options are checked before anything is made
// on disk; once the tree is being built, a failure goes through destroy() to undo what exists so
// far.
std::unique_ptr<Emulator> create(const Options &o, std::string *err)
{
    auto e = std::make_unique<Emulator>();
    e->opts = o;
    int n = o.devices;
    // The upper limit is also the size of kDefaultBuses, which is indexed by the option position.
    if (n < 1 || n > 16) {
        *err = "devices must be 1 to 16";
        return nullptr;
    }
    if (!o.buses.empty() && (int)o.buses.size() < n) {
        *err = "fewer buses than devices";
        return nullptr;
    }
    FwState fws;
    if (!firmware_parse_state(o.firmware, &fws)) {
        *err = "firmware must be full, boot or none";
        return nullptr;
    }

    if (o.root.empty()) {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/kestrel-sim.XXXXXX";
        if (!mkdtemp(tmpl)) {
            *err = std::string("mkdtemp: ") + strerror(errno);
            return nullptr;
        }
        e->root = tmpl;
    } else {
        e->root = o.root;
        // An existing directory is accepted as long as it has no "bus" entry, the sign of a tree
        // already there.
        if (mkdir(e->root.c_str(), 0755) < 0 && errno != EEXIST) {
            *err = "mkdir " + e->root + ": " + strerror(errno);
            return nullptr;
        }
        struct stat st;
        if (stat((e->root + "/bus").c_str(), &st) == 0) {
            *err = e->root + " already holds a tree";
            return nullptr;
        }
    }
    // From here destroy() removes the root, even one named by the options. Setting it only after
    // the checks keeps an early return from deleting a tree that belongs to someone else.
    e->own_root = true;

    // Directory creation order follows the options; the device index is the
    // position by bus, as the tool numbers it.
    std::vector<PciEntry> entries;
    PciEntry bridge;
    bridge.is_accel = false;
    bridge.vendor = 0x1b36;
    bridge.device_id = 0x0008;
    // The bridge must stay first and the display second, because the display is later fetched as
    // entries[1].
    entries.push_back(bridge);
    // Another maker's display device, whose DRM node comes first.
    PciEntry display;
    display.is_accel = false;
    display.bus = 0x01;
    display.vendor = 0x1af4;
    display.device_id = 0x1050;
    if (o.drm_foreign)
        entries.push_back(display);
    for (int i = 0; i < n; i++) {
        PciEntry p;
        p.bus = o.buses.empty() ? kDefaultBuses[i] : o.buses[(size_t)i];
        p.domain = i < (int)o.domains.size() ? o.domains[(size_t)i] : 0;
        p.vendor = VORN_MAKER_VENDOR_ID;
        p.device_id = i < (int)o.device_ids.size() ? o.device_ids[(size_t)i] : 0x6410;
        p.enabled = !o.disabled;
        // Items have the form "2:name", where the number is the position in the options and not
        // the device index by bus. The split is at the first colon.
        for (auto &u : o.unreadable) {
            size_t c = u.find(':');
            if (c != std::string::npos && std::to_string(i) == u.substr(0, c))
                p.unreadable.push_back(u.substr(c + 1));
        }
        entries.push_back(p);
    }
    if (!build_tree(e->root, o, entries, err)) {
        destroy(*e);
        return nullptr;
    }
    // These point into entries, so nothing may be added to that vector from here on.
    std::vector<PciEntry *> accel;
    for (auto &p : entries)
        if (p.is_accel)
            accel.push_back(&p);
    // The foreign display takes card 0 when present, and the accelerators then start at card 1.
    int first_card = 0;
    if (o.drm && o.drm_foreign) {
        if (!add_drm_card(e->root, entries[1], 0, err)) {
            destroy(*e);
            return nullptr;
        }
        first_card = 1;
    }
    // Compares the bus alone. Being stable, it leaves devices with the same bus number in
    // different domains in option order.
    std::stable_sort(accel.begin(), accel.end(), [](PciEntry *a, PciEntry *b) { return a->bus < b->bus; });
    for (size_t i = 0; i < accel.size(); i++) {
        PciEntry &p = *accel[i];
        auto d = std::make_unique<Device>();
        d->emu = e.get();
        d->index = (int)i;
        d->domain = p.domain;
        d->bus = p.bus;
        d->slot = p.slot;
        d->func = p.func;
        d->vendor = p.vendor;
        d->device_id = p.device_id;
        d->busid = p.busid;
        d->dir = p.dir;
        d->resource0 = p.resource0;
        d->resource0_size = o.resource0_size;
        // The firmware state is set before the attach functions run, so they can already see it.
        d->block<Firmware>().state = fws;
        firmware_attach(*d);
        for (auto &b : block_registry())
            b.attach(*d);
        // Pushed in step with e->devices: serve() uses a socket's position in this list as the
        // device index.
        e->listen_fds.push_back(p.listen_fd);
        // Card numbers stop at 8; later devices get no DRM node and are otherwise complete. On
        // failure the device is still handed to the emulator first, so the hooks that destroy()
        // closes can find it.
        if (o.drm && first_card + (int)i < 9 && !add_drm_card(e->root, p, first_card + (int)i, err)) {
            e->devices.push_back(std::move(d));
            destroy(*e);
            return nullptr;
        }
        e->devices.push_back(std::move(d));
    }
    e->ctl_fd = listen_unix(control_path(e->root), err);
    // Both ends are non-blocking: serve() drains the pipe until a read fails, and wake() must not
    // block on a full one.
    if (e->ctl_fd < 0 || pipe2(e->wake_fd, O_CLOEXEC | O_NONBLOCK) < 0) {
        destroy(*e);
        return nullptr;
    }
    // The settings run last because their commands need the devices and blocks attached. One reply
    // that does not begin with "ok" fails the whole start.
    for (auto &s : o.sets) {
        std::string r = control_locked(*e, s);
        if (r.rfind("ok", 0) != 0) {
            *err = "--set '" + s + "': " + r;
            destroy(*e);
            return nullptr;
        }
    }
    return e;
}

std::vector<PollHook> &poll_hook_registry()
{
    // A local static is built at first use, so hooks can register during static initialization
    // whatever the order of the source files.
    static std::vector<PollHook> r;
    return r;
}

// Copes with a partly built emulator: descriptors below zero are skipped, and those closed are
// reset or cleared. The hooks go first, while the devices still exist. Their close runs with
// e.lock held and so must not take it again.
void destroy(Emulator &e)
{
    for (auto &h : poll_hook_registry()) {
        std::lock_guard<std::mutex> g(e.lock);
        h.close(e);
    }
    for (int fd : e.listen_fds)
        if (fd >= 0)
            close(fd);
    e.listen_fds.clear();
    if (e.ctl_fd >= 0)
        close(e.ctl_fd);
    e.ctl_fd = -1;
    for (int &fd : e.wake_fd)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (e.own_root)
        remove_tree(e.root);
    e.own_root = false;
}

void stop(Emulator &e)
{
    // The flag must be set before the wake-up. In the other order serve() could drain the byte,
    // see no stop and sleep in poll again.
    e.stopping = true;
    wake(e);
}

void wake(Emulator &e)
{
    if (e.wake_fd[1] >= 0) {
        // The result is ignored because a full pipe already holds bytes that will wake the loop.
        char c = 1;
        (void)!write(e.wake_fd[1], &c, 1);
    }
}

namespace {

// One accepted connection. buf gathers a request that may arrive in pieces, and have counts the
// bytes so far, kept between calls of serve_client().
struct Client {
    int fd;
    int device;
    char buf[sizeof(ap_request)];
    size_t have = 0;
};

bool send_all(int fd, const void *p, size_t n)
{
    const char *c = (const char *)p;
    while (n) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        // A full socket buffer is waited out in steps of 100 ms, with no limit on their number.
        if (w < 0 && errno == EAGAIN) {
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 100);
            continue;
        }
        if (w <= 0)
            return false;
        c += w;
        n -= (size_t)w;
    }
    return true;
}

// Serves the requests a client has sent; false when it went away. After a
// reply it keeps reading without blocking for a short while: the tool's next
// access usually follows within microseconds.
bool serve_client(Emulator &e, Client &c)
{
    double idle_since = 0;
    while (true) {
        // Asks for no more than the rest of one request, so bytes of the following one stay in the
        // socket.
        ssize_t r = recv(c.fd, c.buf + c.have, sizeof(c.buf) - c.have, MSG_DONTWAIT);
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            // Spins until 30 microseconds pass without data, then returns to the poll loop. Zero
            // means the idle clock is not running; any received byte resets it.
            double t = now_s();
            if (idle_since == 0)
                idle_since = t;
            else if (t - idle_since > 30e-6)
                return true;
            continue;
        }
        idle_since = 0;
        c.have += (size_t)r;
        if (c.have < sizeof(c.buf))
            continue;
        c.have = 0;
        ap_request rq;
        memcpy(&rq, c.buf, sizeof(rq));
        uint32_t reply;
        {
            // The lock covers the register access alone and is released before sending, so a slow
            // client does not hold it.
            std::lock_guard<std::mutex> g(e.lock);
            reply = aperture_access(*e.devices[(size_t)c.device], rq.op, rq.offset, rq.value);
        }
        if (!send_all(c.fd, &reply, sizeof(reply)))
            return false;
    }
}

void serve_control(Emulator &e, int fd)
{
    // Takes one command line per connection. Reading ends at the newline, at 64 KiB, at end of
    // stream or after two silent seconds, and whatever has arrived by then is run as the command.
    // The poll loop serves nobody else meanwhile.
    std::string line;
    char buf[4096];
    while (line.find('\n') == std::string::npos && line.size() < 65536) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 2000) <= 0)
            break;
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            break;
        line.append(buf, (size_t)r);
    }
    size_t nl = line.find('\n');
    if (nl != std::string::npos)
        line.resize(nl);
    std::string reply = control(e, line);
    if (reply.empty() || reply.back() != '\n')
        reply += '\n';
    send_all(fd, reply.data(), reply.size());
}

} // namespace

void serve(Emulator &e)
{
    std::vector<Client> clients;
    while (!e.stopping) {
        // Rebuilt each pass in a fixed order that the code below relies on for its indices: wake
        // pipe, control socket, one listener per device, clients, then the hooks' descriptors.
        std::vector<struct pollfd> pf;
        pf.push_back({e.wake_fd[0], POLLIN, 0});
        pf.push_back({e.ctl_fd, POLLIN, 0});
        for (int fd : e.listen_fds)
            pf.push_back({fd, POLLIN, 0});
        for (auto &c : clients)
            pf.push_back({c.fd, POLLIN, 0});
        // The services' descriptors come last, each hook's in one run.
        size_t hooks_base = pf.size();
        std::vector<size_t> hook_fds;
        // Negative means wait without limit. The smallest non-negative answer wins: -1, 50 and 20
        // give 20.
        int timeout = -1;
        for (auto &h : poll_hook_registry()) {
            size_t before = pf.size();
            std::lock_guard<std::mutex> g(e.lock);
            int t = h.prepare(e, pf);
            if (t >= 0 && (timeout < 0 || t < timeout))
                timeout = t;
            // Hooks may add a different number each pass, so the count is kept to hand each one
            // its own slice afterwards.
            hook_fds.push_back(pf.size() - before);
        }
        if (poll(pf.data(), pf.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pf[0].revents) {
            char drain[64];
            while (read(e.wake_fd[0], drain, sizeof(drain)) > 0) {
            }
            if (e.stopping)
                break;
        }
        if (pf[1].revents & POLLIN) {
            int fd = accept4(e.ctl_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                serve_control(e, fd);
                close(fd);
            }
        }
        size_t base = 2;
        for (size_t i = 0; i < e.listen_fds.size(); i++)
            if (pf[base + i].revents & POLLIN) {
                int fd = accept4(e.listen_fds[i], nullptr, nullptr, SOCK_CLOEXEC);
                // A new client has no pollfd in this pass and is first served in the next.
                if (fd >= 0)
                    clients.push_back(Client{fd, (int)i, {}, 0});
            }
        base += e.listen_fds.size();
        std::vector<int> gone;
        // Counts the clients that were polled, without those just accepted. With two listeners and
        // three clients hooks_base is 7 and base is 4, so three are examined even if clients has
        // grown.
        size_t polled = hooks_base - base;
        // Removal waits until after this loop, since erasing here would shift clients[i] away from
        // pf[base + i].
        for (size_t i = 0; i < polled; i++)
            if (pf[base + i].revents && !serve_client(e, clients[i]))
                gone.push_back(clients[i].fd);
        for (int fd : gone) {
            close(fd);
            clients.erase(std::remove_if(clients.begin(), clients.end(), [fd](const Client &c) { return c.fd == fd; }),
                          clients.end());
        }
        size_t at = hooks_base;
        for (size_t i = 0; i < hook_fds.size(); i++) {
            std::lock_guard<std::mutex> g(e.lock);
            // Called even when poll timed out with nothing ready, which gives a hook its turn when
            // the timeout it asked for expires.
            poll_hook_registry()[i].handle(e, pf.data() + at, hook_fds[i]);
            at += hook_fds[i];
        }
    }
    // Client sockets are closed here; the listeners, control socket and pipe are left to
    // destroy().
    for (auto &c : clients)
        close(c.fd);
}

EmulatorThread::EmulatorThread(const Options &o)
{
    // On failure emu_ stays null, err_ holds the reason and no thread is started.
    emu_ = create(o, &err_);
    if (!emu_)
        return;
    // The stop signals are the test's (the code under test catches them):
    // the emulator's thread never takes one. A handler run on this thread
    // would wait for the emulator's own answer and never return.
    sigset_t stop, saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGQUIT);
    // A new thread inherits its creator's mask, so the signals are blocked before it exists and
    // the caller's mask is restored straight after. Blocking them inside the thread would leave a
    // gap at its start.
    pthread_sigmask(SIG_BLOCK, &stop, &saved);
    th_ = std::thread([this] { serve(*emu_); });
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

EmulatorThread::~EmulatorThread()
{
    if (!emu_)
        return;
    // The order matters: the thread must have left serve() before destroy() closes the descriptors
    // it polls.
    stop(*emu_);
    th_.join();
    destroy(*emu_);
}

} // namespace sim
