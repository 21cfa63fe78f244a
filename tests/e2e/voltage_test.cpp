// kestrel voltage against kestrel-sim on an SVI2 board (type 17) and an SVI3
// board (type 18): values set by one process are what the plane or the
// regulator then holds, read back by another; pad 16 is low around the bus
// traffic and high on every exit; refusals reach no device.
#include <gtest/gtest.h>

#include "support/run.h"

#include "voltage_usage.inc"

namespace {

std::string strip(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

class VoltageCommand : public ::testing::Test {
  protected:
    void start(const char *board)
    {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--set", std::string("board 0 ") + board});
        ASSERT_TRUE(sim->ok());
        clear();
    }
    void clear()
    {
        sim->ctl("i2c 0 0 log clear");
        sim->ctl("pins 0 gate clear");
        sim->ctl("log 0 clear");
    }
    RunResult voltage(std::vector<std::string> args)
    {
        args.insert(args.begin(), "voltage");
        RunResult r = sim->kestrel(args);
        // The I2C controller's FIFO bound is 20 ms of real time, which the
        // emulator's socket can exceed on a loaded host: such a run is made
        // once more, from clean logs (a run that fails for any other reason
        // is not).
        for (int again = 0; again < 2 && r.err.find("TIMEOUT ERROR") != std::string::npos; again++) {
            clear(); // the logs show the run that counts
            r = sim->kestrel(args);
        }
        return r;
    }
    std::string gate() { return strip(sim->ctl("pins 0 gate")); }
    // Pad 16 went low and ended high.
    void expect_bracketed(const std::string &what)
    {
        std::string g = gate();
        EXPECT_NE(g.find(" low "), std::string::npos) << what << ": " << g;
        EXPECT_EQ(g.rfind("ok high history ", 0), 0u) << what << ": " << g;
        EXPECT_EQ(g.substr(g.size() - 5), " high") << what << ": " << g;
    }
    // One rail line of a regulator's state, "rail P setpoint ...".
    std::string rail(const char *addr, int page)
    {
        std::string s = sim->ctl(std::string("i2c 0 0 dev ") + addr);
        size_t at = s.find("rail " + std::to_string(page) + " ");
        return at == std::string::npos ? "" : s.substr(at, s.find('\n', at) - at);
    }
    // Writes of a PMBus command byte to an address in the bus log.
    int writes(const std::string &addr, const std::string &cmd)
    {
        std::string log = sim->ctl("i2c 0 0 log"), pat = addr + ":W " + cmd;
        int n = 0;
        for (size_t at = log.find(pat); at != std::string::npos; at = log.find(pat, at + 1))
            n++;
        return n;
    }
    std::unique_ptr<SimProcess> sim;
};

} // namespace

TEST(VoltageConversions, NeedNoDevice)
{
    struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"voltage", "-m", "4", "-V", "1.1"}, "[RESULT]:volaget 1.100000 V = vid 48\n"},
        {{"voltage", "-m", "5", "--vid", "0x58"}, "[RESULT]:volaget 1.000000 V = vid 58\n"},
    };
    for (auto &c : cases) {
        RunResult r = kestrel("/nonexistent", c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(VoltageCommand, RefusedBeforeTheDeviceIsTouched)
{
    start("17");
    struct {
        std::vector<std::string> args;
        const char *out; // stdout: a usage text or nothing
    } cases[] = {
        {{"-p", "7"}, kVoltageUsageShort},
        {{"-p", "abc"}, kVoltageUsageShort},
        {{"-m", "18"}, kVoltageUsageShort},
        {{"--vr_type", "17", "-m", "15"}, kVoltageUsageShort},
        {{"-x"}, kVoltageUsageShort},
        {{"-h"}, kVoltageUsageShort},
        {{"--help"}, kVoltageUsageFull},
        {{"-m", "2", "-V", "nan"}, ""},
        {{"-m", "2", "-V", "inf"}, ""},
        {{"-m", "2", "-p", "0"}, ""},                                  // no voltage
        {{"-m", "14", "-V", "0.85"}, ""},                              // no regulator address
        {{"-m", "14", "-V", "0.85", "--pmbus_addr", "0"}, ""},         // the general call
        {{"-m", "14", "-V", "0.85", "--pmbus_addr", "0x80"}, ""},      // aliases the general call
        {{"-m", "13", "--pmbus_addr", "0x2b"}, ""},                    // no droop
        {{"-m", "12", "--vid", "11"}, ""},                             // offset VID outside 1..10
        {{"-m", "12", "--vid", "0"}, ""},
        {{"-m", "0", "-p", "3", "--board_type", "18"}, ""},             // SVI3 has planes 0..2
        {{"-m", "3", "--loadline_offset", "5"}, ""},
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.args);
        RunResult r = voltage(c.args);
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(strip(sim->ctl("log 0")), "ok 0") << what; // no SMN write
        EXPECT_EQ(gate(), "ok released history") << what;
    }
    RunResult v = voltage({"-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Version 0.0.4(3.0.0.7ab8f1-53d2dd)\n");
}

TEST_F(VoltageCommand, Svi2PlanesSetAndReadBack)
{
    start("17");
    // The memory planes' regulators of this board report in type 3's code.
    ASSERT_EQ(sim->ctl("svi2 0 vrtype 2 3").rfind("ok", 0), 0u);
    ASSERT_EQ(sim->ctl("svi2 0 vrtype 3 3").rfind("ok", 0), 0u);
    struct {
        std::vector<std::string> set;
        const char *setting; // mode 0's line in the next process
    } cases[] = {
        {{"-m", "2", "-p", "gfx", "-V", "0.9"}, "[RESULT]:skep(0): Setting GFXVDDCR(0) Voltage 0.900000 V\n"},
        {{"-m", "2", "-p", "soc", "-V", "1.2"}, "[RESULT]:skep(0): Setting SOCVDDCR(1) Voltage 1.050000 V\n"},
        {{"-m", "2", "-p", "1", "-V", "1.2", "--debug"}, "[RESULT]:skep(0): Setting SOCVDDCR(1) Voltage 1.200000 V\n"},
        {{"-m", "2", "-p", "memio_ab", "-V", "0.7"}, "[RESULT]:skep(0): Setting MEMVDDIO_AB(2) Voltage 0.750000 V\n"},
        {{"-m", "2", "-p", "memio_cd", "-V", "1.0"}, "[RESULT]:skep(0): Setting MEMVDDIO_CD(3) Voltage 1.000000 V\n"},
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.set);
        clear();
        RunResult r = voltage(c.set);
        EXPECT_EQ(r.status, 0) << what << r.err;
        expect_bracketed(what);
        std::string plane = c.set[3];
        RunResult g = voltage({"-m", "0", "-p", plane});
        EXPECT_EQ(g.status, 0) << what << g.err;
        EXPECT_EQ(g.out, c.setting) << what;
    }
    RunResult w = voltage({"-m", "2", "-p", "0", "-V", "1.2"});
    EXPECT_NE(w.err.find("[WARNNING]:WARN: VDDCR_GFX/SOC limit <= 1.05V\n"), std::string::npos) << w.err;
    RunResult t = voltage({"-m", "1", "-p", "0"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "[RESULT]:skep(0) Telemtry GFXVDDCR(0) Voltage 1.050000 V\n");
}

TEST_F(VoltageCommand, Svi2ReadBackOutsideTheToleranceFails)
{
    start("17");
    // A regulator that reports its output in another code than the board's
    // type 3 (the plain SVI2 code) reads back far from the request.
    ASSERT_EQ(sim->ctl("svi2 0 vrtype 2 0").rfind("ok", 0), 0u);
    clear();
    RunResult t = voltage({"-m", "2", "-p", "2", "-V", "0.8"});
    EXPECT_EQ(t.status, 255);
    EXPECT_NE(t.err.find("[WARNNING]:skep(0), telemtry voltage need be check\n"), std::string::npos) << t.err;
    expect_bracketed("telemetry off");
    // The regulator keeps its VID; the set itself reports the failure.
    ASSERT_EQ(sim->ctl("svi2 0 ignore 0 on").rfind("ok", 0), 0u);
    RunResult r = voltage({"-m", "2", "-p", "0", "-V", "0.9"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("[ERROR]:ERROR: voltage set failed (ret = -1)"), std::string::npos) << r.err;
    expect_bracketed("ignored VID");
}

TEST_F(VoltageCommand, Svi3PlanesSetAndReadBack)
{
    start("18");
    RunResult r = voltage({"-m", "2", "-p", "1", "-V", "0.85"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_bracketed("svi3 set");
    RunResult g = voltage({"-m", "0", "-p", "1"});
    EXPECT_EQ(g.out, "[RESULT]:skep(0): Setting SOCVDDCR(1) Voltage 0.850000 V\n") << g.err;
    // Plane 3 does not exist on this board: refused after detection, before pad 16.
    clear();
    std::string before = gate();
    RunResult p3 = voltage({"-m", "0", "-p", "3"});
    EXPECT_EQ(p3.status, 255);
    EXPECT_EQ(p3.out, "");
    EXPECT_EQ(gate(), before);
}

TEST_F(VoltageCommand, PmbusModesSetWhatTheRegulatorHolds)
{
    start("17");
    ASSERT_EQ(sim->ctl("pmbus 0 add 0x2b 5 2").rfind("ok", 0), 0u); // an MP2882
    struct {
        std::vector<std::string> args;
        int status; // the family's success value
        const char *addr;
        int page;
        const char *held; // the start of the rail line afterwards
    } table[] = {
        {{"-m", "14", "-p", "0", "-V", "0.82", "--pmbus_addr", "0x64"}, 2, "0x64", 0, "rail 0 setpoint 0.82000"},
        {{"-m", "14", "-p", "1", "-V", "1.75", "--pmbus_addr", "0x64"}, 2, "0x64", 1, "rail 1 setpoint 1.75000"},
        {{"-m", "15", "-p", "0", "-V", "0.84", "--pmbus_addr", "0x64", "--vr_type", "7"}, 2, "0x64", 0,
         "rail 0 setpoint 0.84000"},
        {{"-m", "11", "-p", "1", "-V", "0.78", "--pmbus_addr", "0x27"}, 0, "0x27", 1, "rail 1 setpoint 0.78000"},
        {{"-m", "16", "-p", "1", "-V", "1.35", "--pmbus_addr", "0x64"}, 0, "0x64", 1, ""},
    };
    for (auto &c : table) {
        std::string what = testing::PrintToString(c.args);
        clear();
        RunResult r = voltage(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        if (*c.held) {
            EXPECT_EQ(rail(c.addr, c.page).rfind(c.held, 0), 0u) << what << ": " << rail(c.addr, c.page);
        }
        expect_bracketed(what);
    }
    EXPECT_NE(rail("0x64", 1).find(" ovp 1.35 "), std::string::npos) << rail("0x64", 1);
    // Mode 15 runs one step, chosen by the type: the same VOUT_COMMAND
    // traffic as mode 14's one set of a type-7 regulator.
    clear();
    EXPECT_EQ(voltage({"-m", "14", "-p", "0", "-V", "0.83", "--pmbus_addr", "0x64"}).status, 2);
    int one_set = writes("64", "21");
    EXPECT_GT(one_set, 0);
    clear();
    EXPECT_EQ(voltage({"-m", "15", "-p", "0", "-V", "0.83", "--pmbus_addr", "0x64", "--vr_type", "7"}).status, 2);
    EXPECT_EQ(writes("64", "21"), one_set) << sim->ctl("i2c 0 0 log");
    // Read back by a second process.
    RunResult g = voltage({"-m", "17", "-p", "0", "--pmbus_addr", "0x64"});
    EXPECT_EQ(g.status, 2) << g.err;
    EXPECT_EQ(g.out, "skep(0): get plane_id 0 setting voltage 0.830000 V\n");
    // Droop on the MP2882: the previous value is the exit status.
    RunResult d = voltage({"-m", "13", "-p", "0", "--rdroop2", "380", "--pmbus_addr", "0x2b"});
    EXPECT_EQ(d.out, "skep(0): change vr loadline rdroop2 from 100 to 380 ohm success\n");
    EXPECT_EQ(d.status, 100);
    RunResult d2 = voltage({"-m", "13", "-p", "0", "--rdroop2", "200", "--pmbus_addr", "0x2b"});
    EXPECT_EQ(d2.status, 380 & 0xFF);
}

TEST_F(VoltageCommand, RegulatorFamiliesAndTheScan)
{
    start("17");
    struct {
        std::vector<std::string> args;
        int status;
        const char *warning; // on standard error, or ""
    } cases[] = {
        {{"-m", "6", "--pmbus_addr", "0x27"}, 0, ""},
        {{"-m", "7", "--pmbus_addr", "0x27"}, 0, ""},
        {{"-m", "9", "--pmbus_addr", "0x27"}, 0, ""},
        {{"-m", "8", "--pmbus_addr", "0x27"}, 0, ""},
        {{"-m", "6", "--pmbus_addr", "0x64"}, 255, "[WARNNING]:skep(0): no-interface to enable svi mode\n"},
        {{"-m", "8", "--pmbus_addr", "0x64"}, 255, "[WARNNING]:skep(0): no-interface to soft enable\n"},
        {{"-m", "13", "--rdroop2", "380", "--pmbus_addr", "0x64"}, 255,
         "[WARNNING]:skep(0): no-interface to set vr rdroop2\n"},
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.args);
        clear();
        RunResult r = voltage(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        if (*c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << what << r.err;
        }
        expect_bracketed(what);
    }
    // The scan visits 1 to 127 whatever --pmbus_addr says.
    clear();
    RunResult s = voltage({"-m", "10", "--pmbus_addr", "0x27"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "VORN(0),I2C(0x26): MPS2855\nVORN(0),I2C(0x27): MPS2855\nVORN(0),I2C(0x4d): XPDE132G5D\n"
                     "VORN(0),I2C(0x64): Unkown\n");
    std::string log = sim->ctl("i2c 0 0 log");
    EXPECT_NE(log.find(" 01:"), std::string::npos);
    EXPECT_NE(log.find(" 7f:"), std::string::npos);
}

TEST_F(VoltageCommand, PmbusModesNeedTheBusGrant)
{
    start("17");
    ASSERT_EQ(sim->ctl("firmware 0 fail 11 255").rfind("ok", 0), 0u); // the I2C bus request
    RunResult r = voltage({"-m", "14", "-p", "0", "-V", "0.82", "--pmbus_addr", "0x64"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(strip(sim->ctl("i2c 0 0 log")), "ok 0");
    EXPECT_EQ(rail("0x64", 0).rfind("rail 0 setpoint 0.85000", 0), 0u) << rail("0x64", 0);
    EXPECT_EQ(gate().substr(gate().size() - 5), " high");
}

TEST_F(VoltageCommand, FirmwareOffsetVid)
{
    start("17");
    sim->ctl("counters 0 reset");
    RunResult r = voltage({"-m", "12", "-p", "1", "--vid", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim->counter(0, "messages"), 1u);
    sim->ctl("counters 0 reset");
    EXPECT_EQ(voltage({"-m", "12", "-p", "1", "--vid", "11"}).status, 255);
    EXPECT_EQ(sim->counter(0, "messages"), 0u);
}

TEST_F(VoltageCommand, Svi2LoadLineTrimAndOffset)
{
    start("17");
    // Plane 0's load-line field: bits 4:2 the trim code, bits 1:0 the offset code.
    auto field = [this] { return strtoul(sim->ctl("smn 0 0x5A004").c_str() + 3, nullptr, 0) & 0x1F; };
    struct {
        std::vector<std::string> args;
        unsigned field;
    } cases[] = {
        {{"-m", "3", "-p", "0", "--loadline_trim", "3", "--loadline_offset", "1"}, 3 << 2 | 1},
        {{"-m", "3", "-p", "0", "--loadline_trim", "7"}, 7 << 2 | 1}, // the offset left as it was
        {{"-m", "3", "-p", "0"}, 0 << 2 | 1},                          // no trim given: load line disabled
        {{"-m", "3", "-p", "0", "--loadline_trim", "0xd", "--loadline_offset", "3"}, 5 << 2 | 3}, // low 3 bits
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.args);
        RunResult r = voltage(c.args);
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(field(), c.field) << what;
    }
}
