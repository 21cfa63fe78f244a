#include "commands.h"

int monitor_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("monitor");
}
