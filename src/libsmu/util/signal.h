// Registry of signal callbacks run on SIGINT, SIGTERM and SIGQUIT.
#pragma once
#include <csignal>

struct list_head {
    struct list_head *next, *prev;
};

static inline void INIT_LIST_HEAD(struct list_head *list)
{
    list->next = list;
    list->prev = list;
}

static inline void __list_add(struct list_head *n, struct list_head *prev, struct list_head *next)
{
    next->prev = n;
    n->next = next;
    n->prev = prev;
    prev->next = n;
}

static inline void list_add_tail(struct list_head *n, struct list_head *head)
{
    __list_add(n, head->prev, head);
}

struct qz_signal {
    struct list_head list;
    // Non-zero asks for the process to end with status -signo.
    int (*callback)(int signo);
};

extern struct list_head qz_signal_head;
extern int qz_signal_inited;

// Links node (zero-initialised, or linked by an earlier call: then it is
// left in place) and catches the signals.
int register_qz_signal(struct qz_signal *node);
int qz_signal_init(void);
void qz_signal_handle(int signo);

// A loop that can stop cleanly at its next step boundary asks for a
// deferred stop: from then on the handler runs no callback; it records
// the first SIGINT/SIGTERM/SIGQUIT and returns; a second one ends the
// process at once with status -signo. The loop then releases what it holds
// (bus grants, pad 16, files) itself, outside the handler.
int qz_signal_defer(void);                       // 0, or -1 if sigaction failed
int qz_stop_requested(void);                     // the recorded signo, or 0
const volatile sig_atomic_t *qz_stop_flag(void); // for udelay_unless()
