// The SVI2 and SVI3 codecs as exact tables: VID and volts both ways, the
// telemetry words of each regulator type, the command packets, and plane
// power and loss with board calibrations in single precision.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/hw/smuio/svi.h"

namespace {

class Cal : public ::testing::Test {
  protected:
    void TearDown() override { svi_reset_cal(); }
};

} // namespace

TEST(Svi2Vid, PairsAndRoundTrip)
{
    struct {
        uint32_t vid;
        float volts;
    } pairs[] = {{0x48, 1.1f}, {0x58, 1.0f}, {0x68, 0.9f}, {0x78, 0.8f}, {112, 0.85f}, {0, 1.55f}};
    for (auto &p : pairs) {
        EXPECT_FLOAT_EQ(fvid2v(p.vid), p.volts) << p.vid;
        EXPECT_EQ(fv2vid(p.volts), (int)p.vid) << p.volts;
    }
    // Every code comes back from its own voltage, the off code included.
    for (uint32_t vid = 0; vid <= 0xFF; vid++)
        EXPECT_EQ(fv2vid(fvid2v(vid)), (int)vid) << vid;
    // A voltage between two codes takes the lower voltage's code.
    EXPECT_EQ(fv2vid(1.0f - 0.003f), 0x58);
    EXPECT_EQ(fv2vid(-0.1f), -1); // would have wrapped to a code meaning 1.5 V
}

