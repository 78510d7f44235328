#include "app/qt/QuitSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <cerrno>

namespace velarix {
namespace {

// Each of these would end the process mid-file by default (raise would end this test).
TEST(QuitSignals, EndingSignalsArriveOnTheWindowThreadAndThePreviousHandlersComeBack) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
    struct sigaction before = {};
    sigaction(signal_number, nullptr, &before);
    {
      QuitSignals signals_watch;
      QSignalSpy received(&signals_watch, &QuitSignals::Received);
      ASSERT_EQ(raise(signal_number), 0);
      ASSERT_TRUE(received.wait(10000)) << signal_number;
      ASSERT_EQ(received.count(), 1);
      EXPECT_EQ(received.at(0).at(0).toInt(), signal_number);
    }
    struct sigaction after = {};
    sigaction(signal_number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// The X server gone at a log-out: a write to its connection fails instead of ending the program
// at once, so that the exit still waits for the file in flight.
TEST(QuitSignals, AWriteToAConnectionWhoseOtherEndHasGoneFailsInstead) {
  struct sigaction before = {};
  sigaction(SIGPIPE, nullptr, &before);
  {
    QuitSignals signals_watch;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    close(ends[1]);
    EXPECT_EQ(write(ends[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[0]);
  }
  struct sigaction after = {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace velarix
