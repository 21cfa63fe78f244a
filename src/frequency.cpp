// The frequency command: reads or sets one clock of one device, or runs one
// of the bring-up procedures (boot-time clock set, DPM levels, warm reset,
// start-up and duty fuses, a slow graphics ramp), then applies the clock
// configuration options given with it (stretcher, bypass, stop and gate,
// deep sleep, post divider, result check).
#include "frequency.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "dpm_level.h"
#include "libsmu/hw/clock/clock_stretcher.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/commclk.h"
#include "libsmu/hw/clock/deepsleep.h"
#include "libsmu/hw/clock/gfx_clock.h"
#include "libsmu/hw/clock/memclk.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/signal.h"
#include "smn/smn.h"

// ---- clock names ----------------------------------------------------------

struct freq_clock {
    const char *name;     // printed
    const char *instance; // where the clock sits
};

// Indexed by clock id, so a row's position is its id and rows cannot be reordered on their own.
// The extra row past FREQ_CLOCK_MAX - 1 is memclk, whose id is FREQ_CLOCK_MAX itself.
static const freq_clock freq_clocks[FREQ_CLOCK_MAX + 1] = {
    {"gfxclk", "clk2,inst 0,slice 0"},   {"socclk", "clk0,inst 0,slice 1"},   {"fclk", "clk1,inst 2,slice 0"},
    {"uclk", "clk1,inst 0,slice 0"},     {"uclk_b", "clk1,inst 1,slice 0"},   {"mp0clk", "clk0,inst 0,slice 2"},
    {"smnclk", "clk3,inst 1,slice 0"},   {"mp1clk", "clk3,inst 1,slice 1"},   {"walfclk", "clk3,inst 0,slice 2"},
    {"lclk", "clk3,inst 1,slice 2"},     {"gfxaltclk", "clk2,inst 0,slice 1"}, {"encclk", "clk0,inst 0,slice 3"},
    {"decclk", "clk0,inst 0,slice 4"},   {"gfxmpclk", "clk0,inst 0,slice 0"}, {"memclk", "soft virtual"},
};

// Names in the order they are tried, each compared over its first n letters.
// memclk reprograms the fabric and memory clocks together, so only its full
// name selects it (n counts the terminator): nothing else falls through to it.
struct clock_match {
    const char *name;
    size_t n;
    // Clock id returned on a match, the same numbering that indexes freq_clocks.
    uint32_t id;
};

// The first match wins, so uclk_b with its six letters has to stand before uclk: "uclk_b" also
// begins with the three letters "ucl" and would otherwise select clock 3. The gfx names need four
// letters because they share the first three.
static const clock_match clock_matches[] = {
    {"gfxclk", 4, 0},  {"gfxaltclk", 4, 10}, {"gfxmpclk", 4, 13}, {"fclk", 3, 2},   {"lclk", 3, 9},
    {"smnclk", 3, 6},  {"mp0clk", 3, 5},     {"mp1clk", 3, 7},    {"socclk", 3, 1}, {"waflclk", 3, 8},
    {"uclk_b", 6, 4},  {"uclk", 3, 3},       {"encclk", 3, 11},   {"decclk", 3, 11}, {"memclk", 7, FREQ_CLOCK_MAX},
};

// One less than the number of rows in freq_clocks: memclk is left out because it is a virtual
// clock without a slice of its own.
uint32_t get_clock_slice_num(void)
{
    return FREQ_CLOCK_MAX;
}

// Takes either a decimal id or a name. A leading digit commits the text to being a number, so "3x"
// is never tried as a name. Names match on their first letters, so "gfxclock" selects gfxclk,
// while "gfx" stops short of the fourth letter and gives -1, as does an empty text.
int clock_name_to_id(const char *text)
{
    if (text[0] >= '0' && text[0] <= '9') {
        uint32_t id;
        return parse_u32(text, 10, &id) && id <= FREQ_CLOCK_MAX ? (int)id : -1;
    }
    for (const clock_match &m : clock_matches)
        if (strncmp(text, m.name, m.n) == 0)
            return (int)m.id;
    return -1;
}

// Null for an id above FREQ_CLOCK_MAX. The command's own ids come from clock_name_to_id, which
// refuses such values, so they can be printed directly; another caller has to check.
const char *clock_id_to_name(uint32_t id)
{
    return id <= FREQ_CLOCK_MAX ? freq_clocks[id].name : nullptr;
}

const char *clock_id_to_instance(uint32_t id)
{
    return id <= FREQ_CLOCK_MAX ? freq_clocks[id].instance : nullptr;
}

// ---- procedures -----------------------------------------------------------

constexpr uint32_t CLOCK_GFXCLK = 0, CLOCK_GFXALTCLK = 10;

// The fabric and memory clocks with a fixed VCO: programmed directly under
// DFS bypass.
static int set_clock_with_vco(int dev, uint32_t id, float f, float vco)
{
    // The PLL and divider are touched only once the bypass is reported as entered.
    int ret = enter_dfs_bypass(dev, id);
    if (ret == 0) {
        set_comm_pll_frequency(dev, id, vco);
        if (set_comm_dfs_frequency(dev, id, f) < 0)
            ret = -1;
    }
    // The exit runs even when entering or setting failed, so that a failed set does not leave the
    // clock on the bypass path. OR-ing the results keeps the sign bit of either one, so a negative
    // result from any step stays negative.
    return ret | exit_dfs_bypass(dev, id);
}

