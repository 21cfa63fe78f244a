// Readable dumps of the power-play table, the PM status log and the SMU
// metrics. Each scalar line is a row of a format table walked by one
// function; the arrays and groups have loops of their own.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "libsmu/hw/message/table_layout.h"
#include "table.h"

namespace {

enum field_kind : uint8_t {
    K_U8,   // %d
    K_U16,  // %d
    K_U32,  // %d
    K_X32,  // %x of a 32-bit word
    K_VOLT, // u16 in 0.25 mV, printed in volts with %f
    K_F32,  // %f
};

struct field_line {
    const char *fmt;
    uint32_t offset;
    field_kind kind;
};

template <class T> T get(const uint8_t *t, uint32_t off)
{
    T v;
    memcpy(&v, t + off, sizeof(v));
    return v;
}

void print_field(const uint8_t *t, const field_line &l)
{
    switch (l.kind) {
    case K_U8:
        printf(l.fmt, (int)t[l.offset]);
        break;
    case K_U16:
        printf(l.fmt, (int)get<uint16_t>(t, l.offset));
        break;
    case K_U32:
        printf(l.fmt, (int)get<uint32_t>(t, l.offset));
        break;
    case K_X32:
        printf(l.fmt, get<uint32_t>(t, l.offset));
        break;
    case K_VOLT:
        printf(l.fmt, (double)(get<uint16_t>(t, l.offset) / PPTABLE_VOLTAGE_UNIT));
        break;
    case K_F32:
        printf(l.fmt, (double)get<float>(t, l.offset));
        break;
    }
}

template <size_t N> void print_fields(const uint8_t *t, const field_line (&lines)[N])
{
    for (const field_line &l : lines)
        print_field(t, l);
}

double f32(const uint8_t *t, uint32_t off)
{
    return (double)get<float>(t, off);
}

// ---------------------------------------------------------------------------
// Power-play table

#define PP(fmt, field, kind) {fmt, (uint32_t)offsetof(PPTable_t, field), kind}

const field_line pp_limits[] = {
    PP("SocketPowerTrackLimit                   %d\n", SocketPowerTrackLimit, K_U16),
    PP("SocketPowerTrackLimitTau                %d\n", SocketPowerTrackLimitTau, K_U16),
    PP("SocketPowerMomentLimit                  %d\n", SocketPowerMomentLimit, K_U16),
    PP("SocketPowerMomentLimitTau               %d\n", SocketPowerMomentLimitTau, K_U16),
    PP("SocketPowerLimitReserved0               %d\n", SocketPowerLimitReserved[0], K_U16),
    PP("SocketPowerLimitReserved1               %d\n", SocketPowerLimitReserved[1], K_U16),
    PP("SocketPowerLimitReserved2               %d\n", SocketPowerLimitReserved[2], K_U16),
    PP("SocketPowerLimitReserved3               %d\n", SocketPowerLimitReserved[3], K_U16),
    PP("TdcLimitSoc                             %d\n", TdcLimitSoc, K_U16),
    PP("TdcLimitSocTau                          %d\n", TdcLimitSocTau, K_U16),
    PP("TdcLimitGfx                             %d\n", TdcLimitGfx, K_U16),
    PP("TdcLimitGfxTau                          %d\n", TdcLimitGfxTau, K_U16),
    PP("TedgeLimit                              %d Degree\n", TedgeLimit, K_U16),
    PP("ThotspotLimit                           %d Degree\n", ThotspotLimit, K_U16),
    PP("ThbmLimit                               %d Degree\n", ThbmLimit, K_U16),
    PP("Tvr_gfxLimit                            %d Degree\n", Tvr_gfxLimit, K_U16),
    PP("Tvr_memLimit                            %d Degree\n", Tvr_memLimit, K_U16),
    PP("Tvr_socLimit                            %d Degree\n", Tvr_socLimit, K_U16),
    PP("LimitReserved0                          %d\n", LimitReserved[0], K_U32),
    PP("LimitReserved1                          %d\n", LimitReserved[1], K_U32),
    PP("LimitReserved2                          %d\n", LimitReserved[2], K_U32),
    PP("MemoryOnPackage                         %d\n", MemoryOnPackage, K_U8),
    PP("ExternalSensorPresent                   %d\n", ExternalSensorPresent, K_U8),
    PP("TBoardLimit                             %d\n", TBoardLimit, K_U16),
    PP("MinVoltageGfx                           %f\n", MinVoltageGfx, K_VOLT),
    PP("MinVoltageSoc                           %f\n", MinVoltageSoc, K_VOLT),
    PP("MaxVoltageGfx                           %f\n", MaxVoltageGfx, K_VOLT),
    PP("MaxVoltageSoc                           %f\n", MaxVoltageSoc, K_VOLT),
};

const field_line pp_clocks[] = {
    PP("GfxclkFidle                         %d MHZ\n", GfxclkFidle, K_U16),
    PP("GfxclkFidle                         %d MHZ\n", GfxclkFidle2, K_U16),
    PP("CksEnableFreq                       %d MHZ\n", CksEnableFreq, K_U16),
};

const field_line pp_tdpm[] = {
    PP("EnableTdpm                          %d\n", EnableTdpm, K_U16),
    PP("TdpmHighHystTemperature             %d\n", TdpmHighHystTemperature, K_U16),
    PP("TdpmLowHystTemperature              %d\n", TdpmLowHystTemperature, K_U16),
    PP("GfxclkFreqHighTempLimit             %d\n", GfxclkFreqHighTempLimit, K_U16),
};

const field_line pp_steps_and_spread[] = {
    PP("MaxVoltageStepGfx                   %f\n", MaxVoltageStepGfx, K_VOLT),
    PP("MaxVoltageStepSoc                   %f\n", MaxVoltageStepSoc, K_VOLT),
    PP("PllGfxclkSpreadEnabled              %d\n", PllGfxclkSpreadEnabled, K_U8),
    PP("PllGfxclkSpreadPercent              %d\n", PllGfxclkSpreadPercent, K_U8),
    PP("PllGfxclkSpreadFreq                 %d\n", PllGfxclkSpreadFreq, K_U16),
    PP("UclkSpreadEnabled                   %d\n", UclkSpreadEnabled, K_U8),
    PP("UclkSpreadPercent                   %d\n", UclkSpreadPercent, K_U8),
    PP("UclkSpreadFreq                      %d\n", UclkSpreadFreq, K_U16),
    PP("FclkSpreadEnabled                   %d\n", FclkSpreadEnabled, K_U8),
    PP("FclkSpreadPercent                   %d\n", FclkSpreadPercent, K_U8),
    PP("FclkSpreadFreq                      %d\n", FclkSpreadFreq, K_U16),
    PP("fllGfxclkSpreadEnabled              %d\n", fllGfxclkSpreadEnabled, K_U8),
    PP("fllGfxclkSpreadPercent              %d\n", fllGfxclkSpreadPercent, K_U8),
    PP("fllGfxclkSpreadFreq                 %d\n", fllGfxclkSpreadFreq, K_U16),
};

const field_line pp_fan[] = {
    PP("FanStartTemp                            %d\n", FanStartTemp, K_U16),
    PP("FanStopTemp                             %d\n", FanStopTemp, K_U16),
    PP("FanGainEdge                             %d\n", FanGainEdge, K_U16),
    PP("FanGainHotspot                          %d\n", FanGainHotspot, K_U16),
    PP("FanGainVrGfx                            %d\n", FanGainVrGfx, K_U16),
    PP("FanGainVrSoc                            %d\n", FanGainVrSoc, K_U16),
    PP("FanGainHbm                              %d\n", FanGainHbm, K_U16),
    PP("FanPwmMin                               %d\n", FanPwmMin, K_U16),
    PP("FanAcousticLimitRpm                     %d\n", FanAcousticLimitRpm, K_U16),
    PP("FanThrottlingRpm                        %d\n", FanThrottlingRpm, K_U16),
    PP("FanMaximumRpm                           %d\n", FanMaximumRpm, K_U16),
    PP("FanTargetTemperature                    %d\n", FanTargetTemperature, K_U16),
    PP("FanTargetGfxclk                         %d\n", FanTargetGfxclk, K_U16),
    PP("FanZeroRpmEnable                        %d\n", FanZeroRpmEnable, K_U8),
    PP("FanTachEdgePerRev                       %d\n", FanTachEdgePerRev, K_U8),
};

#undef PP

const char *getPPClockName(int clk)
{
    static const char *const names[] = {"GfxDpm", "SocDpm", "UclkDpm", "FclkDpm"};
    return clk >= 0 && clk < 4 ? names[clk] : "unkown";
}

// A DPM frequency list: entries until the first 0, and never past the
// list's own length (the next list follows it in the table).
void print_dpm_list(const char *title, const uint16_t *freq, int levels)
{
    printf("%s\n", title);
    for (int i = 0; i < levels && freq[i]; i++)
        printf("[%d] = %d\n", i, (int)freq[i]);
}

} // namespace

