// Entry points of the subcommands, one file each.
#pragma once
#include <cstdint>
#include <vector>

int frequency_handler(int argc, char **argv);
int voltage_handler(int argc, char **argv);
int sn_handler(int argc, char **argv);
int monitor_handler(int argc, char **argv);
int i2c_handler(int argc, char **argv);
int psm_handler(int argc, char **argv);
int fuse_handler(int argc, char **argv);
int gpio_handler(int argc, char **argv);
int thermo_handler(int argc, char **argv);
int message_handler(int argc, char **argv);
int smn_handler(int argc, char **argv);
int fan_handler(int argc, char **argv);
int ctf_handler(int argc, char **argv);
int table_handler(int argc, char **argv);
int errlog_handler(int argc, char **argv);
int tool_handler(int argc, char **argv);

// The commands' option-list parsers (outside text; fuzzed on their own).
// msg -a: up to four hexadecimal words, comma-separated.
bool msg_parse_args(const char *text, uint32_t args[4], uint32_t *count);
// i2c -D: a hexadecimal byte count, then the 32-bit words holding the bytes.
bool i2c_parse_data(const char *text, std::vector<uint8_t> *bytes, uint64_t *count);

// Handler of a command whose modules are not part of this build.
int cmd_not_built(const char *name);

struct cmd_handler {
    const char *name;
    const char *desc;
    int (*handler)(int argc, char **argv);
};
extern const struct cmd_handler mHandlers[];
extern const int mHandlerCount;

void usage(int argc, char **argv);
void version(void);
int kestrel_main(int argc, char **argv);