// Sets one clock to f GHz by the procedure that suits it and returns a negative value on failure.
// A vco of 0 means that none was asked for. Not every parameter reaches every clock: even goes
// only to the gfxclk setter without a fixed VCO, and ddr_pstate only to the uclk setter.
int clock_set_frequency(int dev, uint32_t id, int ddr_pstate, uint32_t ddr_mask, bool even, float f, float ss,
                        float vco)
{
    (void)ddr_mask; // accepted for the memory P-state mask; the setters choose it
    smu_printf(SMU_INFO, 0,
               "[INFO]:set frequency paramters: clk %s(%d), freq %fGHZ, ss ratio %f,vco freq %fGHZ, ddr_pstate %d\n",
               clock_id_to_name(id), (int)id, f, ss, vco, ddr_pstate);
    // The option parser takes a VCO from 2 GHz up, but uclk and fclk are held to a fixed one only
    // from 3 to 5 GHz. With 2.5 GHz they go through their ordinary setters, which are not passed
    // the VCO.
    bool fixed_vco = vco >= 3.0f && vco <= 5.0f;
    switch (id) {
    case CLOCK_GFXCLK:
        // The smallest VCO the command line accepts is 2.0 GHz, so below that means the option was
        // not given (0.0) and the setter is left without a fixed VCO.
        return vco < 2.0f ? set_gfxclk_frequency_with_ss_percentage(dev, even, f, ss)
                          : set_gfxclk_frequency_and_vco(dev, f, vco, ss);
    case CLOCK_UCLK:
    case CLOCK_UCLKB:
        return fixed_vco ? set_clock_with_vco(dev, id, f, vco) : set_uclk_frequency(dev, ddr_pstate, f, ss);
    case CLOCK_FCLK:
        return fixed_vco ? set_clock_with_vco(dev, id, f, vco) : set_fclk_frequency(dev, f, ss);
    case CLOCK_MEMCLK:
        // Moves the fabric and memory clocks together; neither vco nor ddr_pstate is passed on.
        return set_memclk_frequency(dev, f, ss);
    // A divider the clock did not take (a handshake that never completes, a
    // read-back that differs) leaves the clock where it was: the set failed.
    case CLOCK_GFXALTCLK:
        return set_comm_dfs_frequency(dev, id, f) < 0 ? -1 : 0;
    default:
        // Without a VCO of at least 3 GHz the PLL is left as it runs and only the DFS output
        // changes. When one is given, the PLL is programmed before the output.
        if (vco >= 3.0f)
            set_comm_pll_frequency(dev, id, vco);
        return set_comm_dfs_frequency(dev, id, f) < 0 ? -1 : 0;
    }
}

// The PLLs a reset of every clock reaches, in order.
static const uint32_t all_clock_reset_order[] = {13, 3, 4, 2, 0, 8, 6};

// Asserts or releases the warm reset of one clock. The id FREQ_CLOCK_MAX, which is memclk on the
// command line, stands for the whole of all_clock_reset_order, so "-m 4 -c memclk" reaches seven
// clocks and not just one.
static int clock_warm_reset_step(int dev, uint32_t id, bool assert_reset, bool keep)
{
    smu_printf(SMU_INFO, 0, "[INFO]:INFO: %s warm_reset %s\n", id < FREQ_CLOCK_MAX ? get_clock_name(id) : "All CLK",
               assert_reset ? "assert" : "de-assert");
    if (id < FREQ_CLOCK_MAX)
        return clock_warm_reset(dev, id, assert_reset, keep);
    // A failing clock does not end the loop: the rest are still brought to the same reset state,
    // and the failure survives in the OR-ed result.
    int ret = 0;
    for (uint32_t c : all_clock_reset_order)
        ret |= clock_warm_reset(dev, c, assert_reset, keep);
    return ret;
}

// Modes 1 and 3 ask for register values to be kept, the others do not. Modes 2 and 3 only assert,
// so the clock stays in reset until a later run with mode 4 releases it. Any value without a case,
// such as 0 or 9, gets the full reset of the default branch, since the option parser sets no upper
// limit.
int warm_reset(int dev, uint32_t id, uint32_t mode)
{
    switch (mode) {
    case 1:
        return clock_warm_reset_step(dev, id, true, true) | clock_warm_reset_step(dev, id, false, true);
    case 2:
        return clock_warm_reset_step(dev, id, true, false);
    case 3:
        return clock_warm_reset_step(dev, id, true, true);
    case 4:
        return clock_warm_reset_step(dev, id, false, false);
    default:
        return clock_warm_reset_step(dev, id, true, false) | clock_warm_reset_step(dev, id, false, false);
    }
}

// A clock id with a frequency in GHz. Which frequency it is depends on the table: the PLL's VCO in
// the first, the DFS output in the second.
struct clock_setting {
    uint32_t id;
    float ghz;
};

