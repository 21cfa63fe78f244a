#include "commands.h"

int thermo_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("thermo");
}
