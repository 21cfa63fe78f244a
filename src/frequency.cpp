#include "commands.h"

int frequency_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("frequency");
}