// The boot firmware's settings: PLL VCOs, then the DFS outputs.
static const clock_setting commclk_vco_boot[] = {{13, 3.4f}, {8, 5.0f}, {6, 4.8f}};
// Clocks 13, 8 and 6 stand in both tables, and the two values belong together: clock 8 has 5.0 GHz
// against 0.3125 GHz, a ratio of 16, and clock 6 has 4.8 GHz against 0.50526 GHz, about 9.5.
// Changing a VCO alone changes that ratio.
static const clock_setting commclk_dfs_boot[] = {{1, 0.425f},  {5, 0.30222f}, {7, 0.50526f},
                                                 {9, 0.3f},    {6, 0.50526f}, {8, 0.3125f},
                                                 {11, 0.1f},   {12, 0.1f},    {13, 0.1f}};
// Kept out of the tables because these three clocks have initialisation functions of their own.
constexpr float GFXCLK_BOOT = 0.3f, FCLK_BOOT = 0.5f, UCLK_BOOT = 0.1f;

// Brings the clocks to their boot settings, PLLs before the outputs derived from them, with
// gfxclk, fclk and uclk last. Each step runs whatever the earlier ones returned; a negative result
// from any of them makes the sum of the OR negative, which the handler tests for.
int clock_vbios_init(int dev)
{
    int ret = 0;
    for (const clock_setting &s : commclk_vco_boot)
        ret |= commclk_vco_initial(dev, s.id, s.ghz);
    for (const clock_setting &s : commclk_dfs_boot)
        ret |= commclk_dfs_initial(dev, s.id, s.ghz);
    ret |= gfxclk_inittial(dev, false, GFXCLK_BOOT);
    ret |= fclk_initial(dev, FCLK_BOOT);
    ret |= uclk_initial(dev, UCLK_BOOT);
    return ret;
}

// Set from the signal callback and polled by the ramp's wait. volatile sig_atomic_t is the type
// the language allows a signal handler to write while the main flow reads it.
static volatile sig_atomic_t ramp_stop;

// Sets the flag and nothing more, so that clock programming and printing stay in the ramp's loop.
static int ramp_signal(int)
{
    ramp_stop = 1;
    return 0; // the ramp ends at its next step; the process is not ended here
}

// Moves gfxclk from start to target in n equal steps, one per second, and returns -1 if a step
// failed or a signal ended it. n must not be 0, as it divides the distance; the -t option
// guarantees at least 1. A target below start gives a negative step and ramps down.
int set_gfxclk_frequency_slow(int dev, uint32_t n, bool even, float target, float start)
{
    // Static, so that the address handed to the signal registration stays valid after this
    // function returns.
    static qz_signal node;
    node.callback = ramp_signal;
    // Cleared before registering: a stop left from an earlier ramp must not end this one, and a
    // signal that arrives just after the registration must not be wiped out.
    ramp_stop = 0;
    register_qz_signal(&node);
    // With the defaults and a 2.1 GHz target: (2.1 - 0.3) / 60 = 0.03 GHz per step.
    float step = (target - start) / (float)n;
    float g = start;
    int ret = 0;
    // Runs n + 1 times, since both ends are set: i = 0 sets start and i = n sets about target.
    // Each pass waits a second, so the default ramp takes about 61 seconds.
    for (uint32_t i = 0; i <= n; i++) {
        printf("[%ld] %4.2f\n", timestamp() % 1000, g);
        fflush(stdout);
        ret |= set_gfxclk_frequency(dev, even, g);
        g += step;
        // The wait is cut short once the flag is set. The clock then stays at the last step made,
        // and because g has already moved on, the message subtracts one step to name that
        // frequency.
        if (!udelay_unless(1000000, &ramp_stop)) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:gfx frequency ramp interrupted at %4.2f GHz\n", g - step);
            return -1;
        }
    }
    // Adding step again and again gathers float rounding, so the last pass may miss the target
    // slightly. This sets the exact value.
    ret |= set_gfxclk_frequency(dev, even, target);
    return ret < 0 ? -1 : 0;
}

// ---- command line ---------------------------------------------------------

constexpr uint32_t FREQ_MODES = 11; // 0..10
// All in GHz, while the options are given in MHz; parse_mhz converts both the input and the limits
// it prints.
constexpr float FREQ_MIN = 0.1f, FREQ_MAX = 2.1f, RAMP_START_MAX = 2.0f;
constexpr float VCO_MIN = 2.0f, VCO_MAX = 5.0f, SS_MAX = 0.3f;
// One day. The ramp makes one step a second, so this also bounds the number of steps.
constexpr uint32_t RAMP_SECONDS_MAX = 86400;

// Starts at 0x100, above any character value, so that a long-only option cannot collide with a
// short option's letter or with the '?' that getopt_long returns for an error.
enum freq_opt {
    O_CKS_ENABLE = 0x100, O_CKS_AMOUNT, O_CKS_DD_THRESHOLD, O_SS_RATIO, O_VCO, O_LOW_BW_UP, O_LOW_BW, O_LOW_BW_SKEW,
    O_DDR_PSTATE, O_DEEPSLEEP, O_POSTDIV, O_CHECK, O_RESET_MODE, O_DDR_MASK, O_DDCA, O_ENTER_BYPASS, O_DFS_STOP,
    O_DFS_GATE, O_HELP, O_DUTY_LONG,
};

