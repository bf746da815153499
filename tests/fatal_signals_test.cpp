// The fatal-signal clean-up runs first and leaves the signal to whoever handled it before.
#include "platform/fatal_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/address_space_limit.h"

namespace tavolix {
namespace {

using testing::kAddressSanitizer;

void Say(const char* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    if (::write(2, text, n) < 0) return;
}

void Cleanup() { Say("cleanup\n"); }

// Stands in for a handler that was there before, such as a sanitizer's crash report.
void EarlierHandler(int, siginfo_t*, void*) {
    Say("earlier handler\n");
    ::_exit(7);
}

class FatalSignals : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalSignals, CleanUpThenTheEarlierHandler) {
    for (int sig : {SIGSEGV, SIGABRT, SIGTERM, SIGFPE}) {
        EXPECT_EXIT(
            {
                struct sigaction earlier {};
                earlier.sa_sigaction = EarlierHandler;
                earlier.sa_flags = SA_SIGINFO;
                ::sigaction(sig, &earlier, nullptr);
                RunOnFatalSignals(Cleanup);
                ::raise(sig);
            },
            ::testing::ExitedWithCode(7), "cleanup\nearlier handler")
            << sig;
    }
}

TEST_F(FatalSignals, WithNoEarlierHandlerTheSignalEndsTheProgram) {
    for (int sig : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                ::signal(sig, SIG_DFL);
                RunOnFatalSignals(Cleanup);
                ::raise(sig);
                ::_exit(0);
            },
            ::testing::KilledBySignal(sig), "cleanup")
            << sig;
    }
}

TEST_F(FatalSignals, ASignalStartedIgnoredStaysIgnored) {
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            RunOnFatalSignals(Cleanup);
            ::raise(SIGHUP);
            Say("still running\n");
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "^still running\n$");
}

TEST_F(FatalSignals, TheAddressSanitizersReportSurvives) {
    if (!kAddressSanitizer) GTEST_SKIP() << "not a sanitizer build";
    EXPECT_DEATH(
        {
            RunOnFatalSignals(Cleanup);
            ::raise(SIGSEGV);
        },
        "cleanup\n(.|\n)*AddressSanitizer");
}

}  // namespace
}  // namespace tavolix
