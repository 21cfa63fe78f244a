// Layouts of the firmware's tables: ids, sizes and the byte layout of each
// table the tool reads, as record types whose offsets are checked at compile
// time. One definition serves the table printers, the monitor-table stream,
// the catalogue's restore-to-default limits and the emulator's fixtures.
//
// All tables are little-endian. A table arrives as a byte buffer of its
// size; readers copy it into the record (memcpy) rather than cast, so the
// buffer needs no alignment.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regfields.h"

// The numbering has gaps (1 to 4 and 7 are not named), so neither a loop from the first to the
// last value nor an array sized by the count of names would fit.
enum smu_table_id : int {
    TABLE_PPTABLE = 0,
    TABLE_PMSTATUSLOG = 5,
    TABLE_SMU_METRICS = 6,
    TABLE_ACTIVITY_MONITOR_COEFF = 8,
    TABLE_ERROR_LOG = 9,
    TABLE_MONITOR = 10,
};

// Sizes in bytes. The four that have a record type below are tied to it by static_assert, so
// adding a field without shrinking a reserved array stops the build.
constexpr uint32_t PPTABLE_SIZE = 1376;
constexpr uint32_t PMSTATUSLOG_SIZE = 724;
constexpr uint32_t SMU_METRICS_SIZE = 80;
constexpr uint32_t ACTIVITY_MONITOR_COEFF_SIZE = 128;
constexpr uint32_t ERROR_LOG_SIZE = 2452;
constexpr uint32_t MONITOR_RECORD_SIZE = 192;

// ---------------------------------------------------------------------------
// Power-play table (table 0). Voltages are in units of 0.25 mV.

constexpr float PPTABLE_VOLTAGE_UNIT = 4000.0f; // stored value / 4000 = volts

// These bounds shape PPTable_t: raising one moves the fields after it, and the offset checks below
// then fail to compile.
constexpr int PPTABLE_DPM_CLOCKS = 4;     // gfx, soc, uclk, fclk descriptors
constexpr int PPTABLE_GFX_DPM_LEVELS = 16;
constexpr int PPTABLE_SOC_DPM_LEVELS = 8;
constexpr int PPTABLE_UCLK_DPM_LEVELS = 4;
constexpr int PPTABLE_FCLK_DPM_LEVELS = 8;
constexpr int PPTABLE_MP0_DPM_LEVELS = 2;
constexpr int PPTABLE_PCIE_LEVELS = 3;
constexpr int PPTABLE_I2C_CONTROLLERS = 16;
constexpr int PPTABLE_VDD_RAILS = 12;

// Four single bytes fill the first word, so the five floats start at offset 4 and the size is 4 +
// 5 * 4 = 24 with no hidden padding.
struct DpmDescriptor_t {
    uint8_t VoltageMode;
    uint8_t SnapToDiscrete;
    uint8_t NumDiscreteLevels;
    uint8_t Padding;
    float ConversionToAvfsClk_m;
    float ConversionToAvfsClk_b;
    float SsCurve_a;
    float SsCurve_b;
    float SsCurve_c;
};
static_assert(sizeof(DpmDescriptor_t) == 24);

// Eight 32-bit words, 32 bytes; the 16 controllers of PPTable_t therefore take 512 bytes, from
// offset 444 to 955.
struct I2cControllerConfig_t {
    uint32_t Enabled;
    uint32_t SlaveAddress;
    uint32_t ControllerPort;
    uint32_t ControllerName;
    uint32_t ThermalThrottler;
    uint32_t PowerRail;
    uint32_t I2cProtocol;
    uint32_t I2cSpeed;
};
static_assert(sizeof(I2cControllerConfig_t) == 32);

// The fields of one VddVrHwMapping byte.
constexpr regfields::Field VDDVR_HWRAIL{0, 0, 5};   // bits 0..4
// Together the three fields cover the whole byte. For 0xA3 they give rail 3 (bits 0 to 4),
// protocol 1 (bits 5 to 6) and enabled 1 (bit 7).
constexpr regfields::Field VDDVR_PROTOCOL{0, 5, 2}; // bits 5..6
constexpr regfields::Field VDDVR_ENABLED{0, 7, 1};  // bit 7

// Seven 4-byte members with no padding, 28 bytes; one record per rail makes 12 * 28 = 336 bytes in
// PPTable_t.
struct VddPowerCalib_t {
    uint32_t vr_type;
    float slope;
    float offset;
    float resistance;
    float efficiency_a;
    float efficiency_b;
    float efficiency_c;
};
static_assert(sizeof(VddPowerCalib_t) == 28);

