// Heap copies of texts and null-terminated lists handed to the host, released
// with the C heap's free function.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

namespace brelvox::capi {

// A NUL-terminated malloc copy; throws std::bad_alloc.
inline char* CopyText(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  return copy;
}

// Frees every text up to the null pointer, then the array; null does nothing.
inline void FreeTextList(char** list) {
  if (!list) return;
  for (char** text = list; *text; ++text) std::free(*text);
  std::free(list);
}

// A null-terminated array of text copies being built; freed whole unless released.
class TextList {
 public:
  explicit TextList(size_t capacity) : capacity_(capacity) {
    list_ = static_cast<char**>(std::calloc(capacity + 1, sizeof(char*)));
    if (!list_) throw std::bad_alloc();
  }
  ~TextList() { FreeTextList(list_); }
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;

  void Add(std::string_view text) {
    if (size_ == capacity_) throw std::length_error("text list full");
    list_[size_++] = CopyText(text);
  }
  char** Release() {
    char** list = list_;
    list_ = nullptr;
    return list;
  }

 private:
  char** list_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace brelvox::capi
