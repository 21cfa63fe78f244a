// The voltage command: read and set the supply planes through the on-chip
// SVI2 or SVI3 interface, program a board regulator through PMBus, ask the
// firmware for a VID offset, and convert between volts and SVI2 VIDs. One
// run performs one mode; the mode's result is the exit status.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/hw/smuio/pins.h"
#include "libsmu/hw/smuio/pmbus.h"
#include "libsmu/hw/smuio/pmbus_regs.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"

// The values start at 0x100, above any character code, so what getopt_long returns for a long-only
// option can't be mistaken for a short option letter.
enum opt_id {
    O_LOADLINE_TRIM = 0x100, O_LOADLINE_OFFSET, O_RDROOP2, O_VID, O_VR_TYPE, O_PMBUS_ADDR, O_BOARD_TYPE, O_DEBUG,
    O_HELP,
};

static const char short_options[] = "d:p:vm:V:E:h";
// Each flag pointer is null, so getopt_long returns the last column, which the switch in
// parse_args tests. The all-null row ends the table both for getopt_long and for the loop in
// opt_name.
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"pcieenum", required_argument, nullptr, 'E'},
    {"mode", required_argument, nullptr, 'm'},
    {"plane", required_argument, nullptr, 'p'},
    {"voltage", required_argument, nullptr, 'V'},
    {"loadline_trim", required_argument, nullptr, O_LOADLINE_TRIM},
    {"loadline_offset", required_argument, nullptr, O_LOADLINE_OFFSET},
    {"rdroop2", required_argument, nullptr, O_RDROOP2},
    {"vid", required_argument, nullptr, O_VID},
    {"vr_type", required_argument, nullptr, O_VR_TYPE},
    {"pmbus_addr", required_argument, nullptr, O_PMBUS_ADDR},
    {"board_type", required_argument, nullptr, O_BOARD_TYPE},
    {"debug", no_argument, nullptr, O_DEBUG},
    {"help", no_argument, nullptr, O_HELP},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(voltage, "voltage", long_options, short_options);

// Must equal the number of rows in modes. parse_args refuses a mode at or above it, which is what
// keeps the later modes[a.mode] lookups in range.
constexpr uint32_t VOLT_MODES = 18;       // 0..17
constexpr uint32_t VOLT_PLANES = 4;       // SVI2 planes 0..3
constexpr uint32_t VOLT_SVI3_PLANES = 3;  // SVI3 planes 0..2
constexpr uint64_t VOLT_MAX_VR_TYPE = 16;
// One past the offsets 0 to 3 that the usage text lists. It is the default when --loadline_offset
// is absent and also the limit given for that option.
constexpr uint32_t LOADLINE_OFFSET_LEAVE = 4;
constexpr uint8_t PMBUS_LAST_ADDR = 0x7F;  // 7-bit; 0 is the general call
// Bounds for --vid in mode 12. They also let m_offset_vid narrow the value to int8_t without loss.
constexpr uint32_t OFFSET_VID_MIN = 1, OFFSET_VID_MAX = 10;

// Main rails on SVI3 rather than SVI2.
static const uint32_t svi3_boards[] = {2, 18};
// Mode 15's boards whose default regulator speaks the type-14 dialect.
static const uint32_t type14_boards[] = {0x006, 0x016, 0x103, 0x105, 0x106, 0x113, 0x115, 0x205, 0x215};
// Mode 17's boards whose regulator is read as type 14 (others as type 7).
static const uint32_t get_type14_boards[] = {0x105, 0x205, 0x115, 0x215};
// Mode 15, VR type 13 on these boards: the rail sits behind a divider.
static const uint32_t divided_boards[] = {4, 20};
// About 1.392. A request for 1.2 V on a divided board is therefore programmed as 1.2 / 1.392,
// about 0.862 V.
constexpr double VR13_DIVIDER = 8.63 / 6.2;

// Takes the array by reference so that N is deduced from the table; boards can be added to a list
// without keeping a count beside it.
template <size_t N> static bool in_list(const uint32_t (&l)[N], uint32_t v)
{
    for (uint32_t x : l)
        if (x == v)
            return true;
    return false;
}

