// Bad-input sweep: every option that takes a value, of every command listed
// here, given malformed, empty, negative, zero, overflowing and non-finite
// values on top of a command line that would otherwise reach the device. The
// options come from each command's own getopt table (cmd_options), so an
// option added to a command is swept without a change here. A value must be
// refused with an error line and a non-zero status, and nothing may reach the
// device (no register write, no firmware message) or the
// thermal handler. Where a value is legitimately taken, a row below says so
// and why; such runs are still checked for crashes and sanitizer reports.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd_options.h"
#include "support/loopback.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

struct Value {
    const char *cls;
    const char *text;
};

const Value values[] = {
    {"malformed", "12x"},     {"empty", ""},        {"letters", "abc"},
    {"negative", "-1"},       {"zero", "0"},        {"2^31", "2147483648"},
    {"2^32", "4294967296"},   {"2^64", "18446744073709551616"},
    {"nan", "nan"},           {"inf", "inf"},       {"1e999", "1e999"},
};

// A command line under which the command writes or sends something; the
// swept option is given after it, so its value is the one taken.
struct Command {
    const char *name;
    std::vector<std::string> base;
    // An option only one mode reads, with the command line of that mode.
    std::map<std::string, std::vector<std::string>> mode_of = {};
    int status = 0; // the status of the command line alone (i2c: 1 after a write)
};

// A value the command takes on purpose. options and classes: space-separated
// lists; "*" for all but those named "-NAME" (classes "*": an option that is
// a name, not a number).
struct Accepted {
    const char *command, *options, *classes, *why;
    // The value asks for a run without end (or far longer than a test): it
    // runs in the background until it has reached the device, then it is
    // stopped.
    bool endless = false;
};

constexpr double kHangBound = 180; // seconds; a run past it is killed

#define BUT_EMPTY "malformed letters negative zero 2^31 2^32 2^64 nan inf 1e999"

