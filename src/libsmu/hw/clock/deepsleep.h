// DFS deep sleep: the divider exponent, hysteresis and permission, the post
// divider, stop and gate, the sideband signals of the hubs and the fabric,
// and the enable/disable sequence of each clock that has one.
#pragma once
#include <cstdint>

// Sideband types.
enum ds_sideband : uint32_t {
    DS_SIDEBAND_LCLK = 0,
    DS_SIDEBAND_MMHUB = 2,
    DS_SIDEBAND_SYSHUB = 3,
    DS_SIDEBAND_MP0 = 4,
    DS_SIDEBAND_5 = 5,
    DS_SIDEBAND_GFX = 6,
    DS_SIDEBAND_FCSTATE = 7,
};

// The largest exponent deep sleep is given (divide by 32).
constexpr uint32_t DS_DIVIDER_MAX = 5;

int get_deepsleep_allowed(int dev, uint32_t id);
void set_deepsleep_allow(int dev, uint32_t id, uint32_t value);
void set_deepsleep_entry_hysteresis(int dev, uint32_t id, float us);
void set_deepsleep_divider(int dev, uint32_t id, uint32_t k);
uint32_t get_current_deepsleep_divider(int dev, uint32_t id);
uint32_t calculate_maximum_deepsleep_divider(int dev, uint32_t id, uint32_t did, uint32_t fbmult);
uint32_t get_maximun_deepsleep_divider(int dev, uint32_t id);
float update_deepsleep_minfreq(uint32_t id, float min_ghz);
void direct_set_deepsleep_divid(int dev, uint32_t id, uint32_t k);
void update_deepsleep_divid(int dev, uint32_t id);
void set_deepsleep_divid(int dev, uint32_t id, uint32_t did, uint32_t fbmult);
void set_deepsleep_ramping_disable(int dev, uint32_t id, int flag);
void direct_set_postdiv_divid(int dev, uint32_t id, uint32_t div);
void clock_stop_dfsclk(int dev, uint32_t id, int flag);
void clock_gate_dfsclk(int dev, uint32_t id, int flag);

int enable_deepsleep_sideband(int dev, uint32_t id, uint32_t type);
int disable_deepsleep_sideband(int dev, uint32_t id, uint32_t type);

int enable_gfxclk_deepsleep(int dev);
int enable_socclk_deepsleep(int dev);
int enable_fclk_deepsleep(int dev);
int enable_mp0clk_deepsleep(int dev);
int enable_lclk_deepsleep(int dev, float min_ghz);
int disable_gfxclk_deepsleep(int dev);
int disable_socclk_deepsleep(int dev);
int disable_fclk_deepsleep(int dev);
int disable_mp0clk_deepsleep(int dev);
int disable_lclk_deepsleep(int dev);
void enable_deep_sleep(int dev, uint32_t id, bool on, float min_ghz);

int force_mmhub_deepsleep(int dev, bool on);
int force_syshub_deepsleep(int dev, bool on);
