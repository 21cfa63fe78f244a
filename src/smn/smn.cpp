/*
 * Finds the supported PCI devices through sysfs and gives access to their registers by an
 * index/data register pair in the aperture. One scan fills a shared table, and the device index
 * used throughout is a position in that table sorted by bus number. Opens are counted per device:
 * the first maps the aperture and creates the lock, the last undoes both. Every register access
 * takes its own reference, so it works without an earlier open, but a caller that holds one spares
 * the repeated mapping. The last functions match table positions to the graphics driver's card
 * nodes.
 */
#include "smn/smn.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libsmu/util/debug.h"
#include "smn/aperture.h"
#include "smn/smn_regs.h"
#include "smn/smnlock.h"

#define MAKER VORN_MAKER_VENDOR_ID
// A device is supported only if vendor and device number match within one entry.
const struct support_device support_devices[27] = {
    {0x1002, 0x66a0}, {0x1002, 0x66a1}, {MAKER, 0x51b7}, {MAKER, 0x52b7}, {MAKER, 0x53b7},
    {MAKER, 0x54b7},  {MAKER, 0x55b7},  {MAKER, 0x56b7}, {MAKER, 0x57b7}, {MAKER, 0x58b7},
    {MAKER, 0x61b7},  {MAKER, 0x62b7},  {MAKER, 0x6210}, {MAKER, 0x6211}, {MAKER, 0x6310},
    {MAKER, 0x6320},  {MAKER, 0x6360},  {MAKER, 0x6370}, {0x1002, 0x6360}, {0x1002, 0x6370},
    {MAKER, 0x6410},  {MAKER, 0x6420},  {MAKER, 0x6430}, {MAKER, 0x6440}, {MAKER, 0x6450},
    {MAKER, 0x6460},  {MAKER, 0x0000},
};
#undef MAKER

// The records stay in the order in which the directory listed them. Only the pointers in
// vorn_sort_devices are sorted, and public indexes refer to those; never use such an index on
// vorn_devices.
struct vorn_device vorn_devices[VORN_MAX_DEVICES];
struct vorn_device *vorn_sort_devices[VORN_MAX_DEVICES];
int vorn_dev_scanned = 0;
int active_vorn_num = 0;
// -1 means that no lock exists. The eight values are written out because an entry left out would
// start as 0, so the list must grow with VORN_MAX_DEVICES.
int smnlock[VORN_MAX_DEVICES] = {-1, -1, -1, -1, -1, -1, -1, -1};

// KESTREL_SYSFS_ROOT replaces /sys as the root of the paths built here; an empty value counts as
// unset.
const char *sysfs_root(void)
{
    const char *root = getenv("KESTREL_SYSFS_ROOT");
    return root && *root ? root : "/sys";
}

// Formats root + rest into a 1024-byte buffer; a longer path ends the process.
static void sysfs_path(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void sysfs_path(char *buf, const char *fmt, ...)
{
    // snprintf returns the length it wanted, not what it wrote. If the root alone fills the
    // buffer, the second call is skipped, because 1024 - n would wrap to a huge size. With "/sys"
    // n is 4, which leaves 1019 characters and the terminator.
    int n = snprintf(buf, 1024, "%s", sysfs_root());
    va_list ap;
    va_start(ap, fmt);
    int m = n < 1024 ? vsnprintf(buf + n, 1024 - (size_t)n, fmt, ap) : 0;
    va_end(ap);
    if (n + m > 1023)
        smu_printf(SMU_CRITICAL, 0, "[CRITICAL]:File name too long\n");
}

bool device_match(uint32_t vendor, uint32_t device)
{
    for (const auto &s : support_devices)
        if (s.vendor == vendor && s.device == device)
            return true;
    return false;
}

// Whether any supported device has this vendor.
static bool vendor_supported(uint32_t vendor)
{
    for (const auto &s : support_devices)
        if (s.vendor == vendor)
            return true;
    return false;
}

// buf must hold 1024 bytes. Bus 7 in domain 0 with attribute "vendor" gives
// /sys/bus/pci/devices/0000:07:00.0/vendor under the default root.
void sysfs_obj_name(int domain, unsigned bus, unsigned dev, int func, const char *attr, char *buf)
{
    sysfs_path(buf, "/bus/pci/devices/%04x:%02x:%02x.%d/%s", (unsigned)domain, bus, dev, func, attr);
}

long sysfs_get_value(int domain, unsigned bus, unsigned dev, int func, const char *attr)
{
    char path[1024], buf[1024];
    sysfs_obj_name(domain, bus, dev, func, attr, path);
    SMU_DEBUG(DBG_DISCOVERY, "read %s\n", path);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:Cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    ssize_t n = read(fd, buf, sizeof(buf));
    // close may change errno, so the error of the read is saved for the message.
    int err = errno;
    close(fd);
    if (n < 0) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:Error reading %s: %s", path, strerror(err));
        return -1;
    }
    // A completely filled buffer has no room for the terminator written below, and the value may
    // have been cut off.
    if (n >= (ssize_t)sizeof(buf)) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:Value in %s too long", path);
        return -1;
    }
    buf[n] = 0;
    // Base 0 lets one reader serve both "0x1002" and plain decimal attributes such as "1".
    return strtol(buf, nullptr, 0);
}