const Accepted accepted[] = {
    // Device selection: 0 is the device the run uses anyway; msg and fuse
    // correct an index outside 0-8 to device 0 after a warning.
    {"smn", "device", "zero", "device 0"},
    {"msg", "device", "zero negative", "device 0; outside 0-8: a warning, then device 0"},
    {"sid", "device", "zero", "device 0"},
    {"fuse", "device", "zero negative 2^31 2^32", "device 0; outside 0-8: a warning, then device 0"},
    {"tool", "device", "zero", "device 0"},
    {"table", "device", "zero", "device 0"},
    {"fan", "vorn_id", "zero", "device 0"},
    {"frequency", "device", "zero", "device 0"},
    // smn: any name that is not one of the paths picks the direct path, as
    // "nbio" or no -i does; register and value are hexadecimal.
    {"smn", "interface", "*", "an unknown name selects the direct path"},
    {"smn", "register", "letters zero 1e999", "hexadecimal: abc and 1e999 are addresses"},
    {"smn", "value", "letters zero 1e999", "hexadecimal: abc and 1e999 are values"},
    {"smn", "start", "zero", "bit 0"},
    {"smn", "start-bit", "zero", "bit 0"},
    {"smn", "end", "zero", "bit 0"},
    {"smn", "end-bit", "zero", "bit 0"},
    // msg: type and id outside their ranges are corrected to 0 after a warning.
    {"msg", "type", "zero negative", "type 0; outside 0-3: a warning, then type 0"},
    {"msg", "msg", "zero 2^31", "id 0; above 256: a warning, then id 0"},
    {"msg", "arg", "empty letters zero 1e999", "hexadecimal words: abc and 1e999 are numbers, an empty list none"},
    {"msg", "response-count", "zero", "no answer words"},
    {"msg", "timeout", "zero 2^31", "seconds (0: the default 5 s); the answer ends the wait"},
    // sid: a mode of 0 or 4 and more reads the serial number.
    {"sid", "mode", "zero negative", "modes other than 1-3 read the serial number"},
    {"sid", "uid", "letters zero 2^31 2^32 1e999", "a 64-bit hexadecimal UID"},
    {"fuse", "start", "zero", "bit 0"},
    {"fuse", "start-line", "zero", "word 0"},
    {"fuse", "length", "zero", "an empty field"},
    // tool: numbers that fit the option's field; selectors outside their list
    // are ignored; limiter parameters above 1000 become 1000 (0 restores).
    {"tool", "* -pcieenum -freq", "zero", "0 fits every field (0 restores a limit's default)"},
    {"tool", "function", "2^31 2^32", "a number past the last function selects function 0"},
    {"tool", "ppclk_id", "2^31 2^32", "a selector outside its list is ignored"},
    {"tool", "voltage_od_mode", "2^31 2^32", "a selector outside its list is ignored"},
    {"tool", "voltage_mode", "2^31 2^32", "a selector outside its list is ignored"},
    {"tool", "alpha", "2^31 2^32", "above 1000 becomes 1000"},
    {"tool", "pid-p", "2^31 2^32", "above 1000 becomes 1000"},
    {"tool", "pid-d", "2^31 2^32", "above 1000 becomes 1000"},
    {"tool", "type", "2^31", "a 32-bit word"},
    {"tool", "pwm", "2^31", "a 32-bit word (function 9 takes 0-255)"},
    {"tool", "curve_feature", "2^31", "a 32-bit word"},
    {"tool", "mode", "2^31", "a 32-bit word (functions that take a mode check its range)"},
    {"tool", "enable", "negative 2^31", "-1 is no change; a 32-bit word"},
    {"tool", "pm_feature", "2^31 2^32", "a 64-bit mask"},
    {"tool", "vid", "negative", "a signed offset"},
    {"tool", "level", "negative", "checked by the function that uses it (30: 0 and up)"},
    {"tool", "voltage", "2^31 2^32 2^64", "a finite voltage; not checked against the plane"},
    {"table", "mode", "zero", "read"},
    {"table", "type", "zero", "the pptable"},
    {"table", "file", BUT_EMPTY, "a file name (an empty one is refused)"},
    {"table", "verbose", "*", "the argument of --verbose is not used"},
    {"table", "timeout", "zero empty", "no time limit"},
    // fan: 0 is in every option's range or its default; the set-up of the
    // mode that uses an option checks its range, other modes leave it.
    {"fan", "* -tt-log", "zero", "0 is a value of every option"},
    {"fan",
     "spin_up_time sr-rpm sr-slew sr-fan-count sr-tach-in-max dtf-ramp-en dft-ramp dtf-hyster dtf-fmin dtf-m "
     "dtf-tmin dtf-tmax dtf-tmin-hyster tt-trace-thm tt-trace-temp tt-init-temp tt-p tt-i tt-d tt-filter-err "
     "tt-pid-mode tt-filter-coef tt-period tt-min-duty print time debug",
     "negative", "a signed number; an option the chosen mode does not use is left unchecked"},
    {"fan", "tt-init-temp tt-p tt-i tt-d tt-filter-err tt-filter-coef tt-min-duty", "2^31 2^32 2^64",
     "a finite real, unused by the chosen mode"},
    {"fan", "tt-log", "*", "a file name"},
    // thermo: selectors outside their list become their default; reals are
    // finite reals, the set point is held to the handler's range.
    {"thermo", "function", "*", "anything but 0-4 becomes function 2"},
    {"thermo", "pid_mode", "*", "anything but 0-1 becomes 0"},
    {"thermo", "trace_mode", "*", "anything but 0-3 becomes 1"},
    {"thermo", "wait_stable", "negative zero", "negative becomes 0"},
    {"thermo", "temperature", "negative zero 2^31 2^32 2^64", "held to the handler's range"},
    {"thermo", "log_file", "*", "a file name"},
    {"thermo", "proportion integral differential filter_coeff filter_error limit", "negative zero 2^31 2^32 2^64",
     "a finite real, no range in the command"},
    // frequency: its options' own rules (the mode that uses one checks what
    // the option alone cannot).
    {"frequency", "* -pciebdfnum -dfs_frequency -boost_start_freqency -boost_time -vco_frequency", "zero", "clock 0, mode 0, and 0 for every setting that takes it"},
    {"frequency", "level", "negative", "any level; mode 3 checks it against the clock's levels"},
    {"frequency", "cks_enable", "negative", "non-zero enables"},
    {"frequency", "ddr_pstate", "negative", "-1 is no memory P-state"},
    {"frequency", "deepsleep_divider", "negative", "outside the exponents means 0"},
    {"frequency", "post_divider", "negative", "outside the exponents means 0"},
    {"frequency", "cks_dd_low_bw_config_up", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "cks_dd_low_bw_config", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "cks_dd_low_bw_skew", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "reset_mode", "2^31", "a 32-bit word"},
    {"frequency", "ddr_mask", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "ddca", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "enter_bypass", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "dfs_stop", "2^31", "a 32-bit word cut to the field"},
    {"frequency", "dfs_gate", "2^31", "a 32-bit word cut to the field"},
    // voltage: mode 2 holds the voltage to the plane's limits after a
    // warning (without --debug); the load-line codes and the board type are
    // their fields' values (0: load line off, offset off, detect the board).
    {"voltage", "device mode plane loadline_trim loadline_offset board_type", "zero", "device 0, mode 0, plane 0, code 0, detect"},
    {"voltage", "voltage", "negative zero 2^31 2^32 2^64", "held to the plane's limits after a warning"},
    {"voltage", "board_type", "2^31", "a 32-bit board type"},
    // gpio: pin 0 and mode 0 exist; the output is a 32-bit word (a level
    // is any non-zero value, modes 7 and 8 take the word).
    {"gpio", "device mode gpio output", "zero", "device 0, mode 0, pad 0, level low"},
    {"gpio", "output", "2^31", "a 32-bit word; non-zero drives the pad high"},
    // i2c, the raw tool: it sends what it is given. A mode above 1 reads,
    // a bus other than 0 is bus 1, the speed is not used; the address 0 is
    // the general call.
    {"i2c", "device mode addr register speed i2c", "zero", "device 0, a read, the general call, register 0, bus 0"},
    {"i2c", "mode", "2^31 2^32", "a mode above 1 reads"},
    {"i2c", "i2c", "2^31", "a bus other than 0 is bus 1"},
    {"i2c", "speed", "2^31", "read and not used"},
    {"i2c", "register", "letters 1e999", "hexadecimal: abc and 1e999 are registers"},
    // errlog: mode 0 copies the ROM, -1 reuses the copy; offsets are
    // hexadecimal; an offset or number no record has shows the newest
    // record after a warning.
    {"errlog", "device mode offset seq_num", "zero", "device 0, mode 0, offset 0, sequence number 0"},
    {"errlog", "mode", "negative", "mode -1 reuses the copy"},
    {"errlog", "offset", "letters 1e999", "hexadecimal: abc and 1e999 are offsets"},
    {"errlog", "offset", "2^31 2^32", "no record there: a warning, then the newest record"},
    {"errlog", "seq_num", "2^31", "no such record: a warning, then the newest record"},
    {"errlog", "file save_log", BUT_EMPTY, "a file name (an empty one is refused)"},
    {"ctf", "device", "zero", "device 0"},
    // psmlogger: a loop count of 0 runs until a signal; long counts and
    // windows are honoured.
    {"psmlogger", "device auto_release interval function mode", "zero", "device 0, no watchdog, a 0 ms window, the logger, min mode"},
    {"psmlogger", "auto_release mode", "negative", "a flag: any non-zero value sets it"},
    {"psmlogger", "loops", "zero 2^31 2^32", "0: no end; the count is a 64-bit number", true},
    {"psmlogger", "interval", "2^31", "a window of 2^31 ms", true},
    {"psmlogger", "output_file", BUT_EMPTY, "a file name"},
    {"psmlogger", "tag", "*", "text (an empty tag is an empty column)"},
    // monitor: names are taken as given; numbers are 32-bit words where 0
    // and large values have a meaning of their own.
    {"monitor", "sid trace-keep-alive-file skip-mem", "*", "a name (skip-mem ignores its value)"},
    {"monitor", "csv", "* -empty", "a file name (an empty one cannot be created: refused)"},
    {"monitor", "prometheus json", "* -empty", "a file name (an empty one cannot be created: refused)"},
    {"monitor", "device node", "zero", "device 0; driver node 0 is device 0"},
    {"monitor", "interval mode flush grap-count monitor-mask board_type thm-reset-mode trace-mode trace-timeout "
                "cac-windows tdp-windows", "zero 2^31",
     "32-bit words: a mode above 9 is 0, a reset mode above 2 is 0, grab count 0 is 1, mode 0 forces the interval to 0"},
    {"monitor", "cac-select trace-clock", "zero", "CAC block 0, clock 0"},
    {"monitor", "register-idx", "zero negative 2^31 2^32", "0 chooses one register pair, anything else the other"},
    {"monitor", "vr0-i2c-addr vr1-i2c-addr vr2-i2c-addr", "zero letters 1e999",
     "hexadecimal, low 8 bits; 0 is no override"},
    {"monitor", "wait-vr", "zero letters 1e999", "hexadecimal milliseconds, clamped to 50..3000"},
    {"monitor", "trace-frequency", "zero 2^31 2^32 2^64", "a threshold in MHz"},
    {"monitor", "trace-hottemp trace-hbmtemp", "zero negative 2^31 2^32 2^64", "a threshold in degrees C"},
};

