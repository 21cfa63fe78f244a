// Build identity printed in every version banner.
#pragma once

#define KESTREL_BUILD_STRING "3.0.0.7ab8f1"
#define KESTREL_BUILD_NUMBER 0x53d2dd

// "Version %d.%d.%d(%s-%x)\n" with the command's version and the build identity.
void print_cmd_version(int major, int minor, int patch);
