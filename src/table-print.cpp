// Readable dumps of the power-play table, the PM status log and the SMU
// metrics. Each value is a column of the record layer (offset, kind,
// format) walked by its one printer; a line that shows several values is a
// run of columns, each printing its part of the line. The arrays of
// sub-records (clock descriptors, I2C controllers, rail calibrations) have
// loops of their own.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "libsmu/hw/message/table_layout.h"
#include "libsmu/util/record.h"
#include "regfields.h"
#include "table.h"

namespace {

using record::col;
using record::Column;

// ---------------------------------------------------------------------------
// Power-play table

#define PP(fmt, field, kind, ...) col(#field, fmt, offsetof(PPTable_t, field), record::kind, ##__VA_ARGS__)

// The kind in each row is written by hand, not derived from the field, so it has to match the
// field's width in PPTable_t: U32 on a 16-bit field would take in the bytes of its neighbour too.
// The Q16 rows alone pass one more argument, PPTABLE_VOLTAGE_UNIT; for the other rows
// ##__VA_ARGS__ drops the comma. FeaturesToRun prints as two zero-padded words, so 0x1f shows as
// 0x0000001f.
constexpr Column pp_limits[] = {
    PP("Version                                 0x%x\n", Version, X32),
    PP("FeaturesToRun[0]                   0x%08x\n", FeaturesToRun[0], X32),
    PP("FeaturesToRun[1]                   0x%08x\n", FeaturesToRun[1], X32),
    PP("SocketPowerTrackLimit                   %d\n", SocketPowerTrackLimit, U16),
    PP("SocketPowerTrackLimitTau                %d\n", SocketPowerTrackLimitTau, U16),
    PP("SocketPowerMomentLimit                  %d\n", SocketPowerMomentLimit, U16),
    PP("SocketPowerMomentLimitTau               %d\n", SocketPowerMomentLimitTau, U16),
    PP("SocketPowerLimitReserved0               %d\n", SocketPowerLimitReserved[0], U16),
    PP("SocketPowerLimitReserved1               %d\n", SocketPowerLimitReserved[1], U16),
    PP("SocketPowerLimitReserved2               %d\n", SocketPowerLimitReserved[2], U16),
    PP("SocketPowerLimitReserved3               %d\n", SocketPowerLimitReserved[3], U16),
    PP("TdcLimitSoc                             %d\n", TdcLimitSoc, U16),
    PP("TdcLimitSocTau                          %d\n", TdcLimitSocTau, U16),
    PP("TdcLimitGfx                             %d\n", TdcLimitGfx, U16),
    PP("TdcLimitGfxTau                          %d\n", TdcLimitGfxTau, U16),
    PP("TedgeLimit                              %d Degree\n", TedgeLimit, U16),
    PP("ThotspotLimit                           %d Degree\n", ThotspotLimit, U16),
    PP("ThbmLimit                               %d Degree\n", ThbmLimit, U16),
    PP("Tvr_gfxLimit                            %d Degree\n", Tvr_gfxLimit, U16),
    PP("Tvr_memLimit                            %d Degree\n", Tvr_memLimit, U16),
    PP("Tvr_socLimit                            %d Degree\n", Tvr_socLimit, U16),
    PP("LimitReserved0                          %d\n", LimitReserved[0], U32),
    PP("LimitReserved1                          %d\n", LimitReserved[1], U32),
    PP("LimitReserved2                          %d\n", LimitReserved[2], U32),
    PP("MemoryOnPackage                         %d\n", MemoryOnPackage, U8),
    PP("ExternalSensorPresent                   %d\n", ExternalSensorPresent, U8),
    PP("TBoardLimit                             %d\n", TBoardLimit, U16),
    PP("MinVoltageGfx                           %f\n", MinVoltageGfx, Q16, PPTABLE_VOLTAGE_UNIT),
    PP("MinVoltageSoc                           %f\n", MinVoltageSoc, Q16, PPTABLE_VOLTAGE_UNIT),
    PP("MaxVoltageGfx                           %f\n", MaxVoltageGfx, Q16, PPTABLE_VOLTAGE_UNIT),
    PP("MaxVoltageSoc                           %f\n", MaxVoltageSoc, Q16, PPTABLE_VOLTAGE_UNIT),
};

// The three CksVoltageOffset rows make one line of output, and only the last carries the newline:
// values 1, 2 and 3 end the line with a(1.000000) b(2.000000) c(3.000000). A row put between them
// would land in the middle of that line.
constexpr Column pp_clocks[] = {
    PP("GfxclkFidle                         %d MHZ\n", GfxclkFidle, U16),
    PP("GfxclkFidle                         %d MHZ\n", GfxclkFidle2, U16),
    PP("CksEnableFreq                       %d MHZ\n", CksEnableFreq, U16),
    PP("CksVoltageOffset         a(%f)", CksVoltageOffset_a, F32),
    PP(" b(%f)", CksVoltageOffset_b, F32),
    PP(" c(%f)\n", CksVoltageOffset_c, F32),
    PP("GfxclkSource             %d MHZ\n", GfxclkSource, U8),
};

// Kept apart from pp_clocks because dumpPPtable prints the PCIe levels, which need a loop, between
// the two runs.
constexpr Column pp_tdpm[] = {
    PP("EnableTdpm                          %d\n", EnableTdpm, U16),
    PP("TdpmHighHystTemperature             %d\n", TdpmHighHystTemperature, U16),
    PP("TdpmLowHystTemperature              %d\n", TdpmLowHystTemperature, U16),
    PP("GfxclkFreqHighTempLimit             %d\n", GfxclkFreqHighTempLimit, U16),
};

// Both a/b/c triples span three columns each, so their order is part of the format. The two
// MaxVoltageStep rows are scaled by PPTABLE_VOLTAGE_UNIT like the voltage limits in pp_limits,
// while the spread settings print as the plain integers the table stores.
constexpr Column pp_avfs_steps_and_spread[] = {
    PP("Gfx OverrideAvfsGb                  %d\n", OverrideAvfsGbGfx, U8),
    PP("Gfx qAvfsGb                     a(%f),", qAvfsGbGfx_a, F32),
    PP("b(%f),", qAvfsGbGfx_b, F32),
    PP("c(%f)\n", qAvfsGbGfx_c, F32),
    PP("Gfx qStaticVoltageOffset        a(%f),", qStaticVoltageOffsetGfx_a, F32),
    PP("b(%f),", qStaticVoltageOffsetGfx_b, F32),
    PP("c(%f)\n", qStaticVoltageOffsetGfx_c, F32),
    PP("MaxVoltageStepGfx                   %f\n", MaxVoltageStepGfx, Q16, PPTABLE_VOLTAGE_UNIT),
    PP("MaxVoltageStepSoc                   %f\n", MaxVoltageStepSoc, Q16, PPTABLE_VOLTAGE_UNIT),
    PP("PllGfxclkSpreadEnabled              %d\n", PllGfxclkSpreadEnabled, U8),
    PP("PllGfxclkSpreadPercent              %d\n", PllGfxclkSpreadPercent, U8),
    PP("PllGfxclkSpreadFreq                 %d\n", PllGfxclkSpreadFreq, U16),
    PP("UclkSpreadEnabled                   %d\n", UclkSpreadEnabled, U8),
    PP("UclkSpreadPercent                   %d\n", UclkSpreadPercent, U8),
    PP("UclkSpreadFreq                      %d\n", UclkSpreadFreq, U16),
    PP("FclkSpreadEnabled                   %d\n", FclkSpreadEnabled, U8),
    PP("FclkSpreadPercent                   %d\n", FclkSpreadPercent, U8),
    PP("FclkSpreadFreq                      %d\n", FclkSpreadFreq, U16),
    PP("fllGfxclkSpreadEnabled              %d\n", fllGfxclkSpreadEnabled, U8),
    PP("fllGfxclkSpreadPercent              %d\n", fllGfxclkSpreadPercent, U8),
    PP("fllGfxclkSpreadFreq                 %d\n", fllGfxclkSpreadFreq, U16),
};

// Printed last by dumpPPtable, after the reserved words. All rows are unscaled integers; the two
// U8 rows at the end are byte fields and must keep that kind.
constexpr Column pp_fan[] = {
    PP("FanStartTemp                            %d\n", FanStartTemp, U16),
    PP("FanStopTemp                             %d\n", FanStopTemp, U16),
    PP("FanGainEdge                             %d\n", FanGainEdge, U16),
    PP("FanGainHotspot                          %d\n", FanGainHotspot, U16),
    PP("FanGainVrGfx                            %d\n", FanGainVrGfx, U16),
    PP("FanGainVrSoc                            %d\n", FanGainVrSoc, U16),
    PP("FanGainHbm                              %d\n", FanGainHbm, U16),
    PP("FanPwmMin                               %d\n", FanPwmMin, U16),
    PP("FanAcousticLimitRpm                     %d\n", FanAcousticLimitRpm, U16),
    PP("FanThrottlingRpm                        %d\n", FanThrottlingRpm, U16),
    PP("FanMaximumRpm                           %d\n", FanMaximumRpm, U16),
    PP("FanTargetTemperature                    %d\n", FanTargetTemperature, U16),
    PP("FanTargetGfxclk                         %d\n", FanTargetGfxclk, U16),
    PP("FanZeroRpmEnable                        %d\n", FanZeroRpmEnable, U8),
    PP("FanTachEdgePerRev                       %d\n", FanTachEdgePerRev, U8),
};

#undef PP

// Maps an index into DpmDescriptor to the prefix of its output lines. The returned strings are
// literals, so the caller may keep the pointer and must not free it.
const char *getPPClockName(int clk)
{
    // The order is that of the descriptors in the table: index 2 labels DpmDescriptor[2] as
    // UclkDpm. Reordering the names would mislabel the output without any build error.
    static const char *const names[] = {"GfxDpm", "SocDpm", "UclkDpm", "FclkDpm"};
    // The range check comes before the lookup, so a negative index or one past the four names
    // yields the fallback text instead of a read outside the array. The literal 4 has to follow
    // the length of names.
    return clk >= 0 && clk < 4 ? names[clk] : "unkown";
}

// A DPM frequency list: entries until the first 0, and never past the
// list's own length (the next list follows it in the table).
void print_dpm_list(const char *title, const uint16_t *freq, int levels)
{
    // The title prints even when the first entry is 0, so an empty list still shows up as a
    // heading with nothing under it.
    printf("%s\n", title);
    // The length test stands first so that freq[levels] is never read when the list is full. With
    // {1200, 800, 0, 500} and four levels, [0] = 1200 and [1] = 800 are printed and the loop ends
    // at the 0; the 500 is not shown.
    for (int i = 0; i < levels && freq[i]; i++)
        printf("[%d] = %d\n", i, (int)freq[i]);
}

} // namespace

