#include "commands.h"

int sn_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("sid");
}
