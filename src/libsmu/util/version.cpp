/*
 * Prints a command's version together with the build string and number.
 */
#include "libsmu/util/version.h"

#include <cstdio>

void print_cmd_version(int major, int minor, int patch)
{
    printf("Version %d.%d.%d(%s-%x)\n", major, minor, patch, KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
}
