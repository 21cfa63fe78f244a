#include "commands.h"

int tool_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("tool");
}
