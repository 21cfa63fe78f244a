// The thermal test handler beside the devices: a temperature-forcing head on
// each of 24 test sites, served over loopback TCP on ports 5001 to 5012 (two
// neighbouring sites per port; every port answers for every site). Each
// site's plate follows its set point with a first-order lag; a device that
// sits on a site has that plate under its die, in place of ambient air.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {

constexpr int HANDLER_SITES = 24;
constexpr int HANDLER_PORT_FIRST = 5001, HANDLER_PORT_LAST = 5012;

struct HandlerSite {
    double set = 25.0;   // set point, degrees C
    double from = 25.0;  // plate temperature when the set point last changed
    double since = -1.0; // time of that change; -1: the plate sits at its set point
};

// One step of a reply, sent when it is due.
struct HandlerOut {
    enum Kind { Data, Close, Reset } kind = Data;
    double due = 0;
    std::string bytes;
};

struct HandlerClient {
    int fd = -1;
    int port = 0; // the port it connected to
    std::string in;
    std::deque<HandlerOut> out;
};

struct Handler {
    std::string addr;       // loopback address served; empty: not serving
    double listen_at = -1;  // when the listeners open (a late start); -1: open
    std::vector<int> listen_fds;
    std::vector<HandlerClient> clients;
    HandlerSite sites[HANDLER_SITES + 1]; // by site number
    double tau = 20.0;                    // plate lag, s
    std::vector<int> site_of;             // device index -> site under it (0: none)
    // Faults for the next requests, in order: "KIND" for any request or
    // "REQUEST:KIND" (temp, setpoint, set) for the next one of that kind.
    std::deque<std::string> faults;
    std::vector<std::string> log; // "PORT REQUEST" (printable) for each request, bounded
    uint64_t connections = 0, requests = 0;
};

// The plate temperature of a site at time t.
double handler_plate(const Handler &h, int site, double t);

} // namespace sim
