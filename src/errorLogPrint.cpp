#include "commands.h"

int errlog_handler(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return cmd_not_built("errlog");
}
