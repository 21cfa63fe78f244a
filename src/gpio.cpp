#include "commands.h"

int gpio_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("gpio");
}
