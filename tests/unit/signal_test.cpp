// The signal registry: callbacks in registration order, a zero result lets
// the interrupted wait go on, a non-zero one ends the process with -signo.
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "libsmu/util/delay.h"
#include "libsmu/util/signal.h"

static std::string g_order;
static int first_cb(int signo)
{
    g_order += signo == SIGINT ? "a" : "?";
    return 0;
}
static int second_cb(int)
{
    g_order += "b";
    return 0;
}

// Sends SIGINT to the process from a thread that blocks it, so that the
// waiting main thread takes it.
static void interrupt_after_ms(int ms)
{
    std::thread([ms] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        usleep((useconds_t)ms * 1000);
        kill(getpid(), SIGINT);
    }).detach();
}

TEST(Signals, CallbacksRunInOrderAndTheWaitResumes)
{
    static qz_signal a = {{nullptr, nullptr}, first_cb}, b = {{nullptr, nullptr}, second_cb};
    ASSERT_EQ(register_qz_signal(&a), 0);
    ASSERT_EQ(register_qz_signal(&b), 0);
    EXPECT_EQ(qz_signal_inited, 1);
    g_order.clear();
    interrupt_after_ms(50);
    uint64_t t0 = monotonic_us();
    mdelay(300);
    uint64_t dt = monotonic_us() - t0;
    EXPECT_EQ(g_order, "ab");
    EXPECT_GE(dt, 300000u) << "a signal whose callbacks return 0 does not shorten the wait";
    EXPECT_LT(dt, 1000000u);
}

static int stop_cb(int)
{
    return 1;
}

static void register_stop_and_raise(int signo)
{
    static qz_signal s;
    s.callback = stop_cb;
    register_qz_signal(&s);
    raise(signo);
    mdelay(5000);
}

TEST(Signals, NonZeroCallbackEndsWithMinusSigno)
{
    EXPECT_EXIT(register_stop_and_raise(SIGINT), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(register_stop_and_raise(SIGTERM), testing::ExitedWithCode(241), "");
}

static int g_deferred_cb_runs;
static int count_cb(int)
{
    g_deferred_cb_runs++;
    return 1;
}

// In deferred mode the first signal only sets the stop flag (no callback, the
// process goes on, a wait on the flag ends at once); the second ends the
// process with -signo of the second signal. Exit 1 from the child means one
// of the checks between the two signals failed.
static void defer_then_signal_twice()
{
    static qz_signal s;
    s.callback = count_cb;
    register_qz_signal(&s);
    if (qz_signal_defer() != 0 || qz_stop_requested() != 0)
        _exit(1);
    raise(SIGTERM);
    if (qz_stop_requested() != SIGTERM || *qz_stop_flag() != SIGTERM || g_deferred_cb_runs != 0)
        _exit(1);
    uint64_t t0 = monotonic_us();
    if (udelay_unless(5000000, qz_stop_flag()) || monotonic_us() - t0 > 1000000)
        _exit(1);
    raise(SIGINT);
    _exit(1);
}

TEST(Signals, DeferredStopRecordsTheFirstSignalAndEndsOnTheSecond)
{
    EXPECT_EXIT(defer_then_signal_twice(), testing::ExitedWithCode(254), "");
}
