/*
 * Answers temperature requests for a row of test sites over TCP and models each site's plate,
 * which the devices' thermal models read as their ambient. In a poll round prepare flushes due
 * output and adds the sockets, and handle reads what arrived; take_requests cuts out whole
 * requests, handle_request answers them as the fault script says, and queue_reply leaves timed
 * pieces on the client for flush_due to send. The control command works on the same Handler state.
 * A change to a plate's course needs plant_advance first, because a site keeps only its latest
 * course.
 */
#include "thermo_handler.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plant.h"

namespace sim {

namespace {

constexpr size_t kRequestMax = 512; // bytes buffered without a whole request
constexpr size_t kLogMax = 4096;
constexpr size_t kOutMax = 8192;    // reply pieces queued for a client that does not read
constexpr double kSplitGap = 0.02;  // s between the chunks of a split reply
constexpr double kByteGap = 0.001;  // s between the bytes of a byte-by-byte reply

enum class Req { Temp, SetPoint, Set };

// Names a script entry may use. handle_request, temperature_reply and queue_reply compare against
// the same strings; a kind that does not apply, such as setfail on a temperature read, ends in the
// plain reply. A new kind needs an entry here, or the fault command refuses it.
const char *const kFaults[] = {"none",     "err",   "err-split", "junk",  "junk-lt",  "bytes",
                               "oversize", "unclosed", "nul-before", "nul-inside", "nan", "inf",
                               "overflow", "prefix", "stall",   "close", "reset",    "setfail"};

bool known_fault(const std::string &f)
{
    return std::find(std::begin(kFaults), std::end(kFaults), f) != std::end(kFaults);
}

const char *req_name(Req r)
{
    return r == Req::Temp ? "temp" : r == Req::SetPoint ? "setpoint" : "set";
}

Handler &handler(Emulator &e)
{
    return e.service<Handler>();
}

// The site under a device; by default device i sits on site 2i + 2.
int site_under(Handler &h, Emulator &e, int dev)
{
    // The table grows when it is asked, so devices added since the last call get their default
    // here and earlier couplings stay. With 24 sites device 11 gets site 24; device 12 would need
    // 26 and gets 0, no site.
    if (h.site_of.size() < e.devices.size())
        for (size_t i = h.site_of.size(); i < e.devices.size(); i++)
            h.site_of.push_back(2 * (int)i + 2 <= HANDLER_SITES ? 2 * (int)i + 2 : 0);
    return dev >= 0 && dev < (int)h.site_of.size() ? h.site_of[(size_t)dev] : 0;
}

// With no address set, or site 0, the plant's own ambient comes back. A listen that is still
// pending already has its address set, so the plates count from the command on, not from the
// opening of the ports.
double coupled_ambient(Device &d, double t)
{
    Handler &h = handler(*d.emu);
    int site = h.addr.empty() ? 0 : site_under(h, *d.emu, d.index);
    return site ? handler_plate(h, site, t) : d.block<Plant>().ambient;
}

void attach(Device &d)
{
    d.block<Plant>().ambient_at = coupled_ambient;
}

BlockRegistrar reg_handler("thermo_handler", attach);

// A new set point: the dies on the site are brought up to now first, so the
// plate's old course still holds for the time before.
void change_set_point(Emulator &e, Handler &h, int site, double value)
{
    for (auto &d : e.devices)
        if (site_under(h, e, d->index) == site)
            plant_advance(*d);
    double now = now_s();
    HandlerSite &s = h.sites[site];
    // from is read before set is overwritten, as handler_plate still needs the old set point.
    // Going from a settled 25 to 85 gives from = 25; with tau 20 the plate reads 85 - 60 *
    // exp(-1), about 62.9, after 20 s.
    s.from = handler_plate(h, site, now);
    s.since = now;
    s.set = value;
}

std::string printable(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (isprint(c)) {
            r += (char)c;
        } else {
            char b[8];
            snprintf(b, sizeof(b), "\\x%02x", c);
            r += b;
        }
    }
    return r;
}

std::string fmt_f(double v)
{
    char b[64];
    snprintf(b, sizeof(b), "%f", v);
    return b;
}

void close_client(HandlerClient &c, bool reset)
{
    if (c.fd < 0)
        return;
    // Linger switched on with a time of zero makes close drop unsent data and send a TCP reset in
    // place of the normal end.
    if (reset) {
        struct linger lg = {1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    }
    close(c.fd);
    c.fd = -1;
}

void stop_serving(Handler &h)
{
    for (int fd : h.listen_fds)
        close(fd);
    h.listen_fds.clear();
    for (auto &c : h.clients)
        close_client(c, false);
    h.clients.clear();
}

// Opens the whole port range or nothing: on the first failure stop_serving closes the ports
// already open. The address is not checked here, so it must have passed loopback, as cmd_thermo
// sees to before it sets addr.
bool open_listeners(Handler &h, std::string *err)
{
    struct in_addr a;
    inet_pton(AF_INET, h.addr.c_str(), &a);
    for (int port = HANDLER_PORT_FIRST; port <= HANDLER_PORT_LAST; port++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr = a;
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0 ||
            bind(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0 || listen(fd, 16) < 0) {
            *err = "cannot listen on " + h.addr + ":" + std::to_string(port) + ": " + strerror(errno);
            // The message is built before this close, which could change errno.
            if (fd >= 0)
                close(fd);
            stop_serving(h);
            return false;
        }
        h.listen_fds.push_back(fd);
    }
    return true;
}

// The next fault for a request of kind r ("none" when the script has none).
std::string take_fault(Handler &h, Req r)
{
    // The first entry that fits is taken, not just the head: with "set:err" and "nan" queued, a
    // temperature request takes "nan" and leaves "set:err" for the next set request.
    for (auto it = h.faults.begin(); it != h.faults.end(); ++it) {
        size_t colon = it->find(':');
        if (colon == std::string::npos || it->substr(0, colon) == req_name(r)) {
            std::string f = colon == std::string::npos ? *it : it->substr(colon + 1);
            h.faults.erase(it);
            return f;
        }
    }
    return "none";
}

void queue(HandlerClient &c, double due, HandlerOut::Kind kind, const std::string &bytes = "")
{
    c.out.push_back(HandlerOut{kind, due, bytes});
}

// The reply to a request as the fault script shapes it, queued on the client.
void queue_reply(HandlerClient &c, const std::string &fault, const std::string &reply)
{
    double t = now_s();
    // A piece is never due before the one queued ahead of it. flush_due stops at the first piece
    // that is not due, so replies to requests sent together keep their order even when an earlier
    // one is spread over time.
    if (!c.out.empty())
        t = std::max(t, c.out.back().due);
    const std::string report = "<<ERR_BUSY>>";
    // Nothing is queued, but the connection stays open and later requests are still answered.
    if (fault == "stall")
        return;
    if (fault == "err") {
        queue(c, t, HandlerOut::Data, report + reply);
    } else if (fault == "err-split") {
        queue(c, t, HandlerOut::Data, report);
        queue(c, t + kSplitGap, HandlerOut::Data, reply);
    } else if (fault == "junk") {
        queue(c, t, HandlerOut::Data, "\r\n#~ line noise >\r\n" + reply);
    } else if (fault == "junk-lt") {
        queue(c, t, HandlerOut::Data, "noise<");
        // The first piece already ends in '<', so the reply goes on from its second character and
        // the two join to a whole "<<".
        queue(c, t + kSplitGap, HandlerOut::Data, reply.substr(1));
    } else if (fault == "nul-before") {
        queue(c, t, HandlerOut::Data, std::string("\0\0", 2) + reply);
    } else if (fault == "bytes") {
        for (size_t i = 0; i < reply.size(); i++)
            queue(c, t + kByteGap * (double)i, HandlerOut::Data, reply.substr(i, 1));
    } else if (fault == "close" || fault == "reset") {
        // Half the reply goes out and the connection ends 20 ms later, through a step that carries
        // no bytes, only its kind.
        queue(c, t, HandlerOut::Data, reply.substr(0, reply.size() / 2));
        queue(c, t + kSplitGap, fault == "close" ? HandlerOut::Close : HandlerOut::Reset);
    } else {
        queue(c, t, HandlerOut::Data, reply);
    }
}

// A temperature reply, with the number as the fault script shapes it.
std::string temperature_reply(const char *prefix, int site, double v, const std::string &fault)
{
    std::string num = fmt_f(v);
    // 1e39 is past the largest float, about 3.4e38, but fits a double. The 300 leading zeros
    // change the length, not the value. For nul-inside, "25.000000" gets its NUL after four
    // characters.
    if (fault == "nan")
        num = "nan";
    else if (fault == "inf")
        num = "-inf";
    else if (fault == "overflow")
        num = "1e39";
    else if (fault == "oversize")
        num = std::string(300, '0') + num;
    else if (fault == "nul-inside")
        num.insert(num.size() / 2, 1, '\0');
    return prefix + std::to_string(site) + "_" + num + (fault == "unclosed" ? "" : ">>");
}

// "<<NAME" + two-digit site, then the rest; the site, or 0.
int request_site(const std::string &f, const char *name, size_t *after)
{
    // "<<R_ATC_TEMP_07>>" gives 7, with after at the closing ">>". Site 00 gives 0 like a failed
    // match, so handle_request answers it as an unknown request.
    size_t n = strlen(name);
    if (f.compare(0, n, name) != 0 || f.size() < n + 2 || !isdigit((unsigned char)f[n]) ||
        !isdigit((unsigned char)f[n + 1]))
        return 0;
    *after = n + 2;
    return (f[n] - '0') * 10 + (f[n + 1] - '0');
}

// Counts and logs the request before parsing it, so malformed ones show too. The fault is taken
// once form and site hold, which keeps bad requests from using up script entries. Faults in the
// text are put in here or in temperature_reply; faults of delivery are left to queue_reply.
void handle_request(Emulator &e, Handler &h, HandlerClient &c, const std::string &f)
{
    h.requests++;
    if (h.log.size() < kLogMax)
        h.log.push_back(std::to_string(c.port) + " " + printable(f));
    size_t at = 0;
    int site;
    Req kind;
    int tenths = 0;
    if ((site = request_site(f, "<<R_ATC_TEMP_", &at)) && f.substr(at) == ">>") {
        kind = Req::Temp;
    } else if ((site = request_site(f, "<<R_ATC_SET_TEMP_", &at)) && f.substr(at) == ">>") {
        kind = Req::SetPoint;
    } else if ((site = request_site(f, "<<SET_ATC_TEMP_", &at)) && f.size() == at + 8 && f[at] == '_' &&
               (f[at + 1] == 'P' || f[at + 1] == 'N') &&
               std::all_of(f.begin() + (long)at + 2, f.begin() + (long)at + 6, [](char ch) { return isdigit((unsigned char)ch); }) &&
               f.substr(at + 6) == ">>") {
        kind = Req::Set;
        // "<<SET_ATC_TEMP_05_P0853>>" has at = 17: the sign is at 18, four digits from 19 and ">>"
        // at 23, 25 characters in all. The digits are tenths, so P0853 is 85.3 and N0105 is -10.5
        // degrees.
        tenths = std::stoi(f.substr(at + 2, 4)) * (f[at + 1] == 'N' ? -1 : 1);
    } else {
        queue_reply(c, "none", "<<ERR_UNKNOWN_REQUEST>>");
        return;
    }
    // Two digits allow 25 to 99, which must not index sites.
    if (site < 1 || site > HANDLER_SITES) {
        queue_reply(c, "none", "<<ERR_NO_SUCH_SITE>>");
        return;
    }
    std::string fault = take_fault(h, kind);
    double now = now_s();
    std::string reply;
    switch (kind) {
    case Req::Temp:
        reply = temperature_reply(fault == "prefix" ? "<<ATC_SET_TEMP_" : "<<ATC_TEMP_", site,
                                  handler_plate(h, site, now), fault);
        break;
    case Req::SetPoint:
        reply = temperature_reply(fault == "prefix" ? "<<ATC_TEMP_" : "<<ATC_SET_TEMP_", site, h.sites[site].set,
                                  fault);
        break;
    case Req::Set:
        // A refused or lost request changes nothing.
        if (fault != "setfail" && fault != "stall" && fault != "close" && fault != "reset")
            change_set_point(e, h, site, tenths / 10.0);
        reply = fault == "setfail" ? "<<SET_ATC_TEMP_NG>>"
                : fault == "prefix" ? "<<ATC_SET_TEMP_OK>>"
                : fault == "oversize" ? "<<SET_ATC_TEMP_OK_" + std::string(300, '0') + ">>"
                : fault == "unclosed" ? "<<SET_ATC_TEMP_OK"
                                      : "<<SET_ATC_TEMP_OK>>";
        break;
    }
    queue_reply(c, fault, reply);
}

// Takes whole requests out of what the client sent.
void take_requests(Emulator &e, Handler &h, HandlerClient &c)
{
    for (;;) {
        size_t p = c.in.find("<<");
        if (p == std::string::npos) {
            // A lone '<' at the end may be the first half of a "<<" split over two reads; the rest
            // is noise and is dropped.
            c.in = !c.in.empty() && c.in.back() == '<' ? "<" : "";
            return;
        }
        c.in.erase(0, p);
        size_t q = c.in.find(">>", 2);
        if (q == std::string::npos) {
            // Without this limit a client that never ends its request would make the buffer grow
            // with each read.
            if (c.in.size() > kRequestMax)
                c.in.clear();
            return;
        }
        std::string f = c.in.substr(0, q + 2);
        c.in.erase(0, q + 2);
        if (c.out.size() > kOutMax) {
            close_client(c, true); // it sends and never reads
            return;
        }
        handle_request(e, h, c, f);
    }
}

// Sends what is due; false when the client is gone.
bool flush_due(HandlerClient &c, double now)
{
    // When the socket takes part of a piece, the rest stays at the head for the next call. A full
    // buffer or an interruption counts as still connected; other send errors return false with the
    // socket open, and the caller closes it.
    while (!c.out.empty() && c.out.front().due <= now) {
        HandlerOut &o = c.out.front();
        if (o.kind != HandlerOut::Data) {
            close_client(c, o.kind == HandlerOut::Reset);
            return false;
        }
        ssize_t n = send(c.fd, o.bytes.data(), o.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n < 0)
            return false;
        o.bytes.erase(0, (size_t)n);
        if (o.bytes.empty())
            c.out.pop_front();
    }
    return true;
}

// Closed clients stay in the list with fd -1 until the loops over it are done, since erasing
// inside a loop would upset its iteration.
void drop_gone(Handler &h)
{
    h.clients.erase(std::remove_if(h.clients.begin(), h.clients.end(), [](const HandlerClient &c) { return c.fd < 0; }),
                    h.clients.end());
}

// Adds the sockets to poll and returns the wait in milliseconds, -1 for no time limit. A late
// start happens here: once listen_at has passed the ports open, and a failure turns the handler
// off.
int prepare(Emulator &e, std::vector<struct pollfd> &pf)
{
    Handler &h = handler(e);
    if (h.addr.empty())
        return -1;
    double now = now_s();
    if (h.listen_at >= 0 && now >= h.listen_at) {
        h.listen_at = -1;
        std::string err;
        if (!open_listeners(h, &err)) {
            fprintf(stderr, "kestrel-sim: thermal handler: %s\n", err.c_str());
            h.addr.clear();
            return -1;
        }
    }
    double next = h.listen_at >= 0 ? h.listen_at : -1;
    for (auto &c : h.clients) {
        if (!flush_due(c, now))
            close_client(c, false);
        else if (!c.out.empty() && (next < 0 || c.out.front().due < next))
            next = c.out.front().due;
    }
    drop_gone(h);
    for (int fd : h.listen_fds)
        pf.push_back({fd, POLLIN, 0});
    for (auto &c : h.clients) {
        // Output still at the head though it is due means the socket took no more, so poll also
        // watches for room to write.
        bool blocked = !c.out.empty() && c.out.front().due <= now;
        pf.push_back({c.fd, (short)(POLLIN | (blocked ? POLLOUT : 0)), 0});
    }
    if (next < 0)
        return -1;
    return next <= now ? 0 : (int)std::ceil((next - now) * 1000.0);
}

void handle(Emulator &e, struct pollfd *pf, size_t n)
{
    Handler &h = handler(e);
    // New connections are set aside and join clients after the loop and the flush, so this round's
    // events are matched only against clients that were there before it.
    std::vector<int> accepted;
    for (size_t i = 0; i < n; i++) {
        if (!pf[i].revents)
            continue;
        int fd = pf[i].fd;
        if (std::find(h.listen_fds.begin(), h.listen_fds.end(), fd) != h.listen_fds.end()) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0)
                accepted.push_back(c);
            continue;
        }
        auto it = std::find_if(h.clients.begin(), h.clients.end(), [fd](const HandlerClient &c) { return c.fd == fd; });
        if (it == h.clients.end())
            continue;
        char buf[512];
        // Hang-ups and errors in revents are left for recv to report. If the socket is only
        // writable, recv gives EAGAIN and the flush below does the work. More than 512 waiting
        // bytes show up again in the next poll.
        ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
            close_client(*it, false);
            continue;
        }
        if (r > 0) {
            it->in.append(buf, (size_t)r);
            take_requests(e, h, *it);
        }
    }
    double now = now_s();
    for (auto &c : h.clients)
        if (c.fd >= 0 && !flush_due(c, now))
            close_client(c, false);
    drop_gone(h);
    for (int fd : accepted) {
        int one = 1;
        // Without this the kernel may hold a small piece back to join it with the next, which
        // would blur the split and byte-by-byte replies.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        HandlerClient c;
        c.fd = fd;
        struct sockaddr_in sa;
        socklen_t len = sizeof(sa);
        if (getsockname(fd, (struct sockaddr *)&sa, &len) == 0)
            c.port = ntohs(sa.sin_port);
        h.clients.push_back(c);
        h.connections++;
    }
}

