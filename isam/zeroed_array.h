// A zero-filled array obtained from the C heap, so that a failed allocation
// is an answer (the manager's code 10) rather than an exception. Only for
// types that are plain bytes: no constructors, no destructors.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace isam {

template <typename T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // Replaces the contents by n zero-filled elements; false when memory is short.
  bool allocate(std::size_t n) {
    release();
    if (n == 0) return true;
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) return false;
    data_.reset(static_cast<T*>(p));
    size_ = n;
    return true;
  }
  void release() {
    data_.reset();
    size_ = 0;
  }
  std::size_t size() const { return size_; }
  T* data() { return data_.get(); }
  T& operator[](std::size_t i) { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
};

}  // namespace isam