// Prints the table through two views of the same bytes: the column runs read the raw buffer by
// offset, while the loops over sub-records and lists read a typed copy. The calls alternate to
// keep the output order, so moving one moves its block of text. The buffer must be non-null and
// hold at least sizeof(PPTable_t) bytes; nothing here checks that. dumpTable reaches it through
// the print pointer in table_types.
void dumpPPtable(const void *table)
{
    const uint8_t *t = (const uint8_t *)table;
    PPTable_t pp;
    // Copying into a real PPTable_t gives the loops below aligned, typed access whatever the
    // alignment of the caller's buffer. It also means that later changes to pp would not be seen
    // by the column runs, which go on reading t.
    memcpy(&pp, t, sizeof(pp));

    record::print(pp_limits, t);

    // Every descriptor is printed, including one that is all zeros. NumDiscreteLevels is only
    // shown: the frequency lists further down end at their own first 0 or at their full length,
    // not at this count.
    for (int c = 0; c < PPTABLE_DPM_CLOCKS; c++) {
        const DpmDescriptor_t &d = pp.DpmDescriptor[c];
        const char *n = getPPClockName(c);
        printf("%s VoltageMode       %d\n", n, (int)d.VoltageMode);
        printf("%s SnapToDiscrete    %d\n", n, (int)d.SnapToDiscrete);
        printf("%s NumDiscreteLevels %d\n", n, (int)d.NumDiscreteLevels);
        // A float passed to printf is promoted to double anyway; the casts here and below spell
        // that out, as the int casts do for the small integer fields.
        printf("%s ConversionToAvfsClk m(%f), b(%f)\n", n, (double)d.ConversionToAvfsClk_m,
               (double)d.ConversionToAvfsClk_b);
        printf("%s SsCurve             a(%f)  b(%f) c(%f)\n", n, (double)d.SsCurve_a, (double)d.SsCurve_b,
               (double)d.SsCurve_c);
    }

    // print_dpm_list receives only a pointer, so it cannot check the length. Each call must pair
    // an array with its own level constant; a larger one would let a full list run on into the
    // data behind it.
    print_dpm_list("Gfx Dpm Freq:", pp.FreqTableGfx, PPTABLE_GFX_DPM_LEVELS);
    print_dpm_list("Soc Dpm Freq:", pp.FreqTableSoc, PPTABLE_SOC_DPM_LEVELS);
    print_dpm_list("Uclk Dpm Freq:", pp.FreqTableUclk, PPTABLE_UCLK_DPM_LEVELS);
    print_dpm_list("Fclk Dpm Freq:", pp.FreqTableFclk, PPTABLE_FCLK_DPM_LEVELS);
    printf("Mp0 Dpm Freq & Voltage:\n");
    // Has its own loop because each line pairs a frequency with a voltage. Only a frequency of 0
    // ends it: a level with a frequency and a voltage of 0 is still printed. The stored voltage is
    // divided by the same unit that the Q16 columns use.
    for (int i = 0; i < PPTABLE_MP0_DPM_LEVELS && pp.FreqTableMp0[i]; i++)
        printf("[%d] = %d,%f\n", i, (int)pp.FreqTableMp0[i], (double)(pp.VoltageMp0[i] / PPTABLE_VOLTAGE_UNIT));

    record::print(pp_clocks, t);
    printf("PCIE Dpm Gen/width/LclkFreq:\n");
    // The three arrays are parallel, and LclkFreq alone decides where the list ends. A level with
    // generation 0 and a clock of 100 is printed, while one with a clock of 0 ends the list even
    // if its generation and width are set.
    for (int i = 0; i < PPTABLE_PCIE_LEVELS && pp.LclkFreq[i]; i++)
        printf("[%d] = %d,%d,%d\n", i, (int)pp.PcieGenSpeed[i], (int)pp.PcieLaneCount[i], (int)pp.LclkFreq[i]);
    record::print(pp_tdpm, t);

    record::print(pp_avfs_steps_and_spread, t);

    // Every slot is printed whether or not its Enabled field is set, so an index in the output is
    // always the index in the table.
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
        // One byte packs three settings for the rail; the VDDVR_ fields each pull their own bits
        // out of the same value, so it is read once.
        uint8_t m = pp.VddVrHwMapping[i];
        printf("VddVrHwMapping[%d].HwRail           %d\n", i, (int)VDDVR_HWRAIL.get(m));
        printf("VddVrHwMapping[%d].Protocol         %d\n", i, (int)VDDVR_PROTOCOL.get(m));
        printf("VddVrHwMapping[%d].Enabled          %d\n", i, (int)VDDVR_ENABLED.get(m));
    }
    // A second pass over the same rails, so all the mapping lines come before the first
    // calibration line. Index i means the same rail slot in both blocks.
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
    // Reserved words are dumped in full, zeros included, since a 0 does not end them as it ends a
    // frequency list. The bounds 10 here and 8 below are literals and must not exceed the array
    // lengths in PPTable_t.
    for (int i = 0; i < 10; i++)
        printf("BoardReserved[%d] =                 %x\n", i, pp.BoardReserved[i]);
    for (int i = 0; i < 8; i++)
        printf("MmbubPadding[%d] =                  %x\n", i, pp.MmbubPadding[i]);
    record::print(pp_fan, t);
}

