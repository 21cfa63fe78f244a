/*
 * Plays the firmware's side of the table transfers: each device holds images of its tables, and
 * messages copy them to and from an area in the frame buffer, which is resource 0 mapped from a
 * file. attach fills the images and registers the message handlers. A client reads the area's
 * address in two halves, then asks for a transfer by table id, and area_span checks the area for
 * both directions. errlog_record_trip and the control command change the stored images in place,
 * so the next transfer shows the change. None of them resizes a table.
 */
#include "tool_table.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "firmware.h"
#include "libsmu/hw/message/table_layout.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/hw/message/tool_table_regs.h"
#include "sim.h"
#include "errlog.h"
#include "errlog_fixture.h"
#include "regfields.h"

namespace sim {

// A size word of 0 means the largest table size for transfers, while msg_area_size reports the
// word as it stands, 0 included.
uint64_t tools_area_size(const ToolTables &t)
{
    return t.area_size_word ? t.area_size_word : TOOLS_TABLE_MAX;
}

// A pattern that differs per table, per device and per byte, so that a copy
// from the wrong place or of the wrong length shows. The fixtures below
// start from it: bytes that carry no field keep it.
static std::vector<uint8_t> pattern(int id, int device_index, uint32_t size)
{
    // With id 2 and device 1, byte 0 is 62 + 13 + 1 = 76 and byte 1 is 83. The cast keeps the low
    // eight bits, so the sequence repeats after 256 bytes.
    std::vector<uint8_t> t(size);
    for (size_t i = 0; i < t.size(); i++)
        t[i] = (uint8_t)(i * 7 + (size_t)id * 31 + (size_t)device_index * 13 + 1);
    return t;
}

// Lays a record over the start of an image. fill works on a copy, which avoids using the byte
// buffer as a T; fields it skips and bytes past the record keep what t held. t must be at least
// sizeof(T) long, as the copy is not checked.
template <class T> static std::vector<uint8_t> with_record(std::vector<uint8_t> t, void (*fill)(T &, int), int dev)
{
    T rec;
    memcpy(&rec, t.data(), sizeof(rec));
    fill(rec, dev);
    memcpy(t.data(), &rec, sizeof(rec));
    return t;
}

// Writes just the N values given: later entries of dst keep their pattern bytes, and dst must have
// room for N. T is deduced from both arguments, which is why the lists below cast their numbers to
// the field's type.
template <class T, size_t N> static void set_list(T *dst, const T (&src)[N])
{
    for (size_t i = 0; i < N; i++)
        dst[i] = src[i];
}

// A board's power-play table. The gfx DPM list is short (five levels, then
// 0); the soc, uclk, fclk, MP0 and PCIe lists are full, each followed in the
// table by a non-zero value.
static void fill_pptable(PPTable_t &p, int)
{
    p.Version = 0x42;
    // Every feature but the VR-hot inputs, the board LED, GFX off, ULV and
    // the SB-RMI mailbox; the second word is unused.
    set_list(p.FeaturesToRun, {0x5DFDD3FFu, 0u});
    p.SocketPowerTrackLimit = 300;
    p.SocketPowerTrackLimitTau = 10;
    p.SocketPowerMomentLimit = 350;
    p.SocketPowerMomentLimitTau = 5;
    set_list(p.SocketPowerLimitReserved, {(uint16_t)0, (uint16_t)0, (uint16_t)0, (uint16_t)0});
    p.TdcLimitSoc = 55;
    p.TdcLimitSocTau = 10;
    p.TdcLimitGfx = 400;
    p.TdcLimitGfxTau = 10;
    p.TedgeLimit = 100;
    p.ThotspotLimit = 105;
    p.ThbmLimit = 95;
    p.Tvr_gfxLimit = 115;
    p.Tvr_memLimit = 110;
    p.Tvr_socLimit = 112;
    set_list(p.LimitReserved, {0u, 0u, 0u});
    p.MemoryOnPackage = 1;
    p.ExternalSensorPresent = 0;
    p.TBoardLimit = 85;
    p.MinVoltageGfx = 2600; // 0.65 V
    // Voltages count quarter millivolts: 2600 / 4 is 650 mV, so this one is 675 mV, and
    // MaxVoltageSoc below is 1.1 V.
    p.MinVoltageSoc = 2700;
    p.MaxVoltageGfx = 4600; // 1.15 V
    p.MaxVoltageSoc = 4400;
    static const DpmDescriptor_t desc[4] = {
        {2, 0, 5, 0, 1.0f, 0.0f, 0.0f, 0.5f, 0.25f},
        {1, 1, 8, 0, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {0, 1, 4, 0, 0.5f, 12.5f, 0.0f, 0.0f, 0.0f},
        {1, 1, 8, 0, 1.0f, -25.0f, 0.125f, -0.375f, 1.0f},
    };
    for (int i = 0; i < 4; i++) {
        // The whole-struct copy would overwrite Padding with the value in desc, so the pattern's
        // value is kept aside and put back.
        uint8_t pad = p.DpmDescriptor[i].Padding; // carried as the firmware left it
        p.DpmDescriptor[i] = desc[i];
        p.DpmDescriptor[i].Padding = pad;
    }
    // Sixteen entries with five given: the rest are zero by initialisation and set_list writes
    // them all, so the list ends in zeros and not in pattern bytes.
    uint16_t gfx[16] = {500, 800, 1100, 1400, 1700};
    set_list(p.FreqTableGfx, gfx);
    set_list(p.FreqTableSoc, {(uint16_t)300, (uint16_t)400, (uint16_t)500, (uint16_t)600, (uint16_t)700,
                              (uint16_t)800, (uint16_t)900, (uint16_t)1000});
    set_list(p.FreqTableUclk, {(uint16_t)400, (uint16_t)800, (uint16_t)1000, (uint16_t)1200});
    set_list(p.FreqTableFclk, {(uint16_t)600, (uint16_t)800, (uint16_t)1000, (uint16_t)1100, (uint16_t)1200,
                               (uint16_t)1300, (uint16_t)1400, (uint16_t)1500});
    set_list(p.FreqTableMp0, {(uint16_t)800, (uint16_t)1000});
    set_list(p.VoltageMp0, {(uint16_t)3200, (uint16_t)3600});
    p.GfxclkFidle = 100;
    p.GfxclkFidle2 = 200;
    p.CksEnableFreq = 1200;
    p.CksVoltageOffset_a = 0.5f;
    p.CksVoltageOffset_b = -0.125f;
    p.CksVoltageOffset_c = 0.0625f;
    p.GfxclkSource = 1;
    set_list(p.PcieGenSpeed, {(uint8_t)2, (uint8_t)3, (uint8_t)4});
    set_list(p.PcieLaneCount, {(uint8_t)6, (uint8_t)6, (uint8_t)6});
    set_list(p.LclkFreq, {(uint16_t)400, (uint16_t)600, (uint16_t)800});
    p.EnableTdpm = 1;
    p.TdpmHighHystTemperature = 90;
    p.TdpmLowHystTemperature = 80;
    p.GfxclkFreqHighTempLimit = 1000;
    p.FanStopTemp = 30;
    p.FanStartTemp = 40;
    p.FanGainEdge = 10;
    p.FanGainHotspot = 20;
    p.FanGainVrGfx = 15;
    p.FanGainVrSoc = 16;
    p.FanGainHbm = 25;
    p.FanPwmMin = 20;
    p.FanAcousticLimitRpm = 2900;
    p.FanThrottlingRpm = 3500;
    p.FanMaximumRpm = 4500;
    p.FanTargetTemperature = 70;
    p.FanTargetGfxclk = 1000;
    p.FanZeroRpmEnable = 0;
    p.FanTachEdgePerRev = 2;
    p.OverrideAvfsGbGfx = 0;
    p.qAvfsGbGfx_a = 0.25f;
    p.qAvfsGbGfx_b = -0.5f;
    p.qAvfsGbGfx_c = 0.75f;
    p.qStaticVoltageOffsetGfx_a = 0.0f;
    p.qStaticVoltageOffsetGfx_b = 0.0f;
    p.qStaticVoltageOffsetGfx_c = 0.03125f;
    p.MaxVoltageStepGfx = 200; // 50 mV
    p.MaxVoltageStepSoc = 160;
    p.PllGfxclkSpreadEnabled = 1;
    p.PllGfxclkSpreadPercent = 2;
    p.PllGfxclkSpreadFreq = 33;
    p.UclkSpreadEnabled = 0;
    p.UclkSpreadPercent = 0;
    p.UclkSpreadFreq = 0;
    p.FclkSpreadEnabled = 1;
    p.FclkSpreadPercent = 1;
    p.FclkSpreadFreq = 30;
    p.fllGfxclkSpreadEnabled = 0;
    p.fllGfxclkSpreadPercent = 0;
    p.fllGfxclkSpreadFreq = 0;
    for (int i = 0; i < PPTABLE_I2C_CONTROLLERS; i++) {
        // Controllers from the fifth on are written as zeros. The first four get 0x40, 0x42, 0x44
        // and 0x46 as their second value.
        I2cControllerConfig_t c = {};
        if (i < 4) // the regulators' and sensors' controllers
            c = {1, (uint32_t)(0x40 + 2 * i), (uint32_t)(i & 1), (uint32_t)i, (uint32_t)i, (uint32_t)i, 1, 2};
        p.I2cControllers[i] = c;
    }
    for (int i = 0; i < PPTABLE_VDD_RAILS; i++) {
        // Built in a 32-bit word because field_set works on one, then narrowed to the table's
        // byte. Rails 0 to 3 are enabled and carry their own number as the hardware rail; the
        // others hold 0, with zero calibration.
        uint32_t m = 0;
        if (i < 4) {
            regfields::field_set(VDDVR_ENABLED, &m, 1);
            regfields::field_set(VDDVR_PROTOCOL, &m, 1);
            regfields::field_set(VDDVR_HWRAIL, &m, (uint32_t)i);
        }
        p.VddVrHwMapping[i] = (uint8_t)m;
        VddPowerCalib_t c = {};
        if (i < 4)
            c = {7, 1.0f, 0.0f, 0.0005f, 0.875f, 0.015625f, 0.0f};
        p.VddPowerCalib[i] = c;
    }
    for (int i = 0; i < 10; i++)
        p.BoardReserved[i] = i == 0 ? 0x1 : 0;
    for (int i = 0; i < 8; i++)
        p.MmbubPadding[i] = 0;
}

// The PM status log of a device under load. The firmware of odd-numbered
// devices has not taken its first sample: the socket power reads below 1 W.
static void fill_pmstatus(PmStatusLog_t &s, int dev)
{
    // The one value here that depends on the device. The limits further down repeat those of
    // fill_pptable (300, 400, 100, 105, 95 and 4500), so a change there needs one here to keep the
    // two tables in agreement.
    s.SocketPower = dev % 2 ? 0.5f : 235.5f;
    s.RocPower = 12.25f;
    s.TemperatureEdge = 45.5f;
    s.TemperatureHotspot = 58.25f;
    s.TemperatureHbm = 50.0f;
    s.TemperatureVr0 = 48.0f;
    s.TemperatureVr1 = 47.5f;
    s.TempGradientM2E = 3.5f;
    s.TempGradientM2EMax = 6.0f;
    s.TempGradientM2M = 1.25f;
    s.TempGradientM2MMax = 2.5f;
    s.Gfx = {0.85f, 0.84375f, 0.875f, 0.8125f, 180.5f, 260.0f, 20.0f, 152.25f};
    s.Soc = {0.75f, 0.75f, 0.78125f, 0.71875f, 30.25f, 41.0f, 12.0f, 22.75f};
    s.Mem0 = {1.2f, 1.1875f, 1.21875f, 1.15625f, 15.5f, 22.0f, 4.0f, 18.5f};
    s.Mem1 = {1.2f, 1.1875f, 1.21875f, 1.15625f, 15.0f, 21.5f, 4.25f, 17.75f};
    // The seven shares add up to 1: 0.05 + 0.05 + 0.125 + 0.25 + 0.25 + 0.1875 + 0.0875.
    const float residency[PMSTATUS_DPM_LEVELS] = {0.05f, 0.05f, 0.125f, 0.25f, 0.25f, 0.1875f, 0.0875f};
    set_list(s.DpmLevelResidency, residency);
    s.GfxclkFrequency = 1700.0f;
    s.SocclkFrequency = 800.0f;
    s.UclkFrequency = 1200.0f;
    s.Mp0clkFrequency = 1000.0f;
    s.FclkFrequency = 1400.0f;
    // Readings that appear twice carry the same number: this is the hotspot temperature again, as
    // ThmHotspot is, and Tdc repeats the 180.5 of Gfx.
    s.FanTemperature = 58.25f;
    s.FanTemperatureTrigger = 70.0f;
    s.FanGfxClk = 1700.0f;
    s.FanGfxClkTrigger = 1000.0f;
    s.FanPwm = 35.0f;
    s.FanRpm = 2100.0f;
    s.FanRpmLimit = 4500.0f;
    s.Ppt = 235.5f;
    s.PptLimit = 300.0f;
    s.Tdc = 180.5f;
    s.TdcLimit = 400.0f;
    s.ThmEdge = 45.5f;
    s.ThmEdgeLimit = 100.0f;
    s.ThmHotspot = 58.25f;
    s.ThmHotspotLimit = 105.0f;
    s.ThmHbm = 50.0f;
    s.ThmHbmLimit = 95.0f;
    s.GfxDpm = 1700.0f;
    s.GfxDpmLimit = 1700.0f;
    s.Fps = 0.0f;
    s.GfxBusy = 87.5f;
    s.DfBusy = 40.0f;
    const float umc[8] = {31.0f, 30.5f, 32.25f, 29.75f, 30.0f, 31.5f, 30.25f, 29.5f};
    set_list(s.UmcBusy, umc);
    s.MmhubBusy = 5.0f;
    s.AthubBusy = 2.5f;
    s.OsssysBusy = 1.0f;
    s.HdpBusy = 0.5f;
    set_list(s.SdmaBusy, {3.0f, 0.0f});
    s.ShubBusy = 1.5f;
    s.BifBusy = 4.0f;
    s.GcmReads = 1024.0f;
    s.GcmWrites = 512.0f;
    s.MmhubReads = 256.0f;
    s.MmhubWrites = 128.0f;
    s.CsLReads = 2048.0f;
    s.CsLWrites = 1536.0f;
    s.CsRReads = 2040.0f;
    s.CsRWrites = 1530.0f;
    s.AthubAccess = 64.0f;
    s.GcmReadsWrites32B = 4096.0f;
    s.UlvResidency = 0.0f;
    s.UlvEntryCount = 0.0f;
    s.UclkSwitchingTime = 30.0f;
    s.UclkSwitchingTimeMax = 55.0f;
    s.SmuVersion = 68.0f;
    s.SmuBusyPercent = 12.5f;
    s.SmuBusyPercentMax = 37.5f;
    s.MaxJobsInQueue = 3.0f;
}

static void fill_metrics(SmuMetrics_t &m, int)
{
    set_list(m.CurrClock, {(uint16_t)1700, (uint16_t)800, (uint16_t)1200, (uint16_t)1400});
    m.AverageGfxclkFrequency = 1650;
    m.AverageSocclkFrequency = 790;
    m.AverageUclkFrequency = 1200;
    m.AverageGfxActivity = 87;
    m.AverageUclkActivity = 40;
    m.CurrSocketPower = 235;
    m.TemperatureEdge = 45;
    m.TemperatureHotspot = 58;
    m.TemperatureHBM = 50;
    m.TemperatureVrGfx = 48;
    m.TemperatureVrSoc = 47;
    m.TemperatureVrMem0 = 46;
    m.TemperatureVrMem1 = 46;
    m.TemperatureBoard = 38;
    m.TemperatureCore = 52;
    m.ThrottlerStatus = 0x104;
    // Cleared by hand, since the record starts out as pattern bytes.
    for (auto &v : m.MmHubPadding)
        v = 0;
}

// Activity monitor coefficients: 32 fixed-point words (16.16), one set per
// workload class, as the driver loads them.
static std::vector<uint8_t> activity_coefficients(int dev)
{
    std::vector<uint8_t> t(ACTIVITY_MONITOR_COEFF_SIZE);
    for (uint32_t i = 0; i < ACTIVITY_MONITOR_COEFF_SIZE / 4; i++) {
        // The whole part runs from 1 to 8 in each group of eight words, the fraction grows by
        // 0x800, or 1/32, per group, and the device number goes into the lowest bits. Word 13 of
        // device 1 is 0x60000 + 0x800 + 1 = 0x60801, about 6.031.
        uint32_t v = 0x10000u * (1 + i % 8) + 0x800u * (i / 8) + (uint32_t)dev;
        memcpy(t.data() + 4 * i, &v, 4);
    }
    return t;
}

// The firmware's error-log state (table 9): its settings, the per-event
// limits and counters, and the records of this boot. The overload record
// is the extended kind with time stamps; it carries no events until a trip
// is counted; the boot has no GC fault or RAS error (their seq_no is 0).
static void put32(std::vector<uint8_t> &t, uint32_t off, uint32_t v)
{
    // Low byte first, whatever the host's order. Nothing checks the range: off + 4 must not pass
    // the end of t.
    for (int i = 0; i < 4; i++)
        t[off + i] = (uint8_t)(v >> (8 * i));
}
static void putf(std::vector<uint8_t> &t, uint32_t off, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(t, off, v);
}

// The live overload record's sums, after any change to it.
static void seal_overload(std::vector<uint8_t> &t)
{
    // The header sum covers the bytes before its own field, the data sum those from the end of the
    // header to OV_SIZE. A later write to either range makes its sum stale, so this call comes
    // after the record's other writes.
    uint8_t *r = t.data() + errlog::RT_OVERLOAD;
    put32(t, errlog::RT_OVERLOAD + errlog::H_HEADER_SUM, errlog_fixture::checksum(r, errlog::H_HEADER_SUM));
    put32(t, errlog::RT_OVERLOAD + errlog::H_DATA_SUM,
          errlog_fixture::checksum(r + errlog::HEADER_SIZE, errlog::OV_SIZE - errlog::HEADER_SIZE));
}

static std::vector<uint8_t> errlog_runtime(int dev)
{
    // Starts from zeros and not from the pattern, so counters and records that are not set below
    // read as empty.
    std::vector<uint8_t> t(ERROR_LOG_SIZE, 0);
    put32(t, 0, 1);                                 // initialized
    put32(t, 4, errlog::REGION_OFFSET + 0x1280);    // where the next record goes (after the fixture's)
    put32(t, 12, 1);                                // enable
    put32(t, 20, errlog::OV_SIZE);                  // size
    put32(t, 24, errlog::REGION_OFFSET + errlog::REGION_SIZE - 1);
    put32(t, 28, errlog::REGION_OFFSET);
    putf(t, 32, 12.5f);  // memcpyTime
    putf(t, 36, 850.0f); // romWriteTime
    put32(t, 40, 3);
    static const float limits[errlog::EVENTS] = {2100, 300, 250, 105, 95};
    // Five words per event: the limit comes first, and nine tenths of it stands at +16, so a limit
    // of 105 gives 94.5. The word at +8 runs 100, 200, 300 and so on.
    for (uint32_t e = 0; e < errlog::EVENTS; e++) {
        uint32_t ev = errlog::RT_EVENTS + errlog::RT_EVENT_SIZE * e;
        putf(t, ev, limits[e]);
        put32(t, ev + 4, 10);
        put32(t, ev + 8, 100 * (e + 1));
        put32(t, ev + 12, 2);
        putf(t, ev + 16, limits[e] * 0.9f);
    }
    uint32_t ov = errlog::RT_OVERLOAD;
    put32(t, ov + errlog::H_SEQ_NO, 14 + (uint32_t)dev);
    put32(t, ov + errlog::H_SIGNATURE, errlog::KIND_OVERLOAD_EXT << 16 | 4);
    put32(t, ov + errlog::H_SIZE, errlog::OV_SIZE);
    put32(t, ov + errlog::H_SIZE_ALIGN, 384);
    put32(t, ov + errlog::H_PROG_COUNT, 5);
    seal_overload(t);
    put32(t, errlog::RT_SEQ_NO, 14 + (uint32_t)dev);
    put32(t, errlog::RT_PROG_COUNT, 5);
    t[errlog::RT_UMC_THRESHOLD] = 10;
    return t;
}

// Adds one temperature event to the live overload record: average, peak and count for the history
// and for this boot, the detail of the latest trip, then fresh sums. A table that is missing or
// too short is left alone, because the offsets below are not checked.
void errlog_record_trip(Device &d, double temp)
{
    auto &tables = d.block<ToolTables>().tables;
    auto it = tables.find(TABLE_ERROR_LOG);
    if (it == tables.end() || it->second.size() < ERROR_LOG_SIZE)
        return;
    std::vector<uint8_t> &t = it->second;
    // Stays valid throughout, since the writes below change bytes in place and do not resize t.
    const uint8_t *p = t.data();
    const uint32_t ov = errlog::RT_OVERLOAD, e = errlog::EV_TEMP;
    float f = (float)temp;
    // The count includes this trip, so the running mean needs no list of past values: an average
    // of 90 over one trip and a new 100 give 90 + 10 / 2 = 95. On the first trip n is 1 and the
    // average becomes f.
    uint64_t n = errlog::hist_count(p + ov, (int)e) + 1;
    float avg = regfields::lef32(p, ov + errlog::OV_HIST_AVG + 4 * e);
    putf(t, ov + errlog::OV_HIST_AVG + 4 * e, avg + (f - avg) / (float)n);
    putf(t, ov + errlog::OV_HIST_PEAK + 4 * e, std::max(f, regfields::lef32(p, ov + errlog::OV_HIST_PEAK + 4 * e)));
    put32(t, ov + errlog::OV_HIST_COUNT_LO + 4 * e, (uint32_t)n);
    put32(t, ov + errlog::OV_HIST_COUNT_HI + 4 * e, (uint32_t)(n >> 32));
    uint32_t b = regfields::le32(p, ov + errlog::OV_BOOT_COUNT + 4 * e) + 1;
    float bavg = regfields::lef32(p, ov + errlog::OV_BOOT_AVG + 4 * e);
    putf(t, ov + errlog::OV_BOOT_AVG + 4 * e, bavg + (f - bavg) / (float)b);
    putf(t, ov + errlog::OV_BOOT_PEAK + 4 * e, std::max(f, regfields::lef32(p, ov + errlog::OV_BOOT_PEAK + 4 * e)));
    put32(t, ov + errlog::OV_BOOT_COUNT + 4 * e, b);
    // There is one detail block per event, so each trip overwrites that of the trip before. The
    // electrical values are fixed; only the time varies.
    uint32_t det = ov + errlog::OV_BOOT_DETAIL + errlog::OV_DETAIL_SIZE * e;
    putf(t, det + errlog::D_VSET, 0.8f);
    putf(t, det + errlog::D_VTEL, 0.79f);
    putf(t, det + errlog::D_CURRENT, 60.0f);
    putf(t, det + errlog::D_FREQ, 1500.0f);
    uint64_t now = (uint64_t)time(nullptr);
    put32(t, det + errlog::D_SYSTIME, (uint32_t)now);
    put32(t, det + errlog::D_SYSTIME + 4, (uint32_t)(now >> 32));
    seal_overload(t);
    put32(t, errlog::RT_HAPPEN + 4 * e, regfields::le32(p, errlog::RT_HAPPEN + 4 * e) + 1);
    put32(t, errlog::RT_TRIGGER + 4 * e, regfields::le32(p, errlog::RT_TRIGGER + 4 * e) + 1);
}

// Builds the image a device starts with. An unknown id gives an empty vector.
std::vector<uint8_t> default_table(int id, int device_index)
{
    switch (id) {
    case TABLE_PPTABLE:
        return with_record<PPTable_t>(pattern(id, device_index, PPTABLE_SIZE), fill_pptable, device_index);
    case TABLE_PMSTATUSLOG:
        return with_record<PmStatusLog_t>(pattern(id, device_index, PMSTATUSLOG_SIZE), fill_pmstatus, device_index);
    case TABLE_SMU_METRICS:
        return with_record<SmuMetrics_t>(pattern(id, device_index, SMU_METRICS_SIZE), fill_metrics, device_index);
    case TABLE_ACTIVITY_MONITOR_COEFF:
        return activity_coefficients(device_index);
    case TABLE_ERROR_LOG:
        return errlog_runtime(device_index);
    default:
        return {};
    }
}

static ToolTables &tt(Device &d)
{
    return d.block<ToolTables>();
}

static uint64_t area_address(Device &d)
{
    // Widened before the multiplication, so the product is not cut to 32 bits.
    return (uint64_t)tt(d).fb_base * FB_BASE_UNIT + tt(d).area_offset;
}

static bool map_fb(Device &d)
{
    ToolTables &t = tt(d);
    // Mapped on first use and then kept; after a failure the next call tries again.
    if (t.fb)
        return true;
    int fd = open(d.resource0.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Shared, so that another process with the same file mapped sees the copies. The mapping
    // outlives the descriptor, which can be closed at once.
    void *p = mmap(nullptr, d.resource0_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return false;
    t.fb = (uint8_t *)p;
    t.fb_size = d.resource0_size;
    return true;
}

// The firmware copies within the frame buffer only; an area configured to
// reach past it is a device fault (answered with a failure code). No sum of
// the offset and the length: an offset near 2^64 would wrap it.
static bool area_span(Device &d, uint64_t len, uint8_t **p)
{
    ToolTables &t = tt(d);
    // len is compared with fb_size first, so the subtraction cannot go below zero. With 0x1000
    // bytes and a length of 0x200 the highest offset that passes is 0xE00. p is set only on
    // success.
    if (!map_fb(d) || len > t.fb_size || t.area_offset > t.fb_size - len)
        return false;
    *p = t.fb + t.area_offset;
    return true;
}

// The address is worked out afresh for each half: 0x800000340 gives 8 here and 0x340 from
// msg_addr_low.
static uint32_t msg_addr_high(Device &d, Message &m)
{
    m.out[0] = (uint32_t)(area_address(d) >> 32);
    m.out_words = 1;
    return SMU_RESP_OK;
}

static uint32_t msg_addr_low(Device &d, Message &m)
{
    m.out[0] = (uint32_t)area_address(d);
    m.out_words = 1;
    return SMU_RESP_OK;
}

static uint32_t msg_area_size(Device &d, Message &m)
{
    m.out[0] = tt(d).area_size_word;
    m.out_words = 1;
    return SMU_RESP_OK;
}

// A positive transfer_fail counts down, so 2 fails two transfers and lets the third go on; a
// negative one stays and fails each transfer. Both directions ask here before they look at the id,
// so a request for an unknown table uses up a failure too.
static bool transfer_fault(Device &d)
{
    ToolTables &t = tt(d);
    if (t.transfer_fail == 0)
        return false;
    if (t.transfer_fail > 0)
        t.transfer_fail--;
    return true;
}

static uint32_t msg_smu2dram(Device &d, Message &m)
{
    ToolTables &t = tt(d);
    int id = (int)m.args[0];
    if (transfer_fault(d))
        return SMU_RESP_FAIL;
    // A producer takes precedence over a stored table with the same id. It gets the area itself
    // and the area's size, and its count goes back to the client only when it returns OK.
    auto prod = t.producers.find(id);
    if (prod != t.producers.end()) {
        uint64_t size = tools_area_size(t);
        uint8_t *p;
        if (!area_span(d, size, &p))
            return SMU_RESP_FAIL;
        uint32_t count = 0;
        uint32_t code = prod->second(d, p, size, &count);
        if (code == SMU_RESP_OK) {
            m.out[0] = count;
            m.out_words = 1;
        }
        return code;
    }
    auto it = t.tables.find(id);
    if (it == t.tables.end())
        return SMU_RESP_INVALID_ARGUMENT;
    // A table longer than the area is cut to fit, and the reply gives the bytes really copied: a
    // table of 0x300 bytes in an area of 0x200 returns 0x200.
    uint64_t len = std::min<uint64_t>(it->second.size(), tools_area_size(t));
    uint8_t *p;
    if (!area_span(d, len, &p))
        return SMU_RESP_FAIL;
    memcpy(p, it->second.data(), len);
    m.out[0] = (uint32_t)len;
    m.out_words = 1;
    return SMU_RESP_OK;
}

static uint32_t msg_dram2smu(Device &d, Message &m)
{
    ToolTables &t = tt(d);
    int id = (int)m.args[0];
    if (transfer_fault(d))
        return SMU_RESP_FAIL;
    auto it = t.tables.find(id);
    // An id served by a producer cannot be loaded back, even if a stored table has that id.
    if (it == t.tables.end() || t.producers.count(id))
        return SMU_RESP_INVALID_ARGUMENT;
    uint8_t *p;
    if (!area_span(d, it->second.size(), &p))
        return SMU_RESP_FAIL;
    // Keeps the bytes as they came, apart from the table, which a later put or trip may change.
    // The length is the stored table's own, so a load does not resize it.
    t.last_dram2smu.assign(p, p + it->second.size());
    memcpy(it->second.data(), p, it->second.size());
    return SMU_RESP_OK;
}

static void attach(Device &d)
{
    ToolTables &t = tt(d);
    for (int id : {TABLE_PPTABLE, TABLE_PMSTATUSLOG, TABLE_SMU_METRICS, TABLE_ACTIVITY_MONITOR_COEFF,
                   TABLE_ERROR_LOG})
        t.tables[id] = default_table(id, d.index);
    // The second device's area is not page aligned.
    if (d.index == 1)
        t.area_offset += 0x340;
    // The base lives both in fb_base and in the register. A register write and the fbbase command
    // each update both; otherwise the register and the answered address would disagree.
    d.store(R_FB_BASE, t.fb_base);
    d.on_write(R_FB_BASE, [](Device &dv, uint32_t, uint32_t v) {
        tt(dv).fb_base = v;
        dv.store(R_FB_BASE, v);
    });
    register_message(MSG_TYPE1, MSG_GET_TOOLS_DRAM_ADDR_HIGH, msg_addr_high);
    register_message(MSG_TYPE1, MSG_GET_TOOLS_DRAM_ADDR_LOW, msg_addr_low);
    register_message(MSG_TYPE1, MSG_TRANSFER_TABLE_SMU2DRAM, msg_smu2dram);
    register_message(MSG_TYPE1, MSG_TRANSFER_TABLE_DRAM2SMU, msg_dram2smu);
    register_message(MSG_TYPE1, MSG_GET_TOOLS_DRAM_SIZE, msg_area_size);
}

static BlockRegistrar reg("tool_table", attach);

static std::string hexs(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

// tables DEV                          where the area lies
// tables DEV area OFFSET [SIZEWORD]   move the area within resource 0 / set the size answer
// tables DEV fbbase VALUE             frame-buffer base register
// tables DEV get ID OFFSET LEN        bytes of a table, hexadecimal
// tables DEV put ID OFFSET HEX        overwrite bytes of a table
// tables DEV fail N                   the next N transfers fail
static std::string cmd_tables(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    ToolTables &t = tt(*d);
    uint64_t n1, n2, n3;
    if (a.size() == 2)
        return ok("fbbase " + hexs(t.fb_base) + " area " + hexs(t.area_offset) + " size " + hexs(t.area_size_word) +
                  " address " + hexs(area_address(*d)));
    if (a[2] == "area" && (a.size() == 4 || a.size() == 5) && parse_number(a[3], &n1) &&
        (a.size() == 4 || (parse_number(a[4], &n2) && n2 <= 0xFFFFFFFFull))) {
        // Any offset is accepted here; one that puts the area past the end of resource 0 shows up
        // later, when area_span makes the transfer fail.
        t.area_offset = n1;
        if (a.size() == 5)
            t.area_size_word = (uint32_t)n2;
        return ok();
    }
    if (a[2] == "fbbase" && a.size() == 4 && parse_number(a[3], &n1) && n1 <= 0xFFFFFFFFull) {
        t.fb_base = (uint32_t)n1;
        d->store(R_FB_BASE, t.fb_base);
        return ok();
    }
    if (a[2] == "fail" && a.size() == 4 && parse_number(a[3], &n1)) {
        t.transfer_fail = (int)n1;
        return ok();
    }
    if (a.size() >= 6 && (a[2] == "get" || a[2] == "put") && parse_number(a[3], &n1) && parse_number(a[4], &n2)) {
        auto it = t.tables.find((int)n1);
        if (it == t.tables.end())
            return error("no table " + a[3]);
        auto &tab = it->second;
        if (a[2] == "get") {
            // The length is checked first, so the subtraction cannot wrap. In a 256-byte table
            // offset 250 takes 6 bytes but not 7, since 250 > 256 - 7.
            if (!parse_number(a[5], &n3) || n3 > tab.size() || n2 > tab.size() - n3)
                return error("range outside the table");
            std::string hex;
            char b[4];
            for (uint64_t i = 0; i < n3; i++) {
                snprintf(b, sizeof(b), "%02x", tab[(size_t)(n2 + i)]);
                hex += b;
            }
            return ok(hex);
        }
        const std::string &hex = a[5];
        // Two digits make one byte, so an odd count is refused before anything is written. "0aff"
        // at offset 4 sets byte 4 to 0x0a and byte 5 to 0xff.
        if (hex.size() % 2 || hex.size() / 2 > tab.size() || n2 > tab.size() - hex.size() / 2)
            return error("range outside the table");
        // The bytes go in as given: a put into the overload record does not renew its sums.
        for (size_t i = 0; i < hex.size() / 2; i++)
            tab[(size_t)n2 + i] = (uint8_t)strtoul(hex.substr(i * 2, 2).c_str(), nullptr, 16);
        return ok();
    }
    return usage();
}

static ControlRegistrar r_tables("tables",
                                 "tables DEV [area OFFSET [SIZEWORD] | fbbase V | fail N | get ID OFF LEN | put ID OFF HEX]",
                                 cmd_tables);

} // namespace sim