// A colon after a letter means it takes an argument. There is no leading colon, so a missing
// argument is returned as '?', the same as an unknown option.
static const char short_options[] = "d:c:f:m:vht:s:E:l:D:";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"pciebdfnum", required_argument, nullptr, 'E'},
    {"clock", required_argument, nullptr, 'c'},
    {"mode", required_argument, nullptr, 'm'},
    {"dfs_frequency", required_argument, nullptr, 'f'},
    {"level", required_argument, nullptr, 'l'},
    {"boost_start_freqency", required_argument, nullptr, 's'},
    {"boost_time", required_argument, nullptr, 't'},
    {"enable_duty_0", no_argument, nullptr, O_DUTY_LONG},
    {"cks_enable", required_argument, nullptr, O_CKS_ENABLE},
    {"cks_amount", required_argument, nullptr, O_CKS_AMOUNT},
    {"cks_dd_threshold", required_argument, nullptr, O_CKS_DD_THRESHOLD},
    {"ss_ratio", required_argument, nullptr, O_SS_RATIO},
    {"vco_frequency", required_argument, nullptr, O_VCO},
    {"cks_dd_low_bw_config_up", required_argument, nullptr, O_LOW_BW_UP},
    {"cks_dd_low_bw_config", required_argument, nullptr, O_LOW_BW},
    {"cks_dd_low_bw_skew", required_argument, nullptr, O_LOW_BW_SKEW},
    {"ddr_pstate", required_argument, nullptr, O_DDR_PSTATE},
    {"deepsleep_divider", required_argument, nullptr, O_DEEPSLEEP},
    {"post_divider", required_argument, nullptr, O_POSTDIV},
    {"check", no_argument, nullptr, O_CHECK},
    {"reset_mode", required_argument, nullptr, O_RESET_MODE},
    {"ddr_mask", required_argument, nullptr, O_DDR_MASK},
    {"ddca", required_argument, nullptr, O_DDCA},
    {"enter_bypass", required_argument, nullptr, O_ENTER_BYPASS},
    {"dfs_stop", required_argument, nullptr, O_DFS_STOP},
    {"dfs_gate", required_argument, nullptr, O_DFS_GATE},
    {"help", no_argument, nullptr, O_HELP},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(frequency, "frequency", long_options, short_options);

// The parsed command line; the initial values are what applies when an option is absent. The has_
// flags separate an option given as 0 from one not given, as with --dfs_stop 0, which starts the
// clock, against no --dfs_stop, which leaves it alone.
struct freq_args {
    cmd_device dev;
    // With no -c and no -m the command measures gfxclk, which changes nothing on the device.
    uint32_t clock = 0, mode = 1;
    bool has_f = false, has_level = false, even = false, check = false, has_vco = false;
    float f = 0.0f, start = 0.3f, ss = 0.0f, vco = 0.0f;
    int level = 0;
    // In seconds, and handed to the ramp as its number of steps.
    uint32_t boost_time = 60;
    bool has_cks_enable = false, has_amount = false, has_thresh = false, has_ds = false, has_postdiv = false;
    bool has_stop = false, has_gate = false;
    uint32_t cks_enable = 0, amount = 0, thresh = 0, ds = 0, postdiv = 0;
    uint32_t low_bw_up = 0, low_bw = 1, low_bw_skew = 0;
    // -1 stands for no P-state chosen; the option accepts it too, besides 0 to 3.
    int ddr_pstate = -1;
    uint32_t reset_mode = 0, ddr_mask = 0, ddca = 0, bypass = 0, stop = 0, gate = 0;
};