// ---------------------------------------------------------------------------
// PM status log

namespace {

// Every field of the log is read as a float, so counts print with decimals too: an entry count of
// 3 shows as 3.000000. The field may be a path such as Gfx.Voltage, which serves both as the
// column's name and for its offset.
#define PM(fmt, field) col(#field, fmt, offsetof(PmStatusLog_t, field), record::F32)

// One supply plane: voltage with its range (minimum first) and setting,
// current with its range, power.
#define PLANE(P, NAME, CURRENT_END)                                                                       \
    PM(NAME " Voltage %f(", P.Voltage), PM("%f~", P.VoltageMin), PM("%f) setting ", P.VoltageMax),         \
        PM("%f\n", P.Setting), PM(NAME " Current %f(", P.Current), PM("%f~", P.CurrentMin),                \
        PM("%f)" CURRENT_END, P.CurrentMax), PM(NAME " Power %f\n", P.Power)

// Each PLANE expands to eight columns that print three lines. With a voltage of 0.75, a range of
// 0.5 to 1 and a setting of 0.75, the first reads GFX Voltage 0.750000(0.500000~1.000000) setting
// 0.750000. The last argument ends the current line: three planes leave a space before the newline
// and MEM1 does not, which matters to anything that compares the text exactly.
constexpr Column pm_power[] = {
    PM("Socket Power: %f W\n", SocketPower),
    PM("Roc Power: %f W\n", RocPower),
    PLANE(Gfx, "GFX", " \n"),
    PLANE(Soc, "SOC", " \n"),
    PLANE(Mem0, "MEM0", " \n"),
    PLANE(Mem1, "MEM1", "\n"),
};

// The gradient rows come in pairs, the reading and then its maximum in brackets. The first half
// leaves the bracket and the line open for the second.
constexpr Column pm_temperatures[] = {
    PM("EDGE    %f degree\n", TemperatureEdge),
    PM("HOTSPOT %f degree\n", TemperatureHotspot),
    PM("HBM     %f degree\n", TemperatureHbm),
    PM("VR0     %f degree\n", TemperatureVr0),
    PM("VR1     %f degree\n", TemperatureVr1),
    PM("TempGradientM2E %f(", TempGradientM2E), PM("%f) degree\n", TempGradientM2EMax),
    PM("TempGradientM2M %f(", TempGradientM2M), PM("%f) degree\n", TempGradientM2MMax),
};

constexpr Column pm_frequencies[] = {
    PM("GFXCLK Frequency %f\n", GfxclkFrequency), PM("SOCCLK Frequency %f\n", SocclkFrequency),
    PM("UCLK   Frequency %f\n", UclkFrequency),   PM("MP0CLK Frequency %f\n", Mp0clkFrequency),
    PM("FCLK   Frequency %f\n", FclkFrequency),
};

// The level number stands twice in each row, in the label and in the array index, and the two have
// to be changed together.
constexpr Column pm_residency[] = {
    PM("DPM LEVEL(0) %f\n", DpmLevelResidency[0]), PM("DPM LEVEL(1) %f\n", DpmLevelResidency[1]),
    PM("DPM LEVEL(2) %f\n", DpmLevelResidency[2]), PM("DPM LEVEL(3) %f\n", DpmLevelResidency[3]),
    PM("DPM LEVEL(4) %f\n", DpmLevelResidency[4]), PM("DPM LEVEL(5) %f\n", DpmLevelResidency[5]),
    PM("DPM LEVEL(6) %f\n", DpmLevelResidency[6]),
};
// Stops the build when the number of levels changes without a matching row here. It compares
// counts only, so a repeated or swapped index would pass.
static_assert(sizeof(pm_residency) / sizeof(pm_residency[0]) == PMSTATUS_DPM_LEVELS);

// In the paired rows the second column has no label of its own and closes the bracket the first
// one opened; parting them would attach the number to some other line.
constexpr Column pm_fan[] = {
    PM("FanTemperature  %f (triger point ", FanTemperature), PM("%f)\n", FanTemperatureTrigger),
    PM("FanGfxClk       %f (triger point ", FanGfxClk),      PM("%f)\n", FanGfxClkTrigger),
    PM("FanPwm          %f\n", FanPwm),
    PM("FanRpm          %f (limit ", FanRpm),                PM("%f)\n", FanRpmLimit),
};

// Six pairs of the same shape, reading first and limit second.
constexpr Column pm_limits[] = {
    PM("PPT         %f (limit ", Ppt),               PM("%f)\n", PptLimit),
    PM("TDC         %f (limit ", Tdc),               PM("%f)\n", TdcLimit),
    PM("THM_EDGE    %f (limit ", ThmEdge),           PM("%f)\n", ThmEdgeLimit),
    PM("THM_HOTSPOT %f (limit ", ThmHotspot),        PM("%f)\n", ThmHotspotLimit),
    PM("THM_HBM     %f (limit ", ThmHbm),            PM("%f)\n", ThmHbmLimit),
    PM("GFXDPM      %f (limit ", GfxDpm),            PM("%f)\n", GfxDpmLimit),
};

constexpr Column pm_fps[] = {
    PM("FPS  %f\n", Fps),
};

// A column formats exactly one value, so a line with several is cut just after each number. That
// is why the GCM row ends with the label Writes, which belongs to the value of the next column,
// and why the eight UmcBusy values share one pair of brackets spread over eight columns.
constexpr Column pm_activity[] = {
    PM("GfxBusy    (%f)\n", GfxBusy),
    PM("DfBusy     (%f)\n", DfBusy),
    PM("UmcBusy    (%f,", UmcBusy[0]), PM("%f,", UmcBusy[1]), PM("%f,", UmcBusy[2]), PM("%f,", UmcBusy[3]),
    PM("%f,", UmcBusy[4]), PM("%f,", UmcBusy[5]), PM("%f,", UmcBusy[6]), PM("%f)\n", UmcBusy[7]),
    PM("MmhubBusy  (%f)\n", MmhubBusy),
    PM("AthubBusy  (%f)\n", AthubBusy),
    PM("OsssysBusy (%f)\n", OsssysBusy),
    PM("HdpBusy    (%f)\n", HdpBusy),
    PM("SdmaBusy   (%f,", SdmaBusy[0]), PM("%f)\n", SdmaBusy[1]),
    PM("ShubBusy   (%f)\n", ShubBusy),
    PM("BifBusy    (%f)\n", BifBusy),
    PM("GCM   Reads %f, Writes ", GcmReads),     PM("%f\n", GcmWrites),
    PM("MMHUB Reads %f, Writes ", MmhubReads),   PM("%f\n", MmhubWrites),
    PM("CS_L  Reads %f, Writes ", CsLReads),     PM("%f\n", CsLWrites),
    PM("CS_R  Reads %f, Writes ", CsRReads),     PM("%f\n", CsRWrites),
    PM("ATHUB access %f\n", AthubAccess),
    PM("GCM_Reads_Write_32B %f\n", GcmReadsWrites32B),
};

constexpr Column pm_ulv[] = {
    PM("ULV Residency %f, entry count ", UlvResidency), PM("%f\n", UlvEntryCount),
};

constexpr Column pm_uclk_switch[] = {
    PM("UclkSwitchingTime %f(", UclkSwitchingTime), PM("%f)\n", UclkSwitchingTimeMax),
};

constexpr Column pm_smu[] = {
    PM("Version           %f\n", SmuVersion),
    PM("smuBusyPrecent    %f(", SmuBusyPercent), PM("%f)\n", SmuBusyPercentMax),
    PM("MaxJobsInQueue    %f\n", MaxJobsInQueue),
};

#undef PLANE
#undef PM

// The log prints as headed sections, in this order.
struct pm_section {
    // Stored without a newline, because puts adds one.
    const char *heading;
    // A view, not a copy: it lets runs of different lengths sit in one table, and it stays valid
    // because the column arrays live as long as the program.
    std::span<const Column> columns;
};
// A new run of columns is printed only once it is listed here; the loop in dumpPmStatus needs no
// change.
constexpr pm_section pm_sections[] = {
    {"############### Power Info #####################", pm_power},
    {"############### Temperature Info #####################", pm_temperatures},
    {"############### Frequency Info #####################", pm_frequencies},
    {"############### DPM Level Residency Info ############", pm_residency},
    {"############## FAN Control Info ######################", pm_fan},
    {"############## SMU Limit Info #########################", pm_limits},
    {"############## MP1 Frams Per Sec ##################", pm_fps},
    {"############## Activity Info #######################", pm_activity},
    {"############## ULV Info #########################", pm_ulv},
    {"############# UCLK Switch Info ###################", pm_uclk_switch},
    {"############## SMU INFO ##########################", pm_smu},
};

} // namespace