void close_all(Emulator &e)
{
    Handler &h = handler(e);
    stop_serving(h);
    h.addr.clear();
}

PollHookRegistrar reg_poll(PollHook{"thermo_handler", prepare, handle, close_all});

bool loopback(const std::string &addr)
{
    struct in_addr a;
    return inet_pton(AF_INET, addr.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string cmd_thermo(Emulator &e, const std::vector<std::string> &a)
{
    Handler &h = handler(e);
    double now = now_s();
    uint64_t n;
    double v;
    if (a.size() == 1)
        return ok("listen " + (h.addr.empty() ? std::string("off") : h.addr) +
                  (h.listen_at >= 0 ? " (pending)" : "") + " clients " + std::to_string(h.clients.size()) +
                  " connections " + std::to_string(h.connections) + " requests " + std::to_string(h.requests) +
                  " tau " + fmt_f(h.tau) + " faults " + std::to_string(h.faults.size()));
    // Address and delay are checked first, so a bad one leaves the running service as it was. If
    // the ports then fail to open, the handler is off, since the old sockets are already closed.
    if (a[1] == "listen" && (a.size() == 3 || (a.size() == 5 && a[3] == "after"))) {
        if (!loopback(a[2]))
            return error("the handler serves loopback addresses only (127.0.0.0/8)");
        uint64_t ms = 0;
        if (a.size() == 5 && (!parse_number(a[4], &ms) || ms > 3600000))
            return error("after takes milliseconds");
        // The plates keep their course; the dies see them from now on.
        for (auto &d : e.devices)
            plant_advance(*d);
        stop_serving(h);
        h.addr = a[2];
        h.listen_at = -1;
        // "after 1500" sets listen_at to now + 1.5 and leaves the opening to prepare; "after 0"
        // opens at once.
        if (ms) {
            h.listen_at = now + (double)ms / 1000.0;
            wake(e);
            return ok();
        }
        std::string err;
        if (!open_listeners(h, &err)) {
            h.addr.clear();
            return error(err);
        }
        wake(e);
        return ok();
    }
    if (a[1] == "stop" && a.size() == 2) {
        for (auto &d : e.devices)
            plant_advance(*d);
        stop_serving(h);
        h.addr.clear();
        h.listen_at = -1;
        wake(e);
        return ok();
    }
    if (a[1] == "site" && a.size() >= 3 && parse_number(a[2], &n) && n >= 1 && n <= HANDLER_SITES) {
        int site = (int)n;
        if (a.size() == 3)
            return ok("set " + fmt_f(h.sites[site].set) + " plate " + fmt_f(handler_plate(h, site, now)));
        if (a.size() == 5 && a[3] == "set" && parse_decimal(a[4], -60, 200, &v)) {
            change_set_point(e, h, site, v);
            return ok();
        }
        if (a.size() == 5 && a[3] == "plate" && parse_decimal(a[4], -60, 200, &v)) {
            for (auto &d : e.devices)
                if (site_under(h, e, d->index) == site)
                    plant_advance(*d);
            // Only the plate jumps: it starts at the given value now and drifts to the unchanged
            // set point with lag tau.
            h.sites[site].from = v;
            h.sites[site].since = now;
            return ok();
        }
        return error("site N takes set T or plate T (-60 to 200 C)");
    }
    if (a[1] == "tau" && a.size() == 3 && parse_decimal(a[2], 0.001, 3600, &v)) {
        for (auto &d : e.devices)
            plant_advance(*d);
        // The plates go on from where they are.
        for (int s = 1; s <= HANDLER_SITES; s++) {
            // Each course restarts at its present value while h.tau is still the old lag. Setting
            // tau first would make the plates jump, as handler_plate would apply the new lag to
            // time already past.
            h.sites[s].from = handler_plate(h, s, now);
            h.sites[s].since = now;
        }
        h.tau = v;
        return ok();
    }
    if (a[1] == "couple" && a.size() == 4) {
        std::string err;
        Device *d = control_device(e, a, 2, &err);
        if (!d)
            return err;
        uint64_t s = 0;
        if (a[3] != "off" && (!parse_number(a[3], &s) || s < 1 || s > HANDLER_SITES))
            return error("couple DEV takes a site 1 to 24 or off");
        plant_advance(*d);
        // Called for its side effect: it grows site_of to cover this device, so that the index
        // below exists. "off" leaves s at 0, no site.
        site_under(h, e, d->index);
        h.site_of[(size_t)d->index] = (int)s;
        return ok();
    }
    if (a[1] == "fault") {
        if (a.size() == 2) {
            std::string r = ok(std::to_string(h.faults.size()));
            for (auto &f : h.faults)
                r += "\n" + f;
            return r;
        }
        if (a.size() == 3 && a[2] == "clear") {
            h.faults.clear();
            return ok();
        }
        // Every entry is checked before the first is added, so one bad name leaves the script
        // unchanged.
        for (size_t i = 2; i < a.size(); i++) {
            size_t colon = a[i].find(':');
            std::string req = colon == std::string::npos ? "" : a[i].substr(0, colon);
            std::string f = colon == std::string::npos ? a[i] : a[i].substr(colon + 1);
            if (!known_fault(f) || !(req.empty() || req == "temp" || req == "setpoint" || req == "set"))
                return error("unknown fault " + a[i]);
        }
        h.faults.insert(h.faults.end(), a.begin() + 2, a.end());
        return ok();
    }
    if (a[1] == "log") {
        if (a.size() == 3 && a[2] == "clear") {
            h.log.clear();
            return ok();
        }
        std::string r = ok(std::to_string(h.log.size()));
        for (auto &l : h.log)
            r += "\n" + l;
        return r;
    }
    return usage();
}

ControlRegistrar r_thermo("thermo",
                          "thermo [listen ADDR [after MS]|stop|site N [set T|plate T]|tau S|couple DEV SITE|off|"
                          "fault [ENTRY...|clear]|log [clear]]  thermal test handler on loopback",
                          cmd_thermo);

} // namespace

// Exponential approach to the set point. While since is negative the plate sits at set; for a time
// at or before the change the result is from, not the earlier course. tau must not be 0, which the
// command's lower bound of 0.001 ensures.
double handler_plate(const Handler &h, int site, double t)
{
    const HandlerSite &s = h.sites[site];
    if (s.since < 0 || t <= s.since)
        return s.since < 0 ? s.set : s.from;
    return s.set + (s.from - s.set) * std::exp(-(t - s.since) / h.tau);
}

} // namespace sim
