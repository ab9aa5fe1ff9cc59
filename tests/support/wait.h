#pragma once
// Waiting on a condition instead of sleeping a fixed time: a test goes on as soon as what it
// waits for has happened, and still has a bound when it never does.
#include <chrono>
#include <thread>

namespace tess::testsupport {

// Calls COND every few milliseconds until it is true or LIMIT has passed; its last answer.
template <class Cond>
bool WaitUntil(Cond&& cond, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tess::testsupport