// The members fill the 1376 bytes without any padding added by the compiler, because each lies on
// its natural alignment; gaps in the table are spelled out as reserved or padding members. Where
// such a name ends in a number, that number is the member's byte offset, as with Padding254 and
// Padding372.
struct PPTable_t {
    uint32_t Version;
    uint32_t FeaturesToRun[2];
    // This limit, the moment limit, the two TDC limits and the hotspot and HBM limits are read
    // back as defaults when a limit request passes 0, so their place and 16-bit width matter
    // outside the printers too.
    uint16_t SocketPowerTrackLimit; // W
    uint16_t SocketPowerTrackLimitTau;
    uint16_t SocketPowerMomentLimit; // W
    uint16_t SocketPowerMomentLimitTau;
    uint16_t SocketPowerLimitReserved[4];
    uint16_t TdcLimitSoc; // A
    uint16_t TdcLimitSocTau;
    uint16_t TdcLimitGfx; // A
    uint16_t TdcLimitGfxTau;
    uint16_t TedgeLimit;
    uint16_t ThotspotLimit;
    uint16_t ThbmLimit;
    uint16_t Tvr_gfxLimit;
    uint16_t Tvr_memLimit;
    uint16_t Tvr_socLimit;
    uint32_t LimitReserved[3];
    uint8_t MemoryOnPackage;
    uint8_t ExternalSensorPresent;
    uint16_t TBoardLimit;
    // The four voltages are raw table units: divide by PPTABLE_VOLTAGE_UNIT, so 3400 means 0.85 V.
    uint16_t MinVoltageGfx;
    uint16_t MinVoltageSoc;
    uint16_t MaxVoltageGfx;
    uint16_t MaxVoltageSoc;
    // Indexed in the order gfx, soc, uclk, fclk, the same order as CurrClock in SmuMetrics_t.
    DpmDescriptor_t DpmDescriptor[PPTABLE_DPM_CLOCKS];
    // The frequency tables differ in length, so each needs its own level constant as the loop
    // bound; 16 + 8 + 4 + 8 + 2 entries of 2 bytes run from offset 168 to 243.
    uint16_t FreqTableGfx[PPTABLE_GFX_DPM_LEVELS]; // MHz
    uint16_t FreqTableSoc[PPTABLE_SOC_DPM_LEVELS];
    uint16_t FreqTableUclk[PPTABLE_UCLK_DPM_LEVELS];
    uint16_t FreqTableFclk[PPTABLE_FCLK_DPM_LEVELS];
    uint16_t FreqTableMp0[PPTABLE_MP0_DPM_LEVELS];
    uint16_t VoltageMp0[PPTABLE_MP0_DPM_LEVELS];
    uint16_t GfxclkFidle;
    uint16_t GfxclkFidle2; // a second gfxclk frequency
    uint16_t CksEnableFreq;
    uint16_t Padding254;
    float CksVoltageOffset_a;
    float CksVoltageOffset_b;
    float CksVoltageOffset_c;
    uint8_t GfxclkSource;
    uint8_t Padding269[3];
    // Two byte arrays of three put the 16-bit LclkFreq at 272 + 3 + 3 = 278, which is even, so no
    // filler is needed before it.
    uint8_t PcieGenSpeed[PPTABLE_PCIE_LEVELS];
    uint8_t PcieLaneCount[PPTABLE_PCIE_LEVELS];
    uint16_t LclkFreq[PPTABLE_PCIE_LEVELS];
    uint16_t EnableTdpm;
    uint16_t TdpmHighHystTemperature;
    uint16_t TdpmLowHystTemperature;
    uint16_t GfxclkFreqHighTempLimit;
    uint16_t FanStopTemp;
    uint16_t FanStartTemp;
    uint16_t FanGainEdge;
    uint16_t FanGainHotspot;
    uint16_t FanGainReserved300;
    uint16_t FanGainVrGfx;
    uint16_t FanGainVrSoc;
    uint16_t FanGainReserved306;
    uint16_t FanGainHbm;
    uint16_t FanPwmMin;
    uint16_t FanAcousticLimitRpm;
    uint16_t FanThrottlingRpm;
    uint16_t FanMaximumRpm;
    uint16_t FanTargetTemperature;
    uint16_t FanTargetGfxclk;
    uint8_t FanZeroRpmEnable;
    uint8_t FanTachEdgePerRev;
    uint8_t Padding324[8];
    uint8_t OverrideAvfsGbGfx;
    uint8_t Padding333[3];
    float qAvfsGbGfx_a;
    float qAvfsGbGfx_b;
    float qAvfsGbGfx_c;
    uint8_t Padding348[12];
    float qStaticVoltageOffsetGfx_a;
    float qStaticVoltageOffsetGfx_b;
    float qStaticVoltageOffsetGfx_c;
    uint8_t Padding372[44];
    uint16_t MaxVoltageStepGfx;
    uint16_t MaxVoltageStepSoc;
    uint8_t Padding420[8];
    // Four groups of the same shape follow, each a flag byte, a percent byte and a 16-bit
    // frequency: 4 bytes apiece from offset 428 to 443.
    uint8_t PllGfxclkSpreadEnabled;
    uint8_t PllGfxclkSpreadPercent;
    uint16_t PllGfxclkSpreadFreq;
    uint8_t UclkSpreadEnabled;
    uint8_t UclkSpreadPercent;
    uint16_t UclkSpreadFreq;
    uint8_t FclkSpreadEnabled;
    uint8_t FclkSpreadPercent;
    uint16_t FclkSpreadFreq;
    uint8_t fllGfxclkSpreadEnabled;
    uint8_t fllGfxclkSpreadPercent;
    uint16_t fllGfxclkSpreadFreq;
    I2cControllerConfig_t I2cControllers[PPTABLE_I2C_CONTROLLERS];
    // One byte per rail, split by the VDDVR_ fields above. Twelve bytes keep the following records
    // on a 4-byte boundary, 956 + 12 = 968.
    uint8_t VddVrHwMapping[PPTABLE_VDD_RAILS];
    VddPowerCalib_t VddPowerCalib[PPTABLE_VDD_RAILS];
    uint32_t BoardReserved[10];
    uint32_t MmbubPadding[8];
};
// The size check alone would miss two changes that cancel out, such as a field added in one place
// and a reserved one removed in another; the offset checks below pin members in between.
static_assert(sizeof(PPTable_t) == PPTABLE_SIZE);
static_assert(offsetof(PPTable_t, SocketPowerTrackLimit) == 12);
static_assert(offsetof(PPTable_t, TdcLimitSoc) == 28);
static_assert(offsetof(PPTable_t, LimitReserved) == 48);
static_assert(offsetof(PPTable_t, MemoryOnPackage) == 60);
static_assert(offsetof(PPTable_t, MinVoltageGfx) == 64);
static_assert(offsetof(PPTable_t, DpmDescriptor) == 72);
static_assert(offsetof(PPTable_t, FreqTableGfx) == 168);
static_assert(offsetof(PPTable_t, FreqTableSoc) == 200);
static_assert(offsetof(PPTable_t, FreqTableUclk) == 216);
static_assert(offsetof(PPTable_t, FreqTableFclk) == 224);
static_assert(offsetof(PPTable_t, FreqTableMp0) == 240);
static_assert(offsetof(PPTable_t, VoltageMp0) == 244);
static_assert(offsetof(PPTable_t, GfxclkFidle) == 248);
static_assert(offsetof(PPTable_t, CksEnableFreq) == 252);
static_assert(offsetof(PPTable_t, CksVoltageOffset_a) == 256);
static_assert(offsetof(PPTable_t, GfxclkSource) == 268);
static_assert(offsetof(PPTable_t, PcieGenSpeed) == 272);
static_assert(offsetof(PPTable_t, PcieLaneCount) == 275);
static_assert(offsetof(PPTable_t, LclkFreq) == 278);
static_assert(offsetof(PPTable_t, EnableTdpm) == 284);
static_assert(offsetof(PPTable_t, FanStopTemp) == 292);
static_assert(offsetof(PPTable_t, FanGainVrGfx) == 302);
static_assert(offsetof(PPTable_t, FanGainHbm) == 308);
static_assert(offsetof(PPTable_t, FanTargetGfxclk) == 320);
static_assert(offsetof(PPTable_t, FanZeroRpmEnable) == 322);
static_assert(offsetof(PPTable_t, FanTachEdgePerRev) == 323);
static_assert(offsetof(PPTable_t, OverrideAvfsGbGfx) == 332);
static_assert(offsetof(PPTable_t, qAvfsGbGfx_a) == 336);
static_assert(offsetof(PPTable_t, qStaticVoltageOffsetGfx_a) == 360);
static_assert(offsetof(PPTable_t, MaxVoltageStepGfx) == 416);
static_assert(offsetof(PPTable_t, PllGfxclkSpreadEnabled) == 428);
static_assert(offsetof(PPTable_t, UclkSpreadEnabled) == 432);
static_assert(offsetof(PPTable_t, FclkSpreadEnabled) == 436);
static_assert(offsetof(PPTable_t, fllGfxclkSpreadFreq) == 442);
static_assert(offsetof(PPTable_t, I2cControllers) == 444);
static_assert(offsetof(PPTable_t, VddVrHwMapping) == 956);
static_assert(offsetof(PPTable_t, VddPowerCalib) == 968);
static_assert(offsetof(PPTable_t, BoardReserved) == 1304);
static_assert(offsetof(PPTable_t, MmbubPadding) == 1344);