int sysfs_set_value(int domain, unsigned bus, unsigned dev, int func, const char *attr, int value)
{
    char path[1024], buf[32];
    sysfs_obj_name(domain, bus, dev, func, attr, path);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:Cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    int len = snprintf(buf, sizeof(buf), "%d", value);
    ssize_t n = write(fd, buf, (size_t)len);
    int err = errno;
    close(fd);
    // A short write leaves errno without a meaning, so it is reported as EIO.
    if (n != len) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:Error writeing %s: %s", path, strerror(n < 0 ? err : EIO));
        return -1;
    }
    return 0;
}

// Fills the table once; later calls return 0 at once until smn_forget_devices clears the flag.
// Finding no device returns -1 and leaves the flag at 0, so the next call looks again.
int scan_vorn_dev(void)
{
    if (vorn_dev_scanned)
        return 0;
    for (auto &d : vorn_devices) {
        // Zero would be a valid domain and a valid descriptor, so the unused marks for both are
        // set to -1 after the clearing.
        memset(&d, 0, sizeof(d));
        d.domain = -1;
        d.fd = -1;
        d.addr = nullptr;
    }
    for (auto &p : vorn_sort_devices)
        p = nullptr;

    char dirpath[1024];
    sysfs_path(dirpath, "/bus/pci/devices");
    DIR *dir = opendir(dirpath);
    if (!dir)
        smu_printf(SMU_CRITICAL, 0, "[CRITICAL]:cannot open %s [%s]\n", dirpath, strerror(errno));

    int found = 0;
    struct dirent *e;
    // The count is tested before the next entry is read. When the table is full, further devices
    // are left out in directory order, since sorting comes later.
    while (found < VORN_MAX_DEVICES && (e = readdir(dir)) != nullptr) {
        if (e->d_name[0] == '.')
            continue;
        int domain = 0, func = 0;
        unsigned bus = 0, dev = 0;
        SMU_DEBUG(DBG_DISCOVERY, "entry %s\n", e->d_name);
        // "0000:07:00.0" yields domain 0, bus 7, device 0, function 0 and a count of 4.
        int n = sscanf(e->d_name, "%x:%x:%x.%d", (unsigned *)&domain, &bus, &dev, &func);
        if (n < 4) {
            smu_printf(SMU_WARN, 0, "[WARNNING]:%s format is wrong [%d:%s]\n", e->d_name, n, strerror(errno));
            continue;
        }
        // The domain is read as unsigned, so 0x80000000 and above arrive here as negative. They
        // are refused because -1 marks an unused record.
        if (domain < 0) {
            smu_printf(SMU_WARN, 0, "[WARNNING]:Invalid domain %x", (unsigned)domain);
            continue;
        }
        SMU_DEBUG(DBG_DISCOVERY, "parsed %04x:%02x:%02x.%d\n", (unsigned)domain, bus, dev, func);
        // A host has dozens of PCI functions and few of them are ours: the
        // vendor alone rules most of them out, and the class (read, not
        // otherwise used) is read only for a supported device.
        long vendor = sysfs_get_value(domain, bus, dev, func, "vendor");
        if (vendor < 0 || !vendor_supported((uint32_t)vendor))
            continue;
        long device = sysfs_get_value(domain, bus, dev, func, "device");
        if (device < 0 || !device_match((uint32_t)vendor, (uint32_t)device))
            continue;
        if (sysfs_get_value(domain, bus, dev, func, "class") < 0)
            continue;
        // Only a definite 0 leads to the write; an attribute that cannot be read gives -1 and is
        // left alone.
        if (sysfs_get_value(domain, bus, dev, func, "enable") == 0)
            sysfs_set_value(domain, bus, dev, func, "enable", 1);

        struct vorn_device *d = &vorn_devices[found];
        d->domain = domain;
        d->bus = bus;
        d->dev = dev;
        d->func = func;
        snprintf(d->busid, sizeof(d->busid), "%.31s", e->d_name);
        vorn_sort_devices[found] = d;
        SMU_DEBUG(DBG_DISCOVERY, "found vorn %d %s\n", found, d->busid);
        found++;
    }
    if (found == 0) {
        closedir(dir);
        return -1;
    }
    // Bubble sort by bus only, so equal buses keep directory order.
    for (int i = 0; i < found - 1; i++)
        for (int j = 0; j < found - 1 - i; j++)
            if (vorn_sort_devices[j]->bus > vorn_sort_devices[j + 1]->bus) {
                // Only pointers are exchanged, so each record keeps its address.
                struct vorn_device *t = vorn_sort_devices[j];
                vorn_sort_devices[j] = vorn_sort_devices[j + 1];
                vorn_sort_devices[j + 1] = t;
            }
    for (int i = 0; i < found; i++)
        SMU_DEBUG(DBG_DISCOVERY, "sorted vorn %d bus %x %s\n", i, vorn_sort_devices[i]->bus,
                  vorn_sort_devices[i]->busid);
    // Set only after the sort, because from here on the order of the table defines the device
    // indexes.
    vorn_dev_scanned = 1;
    active_vorn_num = found;
    closedir(dir);
    return 0;
}

