// The commands whose option tables are exported (CMD_EXPORT_OPTIONS in each).
#include "cmd_options.h"

#include <string.h>

extern const cmd_option_table cmd_options_smn, cmd_options_msg, cmd_options_sid, cmd_options_fuse,
    cmd_options_tool, cmd_options_table, cmd_options_fan, cmd_options_thermo, cmd_options_frequency,
    cmd_options_voltage, cmd_options_gpio, cmd_options_i2c, cmd_options_errlog, cmd_options_ctf, cmd_options_psmlogger,
    cmd_options_monitor;

static const cmd_option_table end = {nullptr, nullptr};
const cmd_option_table *const cmd_option_tables[] = {
    &cmd_options_smn,   &cmd_options_msg,  &cmd_options_sid,    &cmd_options_fuse,      &cmd_options_tool,
    &cmd_options_table, &cmd_options_fan,  &cmd_options_thermo, &cmd_options_frequency, &cmd_options_voltage,
    &cmd_options_gpio,  &cmd_options_i2c,  &cmd_options_errlog, &cmd_options_ctf,       &cmd_options_psmlogger,
    &cmd_options_monitor, &end,
};

const struct option *cmd_options(const char *command)
{
    for (const cmd_option_table *const *t = cmd_option_tables; (*t)->command; t++)
        if (strcmp((*t)->command, command) == 0)
            return (*t)->options;
    return nullptr;
}
