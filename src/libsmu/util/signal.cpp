/*
 * Catches SIGINT, SIGTERM and SIGQUIT with one handler that works in two modes. By default it runs
 * the registered callbacks and ends the process if one returns non-zero; once a deferral is asked
 * for, it only records the signal number for a loop to poll. Registering and deferring both
 * install the handler on first use.
 */
#include "libsmu/util/signal.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <unistd.h>

struct list_head qz_signal_head = {&qz_signal_head, &qz_signal_head};
int qz_signal_inited = 0;

namespace {
volatile sig_atomic_t stop_deferred = 0;
volatile sig_atomic_t stop_signo = 0;
} // namespace

void qz_signal_handle(int signo)
{
    if (stop_deferred) {
        // Only async-signal-safe work here: the loop does the clean-up.
        if (stop_signo)
            _exit(-signo & 0xff);
        stop_signo = signo;
        return;
    }
    int stop = 0;
    for (struct list_head *p = qz_signal_head.next; p != &qz_signal_head; p = p->next) {
        // The cast holds because list is the first member of qz_signal; keep it there.
        struct qz_signal *node = (struct qz_signal *)p;
        if (node->callback)
            stop |= node->callback(signo);
    }
    // The exit status is one byte, so SIGTERM (15) gives 241.
    if (stop)
        _exit(-signo & 0xff);
}

int qz_signal_init(void)
{
    if (qz_signal_inited)
        return 0;
    struct sigaction act;
    memset(&act, 0, sizeof(act));
    act.sa_handler = qz_signal_handle;
    sigemptyset(&act.sa_mask);
    // Blocking all three signals while the handler runs keeps one from interrupting another's
    // callbacks.
    sigaddset(&act.sa_mask, SIGQUIT);
    sigaddset(&act.sa_mask, SIGTERM);
    sigaddset(&act.sa_mask, SIGINT);
    act.sa_flags = SA_RESTART;
    static const struct {
        int signo;
        const char *msg;
    } sigs[] = {
        {SIGINT, "sigaction add sigint failed (%s)\n"},
        {SIGTERM, "sigaction add sigterm failed (%s)\n"},
        {SIGQUIT, "sigaction add sigquit failed (%s)\n"},
    };
    for (const auto &s : sigs) {
        if (sigaction(s.signo, &act, nullptr) < 0) {
            fprintf(stderr, s.msg, strerror(errno));
            return -1;
        }
    }
    qz_signal_inited = 1;
    return 0;
}

int register_qz_signal(struct qz_signal *node)
{
    // A node already in the registry stays where it is.
    if (!node->list.next) {
        INIT_LIST_HEAD(&node->list);
        list_add_tail(&node->list, &qz_signal_head);
    }
    return qz_signal_init();
}

int qz_signal_defer(void)
{
    // Set before the handler is installed, so that even the first signal caught is recorded.
    stop_deferred = 1;
    return qz_signal_init();
}

int qz_stop_requested(void)
{
    return stop_signo;
}

const volatile sig_atomic_t *qz_stop_flag(void)
{
    return &stop_signo;
}
