// The emulated sysfs tree: PCI device directories with their attributes,
// resource0 (sparse frame-buffer file) and resource5 (aperture socket), the
// bus/pci/devices links and the DRM card nodes of the kernel driver.
#include "sysfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

// Creates each parent in turn, then the full path, so a/b makes a and then a/b. A name that
// already exists counts as success.
static bool mkdirs(const std::string &path, std::string *err)
{
    std::string cur;
    for (size_t i = 0; i <= path.size(); i++) {
        // The i > 0 test skips a leading slash, which would otherwise hand mkdir an empty path.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            cur = path.substr(0, i);
            if (mkdir(cur.c_str(), 0755) < 0 && errno != EEXIST) {
                *err = "mkdir " + cur + ": " + strerror(errno);
                return false;
            }
        }
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text, std::string *err)
{
    FILE *f = fopen(path.c_str(), "we");
    if (!f || fputs(text.c_str(), f) < 0 || fclose(f) != 0) {
        *err = "write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Returns at most the first 255 bytes, cut at any NUL byte. A file that cannot be opened gives an
// empty string, the same result as an empty file.
std::string read_text(const std::string &path)
{
    char buf[256];
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return "";
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = 0;
    return buf;
}

int listen_unix(const std::string &path, std::string *err)
{
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // Rejecting an equal length keeps one byte for the terminating NUL, so the strcpy below fits.
    if (path.size() >= sizeof(sa.sun_path)) {
        *err = "socket path too long: " + path;
        return -1;
    }
    strcpy(sa.sun_path, path.c_str());
    // bind fails when the path already exists, so a socket file left by an earlier run has to go
    // first.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0 || listen(fd, 64) < 0) {
        *err = "listen " + path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

static char hexdigit(unsigned v)
{
    return "0123456789abcdef"[v & 15];
}

// Fills the digits from the right and drops those beyond width: hex(0x1a, 4) gives 001a.
static std::string hex(unsigned v, int width)
{
    std::string s(width, '0');
    for (int i = width - 1; i >= 0; i--, v >>= 4)
        s[(size_t)i] = hexdigit(v);
    return s;
}

// Fills in the derived fields of each entry as it goes. The links and the directories standing in
// for unreadable attributes must not exist yet, so root has to be a fresh tree. A failure returns
// at once and leaves what was built so far, including sockets already open in listen_fd, to the
// caller.
bool build_tree(const std::string &root, const Options &o, std::vector<PciEntry> &entries, std::string *err)
{
    std::string devices = root + "/bus/pci/devices";
    std::string pciroot = root + "/devices/pci0000:00";
    if (!mkdirs(devices, err) || !mkdirs(pciroot, err) || !mkdirs(root + "/class/drm", err) ||
        !mkdirs(root + "/bus/pci/drivers", err))
        return false;

    for (auto &e : entries) {
        // Domain 0, bus 3, slot 0, function 0 gives 0000:03:00.0.
        e.busid = hex(e.domain, 4) + ":" + hex(e.bus, 2) + ":" + hex(e.slot, 2) + "." + std::to_string(e.func);
        e.dir = pciroot + "/" + e.busid;
        if (!mkdirs(e.dir, err))
            return false;
        struct Attr {
            const char *name;
            std::string value;
        } attrs[] = {
            {"vendor", "0x" + hex(e.vendor, 4) + "\n"},
            {"device", "0x" + hex(e.device_id, 4) + "\n"},
            {"class", e.is_accel ? "0x120000\n" : "0x060000\n"},
            {"enable", e.enabled ? "1\n" : "0\n"},
        };
        for (auto &a : attrs) {
            std::string path = e.dir + "/" + a.name;
            bool bad = false;
            for (auto &u : e.unreadable)
                bad |= u == a.name;
            if (bad) {
                // Root reads any file; a directory in its place cannot be read.
                if (mkdir(path.c_str(), 0755) < 0) {
                    *err = "mkdir " + path + ": " + strerror(errno);
                    return false;
                }
            } else if (!write_text(path, a.value, err)) {
                return false;
            }
        }
        if (e.is_accel) {
            e.resource0 = e.dir + "/resource0";
            int fd = open(e.resource0.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // ftruncate sets the size without writing data, so the whole file reads as zeros
            // however large it is.
            if (fd < 0 || ftruncate(fd, (off_t)o.resource0_size) < 0) {
                *err = "resource0: " + std::string(strerror(errno));
                if (fd >= 0)
                    close(fd);
                return false;
            }
            close(fd);
            e.listen_fd = listen_unix(e.dir + "/resource5", err);
            if (e.listen_fd < 0)
                return false;
        }
        std::string link = devices + "/" + e.busid;
        // The target is resolved from bus/pci/devices, three levels below root, so it does not
        // depend on where root lies.
        if (symlink(("../../../devices/pci0000:00/" + e.busid).c_str(), link.c_str()) < 0) {
            *err = "symlink " + link + ": " + strerror(errno);
            return false;
        }
    }
    // These become plain directories among the links, with no attribute files inside.
    for (auto &name : o.bad_entries)
        if (!mkdirs(devices + "/" + name, err))
            return false;
    return true;
}

// Call it after build_tree, which sets dir and busid and creates class/drm for the second link.
bool add_drm_card(const std::string &root, const PciEntry &e, int card, std::string *err)
{
    std::string node = "card" + std::to_string(card);
    std::string dir = e.dir + "/drm/" + node;
    if (!mkdirs(dir, err))
        return false;
    // Two levels up from drm/cardN is the PCI device directory.
    if (symlink("../..", (dir + "/device").c_str()) < 0 ||
        symlink(("../../devices/pci0000:00/" + e.busid + "/drm/" + node).c_str(),
                (root + "/class/drm/" + node).c_str()) < 0) {
        *err = "drm link: " + std::string(strerror(errno));
        return false;
    }
    return true;
}

// A nonzero result stops the nftw walk; an entry that has already vanished does not.
static int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path) < 0 && errno != ENOENT ? -1 : 0;
}

void remove_tree(const std::string &root)
{
    // FTW_DEPTH visits contents before their directory, which remove needs to find empty. FTW_PHYS
    // removes links themselves instead of following them, as the device links lead back up the
    // tree.
    if (!root.empty())
        nftw(root.c_str(), rm_entry, 32, FTW_DEPTH | FTW_PHYS);
}

} // namespace sim
