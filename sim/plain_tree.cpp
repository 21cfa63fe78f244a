/*
 * Makes a directory chain with attribute files in the form of a sysfs PCI device, stopping at the
 * first failure and leaving what was made.
 */
#include "plain_tree.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "smn/smn.h"
#include "smn/smn_regs.h"

namespace sim {

static bool put(const std::string &path, const char *text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = fputs(text, f) >= 0;
    // Closing comes first so that it happens even after a failed write.
    return fclose(f) == 0 && ok;
}

bool make_plain_tree(const std::string &root)
{
    std::string dir = root;
    // Each part extends dir; a directory that already exists counts as a failure.
    for (const char *part : {"/bus", "/pci", "/devices", "/0000:07:00.0"})
        if (mkdir((dir += part).c_str(), 0755) < 0)
            return false;
    char vendor[16];
    snprintf(vendor, sizeof(vendor), "0x%04x\n", VORN_MAKER_VENDOR_ID);
    if (!put(dir + "/vendor", vendor) || !put(dir + "/device", "0x6410\n") || !put(dir + "/class", "0x120000\n") ||
        !put(dir + "/enable", "1\n"))
        return false;
    int fd = open((dir + "/resource5").c_str(), O_RDWR | O_CREAT, 0600);
    bool ok = fd >= 0 && ftruncate(fd, VORN_APERTURE_SIZE) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

} // namespace sim