// The short form leaves out modes 6 to 10 and the options after --level. The handler prints the
// full one only for --help.
static void print_usage(const char *prog, bool full)
{
    printf("%s usage:\n set frequency: [-d skep_id] [-c clock_name/id] [-m mode] [-f freq ]\n", prog);
    printf("     -d,--device\n");
    printf("     -E,--pciebdfnum (eg:07:00.0)\n");
    printf("     -c,--clock\n");
    // Runs up to and including FREQ_CLOCK_MAX so that memclk is listed as well.
    for (uint32_t id = 0; id <= FREQ_CLOCK_MAX; id++)
        printf("               %2d(%10s): %10s,%s\n", (int)id, clock_id_to_name(id), clock_id_to_name(id),
               clock_id_to_instance(id));
    printf("     -m,--mode\n");
    printf("               %d: get setting frequency\n", 0);
    printf("               %d: get trace frequency\n", 1);
    printf("               %d: set freqency\n", 2);
    printf("               %d: set dpm level\n", 3);
    printf("               %d: warm reset\n", 4);
    printf("               %d: initial all clock as vbios\n", 5);
    if (full) {
        printf("               %d: slow up gfx frequency\n", 6);
        printf("               %d: set startup vco frequency\n", 7);
        printf("               %d: set startup fuse\n", 8);
        printf("               %d: set duty fuse\n", 9);
        printf("               %d: config clock\n", 10);
    }
    printf("    -f,--dfs_frequency\n");
    printf("               or \"-m %d or %d or %d or %d\" set target dfs clock freqency (unit MHZ)\n", 2, 6, 7, 8);
    printf("    -l,--level\n");
    printf("               for \"-m %d\" commond, set dpm level\n", 3);
    if (!full)
        return;
    printf("    -s,--boost_start_freqency\n");
    printf("               for \"-m %d\" commond, set slow up gfx start freqency(unit: MHZ, default: 300MHZ)\n", 6);
    printf("    -t,--boost_time\n");
    printf("               for \"-m %d\" commond, set slow up time of gfx frequency to target frequency(unit: "
           "Seconds, default:60s)\n",
           6);
    printf("    --cks_enable\n");
    printf("               0: disable\n");
    printf("               1: cks enable\n");
    printf("    --cks_amount:\n");
    printf("               set cks stretch amount 0-5(1/1, 20/21, 14/15, 10/11, 7/8, 5/6)\n");
    printf("    --cks_dd_threshold:\n");
    printf("               set dd stretch threshold 0-7(0.0%% , 2.5%% , 5.0%% , 7.5%%, 10%%, 12.5%%, 15%%, 17.5%%)\n");
    printf("    --cks_dd_low_bw_config_up:\n");
    printf("               0-127:  LOW_BW_CONFIG_UP value (use with --cks_dd_low_bw_skew = 1\n");
    printf("    --cks_dd_low_bw_config:\n");
    printf("               0:      Absolute voltage drop detection\n");
    printf("               1-127:  Relative voltage drop detection (This value determines the reference voltage "
           "updating period, This value is LOW_BW_CTR_MAXVAL)\n");
    printf("    --cks_dd_low_bw_skew:\n");
    printf("               0:      every LOW_BW_CTR_MAXVAL/2 dfs clock cycle update the reference voltage\n");
    printf("               1:      Update the reference voltage upward   every <2 * LOW_BW_CTR_MAXVAL / "
           "LOW_BW_CONFIG_UP> dfs clock cycle\n");
    printf("                       Update the reference voltage downward every <2 * LOW_BW_CTR_MAXVAL> dfs clock "
           "cycle\n");
    printf("    --ss_ratio\n");
    printf("               set ss ratio(0~0.3) during \"-m %d\" command, set frequency\n", 2);
    printf("    --vco_frequency: vco frequency(unit MHZ)\n");
    printf("               usage A: for \"-m %d\" command, set vco frequency\n", 7);
    printf("               usage B: for \"-m %d\" command, fixed vco frequency to set target frequency\n", 2);
    printf("    --ddr_pstate: pstate(0-3)\n");
    printf("    --check: check set frequency result\n");
    printf("    --reset_mode:\n");
    printf("               %d: warm reset\n", 0);
    printf("               %d: warm reset(keep register value)\n", 1);
    printf("               %d: warm reset assert\n", 2);
    printf("               %d: warm reset assert(keep register value)\n", 3);
    printf("               %d: warm reset de-assert\n", 4);
    printf("    --deepsleep_divider\n");
    printf("               %d: OFF\n", 0);
    printf("               %d: divide by 2\n", 1);
    printf("               %d: divide by 4\n", 2);
    printf("               %d: divide by 8\n", 3);
    printf("               %d: divide by 16\n", 4);
    printf("               %d: divide by 32\n", 5);
    printf("    --post_divider\n");
    printf("    --enable_duty_0:   div is mutiples of 0.5\n");
    printf("    --ddca:    0: No adjustment\n");
    printf("                  (Clock Duty: when div is mutiples of 0.5, duty is 50%%, otherwise duty is 0.5 + "
           "0.125/div)\n");
    printf("               1: Delay fall edge 1/4 VCO period\n");
    printf("                  (Clock Duty: when div is mutiples of 0.5, duty is 0.5 + 0.25/div, otherwise duty is "
           "0.5 + 0.375/div)\n");
    printf("               2: Delay rise edge 1/4 VCO period\n");
    printf("                  (Clock Duty: when div is mutiples of 0.5, duty is 0.5 - 0.25/div, otherwise duty is "
           "0.5 - 0.125/div)\n");
    printf("               3: Delay clock by 1/4 VCO period\n");
    printf("                  (Clock Duty: same as 0)\n");
    printf("    --enter_bypass: 1 enter bypass\n");
    printf("                    0 exit bypass\n");
    printf("    --dfs_stop:     1 stop dfs clock\n");
    printf("                    0 start dfs clock\n");
    printf("    --dfs_gate:     1 gate dfs clock\n");
    printf("                    0 ungate dfs clock\n");
    printf("    -v,--version\n");
    printf("    -h,--help\n");
}

// Finds the long name for an error message from the value getopt_long returned, so a bad -f is
// reported as dfs_frequency. A value without a long entry gives "?".
static const char *option_name(int id)
{
    for (const struct option *o = long_options; o->name; o++)
        if (o->val == id)
            return o->name;
    return "?";
}

