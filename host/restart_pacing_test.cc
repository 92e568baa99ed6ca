#include "host/restart_pacing.h"

#include <gtest/gtest.h>

namespace vorlane::host {
namespace {

TEST(RestartPacing, EarlyEndsWaitLongerEachTimeUntilAChildSettles) {
  RestartPacing pacing;
  // A child that cannot start: 1, 2, 4, 8, 16, then 30 s at most.
  long long expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (long long pause : expected) EXPECT_EQ(pacing.pause_after(50), pause);
  // One that ran between the early end and settling: at once, and the
  // pause it left stands.
  EXPECT_EQ(pacing.pause_after(early_end_ms), 0);
  EXPECT_EQ(pacing.pause_after(early_end_ms - 1), 30000);
  // One that ran a minute starts the pauses afresh.
  EXPECT_EQ(pacing.pause_after(settled_ms), 0);
  EXPECT_EQ(pacing.pause_after(0), 1000);
  EXPECT_EQ(pacing.pause_after(9999), 2000);
}

TEST(RestartPacing, MessageSaysTheCodeTheRunAndThePause) {
  EXPECT_EQ(restart_message(2, 140, 1000, "\"/x/vorlane-server\" -child gone.py"),
            "Server process ended with exit code 2 after 0.1 s; starting it again in 1 s: "
            "\"/x/vorlane-server\" -child gone.py");
  EXPECT_EQ(restart_message(137, 75000, 0, "\"/x/vorlane-server\" -child -serverNum 3"),
            "Server process ended with exit code 137 after 75.0 s; starting it again at once: "
            "\"/x/vorlane-server\" -child -serverNum 3");
  EXPECT_EQ(restart_message(1, 200, 2000, "\"/x/vorlane-server\" -child",
                            "server: cannot listen on 127.0.0.1:8080: [Errno 98] Address already in use"),
            "Server process ended with exit code 1 after 0.2 s, saying \"server: cannot listen on 127.0.0.1:8080: "
            "[Errno 98] Address already in use\"; starting it again in 2 s: \"/x/vorlane-server\" -child");
}

}  // namespace
}  // namespace vorlane::host
