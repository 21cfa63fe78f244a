// The two aperture primitives: one 32-bit load or store at a byte offset of
// the device's register aperture. A mapped resource file is accessed with
// volatile loads and stores; the emulator's socket with one request/reply.
#pragma once
#include <cstdint>

struct vorn_device;

// Opens resource5 at path into dev (fd, addr, ap_socket). 0 or -1 (with the
// message of the failing step printed).
int aperture_open(struct vorn_device *dev, const char *path);
void aperture_close(struct vorn_device *dev);
uint32_t aperture_load(struct vorn_device *dev, uint32_t offset);
void aperture_store(struct vorn_device *dev, uint32_t offset, uint32_t value);