// Whether a space-separated list holds the word; "*" holds every word but
// those the list names with a leading '-'.
bool listed(const char *list, const std::string &word)
{
    std::istringstream is(list);
    std::string w;
    bool all = false, in = false;
    while (is >> w) {
        if (w == "-" + word)
            return false;
        all |= w == "*";
        in |= w == word;
    }
    return all || in;
}

const Accepted *is_accepted(const std::string &cmd, const std::string &opt, const std::string &cls, bool *used)
{
    for (size_t i = 0; i < std::size(accepted); i++) {
        const Accepted &a = accepted[i];
        if (cmd == a.command && listed(a.options, opt) && listed(a.classes, cls)) {
            used[i] = true;
            return &a;
        }
    }
    return nullptr;
}

struct Reach {
    uint64_t writes = 0, messages = 0, handler = 0;
    bool operator==(const Reach &o) const = default;
};

Reach reach(const SimProcess &sim)
{
    std::string c = sim.ctl("counters 0");
    std::string h = sim.ctl("thermo log");
    return {counter_in(c, "smn_writes"), counter_in(c, "messages"),
            strtoull(h.c_str() + 3, nullptr, 10)};
}

std::string show(const std::vector<std::string> &args)
{
    std::string s;
    for (auto &a : args)
        s += (s.empty() ? "" : " ") + (a.empty() ? std::string("''") : a);
    return s;
}

