// The commands whose option tables are exported (CMD_EXPORT_OPTIONS in each).
#include "cmd_options.h"

#include <string.h>

extern const cmd_option_table cmd_options_smn, cmd_options_msg, cmd_options_sid, cmd_options_fuse,
    cmd_options_tool, cmd_options_table, cmd_options_fan, cmd_options_thermo, cmd_options_frequency,
    cmd_options_voltage, cmd_options_gpio, cmd_options_i2c, cmd_options_errlog, cmd_options_ctf, cmd_options_psmlogger,
    cmd_options_monitor;

static const cmd_option_table end = {nullptr, nullptr};
// The order does not matter to a lookup, but the end record has to stay last: find and any other
// walker stop at its null command. A table left out here is unknown to the functions below.
const cmd_option_table *const cmd_option_tables[] = {
    &cmd_options_smn,   &cmd_options_msg,  &cmd_options_sid,    &cmd_options_fuse,      &cmd_options_tool,
    &cmd_options_table, &cmd_options_fan,  &cmd_options_thermo, &cmd_options_frequency, &cmd_options_voltage,
    &cmd_options_gpio,  &cmd_options_i2c,  &cmd_options_errlog, &cmd_options_ctf,       &cmd_options_psmlogger,
    &cmd_options_monitor, &end,
};

// Compares exact names one by one and returns the exported table itself, or null for an unknown
// name, which the callers turn into null or an empty list.
static const cmd_option_table *find(const char *command)
{
    for (const cmd_option_table *const *t = cmd_option_tables; (*t)->command; t++)
        if (strcmp((*t)->command, command) == 0)
            return *t;
    return nullptr;
}

const struct option *cmd_options(const char *command)
{
    const cmd_option_table *t = find(command);
    return t ? t->options : nullptr;
}

const char *cmd_short_options(const char *command)
{
    const cmd_option_table *t = find(command);
    return t ? t->short_options : nullptr;
}

std::vector<cmd_word> cmd_words(const char *command)
{
    std::vector<cmd_word> out;
    const cmd_option_table *t = find(command);
    if (!t)
        return out;
    for (const struct option *o = t->options; o && o->name; o++)
        out.push_back({std::string("--") + o->name, o->has_arg});
    // "x" no value, "x:" a value, "x::" an optional (attached) value.
    for (const char *s = t->short_options ? t->short_options : ""; *s; s++) {
        if (*s == ':' || *s == '+' || *s == '-')
            continue;
        // A colon belongs to the letter before it: in "d:vt" the d is followed by one colon and
        // requires a value, while v and t take none. s[2] is read only when s[1] is a colon, so
        // the test stays inside the terminated string.
        int has_arg = s[1] != ':' ? no_argument : s[2] == ':' ? optional_argument : required_argument;
        out.push_back({std::string("-") + *s, has_arg});
    }
    return out;
}
