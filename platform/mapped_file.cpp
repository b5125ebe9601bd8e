/*
 * Holds at most one private read-only mapping; map() drops the old one first, so a failed or
 * zero-size call leaves the object empty.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_system.h"

unsigned MappedFile::map(void* handle, size_t size) {
  unmap();
  if (size == 0) return 0;
  int fd = descriptor_of(handle);
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return setLastErrorByErrNo(errno);
  m_data = static_cast<const unsigned char*>(p);
  m_size = size;
  return 0;
}

void MappedFile::unmap() {
  // munmap needs the mapped length, so m_size is cleared afterwards.
  if (m_data != nullptr) munmap(const_cast<unsigned char*>(m_data), m_size);
  m_data = nullptr;
  m_size = 0;
}
