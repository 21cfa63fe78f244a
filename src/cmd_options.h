// The option table of each command, reachable from outside the command, so
// that whatever walks every option a command takes (the bad-input sweep of
// the tests) reads the table getopt_long itself reads and cannot miss one.
#pragma once
#include <getopt.h>

#include <string>
#include <vector>

struct cmd_option_table {
    const char *command; // as typed after "kestrel"
    const struct option *options;
    const char *short_options = nullptr; // the getopt_long short string
};

// Put in the command's file, after its long_options table, with the short
// option string the command passes to getopt_long.
#define CMD_EXPORT_OPTIONS(id, name, table, short_string)                                                         \
    extern const cmd_option_table cmd_options_##id;                                                               \
    const cmd_option_table cmd_options_##id = {name, table, short_string}

// The options of a command by name (ended by a zero record), or nullptr.
const struct option *cmd_options(const char *command);
// The short option string of a command by name, or nullptr.
const char *cmd_short_options(const char *command);

// One word a command takes on its command line ("--clock", "-c") and
// whether it takes a value (no_argument, required_argument,
// optional_argument): every long option, then every short option of the
// short string once, with the value as the short string declares it.
struct cmd_word {
    std::string word;
    int has_arg;
};
std::vector<cmd_word> cmd_words(const char *command);

// Every exported table, ended by a record whose command is nullptr.
extern const cmd_option_table *const cmd_option_tables[];
