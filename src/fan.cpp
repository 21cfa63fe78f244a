#include "commands.h"

int fan_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("fan");
}
