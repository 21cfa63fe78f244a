// Per-device SMN lock files under /tmp, one per register pair.
#pragma once
#include "libsmu/util/lockfile.h"

int smn_lock_init(int index, int idx);
void smn_lock(int fd);
void smn_unlock(int fd);
void smn_lock_destroy(int fd);