bool sanitizer_report(const std::string &err)
{
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

// The swept commands, each with a command line that reaches the device;
// addr is the thermal handler's address.
std::vector<Command> sweep_commands(const std::string &addr)
{
    return {
        {"smn", {"smn", "-r", "1000", "-V", "5"}},
        {"msg", {"msg", "-m", "1"}},
        {"sid",
         {"sid", "-m", "0"},
         {{"sid", {"sid", "-m", "2", "-s", "ABCDEFGH12342019"}}, {"uid", {"sid", "-m", "3", "-u", "0x5"}}}},
        {"fuse", {"fuse", "-s", "0", "-l", "8"}},
        {"tool", {"tool", "-f", "10", "--freq", "1000"}},
        {"table", {"table", "-t", "0"}},
        {"fan", {"fan", "-m", "1", "--spr-duty", "50"}},
        {"thermo", {"thermo", "-a", addr, "-f", "0", "-t", "25"}},
        {"frequency", {"frequency", "-c", "socclk", "-m", "2", "-f", "500"}},
        {"voltage",
         {"voltage", "-m", "2", "-p", "0", "-V", "0.85"},
         {{"loadline_trim", {"voltage", "-m", "3", "-p", "0", "--loadline_trim", "2"}},
          {"loadline_offset", {"voltage", "-m", "3", "-p", "0", "--loadline_trim", "2"}},
          {"vid", {"voltage", "-m", "12", "--vid", "3"}},
          {"vr_type", {"voltage", "-m", "15", "-p", "0", "-V", "0.85"}},
          {"pmbus_addr", {"voltage", "-m", "15", "-p", "0", "-V", "0.85"}},
          {"rdroop2", {"voltage", "-m", "13", "-p", "0", "--rdroop2", "380"}}}},
        {"gpio", {"gpio", "-m", "2", "-g", "3", "-o", "1"}},
        {"i2c", {"i2c", "-m", "1", "-a", "0x50", "-r", "0x10", "-D", "1,0x5"}, {}, 1},
        // The file modes reuse the copy of the ROM the command line makes;
        // mode 0 copies the ROM again. The runtime mode reads no file, so a
        // name given to -f costs no ROM copy there.
        {"errlog", {"errlog", "-m", "1", "-f", "el.bin", "-s", "el.csv"}, {{"file", {"errlog", "-m", "2"}}}},
        // -t acts at once and reads no later option: -i does.
        {"ctf", {"ctf", "-i"}},
        // The watchdog's budget is wall-clock time: -r is swept on the
        // one-shot reading, which starts none.
        {"psmlogger", {"psmlogger", "-l", "2", "-o", "psm.csv"}, {{"auto_release", {"psmlogger", "-f", "1", "-o", "psm.csv"}}}},
        {"monitor", {"monitor", "-m", "0", "--monitor-mask", "0x101"}},
    };
}

const char *const swept_names[] = {"smn",     "msg",  "sid", "fuse",   "tool", "table",     "fan",    "thermo", "frequency",
                                   "voltage", "gpio", "i2c", "errlog", "ctf",  "psmlogger", "monitor"};

class BadInputSweep : public ::testing::TestWithParam<const char *> {};

} // namespace

