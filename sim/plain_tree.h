// A sysfs tree without the emulator: one supported device at 0000:07:00.0
// whose resource5 is a plain file of the aperture's size, which the tool maps
// exactly as it maps a real register aperture. Every register reads 0 and
// keeps what is stored; nothing answers behind it. For measuring the mapped
// path (system calls, cost of an access).
#pragma once
#include <string>

namespace sim {

// Builds the tree below root (an existing directory); false when a file
// cannot be made.
bool make_plain_tree(const std::string &root);

} // namespace sim
