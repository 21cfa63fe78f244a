// Per-device firmware message lock file under /tmp.
#pragma once

int msg_lock_init(int dev);
void msg_lock(int fd);
void msg_unlock(int fd);
void msg_lock_destroy(int fd);