void dumpPPtable(const void *table)
{
    const uint8_t *t = (const uint8_t *)table;
    PPTable_t pp;
    memcpy(&pp, t, sizeof(pp));

    printf("Version                                 0x%x\n", pp.Version);
    for (int i = 0; i < 2; i++)
        printf("FeaturesToRun[%d]                   0x%08x\n", i, pp.FeaturesToRun[i]);
    print_fields(t, pp_limits);

    for (int c = 0; c < PPTABLE_DPM_CLOCKS; c++) {
        const DpmDescriptor_t &d = pp.DpmDescriptor[c];
        const char *n = getPPClockName(c);
        printf("%s VoltageMode       %d\n", n, (int)d.VoltageMode);
        printf("%s SnapToDiscrete    %d\n", n, (int)d.SnapToDiscrete);
        printf("%s NumDiscreteLevels %d\n", n, (int)d.NumDiscreteLevels);
        printf("%s ConversionToAvfsClk m(%f), b(%f)\n", n, (double)d.ConversionToAvfsClk_m,
               (double)d.ConversionToAvfsClk_b);
        printf("%s SsCurve             a(%f)  b(%f) c(%f)\n", n, (double)d.SsCurve_a, (double)d.SsCurve_b,
               (double)d.SsCurve_c);
    }

    print_dpm_list("Gfx Dpm Freq:", pp.FreqTableGfx, PPTABLE_GFX_DPM_LEVELS);
    print_dpm_list("Soc Dpm Freq:", pp.FreqTableSoc, PPTABLE_SOC_DPM_LEVELS);
    print_dpm_list("Uclk Dpm Freq:", pp.FreqTableUclk, PPTABLE_UCLK_DPM_LEVELS);
    print_dpm_list("Fclk Dpm Freq:", pp.FreqTableFclk, PPTABLE_FCLK_DPM_LEVELS);
    printf("Mp0 Dpm Freq & Voltage:\n");
    for (int i = 0; i < PPTABLE_MP0_DPM_LEVELS && pp.FreqTableMp0[i]; i++)
        printf("[%d] = %d,%f\n", i, (int)pp.FreqTableMp0[i], (double)(pp.VoltageMp0[i] / PPTABLE_VOLTAGE_UNIT));

    print_fields(t, pp_clocks);
    printf("CksVoltageOffset         a(%f) b(%f) c(%f)\n", (double)pp.CksVoltageOffset_a,
           (double)pp.CksVoltageOffset_b, (double)pp.CksVoltageOffset_c);
    printf("GfxclkSource             %d MHZ\n", (int)pp.GfxclkSource);
    printf("PCIE Dpm Gen/width/LclkFreq:\n");
    for (int i = 0; i < PPTABLE_PCIE_LEVELS && pp.LclkFreq[i]; i++)
        printf("[%d] = %d,%d,%d\n", i, (int)pp.PcieGenSpeed[i], (int)pp.PcieLaneCount[i], (int)pp.LclkFreq[i]);
    print_fields(t, pp_tdpm);

    printf("Gfx OverrideAvfsGb                  %d\n", (int)pp.OverrideAvfsGbGfx);
    printf("Gfx qAvfsGb                     a(%f),b(%f),c(%f)\n", (double)pp.qAvfsGbGfx_a, (double)pp.qAvfsGbGfx_b,
           (double)pp.qAvfsGbGfx_c);
    printf("Gfx qStaticVoltageOffset        a(%f),b(%f),c(%f)\n", (double)pp.qStaticVoltageOffsetGfx_a,
           (double)pp.qStaticVoltageOffsetGfx_b, (double)pp.qStaticVoltageOffsetGfx_c);
    print_fields(t, pp_steps_and_spread);

    for (int i = 0; i < PPTABLE_I2C_CONTROLLERS; i++) {
        const I2cControllerConfig_t &c = pp.I2cControllers[i];
        printf("I2cControllers[%d].Enabled          %d\n", i, (int)c.Enabled);
        printf("I2cControllers[%d].SlaveAddress     0x%x\n", i, c.SlaveAddress);
        printf("I2cControllers[%d].ControllerPort   %d\n", i, (int)c.ControllerPort);
        printf("I2cControllers[%d].ControllerName   %d\n", i, (int)c.ControllerName);
        printf("I2cControllers[%d].ThermalThrottler %d\n", i, (int)c.ThermalThrottler);
        printf("I2cControllers[%d].PowerRail        %d\n", i, (int)c.PowerRail);
        printf("I2cControllers[%d].I2cProtocol      %d\n", i, (int)c.I2cProtocol);
        printf("I2cControllers[%d].I2cSpeed         %d\n", i, (int)c.I2cSpeed);
    }
    for (int i = 0; i < PPTABLE_VDD_RAILS; i++) {
        uint8_t m = pp.VddVrHwMapping[i];
        printf("VddVrHwMapping[%d].HwRail           %d\n", i, m & VDDVR_HWRAIL_MASK);
        printf("VddVrHwMapping[%d].Protocol         %d\n", i, (m >> VDDVR_PROTOCOL_SHIFT) & VDDVR_PROTOCOL_MASK);
        printf("VddVrHwMapping[%d].Enabled          %d\n", i, m >> VDDVR_ENABLED_SHIFT);
    }
    for (int i = 0; i < PPTABLE_VDD_RAILS; i++) {
        const VddPowerCalib_t &c = pp.VddPowerCalib[i];
        printf("VddPowerCalib[%d].vr_type           %d\n", i, (int)c.vr_type);
        printf("VddPowerCalib[%d].slope             %f\n", i, (double)c.slope);
        printf("VddPowerCalib[%d].offset            %f\n", i, (double)c.offset);
        printf("VddPowerCalib[%d].resistance        %f\n", i, (double)c.resistance);
        printf("VddPowerCalib[%d].efficiency.a        %f\n", i, (double)c.efficiency_a);
        printf("VddPowerCalib[%d].efficiency.b        %f\n", i, (double)c.efficiency_b);
        printf("VddPowerCalib[%d].efficiency.c        %f\n", i, (double)c.efficiency_c);
    }
    for (int i = 0; i < 10; i++)
        printf("BoardReserved[%d] =                 %x\n", i, pp.BoardReserved[i]);
    for (int i = 0; i < 8; i++)
        printf("MmbubPadding[%d] =                  %x\n", i, pp.MmbubPadding[i]);
    print_fields(t, pp_fan);
}