// One hexadecimal field of a PCI address: digits only (no sign, no 0x), at
// most `max`; the text after it in *end.
static bool bdf_field(const char *p, const char **end, unsigned max, unsigned *out)
{
    // Eight hexadecimal digits just fill 32 bits, so v cannot overflow; a ninth digit stops the
    // loop and is refused below. "1f" gives 1 * 16 + 15 = 31.
    unsigned v = 0;
    const char *q = p;
    for (; isxdigit((unsigned char)*q) && q - p < 8; q++)
        v = v * 16 + (unsigned)(isdigit((unsigned char)*q) ? *q - '0' : (tolower((unsigned char)*q) - 'a' + 10));
    if (q == p || isxdigit((unsigned char)*q) || v > max)
        return false;
    *out = v;
    *end = q;
    return true;
}

// bus:device.function in hexadecimal and nothing else (no domain, no sign,
// nothing after the function): how many fields parsed, 3 for a whole address.
static int parse_bdf(const char *text, unsigned *bus, unsigned *dev, unsigned *func)
{
    // "07:00.0" gives 7, 0, 0 and returns 3. With a domain in front, "0000:07:00.0" reads 0 as the
    // bus and 07 as the device, then meets a colon where the dot belongs and returns 2.
    const char *p = text;
    if (!p || !bdf_field(p, &p, 0xFF, bus))
        return 0;
    if (*p++ != ':' || !bdf_field(p, &p, 0x1F, dev))
        return 1;
    if (*p++ != '.' || !bdf_field(p, &p, 7, func) || *p)
        return 2;
    return 3;
}

// Needs a completed scan and returns a position in the sorted table. The text carries no domain,
// so if two domains hold the same address, the first in table order is returned.
int parse_enum_string(const char *busid)
{
    if (!vorn_dev_scanned) {
        SMU_DEBUG(DBG_DISCOVERY, "[ParseEnumString] vorn dev need scanned\n");
        return -1;
    }
    unsigned bus, dev, func;
    int n = parse_bdf(busid, &bus, &dev, &func);
    if (n != 3) {
        SMU_DEBUG(DBG_DISCOVERY, "[ParseEnumString] sscanf %s failed ret %d\n", busid ? busid : "", n);
        return -1;
    }
    SMU_DEBUG(DBG_DISCOVERY, "[ParseEnumString] lookup %02x:%02x.%x\n", bus, dev, func);
    for (int i = 0; i < active_vorn_num; i++) {
        struct vorn_device *d = vorn_sort_devices[i];
        if (d && d->bus == bus && d->dev == dev && (unsigned)d->func == func) {
            SMU_DEBUG(DBG_DISCOVERY, "[ParseEnumString] found vorn_id %d\n", i);
            return i;
        }
    }
    return -1;
}

int smn_resolve_pcieenum(const char *busid)
{
    // Index -1 makes vorn_open scan and then fail at device_at, so no device is opened and no
    // reference is left to release.
    smn_open(-1); // only to have the table scanned
    int index = parse_enum_string(busid);
    if (index < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:-E %s: no supported device at this PCI address (bus:device.function, eg:07:00.0)\n",
                   busid ? busid : "");
    return index;
}

