/*
 * Turns PCI entries into a directory tree laid out like sysfs; build_tree fills in busid and dir,
 * which add_drm_card then relies on.
 */
#pragma once
#include <string>
#include <vector>

#include "sim.h"

namespace sim {

struct PciEntry {
    unsigned domain = 0, bus = 0, slot = 0, func = 0;
    uint32_t vendor = 0, device_id = 0;
    bool is_accel = true, enabled = true;
    std::vector<std::string> unreadable;
    std::string busid, dir, resource0;
    // Stays -1 unless build_tree opens the resource5 socket of an accelerator; closing it is left
    // to the caller.
    int listen_fd = -1;
};

bool build_tree(const std::string &root, const Options &o, std::vector<PciEntry> &entries, std::string *err);
bool add_drm_card(const std::string &root, const PciEntry &e, int card, std::string *err);
void remove_tree(const std::string &root);
int listen_unix(const std::string &path, std::string *err);
bool write_text(const std::string &path, const std::string &text, std::string *err);
std::string read_text(const std::string &path);

} // namespace sim
