// The board the emulated chip sits on: a profile from the board catalogue
// per device ("board DEV TYPE", or --board at start). A profile publishes
// the board's detection code, puts the main rails on SVI2 or SVI3, fits the
// catalogue's regulators on I2C bus 0 (one per address, with as many pages
// as its outputs need) and the board temperature sensor, and holds the
// registers the power calibration reads: the die id (socket index), the
// inter-chip link state and the firmware's rest-of-chip power word.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "firmware.h"
#include "libsmu/hw/misc/board_table.h"
#include "plant.h"
#include "pmbus.h"
#include "sensor.h"
#include "sim.h"
#include "svi.h"

namespace sim {

namespace {

struct Board {
    bool fitted = false; // a profile was applied
    uint32_t type = 0;
    uint32_t code = 0;
    uint32_t die = 0;
    bool part_flag = false;
    uint32_t roc_watts = 0;      // what the running firmware publishes
    std::set<uint8_t> attached;  // bus-0 addresses of the regulators this profile fitted
};

Board &board(Device &d)
{
    return d.block<Board>();
}

// The board's own temperature sensor on bus 0.
constexpr uint8_t BOARD_SENSOR_ADDR = 0x48;

// Nominal output of a rail from its name: "P1V8_..." is 1.8 V, "PM48VTO12V"
// 12 V, "PM48VTO5V_0" 5 V; the core and memory rails run near 0.85 V.
double rail_nominal(const char *name)
{
    unsigned a = 0, b = 0;
    const char *to = strstr(name, "VTO");
    if (to && sscanf(to + 3, "%uV", &a) == 1)
        return a;
    if (sscanf(name, "P%uV%u", &a, &b) == 2)
        return a + b / (b >= 10 ? 100.0 : 10.0);
    return 0.85;
}

// The catalogue's rails that feed a plane of the chip, with the plane on an
// SVI2 board and on an SVI3 board (-1: no plane there).
struct PlaneRail {
    const char *name;
    int svi2, svi3;
};
constexpr PlaneRail kPlaneRails[] = {
    {"VDDCR_GFX", 0, 0},
    {"VDDCR_SOC", 1, 1},
    {"VDDIO_MEM_AB", 2, -1},
    {"VDDIO_MEM_CD", 3, 2},
};

// A catalogue rail that feeds a plane of the chip follows it: it runs at the
// voltage the plane's interface commands, reports the plane's current and
// warms with the plane's load. An SVI2 plane's telemetry codes the current
// in the board's own steps (its calibration record's amperes per code and
// offset), so its regulator reports that figure; an SVI3 plane's telemetry
// and its regulator's sense read the same raw current, which the board's
// calibration corrects on both paths alike. A rail of no plane keeps its
// own figures.
constexpr double kVrWarmPerLoad = 12.0; // degrees C per unit of load factor above the reference

void link_to_plane(Device &d, const board_info &info, const char *rail, PmbusRail &r)
{
    for (const PlaneRail &pr : kPlaneRails) {
        int p = info.svi3 ? pr.svi3 : pr.svi2;
        if (strcmp(pr.name, rail) != 0 || p < 0)
            continue;
        if (info.svi3) {
            r.follow = [&d, p] { return svi3_plane_amps(d, p); };
            r.follow_volts = [&d, p] { return svi3_plane_volts(d, p); };
        } else {
            if (!info.svi2)
                return;
            const svi2_plane_cal c = info.svi2[p];
            r.follow = [&d, c, p] { return std::max(0.0, svi2_plane_amps(d, p) * c.slope + c.offset); };
            r.follow_volts = [&d, p] { return svi2_plane_volts(d, p); };
        }
        r.follow_temp = [&d, set = r.temp, w = SVI_LOAD_WEIGHT[p]] {
            return set + kVrWarmPerLoad * (plant_load(d, w) - 1.0);
        };
        return;
    }
}

void fit_regulators(Device &d, Board &b, const board_info &info)
{
    for (uint8_t addr : b.attached)
        i2c_detach(d, 0, addr);
    b.attached.clear();
    // One regulator per address: the type of its first channel, a page per
    // output the channels name.
    struct Fit {
        int type = 0;
        int pages = 0;
        struct Rail {
            int page;
            const char *name;
            uint32_t channel;
        };
        std::vector<Rail> rails;
    };
    std::map<uint8_t, Fit> fits;
    for (uint32_t c = 0; c < info.nchannels; c++) {
        const board_channel &ch = info.channels[c];
        uint8_t addr = info.per_die && ch.addr_die0 && b.die == 0 ? ch.addr_die0 : ch.addr;
        Fit &f = fits[addr];
        if (!f.type)
            f.type = ch.vr_type;
        int page = (int)(c % 2);
        f.pages = std::max(f.pages, page + 1);
        f.rails.push_back({page, ch.name, c});
    }
    for (auto &[addr, f] : fits) {
        // A single-rail family answers one page whatever output the list
        // names.
        auto reg = Regulator::make(f.type, f.pages);
        if (!reg)
            reg = Regulator::make(f.type, 0);
        if (!reg)
            continue;
        // A one-output regulator serves its rail on its only page, whichever
        // output of the pair the list names (the first rail, should a list
        // ever name two).
        bool single = reg->pages() == 1;
        for (size_t i = 0; i < f.rails.size() && !(single && i > 0); i++) {
            auto [page, name, channel] = f.rails[i];
            if (single)
                page = 0;
            if (page < reg->pages()) {
                PmbusRail &r = reg->rails[(size_t)page];
                r.nominal = r.setpoint = rail_nominal(name);
                r.ovp = std::max(r.ovp, r.nominal * 1.2);
                link_to_plane(d, info, name, r);
                // Rail 0 of some boards senses one phase of two: its
                // current report reads half of what it delivers.
                if (channel == 0 && board_rail0_half_sense(info.type))
                    r.iout_sense = 0.5;
            }
        }
        i2c_attach(d, 0, addr, reg);
        b.attached.insert(addr);
    }
}

// The registers the profile sets are plain storage (discovery reads the
// socket index and the link status too); the firmware fills its power word
// while it runs.
void publish(Device &d, const Board &b)
{
    d.store(R_BOARD_DETECT, b.code);
    d.store(R_SOCKET_INDEX, FIELD_DP32(d.load(R_SOCKET_INDEX), SOCKET_INDEX, DIE, b.die));
    d.store(R_OAM_LINK_STATUS,
            FIELD_DP32(d.load(R_OAM_LINK_STATUS), OAM_LINK_STATUS, STATE, b.part_flag ? OAM_LINK_FINISHED : 0x80));
}

std::string apply(Emulator &e, Device &d, uint32_t type)
{
    const board_info &info = board_lookup(type);
    Board &b = board(d);
    b.fitted = true;
    b.type = info.type;
    // Boards without a code of their own publish none the catalogue knows.
    b.code = info.codes[0] ? info.codes[0] : info.type == 0 ? 0x0003 : 0;
    b.die = info.per_die ? (uint32_t)d.index % 2 : 0;
    b.roc_watts = (uint32_t)std::lround(board_roc_estimate(info.type, b.part_flag)) + 3;
    std::string r = control_locked(e, "svi3 " + std::to_string(d.index) + " rails " + (info.svi3 ? "on" : "off"));
    if (r.rfind("ok", 0) != 0)
        return r;
    // Each SVI2 plane's regulator reports telemetry in its own family's
    // format: the catalogue's type of the plane's channel (0 when the board
    // names none).
    for (uint32_t p = 0; p < SVI2_PLANES; p++) {
        r = control_locked(e, "svi2 " + std::to_string(d.index) + " vrtype " + std::to_string(p) + " " +
                                  std::to_string(p < info.nchannels ? info.channels[p].vr_type : 0));
        if (r.rfind("ok", 0) != 0)
            return r;
    }
    publish(d, b);
    fit_regulators(d, b, info);
    i2c_attach(d, 0, BOARD_SENSOR_ADDR, make_ct7424());
    return ok();
}

void attach(Device &d)
{
    d.declare(R_BOARD_DETECT, READ_ONLY);
    d.on_read(R_FW_ROC_POWER, [](Device &dv, uint32_t) {
        return dv.block<Firmware>().state == FwState::Full ? board(dv).roc_watts : 0u;
    });
    d.declare(R_FW_ROC_POWER, READ_ONLY);
}

BlockRegistrar reg("board", attach);

bool flag_word(const std::string &s, bool *out)
{
    if (s == "on" || s == "1")
        *out = true;
    else if (s == "off" || s == "0")
        *out = false;
    else
        return false;
    return true;
}

// board DEV                    the profile and its registers
// board DEV TYPE               fit the catalogue's board TYPE (0: the default board)
// board DEV code C             publish detection code C
// board DEV die 0|1            the die id of a two-die board (regulators refitted)
// board DEV flag on|off        inter-chip links finished (the higher rest-of-chip power)
// board DEV power W            the firmware's rest-of-chip power word
std::string cmd_board(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Board &b = board(*d);
    uint64_t n;
    if (a.size() == 2) {
        char s[160];
        snprintf(s, sizeof(s), "type %u %s code 0x%04x die %u flag %s power %u regulators %zu", b.type,
                 board_lookup(b.type).name, b.code, b.die, b.part_flag ? "on" : "off", b.roc_watts,
                 b.attached.size());
        return ok(s);
    }
    if (a.size() == 3 && parse_number(a[2], &n)) {
        if (n != 0 && board_lookup((uint32_t)n).type != n)
            return error("no board type " + a[2] + " in the catalogue");
        return apply(e, *d, (uint32_t)n);
    }
    if (a.size() == 4 && a[2] == "code" && parse_number(a[3], &n) && n <= 0xFFFF) {
        b.code = (uint32_t)n;
        publish(*d, b);
        return ok();
    }
    if (a.size() == 4 && a[2] == "die" && parse_number(a[3], &n) && n <= 1) {
        b.die = (uint32_t)n;
        publish(*d, b);
        if (b.fitted)
            fit_regulators(*d, b, board_lookup(b.type));
        return ok();
    }
    if (a.size() == 4 && a[2] == "flag" && flag_word(a[3], &b.part_flag)) {
        publish(*d, b);
        return ok();
    }
    if (a.size() == 4 && a[2] == "power" && parse_number(a[3], &n) && n <= 0xFFFFFFFFull) {
        b.roc_watts = (uint32_t)n;
        return ok();
    }
    return error("usage: board DEV [TYPE | code C | die 0|1 | flag on|off | power W]");
}

ControlRegistrar creg("board", "board DEV [TYPE | code C | die 0|1 | flag on|off | power W]  board profile", cmd_board);

} // namespace

} // namespace sim