// The returned text lies inside the device table: the caller must not free it, and a new scan
// overwrites it.
const char *print_open_pci_bus(int index)
{
    if (!vorn_dev_scanned || index < 0 || index >= VORN_MAX_DEVICES || !vorn_sort_devices[index])
        return nullptr;
    return vorn_sort_devices[index]->busid;
}

static struct vorn_device *device_at(int index)
{
    if (index < 0 || index >= VORN_MAX_DEVICES)
        return nullptr;
    struct vorn_device *d = vorn_sort_devices[index];
    return d && d->domain != -1 ? d : nullptr;
}

// An open device only gains a reference and keeps the idx of its first opener. That is why
// register accesses can pass 1 here without disturbing a pair chosen earlier through smn_open_idx.
// Each success needs one vorn_close.
int vorn_open(int index, int idx)
{
    if (scan_vorn_dev() < 0)
        return -1;
    struct vorn_device *d = device_at(index);
    if (!d)
        return -1;
    if (d->fd >= 0) {
        d->refcount++;
        return 0;
    }
    char path[1024];
    sysfs_obj_name(d->domain, d->bus, d->dev, d->func, "resource5", path);
    if (aperture_open(d, path) < 0)
        return -1;
    d->refcount = 1;
    d->idx = idx;
    smnlock[index] = smn_lock_init(index, idx);
    SMU_DEBUG(DBG_DISCOVERY, "vorn_id %d, vorn_devs[0] = %p bus = %x fd = %d\n", index, (void *)d, d->bus, d->fd);
    return 0;
}

// Gives back one reference: from 2 to 1 the device stays open, from 1 to 0 the aperture and the
// lock are released.
void vorn_close(int index)
{
    if (index < 0 || index >= VORN_MAX_DEVICES)
        return;
    struct vorn_device *d = vorn_sort_devices[index];
    if (!d || d->domain == -1 || d->fd <= 0)
        return;
    d->refcount--;
    if (d->refcount > 0)
        return;
    if (d->refcount < 0)
        fprintf(stderr, "soft bug refcount = %d\n", d->refcount);
    aperture_close(d);
    // aperture_close leaves the number in place; without this reset vorn_open would take the
    // device for open.
    d->fd = -1;
    d->refcount = 0;
    d->addr = nullptr;
    d->idx = 0;
    smn_lock_destroy(smnlock[index]);
    smnlock[index] = -1;
}

// An idx outside 0 to 2 is replaced by 1. Success returns the device index rather than 0, so
// callers must test for a negative result.
int smn_open_idx(int index, int idx)
{
    if (idx < 0 || idx > 2)
        idx = 1;
    if (vorn_open(index, idx) < 0)
        return -1;
    return index;
}

int smn_open(int index)
{
    return smn_open_idx(index, 1);
}

// Closes the device however many references are outstanding: setting the count to 1 makes the
// decrement in vorn_close reach 0. smn_unforce_close gives back a single reference instead.
void smn_close(int index)
{
    struct vorn_device *d = device_at(index);
    if (!d || d->fd < 0)
        return;
    d->refcount = 1;
    vorn_close(index);
}

void smn_unforce_close(int index)
{
    vorn_close(index);
}

void smn_forget_devices(void)
{
    // The devices must be closed before the table is given up, because the next scan clears the
    // records and with them the descriptors and mappings.
    for (int i = 0; i < VORN_MAX_DEVICES; i++)
        smn_close(i);
    vorn_dev_scanned = 0;
    active_vorn_num = 0;
}

// Index 0 selects the first register pair and any other idx the second. data_reg must make the
// same choice, or the data would belong to another address.
static uint32_t index_reg(const struct vorn_device *d)
{
    return d->idx == 0 ? AP_SMN_INDEX0 : AP_SMN_INDEX1;
}

static uint32_t data_reg(const struct vorn_device *d)
{
    return d->idx == 0 ? AP_SMN_DATA0 : AP_SMN_DATA1;
}

// found is what the index register held after the access. A different address means that someone
// else moved it in between, so the data cannot be relied on; the critical report ends the process.
static void check_conflict(int index, uint32_t addr, uint32_t found)
{
    if (found != addr)
        smu_printf(SMU_CRITICAL, 0,
                   "[CRITICAL]:vorn %d register access conflict, this process access reg 0x%x,"
                   "                the other one access reg 0x%x\n",
                   index, addr, found);
}

