#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quillmar {

// Hands out memory for bytes without setting it first: a buffer's pages then take room only
// once a read has filled them, so a thread that only ever reads small files keeps a few pages
// of its large buffer, however many such threads a slow storage gets.
template <typename T>
struct UnsetAllocator {
  using value_type = T;
  UnsetAllocator() = default;
  template <typename U>
  explicit UnsetAllocator(const UnsetAllocator<U>& /*other*/) {}
  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* at, std::size_t count) { std::allocator<T>().deallocate(at, count); }
  template <typename U>
  void construct(U* at) {
    ::new (static_cast<void*>(at)) U;  // left unset
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const UnsetAllocator<U>& /*other*/) const {
    return true;
  }
};

// A buffer of bytes that are only ever read after they were written.
using ByteBuffer = std::vector<unsigned char, UnsetAllocator<unsigned char>>;

}  // namespace quillmar
