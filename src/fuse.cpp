#include "commands.h"

int fuse_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("fuse");
}
