// The control socket's commands (line-based text) and the options of
// kestrel-sim start/run. Blocks add commands with a ControlRegistrar.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "firmware.h"
#include "libsmu/hw/message/message_regs.h"
#include "pmbus.h"
#include "sim.h"
#include "sysfs.h"

namespace sim {

// Turns one line of text into a call on the emulator, and command-line or profile options into
// settings for its start. control takes the emulator's lock and hands the line to control_locked,
// which splits it into words, finds the registry entry for the first word, runs its handler and
// expands a usage request in the answer. Options about a device's behaviour are mostly queued as
// command text in Options::sets, so both routes end in the same handlers. load_profile feeds each
// setting of a file back through parse_option, which may in turn open another profile.
std::vector<ControlInfo> &control_registry()
{
    // Built on the first call, so a registrar constructed during another source file's static
    // initialisation finds the list ready, whatever order the files are initialised in.
    static std::vector<ControlInfo> r;
    return r;
}

std::string ok(const std::string &rest)
{
    return rest.empty() ? "ok" : "ok " + rest;
}

std::string error(const std::string &why)
{
    return "error " + why;
}

// Doubles as a marker: a handler does not know its own syntax, so it returns this text and answer,
// comparing the whole string, puts the command's syntax in its place.
static const char kUsageAnswer[] = "error usage";

std::string usage()
{
    return kUsageAnswer;
}

// The syntax is the help text up to its first double space: "smn DEV ADDR [VALUE]           read,
// ..." gives "smn DEV ADDR [VALUE]". A double space inside the syntax would cut it short, and a
// help text without one is returned whole.
std::string ControlInfo::syntax() const
{
    std::string h = help;
    size_t gap = h.find("  ");
    return gap == std::string::npos ? h : h.substr(0, gap);
}

// A handler's answer, with a request for the usage expanded.
static std::string answer(const ControlInfo &c, std::string r)
{
    return r == kUsageAnswer ? error("usage: " + c.syntax()) : r;
}

// Base 0 lets the prefix choose: "10" is ten, "0x10" sixteen and "010" eight. A leading minus is
// refused because strtoull would wrap "-1" to the largest value. On failure *out keeps its old
// value.
bool parse_number(const std::string &s, uint64_t *out)
{
    if (s.empty() || s[0] == '-')
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an error left
    // by an earlier call would otherwise reject a good number. The *end test catches trailing text
    // such as "12x".
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

// Like parse_number but with base 16 fixed, so "10" and "0x10" both give sixteen.
bool parse_hex(const std::string &s, uint64_t *out)
{
    if (s.empty() || s[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 16);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

// On failure err holds a complete answer that the handler returns unchanged. The index is compared
// as a 64-bit value before it is narrowed to int, so a huge number cannot wrap round to an
// existing device.
Device *control_device(Emulator &e, const std::vector<std::string> &args, size_t at, std::string *err)
{
    uint64_t n;
    if (args.size() <= at || !parse_number(args[at], &n) || n >= e.devices.size()) {
        *err = error("no such device");
        return nullptr;
    }
    return e.dev((int)n);
}

// The newline goes before the line, so a multi-line answer has none at its end.
static void append_line(std::string &r, const std::string &line)
{
    r += '\n';
    r += line;
}

static std::string hexs(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

// smn DEV ADDR [VALUE]: the SMN register at byte address ADDR (hexadecimal),
// as the device sees it, without counting it as the tool's access.
static std::string cmd_smn(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    uint64_t addr, v;
    if (a.size() < 3 || !parse_hex(a[2], &addr) || addr > 0xFFFFFFFFull)
        return usage();
    // Set only around the access. Every path from here must reach the line that clears it: an
    // early return would leave the device quiet, and the tool's own later accesses would go
    // uncounted.
    d->quiet = true;
    std::string r;
    if (a.size() > 3) {
        if (!parse_hex(a[3], &v) || v > 0xFFFFFFFFull)
            r = error("bad value");
        else {
            // Registers are numbered by 32-bit word, so the byte address is divided by four:
            // 0x5A800 becomes register 0x16A00. The two low bits are dropped, which makes 0x13
            // name the same register as 0x10.
            d->smn_write((uint32_t)addr >> 2, (uint32_t)v);
            r = ok();
        }
    } else {
        r = ok(hexs(d->smn_read((uint32_t)addr >> 2)));
    }
    d->quiet = false;
    return r;
}

static bool on_off(const std::string &s, bool *out)
{
    if (s == "on" || s == "1")
        *out = true;
    else if (s == "off" || s == "0")
        *out = false;
    else
        return false;
    return true;
}

bool parse_on_off(const std::string &s, bool *out)
{
    return on_off(s, out);
}

// Both bounds are inclusive. The isfinite test is needed for "nan", which compares false with lo
// and hi and would pass the range check.
bool parse_decimal(const std::string &s, double lo, double hi, double *out)
{
    char *end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (s.empty() || *end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Each form is tried in turn, and a known word with a bad value or a wrong count of words falls
// through to the usage answer. A state goes through firmware_set_state, while the other settings
// are written straight into the block.
static std::string cmd_firmware(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Firmware &fw = d->block<Firmware>();
    if (a.size() < 3)
        return ok(std::string(firmware_state_name(fw.state)) + " latency " + std::to_string(fw.latency_ms) +
                  " silent " + (fw.silent ? "on" : "off") + " version " + hexs(fw.version));
    FwState st;
    uint64_t n, code;
    if (a.size() == 3 && firmware_parse_state(a[2], &st)) {
        firmware_set_state(*d, st);
        return ok();
    }
    if (a[2] == "latency" && a.size() == 4 && parse_number(a[3], &n) && n <= 3600000) {
        fw.latency_ms = (uint32_t)n;
        return ok();
    }
    // on_off writes the field itself and leaves it alone when the word is neither on nor off, so a
    // bad word changes nothing before the usage answer.
    if (a[2] == "silent" && a.size() == 4 && on_off(a[3], &fw.silent))
        return ok();
    if (a[2] == "version" && a.size() == 4 && parse_number(a[3], &n) && n <= 0xFFFFFFFFull) {
        fw.version = (uint32_t)n;
        return ok();
    }
    if (a[2] == "fail" && a.size() == 5 && parse_number(a[3], &n) && parse_number(a[4], &code) &&
        code <= 0xFFFFFFFFull) {
        // Code 0 removes the entry instead of storing it: "fail 5 0xFF" makes message 5 map to
        // 255, and "fail 5 0" takes it out of the map again.
        if (code == 0)
            fw.fail.erase((uint32_t)n);
        else
            fw.fail[(uint32_t)n] = (uint32_t)code;
        return ok();
    }
    return usage();
}

static std::string cmd_intrude(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    // The count used when the command gives none, so "intrude 0 index" and "intrude 0 mailbox
    // TYPE" both store 1.
    uint64_t n = 1, type;
    if (a.size() >= 3 && a[2] == "index") {
        if (a.size() == 4 && a[3] == "always")
            d->intrude_index = -1;
        else if (a.size() == 4 && a[3] == "off")
            d->intrude_index = 0;
        else if (a.size() == 3 || (a.size() == 4 && parse_number(a[3], &n) && n < 1000000000))
            d->intrude_index = (int)n;
        else
            return usage();
        return ok();
    }
    // The type is checked against SMU_MSG_TYPES before it is used to index the mailbox array.
    if (a.size() >= 4 && a[2] == "mailbox" && parse_number(a[3], &type) && type < SMU_MSG_TYPES &&
        (a.size() == 4 || (a.size() == 5 && parse_number(a[4], &n) && n < 1000000000))) {
        d->block<Firmware>().mbox[type].intrude = (int)n;
        return ok();
    }
    return usage();
}

static std::string cmd_counters(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    if (a.size() == 3 && a[2] == "reset") {
        // The counters and the write log are cleared together, so after a reset both cover the
        // same span. "log DEV clear" empties the log alone.
        d->counters.reset();
        d->write_log.clear();
        return ok();
    }
    const Counters &c = d->counters;
    std::vector<std::string> lines = {
        "aperture_loads " + std::to_string(c.aperture_loads),
        "aperture_stores " + std::to_string(c.aperture_stores),
        "smn_reads " + std::to_string(c.smn_reads),
        "smn_writes " + std::to_string(c.smn_writes),
    };
    uint64_t msgs = 0;
    for (auto &m : c.messages)
        msgs += m.second;
    lines.push_back("messages " + std::to_string(msgs));
    for (auto &r : c.reads_by_reg)
        lines.push_back("smn_read." + hexs(r.first) + " " + std::to_string(r.second));
    for (auto &r : c.writes_by_reg)
        lines.push_back("smn_write." + hexs(r.first) + " " + std::to_string(r.second));
    for (auto &m : c.messages)
        lines.push_back("msg." + std::to_string(m.first.first) + "." + std::to_string(m.first.second) + " " +
                        std::to_string(m.second));
    // The lines are gathered first because their number, which depends on how many registers and
    // messages were seen, leads the answer and tells the reader how many lines follow.
    std::string r = ok(std::to_string(lines.size()));
    for (auto &l : lines)
        append_line(r, l);
    return r;
}

// log DEV [clear]: every SMN write since the last clear as "REG VALUE"
// (register number and value, hexadecimal), oldest first.
static std::string cmd_log(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    if (a.size() == 3 && a[2] == "clear") {
        d->write_log.clear();
        return ok();
    }
    std::string r = ok(std::to_string(d->write_log.size()));
    for (auto &w : d->write_log)
        append_line(r, hexs(w.first) + " " + hexs(w.second));
    return r;
}

static std::string cmd_pci(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    if (a.size() == 3 && (a[2] == "enable" || a[2] == "vendor" || a[2] == "device")) {
        std::string v = read_text(d->dir + "/" + a[2]);
        // Attribute files usually end in a newline, which inside an answer would look like the
        // start of another line.
        while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
            v.pop_back();
        return ok(v);
    }
    if (a.size() == 2)
        return ok(d->busid + " " + d->dir);
    return usage();
}

static std::string cmd_devices(Emulator &e, const std::vector<std::string> &)
{
    std::string r = ok(std::to_string(e.devices.size()));
    for (auto &d : e.devices)
        append_line(r, std::to_string(d->index) + " " + d->busid);
    return r;
}

// Declared early because the registrar below needs its address before the definition.
static std::string cmd_help(Emulator &, const std::vector<std::string> &);

static ControlRegistrar r_help("help", "help                           this list", cmd_help);
static ControlRegistrar r_devices("devices", "devices                        index and PCI address of each device", cmd_devices);
static ControlRegistrar r_smn("smn", "smn DEV ADDR [VALUE]           read, or write, an SMN register (byte address)", cmd_smn);
static ControlRegistrar r_fw("firmware", "firmware DEV [full|boot|none | latency MS | silent on|off | fail ID CODE | version V]  the firmware's state and faults", cmd_firmware);
static ControlRegistrar r_intrude("intrude", "intrude DEV index [N|always|off] | mailbox TYPE [N]   another agent interferes", cmd_intrude);
static ControlRegistrar r_counters("counters", "counters DEV [reset]           one \"NAME VALUE\" line per counter", cmd_counters);
static ControlRegistrar r_log("log", "log DEV [clear]                SMN writes as \"REG VALUE\" (register numbers)", cmd_log);
static ControlRegistrar r_pci("pci", "pci DEV [enable|vendor|device] sysfs attributes as the tool left them", cmd_pci);

static std::string cmd_help(Emulator &, const std::vector<std::string> &)
{
    std::string r = ok(std::to_string(control_registry().size()));
    for (auto &c : control_registry())
        append_line(r, c.help);
    return r;
}

// The caller must already hold e.lock. Handlers run with it held too, so they may call this
// function but not control, which would lock the same mutex twice. Words are split at white space
// with no quoting, so an argument cannot contain a space.
std::string control_locked(Emulator &e, const std::string &line)
{
    std::istringstream is(line);
    std::vector<std::string> a;
    std::string w;
    while (is >> w)
        a.push_back(w);
    if (a.empty())
        return error("empty command");
    for (auto &c : control_registry()) {
        if (a[0] != c.word)
            continue;
        // "WORD all ..." runs the command on every device in turn.
        if (a.size() >= 2 && a[1] == "all") {
            // With two devices, "firmware all silent on" runs as "firmware 0 silent on" and then
            // "firmware 1 silent on". The first answer that is not ok ends the loop and is
            // returned, and devices already handled keep their change. Successful answers are
            // dropped, so a read through "all" yields a bare ok.
            for (auto &d : e.devices) {
                a[1] = std::to_string(d->index);
                std::string r = answer(c, c.fn(e, a));
                if (r.rfind("ok", 0) != 0)
                    return r;
            }
            return ok();
        }
        return answer(c, c.fn(e, a));
    }
    return error("unknown command " + a[0] + " (try help)");
}

std::string control(Emulator &e, const std::string &line)
{
    std::lock_guard<std::mutex> g(e.lock);
    return control_locked(e, line);
}

// ---- options of start and run ----

const char *options_help =
    "  --root DIR             sysfs root to create (run: a fresh temporary one)\n"
    "  --devices N            number of accelerators (default 1; 9 or more to test the limit)\n"
    "  --bus B,B,...          bus of each device in hexadecimal, in directory creation order\n"
    "  --domain D,D,...       PCI domain of each device (hexadecimal, default 0)\n"
    "  --device-id ID,ID,...  PCI device id of each device (default 0x6410)\n"
    "  --firmware S           full | boot | none (every device)\n"
    "  --latency MS           firmware answer latency (every device)\n"
    "  --silent               firmware never answers (every device)\n"
    "  --set 'COMMAND'        any control command, applied after start (repeatable)\n"
    "  --disabled             'enable' reads 0 until written\n"
    "  --no-drm               no /sys/class/drm card nodes\n"
    "  --drm-foreign          card0 belongs to another maker's display device\n"
    "  --bad-entry NAME       a directory in bus/pci/devices that is no PCI address\n"
    "  --unreadable DEV:ATTR  an attribute of device DEV that cannot be read\n"
    "  --resource0-size BYTES size of each frame-buffer file (default 256 MiB)\n"
    "  --profile FILE         options from a file, one per line without the leading --\n"
    "  --handler ADDR         serve the thermal test handler on loopback ADDR, ports 5001-5012\n"
    "  --board T[,T...]       board profile from the catalogue (one type, or one per device)\n"
    "  --plant hold|run       workload course held at its reference point, or running (the program's\n"
    "                         default; in-process emulators start held)\n";

// "c1,21" in base 16 gives 193 and 33. An empty item, as in "3,,5", or an empty list fails. The
// output may be partly filled on failure, so callers pass a scratch list and copy it only on
// success.
static bool parse_list(const std::string &s, int base, std::vector<unsigned> *out)
{
    out->clear();
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        char *end = nullptr;
        unsigned long v = strtoul(item.c_str(), &end, base);
        if (item.empty() || *end || v > 0xFFFF)
            return false;
        out->push_back((unsigned)v);
    }
    return !out->empty();
}

// Returns how many arguments were used: 1 for a bare flag, 2 for an option with its value, 0 for
// an unknown option with err untouched, and -1 for a bad value with err set.
int parse_option(Options &o, int argc, char **argv, int i, std::string *err)
{
    std::string opt = argv[i];
    auto need = [&](std::string *val) {
        if (i + 1 >= argc) {
            *err = opt + " needs an argument";
            return false;
        }
        *val = argv[i + 1];
        return true;
    };
    std::string v;
    std::vector<unsigned> list;
    uint64_t n;
    if (opt == "--silent") {
        o.sets.push_back("firmware all silent on");
        return 1;
    }
    if (opt == "--disabled") {
        o.disabled = true;
        return 1;
    }
    if (opt == "--no-drm") {
        o.drm = false;
        return 1;
    }
    if (opt == "--drm-foreign") {
        o.drm_foreign = true;
        return 1;
    }
    // An option that takes a value must be listed here as well as having a branch below. Without
    // the entry it is reported as unknown; with an entry but no branch it would be swallowed along
    // with its value.
    static const char *with_arg[] = {"--root", "--devices", "--bus", "--domain", "--device-id", "--firmware",
                                     "--latency", "--set", "--bad-entry", "--unreadable", "--resource0-size",
                                     "--profile", "--handler", "--regulators", "--board", "--plant"};
    bool known = false;
    for (auto *w : with_arg)
        known |= opt == w;
    if (!known)
        return 0;
    if (!need(&v))
        return -1;
    if (opt == "--root")
        o.root = v;
    else if (opt == "--devices") {
        if (!parse_number(v, &n) || n < 1 || n > 16) {
            *err = "--devices takes 1 to 16";
            return -1;
        }
        o.devices = (int)n;
    } else if (opt == "--bus" || opt == "--domain" || opt == "--device-id") {
        if (!parse_list(v, 16, &list)) {
            *err = opt + " takes hexadecimal numbers separated by commas";
            return -1;
        }
        if (opt == "--bus") {
            for (unsigned b : list)
                if (b > 0xFF) {
                    *err = "bus numbers are 00 to ff";
                    return -1;
                }
            o.buses = list;
            // A list of buses can raise the device count but not lower it: "--bus 3,43,83" on the
            // default of 1 gives three devices. A later --devices replaces the count.
            if (o.devices < (int)list.size())
                o.devices = (int)list.size();
        } else if (opt == "--domain")
            o.domains = list;
        else
            o.device_ids.assign(list.begin(), list.end());
    } else if (opt == "--firmware") {
        FwState st;
        if (!firmware_parse_state(v, &st)) {
            *err = "--firmware takes full, boot or none";
            return -1;
        }
        o.firmware = v;
    } else if (opt == "--latency") {
        // Only the number's form is checked here; the upper limit is applied by cmd_firmware when
        // the queued command runs.
        if (!parse_number(v, &n)) {
            *err = "--latency takes milliseconds";
            return -1;
        }
        o.sets.push_back("firmware all latency " + v);
    } else if (opt == "--set")
        o.sets.push_back(v);
    else if (opt == "--handler")
        o.sets.push_back("thermo listen " + v);
    else if (opt == "--board") {
        // One board type for every device, or one per device in index order
        // (decimal, as the catalogue numbers them).
        std::vector<std::string> types;
        // The condition is <= so that a trailing comma yields an empty last item, which the digit
        // check then refuses. For "12,7", at goes 0, 3 and then 5, one past the length, which ends
        // the loop.
        for (size_t at = 0; at <= v.size();) {
            size_t end = v.find(',', at);
            types.push_back(v.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? v.size() + 1 : end + 1;
        }
        for (auto &t : types)
            if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) {
                *err = "--board takes board types (decimal) separated by commas";
                return -1;
            }
        // "12" queues "board all 12", while "12,7" queues "board 0 12" and "board 1 7".
        if (types.size() == 1)
            o.sets.push_back("board all " + types[0]);
        else
            for (size_t i = 0; i < types.size(); i++)
                o.sets.push_back("board " + std::to_string(i) + " " + types[i]);
    }
    else if (opt == "--plant") {
        if (v != "hold" && v != "run") {
            *err = "--plant takes hold or run";
            return -1;
        }
        o.sets.push_back(std::string("plant all hold ") + (v == "hold" ? "on" : "off"));
    }
    else if (opt == "--regulators") {
        // ADDR:TYPE[:PAGES],... : the board's PMBus regulators on bus 0.
        std::vector<std::string> regs;
        if (!parse_regulators(v, &regs)) {
            *err = "--regulators takes ADDR:TYPE[:PAGES] separated by commas";
            return -1;
        }
        o.sets.insert(o.sets.end(), regs.begin(), regs.end());
    }
    else if (opt == "--bad-entry")
        o.bad_entries.push_back(v);
    else if (opt == "--unreadable")
        o.unreadable.push_back(v);
    else if (opt == "--resource0-size") {
        if (!parse_number(v, &n) || n < 4096) {
            *err = "--resource0-size takes bytes";
            return -1;
        }
        o.resource0_size = n;
    } else if (opt == "--profile") {
        if (!load_profile(o, v, err))
            return -1;
    }
    return 2;
}

// Reading stops at the first bad line, with err set; settings from the lines before it stay in o.
bool load_profile(Options &o, const std::string &path, std::string *err)
{
    // A profile may name another one; a chain that comes back to itself
    // would never end.
    static int depth = 0;
    // depth is raised only while a line is being parsed, so it counts the profiles open above this
    // one. The first sees 0 and the eighth 7; a ninth is refused.
    if (depth >= 8) {
        *err = "profile " + path + ": profiles nested too deep";
        return false;
    }
    FILE *f = fopen(path.c_str(), "re");
    if (!f) {
        *err = "cannot open profile " + path + ": " + strerror(errno);
        return false;
    }
    char line[1024];
    bool good = true;
    while (good && fgets(line, sizeof(line), f)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' '))
            l.pop_back();
        if (l.empty() || l[0] == '#')
            continue;
        // Only the first space separates, so "set firmware all silent on" becomes "--set" and the
        // single argument "firmware all silent on", just as a shell would pass it in quotes.
        size_t sp = l.find(' ');
        std::string key = "--" + l.substr(0, sp);
        std::string val = sp == std::string::npos ? "" : l.substr(sp + 1);
        // The pointers refer to key and val, which live until the end of this pass. Without a
        // value the array has one element, and an option that needs one then reports that instead
        // of reading past the end.
        std::vector<char *> av = {key.data()};
        if (!val.empty())
            av.push_back(val.data());
        depth++;
        int r = parse_option(o, (int)av.size(), av.data(), 0, err);
        depth--;
        if (r <= 0) {
            // parse_option sets no message for an unknown option, so it is written here; for -1
            // the message is already in err and must not be overwritten.
            if (r == 0)
                *err = "profile " + path + ": unknown setting " + l;
            good = false;
        }
    }
    fclose(f);
    return good;
}

} // namespace sim
