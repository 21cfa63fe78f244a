// Device discovery, register window and SMN register access.
#pragma once
#include <cstdint>

#define VORN_MAX_DEVICES 8
#ifndef KESTREL_MAKER_VENDOR_ID
#define KESTREL_MAKER_VENDOR_ID 0x7E57
#endif
constexpr uint32_t VORN_MAKER_VENDOR_ID = KESTREL_MAKER_VENDOR_ID;

struct vorn_device {
    int domain; // -1 marks an empty slot
    unsigned int bus;
    unsigned int dev;
    int func;
    int fd; // resource5; -1 while closed
    int idx; // register-pair selector fixed at the first open
    int refcount;
    volatile uint32_t *addr; // mapped aperture; null while closed or on a socket
    char busid[32];
    int ap_socket; // 1 when resource5 is the emulator's aperture socket
};

struct support_device {
    uint32_t vendor;
    uint32_t device;
};
extern const struct support_device support_devices[27];

extern struct vorn_device vorn_devices[VORN_MAX_DEVICES];
extern struct vorn_device *vorn_sort_devices[VORN_MAX_DEVICES];
extern int vorn_dev_scanned;
extern int active_vorn_num;
extern int smnlock[VORN_MAX_DEVICES];

// Root of every sysfs path: $KESTREL_SYSFS_ROOT or /sys.
const char *sysfs_root(void);

int scan_vorn_dev(void);
bool device_match(uint32_t vendor, uint32_t device);
void sysfs_obj_name(int domain, unsigned bus, unsigned dev, int func, const char *attr, char *buf);
long sysfs_get_value(int domain, unsigned bus, unsigned dev, int func, const char *attr);
int sysfs_set_value(int domain, unsigned bus, unsigned dev, int func, const char *attr, int value);
int parse_enum_string(const char *busid);
const char *print_open_pci_bus(int index);

int vorn_open(int index, int idx);
void vorn_close(int index);
int smn_open_idx(int index, int idx);
int smn_open(int index);
void smn_close(int index);
void smn_unforce_close(int index);

int smn_read(int index, uint32_t reg, uint32_t *value);
int smn_write(int index, uint32_t reg, uint32_t value);
int smn_simple_write(int index, uint32_t reg, uint32_t value);
int smn_write_field(int index, uint32_t reg, uint32_t mask, uint32_t value);

int vorn_get_gm(int index, char **path);

int get_drv_is_vorn_dev(int card);
int get_drv_dev_busid(int card, char *busid);
int get_adpt_node_info(uint8_t index, int *card, int *driver_idx);
int driver_node_to_get_vorn_id(int driver_idx);
int show_apt_node_info(void);

// Resolves "-E bus:dev.func" for a command: scans, looks the address up and
// reports a malformed or unknown address. Returns the device index or -1.
int smn_resolve_pcieenum(const char *busid);

// Closes every device and forgets the scan, so that the next access scans
// the (possibly new) sysfs tree again. For tests and embedders.
void smn_forget_devices(void);