// pptable fields read by the firmware request catalogue: the feature mask
// the firmware boots with (u32[2]) and the restore-to-default limits (u16).
constexpr uint32_t PPTABLE_FEATURES_TO_RUN = offsetof(PPTable_t, FeaturesToRun);
// Derived with offsetof so they follow the record; the limit rows in tool_message.cpp carry them
// as the place of the default that a value of 0 restores.
constexpr uint32_t PPTABLE_SOCKET_POWER_TRACK_LIMIT = offsetof(PPTable_t, SocketPowerTrackLimit);
constexpr uint32_t PPTABLE_SOCKET_POWER_MOMENT_LIMIT = offsetof(PPTable_t, SocketPowerMomentLimit);
constexpr uint32_t PPTABLE_TDC_LIMIT_SOC = offsetof(PPTable_t, TdcLimitSoc);
constexpr uint32_t PPTABLE_TDC_LIMIT_GFX = offsetof(PPTable_t, TdcLimitGfx);
constexpr uint32_t PPTABLE_THOTSPOT_LIMIT = offsetof(PPTable_t, ThotspotLimit);
constexpr uint32_t PPTABLE_THBM_LIMIT = offsetof(PPTable_t, ThbmLimit);
// Pins the offsets to literal numbers as well, since the values above would otherwise move
// silently with the struct.
static_assert(PPTABLE_SOCKET_POWER_TRACK_LIMIT == 12 && PPTABLE_SOCKET_POWER_MOMENT_LIMIT == 16 &&
              PPTABLE_TDC_LIMIT_SOC == 28 && PPTABLE_TDC_LIMIT_GFX == 32 && PPTABLE_THOTSPOT_LIMIT == 38 &&
              PPTABLE_THBM_LIMIT == 40 && PPTABLE_FEATURES_TO_RUN == 4);