// ---------------------------------------------------------------------------
// PM status log

namespace {

#define PM(field) (uint32_t) offsetof(PmStatusLog_t, field)

// One supply plane: voltage with its range and setting, current with its
// range, power. The range prints minimum first.
struct plane_lines {
    uint32_t base;
    const char *voltage, *current, *power;
};
const plane_lines pm_planes[] = {
    {PM(Gfx), "GFX Voltage %f(%f~%f) setting %f\n", "GFX Current %f(%f~%f) \n", "GFX Power %f\n"},
    {PM(Soc), "SOC Voltage %f(%f~%f) setting %f\n", "SOC Current %f(%f~%f) \n", "SOC Power %f\n"},
    {PM(Mem0), "MEM0 Voltage %f(%f~%f) setting %f\n", "MEM0 Current %f(%f~%f) \n", "MEM0 Power %f\n"},
    {PM(Mem1), "MEM1 Voltage %f(%f~%f) setting %f\n", "MEM1 Current %f(%f~%f)\n", "MEM1 Power %f\n"},
};

const field_line pm_temperatures[] = {
    {"EDGE    %f degree\n", PM(TemperatureEdge), K_F32},
    {"HOTSPOT %f degree\n", PM(TemperatureHotspot), K_F32},
    {"HBM     %f degree\n", PM(TemperatureHbm), K_F32},
    {"VR0     %f degree\n", PM(TemperatureVr0), K_F32},
    {"VR1     %f degree\n", PM(TemperatureVr1), K_F32},
};

const field_line pm_frequencies[] = {
    {"GFXCLK Frequency %f\n", PM(GfxclkFrequency), K_F32}, {"SOCCLK Frequency %f\n", PM(SocclkFrequency), K_F32},
    {"UCLK   Frequency %f\n", PM(UclkFrequency), K_F32},   {"MP0CLK Frequency %f\n", PM(Mp0clkFrequency), K_F32},
    {"FCLK   Frequency %f\n", PM(FclkFrequency), K_F32},
};

// "value (limit)" pairs: the value's offset, then the limit's.
struct pair_line {
    const char *fmt;
    uint32_t first, second;
};
const pair_line pm_fan[] = {
    {"FanTemperature  %f (triger point %f)\n", PM(FanTemperature), PM(FanTemperatureTrigger)},
    {"FanGfxClk       %f (triger point %f)\n", PM(FanGfxClk), PM(FanGfxClkTrigger)},
};
const pair_line pm_limits[] = {
    {"PPT         %f (limit %f)\n", PM(Ppt), PM(PptLimit)},
    {"TDC         %f (limit %f)\n", PM(Tdc), PM(TdcLimit)},
    {"THM_EDGE    %f (limit %f)\n", PM(ThmEdge), PM(ThmEdgeLimit)},
    {"THM_HOTSPOT %f (limit %f)\n", PM(ThmHotspot), PM(ThmHotspotLimit)},
    {"THM_HBM     %f (limit %f)\n", PM(ThmHbm), PM(ThmHbmLimit)},
    {"GFXDPM      %f (limit %f)\n", PM(GfxDpm), PM(GfxDpmLimit)},
};
const pair_line pm_traffic[] = {
    {"GCM   Reads %f, Writes %f\n", PM(GcmReads), PM(GcmWrites)},
    {"MMHUB Reads %f, Writes %f\n", PM(MmhubReads), PM(MmhubWrites)},
    {"CS_L  Reads %f, Writes %f\n", PM(CsLReads), PM(CsLWrites)},
    {"CS_R  Reads %f, Writes %f\n", PM(CsRReads), PM(CsRWrites)},
};

const field_line pm_busy[] = {
    {"MmhubBusy  (%f)\n", PM(MmhubBusy), K_F32},
    {"AthubBusy  (%f)\n", PM(AthubBusy), K_F32},
    {"OsssysBusy (%f)\n", PM(OsssysBusy), K_F32},
    {"HdpBusy    (%f)\n", PM(HdpBusy), K_F32},
};

template <size_t N> void print_pairs(const uint8_t *t, const pair_line (&lines)[N])
{
    for (const pair_line &l : lines)
        printf(l.fmt, f32(t, l.first), f32(t, l.second));
}

#undef PM

} // namespace