// A frequency in MHz, kept in GHz; refused unless it lies inside [lo, hi] GHz
// (a non-finite number lies inside no range).
static bool parse_mhz(int id, const char *text, float lo, float hi, float *ghz)
{
    float mhz;
    char what[80];
    snprintf(what, sizeof what, "a frequency from %g to %g MHz", lo * 1000.0f, hi * 1000.0f);
    if (!parse_float(text, &mhz))
        return option_error(option_name(id), text, what);
    // Dividing exact whole numbers rounds to the same float as the constants, so the limits
    // themselves are accepted: 2100 / 1000 gives 2.1f, equal to FREQ_MAX. The result is stored
    // only after the range check, so a refused text leaves *ghz as it was.
    float g = mhz / 1000.0f;
    if (!(g >= lo && g <= hi))
        return option_error(option_name(id), text, what);
    *ghz = g;
    return true;
}

// A signed integer inside [lo, hi] (C notation).
static bool parse_int(int id, const char *text, int64_t lo, int64_t hi, int64_t *out)
{
    char what[80];
    snprintf(what, sizeof what, "a whole number from %lld to %lld", (long long)lo, (long long)hi);
    // *out may already hold an out-of-range number when this refuses, so callers pass a local
    // variable and copy it only on success.
    if (!parse_i64(text, 0, out) || !(*out >= lo && *out <= hi))
        return option_error(option_name(id), text, what);
    return true;
}

// A number in C notation of which only the low bits are kept.
static bool parse_masked(int id, const char *text, uint32_t mask, uint32_t *out)
{
    // The number has to fit in 32 bits; beyond that, high bits are dropped without a message.
    // --ddca 5 with mask 3 becomes 1, and --enter_bypass 2 with mask 1 becomes 0, which means
    // leaving the bypass.
    uint64_t v;
    if (!parse_option_u64(option_name(id), text, UINT32_MAX, &v))
        return false;
    *out = (uint32_t)v & mask;
    return true;
}

// Values above the largest exponent (or negative) mean 0.
static bool parse_divider_exponent(int id, const char *text, uint32_t *out)
{
    // The value is a power of two, so 3 divides by 8. An input of -1 is accepted and becomes 0,
    // which for deep sleep means off; text that is no 32-bit number is refused.
    int64_t v;
    if (!parse_int(id, text, INT32_MIN, INT32_MAX, &v))
        return false;
    *out = v >= 0 && v <= (int64_t)DS_DIVIDER_MAX ? (uint32_t)v : 0;
    return true;
}

// One option; false when it is refused (reported).
static bool parse_option(int c, const char *text, freq_args *a)
{
    int64_t v;
    uint64_t u;
    switch (c) {
    case 'd':
        return cmd_parse_device(text, &a->dev, 10);
    case 'E':
        // Keeps a pointer into argv, so the text has to outlive the freq_args; both last for the
        // whole handler call.
        a->dev.pcie = text;
        return true;
    case 'c': {
        int id = clock_name_to_id(text);
        if (id < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:clock \"%s\" is no clock name or id from 0 to %u\n", text,
                       FREQ_CLOCK_MAX);
            return false;
        }
        a->clock = (uint32_t)id;
        return true;
    }
    case 'm':
        if (!parse_u64(text, 10, &u) || u >= FREQ_MODES)
            return option_error("mode", text, "a mode from 0 to 10");
        a->mode = (uint32_t)u;
        return true;
    case 'f':
        // The flag takes the parser's verdict, so it is set only together with a valid value. The
        // other has_ assignments of this form work alike.
        return (a->has_f = parse_mhz(c, text, FREQ_MIN, FREQ_MAX, &a->f));
    case 's':
        return parse_mhz(c, text, FREQ_MIN, RAMP_START_MAX, &a->start);
    case O_VCO:
        return (a->has_vco = parse_mhz(c, text, VCO_MIN, VCO_MAX, &a->vco));
    case O_SS_RATIO:
        // Written straight into the arguments even when refused, which does no harm because a
        // refusal ends the command before the value is used.
        if (!parse_float(text, &a->ss) || !(a->ss >= 0.0f && a->ss <= SS_MAX))
            return option_error("ss_ratio", text, "a ratio from 0 to 0.3");
        return true;
    case 'l':
        if (!parse_int(c, text, INT32_MIN, INT32_MAX, &v))
            return false;
        a->level = (int)v;
        a->has_level = true;
        return true;
    case 't':
        if (!parse_int(c, text, 1, RAMP_SECONDS_MAX, &v))
            return false;
        a->boost_time = (uint32_t)v;
        return true;
    case 'D': // the short form's argument is taken and ignored
    case O_DUTY_LONG:
        a->even = true;
        return true;
    case O_CKS_ENABLE:
        if (!parse_int(c, text, INT32_MIN, INT32_MAX, &v))
            return false;
        // Any non-zero number, negative ones included, counts as enable.
        a->cks_enable = v != 0;
        a->has_cks_enable = true;
        return true;
    case O_CKS_AMOUNT:
        if (!parse_option_u64(option_name(c), text, 15, &u))
            return false;
        a->amount = (uint32_t)u;
        a->has_amount = true;
        return true;
    case O_CKS_DD_THRESHOLD:
        if (!parse_option_u64(option_name(c), text, 7, &u))
            return false;
        a->thresh = (uint32_t)u;
        a->has_thresh = true;
        return true;
    case O_LOW_BW_UP:
        return parse_masked(c, text, 0xFFFF, &a->low_bw_up);
    case O_LOW_BW:
        return parse_masked(c, text, 0xFFFF, &a->low_bw);
    case O_LOW_BW_SKEW:
        return parse_masked(c, text, 0xFF, &a->low_bw_skew);
    case O_DDR_PSTATE:
        if (!parse_int(c, text, -1, 3, &v))
            return false;
        a->ddr_pstate = (int)v;
        return true;
    case O_DEEPSLEEP:
        return (a->has_ds = parse_divider_exponent(c, text, &a->ds));
    case O_POSTDIV:
        return (a->has_postdiv = parse_divider_exponent(c, text, &a->postdiv));
    case O_CHECK:
        a->check = true;
        return true;
    case O_RESET_MODE:
        return parse_masked(c, text, UINT32_MAX, &a->reset_mode);
    case O_DDR_MASK:
        return parse_masked(c, text, 0xFFFF, &a->ddr_mask);
    case O_DDCA:
        return parse_masked(c, text, 3, &a->ddca);
    case O_ENTER_BYPASS:
        return parse_masked(c, text, 1, &a->bypass);
    case O_DFS_STOP:
        return (a->has_stop = parse_masked(c, text, 1, &a->stop));
    case O_DFS_GATE:
        return (a->has_gate = parse_masked(c, text, 1, &a->gate));
    }
    // Every option the handler passes on has a case above. A new entry in long_options without a
    // case here would end up refused, with the usage as its only message.
    return false;
}

