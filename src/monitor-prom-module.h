// The interface of the exposition-text module (kestrel-prom.so). The tool
// loads it only for --prometheus, so that kestrel itself needs nothing beyond
// the C library; the module links the metrics library's text serializer.
// Plain C types only: the tool and the module may each carry their own C++
// runtime.
#pragma once
#include <cstddef>

extern "C" {

struct kp_label {
    const char *name, *value;
};

struct kp_sample {
    const kp_label *labels;
    size_t label_count;
    double value;
};

struct kp_family {
    const char *name, *help;
    const kp_sample *samples;
    size_t sample_count;
};

// The families as gauges in the text exposition format: a buffer the
// caller gives back with kestrel_prom_free, its length in *len; null on
// failure.
typedef char *(*kestrel_prom_text_fn)(const kp_family *families, size_t count, size_t *len);
typedef void (*kestrel_prom_free_fn)(char *text);

#define KESTREL_PROM_MODULE "kestrel-prom.so"
#define KESTREL_PROM_TEXT "kestrel_prom_text"
#define KESTREL_PROM_FREE "kestrel_prom_free"
}
