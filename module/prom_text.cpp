// kestrel-prom.so: the monitor's gauges in the text exposition format,
// written by the metrics library's own serializer (escaping of label values
// and help texts, number formats, HELP and TYPE lines).
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <vector>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "monitor-prom-module.h"

// Copies the caller's C array of gauge families into library objects, serializes them together and
// returns the text as a malloc'ed copy, which the caller gives back to kestrel_prom_free. Standard
// exceptions end here as a null return, as a failed malloc does, so that they don't unwind into a
// C caller; *len is then left unwritten.
extern "C" __attribute__((visibility("default"))) char *kestrel_prom_text(const kp_family *families, size_t count,
                                                                         size_t *len)
{
    try {
        std::vector<prometheus::MetricFamily> v;
        v.reserve(count);
        for (size_t i = 0; i < count; i++) {
            const kp_family &f = families[i];
            prometheus::MetricFamily m;
            m.name = f.name;
            m.help = f.help;
            m.type = prometheus::MetricType::Gauge;
            for (size_t s = 0; s < f.sample_count; s++) {
                prometheus::ClientMetric c;
                for (size_t l = 0; l < f.samples[s].label_count; l++)
                    c.label.push_back({f.samples[s].labels[l].name, f.samples[s].labels[l].value});
                c.gauge.value = f.samples[s].value;
                m.metric.push_back(std::move(c));
            }
            v.push_back(std::move(m));
        }
        std::ostringstream os;
        prometheus::TextSerializer().Serialize(os, v);
        std::string text = os.str();
        char *out = static_cast<char *>(malloc(text.size() + 1));
        if (!out)
            return nullptr;
        // The extra byte is the string's terminator, which *len leaves out: 10 characters take 11
        // bytes and report 10.
        memcpy(out, text.data(), text.size() + 1);
        *len = text.size();
        return out;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// Keeps malloc and free in the same module; null is accepted and does nothing.
extern "C" __attribute__((visibility("default"))) void kestrel_prom_free(char *text)
{
    free(text);
}
