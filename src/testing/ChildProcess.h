// A child process for tests of what survives a crash.
#pragma once

#include <functional>

namespace velarix::testing {

// Runs body in a child process that has the caller's current directory and ends right after
// body, with no destructors and no clean-up of any kind, as a crash would. True when body ran to
// its end. On Windows the child is this test program again, running the current test alone up
// to the call: body may rely on files the test made, not on what it holds in memory.
bool RunInDyingChild(const std::function<void()>& body);

}  // namespace velarix::testing
