// Two pieces of work side by side, for the few large jobs (a snapshot of many thousand
// people) that a second processor halves.
#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

namespace px::port {

// Runs `there` on a second thread while `here` runs on this one, and returns when both have
// ended; an exception of either leaves then (here's first). Without a second thread the two
// run in turn.
template <class Here, class There>
void Beside(const Here& here, const There& there) {
  std::exception_ptr failure;
  std::thread second;
  try {
    second = std::thread([&] {
      try {
        there();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
    here();
    there();
    return;
  }
  try {
    here();
  } catch (...) {
    second.join();
    throw;
  }
  second.join();
  if (failure) std::rethrow_exception(failure);
}

// Runs part(0, count / 2) and part(count / 2, count): side by side when `count` is at least
// `worthFrom`, one after the other below it, where a thread would cost more than it saves.
template <class Part>
void InHalves(std::size_t count, std::size_t worthFrom, const Part& part) {
  const std::size_t middle = count / 2;
  if (count >= worthFrom) {
    Beside([&] { part(0, middle); }, [&] { part(middle, count); });
  } else {
    part(0, middle);
    part(middle, count);
  }
}

}  // namespace px::port