// The initial values are what a run without options uses: mode 1, telemetry of plane 0. A board of
// 0 means not given, and voltage_handler then replaces it by detection.
struct volt_args {
    uint32_t mode = 1, plane = 0;
    float volts = 0.0f;
    // A separate flag is needed because 0.0 is both the initial value of volts and something a
    // user can type.
    bool have_volts = false;
    uint32_t loadline = 0, loadline_offset = LOADLINE_OFFSET_LEAVE;
    uint32_t rdroop2 = 0, vid = 0, vr_type = 0, board = 0, pmbus_addr = 0;
    uint32_t given = 0; // G_ bits: options that have no default
    bool debug = false;
};

enum given_bit : uint32_t { G_RDROOP2 = 1, G_PMBUS_ADDR = 2 };

// The plain numeric options: C notation, refused when they do not fit.
struct num_option {
    int id;
    // Pointer to the volt_args field to fill, so that one branch of parse_args can store all the
    // options in this table.
    uint32_t volt_args::*dst;
    // Every limit in the table fits in 32 bits, so the cast from the parsed 64-bit value to the
    // field loses nothing.
    uint64_t max;
    // Bit to set in volt_args::given, or 0 when nothing needs to know whether the option was
    // typed.
    uint32_t given;
};
static const num_option num_options[] = {
    {O_LOADLINE_TRIM, &volt_args::loadline, 0x1F, 0},
    {O_LOADLINE_OFFSET, &volt_args::loadline_offset, LOADLINE_OFFSET_LEAVE, 0},
    {O_RDROOP2, &volt_args::rdroop2, 0xFFFF, G_RDROOP2},
    {O_VID, &volt_args::vid, 0x1FF, 0},
    {O_PMBUS_ADDR, &volt_args::pmbus_addr, 0xFF, G_PMBUS_ADDR},
    {O_BOARD_TYPE, &volt_args::board, 0xFFFFFFFF, 0},
};

// Returns null for an id outside the table. parse_args relies on that to send 'h' and getopt's '?'
// to the short usage.
static const num_option *find_num_option(int id)
{
    for (const auto &n : num_options)
        if (n.id == id)
            return &n;
    return nullptr;
}

// What a mode needs before the device is opened.
enum need : uint8_t {
    N_SVI = 1,     // an SVI plane (0..2 on SVI3 boards)
    N_VR = 2,      // a regulator address 1..0x7F, and the bus-0 grant
    N_VOLTS = 4,   // -V
    N_DROOP = 8,   // --rdroop2
    N_BUS = 16,    // the bus-0 grant (without an address: the scan)
};

// What a mode function receives. The arguments are held by reference, so the volt_args in
// voltage_handler must outlive the run; svi3 is worked out from the final board type, given or
// detected.
struct volt_ctx {
    int dev;
    const volt_args &a;
    bool svi3;
};

struct volt_mode {
    const char *text; // usage line after "%d: " (a %d takes the mode number)
    uint8_t needs;
    int (*run)(const volt_ctx &c);
};

static const char *plane_name(const volt_ctx &c)
{
    return c.svi3 ? svi3_get_plane_name((int)c.a.plane) : svi_get_plane_name((int)c.a.plane);
}

static uint8_t vr_addr(const volt_ctx &c)
{
    return (uint8_t)c.a.pmbus_addr;
}

// A negative reading stands for an error: it is still printed, then converted to int as the mode's
// result, so -1.0 gives -1. Zero or more gives 0.
static int m_get_setting(const volt_ctx &c)
{
    int p = (int)c.a.plane;
    float v = c.svi3 ? svi3_get_plane_voltage(c.dev, p) : svi_get_plane_volatge(c.dev, p);
    smu_printf(SMU_RESULT, 0, "[RESULT]:skep(%d): Setting %s(%d) Voltage %f V\n", c.dev, plane_name(c), p, v);
    return v < 0 ? (int)v : 0;
}

