// Fault matrix: the emulator's fault switches against the commands that meet
// them. Each row starts an emulator of its own, sets its faults, runs one
// command and checks the message and exit status, that the run does not
// hang, and what reached the device: nothing at all, no firmware
// message, or nothing after the exchange that failed (the last register
// write is a mailbox's message register: the doorbell of the failing
// exchange, or of the request that hands a bus back). Every row also ends
// with pad 16 (the regulators' gate) not left low and the firmware's I2C and
// SPI grants given back. Where a command gives up by counting polls, the
// row names the polled register and the count, so the time-out is checked by
// the emulator's counters rather than by time; a row may also name a command
// register and how many writes it took (none after a bus that stayed busy,
// only the one that failed). Rows that talk to the thermal handler name its
// address "@H" (this test process's own loopback address, where the emulator
// serves it) and may count the requests it took. A new switch or command is
// a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <unistd.h>

#include "libsmu/hw/message/message_regs.h"
#include "libsmu/hw/smuio/i2c_regs.h"
#include "libsmu/hw/smuio/rom_regs.h"
#include "libsmu/hw/smuio/svi3_regs.h"
#include "libsmu/hw/smuio/svi_regs.h"
#include "perf/private_run.h"
#include "support/loopback.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

enum Reach {
    NOTHING,       // no register write, no message
    NO_MESSAGE,    // the command's set-up writes (pads, SVI), but no firmware message
    ENDS_AT_FAULT, // the last register write rings a mailbox doorbell
    ANY,           // only what every row checks: the buses handed back
};

// "reads" or "writes" of one register, as the emulator counts them.
struct Count {
    const char *what = nullptr; // "smn_read" or "smn_write"
    uint32_t reg = 0;
    uint64_t n = 0;
};

// A file the run writes in its directory and a text it must hold; lines:
// the number of lines it must have (0: not checked).
struct FileCheck {
    const char *name = nullptr, *text = "";
    int lines = 0;
};

struct Row {
    std::vector<std::string> fault; // control commands before the run
    std::vector<std::string> args;
    int status;
    const char *text; // in standard output or error
    Reach reach;
    std::vector<Count> counts = {};
    FileCheck file = {};
    bool monitor_off = false; // the run leaves the firmware's monitor ring switched off
    int requests = -1;        // requests the thermal handler took (-1: not checked)
};

