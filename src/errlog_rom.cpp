/*
 * Moves the error-log region from the ROM to disk and back into memory. The copy passes through
 * one buffer in RAM, so the bus is released before any file is touched. The reading half is split
 * in two: open_copy yields a descriptor, which read_image then drains without closing it.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errlog.h"
#include "libsmu/hw/smuio/rom.h"

namespace errlog {

std::string default_bin(int dev)
{
    return "/tmp/" + std::to_string(dev) + "-el.bin";
}

int create_output(const char *path, bool fixed)
{
    if (fixed) {
        // A missing file is fine here; any other unlink failure stops before the open.
        if (unlink(path) != 0 && errno != ENOENT)
            return -1;
        // O_EXCL makes the open fail if the name reappears after the unlink.
        return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int readErrLogFromRom(int dev, const char *path, bool fixed, const char *banner)
{
    printf("%s\n", banner);
    std::vector<uint32_t> words(REGION_SIZE / 4);
    int grant = enable_rom(dev);
    if (grant != 0) {
        fprintf(stderr, "[ERROR]:[VORN %d] the firmware did not give up the SPI bus (%d): nothing copied\n", dev,
                grant);
        return -1;
    }
    bool ok = true;
    // at counts bytes while words holds 32-bit units: the second of the 64 chunks has at = 2048,
    // reads ROM offset 0xE0800 and lands at words[512]. The first failure ends the loop.
    for (uint32_t at = 0; at < REGION_SIZE && ok; at += COPY_CHUNK)
        ok = rom_read(dev, (int)(REGION_OFFSET + at), words.data() + at / 4, COPY_CHUNK) == 0;
    // Runs before ok is tested, so a failed read gives the bus back too.
    disable_rom(dev);
    if (!ok) {
        fprintf(stderr, "[ERROR]:[VORN %d] reading the error log from the ROM failed: %s left as it was\n", dev,
                path);
        return -1;
    }
    int fd = create_output(path, fixed);
    if (fd < 0) {
        fprintf(stderr, "[ERROR]:cannot create %s: %s\n", path, strerror(errno));
        return -1;
    }
    const uint8_t *p = (const uint8_t *)words.data();
    size_t left = REGION_SIZE;
    // write may take fewer bytes than asked, so p and left advance by what it took.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fprintf(stderr, "[ERROR]:writing %s failed: %s\n", path, n < 0 ? strerror(errno) : "short write");
            close(fd);
            return -1;
        }
        p += n;
        left -= (size_t)n;
    }
    // Some write errors only surface at close, so success waits for it.
    if (close(fd) != 0) {
        fprintf(stderr, "[ERROR]:writing %s failed: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

int open_copy(const char *path, bool fixed)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | (fixed ? O_NOFOLLOW | O_NONBLOCK : 0));
    if (fd < 0) {
        fprintf(stderr, "[ERROR]:cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    struct stat st;
    if (fixed && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        fprintf(stderr, "[ERROR]:cannot open %s: not a regular file\n", path);
        close(fd);
        return -1;
    }
    // Another user can plant a file at the fixed name before this tool ever
    // made one there: its contents are not the ROM's log.
    if (fixed && st.st_uid != geteuid()) {
        fprintf(stderr, "[ERROR]:cannot open %s: owned by user %u, not made by this tool\n", path,
                (unsigned)st.st_uid);
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> read_image(int fd)
{
    std::vector<uint8_t> img(REGION_SIZE + RECORD_MAX);
    size_t have = 0;
    while (have < img.size()) {
        ssize_t n = read(fd, img.data() + have, img.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a read error both stop here; the caller gets the bytes read so far,
        // possibly none.
        if (n <= 0)
            break;
        have += (size_t)n;
    }
    img.resize(have);
    return img;
}

} // namespace errlog
