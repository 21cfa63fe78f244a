#include "commands.h"

int table_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("table");
}
