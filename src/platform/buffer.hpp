// A byte buffer taken from the run's allocator and given back when its scope ends, on every
// way out. Taking it is the one step that can fail, with OutOfMemory.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <span>

#include "platform/error.hpp"

namespace korvane {

class ScratchBuffer {
 public:
  explicit ScratchBuffer(std::pmr::memory_resource& allocator) noexcept : allocator_(allocator) {}
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer() {
    if (data_ != nullptr) allocator_.deallocate(data_, size_, alignof(std::max_align_t));
  }

  // Takes `size` bytes; once per buffer.
  [[nodiscard]] Result<std::span<char>> take(std::size_t size) noexcept {
    try {
      data_ = static_cast<char*>(allocator_.allocate(size, alignof(std::max_align_t)));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
    size_ = size;
    return std::span<char>(data_, size_);
  }

 private:
  std::pmr::memory_resource& allocator_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace korvane