TEST_P(BadInputSweep, EveryOptionRefusesBadValuesBeforeTheDevice)
{
    std::string addr = test_loopback_addr();
    // A register file at 0x50 on bus 0 for the i2c command's transfers; the
    // error-log fixture in the ROM for errlog's ROM and file modes.
    SimProcess sim({"--handler", addr, "--set", "i2c 0 0 attach 0x50 regs", "--set", "rom 0 errlog"});
    ASSERT_TRUE(sim.ok());
    TempDir dir; // the runs' working directory: an option that names a file may create it there
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    const std::vector<Command> commands = sweep_commands(addr);
    bool used[std::size(accepted)] = {};
    for (const Command &c : commands) {
        if (strcmp(c.name, GetParam()) != 0)
            continue;
        const struct option *opts = cmd_options(c.name);
        ASSERT_NE(opts, nullptr) << c.name << " exports no option table";
        // The command line itself must work, or every refusal below proves nothing.
        // The bounds only catch a hang: errlog's ROM copy alone takes seconds,
        // and many times that on a loaded host.
        RunResult base = sim.kestrel(c.base, {}, kHangBound);
        ASSERT_EQ(base.status, c.status) << show(c.base) << "\n" << base.err;
        for (const struct option *o = opts; o->name; o++) {
            if (o->has_arg == no_argument)
                continue;
            for (const Value &v : values) {
                auto mode = c.mode_of.find(o->name);
                std::vector<std::string> args = mode == c.mode_of.end() ? c.base : mode->second;
                args.push_back(std::string("--") + o->name + "=" + v.text);
                const Accepted *taken = is_accepted(c.name, o->name, v.cls, used);
                bool ok = taken != nullptr;
                Reach before = reach(sim);
                // Refusals run on the tool as it ships (a fraction of the
                // sanitized start-up cost); values that are taken go deeper
                // and run on the sanitized tool.
                std::vector<std::string> argv = {ok ? KESTREL_BIN : KESTREL_PLAIN_BIN};
                argv.insert(argv.end(), args.begin(), args.end());
                std::string what = show(args) + " (" + v.cls + ")";
                if (taken && taken->endless) {
                    Spawned p(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}});
                    ASSERT_TRUE(p.ok()) << what;
                    // Counted by the device's traffic, not by time: the
                    // bound only keeps a broken run from holding the suite.
                    bool reached = false;
                    for (int i = 0; i < 6000 && !reached && !p.ended(); i++) {
                        reached = !(reach(sim) == before);
                        if (!reached)
                            usleep(10000);
                    }
                    EXPECT_TRUE(reached) << what << ": listed as taken, but it never reached the device";
                    p.signal(SIGTERM);
                    RunResult r = p.wait(30);
                    EXPECT_FALSE(sanitizer_report(r.err)) << what << "\n" << r.err;
                    continue;
                }
                RunResult r = run_program(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, kHangBound);
                Reach after = reach(sim);
                EXPECT_FALSE(r.status < 0 || (r.status > 128 && r.status < 128 + 65))
                    << what << ": ended by a signal or timed out (" << r.status << ")\n" << r.err;
                EXPECT_FALSE(sanitizer_report(r.err)) << what << "\n" << r.err;
                if (ok) { // a row says the value is taken: it must be
                    EXPECT_TRUE(r.status == c.status || !(before == after))
                        << what << ": listed as taken, but refused\n" << r.out << r.err;
                    continue;
                }
                EXPECT_NE(r.status, 0) << what << ": taken\n" << r.out;
                EXPECT_NE(r.err + r.out, "") << what << ": refused without an error line"; // some texts go to stdout
                EXPECT_TRUE(before == after) << what << ": reached the device: writes " << after.writes - before.writes
                                             << ", messages "
                                             << after.messages - before.messages << ", handler requests "
                                             << after.handler - before.handler;
            }
        }
    }
    ASSERT_EQ(chdir(home), 0);
    // A row for an option a command no longer has would hide nothing, but
    // would mislead: every row of the command must still be met.
    for (size_t i = 0; i < std::size(accepted); i++)
        if (strcmp(accepted[i].command, GetParam()) == 0) {
            EXPECT_TRUE(used[i]) << "stale row: " << accepted[i].command << " --" << accepted[i].options << " "
                                 << accepted[i].classes;
        }
}

// One test per command, so the commands' sweeps run side by side.
INSTANTIATE_TEST_SUITE_P(Commands, BadInputSweep, ::testing::ValuesIn(swept_names),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

TEST(BadInputSweepTable, EveryExportedCommandIsSwept)
{
    std::set<std::string> names(std::begin(swept_names), std::end(swept_names)), lines;
    for (const Command &c : sweep_commands("127.0.0.1:1"))
        lines.insert(c.name);
    EXPECT_EQ(names, lines) << "a swept name without its command line, or a command line not swept";
    for (const cmd_option_table *const *t = cmd_option_tables; (*t)->command; t++)
        EXPECT_TRUE(names.count((*t)->command)) << (*t)->command << " exports options but is not swept";
    for (const Accepted &a : accepted)
        EXPECT_TRUE(names.count(a.command)) << "a row for " << a.command << ", which is not swept";
}
