// The request catalogue against the emulated firmware: the argument word
// each request puts in the mailbox, the setting the firmware then holds, the
// gates, the restore-to-default limits and the feature read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "firmware.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/util/debug.h"
#include "pmfw_settings.h"
#include "smn/smn.h"
#include "support/mailbox_log.h"
#include "support/run.h"
#include "tool_table.h"

namespace {

// Fixture for the request tests. It has no SetUp that starts the emulator: each test calls
// start_open itself, so that GatesUnderEveryFirmwareState can choose the firmware state and start
// more than once. Requests are judged from the emulated device's write log, and their effect from
// the settings the emulated firmware holds.
class ToolMessageTest : public SimFixture {
  protected:
    // Starts the emulator, then opens device 0 through the code under test. The log is emptied
    // last, so that writes made while opening do not count among a test's requests.
    void start_open(const sim::Options &o = sim::Options())
    {
        start(o);
        ASSERT_EQ(smn_open(0), 0);
        device(0).write_log.clear();
    }
    // Closes the device before the base fixture takes its own things down.
    // GatesUnderEveryFirmwareState also calls this by hand after each state, and the framework
    // calls it once more at the end, so it must bear a second run with nothing started in between.
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    // Gives a reference to the live settings, not a snapshot. A test may hold on to it and see the
    // effect of later requests, or write through it to prepare a state.
    sim::PmfwSettings &fw() { return sim::pmfw_settings(device(0)); }
    std::vector<SentMessage> sent() { return sent_messages(device(0)); }
    // Returns the requests logged since the last take() or start_open and empties the log, so each
    // comparison covers one call. The filter leaves out table transfers, which
    // ZeroLimitRestoresThePptableDefault therefore counts through the message counters instead.
    std::vector<SentMessage> take()
    {
        auto s = requests_only(sent());
        device(0).write_log.clear();
        return s;
    }
};

struct Captured {
    std::string out, err;
};

// Runs f with both output streams captured and returns them apart, so their order relative to each
// other is lost. The framework allows one capture per stream at a time, hence capture must not be
// nested. The message of an expectation that fails inside f lands in the captured text too, though
// the test still fails.
template <class F> Captured capture(F f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

using V = std::vector<SentMessage>;

} // namespace

// Compares whole argument words, which pins the place of each field. For instance, soft max of
// clock 2 at 1200 gives 0x000204B0: 2 in the upper half, 1200 = 0x4B0 in the lower. A sweep on
// clock 1 with interval 20 and step 50 gives 0x32010014: 50 = 0x32 in the top byte, then clock 1,
// then 20 = 0x14.
TEST_F(ToolMessageTest, ArgumentWordsAsTheFirmwareReceivesThem)
{
    start_open();
    struct Case {
        const char *what;
        // Must give 0 on success. Requests that return a value, such as a temperature limit, are
        // folded to 0 or -1 in their lambda so that one check serves all cases.
        std::function<int64_t()> call;
        // The full list of messages as type, id and argument, in order, so an extra or missing
        // message fails as well. A limiter value of 0xFFFF sends nothing for that parameter, while
        // 0 is a real value: 0, 1000, 3 gives three messages, but 0xFFFF, 25, 0xFFFF gives one,
        // ending in 25 = 0x19.
        V expect;
    } cases[] = {
        {"soft max", [] { return smu_set_soft_max(0, 2, 1200); }, {{1, 27, 0x000204B0}}},
        {"force dpm", [] { return smu_force_dpm_frequency(0, 0, 1, 1500, 1); }, {{1, 15, 0x010005DC}}},
        {"unforce dpm", [] { return smu_force_dpm_frequency(0, 0, 0, 1500, 1); }, {{1, 16, 0}}},
        {"force voltage", [] { return smu_force_voltage(0, 1, 1, 0.8f); }, {{1, 30, 0x7801}}},
        {"offset vid", [] { return smu_set_offset_vid(0, 2, -1); }, {{1, 79, 0xFF02}}},
        {"ppm limit", [] { return smu_set_ppt_limit(0, 1, 300); }, {{1, 56, 0x1000012C}}},
        {"limiter P only", [] { return smu_set_ppt_limit_paramter(0, 0, 0xFFFF, 25, 0xFFFF); }, {{1, 56, 0x40000019}}},
        {"limiter all", [] { return smu_set_ppt_limit_paramter(0, 1, 0, 1000, 3); },
         {{1, 56, 0x30000000}, {1, 56, 0x500003E8}, {1, 56, 0x70000003}}},
        {"wall limit", [] { return smu_get_temperature_limit(0, 2, 0) < 0 ? -1 : 0; }, {{1, 100, 0x00020001}}},
        {"ctf limit", [] { return smu_get_temperature_limit(0, 2, 1) < 0 ? -1 : 0; }, {{1, 100, 0x00020000}}},
        {"statistics", [] { int v; return smu_get_power_statistics(0, 1, 3, &v); }, {{1, 101, 0x1001B103}}},
        {"stretcher unchanged", [] { return smu_clock_stretcher_config(0, 0xF, 0xF, 0xF) < 0 ? -1 : 0; }, {{1, 88, 0xFFF}}},
        {"random on", [] { return smu_random_frequency_mode(0, 3, 1, 250); }, {{1, 17, 0x000300FA}}},
        {"sweep on", [] { return smu_sweep_frequency_mode(0, 1, 1, 20, 50); }, {{1, 19, 0x32010014}}},
        {"host interrupt", [] { return smu_send_host_interrupt(0, 0x12, 0xBEEF); }, {{1, 24, 0xBEEF0012}}},
        {"voltage mode", [] { return smu_set_voltage_mode(0, 0, 5, 1); }, {{1, 96, 0x00010005}}},
        {"f2v", [] { return smu_set_f2v_curve_feature(0, 0x11, 0x55); }, {{1, 93, 0x5511}}},
        {"gddr", [] { return smu_stop_gddr_enter_low_power(0, 1, 300); }, {{3, 98, 0x12C01}}},
        {"msr", [] { return smu_request_msr_access(0, 40); }, {{3, 97, 40}}},
        {"spi release", [] { return smu_spibus_release(0); }, {{1, 80, 1}}},
        {"fan", [] { return smu_force_fan_pwm(0, 1, 128); }, {{1, 32, 128}}},
        {"unfan", [] { return smu_force_fan_pwm(0, 0, 128); }, {{1, 33, 0}}},
        {"overclock below 0", [] { return smu_enable_overclock(0, -4) < 0 ? -1 : 0; }, {{1, 102, 0}}},
    };
    for (auto &c : cases) {
        // The call runs inside the capture and its log is taken afterwards. The captured error
        // text is added to the failure message below, because it would otherwise be lost with the
        // capture.
        Captured out = capture([&] { EXPECT_EQ(c.call(), 0) << c.what; });
        EXPECT_EQ(take(), c.expect) << c.what << out.err;
    }
}

// Checks the other end of the path: after a request, the firmware's own settings must hold the
// value. The requests use different clocks, planes and numbers, so that a value stored under the
// wrong index or field shows up.
TEST_F(ToolMessageTest, SettingsReadBackFromTheFirmware)
{
    start_open();
    capture([&] {
        EXPECT_EQ(smu_set_soft_min(0, 1, 400), 0);
        EXPECT_EQ(smu_set_soft_max(0, 1, 1100), 0);
        EXPECT_EQ(smu_set_hard_min(0, 3, 300), 0);
        EXPECT_EQ(smu_set_hard_max(0, 3, 1800), 0);
        EXPECT_EQ(smu_force_frequency(0, 2, 900), 0);
        EXPECT_EQ(smu_force_dpm_frequency(0, 0, 1, 1500, 0), 0);
        // Voltages travel as a VID code, (1.55 - V) * 160, so a lower voltage gives a higher code.
        // The 0.75 V here becomes 128, and the 0.8 V of the test above becomes 120 = 0x78.
        EXPECT_EQ(smu_force_voltage(0, 2, 1, 0.75f), 0);
        // The offset is signed for the caller but is kept as one byte, so -2 is read back as 0xFE
        // below.
        EXPECT_EQ(smu_set_offset_vid(0, 3, -2), 0);
        EXPECT_EQ(smu_set_ppt_limit(0, 0, 280), 0);
        EXPECT_EQ(smu_set_gfx_tdc_limit(0, 380), 0);
        EXPECT_EQ(smu_set_soc_tdc_limit(0, 50), 0);
        // This value is used again further down, where the hotspot wall limit is read back as 98.
        EXPECT_EQ(smu_set_thotpot_limit(0, 98), 0);
        EXPECT_EQ(smu_set_thbm_limit(0, 88), 0);
        EXPECT_EQ(smu_clock_stretcher_enable(0, 1), 0);
        EXPECT_EQ(smu_spread_spectrum_enable(0, 0), 0);
        EXPECT_EQ(smu_change_ppt_pm_strategy(0, 2), 0);
        EXPECT_EQ(smu_monitor_enable(0, 1), 0);
        EXPECT_EQ(smu_i2c_request(0, 0), 0);
        EXPECT_EQ(smu_random_frequency_mode(0, 1, 1, 300), 0);
        EXPECT_EQ(smu_sweep_frequency_mode(0, 2, 1, 40, 25), 0);
        EXPECT_EQ(smu_force_fan_pwm(0, 1, 200), 0);
        EXPECT_EQ(smu_set_f2v_curve_feature(0, 0x45, 77), 0);
        EXPECT_EQ(smu_send_host_interrupt(0, 7, 0x321), 0);
        EXPECT_EQ(smu_request_msr_access(0, 250), 0);
        EXPECT_EQ(smu_stop_gddr_enter_low_power(0, 1, 90), 0);
        EXPECT_EQ(smu_spibus_request(0), 0);
    });
    // Bound once by reference: the checks after the second group of requests read the changed
    // settings through the same s.
    sim::PmfwSettings &s = fw();
    EXPECT_EQ(s.clk[1].soft_min, 400u);
    EXPECT_EQ(s.clk[1].soft_max, 1100u);
    EXPECT_EQ(s.clk[3].hard_min, 300u);
    EXPECT_EQ(s.clk[3].hard_max, 1800u);
    EXPECT_EQ(s.clk[2].forced_mhz, 900u);
    EXPECT_EQ(s.clk[0].dpm_forced, 1u);
    EXPECT_EQ(s.clk[0].dpm_mhz, 1500u);
    EXPECT_EQ(s.clk[0].dpm_discrete, 0u);
    EXPECT_EQ(s.plane[2].forced, 1u);
    EXPECT_EQ(s.plane[2].vid, 128u); // (1.55 - 0.75) * 160
    EXPECT_EQ(s.plane[3].offset_vid, 0xFEu);
    EXPECT_EQ(s.ppt_limit, 280u);
    EXPECT_EQ(s.gfx_tdc, 380u);
    EXPECT_EQ(s.soc_tdc, 50u);
    EXPECT_EQ(s.thotspot, 98u);
    EXPECT_EQ(s.thbm, 88u);
    EXPECT_EQ(s.stretcher_on, 1u);
    EXPECT_EQ(s.spread_spectrum, 0u);
    EXPECT_EQ(s.ppt_strategy, 2u);
    EXPECT_EQ(s.monitor_on, 1u);
    EXPECT_EQ(s.i2c_granted, 1u);
    EXPECT_EQ(s.clk[1].random_on, 1u);
    EXPECT_EQ(s.clk[1].random_interval_ms, 300u);
    EXPECT_EQ(s.clk[2].sweep_on, 1u);
    EXPECT_EQ(s.clk[2].sweep_interval_ms, 40u);
    EXPECT_EQ(s.clk[2].sweep_step_mhz, 25u);
    EXPECT_EQ(s.fan_forced, 1u);
    EXPECT_EQ(s.fan_pwm, 200u);
    EXPECT_EQ(s.f2v_features, 0x45u);
    EXPECT_EQ(s.f2v_od_temp, 77u);
    EXPECT_EQ(s.hostint_id, 7u);
    EXPECT_EQ(s.hostint_msg, 0x321u);
    EXPECT_EQ(s.msr_timeout_ms, 250u);
    EXPECT_EQ(s.gddr_stop, 1u);
    EXPECT_EQ(s.gddr_timeout_ms, 90u);
    EXPECT_EQ(s.spi_granted, 1u);
    // And off again.
    capture([&] {
        EXPECT_EQ(smu_random_frequency_mode(0, 1, 0, 0), 0);
        EXPECT_EQ(smu_force_fan_pwm(0, 0, 0), 0);
        EXPECT_EQ(smu_spibus_release(0), 0);
        // Restoring the default clears the feature bits set above, so 0x45 becomes 0.
        EXPECT_EQ(smu_set_f2v_curve_feature(0, F2V_RESTORE_DEFAULT, 0), 0);
    });
    EXPECT_EQ(s.clk[1].random_on, 0u);
    EXPECT_EQ(s.fan_forced, 0u);
    EXPECT_EQ(s.spi_granted, 0u);
    EXPECT_EQ(s.f2v_features, 0u);

    // Words the firmware hands back reflect what it keeps.
    capture([&] {
        // The last argument chooses the limit and goes out inverted: 0 asks for the wall and sends
        // 0x00020001, 1 asks for the CTF limit and sends 0x00020000.
        EXPECT_EQ(smu_get_temperature_limit(0, 2, 0), 98);  // the hotspot wall just set
        // An argument of 0xF leaves its field as it is. The answer packs amount in bits 0 to 3,
        // amount_pcc in bits 4 to 7 and threshold in bits 8 to 11, so amount 4 and threshold 6
        // give 0x604 plus whatever amount_pcc the firmware already had.
        EXPECT_EQ(smu_clock_stretcher_config(0, 4, 0xF, 6), 0x604 | (s.stretch_amount_pcc << 4));
        // With 0xF in all three places nothing changes, and the call serves as a plain read of the
        // word set just before.
        EXPECT_EQ(smu_clock_stretcher_config(0, 0xF, 0xF, 0xF), 0x604 | (s.stretch_amount_pcc << 4));
        EXPECT_EQ(smu_set_voltage_mode(0, 0, 6, 1), 0);
        EXPECT_EQ(smu_get_voltage_mode(0), 6);
        EXPECT_EQ(smu_enable_overclock(0, 2), 2);
        // Entering the mode returns a positive value from the firmware and leaving it returns 0,
        // so callers must treat just negative results as errors.
        EXPECT_EQ(smu_enter_vmin_test_mode(0, 1), 1250);
        EXPECT_EQ(smu_enter_vmin_test_mode(0, 0), 0);
    });
    // The two counters share one answer word, dll in the upper half and ddt in the lower: 3 and 7
    // come back as 0x30007.
    ctl("pmfw 0 cks.dll 3");
    ctl("pmfw 0 cks.ddt 7");
    Captured c = capture([&] { EXPECT_EQ(smu_get_cks_timeout_info(0), 0x30007); });
    EXPECT_EQ(c.out, ""); // verbose lines stay off by default

    // The limiter parameter in force comes back as a float.
    c = capture([&] { EXPECT_EQ(smu_set_ppt_limit_paramter(0, 0, 50, 0xFFFF, 0), 0); });
    // Two lines, not three, because P was given as 0xFFFF and is skipped. The numbers shown are
    // those the firmware answers with, not the words requested: 50 and 0 were passed, 0.020000 and
    // 0.200000 are printed.
    EXPECT_EQ(c.out, "[RESULT]:[VORN 0] Set PPT Limit Alpha to 0.020000 Success\n"
                     "[RESULT]:[VORN 0] Set PPT Limit D to 0.200000 Success\n");
    // The printed Alpha must be the one the firmware really keeps.
    EXPECT_FLOAT_EQ(s.limiter[0][0], 0.02f);
}

// A limit of 0 does not set 0: it makes the call read the default out of the pptable and send
// that. Each case is run three times, with the original table, with a changed table and with a
// failing table read.
TEST_F(ToolMessageTest, ZeroLimitRestoresThePptableDefault)
{
    start_open();
    struct Case {
        const char *what;
        std::function<int()> call;
        // The offset locates the default as a 16-bit little-endian number in the pptable. The base
        // holds the bits sent along with the limit, which is how the PPM case differs from the PPT
        // case under the same message id 56.
        uint32_t offset, expect_arg_base;
        // A pointer to the setting that the request should change, so one loop can reset and check
        // a different field for each case.
        uint32_t sim::PmfwSettings::*state;
        uint32_t id;
        // The status in these lines is a failed table read, -1 shown in hex as ffffffff, and not a
        // status byte from the firmware as in FailedSendsAreFailures.
        const char *restore_line;
    } cases[] = {
        {"ppt", [] { return smu_set_ppt_limit(0, 0, 0); }, PPTABLE_SOCKET_POWER_TRACK_LIMIT, 0,
         &sim::PmfwSettings::ppt_limit, 56, "[ERROR]:[VORN 0] Restore PPT Limit Failed(ffffffff)\n"},
        {"ppm", [] { return smu_set_ppt_limit(0, 1, 0); }, PPTABLE_SOCKET_POWER_MOMENT_LIMIT, PPT_LIMIT_PPM,
         &sim::PmfwSettings::ppm_limit, 56, "[ERROR]:[VORN 0] Restore PPT Limit Failed(ffffffff)\n"},
        {"gfx tdc", [] { return smu_set_gfx_tdc_limit(0, 0); }, PPTABLE_TDC_LIMIT_GFX, 0, &sim::PmfwSettings::gfx_tdc,
         57, "[ERROR]:[VORN 0] Restore GFX TDC Limit Failed(ffffffff)\n"},
        {"hotspot", [] { return smu_set_thotpot_limit(0, 0); }, PPTABLE_THOTSPOT_LIMIT, 0,
         &sim::PmfwSettings::thotspot, 59, "[ERROR]:[VORN 0] Restore Chip Hotpot Limit Failed(ffffffff)\n"},
        {"hbm", [] { return smu_set_thbm_limit(0, 0); }, PPTABLE_THBM_LIMIT, 0, &sim::PmfwSettings::thbm, 60,
         "[ERROR]:[VORN 0] Restore Memory Hotpot Limit Failed(ffffffff)\n"},
        {"soc tdc", [] { return smu_set_soc_tdc_limit(0, 0); }, PPTABLE_TDC_LIMIT_SOC, 0, &sim::PmfwSettings::soc_tdc,
         68, "[ERROR]:[VORN 0] Restore SOC TDC Limit Failed(ffffffff)\n"},
    };
    // The fixture's six defaults differ from each other.
    const uint8_t *pp0 = nullptr;
    // This vector owns the bytes that pp0 points into, so it must stay alive and unresized for the
    // rest of the test.
    std::vector<uint8_t> pp = sim::default_table(TABLE_PPTABLE, 0);
    pp0 = pp.data();
    std::set<uint32_t> defaults;
    for (auto &c : cases)
        defaults.insert(regfields::le16(pp0, c.offset));
    // With two equal defaults, a call that read the wrong offset could still pass. Six distinct
    // values rule that out.
    EXPECT_EQ(defaults.size(), 6u);

    for (auto &c : cases) {
        // Overwrites the limit first. Otherwise the setting might already equal the default and
        // the check below would prove nothing.
        fw().*c.state = 1;
        // The counters are reset for each case so that the count of table transfers below belongs
        // to this one call.
        device(0).counters.reset();
        capture([&] { EXPECT_EQ(c.call(), 0) << c.what; });
        uint32_t def = regfields::le16(pp0, c.offset);
        // The default must go out in a single limit message, combined with the base. A limit
        // message carrying a plain 0 would fail here.
        EXPECT_EQ(take(), (V{{1, c.id, c.expect_arg_base | def}})) << c.what;
        EXPECT_EQ((device(0).counters.messages[{1, 9}]), 1u) << c.what; // the pptable read afresh
        EXPECT_EQ(fw().*c.state, def) << c.what;

        // A pptable changed since is what the next restore sends.
        char hex[16];
        // Low byte first, as the table stores it: if the default were 300, then 305 = 0x0131 would
        // be written as 3101.
        snprintf(hex, sizeof(hex), "%02x%02x", (def + 5) & 0xFF, (def + 5) >> 8);
        ASSERT_EQ(ctl("tables 0 put 0 " + std::to_string(c.offset) + " " + hex), "ok");
        // The same call again must pick up the new table content, so a pptable kept from the first
        // read would fail the next check.
        capture([&] { EXPECT_EQ(c.call(), 0); });
        EXPECT_EQ(take(), (V{{1, c.id, c.expect_arg_base | (def + 5)}})) << c.what;
        // Puts the original default back, so the emulated table agrees with pp0 again.
        snprintf(hex, sizeof(hex), "%02x%02x", def & 0xFF, def >> 8);
        ctl("tables 0 put 0 " + std::to_string(c.offset) + " " + hex);

        // A failed table read sends no limit.
        ctl("tables 0 fail 1");
        // The injected failure does not last: the next case reads the table without any command to
        // clear it.
        Captured out = capture([&] { EXPECT_EQ(c.call(), -1) << c.what; });
        EXPECT_NE(out.out.find("TransferTableSmu2Dram massage send failed"), std::string::npos) << out.out;
        EXPECT_NE(out.err.find(c.restore_line), std::string::npos) << c.what << out.err;
        // Falling back to some other limit, or to 0, when the default cannot be read would show up
        // here as a message.
        EXPECT_EQ(take(), V{}) << c.what;
    }
}

// An accepted switch message is not taken as success: the call queries the features afterwards and
// compares them with what was asked. The two bits checked first give the test one feature that
// refuses to go on and one that refuses to go off.
TEST_F(ToolMessageTest, FeatureEnableChecksTheReadBack)
{
    start_open();
    // Kept as a plain number, since fw().features changes during the test and the expectations are
    // built from the boot state.
    uint32_t boot = fw().features;
    ASSERT_EQ(boot & (1u << 29), 0u);  // the SB-RMI mailbox, which will not switch on
    ASSERT_NE(boot & 1u, 0u);          // the status prefetcher, which will not switch off

    // Bits 29 and 13 together make the word 0x20002000. Bit 13 can switch on and bit 29 cannot, so
    // the request succeeds in part and must still report failure.
    Captured c = capture([&] { EXPECT_EQ(smu_enable_feature(0, 1, 1ull << 29 | 1ull << 13), -1); });
    // The switch comes first and the query second. In the other order the read-back would show the
    // old state.
    EXPECT_EQ(take(), (V{{1, 46, 0x20002000}, {1, 50, 0}}));
    char line[128];
    // The failure line gives the requested mask and then the features as read back. The shift
    // binds tighter than the or, so the second number is the boot state with bit 13 added.
    snprintf(line, sizeof(line), "[ERROR]:[VORN 0] PM Feature Enable Failed (20002000:%x)\n", boot | 1u << 13);
    EXPECT_EQ(c.err, line);
    // One line for each requested feature with the state it really has, from the lowest bit up,
    // even when the call as a whole fails.
    EXPECT_EQ(c.out, "[board led display] Enable\n[sbrmi mailbox] Disable\n");
    // A partial failure is not rolled back: bit 13 stays on.
    EXPECT_EQ(fw().features, boot | 1u << 13);

    c = capture([&] { EXPECT_EQ(smu_enable_feature(0, 0, 1ull << 13), 0); });
    EXPECT_EQ(c.out, "[board led display] Disable\n");
    EXPECT_EQ(c.err, "");
    c = capture([&] { EXPECT_EQ(smu_enable_feature(0, 0, 1), -1); });
    EXPECT_NE(c.err.find("PM Feature Disable Failed (1:"), std::string::npos);
    // Discards the messages of the last two switches, so the next check sees the lone query.
    take();

    // A mask of 0 only queries; its status is the query's.
    c = capture([&] { EXPECT_EQ(smu_enable_feature(0, 1, 0), 0); });
    EXPECT_EQ(take(), (V{{1, 50, 0}}));
    EXPECT_EQ(c.out + c.err, "");
    ctl("firmware 0 fail 50 255");
    // A status of 255 shows as ff in the error line. The injected failure stays in force, and the
    // next call relies on it too.
    c = capture([&] { EXPECT_EQ(smu_enable_feature(0, 1, 0), -1); });
    EXPECT_NE(c.err.find("[ERROR]:[VORN 0] Get PM Feature Failed(ff)"), std::string::npos) << c.err;
    // A switch whose read-back fails shows no states it never read.
    c = capture([&] { EXPECT_EQ(smu_enable_feature(0, 1, 1ull << 13), -1); });
    // The switch itself went out, but with no read-back there is no state to report, so stdout
    // stays empty.
    EXPECT_EQ(c.out, "");
    EXPECT_NE(c.err.find("[ERROR]:[VORN 0] Get PM Feature Failed(ff)"), std::string::npos) << c.err;

    // Only the named bits 0..30 are shown, whatever the mask holds above them.
    c = capture([] { display_pm_feature(~0ull, 1ull << 1 | 1ull << 31 | 1ull << 40); });
    // The first argument holds the states and the second picks what to show. Bits 31 and 40 are
    // picked and set as well, but yield no line.
    EXPECT_EQ(c.out, "[gfxclk dpm] Enable\n");
}

// Fields share one argument word, so a value too wide would change its neighbour or lose its top
// bits. A limit of 65536 cut to 16 bits would turn into 0, and a clock id of 0x100 shifted up by
// 16 would land in bit 24. Such calls must fail instead of sending an altered word.
TEST_F(ToolMessageTest, ValuesThatDoNotFitAreRefusedBeforeAnyAccess)
{
    start_open();
    // Opening the device may have been counted already, so the counters start from zero for the
    // checks at the end.
    device(0).counters.reset();
    struct Case {
        const char *what;
        std::function<int64_t()> call;
        // A part of the error text, not the whole. A few cases spell out the full line to pin its
        // wording, and the others just tell a refusal from a failed send.
        const char *err;
    } cases[] = {
        {"mhz above 16 bits", [] { return smu_set_soft_max(0, 0, 0x10000); },
         "[ERROR]:[VORN 0] Set gfxclk SoftMax Frequency 65536 mhz refused: 65536 does not fit its 16-bit field, nothing sent\n"},
        {"clock id above 8 bits", [] { return smu_set_hard_min(0, 0x100, 500); }, "refused: 256 does not fit its 8-bit field"},
        {"limit above 16 bits", [] { return smu_set_ppt_limit(0, 0, 65536); }, "Set PPT Limit to 65536W refused"},
        {"tdc above 16 bits", [] { return smu_set_gfx_tdc_limit(0, 70000); }, "Set GFX TDC Limit to 70000A refused"},
        {"interval", [] { return smu_random_frequency_mode(0, 0, 1, 0x10000); }, "refused"},
        {"step", [] { return smu_sweep_frequency_mode(0, 0, 1, 10, 256); }, "refused"},
        {"interrupt id", [] { return smu_send_host_interrupt(0, 0x100, 0); }, "refused"},
        {"stretcher amount", [] { return smu_clock_stretcher_config(0, 0x10, 0xF, 0xF); }, "refused"},
        {"statistics index", [] { int v; return smu_get_power_statistics(0, 0, 256, &v); }, "refused"},
        {"statistics kind", [] { int v; return smu_get_power_statistics(0, 16, 0, &v); }, "refused"},
        {"plane", [] { return smu_force_voltage(0, 256, 1, 1.0f); }, "refused"},
        {"above 1.55 V", [] { return smu_force_voltage(0, 0, 1, 1.6f); },
         "[ERROR]:[VORN 0] Force plane0 Voltage 1.600000 V refused: no VID code for it (0 to 1.55 V), nothing sent\n"},
        {"not finite", [] { return smu_force_voltage(0, 0, 1, NAN); }, "refused"},
        {"f2v feature in the temperature bits", [] { return smu_set_f2v_curve_feature(0, 0x100, 0); }, "refused"},
        {"f2v temperature above 7 bits", [] { return smu_set_f2v_curve_feature(0, 1, 128); }, "refused"},
        {"limiter above 16 bits", [] { return smu_set_ppt_limit_paramter(0, 0, 0x10000, 0xFFFF, 0xFFFF); }, "refused"},
    };
    for (auto &c : cases) {
        Captured out = capture([&] { EXPECT_EQ(c.call(), -1) << c.what; });
        EXPECT_NE(out.err.find(c.err), std::string::npos) << c.what << ": " << out.err;
    }
    // The limiter check comes after its gate read; nothing else touched the device.
    EXPECT_EQ(device(0).counters.smn_writes, 0u);
    EXPECT_EQ(device(0).counters.messages.size(), 0u);
}

// Covers arguments that fit their fields but have no meaning for the firmware. These do reach the
// mailbox, and its answer 0xFD must come back to the caller as a failure.
TEST_F(ToolMessageTest, FirmwareRefusesBadArguments)
{
    start_open();
    // Clock 4 passes the width check of the tool and is sent as 4 << 16 | 1000 = 0x403e8. The
    // firmware refuses it, and since the tool has no name for that clock, its line says unknown.
    Captured c = capture([] { EXPECT_EQ(smu_set_soft_max(0, 4, 1000), -1); });
    EXPECT_EQ(c.err, "[ERROR]:[VORN 0] Msg (0x1b:0x403e8) response FAILED(0xfd), resp 0x0(0)\n"
                     "[ERROR]:[VORN 0] Set unknown SoftMax Frequency 1000 mhz Failed(fd)\n");
    // Raw words the catalogue would never build.
    struct {
        // These go straight through send_msg, past the checks of the request functions, to show
        // that the firmware side refuses them by itself. For example, 0x7804 is a valid VID code
        // for plane 4.
        uint32_t id, arg;
    } raw[] = {{100, 10u << 16 | 1}, {101, 0x103}, {88, 0x0F6}, {30, 0x7804}, {103, 3}, {96, 0x00010007}};
    for (auto &r : raw) {
        smu_msg m = {};
        m.msg_id = r.id;
        m.args[0] = r.arg;
        // send_msg returns the raw status, whereas the request functions turn it into -1.
        capture([&] { EXPECT_EQ(send_msg(0, 1, &m), 0xFDu) << r.id; });
    }
    // A temperature type of 10 or more is caught before sending.
    device(0).write_log.clear();
    c = capture([] { EXPECT_EQ(smu_get_temperature_limit(0, 10, 0), -1); });
    EXPECT_EQ(c.err, "[ERROR]:[VORN 0] SMU Get Temperature Limit Argument Fault, Temp Type 10 out of range\n");
    // Uses the unfiltered log, which was emptied after the raw messages, so that no message of
    // whatever kind can go unnoticed.
    EXPECT_EQ(sent(), V{});
}

// The arguments here are valid, so the injected status is the sole reason to fail. Each call must
// return -1 and name the setting and the status in its own error line.
TEST_F(ToolMessageTest, FailedSendsAreFailures)
{
    start_open();
    struct Case {
        const char *what;
        // The message made to fail, which must be the one the call sends. With a different id the
        // call would succeed and the case would break.
        uint32_t id;
        std::function<int64_t()> call;
        const char *err;
    } cases[] = {
        {"gfx tdc", 57, [] { return smu_set_gfx_tdc_limit(0, 300); }, "[ERROR]:[VORN 0] Set GFX TDC Limit to 300A Failed(ff)\n"},
        {"hotspot", 59, [] { return smu_set_thotpot_limit(0, 90); }, "[ERROR]:[VORN 0] Set Chip Hotpot Limit to 90 Degree Failed(ff)\n"},
        {"hbm", 60, [] { return smu_set_thbm_limit(0, 90); }, "[ERROR]:[VORN 0] Set Memory Hotpot Limit to 90 Degree Failed(ff)\n"},
        {"soc tdc", 68, [] { return smu_set_soc_tdc_limit(0, 40); }, "[ERROR]:[VORN 0] Set SOC TDC Limit to 40A Failed(ff)\n"},
        {"ppt", 56, [] { return smu_set_ppt_limit(0, 0, 250); }, "[ERROR]:[VORN 0] Set PPT Limit to 250W Failed(ff)\n"},
        {"offset vid", 79, [] { return smu_set_offset_vid(0, 1, 5); }, "[ERROR]:[VORN 0] Set Plane 1 Offset VID 5 Failed(ff)\n"},
        {"limiter", 56, [] { return smu_set_ppt_limit_paramter(0, 1, 20, 0xFFFF, 0xFFFF); },
         "[ERROR]:[VORN 0] Set PPM Limit Alpha to 0.020000 Failed(ff)\n"},
        {"version", 2, [] { return smu_get_version(0); }, "[ERROR]:[VORN 0] SMU Get Vserion Message Send Failed(ff)\n"},
        {"cks", 99, [] { return smu_get_cks_timeout_info(0); }, "[ERROR]:[VORN 0] SMU Get CKS Timeout Info Message Send Failed(ff)\n"},
        {"statistics", 101, [] { int v = 7; return smu_get_power_statistics(0, 0, 0, &v); },
         "[ERROR]:[VORN 0] SMU Get Power Statistics Message Send Failed(ff)\n"},
        {"overclock", 102, [] { return smu_enable_overclock(0, 2); }, "[ERROR]:[VORN 0] SMU Enable OverClock (2) Failed(ff)\n"},
        {"vmin", 112, [] { return smu_enter_vmin_test_mode(0, 1); }, "[ERROR]:[VORN 0] SMU Enter Vmin Test Mode Failed(ff)\n"},
        {"i2c", 11, [] { return smu_i2c_request(0, 0); }, "[ERROR]:[VORN 0] I2C(0) Request Access Permission Failed(ff)\n"},
    };
    for (auto &c : cases) {
        ctl("firmware 0 fail " + std::to_string(c.id) + " 255");
        Captured out = capture([&] { EXPECT_EQ(c.call(), -1) << c.what; });
        EXPECT_NE(out.err.find(c.err), std::string::npos) << c.what << ": " << out.err;
        // A status of 0 lifts the failure again, since it stays in force until changed.
        ctl("firmware 0 fail " + std::to_string(c.id) + " 0");
    }
}

namespace {

// How a request behaves when the firmware is not fully up. Alive needs just the boot firmware.
// Full and Silent need the full firmware: without it, Full warns and returns -1, while Silent
// returns 0 and prints nothing. None does not look at the firmware state, so the boot firmware
// gets the message too.
enum class Gate { Alive, Full, Silent, None };

struct GateCase {
    const char *what;
    Gate gate;
    std::function<int64_t()> call;
    // The message expected first when the gate is open.
    uint32_t type, id;
};

// The table is built on the first call and shared after that, so callers get a reference that
// stays valid. A new request needs a row here to have its gate checked. The arguments must be
// acceptable to the full firmware, because the test expects success there.
const std::vector<GateCase> &gate_cases()
{
    static const std::vector<GateCase> c = {
        {"test", Gate::Alive, [] { return (int64_t)smu_test_message(0); }, 1, 1},
        {"version", Gate::Alive, [] { return smu_get_version(0); }, 1, 2},
        {"host interrupt", Gate::Full, [] { return (int64_t)smu_send_host_interrupt(0, 1, 2); }, 1, 24},
        {"i2c request", Gate::Silent, [] { return (int64_t)smu_i2c_request(0, 0); }, 1, 11},
        {"i2c release", Gate::Silent, [] { return (int64_t)smu_i2c_release(0, 0); }, 1, 12},
        {"force dpm", Gate::Full, [] { return (int64_t)smu_force_dpm_frequency(0, 0, 1, 900, 0); }, 1, 15},
        {"unforce dpm", Gate::Full, [] { return (int64_t)smu_force_dpm_frequency(0, 0, 0, 0, 0); }, 1, 16},
        {"random on", Gate::Full, [] { return (int64_t)smu_random_frequency_mode(0, 0, 1, 10); }, 1, 17},
        {"random off", Gate::Full, [] { return (int64_t)smu_random_frequency_mode(0, 0, 0, 0); }, 1, 18},
        {"sweep on", Gate::Full, [] { return (int64_t)smu_sweep_frequency_mode(0, 0, 1, 10, 10); }, 1, 19},
        {"sweep off", Gate::Full, [] { return (int64_t)smu_sweep_frequency_mode(0, 0, 0, 0, 0); }, 1, 20},
        {"soft min", Gate::Full, [] { return (int64_t)smu_set_soft_min(0, 0, 500); }, 1, 26},
        {"soft max", Gate::Full, [] { return (int64_t)smu_set_soft_max(0, 0, 500); }, 1, 27},
        {"hard min", Gate::Full, [] { return (int64_t)smu_set_hard_min(0, 0, 500); }, 1, 28},
        {"hard max", Gate::Full, [] { return (int64_t)smu_set_hard_max(0, 0, 500); }, 1, 29},
        {"force voltage", Gate::Full, [] { return (int64_t)smu_force_voltage(0, 0, 1, 0.9f); }, 1, 30},
        {"unforce voltage", Gate::Full, [] { return (int64_t)smu_force_voltage(0, 0, 0, 0); }, 1, 31},
        {"fan", Gate::Full, [] { return (int64_t)smu_force_fan_pwm(0, 1, 40); }, 1, 32},
        {"unforce fan", Gate::Full, [] { return (int64_t)smu_force_fan_pwm(0, 0, 0); }, 1, 33},
        {"force freq", Gate::Full, [] { return (int64_t)smu_force_frequency(0, 0, 800); }, 1, 39},
        {"enable features", Gate::Full, [] { return (int64_t)smu_enable_feature(0, 1, 2); }, 1, 46},
        {"disable features", Gate::Full, [] { return (int64_t)smu_enable_feature(0, 0, 1 << 13); }, 1, 48},
        {"get features", Gate::Full, [] { uint64_t f; return (int64_t)smu_get_enabled_feature(0, &f); }, 1, 50},
        {"ppt", Gate::Full, [] { return (int64_t)smu_set_ppt_limit(0, 0, 200); }, 1, 56},
        {"limiter", Gate::Full, [] { return (int64_t)smu_set_ppt_limit_paramter(0, 0, 10, 0xFFFF, 0xFFFF); }, 1, 56},
        {"gfx tdc", Gate::Full, [] { return (int64_t)smu_set_gfx_tdc_limit(0, 200); }, 1, 57},
        {"hotspot", Gate::Full, [] { return (int64_t)smu_set_thotpot_limit(0, 90); }, 1, 59},
        {"hbm", Gate::Full, [] { return (int64_t)smu_set_thbm_limit(0, 90); }, 1, 60},
        {"soc tdc", Gate::Full, [] { return (int64_t)smu_set_soc_tdc_limit(0, 40); }, 1, 68},
        {"offset vid", Gate::Full, [] { return (int64_t)smu_set_offset_vid(0, 0, 1); }, 1, 79},
        {"spi request", Gate::Silent, [] { return (int64_t)smu_spibus_request(0); }, 1, 80},
        {"spi release", Gate::Silent, [] { return (int64_t)smu_spibus_release(0); }, 1, 80},
        {"stretcher on", Gate::Full, [] { return (int64_t)smu_clock_stretcher_enable(0, 1); }, 1, 86},
        {"stretcher off", Gate::Full, [] { return (int64_t)smu_clock_stretcher_enable(0, 0); }, 1, 87},
        {"stretcher config", Gate::Full, [] { return smu_clock_stretcher_config(0, 1, 1, 1); }, 1, 88},
        {"monitor", Gate::None, [] { return (int64_t)smu_monitor_enable(0, 1); }, 1, 89},
        {"spread spectrum", Gate::Full, [] { return (int64_t)smu_spread_spectrum_enable(0, 1); }, 1, 92},
        {"f2v", Gate::Full, [] { return (int64_t)smu_set_f2v_curve_feature(0, 1, 0); }, 1, 93},
        {"set voltage mode", Gate::Full, [] { return (int64_t)smu_set_voltage_mode(0, 0, 1, 1); }, 1, 96},
        {"msr", Gate::None, [] { return (int64_t)smu_request_msr_access(0, 10); }, 3, 97},
        {"gddr", Gate::None, [] { return (int64_t)smu_stop_gddr_enter_low_power(0, 1, 10); }, 3, 98},
        {"cks", Gate::Silent, [] { return smu_get_cks_timeout_info(0); }, 1, 99},
        {"temperature limit", Gate::Full, [] { return smu_get_temperature_limit(0, 0, 0); }, 1, 100},
        {"statistics", Gate::Full, [] { int v; return (int64_t)smu_get_power_statistics(0, 0, 0, &v); }, 1, 101},
        {"overclock", Gate::Full, [] { return smu_enable_overclock(0, 1); }, 1, 102},
        {"strategy", Gate::Full, [] { return (int64_t)smu_change_ppt_pm_strategy(0, 1); }, 1, 103},
        {"get voltage mode", Gate::Full, [] { return smu_get_voltage_mode(0); }, 1, 108},
        {"vmin", Gate::Full, [] { return smu_enter_vmin_test_mode(0, 0); }, 1, 112},
    };
    return c;
}

} // namespace

// Runs the whole table once for each firmware state. With an open gate the right message must be
// the first one out. With a closed gate nothing may be written, and the return value and warning
// must fit the kind of gate.
TEST_F(ToolMessageTest, GatesUnderEveryFirmwareState)
{
    const char *warn = "[WARNNING]:[VORN 0] SMU Firmware Not Running\n";
    for (const char *state : {"none", "boot", "full"}) {
        sim::Options o;
        o.firmware = state;
        // Starts a fresh emulator for each state, so settings changed under one state do not reach
        // the next.
        start_open(o);
        std::string st = state;
        for (auto &c : gate_cases()) {
            // Both records are cleared for each case, since the log and the counters would
            // otherwise still hold the traffic of the case before.
            device(0).write_log.clear();
            device(0).counters.reset();
            int64_t ret = 0;
            Captured out = capture([&] { ret = c.call(); });
            std::string what = st + " " + c.what;
            V got = requests_only(sent());
            // Under full all gates are open. Under boot, Alive and None are open. Under none all
            // are closed, even None, which has no firmware to talk to.
            bool open = st == "full" || (st == "boot" && c.gate == Gate::Alive) || (st != "none" && c.gate == Gate::None);
            if (open) {
                // An assertion rather than an expectation, because got[0] below would be read out
                // of range if nothing had been sent.
                ASSERT_FALSE(got.empty()) << what;
                // The first message decides. Some requests send more, such as a feature switch,
                // which is followed by its query.
                EXPECT_EQ(got[0].type, c.type) << what;
                EXPECT_EQ(got[0].id, c.id) << what;
                EXPECT_EQ(out.err.find(warn), std::string::npos) << what;
                if (st == "full") {
                    // Zero or more, not exactly 0, because several requests return the value they
                    // read.
                    EXPECT_GE(ret, 0) << what << out.err;
                } else if (c.gate == Gate::None) { // the boot firmware does not know it
                    EXPECT_EQ(ret, -1) << what;
                }
                continue;
            }
            // A closed gate: no mailbox traffic at all.
            EXPECT_EQ(got, V{}) << what;
            // Stricter than the check above: the filtered list leaves some messages out, but a
            // write of whatever kind counts here.
            EXPECT_EQ(device(0).counters.smn_writes, 0u) << what;
            if (c.gate == Gate::Silent) {
                // A caller cannot tell this skipped request from a granted one by its result or by
                // the output.
                EXPECT_EQ(ret, 0) << what;
                EXPECT_EQ(out.err, "") << what;
            } else {
                EXPECT_EQ(ret, -1) << what;
                bool warned = out.err.find(warn) != std::string::npos;
                // The warning must be present for Alive and Full and absent for None, whose calls
                // fail without it when there is no firmware.
                EXPECT_EQ(warned, c.gate != Gate::None) << what << out.err;
            }
        }
        // Ends this state's emulator before the next start_open.
        TearDown();
    }
}

// The success lines, shown from level 5 on, with the mailbox's own lines left out.
TEST_F(ToolMessageTest, SuccessLines)
{
    start_open();
    // The reset has to come after the variable is set, so that the new level takes effect. Both
    // steps are undone at the end, or later tests in the same process would print verbose lines
    // and fail where they expect empty output.
    setenv("QZVORNTOOL_DEBUG_LEVEL", "5", 1);
    smu_pr_reset();
    // The order of the cases matters in places: reading the voltage mode expects the 2 that an
    // earlier case set.
    struct Case {
        std::function<int64_t()> call;
        // The complete line. Some numbers change form on the way: an offset VID of -1 is printed
        // as its byte 255, and the result of the Vmin mode, 1250, appears in hex as 4e2.
        const char *line;
    } cases[] = {
        {[] { return smu_set_soft_max(0, 2, 1200); }, "[VERBOSE]:[VORN 0] Set uclk SoftMax Frequency 1200 mhz Success\n"},
        {[] { return smu_force_dpm_frequency(0, 1, 1, 900, 1); }, "[VERBOSE]:[VORN 0] Force socclk Frequency 900 mhz (discreate mode) Success\n"},
        {[] { return smu_force_dpm_frequency(0, 1, 1, 900, 0); }, "[VERBOSE]:[VORN 0] Force socclk Frequency 900 mhz (continue mode) Success\n"},
        {[] { return smu_force_dpm_frequency(0, 3, 0, 0, 0); }, "[VERBOSE]:[VORN 0] Unforce fclk Frequency Success\n"},
        {[] { return smu_sweep_frequency_mode(0, 0, 1, 20, 50); }, "[VERBOSE]:[VORN 0] Set gfxclk Sweep Frequency Mode (step 50 mhz, interval 20 ms) Success\n"},
        {[] { return smu_random_frequency_mode(0, 0, 0, 0); }, "[VERBOSE]:[VORN 0] Clear gfxclk Random Frequency Mode Success\n"},
        {[] { return smu_force_voltage(0, 1, 1, 0.8f); }, "[VERBOSE]:[VORN 0] Force plane1 Voltage 0.800000 V Suceess\n"},
        {[] { return smu_force_fan_pwm(0, 1, 60); }, "[VERBOSE]:[VORN 0] Force Fan PWM 60 Suceess\n"},
        {[] { return smu_set_ppt_limit(0, 1, 320); }, "[INFO]:[VORN 0] Set PPM Limit to 320W Success\n"},
        {[] { return smu_set_gfx_tdc_limit(0, 390); }, "[INFO]:[VORN 0] Set GFX TDC Limit to 390A Success\n"},
        {[] { return smu_set_thotpot_limit(0, 101); }, "[INFO]:[VORN 0] Set Chip Hotpot to 101 Degree Success\n"},
        {[] { return smu_set_thbm_limit(0, 91); }, "[INFO]:[VORN 0] Set Memory Hotpot to 91 Degree Success\n"},
        {[] { return smu_set_soc_tdc_limit(0, 51); }, "[VERBOSE]:[VORN 0] Set SOC TDC Limit to 51A Success\n"},
        {[] { return smu_set_offset_vid(0, 2, -1); }, "[VERBOSE]:[VORN 0] Set Plane 2 Offset VID 255 Success\n"},
        {[] { return smu_send_host_interrupt(0, 0x12, 0xab); }, "[VERBOSE]:[VORN 0] SMU Send Host Interrupt (12:ab) Success\n"},
        {[] { return smu_spibus_request(0); }, "[VERBOSE]:[VORN 0] SPIBUS Request Access Permission Success\n"},
        {[] { return smu_i2c_release(0, 0); }, "[VERBOSE]:[VORN 0] I2C(0) Release Access Permission Success\n"},
        {[] { return smu_clock_stretcher_enable(0, 0); }, "[VERBOSE]:[VORN 0] SMU ClockStretcher disable Success\n"},
        {[] { return smu_clock_stretcher_config(0, 1, 2, 3); }, "[VERBOSE]:[VORN 0] SMU ClockStretcher config (amount 1, amount_pcc 2, threshold 3) Success\n"},
        {[] { return smu_monitor_enable(0, 0); }, "[VERBOSE]:[VORN 0] SMU Monitor Disable Success\n"},
        {[] { return smu_spread_spectrum_enable(0, 1); }, "[VERBOSE]:[VORN 0] SMU SpreadSpectrum enable Success\n"},
        {[] { return smu_set_f2v_curve_feature(0, 0x3, 0x20); }, "[VERBOSE]:[VORN 0] SMU Set F2V Curve Feature 2003 Success\n"},
        {[] { return smu_set_voltage_mode(0, 0, 2, 1); }, "[VERBOSE]:[VORN 0] SMU SetVoltageMode 2(1) Success\n"},
        {[] { return smu_request_msr_access(0, 0); }, "[VERBOSE]:[VORN 0] SMU Release Msr Access(0ms timeout) Success\n"},
        {[] { return smu_stop_gddr_enter_low_power(0, 0, 5); }, "[VERBOSE]:[VORN 0] SMU Start GDDR Enter Low Power(5ms timeout) Success\n"},
        {[] { return smu_change_ppt_pm_strategy(0, 1); }, "[VERBOSE]:[VORN 0] SMU Change PPT PM Strategy Chip Power Mode Success\n"},
        {[] { return smu_change_ppt_pm_strategy(0, 0); }, "[VERBOSE]:[VORN 0] SMU Change PPT PM Strategy pptable Mode Success\n"},
        {[] { return smu_get_cks_timeout_info(0); }, "[VERBOSE]:[VORN 0] SMU Has no timeout occurred for the CKS DLL&DDT lock\n"},
        {[] { return smu_get_temperature_limit(0, 0, 1); }, "[VERBOSE]:[VORN 0] SMU Get chip edge Temperature CTF Limit is 110 Degree Success\n"},
        {[] { int v; return smu_get_power_statistics(0, 4, 1, &v); }, "[VERBOSE]:[VORN 0] SMU Power Statistics[4-1] 1140MHZ Success\n"},
        {[] { return smu_enable_overclock(0, 1); }, "[VERBOSE]:[VORN 0] SMU Enable OverClock(1) Success\n"},
        {[] { return smu_get_voltage_mode(0); }, "[VERBOSE]:[VORN 0] SMU GetVoltageMode 2 Success\n"},
        {[] { return smu_enter_vmin_test_mode(0, 1); }, "[VERBOSE]:[VORN 0] SMU Enter Vmin Test Mode Success(4e2)\n"},
        {[] { return smu_get_version(0); }, "[VERBOSE]:[VORN 0] SMU Version 68.31.0\n"},
        {[] { return smu_test_message(0); }, "[VERBOSE]:[VORN 0] SMU Test Message Check Success\n"},
    };
    for (auto &c : cases) {
        // The result may be a value read from the firmware, so success means not negative.
        Captured out = capture([&] { EXPECT_GE(c.call(), 0) << c.line; });
        // Gathers what is left after dropping the two kinds of lines that the gate and the mailbox
        // print at this level.
        std::string mine;
        std::istringstream is(out.out);
        std::string l;
        while (std::getline(is, l))
            if (l.find("pmfw in vbios running") == std::string::npos && l.find("request response OK") == std::string::npos)
                mine += l + "\n";
        // Compared as a whole, so a request that prints a second line of its own fails too.
        EXPECT_EQ(mine, c.line);
    }
    // Reached even when a case fails, because the loop uses expectations and not assertions.
    unsetenv("QZVORNTOOL_DEBUG_LEVEL");
    smu_pr_reset();
}
