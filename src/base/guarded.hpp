#pragma once
// guarded<T>: a value and the mutex that guards it in one object. The value is reached only
// through a lock, so a reader never sees half of a writer's change and values read together come
// from one moment. Any thread.

#include <mutex>
#include <utility>

namespace tovane {

template <class T>
class guarded {
 public:
  // Access to the value while the lock is held; the lock goes with this object.
  template <class V>
  class access {
   public:
    access(std::mutex& mutex, V& value) : lock_(mutex), value_(&value) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    V* value_;
  };

  guarded() = default;
  explicit guarded(T value) : value_(std::move(value)) {}
  guarded(const guarded&) = delete;
  guarded& operator=(const guarded&) = delete;

  access<T> lock() { return access<T>(mutex_, value_); }
  access<const T> lock() const { return access<const T>(mutex_, value_); }

  // A copy of the value, taken under the lock.
  T get() const { return *lock(); }
  // Replaces the value under the lock.
  void set(T value) { *lock() = std::move(value); }
  // Replaces the value under the lock and returns the one it held.
  T exchange(T value) { return std::exchange(*lock(), std::move(value)); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tovane
