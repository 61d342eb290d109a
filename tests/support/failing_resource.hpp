// A memory resource that fails on demand, for reaching every OutOfMemory path: it counts
// allocations and makes the k-th one (from 1) and, optionally, every later one throw
// std::bad_alloc, as an exhausted allocator does. It also counts what is still handed out,
// so a test can see that everything came back. Shared by the tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory_resource>
#include <new>

namespace korvane::testing {

class FailingResource : public std::pmr::memory_resource {
 public:
  // 0 never fails.
  explicit FailingResource(std::size_t fail_at = 0, bool keep_failing = false) noexcept
      : fail_at_(fail_at), keep_failing_(keep_failing) {}

  std::size_t allocations() const noexcept { return allocations_; }
  std::size_t failures() const noexcept { return failures_; }
  std::size_t outstanding() const noexcept { return outstanding_; }
  // Fails the k-th allocation from now on (and every later one when `keep_failing`).
  void failAt(std::size_t k, bool keep_failing = false) noexcept {
    fail_at_ = allocations_ + k;
    keep_failing_ = keep_failing;
  }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    ++allocations_;
    if (fail_at_ != 0 && (allocations_ == fail_at_ || (keep_failing_ && allocations_ > fail_at_))) {
      ++failures_;
      throw std::bad_alloc();
    }
    void* p = std::pmr::new_delete_resource()->allocate(bytes, align);
    ++outstanding_;
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    if (outstanding_ == 0) std::abort();  // a block that was never handed out
    --outstanding_;
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::size_t fail_at_;
  bool keep_failing_;
  std::size_t allocations_ = 0;
  std::size_t failures_ = 0;
  std::size_t outstanding_ = 0;
};

}  // namespace korvane::testing
