// Levelled diagnostic printer.
#pragma once
#include <cstdint>

#ifndef KESTREL_SRC
#define KESTREL_SRC "unknown"
#endif

enum smu_level : uint32_t {
    SMU_CRITICAL = 0,
    SMU_ERROR = 1,
    SMU_WARN = 2,
    SMU_RESULT = 3,
    SMU_INFO = 4,
    SMU_VERBOSE = 5,
    SMU_DEBUG = 6,
};

// Debug module bits (second argument of smu_printf at level 6).
enum smu_module : uint32_t {
    DBG_SMN = 0x1,
    DBG_CLOCK = 0x2,
    DBG_SVI = 0x4,
    DBG_SMBUS = 0x8,
    DBG_THERMAL = 0x10,
    DBG_MSG = 0x20,
    DBG_DISCOVERY = 0x80,
    DBG_BOARD = 0x100,
    DBG_PID = 0x400,
};

extern int pr_level_limit;
extern uint32_t pr_dbg_module_mask;
extern int pr_quiet_mode;

int smu_printf(uint32_t level, uint32_t module_mask, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void smu_pr_env_init(void);
int smu_pr_quiet_mode_enable(int flag);
int smu_pr_level_debug(uint32_t module_mask);
int smu_pr_level_versbose(void);
// Forget the configuration read from the environment (tests and embedders).
void smu_pr_reset(void);

// A level-6 line with the source path, line and function of the caller. The
// test comes first, so that a line nobody asked for costs no formatting call
// (register accesses carry two).
#define SMU_DEBUG(mask, fmt, ...)                                                                                  \
    (smu_pr_level_debug(mask) ? smu_printf(SMU_DEBUG, (mask), "[DEBUG:%s +%d:%s]: " fmt, KESTREL_SRC, __LINE__, \
                                           __func__, ##__VA_ARGS__)                                             \
                              : 0)