// ---------------------------------------------------------------------------
// PM status log (table 5): single-precision floats throughout.

// One supply plane's sample: the set voltage, the voltage with its range,
// the current with its range, and the power.
struct PmPlaneStatus_t {
    // All eight members are floats, 32 bytes, so in a run of planes one that follows n others
    // starts 32 * n bytes after the first: Mem0 is at 64 + 2 * 32 = 128.
    float Setting;
    float Voltage;
    float VoltageMax;
    float VoltageMin;
    float Current;
    float CurrentMax;
    float CurrentMin;
    float Power;
};
static_assert(sizeof(PmPlaneStatus_t) == 32);

constexpr int PMSTATUS_DPM_LEVELS = 7;

// Being all floats, the record can be read as 724 / 4 = 181 values, a member's index being its
// offset divided by 4: GfxclkFrequency at 336 is value 84. The bare numbers in the comments beside
// members are byte offsets, not units.
struct PmStatusLog_t {
    float SocketPower; // W; below 1.0 the log holds no valid sample
    float RocPower;
    float TemperatureEdge;
    float TemperatureHotspot;
    float TemperatureHbm;
    float TemperatureVr0;
    float Reserved24;
    // Not adjacent to TemperatureVr0: the word at offset 24 lies between them and is reserved, so
    // the two cannot be walked as an array.
    float TemperatureVr1;
    float Reserved32[4];
    float TempGradientM2EMax;
    float TempGradientM2E;
    float TempGradientM2MMax;
    float TempGradientM2M;
    PmPlaneStatus_t Gfx;  // 64
    PmPlaneStatus_t Soc;  // 96
    PmPlaneStatus_t Mem0; // 128
    PmPlaneStatus_t Mem1; // 160
    float DpmLevelResidency[PMSTATUS_DPM_LEVELS]; // 192
    float Reserved220[29];
    float GfxclkFrequency; // 336
    float SocclkFrequency;
    float UclkFrequency;
    float Mp0clkFrequency;
    float FclkFrequency;
    float Reserved356[4];
    float FanTemperatureTrigger; // 372
    float FanTemperature;
    float FanGfxClkTrigger;
    float FanGfxClk;
    float FanPwm;
    float FanRpmLimit;
    float FanRpm;
    float Reserved400;
    // Five Limit members alternate with their plain counterparts up to offset 443, so a pair takes
    // 8 bytes: ThmHbmLimit is at 404 + 4 * 8 = 436.
    float PptLimit; // 404
    float Ppt;
    float TdcLimit;
    float Tdc;
    float ThmEdgeLimit;
    float ThmEdge;
    float ThmHotspotLimit;
    float ThmHotspot;
    float ThmHbmLimit;
    float ThmHbm;
    float Reserved444[12];
    float GfxDpmLimit; // 492
    float GfxDpm;
    float Fps; // 500
    float GfxBusy;
    float DfBusy;
    // Eight floats, 32 bytes, which places MmhubBusy at 512 + 32 = 544.
    float UmcBusy[8]; // 512
    float MmhubBusy;  // 544
    float AthubBusy;
    float OsssysBusy;
    float HdpBusy;
    float SdmaBusy[2]; // 560
    float ShubBusy;
    float BifBusy;
    float GcmReads; // 576
    float GcmWrites;
    float MmhubReads;
    float MmhubWrites;
    float Reserved592;
    float AthubAccess; // 596
    float CsLReads;
    float CsRReads;
    float CsLWrites;
    float CsRWrites;
    float GcmReadsWrites32B; // 616
    float UlvResidency;
    float UlvEntryCount;
    float Reserved628[6];
    float UclkSwitchingTime; // 652
    float UclkSwitchingTimeMax;
    // Stored as a float like the rest; single precision holds every whole number exactly only up
    // to 16777216.
    float SmuVersion; // 660
    float SmuBusyPercent;
    float SmuBusyPercentMax;
    float MaxJobsInQueue; // 672
    // Tail filler up to the table size: 676 + 12 * 4 = 724.
    float Reserved676[12];
};
static_assert(sizeof(PmStatusLog_t) == PMSTATUSLOG_SIZE);
static_assert(offsetof(PmStatusLog_t, TemperatureVr1) == 28);
static_assert(offsetof(PmStatusLog_t, TempGradientM2EMax) == 48);
static_assert(offsetof(PmStatusLog_t, Gfx) == 64 && offsetof(PmStatusLog_t, Mem1) == 160);
static_assert(offsetof(PmStatusLog_t, DpmLevelResidency) == 192);
static_assert(offsetof(PmStatusLog_t, GfxclkFrequency) == 336);
static_assert(offsetof(PmStatusLog_t, FclkFrequency) == 352);
static_assert(offsetof(PmStatusLog_t, FanTemperatureTrigger) == 372);
static_assert(offsetof(PmStatusLog_t, FanRpm) == 396);
static_assert(offsetof(PmStatusLog_t, PptLimit) == 404);
static_assert(offsetof(PmStatusLog_t, ThmHbm) == 440);
static_assert(offsetof(PmStatusLog_t, GfxDpmLimit) == 492);
static_assert(offsetof(PmStatusLog_t, Fps) == 500);
static_assert(offsetof(PmStatusLog_t, UmcBusy) == 512);
static_assert(offsetof(PmStatusLog_t, MmhubBusy) == 544);
static_assert(offsetof(PmStatusLog_t, SdmaBusy) == 560);
static_assert(offsetof(PmStatusLog_t, GcmReads) == 576);
static_assert(offsetof(PmStatusLog_t, AthubAccess) == 596);
static_assert(offsetof(PmStatusLog_t, CsRWrites) == 612);
static_assert(offsetof(PmStatusLog_t, GcmReadsWrites32B) == 616);
static_assert(offsetof(PmStatusLog_t, UlvEntryCount) == 624);
static_assert(offsetof(PmStatusLog_t, UclkSwitchingTime) == 652);
static_assert(offsetof(PmStatusLog_t, SmuVersion) == 660);
static_assert(offsetof(PmStatusLog_t, MaxJobsInQueue) == 672);