// On SVI2 the bitwise OR makes both calls whatever either returns, and the result is 0 only when
// both return 0. SVI3 needs no scaler set-up here.
static int m_get_telemetry(const volt_ctx &c)
{
    int p = (int)c.a.plane, ret;
    float v = 0.0f;
    if (c.svi3)
        ret = svi3_get_plane_power(c.dev, p, nullptr, nullptr, &v, nullptr, nullptr, 0);
    else
        ret = board_vr_scaler_init(c.a.board) |
              svi_get_plane_power(c.dev, p, nullptr, nullptr, &v, nullptr, nullptr, c.a.debug);
    smu_printf(SMU_RESULT, 0, "[RESULT]:skep(%d) Telemtry %s(%d) Voltage %f V\n", c.dev, plane_name(c), p, v);
    return ret;
}

// Bounds in volts for one plane, with the warning to print when a request is moved to that bound.
// The table below is indexed by plane number.
struct plane_limit {
    float low, high;
    const char *low_warn, *high_warn;
};
static const plane_limit plane_limits[VOLT_PLANES] = {
    {0.65f, 1.05f, "[WARNNING]:WARN: VDDCR_GFX/SOC limit >= 0.65V\n", "[WARNNING]:WARN: VDDCR_GFX/SOC limit <= 1.05V\n"},
    {0.65f, 1.05f, "[WARNNING]:WARN: VDDCR_GFX/SOC limit >= 0.65V\n", "[WARNNING]:WARN: VDDCR_GFX/SOC limit <= 1.05V\n"},
    {0.75f, 1.1f, "[WARNNING]:WARN: VDDIO_MEM must be >= 0.75V\n", "[WARNNING]:WARN: VDDIO_MEM must be <= 1.1V\n"},
    {0.75f, 1.1f, "[WARNNING]:WARN: VDDIO_MEM must be >= 0.75V\n", "[WARNNING]:WARN: VDDIO_MEM must be <= 1.1V\n"},
};

// The telemetry read back after a set must lie within one VID step and
// 0.1 % of the request.
static bool within_tolerance(float requested, float telemetry)
{
    double v = requested, t = telemetry;
    return !((v - 0.00625) * 0.999 > t || t > (v + 0.00625) * 1.001);
}

static bool board_is_svi3(uint32_t board)
{
    return in_list(svi3_boards, board);
}

// Sets one plane and reads it back, returning 0 or -1. Unless nolimit is set, an out-of-range
// request is moved to the nearest bound with a warning instead of being refused: on plane 0, 1.2 V
// becomes 1.05 V and 0.5 V becomes 0.65 V.
int set_voltage(int dev, int plane, int nolimit, uint32_t board, float volts)
{
    // Must come first, since plane indexes plane_limits below.
    if (plane < 0 || plane >= (int)VOLT_PLANES)
        return -1;
    if (!nolimit) {
        const plane_limit &l = plane_limits[plane];
        if (volts > l.high) {
            smu_printf(SMU_WARN, 0, "%s", l.high_warn);
            volts = l.high;
        } else if (volts < l.low) {
            smu_printf(SMU_WARN, 0, "%s", l.low_warn);
            volts = l.low;
        }
    }
    float t = 0.0f;
    int ret;
    if (board_is_svi3(board)) {
        smu_printf(SMU_INFO, 0, "[INFO]:skep(%d): set %s(%d) voltage %f V\n", dev, svi3_get_plane_name(plane), plane,
                   volts);
        if ((ret = svi3_set_plane_voltage(dev, plane, volts)) < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: svi3 voltage set failed (ret = %d)", ret);
            return -1;
        }
        smu_printf(SMU_INFO, 0, "[INFO]:INFO: voltage set success\n");
        // On SVI3 the read-back has to succeed, but its value is not compared with the request.
        return svi3_get_plane_power(dev, plane, nullptr, nullptr, &t, nullptr, nullptr, 0) < 0 ? -1 : 0;
    }
    smu_printf(SMU_INFO, 0, "[INFO]:skep(%d): set %s(%d) voltage %f V\n", dev, svi_get_plane_name(plane), plane, volts);
    if ((ret = svi_set_plane_voltage(dev, plane, volts)) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: voltage set failed (ret = %d)", ret);
        return -1;
    }
    smu_printf(SMU_INFO, 0, "[INFO]:INFO: voltage set success\n");
    if (svi_get_plane_power(dev, plane, nullptr, nullptr, &t, nullptr, nullptr, nolimit) < 0)
        return -1;
    smu_printf(SMU_INFO, 0, "[INFO]:INFO: result telemtry voltage %s(%d) %f V\n", svi_get_plane_name(plane), plane, t);
    // Compares with volts after limiting, so a request that was moved to a bound is judged against
    // that bound.
    if (!within_tolerance(volts, t)) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:skep(%d), telemtry voltage need be check\n", dev);
        return -1;
    }
    return 0;
}