// Writes the address to the index register, then reads the value from the data register. *value is
// set only on success.
int smn_read(int index, uint32_t reg, uint32_t *value)
{
    if (vorn_open(index, 1) < 0)
        return -1;
    struct vorn_device *d = vorn_sort_devices[index];
    // Callers pass a word number and the index register takes a byte address: 0x100 becomes 0x400.
    uint32_t addr = reg << 2;
    SMU_DEBUG(DBG_SMN, "vorn%d READ %x (idx %d)\n", index, addr, d->idx);
    // The index and data accesses form one operation. Without the lock, another process could
    // select its own address between them.
    smn_lock(smnlock[index]);
    aperture_store(d, index_reg(d), addr);
    uint32_t v = aperture_load(d, data_reg(d));
    // Reading the index back reveals a user of the same pair that does not take this lock.
    uint32_t back = aperture_load(d, index_reg(d));
    smn_unlock(smnlock[index]);
    SMU_DEBUG(DBG_SMN, "vorn%d READ %x:%x (idx %d)\n", index, addr, v, d->idx);
    vorn_close(index);
    // Checked only after the unlock and the close, because a conflict ends the process and the
    // lock must not still be held then.
    check_conflict(index, addr, back);
    *value = v;
    return 0;
}

static int smn_store(int index, uint32_t reg, uint32_t value, bool verify)
{
    if (vorn_open(index, 1) < 0)
        return -1;
    struct vorn_device *d = vorn_sort_devices[index];
    uint32_t addr = reg << 2;
    if (verify)
        SMU_DEBUG(DBG_SMN, "vorn%d WRITE %x:%x (idx %d)\n", index, addr, value, d->idx);
    else
        SMU_DEBUG(DBG_SMN, "vorn%d SIMPLE WRITE %x:%x (idx %d)\n", index, addr, value, d->idx);
    smn_lock(smnlock[index]);
    aperture_store(d, index_reg(d), addr);
    aperture_store(d, data_reg(d), value);
    // Without verification the expected address stands in for the read-back, so the check below
    // passes and one aperture load is saved.
    uint32_t back = verify ? aperture_load(d, index_reg(d)) : addr;
    smn_unlock(smnlock[index]);
    vorn_close(index);
    check_conflict(index, addr, back);
    return 0;
}

int smn_write(int index, uint32_t reg, uint32_t value)
{
    return smn_store(index, reg, value, true);
}

int smn_simple_write(int index, uint32_t reg, uint32_t value)
{
    return smn_store(index, reg, value, false);
}

int smn_write_field(int index, uint32_t reg, uint32_t mask, uint32_t value)
{
    uint32_t cur = 0;
    if (smn_read(index, reg, &cur) < 0)
        return -1;
    // value must already be shifted into the position of mask; bits outside the mask are dropped.
    // With 0xABCD in the register, mask 0xFF and value 0x12, the result is 0xAB12.
    return smn_write(index, reg, (cur & ~mask) | (value & mask));
}

// Opening the device first makes this fail for one that is not accessible. The path comes from
// strdup, so the caller frees it; a null path only makes the test.
int vorn_get_gm(int index, char **path)
{
    if (vorn_open(index, 1) < 0)
        return -1;
    struct vorn_device *d = vorn_sort_devices[index];
    if (path) {
        char buf[1024];
        sysfs_obj_name(d->domain, d->bus, d->dev, d->func, "resource0", buf);
        *path = strdup(buf);
    }
    vorn_close(index);
    return 0;
}

// Despite its name this returns 0 for a match and -1 for everything else, including a missing card
// or an unreadable file.
int get_drv_is_vorn_dev(int card)
{
    char path[1024], line[64];
    sysfs_path(path, "/class/drm/card%d/device/vendor", card);
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    bool ok = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    if (!ok) {
        smu_printf(SMU_WARN, 0, "[WARNNING]:Failed to read driver device name. \n");
        return -1;
    }
    if (strncmp(line, "0x", 2) != 0)
        return -1;
    unsigned long v = strtoul(line + 2, nullptr, 16);
    if (v != VORN_MAKER_VENDOR_ID) {
        SMU_DEBUG(DBG_DISCOVERY, "Not the SKEP device.\n");
        return -1;
    }
    return 0;
}

