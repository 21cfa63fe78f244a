/*
 * Turns the first command-line word into a call through one table of names, descriptions and
 * handlers. The help text is printed from the same table, so a new row becomes callable and listed
 * at once. Root is checked first, then -h and -v, then the table is searched in order and the
 * handler's result is returned unchanged.
 */
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "commands.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/version.h"

const struct cmd_handler mHandlers[] = {
    {"frequency", "frequency function", frequency_handler},
    {"voltage", "voltage function", voltage_handler},
    {"sid", "sid function", sn_handler},
    {"monitor", "monitor function", monitor_handler},
    {"i2c", "i2c function", i2c_handler},
    {"psmlogger", "psmlogger function", psm_handler},
    {"fuse", "fuse function", fuse_handler},
    {"gpio", "gpio function", gpio_handler},
    {"thermo", "thermo function", thermo_handler},
    {"msg", "message function", message_handler},
    {"smn", "smn function", smn_handler},
    {"fan", "fan function", fan_handler},
    {"ctf", "ctf function", ctf_handler},
    {"table", "table function", table_handler},
    {"errlog", "error log function", errlog_handler},
    {"tool", "pmfw tool", tool_handler},
};
// Follows the size of the table, so a new row needs no change here.
const int mHandlerCount = sizeof(mHandlers) / sizeof(mHandlers[0]);

void version(void)
{
    printf("Version %d.%s.%x\n", 0, KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
}

void usage(int argc, char **argv)
{
    (void)argc;
    version();
    printf("%s:HELP\n", argv[0]);
    printf("\t-h\tshow this message\n");
    printf("\t-v\tshow version\n");
    printf("\t\t<cmd> [cmd_args]  execute cmd with cmd_args\n");
    printf("\n");
    printf("Available commands:\n");
    for (int i = 0; i < mHandlerCount; i++)
        printf("\t%-10s%s\n", mHandlers[i].name, mHandlers[i].desc);
    printf("\n");
}

int cmd_not_built(const char *name)
{
    fprintf(stderr, "[ERROR]:%s: not available in this build\n", name);
    return -1;
}

int kestrel_main(int argc, char **argv)
{
    // Comes before the option tests, so -h and -v are refused too unless the real user id is 0.
    if (getuid() != 0) {
        printf("Application requires administrative privileges.\n");
        return -1;
    }
    if (argc < 2) {
        usage(argc, argv);
        return -1;
    }
    if (strcmp(argv[1], "-h") == 0) {
        usage(argc, argv);
        return -1;
    }
    if (strcmp(argv[1], "-v") == 0) {
        version();
        return -1;
    }
    // The handler gets its own name as argv[0], the place getopt skips: "kestrel thermo -f 2"
    // arrives as argc 3 with "thermo", "-f" and "2".
    for (int i = 0; i < mHandlerCount; i++)
        if (strcmp(argv[1], mHandlers[i].name) == 0)
            return mHandlers[i].handler(argc - 1, argv + 1);
    // An unknown command is a failure, as "-h" is.
    usage(argc, argv);
    return -1;
}
