/*
 * Filters diagnostic lines by level, module mask and quiet mode before printing them. The settings
 * are globals, filled from the environment on the first query or print unless a level was set
 * beforehand. A limit of -1 means unset, and then levels up to SMU_RESULT are printed.
 */
#include "libsmu/util/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int pr_level_limit = -1;
uint32_t pr_dbg_module_mask = 0;
int pr_quiet_mode = 0;
// Set once the environment has been read, so that a process without the
// variables does not search its environment again on every register access.
static bool pr_env_read = false;

void smu_pr_env_init(void)
{
    // A level set by the program wins: the environment's mask is then not read either.
    if (pr_env_read || pr_level_limit != -1)
        return;
    pr_env_read = true;
    const char *mask = getenv("QZVORNTOOL_DEBUG_MASK");
    const char *level = getenv("QZVORNTOOL_DEBUG_LEVEL");
    if (mask)
        pr_dbg_module_mask = (uint32_t)strtoul(mask, nullptr, 0);
    if (level)
        pr_level_limit = (int)strtoul(level, nullptr, 0);
}

void smu_pr_reset(void)
{
    pr_level_limit = -1;
    pr_dbg_module_mask = 0;
    pr_quiet_mode = 0;
    pr_env_read = false;
}

int smu_pr_quiet_mode_enable(int flag)
{
    // The old flag is returned so that a caller can restore it afterwards.
    int old = pr_quiet_mode;
    pr_quiet_mode = flag != 0;
    return old;
}

int smu_pr_level_debug(uint32_t module_mask)
{
    smu_pr_env_init();
    return pr_level_limit > 5 && (module_mask & pr_dbg_module_mask) != 0;
}

int smu_pr_level_versbose(void)
{
    smu_pr_env_init();
    return pr_level_limit > 4;
}

int smu_printf(uint32_t level, uint32_t module_mask, const char *fmt, ...)
{
    smu_pr_env_init();
    // The -1 test comes first because -1 cast to unsigned would exceed every level and let all
    // lines through.
    if (pr_level_limit != -1 && level > (uint32_t)pr_level_limit)
        return 0;
    if (pr_level_limit == -1 && level > SMU_RESULT)
        return 0;
    // Quiet mode drops errors as well, unless the limit is 6 or more.
    if (pr_quiet_mode && pr_level_limit <= 5)
        return 0;
    if (level == SMU_DEBUG && (module_mask & pr_dbg_module_mask) == 0)
        return 0;

    FILE *out = level <= SMU_WARN ? stderr : stdout;
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(out, fmt, ap);
    va_end(ap);
    if (level == SMU_CRITICAL) {
        fflush(stdout);
        exit(-1);
    }
    return n;
}
