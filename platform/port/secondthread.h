// Work shared with a second thread, for the few large jobs (a snapshot of many thousand
// people, a table of as many rows) that a second processor shortens. Where no thread is to be
// had, the work runs on the calling thread alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace px::port {

// Runs `there` on a second thread while `here` runs on this one, and returns when both have
// ended; an exception of either leaves then (here's first). Without a second thread the two
// run in turn.
template <class Here, class There>
void OnSecondThread(const Here& here, const There& there) {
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
void InTwoHalves(std::size_t count, std::size_t worthFrom, const Part& part) {
  const std::size_t middle = count / 2;
  if (count >= worthFrom) {
    OnSecondThread([&] { part(0, middle); }, [&] { part(middle, count); });
  } else {
    part(0, middle);
    part(middle, count);
  }
}

// Runs produce(k) and then consume(k) for k = 0, 1, ... up to `count`, producing on a second
// thread up to two steps ahead of the consuming on this one. produce(k) false makes k the last
// step. A step that throws is the last: what came before it is consumed, and the exception
// leaves here once the second thread has ended. Without a second thread the steps run in turn.
template <class Produce, class Consume>
void Pipelined(std::size_t count, const Produce& produce, const Consume& consume) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t produced = 0, consumed = 0;
  bool producing = true, abandoned = false;
  std::exception_ptr failure;
  std::thread producer;
  try {
    if (count > 1)
      producer = std::thread([&] {
        for (std::size_t k = 0; k < count; ++k) {
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return abandoned || k < consumed + 2; });
            if (abandoned) break;
          }
          bool more = false;
          try {
            more = produce(k);
          } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
            break;
          }
          std::lock_guard lock(mutex);
          ++produced;
          changed.notify_all();
          if (!more) break;
        }
        std::lock_guard lock(mutex);
        producing = false;
        changed.notify_all();
      });
  } catch (const std::system_error&) {
    // No thread to be had: the steps run in turn.
  }
  if (!producer.joinable()) {
    for (std::size_t k = 0; k < count; ++k) {
      const bool more = produce(k);
      consume(k);
      if (!more) return;
    }
    return;
  }
  try {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return k < produced || !producing; });
        if (k >= produced) break;
      }
      consume(k);
      std::lock_guard lock(mutex);
      ++consumed;
      changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
      changed.notify_all();
    }
    producer.join();
    throw;
  }
  producer.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace px::port