// The --debug flag is passed as nolimit, so with it the limits of plane_limits no longer apply. As
// in m_get_telemetry, the OR keeps a failure of either call in the result.
static int m_set_voltage(const volt_ctx &c)
{
    return board_vr_scaler_init(c.a.board) | set_voltage(c.dev, (int)c.a.plane, c.a.debug, c.a.board, c.a.volts);
}

// SVI3 gets the whole trim value and no offset. SVI2 keeps the low three bits, matching the 0 to 7
// of the usage text, so a trim of 9 is sent as 1.
static int m_loadline(const volt_ctx &c)
{
    if (c.svi3)
        return svi3_SetLoadline(c.dev, (int)c.a.plane, c.a.loadline);
    return svi_set_plane_loadline_trim(c.dev, (int)c.a.plane, c.a.loadline & 7, c.a.loadline_offset);
}

// Modes 6 to 9: only an MP2855 (type 3) has these controls. A successful
// write (a positive count) gives 0.
static int mp2855_only(const volt_ctx &c, int (*op)(const volt_ctx &), const char *refusal)
{
    if (pmbus_read_vr_type(c.dev, vr_addr(c)) != VR_TYPE_MP2855) {
        if (refusal)
            smu_printf(SMU_WARN, 0, refusal, c.dev);
        return -1;
    }
    int r = op(c);
    return r > 0 ? 0 : r;
}

// The lambda captures nothing, which is what lets it convert to the plain function pointer that
// mp2855_only takes; the context therefore arrives as x.
static int m_svi_mode(const volt_ctx &c)
{
    return mp2855_only(c, [](const volt_ctx &x) { return mp2855_enable_svi_mode(x.dev, vr_addr(x)); },
                       "[WARNNING]:skep(%d): no-interface to enable svi mode\n");
}

static int m_pmbus_mode(const volt_ctx &c)
{
    return mp2855_only(c, [](const volt_ctx &x) { return mp2855_enable_pmbus_mode(x.dev, vr_addr(x)); }, nullptr);
}

static int m_soft_on(const volt_ctx &c)
{
    return mp2855_only(c, [](const volt_ctx &x) { return mp2855_soft_enable(x.dev, vr_addr(x), 1); },
                       "[WARNNING]:skep(%d): no-interface to soft enable\n");
}

static int m_soft_off(const volt_ctx &c)
{
    return mp2855_only(c, [](const volt_ctx &x) { return mp2855_soft_enable(x.dev, vr_addr(x), 0); },
                       "[WARNNING]:skep(%d): no-interface to soft enable\n");
}

// Starts at 1 because address 0 is the general call. Addresses where no device is found are
// skipped, and the result is 0 even if none is found.
static int m_scan(const volt_ctx &c)
{
    for (int addr = 1; addr <= PMBUS_LAST_ADDR; addr++)
        if (pmbus_find_device(c.dev, (uint8_t)addr) >= 0)
            display_vr_type(c.dev, (uint8_t)addr);
    return 0;
}

// The plane's low bit picks the output, so planes 0 and 2 give 0 while 1 and 3 give 1.
static int m_set_mp2855(const volt_ctx &c)
{
    return pmbus_set_voltage_out(c.dev, vr_addr(c), (int)(c.a.plane & 1), VR_TYPE_MP2855, c.a.volts);
}

