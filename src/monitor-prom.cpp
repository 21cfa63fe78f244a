// The monitor's exposition file for a metrics collector's text-file input:
// the snapshot's gauges, serialized by the metrics library (loaded as a
// module only when the file is asked for), replaced whole on each snapshot.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "libsmu/util/syncfile.h"
#include "monitor-metrics.h"
#include "monitor-prom-module.h"

#ifndef KESTREL_MODULE_DIR
#define KESTREL_MODULE_DIR "/usr/lib/kestrel/modules"
#endif
// The module directory below the installation prefix: sbin/kestrel finds
// PREFIX/lib/kestrel/modules whichever prefix it was installed or packed
// under.
#ifndef KESTREL_MODULE_RELDIR
#define KESTREL_MODULE_RELDIR "lib/kestrel/modules"
#endif

namespace {

std::string module_override;

struct module {
    kestrel_prom_text_fn text = nullptr;
    kestrel_prom_free_fn release = nullptr;
};

// The places the module may be, by absolute path only: the override, beside
// the running program (a build tree), the module directory under the
// program's own prefix (an installed tree or package), the configured one.
std::vector<std::string> module_paths()
{
    std::vector<std::string> v;
    if (!module_override.empty())
        v.push_back(module_override);
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        std::string self(exe, (size_t)n);
        std::string dir = self.substr(0, self.rfind('/') + 1);
        v.push_back(dir + KESTREL_PROM_MODULE);
        v.push_back(dir + "../" KESTREL_MODULE_RELDIR "/" KESTREL_PROM_MODULE);
    }
    v.push_back(std::string(KESTREL_MODULE_DIR) + "/" + KESTREL_PROM_MODULE);
    return v;
}

// Loaded once for the process; a failure is kept with its reason.
const module *load(std::string *why)
{
    static module m;
    static std::string failed;
    static bool tried = false;
    if (!tried) {
        tried = true;
        for (const std::string &p : module_paths()) {
            if (access(p.c_str(), F_OK) != 0)
                continue;
            void *h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                const char *e = dlerror();
                failed = e ? e : p;
                break;
            }
            m.text = reinterpret_cast<kestrel_prom_text_fn>(dlsym(h, KESTREL_PROM_TEXT));
            m.release = reinterpret_cast<kestrel_prom_free_fn>(dlsym(h, KESTREL_PROM_FREE));
            if (!m.text || !m.release) {
                failed = p + ": not a " KESTREL_PROM_MODULE;
                m.text = nullptr;
            }
            break;
        }
        if (!m.text && failed.empty())
            failed = KESTREL_PROM_MODULE " not found in " KESTREL_MODULE_DIR;
    }
    if (!m.text) {
        *why = failed;
        return nullptr;
    }
    return &m;
}

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new file beside the path, named so that the collector (which reads
// *.prom) never picks it up: its descriptor, or -1.
int make_temp(const std::string &path, std::string *tmp)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    *tmp = dir_of(path) + "/." + base + ".XXXXXX";
    int fd = mkstemp(tmp->data());
    if (fd >= 0)
        fchmod(fd, 0644); // the collector usually runs as another user
    return fd;
}

} // namespace

void monitor_prom_set_module(const char *path)
{
    module_override = path ? path : "";
}

bool monitor_prom_text(const std::vector<metric_family> &families, const metric_target &target, std::string *out,
                       std::string *why)
{
    const module *m = load(why);
    if (!m)
        return false;
    // Flat arrays the module reads: every sample carries the device's labels
    // first, then its own; a failed reading is left out (an absent series).
    std::vector<kp_label> labels;
    std::vector<kp_sample> samples;
    std::vector<kp_family> fams;
    size_t nl = 0, ns = 0;
    for (const metric_family &f : families)
        for (const metric_sample &s : f.samples) {
            ns++;
            nl += 2 + s.labels.size();
        }
    labels.reserve(nl);
    samples.reserve(ns);
    for (const metric_family &f : families) {
        size_t first = samples.size();
        for (const metric_sample &s : f.samples) {
            if (!s.valid)
                continue;
            size_t at = labels.size();
            labels.push_back({"device", target.device.c_str()});
            labels.push_back({"board", target.board.c_str()});
            for (const auto &l : s.labels)
                labels.push_back({l.first.c_str(), l.second.c_str()});
            samples.push_back({&labels[at], labels.size() - at, s.value});
        }
        if (samples.size() > first)
            fams.push_back({f.name, f.help, &samples[first], samples.size() - first});
    }
    size_t len = 0;
    char *text = m->text(fams.data(), fams.size(), &len);
    if (!text) {
        *why = "the serializer failed";
        return false;
    }
    out->assign(text, len);
    m->release(text);
    return true;
}

int monitor_prom_open(monitor_prom *p, const char *path)
{
    p->open = false;
    p->failed = false;
    if (!path)
        return 0;
    p->path = path;
    std::string why;
    if (!load(&why)) {
        fprintf(stderr, "[ERROR]:--prometheus: cannot load the exposition serializer (%s)\n", why.c_str());
        return -1;
    }
    struct stat st;
    if (p->path.empty() || p->path.back() == '/' || (stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
        fprintf(stderr, "[ERROR]:--prometheus: %s is a directory\n", path);
        return -1;
    }
    // The directory must take the file before the device is touched.
    std::string tmp;
    int fd = make_temp(p->path, &tmp);
    if (fd < 0) {
        fprintf(stderr, "[ERROR]:--prometheus: cannot create a file in %s (%s)\n", dir_of(p->path).c_str(),
                strerror(errno));
        return -1;
    }
    close(fd);
    unlink(tmp.c_str());
    p->open = true;
    return 0;
}

int monitor_prom_write(monitor_prom *p, const std::string &text)
{
    if (!p->open)
        return 0;
    std::string tmp;
    int fd = make_temp(p->path, &tmp);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (f && fclose_synced(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), p->path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok)
        return 0;
    if (fd >= 0)
        unlink(tmp.c_str());
    if (!p->failed)
        fprintf(stderr, "[ERROR]:--prometheus: %s not replaced (%s)\n", p->path.c_str(), strerror(err));
    p->failed = true;
    return -1;
}