void dumpPmStatus(const void *table)
{
    const uint8_t *t = (const uint8_t *)table;
    PmStatusLog_t s;
    memcpy(&s, t, sizeof(s));
    // Below 1 W the firmware has not taken a sample yet.
    if (!(s.SocketPower >= 1.0f))
        return;

    puts("############### Power Info #####################");
    printf("Socket Power: %f W\n", (double)s.SocketPower);
    printf("Roc Power: %f W\n", (double)s.RocPower);
    for (const plane_lines &p : pm_planes) {
        PmPlaneStatus_t ps;
        memcpy(&ps, t + p.base, sizeof(ps));
        printf(p.voltage, (double)ps.Voltage, (double)ps.VoltageMin, (double)ps.VoltageMax, (double)ps.Setting);
        printf(p.current, (double)ps.Current, (double)ps.CurrentMin, (double)ps.CurrentMax);
        printf(p.power, (double)ps.Power);
    }

    puts("############### Temperature Info #####################");
    print_fields(t, pm_temperatures);
    printf("TempGradientM2E %f(%f) degree\n", (double)s.TempGradientM2E, (double)s.TempGradientM2EMax);
    printf("TempGradientM2M %f(%f) degree\n", (double)s.TempGradientM2M, (double)s.TempGradientM2MMax);

    puts("############### Frequency Info #####################");
    print_fields(t, pm_frequencies);

    puts("############### DPM Level Residency Info ############");
    for (int i = 0; i < PMSTATUS_DPM_LEVELS; i++)
        printf("DPM LEVEL(%d) %f\n", i, (double)s.DpmLevelResidency[i]);

    puts("############## FAN Control Info ######################");
    print_pairs(t, pm_fan);
    printf("FanPwm          %f\n", (double)s.FanPwm);
    printf("FanRpm          %f (limit %f)\n", (double)s.FanRpm, (double)s.FanRpmLimit);

    puts("############## SMU Limit Info #########################");
    print_pairs(t, pm_limits);

    puts("############## MP1 Frams Per Sec ##################");
    printf("FPS  %f\n", (double)s.Fps);

    puts("############## Activity Info #######################");
    printf("GfxBusy    (%f)\n", (double)s.GfxBusy);
    printf("DfBusy     (%f)\n", (double)s.DfBusy);
    printf("UmcBusy    (%f,%f,%f,%f,%f,%f,%f,%f)\n", (double)s.UmcBusy[0], (double)s.UmcBusy[1],
           (double)s.UmcBusy[2], (double)s.UmcBusy[3], (double)s.UmcBusy[4], (double)s.UmcBusy[5],
           (double)s.UmcBusy[6], (double)s.UmcBusy[7]);
    print_fields(t, pm_busy);
    printf("SdmaBusy   (%f,%f)\n", (double)s.SdmaBusy[0], (double)s.SdmaBusy[1]);
    printf("ShubBusy   (%f)\n", (double)s.ShubBusy);
    printf("BifBusy    (%f)\n", (double)s.BifBusy);
    print_pairs(t, pm_traffic);
    printf("ATHUB access %f\n", (double)s.AthubAccess);
    printf("GCM_Reads_Write_32B %f\n", (double)s.GcmReadsWrites32B);

    puts("############## ULV Info #########################");
    printf("ULV Residency %f, entry count %f\n", (double)s.UlvResidency, (double)s.UlvEntryCount);
    puts("############# UCLK Switch Info ###################");
    printf("UclkSwitchingTime %f(%f)\n", (double)s.UclkSwitchingTime, (double)s.UclkSwitchingTimeMax);
    puts("############## SMU INFO ##########################");
    printf("Version           %f\n", (double)s.SmuVersion);
    printf("smuBusyPrecent    %f(%f)\n", (double)s.SmuBusyPercent, (double)s.SmuBusyPercentMax);
    printf("MaxJobsInQueue    %f\n", (double)s.MaxJobsInQueue);
}