const Row rows[] = {
    // No firmware: every command that needs it says so and sends nothing.
    {{"firmware 0 none"}, {"msg", "-m", "1"}, 255, "no pmfw", NOTHING},
    {{"firmware 0 none"}, {"tool", "-f", "1"}, 255, "Firmware Not Running", NOTHING},
    {{"firmware 0 none"}, {"tool", "-f", "10", "--freq", "1000"}, 255, "Firmware Not Running", NOTHING},
    {{"firmware 0 none"}, {"table", "-t", "0"}, 255, "Firmware Not Running", NOTHING},
    {{"firmware 0 none"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 255, "SMU Monitor Enable Failed", NOTHING},
    {{"firmware 0 none"}, {"fan", "-m", "7"}, 255, "Firmware Not Running", NOTHING},
    {{"firmware 0 none"}, {"smn", "-i", "mp1smn", "-r", "3B10024"}, 255, "failed", NOTHING},
    {{"firmware 0 none"}, {"errlog", "-m", "2"}, 255, "copying the error-log table from the firmware failed", NOTHING},
    // The voltage command drives pad 16 and sets up SVI before its mode runs.
    {{"firmware 0 none"}, {"voltage", "-m", "12", "--vid", "3"}, 255, "Firmware Not Running", NO_MESSAGE},
    // A firmware that never answers: the wait ends after the time-out's
    // polls of the response register (1000 for one second), however long
    // they take on a loaded host.
    {{"firmware 0 silent on"}, {"msg", "-m", "1", "-T", "1"}, 255, "FAILED(0xf0)", ENDS_AT_FAULT,
     {{"smn_read", R_MBOX3_RESP, 1000}}},
    // The tool's requests and table transfers wait the default five seconds:
    // 5000 polls of the tool mailbox's response register.
    {{"firmware 0 silent on"}, {"tool", "-f", "1"}, 255, "Send Failed(f0)", ENDS_AT_FAULT,
     {{"smn_read", R_MBOX1_RESP, 5000}}},
    {{"firmware 0 silent on"}, {"table", "-t", "0"}, 255, "TransferTableSmu2Dram massage send failed(ret f0)",
     ENDS_AT_FAULT, {{"smn_read", R_MBOX1_RESP, 5000}}},
    {{"firmware 0 silent on"}, {"ctf", "-i"}, 255, "copying the error-log table from the firmware failed",
     ENDS_AT_FAULT, {{"smn_read", R_MBOX1_RESP, 5000}}},
    // A slow firmware, either side of a one-second wait: an answer after 30 s
    // is never seen (the 1000 polls take far less however loaded the host),
    // one after 5 ms always is (the polls alone take longer than that).
    {{"firmware 0 latency 30000"}, {"msg", "-m", "1", "-T", "1"}, 255, "FAILED(0xf0)", ENDS_AT_FAULT,
     {{"smn_read", R_MBOX3_RESP, 1000}}},
    {{"firmware 0 latency 5"}, {"msg", "-m", "1", "-T", "1"}, 0, "Msg response OK, resp 0x1(1)", ANY},
    // A message answered with a failure code: reported with the code, and
    // nothing is written after it.
    {{"firmware 0 fail 1 0xFE"}, {"msg", "-m", "1"}, 255, "FAILED(0xfe)", ENDS_AT_FAULT},
    {{"firmware 0 fail 2 0xFE"}, {"tool", "-f", "1"}, 255, "Send Failed", ENDS_AT_FAULT},
    {{"firmware 0 fail 50 0xFE"}, {"fan", "-m", "7"}, 255, "Get PM Feature Failed(fe)", ENDS_AT_FAULT},
    {{"tables 0 fail 1"}, {"table", "-t", "0"}, 255, "FAILED(0xff)", ENDS_AT_FAULT},
    // The feature restore reads the power-play table first: a refused
    // transfer fails it before any feature is touched.
    {{"tables 0 fail 1"}, {"tool", "-f", "14"}, 255, "[ERROR]:[VORN 0] Restore PPT Limit Failed(ffffffff)\n",
     ENDS_AT_FAULT},
    {{"tables 0 fail 1"}, {"errlog", "-m", "2"}, 255, "copying the error-log table from the firmware failed",
     ENDS_AT_FAULT},
    {{"tables 0 fail 1"}, {"ctf", "-i"}, 255, "copying the error-log table from the firmware failed", ENDS_AT_FAULT},
    // Another agent on the mailbox or on the register window: the conflict
    // is reported and the command fails.
    {{"intrude 0 mailbox 3 1"}, {"msg", "-m", "1"}, 255, "request conflict", ENDS_AT_FAULT},
    {{"intrude 0 index always"}, {"smn", "-r", "3B10024"}, 255, "register access conflict", NOTHING},
    // The monitor ring: a transfer larger than the tools area ends the
    // stream -1; a device that stops answering ends it without a request
    // (the monitor stays on: the device cannot take it); empty transfers
    // write no row; a time stamp that cannot be converted starts its row
    // with "null,". Every other end switches the monitor off.
    {{"ring 0 fault oversize"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 255, "larger than the tools area",
     ENDS_AT_FAULT, {}, {}, true},
    {{"ring 0 fault hang on"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 255, "pcie hang???", ENDS_AT_FAULT},
    {{"ring 0 fault zero"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 0, "monitor quit", ENDS_AT_FAULT, {},
     {"ring_0.csv", "systime,seqId,"}, true},
    {{"ring 0 fault badtime"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 0, "monitor quit", ENDS_AT_FAULT,
     {}, {"ring_0.csv", "\nnull,"}, true},
    // A firmware that keeps reporting data but moves none: after the time-out
    // the drain gives up after its idle polls and switches the monitor off.
    {{"ring 0 fault zero 2000000000"}, {"table", "-t", "10", "-f", "ring", "-T", "1s"}, 255,
     "drain brought no record in 5 polls after the time-out", ENDS_AT_FAULT, {}, {}, true},
    // The ring's transfer refused by the firmware, or the monitor's switch-on.
    {{"tables 0 fail 1"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 255,
     "monitor table transter(vorn 0) failed (-1)", ENDS_AT_FAULT, {}, {}, true},
    {{"firmware 0 fail 89 0xFE"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 255,
     "SMU Monitor Enable Failed(fe)", ENDS_AT_FAULT, {}, {}, true},
    // A transfer that ends half-way through a record: only whole records
    // become rows (a run of three: the header and three lines).
    {{"ring 0 run 3", "ring 0 fault ragged"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 0, "monitor quit",
     ANY, {}, {"ring_0.csv", "systime,seqId,", 4}},
    // The SPI flash never finishing a transfer: the copy gives up after its
    // polls of the done flag, creates no file and hands the bus back.
    {{"rom 0 done never"}, {"errlog", "-m", "0", "-f", "el.bin"}, 255, "ROM transfer not done after 1000 polls",
     ENDS_AT_FAULT, {{"smn_read", R_ROM_DONE, 1000}}},
    {{"firmware 0 none", "rom 0 done never"}, {"ctf", "-i"}, 255, "ROM transfer not done", NO_MESSAGE,
     {{"smn_read", R_ROM_DONE, 1000}}},
    // The AVFS block never finishing a PSM command.
    {{"psm 0 never-done on"}, {"psmlogger", "-f", "1", "-o", "psm.csv"}, 255, "did not finish command", NO_MESSAGE},
    // ... or that hangs after its first reading: the log keeps that whole
    // row (the header and one line) and the run fails.
    {{"psm 0 never-done after 1"}, {"psmlogger", "-l", "3", "-o", "psm.csv"}, 255, "did not finish command",
     NO_MESSAGE, {}, {"psm.csv", "time,version,temperature,", 2}},
    // An SVI bus that stays busy: no voltage command is sent.
    {{"svi2 0 busy 0 on"}, {"voltage", "-m", "2", "-p", "0", "-V", "0.85"}, 255, "svi bus busy before set voltage",
     NO_MESSAGE, {{"smn_write", R_SVI0_CMD, 0}}},
    // An SVI command that never completes: the wait after it gives up after
    // its 1000 polls (the reads before it: the set-up's and the first wait's).
    {{"svi2 0 nocomplete 0 on"}, {"voltage", "-m", "2", "-p", "0", "-V", "0.85"}, 255,
     "svi bus busy after set voltage", NO_MESSAGE, {{"smn_read", R_SVI0_CTRL, 1004}, {"smn_write", R_SVI0_CMD, 1}}},
    // A regulator that ignores its VID: the read-back differs, the set fails.
    {{"svi2 0 ignore 0 on"}, {"voltage", "-m", "2", "-p", "0", "-V", "0.85"}, 255,
     "GFXVDDCR plane_id current vid 88 not equal targetvid 112", NO_MESSAGE},
    // Telemetry that reads a zero voltage code: the telemetry is restarted
    // once (control written 0, then 2) and the second zero is shown as it
    // converts, VID 0.
    {{"svi2 0 teldead 0 on"}, {"voltage", "-m", "1", "-p", "0"}, 0, "Telemtry GFXVDDCR(0) Voltage 1.550000 V",
     NO_MESSAGE, {{"smn_write", R_SVI0_TEL_CTRL, 2}}},
    // SVI3 (board 0x12): an interface that stays busy sends no packet after
    // its 1000 polls; a rail that never reaches its VID fails the set.
    {{"board 0 18", "svi3 0 busy on"}, {"voltage", "-m", "2", "-p", "1", "-V", "0.85"}, 255,
     "SOCVDDCR plane_id svi bus busy before set voltage", NO_MESSAGE,
     {{"smn_read", R_SVI3_STATUS, 1000}, {"smn_write", R_SVI3_CMD_PACKET, 0}}},
    {{"board 0 18", "svi3 0 ignore 1 on"}, {"voltage", "-m", "2", "-p", "1", "-V", "0.85"}, 255,
     "SOCVDDCR plane_id current vid 151 not equal targetvid 121", NO_MESSAGE,
     {{"smn_read", R_SVI3_VID_COMP, 1000}, {"smn_write", R_SVI3_CMD_PACKET, 1}}},
    // An SVI3 command that never reports complete: 1000 polls of the
    // interrupt status. The voltage command fails; the monitor, which starts
    // the interface itself when no firmware owns it, reports the start-up
    // that did not finish (its own 1000 polls) and shows what it reads.
    {{"board 0 18", "svi3 0 nocomplete on"}, {"voltage", "-m", "3", "-p", "1", "--loadline_trim", "2"}, 255,
     "SVI3 interrupt status: 16977:0(cmd complete bit2)", NO_MESSAGE,
     {{"smn_read", R_SVI3_INT_STATUS, 1000}, {"smn_write", R_SVI3_CMD_PACKET, 1}}},
    {{"board 0 18", "firmware 0 none", "svi3 0 nocomplete on"}, {"monitor", "-m", "0"}, 0,
     "SVI3 interrupt status: 16977:0(cmd complete bit2)", NO_MESSAGE, {{"smn_read", R_SVI3_INT_STATUS, 1000}}},
    {{"board 0 18", "firmware 0 none", "svi3 0 autostart stuck"}, {"monitor", "-m", "0"}, 0,
     "SVI3 auto telemetry start status: 1696e:1(start not taken)", NO_MESSAGE,
     {{"smn_read", R_SVI3_AUTOTEL_START_STATUS, 1000}}},
    // A regulator that does not answer during the start-up is passed over
    // with a warning; the interface still starts.
    {{"board 0 18", "firmware 0 none", "svi3 0 noanswer 1 on"}, {"monitor", "-m", "0"}, 0,
     "SVI3 SOCVDDCR regulator gave no telemetry enable reading, left as it is", NO_MESSAGE},
    // Without the firmware's copy the voltage command asks the regulator for
    // its telemetry: a voltage reading it never marks valid, or a device type
    // the interface does not know, fails the reading.
    {{"board 0 18", "firmware 0 none", "svi3 0 telinvalid 1 on"}, {"voltage", "-m", "1", "-p", "1"}, 255,
     "[ERROR]:ERROR: SVI3 read telemetry reg: 169cc vout data: c8\n", NO_MESSAGE},
    {{"board 0 18", "firmware 0 none", "svi3 0 devtype 1 2"}, {"voltage", "-m", "1", "-p", "1"}, 255,
     "[ERROR]:ERROR: SVI3 slave type: 2, i_out scale: 4\n", NO_MESSAGE},
    // A regulator that gives no valid register read (its device type) fails
    // the reading too; the interface reports nothing of its own.
    {{"board 0 18", "firmware 0 none", "svi3 0 noanswer 1 on"}, {"voltage", "-m", "1", "-p", "1"}, 255,
     "[RESULT]:skep(0) Telemtry SOCVDDCR(1) Voltage 0.000000 V\n", NO_MESSAGE},
    // I2C: a controller that stays busy, a bus whose transfers never drain.
    {{"i2c 0 0 fault busy on"}, {"i2c", "-a", "50", "-r", "10", "-c", "2"}, 237, "is busy", NO_MESSAGE},
    // A controller whose enable status never clears: the transfer itself
    // is done, the disable at its end gives up after its 10000 polls of the
    // enable status (beside the transfer's own reads) and is reported.
    {{"i2c 0 0 attach 0x50 regs", "i2c 0 0 fault enable-stuck on"}, {"i2c", "-a", "50", "-r", "10", "-c", "2"}, 2,
     "Aborting from fini", NO_MESSAGE, {{"smn_read", i2c_reg(0, R_IC_ENABLE_STATUS), 10005}}},
    // Transfers that never drain, a read that never brings data, a lost
    // arbitration: the transfer fails -5; an address not acknowledged,
    // also when the controller shows the abort one read late: -19.
    {{"i2c 0 0 attach 0x50 regs", "i2c 0 0 fault drain on"}, {"i2c", "-a", "50", "-r", "10", "-c", "2"}, 251,
     "TX TIMEOUT ERROR", NO_MESSAGE},
    {{"i2c 0 0 attach 0x50 regs", "i2c 0 0 fault no-rx on"}, {"i2c", "-a", "50", "-r", "10", "-c", "2"}, 251,
     "RX TIMEOUT ERROR", NO_MESSAGE},
    {{"i2c 0 0 attach 0x50 regs", "i2c 0 0 fault arb-lost on"}, {"i2c", "-a", "50", "-r", "10", "-c", "2"}, 251,
     "reg address 0x10", NO_MESSAGE},
    {{"i2c 0 0 fault late-nak on"}, {"i2c", "-m", "1", "-a", "50", "-r", "0", "-C", "2", "-D", "2,2211"}, 237,
     "I2C_NAK_7B_ADDR_NOACK", NO_MESSAGE},
    {{"i2c 0 0 fault gated on"}, {"voltage", "-m", "17", "-p", "2", "--pmbus_addr", "0x64"}, 255, "TX TIMEOUT ERROR",
     ANY},
    // A tachometer that reads no period: 0 RPM, not a division by zero.
    {{"fan 0 tach zero"}, {"fan", "-m", "0", "-p"}, 0, "Fan RPM:                         0(", ANY},
    {{"fan 0 tach ones"}, {"fan", "-m", "0", "-p"}, 0, "Fan RPM:                         0(", ANY},
    // A unique id whose serial-number digits do not all exist.
    {{"fuse 0 uid ones"}, {"sid"}, 255, "has a serial-number digit above 36", NOTHING},
    // A diode without a valid reading shows 0.00 and is left out of the
    // hotspot; memory temperatures whose P1500 read never finishes show
    // no number rather than the last one left in the data register.
    {{"thermal 0 invalid 43 on"}, {"monitor", "-m", "0"}, 0, ", 0.00, ", ANY},
    {{"firmware 0 boot", "umc 0 p1500-stuck on"}, {"monitor", "-m", "0"}, 0, "--- --- --- --- \nMEM HotPot temprature:  0",
     ANY},
    // Clock handshakes that never complete.
    {{"df 0 hold pstate on"}, {"frequency", "-c", "fclk", "-m", "2", "-f", "1200"}, 255, "still busy, gave up",
     NO_MESSAGE},
    {{"df 0 hold cstate on"}, {"frequency", "-c", "fclk", "-m", "2", "-f", "1200"}, 255,
     "data fabric C-state request: still busy, gave up", NO_MESSAGE},
    // A divider the clock never takes, or takes but reads back otherwise.
    {{"clock 0 fault socclk handshake-stuck on"}, {"frequency", "-c", "socclk", "-m", "2", "-f", "500"}, 255,
     "socclk change did timeout", NO_MESSAGE},
    {{"clock 0 fault socclk did-differs on"}, {"frequency", "-c", "socclk", "-m", "2", "-f", "500"}, 255,
     "socclk change did failed", NO_MESSAGE},
    // The same for the graphics alternate clock (a divider alone), and for
    // the fabric clock programmed directly under bypass with a VCO of its own.
    {{"clock 0 fault 10 handshake-stuck on"}, {"frequency", "-c", "gfxaltclk", "-m", "2", "-f", "500"}, 255,
     "gfxclk1 change did timeout (set did 18)\n[ERROR]:frequency: mode 2 did not complete", NO_MESSAGE},
    {{"clock 0 fault fclk handshake-stuck on"},
     {"frequency", "-c", "fclk", "-m", "2", "-f", "600", "--vco_frequency", "3600"}, 255,
     "fclk change did timeout (set did 18)\n[ERROR]:frequency: mode 2 did not complete", NO_MESSAGE},
    // A PLL whose state machine never reports a step (bit 4 the bypass, bit
    // 8 the lock): the configuration, the warm reset and the start-up give
    // up after their time budgets (2 s, 2 s, 10 s; the fault never clears,
    // so the budget decides only how long the row takes) and the mode fails.
    {{"clock 0 fault fclk fsm 4 0"}, {"frequency", "-c", "fclk", "-m", "10", "--enter_bypass", "1"}, 255,
     "[ERROR]:frequency: a clock configuration step did not complete", NO_MESSAGE},
    {{"clock 0 fault fclk fsm 8 0"}, {"frequency", "-c", "fclk", "-m", "4"}, 255,
     "[ERROR]:frequency: mode 4 did not complete", NO_MESSAGE},
    {{"clock 0 fault fclk fsm 8 0"}, {"frequency", "-c", "fclk", "-m", "7", "--vco_frequency", "3600"}, 255,
     "[ERROR]:frequency: mode 7 did not complete", NO_MESSAGE},
    // The clock stretcher: a block that never reports ready fails the
    // enable; with the stretcher powered and enabled (byte addresses of its
    // power, enable and detector-enable registers), a DLL that never locks
    // after a graphics clock change is reported and the block left released,
    // while the clock change itself stands.
    {{"cks 0 fault ready on"}, {"frequency", "-c", "gfxclk", "-m", "10", "--cks_enable", "1"}, 255,
     "clock stretcher not ready after power-up", NO_MESSAGE},
    {{"smn 0 0x60284 1", "smn 0 0x60288 1", "smn 0 0x602B0 1", "cks 0 fault cks-lock on"},
     {"frequency", "-c", "gfxclk", "-m", "2", "-f", "1000"}, 0, "STRETCHER DLL lock timeout", NO_MESSAGE},
    {{"smn 0 0x60284 1", "smn 0 0x60288 1", "smn 0 0x602B0 1", "cks 0 fault dd-lock on"},
     {"frequency", "-c", "gfxclk", "-m", "2", "-f", "1000"}, 0, "DD0 DLL lock timeout", NO_MESSAGE},
    // A droop detector stuck at either level: the ladder calibration of the
    // boot-time clock set finds no edge, keeps its scale and the set fails.
    {{"afll 0 stuck 0"}, {"frequency", "-m", "5"}, 255, "AFLL BTC coarse search found no droop edge", NO_MESSAGE},
    {{"afll 0 stuck 1"}, {"frequency", "-m", "5"}, 255, "AFLL BTC coarse search found no droop edge", NO_MESSAGE},
    // Memory not initialised: the memory clock is programmed directly.
    {{"umc 0 hbm-init off"}, {"frequency", "-c", "uclk", "-m", "2", "-f", "900"}, 0, "[warning]: hbm not init",
     NO_MESSAGE},
    {{"clock 0 fault socclk bypass-stuck on"}, {"frequency", "-c", "socclk", "-m", "2", "-f", "500"}, 255,
     "a clock configuration step did not complete", NO_MESSAGE},
    // The thermal handler: a reply that is no temperature, an error report
    // before the reply, a connection the handler closes, a refused set. The
    // read functions ask again until a reading comes (one request more); the
    // error report is skipped within the same request; a refused set is sent
    // again before the partner site's.
    {{"thermo listen @H", "thermo fault temp:nan"}, {"thermo", "-a", "@H", "-f", "2"}, 0,
     "E: recv sensor temp error <<ATC_TEMP_2_nan>>\nHeader tempereture 25.00\n", NOTHING, {}, {}, false, 2},
    {{"thermo listen @H", "thermo fault setpoint:err"}, {"thermo", "-a", "@H", "-f", "1"}, 0,
     "recv error message (<<ERR_BUSY>>)\nsetting point tempereture 25.00\n", NOTHING, {}, {}, false, 1},
    {{"thermo listen @H", "thermo fault temp:close"}, {"thermo", "-a", "@H", "-f", "2"}, 0,
     "recv remote close reconnect server", NOTHING, {}, {}, false, 2},
    // A reply that never comes, or never ends: the five-second receive
    // time-out gives the read up, the connection is made again and the next
    // request reads the site.
    {{"thermo listen @H", "thermo fault temp:stall"}, {"thermo", "-a", "@H", "-f", "2"}, 0,
     "recv error reconnect server (Resource temporarily unavailable)\nE: recv error  (Resource temporarily "
     "unavailable)\nHeader tempereture 25.00\n",
     NOTHING, {}, {}, false, 2},
    {{"thermo listen @H", "thermo fault temp:unclosed"}, {"thermo", "-a", "@H", "-f", "2"}, 0,
     "E: recv error <<ATC_TEMP_2_25.000000 (Resource temporarily unavailable)\nHeader tempereture 25.00\n",
     NOTHING, {}, {}, false, 2},
    {{"thermo listen @H", "thermo fault set:setfail"}, {"thermo", "-a", "@H", "-f", "0", "-t", "30"}, 0,
     "E: set point setting failed <<SET_ATC_TEMP_NG>>\nset ok", NOTHING, {}, {}, false, 3},
};

bool is_doorbell(uint32_t reg)
{
    return reg == R_MBOX0_MSG || reg == R_MBOX1_MSG || reg == R_MBOX2_MSG || reg == R_MBOX3_MSG;
}

// The register number of the last write in a "log DEV" answer, or -1.
long last_write(const std::string &log)
{
    std::istringstream is(log);
    std::string line;
    long reg = -1;
    std::getline(is, line); // "ok N"
    while (std::getline(is, line))
        reg = strtol(line.c_str(), nullptr, 16);
    return reg;
}

// s with "@H" replaced by the thermal handler's address.
std::string at_handler(std::string s, const std::string &addr)
{
    for (size_t at; (at = s.find("@H")) != std::string::npos;)
        s.replace(at, 2, addr);
    return s;
}

// The request count in the answer of "thermo", or -1.
long handler_requests(const std::string &status)
{
    size_t at = status.find(" requests ");
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 10, nullptr, 10);
}

std::string describe(const Row &r)
{
    std::string s;
    for (auto &a : r.args)
        s += a + " ";
    for (auto &f : r.fault)
        s += "[" + f + "]";
    return s;
}

// Seconds after which a run is taken for hung and killed.
constexpr double kHangBound = 180;

class FaultMatrix : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(FaultMatrix, TheFaultIsReportedAndStopsTheCommand)
{
    const Row &r = GetParam();
    const std::string what = describe(r);
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    TempDir dir; // the run's working directory (files the command writes)
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string handler = test_loopback_addr();
    for (auto &f : r.fault)
        ASSERT_EQ(sim.ctl(at_handler(f, handler)).rfind("ok", 0), 0u) << f;
    sim.ctl("counters 0 reset");
    // A run past the bound is killed (status 137): a hang fails the row. The
    // bound only catches a hang: every row ends by its own counted polls or
    // at once, in seconds, but a loaded host may take many times that. The
    // command has a /tmp of its own: a silent firmware holds the message lock
    // for the whole wait, which must not stall the other tests' messages (nor
    // theirs this row).
    std::vector<std::string> argv = {KESTREL_BIN};
    for (auto &a : r.args)
        argv.push_back(at_handler(a, handler));
    RunResult res = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root() + " " + dir.path(), kHangBound);
    ASSERT_EQ(chdir(home), 0);
    EXPECT_EQ(res.status, r.status) << what << "\n" << res.out << res.err;
    EXPECT_NE((res.out + res.err).find(r.text), std::string::npos) << what << "\n" << res.out << res.err;
    switch (r.reach) {
    case NOTHING:
        EXPECT_EQ(sim.counter(0, "smn_writes"), 0u) << what;
        EXPECT_EQ(sim.counter(0, "messages"), 0u) << what;
        break;
    case NO_MESSAGE:
        EXPECT_EQ(sim.counter(0, "messages"), 0u) << what;
        break;
    case ENDS_AT_FAULT: {
        long reg = last_write(sim.ctl("log 0"));
        EXPECT_TRUE(reg >= 0 && is_doorbell((uint32_t)reg)) << what << ": last write 0x" << std::hex << reg;
        break;
    }
    case ANY:
        break;
    }
    std::string gate = sim.ctl("pins 0 gate");
    EXPECT_TRUE(gate.rfind("ok released", 0) == 0 || gate.rfind("ok high", 0) == 0) << what << ": pad 16 " << gate;
    EXPECT_EQ(sim.ctl("pmfw 0 i2c.granted"), "ok 0\n") << what;
    EXPECT_EQ(sim.ctl("pmfw 0 spi.granted"), "ok 0\n") << what;
    for (const Count &c : r.counts) {
        char name[64];
        snprintf(name, sizeof name, "%s.0x%x", c.what, c.reg);
        EXPECT_EQ(sim.counter(0, name), c.n) << what << ": " << name;
    }
    if (r.monitor_off) {
        std::string ring = sim.ctl("ring 0");
        EXPECT_EQ(ring.rfind("ok off", 0), 0u) << what << ": " << ring;
    }
    if (r.requests >= 0) {
        EXPECT_EQ(handler_requests(sim.ctl("thermo")), r.requests) << what << ": " << sim.ctl("thermo log");
    }
        if (r.file.name) {
        std::string text = read_file(dir.path() + "/" + r.file.name);
        EXPECT_NE(text.find(r.file.text), std::string::npos) << what << ": " << r.file.name << "\n" << text;
        if (r.file.lines) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), r.file.lines) << what << "\n" << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &i) {
                             return i.param.args[0] + "_" + std::to_string(i.index);
                         });
