// Board profiles of the emulator as the catalogue sees them: detection, the
// die of a two-die board, the regulators fitted at the catalogue's
// addresses, and the rest-of-chip power from the firmware or the estimate.
#include <cmath>

#include <gtest/gtest.h>

#include "bus_device.h"
#include "libsmu/hw/message/message_regs.h"
#include "libsmu/hw/misc/board.h"
#include "pmbus.h"
#include "smn/smn.h"
#include "support/run.h"
#include "svi.h"

using BoardTest = SimFixture;

TEST_F(BoardTest, EveryProfileIsDetectedAsItsBoard)
{
    start();
    smn_open(0);
    for (uint32_t i = 0; i < board_catalogue_size; i++) {
        const board_info &b = board_catalogue[i];
        ASSERT_EQ(ctl("board 0 " + std::to_string(b.type)), "ok") << b.type;
        // Boards without a detection code of their own read as the default.
        uint32_t want = b.codes[0] ? b.type : 0;
        EXPECT_EQ(board_auto_detect(0), want) << b.type;
        EXPECT_EQ(sim::svi3_drives_rails(device(0)), b.svi3) << b.type;
        // A regulator answers at every channel's address.
        for (uint32_t c = 0; c < b.nchannels; c++)
            EXPECT_NE(dynamic_cast<sim::Regulator *>(
                          sim::i2c_device(device(0), 0, get_board_vr_pmbus_address(b.type, c, 0))),
                      nullptr)
                << b.type << " ch " << c;
    }
    // The second code of a board, the default board's code, codes not listed.
    const struct {
        uint32_t code, type;
    } codes[] = {{0x1203, 533}, {0x1403, 1045}, {0x0003, 0}, {0x0006, 0}, {0xFFFF, 0}};
    for (const auto &c : codes) {
        ctl("board 0 code " + std::to_string(c.code));
        EXPECT_EQ(board_auto_detect(0), c.type) << std::hex << c.code;
    }
    EXPECT_EQ(ctl("board 0 5").rfind("error", 0), 0u); // not in the catalogue
    smn_close(0);
}

TEST_F(BoardTest, EachRailRunsAtItsNominalVoltage)
{
    // A regulator with one output serves its channel whether the list puts
    // it on output 0 or 1; a two-output one serves each on its own page.
    start();
    const struct {
        uint32_t board, channel;
        double volts;
    } cases[] = {
        {20, 14, 12.0}, {20, 12, 5.0}, {20, 13, 5.0}, {20, 9, 2.5}, {20, 10, 0.75}, {20, 11, 3.3},
        {787, 7, 0.75}, {787, 4, 1.8}, {18, 13, 3.3},  {18, 11, 0.75}, {18, 12, 0.75}, {17, 7, 1.8},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ctl("board 0 " + std::to_string(c.board)), "ok");
        auto *reg = dynamic_cast<sim::Regulator *>(
            sim::i2c_device(device(0), 0, board_lookup(c.board).channels[c.channel].addr));
        ASSERT_NE(reg, nullptr) << c.board << " ch " << c.channel;
        int page = reg->pages() == 1 ? 0 : (int)(c.channel % 2);
        EXPECT_NEAR(reg->rails[(size_t)page].nominal, c.volts, 1e-9) << c.board << " ch " << c.channel;
    }
}

TEST_F(BoardTest, DetectionAndDieReadOnlyTheirBits)
{
    // The firmware and discovery keep other state in the upper bits of the
    // detection and socket-index registers.
    start();
    smn_open(0);
    const struct {
        uint32_t detect, socket;
        uint32_t board;
        int die;
    } cases[] = {
        {0xABCD0201, 0xFFFFFFFE, 529, 0},
        {0x00011203, 0x00000003, 533, 1},
        {0xFFFF0003, 0x80000001, 0, 1},
        {0x00020000, 0x00000002, 0, 0},
    };
    for (const auto &c : cases) {
        device(0).store(R_BOARD_DETECT, c.detect);
        device(0).store(R_SOCKET_INDEX, c.socket);
        EXPECT_EQ(board_auto_detect(0), c.board) << std::hex << c.detect;
        EXPECT_EQ(get_die_id(0), c.die) << std::hex << c.socket;
    }
    smn_close(0);
}

