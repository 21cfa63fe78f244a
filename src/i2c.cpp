#include "commands.h"

int i2c_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("i2c");
}
