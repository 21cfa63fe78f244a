/*
 * Turns the -d or -E choice in a cmd_device into an index and opens that device through smn, a
 * successful cmd_open_device being paired with a later cmd_close_device.
 */
#include "cmd_prelude.h"

#include <cstdio>

#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "smn/smn.h"

const char *const CMD_OPEN_REPORT = "[ERROR]:[VORN %d] cannot open the device\n";
const char *const CMD_OPEN_FUSES = "[ERROR]:[VORN %d] cannot open the device to read its fuses\n";

bool cmd_parse_device(const char *text, cmd_device *d, int base)
{
    return parse_device_index(text, base, &d->index);
}

void cmd_set_device_or_zero(int64_t index, cmd_device *d)
{
    if (index > 8 || index < 0) {
        printf("Vorn id exceed 0 - %d scope, use vorn 0 instead.", 8);
        index = 0;
    }
    d->index = (int)index;
}

int cmd_resolve_device(cmd_device *d)
{
    if (d->pcie) {
        int index = smn_resolve_pcieenum(d->pcie);
        if (index < 0)
            return -1;
        // Written back so that the open and its error text use the device found through -E,
        // whatever -d said.
        d->index = index;
    }
    return d->index;
}

int cmd_open_device(cmd_device *d, const char *open_error)
{
    if (cmd_resolve_device(d) < 0)
        return -1;
    if (smn_open(d->index) < 0) {
        // A null format, CMD_OPEN_SILENT, keeps the failure quiet.
        if (open_error)
            smu_printf(SMU_ERROR, 0, open_error, d->index);
        return -1;
    }
    return d->index;
}

void cmd_close_device(int index)
{
    smn_close(index);
}