// busid must hold 64 bytes. A link "../../devices/pci0000:00/0000:07:00.0/drm/card0" gives
// "0000:07:00.0".
int get_drv_dev_busid(int card, char *busid)
{
    char path[1024], link[256];
    sysfs_path(path, "/class/drm/card%d", card);
    memset(link, 0, sizeof(link));
    ssize_t n = readlink(path, link, sizeof(link));
    // readlink adds no terminator, so the clearing above provides it. A result that fills the
    // buffer may be cut off and is refused.
    if (n <= 0 || n >= (ssize_t)sizeof(link))
        return -1;
    char *drm = strstr(link, "/drm");
    if (!drm)
        return -1;
    // The path component just before "/drm" is the PCI address.
    char *start = drm;
    while (start > link && start[-1] != '/')
        start--;
    if (start == link)
        return -1;
    size_t len = (size_t)(drm - start);
    if (len == 0)
        return -1;
    if (len > 63)
        len = 63;
    memcpy(busid, start, len);
    busid[len] = 0;
    return 0;
}

// card receives the number in the node's name, driver_idx the position among the maker's cards
// alone. If card0 has another vendor and card1 and card2 are the maker's, the device behind card2
// gets card 2 and driver_idx 1. Either pointer may be null.
int get_adpt_node_info(uint8_t index, int *card, int *driver_idx)
{
    if (scan_vorn_dev() < 0)
        return -1;
    struct vorn_device *d = device_at(index);
    if (!d)
        return -1;
    int seen = 0;
    for (int c = 0; c <= 8; c++) {
        char path[1024], busid[64];
        sysfs_path(path, "/class/drm/card%d", c);
        struct stat st;
        // A gap in the card numbers does not end the search.
        if (lstat(path, &st) < 0) {
            SMU_DEBUG(DBG_DISCOVERY, "SKEP driver unmounted.\n");
            continue;
        }
        if (get_drv_is_vorn_dev(c) != 0)
            continue;
        if (get_drv_dev_busid(c, busid) < 0)
            continue;
        // Both texts must be in the full form with the domain, as sysfs names its PCI directories.
        // strncmp stops at the terminator, so an address shorter than 22 characters is compared
        // whole.
        if (strncmp(busid, d->busid, 22) == 0) {
            if (card)
                *card = c;
            if (driver_idx)
                *driver_idx = seen;
            return 0;
        }
        seen++;
    }
    return -1;
}

// The reverse of get_adpt_node_info, found by asking it for each position in turn. The first
// position without a card node ends the search with -1, even if a later one would match.
int driver_node_to_get_vorn_id(int driver_idx)
{
    for (int i = 0; i < VORN_MAX_DEVICES; i++) {
        int card, didx;
        if (get_adpt_node_info((uint8_t)i, &card, &didx) < 0) {
            SMU_DEBUG(DBG_DISCOVERY,
                      "SKEP(idx: %d) unable to obtain the corresponding driver node index, Maybe driver unmounted!", i);
            return -1;
        }
        if (didx == driver_idx)
            return i;
    }
    return -1;
}

int show_apt_node_info(void)
{
    if (scan_vorn_dev() < 0)
        return -1;
    uint32_t status = 0;
    smn_read(0, R_OAM_LINK_STATUS, &status);
    switch (FIELD_EX32(status, OAM_LINK_STATUS, STATE)) {
    case OAM_LINK_FINISHED:
        printf("[OAM STATUS]: xKVL Link Finished, status: 0x%x\n", status);
        break;
    // This state alone stops the listing; the other two print their line and go on to the devices.
    case OAM_WAFL_WAIT:
        printf("[OAM STATUS]: WAFL Wait Message, status: 0x%x\n", status);
        return -1;
    default:
        printf("[OAM STATUS]: xKVL NOT Link, status: 0x%x\n", status);
        break;
    }
    for (int i = 0; i < active_vorn_num; i++) {
        int card = 0, didx = 0;
        // A device without a card node ends the listing with -1; lines already printed for earlier
        // devices stand.
        if (get_adpt_node_info((uint8_t)i, &card, &didx) < 0) {
            SMU_DEBUG(DBG_DISCOVERY,
                      "SKEP(idx: %d) unable to obtain the corresponding driver node index, Maybe driver unmounted!", i);
            return -1;
        }
        uint32_t socket = 0;
        smn_read(i, R_SOCKET_INDEX, &socket);
        printf("TOOL_IDX[%d] --- DRIVER_IDX[%d] --- SOCKET_IDX[%d] --- BUS_ID[%s]\n", i, didx, socket,
               vorn_sort_devices[i]->busid);
    }
    return 0;
}