static int m_offset_vid(const volt_ctx &c)
{
    return smu_set_offset_vid(c.dev, c.a.plane, (int8_t)c.a.vid);
}

// The type is checked first because the command is specific to the MP2882. A negative r is an
// error; otherwise r is the previous setting, which the success message prints as the "from"
// value.
static int m_rdroop2(const volt_ctx &c)
{
    if (pmbus_read_vr_type(c.dev, vr_addr(c)) != VR_TYPE_MP2882) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:skep(%d): no-interface to set vr rdroop2\n", c.dev);
        return -1;
    }
    int r = mp2882_set_rdroop2(c.dev, vr_addr(c), (int)(c.a.plane & 1), (int)c.a.rdroop2);
    if (r < 0)
        printf("skep(%d): change vr loadline rdroop2 to %d ohm failed (%d)\n", c.dev, (int)c.a.rdroop2, r);
    else
        printf("skep(%d): change vr loadline rdroop2 from %d to %d ohm success\n", c.dev, r, (int)c.a.rdroop2);
    return r;
}

// The plane modulo 3 picks the output: planes 0, 1 and 2 map to themselves and plane 3 wraps to 0.
static int m_set_mp2825(const volt_ctx &c)
{
    return pmbus_set_voltage_out(c.dev, vr_addr(c), (int)(c.a.plane % 3), VR_TYPE_MP2825, c.a.volts);
}

// One regulator, one encoding: the step is chosen by --vr_type, and without
// one (or with a type that has no step of its own) by the board.
static int m_set_by_type(const volt_ctx &c)
{
    int page1 = (int)(c.a.plane & 1);
    switch (c.a.vr_type) {
    case VR_TYPE_ISM6636C: {
        double v = c.a.volts;
        // The regulator's own output has to be lower than the requested rail voltage by the
        // divider ratio, so the request is scaled before it is encoded.
        if (in_list(divided_boards, c.a.board))
            v = v / VR13_DIVIDER;
        // The output is fixed at 0 for this type; --plane has no effect on it.
        return pmbus_set_voltage_out(c.dev, vr_addr(c), 0, VR_TYPE_ISM6636C, (float)v);
    }
    case VR_TYPE_MP2825:
        return pmbus_set_voltage_out(c.dev, vr_addr(c), (int)(c.a.plane % 3), VR_TYPE_MP2825, c.a.volts);
    case VR_TYPE_14:
        return pmbus_set_voltage_out(c.dev, vr_addr(c), page1, VR_TYPE_14, c.a.volts);
    // Reached when --vr_type is absent (0) or names a type without a case above. Boards in
    // type14_boards then use type 14, and the rest pass 0.
    default:
        return pmbus_set_voltage_out(c.dev, vr_addr(c), page1, in_list(type14_boards, c.a.board) ? VR_TYPE_14 : 0,
                                     c.a.volts);
    }
}

static int m_ovp(const volt_ctx &c)
{
    int r = pmbus_set_ovp(c.dev, vr_addr(c), (int)(c.a.plane & 1), 0, c.a.volts);
    // Both formats take the same arguments in the same order, so the result can choose between
    // them.
    printf(r < 0 ? "skep(%d): set  %s(%d) to %f V failed\n" : "skep(%d): set  %s(%d) to %f V success\n", c.dev,
           svi_get_plane_name((int)c.a.plane), (int)c.a.plane, c.a.volts);
    return r;
}

// The board, not --vr_type, decides how the regulator is read, and the output follows from that:
// -p 2 reads output 0 on a type-14 board but output 2 elsewhere. The voltage line is printed even
// on failure, so the return value is what tells.
static int m_get_pmbus(const volt_ctx &c)
{
    float v = 0.0f;
    int r = in_list(get_type14_boards, c.a.board)
                ? pmbus_get_setting_voltage(c.dev, vr_addr(c), (int)(c.a.plane & 1), VR_TYPE_14, &v)
                : pmbus_get_setting_voltage(c.dev, vr_addr(c), (int)(c.a.plane % 3), VR_TYPE_MP2825, &v);
    printf("skep(%d): get plane_id %d setting voltage %f V\n", c.dev, (int)c.a.plane, v);
    return r;
}

