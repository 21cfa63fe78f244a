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

#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "cmd_options.h"
#include "support/loopback.h"
#include "support/run.h"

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
};

// A value the command takes on purpose. options and classes: space-separated
// lists; "*" for all but those named "-NAME" (classes "*": an option that is
// a name, not a number).
struct Accepted {
    const char *command, *options, *classes, *why;
};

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
    // monitor: names are taken as given; numbers are 32-bit words where 0
    // and large values have a meaning of their own.
    {"monitor", "sid trace-keep-alive-file skip-mem", "*", "a name (skip-mem ignores its value)"},
    {"monitor", "csv", "* -empty", "a file name (an empty one cannot be created: refused)"},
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

bool is_accepted(const std::string &cmd, const std::string &opt, const std::string &cls, bool *used)
{
    for (size_t i = 0; i < std::size(accepted); i++) {
        const Accepted &a = accepted[i];
        if (cmd == a.command && listed(a.options, opt) && listed(a.classes, cls)) {
            used[i] = true;
            return true;
        }
    }
    return false;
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

} // namespace

TEST(BadInputSweep, EveryOptionRefusesBadValuesBeforeTheDevice)
{
    std::string addr = test_loopback_addr();
    SimProcess sim({"--handler", addr});
    ASSERT_TRUE(sim.ok());
    TempDir dir; // the runs' working directory: an option that names a file may create it there
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    const Command commands[] = {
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
        {"monitor", {"monitor", "-m", "0", "--monitor-mask", "0x101"}},
    };
    bool used[std::size(accepted)] = {};
    std::set<std::string> swept;
    for (const Command &c : commands) {
        const struct option *opts = cmd_options(c.name);
        ASSERT_NE(opts, nullptr) << c.name << " exports no option table";
        swept.insert(c.name);
        // The command line itself must work, or every refusal below proves nothing.
        RunResult base = sim.kestrel(c.base, {}, 20);
        ASSERT_EQ(base.status, 0) << show(c.base) << "\n" << base.err;
        for (const struct option *o = opts; o->name; o++) {
            if (o->has_arg == no_argument)
                continue;
            for (const Value &v : values) {
                auto mode = c.mode_of.find(o->name);
                std::vector<std::string> args = mode == c.mode_of.end() ? c.base : mode->second;
                args.push_back(std::string("--") + o->name + "=" + v.text);
                bool ok = is_accepted(c.name, o->name, v.cls, used);
                Reach before = reach(sim);
                // Refusals run on the tool as it ships (a fraction of the
                // sanitized start-up cost); values that are taken go deeper
                // and run on the sanitized tool.
                std::vector<std::string> argv = {ok ? KESTREL_BIN : KESTREL_PLAIN_BIN};
                argv.insert(argv.end(), args.begin(), args.end());
                RunResult r = run_program(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, 20);
                Reach after = reach(sim);
                std::string what = show(args) + " (" + v.cls + ")";
                EXPECT_FALSE(r.status < 0 || (r.status > 128 && r.status < 128 + 65))
                    << what << ": ended by a signal or timed out (" << r.status << ")\n" << r.err;
                EXPECT_FALSE(sanitizer_report(r.err)) << what << "\n" << r.err;
                if (ok) { // a row says the value is taken: it must be
                    EXPECT_TRUE(r.status == 0 || !(before == after))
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
    // would mislead: every row must still be met.
    for (size_t i = 0; i < std::size(accepted); i++)
        EXPECT_TRUE(used[i]) << "stale row: " << accepted[i].command << " --" << accepted[i].options << " "
                             << accepted[i].classes;
    for (const cmd_option_table *const *t = cmd_option_tables; (*t)->command; t++)
        EXPECT_TRUE(swept.count((*t)->command)) << (*t)->command << " exports options but is not swept";
}
