/*
 * Runs the command and returns its result's low byte as exit status: -1 becomes 255.
 */
#include <cstdio>

#include "commands.h"

int main(int argc, char **argv)
{
    int r = kestrel_main(argc, argv);
    fflush(stdout);
    return r & 0xff;
}