// What the chosen mode needs beyond the options' own checks; false after the
// reason is printed.
static bool mode_accepts(const freq_args &a)
{
    const char *missing = nullptr;
    if ((a.mode == 2 || a.mode == 6 || a.mode == 8) && !a.has_f)
        missing = "-f";
    else if (a.mode == 3 && !a.has_level)
        missing = "-l";
    else if (a.mode == 7 && !a.has_vco)
        missing = "--vco_frequency";
    else if (a.check && !a.has_f)
        missing = "-f (the frequency --check compares with)";
    if (missing) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:mode %u needs %s, nothing done\n", a.mode, missing);
        return false;
    }
    // These modes and --post_divider work on a single clock's own settings, which the virtual
    // memclk lacks. Its other uses, such as setting it or resetting with it, pass.
    bool table_only = a.mode == 0 || a.mode == 1 || a.mode == 8 || a.mode == 9 || a.has_postdiv;
    if (a.clock == CLOCK_MEMCLK && table_only) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:memclk has no PLL of its own: %s is for clocks 0 to 13, nothing done\n",
                   a.has_postdiv ? "--post_divider" : "this mode");
        return false;
    }
    return true;
}

// Carries out the one action the mode stands for; negative means failure. Modes 3 and 6 do not
// look at -c: a DPM level has no clock argument, and the ramp is for gfxclk.
static int run_mode(int dev, const freq_args &a)
{
    switch (a.mode) {
    case 2:
        return clock_set_frequency(dev, a.clock, a.ddr_pstate, a.ddr_mask, a.even, a.f, a.ss, a.vco);
    case 3:
        return dpm_level(dev, a.level);
    case 4:
        return warm_reset(dev, a.clock, a.reset_mode);
    case 6:
        return set_gfxclk_frequency_slow(dev, a.boost_time, a.even, a.f, a.start);
    case 7:
        return commclk_vco_startup(dev, a.clock, a.vco);
    case 8:
        return startup_clk_fuse_initial(dev, a.clock, a.f);
    case 9:
        return set_clock_duty_fuse(dev, a.clock, a.ddca);
    }
    return 0; // 5 ran before, 10 is the configuration steps alone
}

// The configuration options, in their order. The result of every step that
// reports one is kept, so that a step the hardware refused is not reported
// as done.
static int configure(int dev, const freq_args &a)
{
    int ret = 0;
    uint32_t id = a.clock;
    if (a.has_cks_enable) {
        if (a.cks_enable)
            ret |= cks_ddt_pwr_up_init(dev);
        else
            cks_ddt_pwr_dn(dev);
    }
    // Bypass has no has_ flag: without --enter_bypass the value is 0 and the clock is taken out of
    // bypass. So even "-m 10" with no further option performs this exit, and a bypass entered by
    // one run ends with the next run on that clock that gets here.
    if (id < FREQ_CLOCK_MAX) // memclk has no bypass of its own
        ret |= a.bypass ? enter_dfs_bypass(dev, id) : exit_dfs_bypass(dev, id);
    if (a.has_stop)
        clock_stop_dfsclk(dev, id, (int)a.stop);
    if (a.has_gate)
        clock_gate_dfsclk(dev, id, (int)a.gate);
    if (a.has_amount)
        ret |= update_cks_stretch_amount(dev, a.amount);
    if (a.has_thresh) {
        // Threshold 0 does not go through the threshold update: it forces the stretch mode
        // instead. A non-zero value first lifts that force, which an earlier run may have left on,
        // and then sets the threshold.
        if (a.thresh) {
            cks_unforce_stretch_mode(dev);
            ret |= update_dd_stretch_thresh(dev, a.thresh);
        } else {
            cks_force_stretch_mode(dev);
        }
    }
    // The --cks_dd_low_bw options take effect only together with --cks_enable 1 in the same
    // command. The casts lose nothing, as the parser has already masked the values to 8 and 16
    // bits.
    if (a.has_cks_enable && a.cks_enable)
        cks_low_bw_config(dev, (uint8_t)a.low_bw_skew, (uint16_t)a.low_bw, (uint16_t)a.low_bw_up);
    // The exponent drives all three calls: 3 enables deep sleep, sets the divider to exponent 3
    // and allows entry, while 0 disables it, clears the divider and withdraws the permission.
    if (a.has_ds) {
        enable_deep_sleep(dev, id, a.ds != 0, 0.0f);
        direct_set_deepsleep_divid(dev, id, a.ds);
        set_deepsleep_allow(dev, id, a.ds != 0);
    }
    if (a.has_postdiv)
        direct_set_postdiv_divid(dev, id, a.postdiv);
    return ret < 0 ? -1 : 0;
}

