#pragma once
// A value behind its own mutex that remembers a holder's failure.
//
// When code holding the lock unwinds with an exception, the value may be half-changed, so the
// lock is marked poisoned for the rest of the process; later lockers get the poisoned-lock
// sentence instead of the value (or may look anyway with lock_ignoring_poison).

#include <exception>
#include <mutex>
#include <utility>

#include "vindle_core/result.hpp"

namespace vindle_core {

inline constexpr const char* POISONED_LOCK = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    explicit Lock(Guarded& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) { owner_->mutex_.lock(); }
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Guarded* owner_;
    int exceptions_;
  };

  // The locked value, or the poisoned-lock sentence.
  Result<Lock> lock() {
    Lock held(*this);
    if (poisoned_) return fail(POISONED_LOCK);
    return Result<Lock>(std::move(held));
  }

  // The locked value even when an earlier holder failed.
  Lock lock_ignoring_poison() { return Lock(*this); }

  bool poisoned() {
    std::lock_guard hold(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
};

}  // namespace vindle_core