static int m_convert(const volt_ctx &)
{
    return 0; // modes 4 and 5 run before the device is opened
}

// The row's position is the mode number. Moving a row also means changing the numbers written out
// elsewhere: 4 and 5 in voltage_handler, 12 in mode_inputs_ok, and the 13 inside its own usage
// text.
static const volt_mode modes[VOLT_MODES] = {
    {"get setting voltage", N_SVI, m_get_setting},
    {"get telemtry voltage", N_SVI, m_get_telemetry},
    {"set voltage", N_SVI | N_VOLTS, m_set_voltage},
    {"set svi loadline trim", N_SVI, m_loadline},
    {"convert voltage to vid", N_VOLTS, m_convert},
    {"convert vid to voltage", 0, m_convert},
    {"enable svi mode (mp2855)", N_VR, m_svi_mode},
    {"enable pmbus mode (mp2855)", N_VR, m_pmbus_mode},
    {"enable mp2855", N_VR, m_soft_on},
    {"disable mp2855", N_VR, m_soft_off},
    {"display vr type", N_BUS, m_scan},
    {"set vr mp2855 voltage from pmbus eg: -m %d -p 0 -V 0.85 --pmbus_addr 0x27 ", N_VR | N_VOLTS, m_set_mp2855},
    {"set vid offset in pmfw", 0, m_offset_vid},
    {"set vr mp2882 rdroop2 for loadline eg: -m 13 -p 0 --rdroop2 380 --pmbus_addr 0x2B", N_VR | N_DROOP, m_rdroop2},
    {"set vr mp2825 voltage from pmbus eg: -m %d -p 0 -V 0.85 --pmbus_addr 0x64 ", N_VR | N_VOLTS, m_set_mp2825},
    {"set vr voltage from pmbus eg: -m %d -p 0 -V 0.85 --pmbus_addr 0x64 ", N_VR | N_VOLTS, m_set_by_type},
    {"set vr ovp from pmbus eg: -m %d -p 1 -V 1.35 --pmbus_addr 0x2b ", N_VR | N_VOLTS, m_ovp},
    {"get pmbus setting voltage from vr eg: -m %d -p 2 --pmbus_addr 0x64 ", N_VR, m_get_pmbus},
};

// The boards of --board_type in the usage text, in this order.

static void usage(const char *prog, bool full)
{
    printf("%s usage:\n set voltage: [-d skep_id] [-p plane_name/id] [-m mode] [-V voltage ]\n", prog);
    puts("     -d,--device : skep_id");
    puts("     -E,--pcieenum (eg:07:00.0)");
    puts("     -v,--version : version");
    puts("     -h,--help    : help (--help for every mode)");
    puts("     -p,--plane  : plane name or id");
    printf("               %d(gfx): GFXVDDCR\n", 0);
    printf("               %d(soc): SOCVDDCR\n", 1);
    printf("               %d(memio_ab): MEMVDDIO_AB\n", 2);
    printf("               %d(memio_cd): MEMVDDIO_CD\n", 3);
    puts("     -V,--voltage : voltage (V)");
    puts("     -m,--mode    : mode");
    // The short form stops after modes 0 to 2.
    for (uint32_t m = 0; m < (full ? VOLT_MODES : 3); m++) {
        printf("               %d: ", (int)m);
        // The table text is itself the format string, so a literal percent sign in it must be
        // doubled. Rows without a %d ignore the extra argument.
        printf(modes[m].text, (int)m);
        printf("\n");
    }
    puts("     --board_type : set board type for -m mode 2");
    print_board_usage_list();
    if (!full)
        return;
    static const char *const rest[] = {
        "     --loadline_trim",
        "               0: load line disable",
        "               1: load line trim -40%",
        "               2: load line trim -20%",
        "               3: load line trim 0%",
        "               4: load line trim 20%",
        "               5: load line trim 40%",
        "               6: load line trim 60%",
        "               7: load line trim 80%",
        "     --loadline_offset",
        "               0: load line offset disable",
        "               1: load line offset -25mv",
        "               2: load line offset 0mv",
        "               3: load line offset 25mv",
        "     --vid       : voltage in vid",
        "     --vr_type: vr type",
        "     --pmbus_addr: 7-bit pmbus_addr",
        "     --rdroop2    : VR rdroop2 in ohm",
    };
    for (const char *l : rest)
        puts(l);
}