// ---------------------------------------------------------------------------
// SMU metrics (table 6).

struct SmuMetrics_t {
    // The order matches ppclk_names in tool_message.cpp, so a clock id used there also indexes
    // this array.
    uint16_t CurrClock[4]; // GFXCLK, SOCCLK, UCLK, FCLK
    uint16_t AverageGfxclkFrequency;
    uint16_t AverageSocclkFrequency;
    uint16_t AverageUclkFrequency;
    uint16_t AverageGfxActivity;
    uint16_t AverageUclkActivity;
    uint16_t Padding18[3];
    uint16_t CurrSocketPower;
    uint16_t TemperatureEdge;
    uint16_t TemperatureHotspot;
    uint16_t TemperatureHBM;
    uint16_t TemperatureVrGfx;
    uint16_t TemperatureVrSoc;
    uint16_t TemperatureVrMem0;
    uint16_t TemperatureVrMem1;
    uint16_t TemperatureBoard;
    uint16_t TemperatureCore;
    // The 22 halfwords before it end at 44, a multiple of 4, so this word needs no filler.
    uint32_t ThrottlerStatus;
    uint32_t Padding48;
    uint32_t MmHubPadding[7];
};
static_assert(sizeof(SmuMetrics_t) == SMU_METRICS_SIZE);
static_assert(offsetof(SmuMetrics_t, CurrSocketPower) == 24);
static_assert(offsetof(SmuMetrics_t, TemperatureCore) == 42);
static_assert(offsetof(SmuMetrics_t, ThrottlerStatus) == 44);
static_assert(offsetof(SmuMetrics_t, MmHubPadding) == 52);

