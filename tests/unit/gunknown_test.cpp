/*
 * Checks the reference-counted base class and its helpers. An object starts with one reference and
 * is destroyed by the Release that reaches zero, exactly once even when eight threads race.
 * QueryInterface hands out the object itself only for IID_IUnknown and counts that as a new
 * reference. The object lock can be taken twice by one thread while another thread is shut out,
 * and Guarded turns a throwing block into an HRESULT that prefers the failure the block recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/guard.h"
#include "base/gunknown.h"
#include "mapiguid.h"

namespace {
// Counts destructions of Counted objects; each test that checks it resets it first, and it is
// atomic because the destructor can run on any of the racing threads.
std::atomic<int> destroyed{0};

class Counted : public CUnknown {
 public:
  ~Counted() override { ++destroyed; }
};

// An interface identifier other than IID_IUnknown, used only to get a refusal.
constexpr IID kOther = {0x00020301, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}  // namespace

TEST(CUnknown, LifecycleFollowsTheCount) {
  destroyed = 0;
  auto* object = new Counted;
  // A new object already holds the creator's reference, so the count starts at 1 and not 0.
  EXPECT_EQ(object->RefCount, 1);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  // The Release that returns 0 deletes the object, so nothing may touch it afterwards.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(CUnknown, QueryInterfaceAnswersOnlyIUnknown) {
  auto* object = new Counted;
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), MAPI_E_INVALID_PARAMETER);
  // A non-null sentinel, so the test can see that a refusal writes null into the out pointer.
  LPVOID out = reinterpret_cast<LPVOID>(0x1);
  EXPECT_EQ(object->QueryInterface(kOther, &out), MAPI_E_INTERFACE_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<CUnknown*>(object));
  // A successful QueryInterface adds a reference, so two Releases are needed to free the object.
  EXPECT_EQ(object->RefCount, 2);
  object->Release();
  object->Release();
}

TEST(CUnknown, ExactlyOneDestructionUnderManyThreads) {
  for (int round = 0; round < 20; ++round) {
    destroyed = 0;
    auto* object = new Counted;
    constexpr int kThreads = 8;
    // Each thread gets its own reference before it starts and the creator's is then dropped, so
    // the count is 8 and only some thread's final Release can reach zero.
    for (int t = 0; t < kThreads; ++t) object->AddRef();
    object->Release();  // the creator's reference
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) {
          object->AddRef();
          object->Release();
        }
        object->Release();
      });
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 1);
  }
}

TEST(CUnknown, LockIsRecursive) {
  auto* object = new Counted;
  {
    ObjectLock outer(*object);
    ObjectLock inner(*object);
    std::atomic<bool> otherGotIn{true};
    std::thread other([&] {
      // The lock is held twice by this thread; TryEnterCriticalSection from another thread must
      // fail.
      otherGotIn = TryEnterCriticalSection(&object->CritSect) != FALSE;
      if (otherGotIn) LeaveCriticalSection(&object->CritSect);
    });
    other.join();
    EXPECT_FALSE(otherGotIn);
  }
  // Once both ObjectLocks have left scope the lock is free; this takes it, and the test balances
  // it with Unlock before the last Release.
  EXPECT_TRUE(TryEnterCriticalSection(&object->CritSect));
  object->Unlock();
  object->Release();
}

TEST(Guarded, ReturnsTheResultRecordedBeforeTheFailure) {
  // Guarded returns what hr holds when the block raises, not what it held on entry.
  HRESULT hr = MAPI_E_NO_SUPPORT;
  EXPECT_EQ(Guarded(hr,
                    [&] {
                      hr = MAPI_E_NOT_FOUND;
                      RaiseFailure("Unable to find it");
                    }),
            MAPI_E_NOT_FOUND);
  hr = S_OK;
  // With S_OK recorded, a bad_alloc becomes MAPI_E_NOT_ENOUGH_MEMORY.
  EXPECT_EQ(Guarded(hr, [&] { throw std::bad_alloc(); }), MAPI_E_NOT_ENOUGH_MEMORY);
  hr = MAPI_E_NO_SUPPORT;
  // Without an exception the result is whatever the block left in hr.
  EXPECT_EQ(Guarded(hr, [&] { hr = S_OK; }), S_OK);
}

TEST(Guarded, KeepsARecordedFailureWhenMemoryRunsOutLater) {
  // Memory running out while a failure is handled (a text built for it, say) does not hide
  // the failure itself.
  HRESULT hr = S_OK;
  EXPECT_EQ(Guarded(hr,
                    [&] {
                      hr = MAPI_E_AMBIGUOUS_RECIP;
                      throw std::bad_alloc();
                    }),
            MAPI_E_AMBIGUOUS_RECIP);
  hr = S_OK;
  EXPECT_EQ(Guarded(hr,
                    [&] {
                      hr = MAPI_E_NOT_FOUND;
                      throw std::runtime_error("stray");
                    }),
            MAPI_E_NOT_FOUND);
}

TEST(DllEntryPoint, DoesNothingButAgree) {
  // Reasons 0 to 3 are the process and thread attach and detach notifications; each must return
  // TRUE.
  for (DWORD reason = 0; reason < 4; ++reason) EXPECT_EQ(DllEntryPoint(nullptr, reason, nullptr), TRUE);
}