TEST_F(BoardTest, TwoDieBoardAddressesFollowTheDie)
{
    sim::Options o;
    o.devices = 2;
    o.sets = {"board all 529"};
    start(o);
    smn_open(0);
    smn_open(1);
    const struct {
        uint32_t channel;
        uint8_t die0, die1;
    } cases[] = {{0, 0x24, 0x20}, {1, 0x24, 0x20}, {2, 0x27, 0x2A}, {5, 0x2B, 0x2C}, {6, 0x64, 0x64}, {8, 0x2D, 0x2D}};
    EXPECT_EQ(get_die_id(0), 0);
    EXPECT_EQ(get_die_id(1), 1);
    for (const auto &c : cases) {
        EXPECT_EQ(get_board_vr_pmbus_address(529, c.channel, 0), c.die0) << c.channel;
        EXPECT_EQ(get_board_vr_pmbus_address(529, c.channel, 1), c.die1) << c.channel;
        EXPECT_NE(sim::i2c_device(device(0), 0, c.die0), nullptr);
        EXPECT_NE(sim::i2c_device(device(1), 0, c.die1), nullptr);
    }
    // Another board's addresses cost no register read.
    device(0).counters.reset();
    EXPECT_EQ(get_board_vr_pmbus_address(17, 0, 0), 0x4D);
    EXPECT_EQ(device(0).counters.smn_reads, 0u);
    smn_close(1);
    smn_close(0);
}

TEST_F(BoardTest, RestOfChipPowerFromTheFirmwareOrTheEstimate)
{
    start();
    smn_open(0);
    ctl("board 0 20");
    ctl("board 0 power 33");
    EXPECT_EQ(get_roc_power(0, 20), 33.0f); // the running firmware's figure
    const struct {
        const char *flag;
        uint32_t board;
        float roc;
    } cases[] = {{"on", 20, 42}, {"off", 20, 18}, {"on", 529, 48}, {"off", 529, 19},
                 {"on", 790, 26}, {"off", 22, 5},  {"on", 18, 7},   {"off", 0, 7}};
    ctl("firmware 0 boot");
    for (const auto &c : cases) {
        ctl(std::string("board 0 flag ") + c.flag);
        EXPECT_EQ(get_roc_power(0, c.board), c.roc) << c.board << " flag " << c.flag;
        EXPECT_FLOAT_EQ(get_rob_power(0, c.board), (float)(c.roc / 0.88 - c.roc)) << c.board;
    }
    ctl("board 0 flag on");
    EXPECT_NEAR(get_rob_power(0, 20), 5.7273f, 1e-4f);
    ctl("board 0 flag off");
    EXPECT_NEAR(get_rob_power(0, 20), 2.4545f, 1e-4f);
    smn_close(0);
}

TEST_F(BoardTest, StartOptionFitsProfilesPerDevice)
{
    sim::Options o;
    std::string err;
    char opt[] = "--board", one[] = "529,17,18", bad[] = "17,x";
    char *argv[] = {opt, one};
    ASSERT_EQ(sim::parse_option(o, 2, argv, 0, &err), 2) << err;
    char *argv_bad[] = {opt, bad};
    sim::Options o2;
    EXPECT_EQ(sim::parse_option(o2, 2, argv_bad, 0, &err), -1);
    o.devices = 3;
    start(o);
    EXPECT_EQ(ctl("board 0").rfind("ok type 529 ZEB_SLT_M1_2DIE code 0x0201 die 0", 0), 0u) << ctl("board 0");
    EXPECT_EQ(ctl("board 1").rfind("ok type 17 ZEB_SLT_M1 code 0x0001", 0), 0u) << ctl("board 1");
    EXPECT_EQ(ctl("board 2").rfind("ok type 18 ZEB_DEV_F2 code 0x0002", 0), 0u) << ctl("board 2");
    smn_open(2);
    EXPECT_EQ(board_auto_detect(2), 18u);
    smn_close(2);
}