// ---------------------------------------------------------------------------
// Monitor table (table 10): a stream of 192-byte records. The 64-bit fields
// lie on 4-byte boundaries, hence the packing.

#pragma pack(push, 4)
struct MonitorRecord_t {
    // With default alignment systime would move from 12 to 16 on a platform that aligns 64-bit
    // integers to 8 bytes, shifting everything after it; packing to 4 keeps the stream's offsets
    // and the 192-byte record size. Code should reach systime and seqId through the record, since
    // a plain pointer to them may not be aligned to 8.
    uint8_t Reserved0[12];
    int64_t systime; // seconds since the epoch
    int64_t seqId;
    uint32_t Reserved28;
    // Members that share a declaration lie in the order written, so C_gfx, C_soc, C_mem0 and
    // C_mem1 are at 32, 36, 40 and 44.
    float C_gfx, C_soc, C_mem0, C_mem1;
    float Vset_gfx, Vset_soc;
    float V_gfx, V_soc, V_mem0, V_mem1;
    float T_hot, T_hbm, T_avg, T_edge;
    uint8_t Reserved88[16];
    float F_gfx, Ftarge_gfx, Ftarge_soc;
    float gcbusy;
    int32_t cu_num;
    int32_t user_event;
    uint8_t cks_lock;
    uint8_t dd_lock;
    uint8_t Reserved130[2];
    float gfx_vco, gfx_dfs1_div;
    float socketpower, cardpower;
    uint8_t Reserved148[44];
};
#pragma pack(pop)
// The record size is also the stride of the stream: record n, counted from 0, starts at 192 * n.
static_assert(sizeof(MonitorRecord_t) == MONITOR_RECORD_SIZE);
static_assert(offsetof(MonitorRecord_t, systime) == 12);
static_assert(offsetof(MonitorRecord_t, seqId) == 20);
static_assert(offsetof(MonitorRecord_t, C_gfx) == 32);
static_assert(offsetof(MonitorRecord_t, Vset_gfx) == 48);
static_assert(offsetof(MonitorRecord_t, V_gfx) == 56);
static_assert(offsetof(MonitorRecord_t, T_hot) == 72 && offsetof(MonitorRecord_t, T_edge) == 84);
static_assert(offsetof(MonitorRecord_t, F_gfx) == 104);
static_assert(offsetof(MonitorRecord_t, gcbusy) == 116);
static_assert(offsetof(MonitorRecord_t, cu_num) == 120 && offsetof(MonitorRecord_t, user_event) == 124);
static_assert(offsetof(MonitorRecord_t, cks_lock) == 128 && offsetof(MonitorRecord_t, dd_lock) == 129);
static_assert(offsetof(MonitorRecord_t, gfx_vco) == 132);
static_assert(offsetof(MonitorRecord_t, socketpower) == 140 && offsetof(MonitorRecord_t, cardpower) == 144);
