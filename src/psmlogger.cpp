#include "commands.h"

int psm_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("psmlogger");
}