// The test is written as a negated >= so that a NaN reading, for which every ordered comparison is
// false, also returns early. In that case not even the headings appear, yet dumpTable still
// reports success, and with -f the raw bytes have already been saved.
void dumpPmStatus(const void *table)
{
    // Below 1 W the firmware has not taken a sample yet.
    if (!(regfields::lef32((const uint8_t *)table, offsetof(PmStatusLog_t, SocketPower)) >= 1.0f))
        return;
    for (const pm_section &s : pm_sections) {
        puts(s.heading);
        // Each section gets the start of the whole table, since PM takes its offsets from the
        // beginning of PmStatusLog_t and not from the section's first field.
        record::print(s.columns, table);
    }
}

// ---------------------------------------------------------------------------
// SMU metrics

namespace {

// Fixes the kind to U16, so it fits only the 16-bit fields. ThrottlerStatus and the padding words
// are wider and are written out with col and their own kinds.
#define SM(fmt, field) col(#field, fmt, offsetof(SmuMetrics_t, field), record::U16)

// The CurrClock index and the clock name in its label are tied only by these rows. PAD builds
// label and offset from one number: PAD(3) prints MmHubPadding[3] and reads that element, while
// the column name stays MmHubPadding for all seven.
constexpr Column smu_metrics[] = {
    SM("GFXCLK:%d\n", CurrClock[0]),
    SM("SOCCLK:%d\n", CurrClock[1]),
    SM("UCLK:%d\n", CurrClock[2]),
    SM("FCLK:%d\n", CurrClock[3]),
    SM("AverageGfxclkFrequency %d\n", AverageGfxclkFrequency),
    SM("AverageSocclkFrequency %d\n", AverageSocclkFrequency),
    SM("AverageUclkFrequency %d\n", AverageUclkFrequency),
    SM("AverageGfxActivity %d\n", AverageGfxActivity),
    SM("AverageUclkActivity %d\n", AverageUclkActivity),
    SM("CurrSocketPower  %d\n", CurrSocketPower),
    SM("TemperatureEdge  %d\n", TemperatureEdge),
    SM("TemperatureHotspot  %d\n", TemperatureHotspot),
    SM("TemperatureHBM  %d\n", TemperatureHBM),
    SM("TemperatureVrGfx  %d\n", TemperatureVrGfx),
    SM("TemperatureVrSoc  %d\n", TemperatureVrSoc),
    SM("TemperatureVrMem0  %d\n", TemperatureVrMem0),
    SM("TemperatureVrMem1  %d\n", TemperatureVrMem1),
    SM("TemperatureBoard  %d\n", TemperatureBoard),
    SM("TemperatureCore  %d\n", TemperatureCore),
    col("ThrottlerStatus", "ThrottlerStatus  %x\n", offsetof(SmuMetrics_t, ThrottlerStatus), record::X32),
#define PAD(i) col("MmHubPadding", "MmHubPadding[" #i "]  %d\n", offsetof(SmuMetrics_t, MmHubPadding[i]), record::U32)
    PAD(0), PAD(1), PAD(2), PAD(3), PAD(4), PAD(5), PAD(6),
#undef PAD
};

#undef SM

} // namespace

// Has no check for a missing sample, unlike dumpPmStatus: a table of zeros prints as a full list
// of zeros. The buffer must cover SmuMetrics_t, which dumpTable provides for by sizing it from
// table_types.
void dumpSmuMetrics(const void *table)
{
    record::print(smu_metrics, table);
}