// --check: the measured frequency within -4 % and +1 % of the target.
static bool check_result(int dev, const freq_args &a, const char *prog)
{
    if (a.clock >= FREQ_CLOCK_MAX)
        return true;
    float t = get_clock_tracer_frequency(dev, a.clock);
    printf("INFO: result %s(%d) frequency %4.2f Mhz\n", clock_id_to_name(a.clock), (int)a.clock, t * 1000.0f);
    if (t > 1.01f * a.f || t < 0.96f * a.f) {
        printf("ERROR: %s frequency trace wrong\n", prog);
        return false;
    }
    return true;
}

// Parses and checks everything first, then opens the device, acts, configures and checks. Returns
// 0 on success and -1 on a refusal or failure; asking for help also gives -1.
int frequency_handler(int argc, char **argv)
{
    freq_args a;
    // getopt_long keeps its position in globals, so the scan is restarted for this argv. Clearing
    // opterr silences its own messages, and the usage text is printed instead.
    optind = 1;
    opterr = 0;
    if (argc < 2) {
        print_usage(argv[0], false);
        return -1;
    }
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        // Acts at once, so options after it are not looked at, while a bad one before it has
        // already been refused.
        if (c == 'v') {
            version();
            return 0;
        }
        if (c == 'h' || c == O_HELP || c == '?' || c == ':') {
            print_usage(argv[0], c == O_HELP);
            return -1;
        }
        if (!parse_option(c, optarg, &a)) {
            print_usage(argv[0], false);
            return -1;
        }
    }
    // Words left over that belong to no option are refused too, so a mistyped command does not run
    // with part of its meaning lost.
    if (optind < argc || !mode_accepts(a)) {
        print_usage(argv[0], false);
        return -1;
    }

    // From here on, each way out has to close the device.
    int dev = cmd_open_device(&a.dev, CMD_OPEN_REPORT);
    if (dev < 0)
        return -1;
    const char *bus = print_open_pci_bus(dev);
    if (bus && bus[0])
        printf("INFO: Tool used bus_id:[%s]\n", bus);

    // Done before the configuration, so the options given along with it apply on top of the boot
    // settings. If it fails the command ends here and none of them is applied.
    if (a.mode == 5) {
        int r = clock_vbios_init(dev);
        if (r < 0) {
            cmd_close_device(dev);
            return r;
        }
    }
    // The reading modes return before run_mode and configure, so configuration options given with
    // them have no effect. Mode 0 prints the frequency from the settings and mode 1 the measured
    // one; the VCO comes from the settings in both.
    if (a.mode == 0 || a.mode == 1) {
        float dfs = 0.0f, vco = 0.0f;
        get_clock_setting_freqency(dev, a.clock, &dfs, &vco);
        if (a.mode == 0)
            printf("INFO: %s(%d) frequency %4.2f MHZ(VCO %4.2f MHZ)\n", get_clock_name(a.clock), (int)a.clock,
                   dfs * 1000.0f, vco * 1000.0f);
        else
            printf("INFO: TRACE %s(%d) frequency %4.2f MHZ(VCO %4.2f MHZ)\n", get_clock_name(a.clock), (int)a.clock,
                   get_clock_tracer_frequency(dev, a.clock) * 1000.0f, vco * 1000.0f);
        cmd_close_device(dev);
        return 0;
    }
    // A failed action is reported and remembered, but the configuration still runs; the final
    // return turns either failure into -1.
    int action = run_mode(dev, a);
    if (action < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:%s: mode %u did not complete\n", argv[0], a.mode);
    int config = configure(dev, a);
    if (config < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:%s: a clock configuration step did not complete\n", argv[0]);
    // Measured after the configuration, so the reading includes the effect of a bypass, stop or
    // divider set in the same command.
    if (a.check && !check_result(dev, a, argv[0])) {
        cmd_close_device(dev);
        return -1;
    }
    cmd_close_device(dev);
    return action < 0 || config < 0 ? -1 : 0;
}