// ---------------------------------------------------------------------------
// SMU metrics

void dumpSmuMetrics(const void *table)
{
    const uint8_t *t = (const uint8_t *)table;
    SmuMetrics_t m;
    memcpy(&m, t, sizeof(m));
    static const char *const clocks[] = {"GFXCLK", "SOCCLK", "UCLK", "FCLK"};
    for (int i = 0; i < 4; i++)
        printf("%s:%d\n", clocks[i], (int)m.CurrClock[i]);
#define SM(fmt, field, kind) {fmt, (uint32_t)offsetof(SmuMetrics_t, field), kind}
    static const field_line lines[] = {
        SM("AverageGfxclkFrequency %d\n", AverageGfxclkFrequency, K_U16),
        SM("AverageSocclkFrequency %d\n", AverageSocclkFrequency, K_U16),
        SM("AverageUclkFrequency %d\n", AverageUclkFrequency, K_U16),
        SM("AverageGfxActivity %d\n", AverageGfxActivity, K_U16),
        SM("AverageUclkActivity %d\n", AverageUclkActivity, K_U16),
        SM("CurrSocketPower  %d\n", CurrSocketPower, K_U16),
        SM("TemperatureEdge  %d\n", TemperatureEdge, K_U16),
        SM("TemperatureHotspot  %d\n", TemperatureHotspot, K_U16),
        SM("TemperatureHBM  %d\n", TemperatureHBM, K_U16),
        SM("TemperatureVrGfx  %d\n", TemperatureVrGfx, K_U16),
        SM("TemperatureVrSoc  %d\n", TemperatureVrSoc, K_U16),
        SM("TemperatureVrMem0  %d\n", TemperatureVrMem0, K_U16),
        SM("TemperatureVrMem1  %d\n", TemperatureVrMem1, K_U16),
        SM("TemperatureBoard  %d\n", TemperatureBoard, K_U16),
        SM("TemperatureCore  %d\n", TemperatureCore, K_U16),
        SM("ThrottlerStatus  %x\n", ThrottlerStatus, K_X32),
    };
#undef SM
    print_fields(t, lines);
    for (int i = 0; i < 7; i++)
        printf("MmHubPadding[%d]  %d\n", i, (int)m.MmHubPadding[i]);
}