// "gfx", "soc", "memio_ab", "memio_cd" or a decimal number.
static bool parse_plane(const char *text, uint32_t *plane)
{
    static const char *const names[VOLT_PLANES] = {"gfx", "soc", "memio_ab", "memio_cd"};
    for (uint32_t p = 0; p < VOLT_PLANES; p++)
        if (strncmp(text, names[p], strlen(names[p])) == 0) {
            *plane = p;
            return true;
        }
    uint32_t v;
    // The leading digit test rules out signs and blanks before the number is parsed.
    if (text[0] >= '0' && text[0] <= '9' && parse_u32(text, 10, &v) && v < VOLT_PLANES) {
        *plane = v;
        return true;
    }
    return false;
}

// Turns an option id back into its long name for error messages.
static const char *opt_name(int id)
{
    for (const struct option *o = long_options; o->name; o++)
        if (o->val == id)
            return o->name;
    return "?";
}

// 1: go on; 0: print the short usage and end with -1; -1: end with -1
// (already reported); 2: the version was printed, end with 0.
static int parse_args(int argc, char **argv, volt_args *a, cmd_device *dev)
{
    int c;
    uint64_t u;
    // getopt keeps its position in a global; resetting it makes the scan start at the first
    // argument even if getopt has already run in this process.
    optind = 1;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, dev, 10))
                return -1;
            break;
        case 'E':
            // Keeps a pointer into argv, which stays valid for the whole run.
            dev->pcie = optarg;
            break;
        case 'm':
            if (!parse_u64(optarg, 0, &u) || u >= VOLT_MODES)
                return 0;
            a->mode = (uint32_t)u;
            break;
        case 'p':
            if (!parse_plane(optarg, &a->plane))
                return 0;
            break;
        case 'V':
            if (!parse_float(optarg, &a->volts)) {
                option_error("voltage", optarg, "a finite voltage in volts");
                return -1;
            }
            a->have_volts = true;
            break;
        case O_VR_TYPE:
            if (!parse_u64(optarg, 0, &u) || u > VOLT_MAX_VR_TYPE)
                return 0;
            a->vr_type = (uint32_t)u;
            break;
        case O_DEBUG:
            a->debug = true;
            break;
        case O_HELP:
            usage(argv[0], true);
            return -1;
        case 'v':
            print_cmd_version(0, 0, 4);
            return 2;
        default:
            if (const num_option *n = find_num_option(c)) {
                if (!parse_option_u64(opt_name(c), optarg, n->max, &u))
                    return -1;
                // Groups as a->*(n->dst): the table entry says which field of a receives the
                // value.
                a->*n->dst = (uint32_t)u;
                a->given |= n->given;
                break;
            }
            // Reached by -h, which has no case of its own, and by options getopt_long doesn't
            // recognise. Both lead to the short usage.
            return 0;
        }
    }
    return 1;
}

