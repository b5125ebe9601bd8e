// A read-only memory mapping of a whole open file, for readers that want the
// file's bytes without reading them in pieces (the kit's compressed stream).
// One owner; not thread-safe.
#pragma once

#include <cstddef>

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first |size| bytes of the file behind |handle| (a file API
  // handle, which stays owned by the caller and may be closed afterwards).
  // Returns 0, or the code of setLastErrorByErrNo when the mapping fails.
  // A size of 0 maps nothing and succeeds, with data() null.
  unsigned map(void* handle, size_t size);
  // Releases the mapping; harmless when nothing is mapped.
  void unmap();

  const unsigned char* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  const unsigned char* m_data = nullptr;
  size_t m_size = 0;
};
