// The option table of each command, reachable from outside the command, so
// that whatever walks every option a command takes (the bad-input sweep of
// the tests) reads the table getopt_long itself reads and cannot miss one.
#pragma once
#include <getopt.h>

struct cmd_option_table {
    const char *command; // as typed after "kestrel"
    const struct option *options;
};

// Put in the command's file, after its long_options table.
#define CMD_EXPORT_OPTIONS(id, name, table)                                                                       \
    extern const cmd_option_table cmd_options_##id;                                                               \
    const cmd_option_table cmd_options_##id = {name, table}

// The options of a command by name (ended by a zero record), or nullptr.
const struct option *cmd_options(const char *command);
// Every exported table, ended by a record whose command is nullptr.
extern const cmd_option_table *const cmd_option_tables[];