TEST(Svi3Vid, PairsRefusalsAndRoundTrip)
{
    struct {
        double volts;
        int vid;
    } cases[] = {
        {0.85, 121}, {0.2, 0},     {0.0, 0},    {0.25, 1},  {0.9f, 131}, // float 0.9 is below 0.9: still 131
        {0.9049, 131}, {2.8, 511}, {2.805, -1}, {5.37, -1}, // would have wrapped to VID 1
        {-0.1, -1},  {NAN, -1},    {INFINITY, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(svi3_voltage2vid(c.volts), c.vid) << c.volts;
    EXPECT_FLOAT_EQ(svi3_vid2voltage(121), 0.85f);
    EXPECT_EQ(svi3_vid2voltage(0), 0.0f);
    EXPECT_FLOAT_EQ(svi3_vid2voltage(1023), 5.36f);
    // Every VID a packet can carry, given as a single-precision voltage.
    for (uint32_t vid = 0; vid <= SVI3_VID_MAX; vid++)
        EXPECT_EQ(svi3_voltage2vid(svi3_vid2voltage(vid)), (int)vid) << vid;
    EXPECT_FLOAT_EQ(svi3_TelmetryVout2Voltage(0x4B4), 0xB4 * 0.005f); // bits above 9:0 ignored
}

TEST_F(Cal, Svi2TelemetryByRegulatorType)
{
    struct {
        uint32_t vr_type, code;
        float volts;
    } cases[] = {
        {18, 0x48, 1.1f},  {18, 0x148, 1.1f}, // the VID code is the low eight bits
        {3, 0x1C8, 0.3f},  {3, 0x0C8, 0.95f}, {3, 0x1F8, 0.0f}, {3, 0x1F9, 0.0f}, {3, 0x1FF, 0.0f},
        {5, 0x0C8, 0.95f}, {5, 0x1C8, 0.15f}, {5, 505, 0.0f},
    };
    for (auto &c : cases) {
        ASSERT_EQ(svi_plane_initial(2, 1, 0, c.vr_type, 0, 0, 1, 0), 0);
        EXPECT_FLOAT_EQ(svi_covert_telemtry_voltage(2, c.code), c.volts) << c.vr_type << " " << c.code;
    }
    EXPECT_EQ(siv_covert_telemtry_current(0, 0), 0.1f); // nothing measured reads 0.1 A
    EXPECT_EQ(siv_covert_telemtry_current(0, 37), 37.0f);
    ASSERT_EQ(svi_plane_initial(0, 0.5f, -20.0f, 18, 0, 0, 1, 0), 0);
    EXPECT_EQ(siv_covert_telemtry_current(0, 40), 0.1f);
    EXPECT_EQ(siv_covert_telemtry_current(0, 41), 0.5f);
}

TEST(Svi3Packet, WordsAsWritten)
{
    struct {
        uint32_t value, bits, written;
    } cases[] = {
        {svi3_packet_select_rail(2), 8, 0x42},
        {svi3_packet_select_rail(1), 8, 0x82},
        {svi3_packet_write_reg(33, 20), 24, 0x2884C8},
        {svi3_packet_read_reg(9), 16, 0x90D8},
        {SVI3_PKT_GET_TEL, 8, 0x9C},
        {svi3_packet_set_vid(2, 121), 16, 0x9E21},
        {SVI3_PKT_INIT, 8, 0x1C},
    };
    for (auto &c : cases)
        EXPECT_EQ(svi3_reverse_bits(c.value, c.bits), c.written) << std::hex << c.value;
    EXPECT_EQ(svi3_packet_set_vid(2, 121), 0x8479u);
    EXPECT_EQ(svi3_packet_set_vid(2, 600), 0u); // bit 9 would address another rail
    EXPECT_EQ(svi3_packet_write_reg(33, 256), 0u);
}

TEST_F(Cal, Svi2PowerWithBoardCalibrations)
{
    struct {
        int plane;
        svi2_plane_cal cal;
        uint32_t icode, vid;
        float current, voltage, power, board, loss;
    } cases[] = {
        // Board 20 plane 0: quadratic board power, no card resistance.
        {0, {12.751f, 1.909f, 18, 0.0f, 0.00026f, 0.96928f, 39.1079f}, 30, 0x58, 0x1.807062p+8f, 0x1.fffffep-1f,
         0x1.80706p+8f, 0x1.c229c6p+8f, 0x1.06e598p+6f},
        // Board 275 plane 1: card resistance adds I^2 R before the estimate.
        {1, {0.3838f, 0.5773f, 18, 0.00065f, 0.0f, 1.13636f, 0.0f}, 50, 0x68, 0x1.3c46dcp+4f, 0x1.cccccap-1f,
         0x1.1ca62ap+4f, 0x1.4814ecp+4f, 0x1.5b761p+1f},
    };
    for (auto &c : cases) {
        ASSERT_EQ(svi2_install_cal(c.plane, c.cal), 0);
        float i = siv_covert_telemtry_current(c.plane, c.icode), v = svi_covert_telemtry_voltage(c.plane, c.vid);
        EXPECT_EQ(i, c.current);
        EXPECT_EQ(v, c.voltage);
        float cur = 0, p = 0, volts = 0, loss = 0, board = 0;
        svi_plane_power_from(c.plane, i, v, {&cur, &p, &volts, &loss, &board});
        EXPECT_EQ(p, c.power) << c.plane;
        EXPECT_EQ(board, c.board) << c.plane;
        EXPECT_EQ(loss, c.loss) << c.plane;
        svi_plane_power_from(c.plane, i, v, {nullptr, nullptr, nullptr, nullptr, nullptr}); // all skipped
    }
}

TEST_F(Cal, Svi3PowerWithCalibrations)
{
    struct {
        int plane;
        svi3_plane_cal cal;
        float current, power, loss, board;
    } cases[] = {
        {1, {1.116f, -7.58f, 0.0f, 1.0f}, 20.32000160217285f, 18.288000106811523f, 0.0f, 18.288000106811523f},
        {0, {2.274f, 0.0f, 0.05f, 0.9f}, 136.44000244140625f, 122.7959976196289f, 6.139800071716309f,
         143.26199340820312f},
    };
    const uint32_t icode[] = {30, 100}; // by plane: scale codes 7 (2 A) and 4 (0.25 A)
    for (auto &c : cases) {
        ASSERT_EQ(svi3_install_cal(c.plane, c.cal), 0);
        float i = (float)icode[c.plane] * svi3_current_scale(svi3_planes[c.plane].scale) * c.cal.gain + c.cal.offset;
        EXPECT_EQ(i, c.current);
        float p = 0, loss = 0, board = 0;
        svi3_plane_power_from(c.plane, i, svi3_TelmetryVout2Voltage(180), {nullptr, &p, nullptr, &loss, &board});
        EXPECT_EQ(p, c.power);
        EXPECT_EQ(loss, c.loss);
        EXPECT_EQ(board, c.board);
    }
}

TEST_F(Cal, RefusedRecordsLeaveTheOldOne)
{
    ASSERT_EQ(svi_plane_initial(1, 2.0f, 0, 18, 0, 0, 1, 0), 0);
    EXPECT_EQ(svi_plane_initial(1, NAN, 0, 18, 0, 0, 1, 0), -1);
    EXPECT_EQ(svi_plane_initial(4, 1, 0, 18, 0, 0, 1, 0), -1);
    EXPECT_EQ(svi2_cal[1].slope, 2.0f);
    EXPECT_EQ(svi3_plane_initial(0, 1, 0, 0, 0.0f), -1); // board power would divide by zero
    EXPECT_EQ(svi3_plane_initial(3, 1, 0, 0, 1), -1);
    EXPECT_EQ(svi3_cal[0].eta, 1.0f);
    svi_reset_cal();
    EXPECT_EQ(svi2_cal[1].slope, svi2_default_cal[1].slope);
}

TEST(SviPlanes, NamesAndSteps)
{
    EXPECT_STREQ(svi_get_plane_name(3), "MEMVDDIO_CD");
    EXPECT_STREQ(svi_get_plane_name(7), "unkown");
    EXPECT_STREQ(svi_get_plane_name(-1), "unkown");
    EXPECT_STREQ(svi3_get_plane_name(2), "VDDIO_MEM_CD");
    EXPECT_STREQ(svi3_get_plane_name(3), "unkown");
    EXPECT_EQ(svi_vid_step(10, 300, 100), 110u);
    EXPECT_EQ(svi_vid_step(300, 10, 100), 200u);
    EXPECT_EQ(svi_vid_step(250, 10, 255), 10u);
}