// Refusals that need no device: what the mode lacks.
static bool mode_inputs_ok(const volt_args &a)
{
    uint8_t n = modes[a.mode].needs;
    if ((n & N_VOLTS) && !a.have_volts) {
        fprintf(stderr, "[ERROR]:mode %u needs the voltage (-V)\n", a.mode);
        return false;
    }
    if ((n & N_DROOP) && !(a.given & G_RDROOP2)) {
        fprintf(stderr, "[ERROR]:mode %u needs the droop (--rdroop2)\n", a.mode);
        return false;
    }
    // The option table lets values up to 0xFF through, so the 7-bit range is enforced here: 0x80
    // parses but is refused.
    if ((n & N_VR) && (!(a.given & G_PMBUS_ADDR) || a.pmbus_addr < 1 || a.pmbus_addr > PMBUS_LAST_ADDR)) {
        // 0 is the general call, which every device on the bus obeys.
        fprintf(stderr, "[ERROR]:mode %u needs the regulator's 7-bit address (--pmbus_addr 0x01 to 0x7f)\n", a.mode);
        return false;
    }
    // The default vid of 0 lies outside the range, so leaving out --vid is refused by the same
    // test.
    if (a.mode == 12 && (a.vid < OFFSET_VID_MIN || a.vid > OFFSET_VID_MAX)) {
        fprintf(stderr, "[ERROR]:mode 12 takes an offset VID of %u to %u (--vid)\n", OFFSET_VID_MIN, OFFSET_VID_MAX);
        return false;
    }
    return true;
}

// Passes anything but an SVI mode on an SVI3 board with plane 3. It depends on a.board being
// final, so voltage_handler calls it early for a board given by option and after opening for a
// detected one.
static bool svi3_plane_ok(const volt_args &a)
{
    if (!(modes[a.mode].needs & N_SVI) || !board_is_svi3(a.board) || a.plane < VOLT_SVI3_PLANES)
        return true;
    fprintf(stderr, "[ERROR]:SVI3 boards have planes 0 to %u; plane %u does not exist\n", VOLT_SVI3_PLANES - 1,
            a.plane);
    return false;
}

// Refuses bad input first, then opens the device, settles the board type, takes the regulator gate
// and, if the mode needs it, the bus, and runs the mode. What was taken is given back in reverse
// order.
int voltage_handler(int argc, char **argv)
{
    volt_args a;
    cmd_device dev;
    int p = parse_args(argc, argv, &a, &dev);
    if (p == 0)
        usage(argv[0], false);
    if (p <= 0)
        return -1;
    if (p == 2)
        return 0;
    if (!mode_inputs_ok(a))
        return -1;
    // Pure arithmetic, so it finishes before a device is needed. Mode 4 prints the voltage as
    // typed, not the value its VID stands for; the VID is shown in hexadecimal.
    if (a.mode == 4 || a.mode == 5) {
        float v = a.mode == 4 ? a.volts : fvid2v(a.vid);
        int vid = a.mode == 4 ? fv2vid(a.volts) : (int)a.vid;
        smu_printf(SMU_RESULT, 0, "[RESULT]:volaget %f V = vid %x\n", v, (unsigned)vid);
        return 0;
    }
    // A board given by option can be checked without hardware. With 0 the check waits for
    // detection.
    if (a.board && !svi3_plane_ok(a))
        return -1;

    int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
    if (d < 0)
        return -1;
    if (dev.pcie)
        printf("INFO: Tool used bus_id:[%s]\n", dev.pcie);
    // Detection needs the open device, and --board_type overrides it. The result may still be 0,
    // the default board, which is not in svi3_boards and so is handled as SVI2.
    if (a.board == 0) {
        a.board = board_auto_detect(d);
        if (!svi3_plane_ok(a)) {
            // The device is open from here on, so an early return has to close it.
            cmd_close_device(d);
            return -1;
        }
    }
    volt_ctx c{d, a, board_is_svi3(a.board)};
    const volt_mode &m = modes[a.mode];
    if (!c.svi3)
        svi_initial(d);
    // Held for every mode that gets this far, reads included, and taken before the bus request so
    // that it covers the grant as well.
    vr_gate_hold(d);
    int ret = -1;
    bool bus = m.needs & (N_VR | N_BUS);
    // Without the grant the mode does not run and ret stays -1. There is no bus to release then,
    // but the gate and the device are still given back below.
    if (bus && svii2c_request(d, 0) < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] the firmware did not grant I2C bus 0\n", d);
    else {
        ret = m.run(c);
        if (bus)
            svii2c_release(d, 0);
    }
    vr_gate_release(d);
    cmd_close_device(d);
    return ret;
}
