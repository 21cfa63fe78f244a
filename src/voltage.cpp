#include "commands.h"

int voltage_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("voltage");
}
