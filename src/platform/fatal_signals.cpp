// Fatal-signal clean-up chained in front of the handlers that were there before.
#include "platform/fatal_signals.h"

#include <signal.h>

#include <atomic>

namespace tavolix {

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGBUS, SIGFPE,  SIGILL, SIGABRT};
constexpr int kMaxSignal = 65;

void (*g_cleanup)() = nullptr;
std::atomic<bool> g_cleanedUp{false};
struct sigaction g_previous[kMaxSignal];

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    if (g_cleanup && !g_cleanedUp.exchange(true)) g_cleanup();
    const struct sigaction& previous = g_previous[sig];
    // A sanitizer's handler reports the fault with the context it came with and ends the
    // program; so may a handler the program inherited.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
    // Nothing ended the program: the signal's default action does, once this handler returns
    // (the signal is blocked until then).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

}  // namespace

void RunOnFatalSignals(void (*cleanup)()) {
    g_cleanup = cleanup;
    for (int sig : kFatalSignals) {
        if (sig >= kMaxSignal) continue;
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        // On the alternate stack when the thread has one (a sanitizer sets one up), so a stack
        // overflow still reaches the report.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) != 0) continue;
        // A signal the program was started ignoring (nohup) stays ignored.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        g_previous[sig] = previous;
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace tavolix
