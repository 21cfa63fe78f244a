#include "commands.h"

int ctf_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("ctf");
}
