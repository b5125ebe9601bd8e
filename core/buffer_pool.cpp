#include "core/buffer_pool.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "core/memory_manager.h"

namespace morv {

BufferPool::BufferPool(size_t bufferSize)
    : m_bufferSize(bufferSize), m_chunks(nullptr), m_freeList(nullptr) {
  assert(bufferSize >= 16 && bufferSize <= kChunkSize / 2 && kChunkSize % bufferSize == 0);
}

BufferPool::~BufferPool() {
  while (m_chunks != nullptr) {
    Chunk* chunk = m_chunks;
    m_chunks = chunk->next;
    freeChunk(chunk);
  }
}

void* BufferPool::alloc() {
  SpinLockGuard guard(m_lock);
  void* buffer = m_freeList;
  if (buffer == nullptr) return alloc0();
  m_freeList = *static_cast<void**>(buffer);
  return buffer;
}

void BufferPool::free(void* buffer) {
  SpinLockGuard guard(m_lock);
  *static_cast<void**>(buffer) = m_freeList;
  m_freeList = buffer;
}

void* BufferPool::alloc0() {
  Chunk* chunk = allocChunk();
  char* const base = reinterpret_cast<char*>(chunk);
  char* const last = base + kChunkSize - m_bufferSize;
  for (char* slot = base + m_bufferSize; slot < last; slot += m_bufferSize) {
    *reinterpret_cast<void**>(slot) = slot + m_bufferSize;
  }
  *reinterpret_cast<void**>(last) = m_freeList;
  chunk->next = m_chunks;
  m_chunks = chunk;
  void* first = base + m_bufferSize;
  m_freeList = *static_cast<void**>(first);
  return first;
}

BufferPool::Chunk* BufferPool::allocChunk() {
  void* block = memory_manager()->heap()->alloc(kChunkSize);
  if (block == nullptr) throw std::bad_alloc();
  Chunk* chunk = static_cast<Chunk*>(block);
  std::memset(chunk, 0, sizeof(Chunk));
  return chunk;
}

void BufferPool::freeChunk(Chunk* chunk) { memory_manager()->heap()->free(chunk); }

namespace {

// A table of |count| null entries from operator new[].
void** new_table(size_t count) { return new void*[count](); }

// Replaces the table [*begin, *end) with one of twice as many entries: the old
// entries copied, the new half null. Returns the first entry of the new half.
void** double_table(void**& begin, void**& end) {
  const size_t count = static_cast<size_t>(end - begin);
  void** table = new_table(2 * count);
  std::memcpy(table, begin, count * sizeof(void*));
  delete[] begin;
  begin = table;
  end = table + 2 * count;
  return table + count;
}

}  // namespace

ObStack::ObStack(BufferPool* pool)
    : m_pool(pool),
      m_left(0),
      m_current(nullptr),
      m_buffersBegin(nullptr),
      m_buffersEnd(nullptr),
      m_largePos(nullptr),
      m_largeBegin(nullptr),
      m_largeEnd(nullptr) {
  init();
}

ObStack::~ObStack() { destroy(); }

void ObStack::init() {
  std::unique_ptr<void*[]> buffers(new_table(1));
  std::unique_ptr<void*[]> large(new_table(1));
  buffers[0] = m_pool->alloc();
  m_left = m_pool->m_bufferSize;
  adoptTables(buffers.release(), large.release());
}

void ObStack::adoptTables(void** buffers, void** large) {
  m_buffersBegin = buffers;
  m_buffersEnd = m_buffersBegin + 1;
  m_current = m_buffersBegin;
  m_largeBegin = large;
  m_largeEnd = m_largeBegin + 1;
  m_largePos = m_largeBegin;
}

void* ObStack::alloc0(size_t size) {
  const size_t bufferSize = m_pool->m_bufferSize;
  // A request so large that rounding it would wrap can never be served.
  if (size > SIZE_MAX - 7) throw std::bad_alloc();
  size = (size + 7) & ~static_cast<size_t>(7);

  if (size <= bufferSize) {
    void** next = m_current + 1;
    if (next == m_buffersEnd) {
      const size_t index = static_cast<size_t>(m_current - m_buffersBegin);
      next = double_table(m_buffersBegin, m_buffersEnd);
      m_current = m_buffersBegin + index;
    }
    // If the pool throws here, nothing has moved yet.
    if (*next == nullptr) *next = m_pool->alloc();
    m_current = next;
    m_left = bufferSize - size;
    return *next;
  }

  if (m_largePos == m_largeEnd) m_largePos = double_table(m_largeBegin, m_largeEnd);
  void* block = ::operator new[](size);
  *m_largePos++ = block;
  return block;
}

void ObStack::clear(bool releaseAll) {
  if (releaseAll) {
    // destroy() then init(), with what can fail done first so that a failure
    // leaves the stack as it was, not destroyed: the new tables are made
    // before anything is given back, and the last buffer, which init would
    // fetch straight back from the pool, is kept instead of fetched.
    void** last = nullptr;
    for (void** entry = m_buffersBegin; entry != m_buffersEnd; ++entry) {
      if (*entry != nullptr) last = entry;
    }
    if (last == nullptr) {  // already destroyed: nothing to keep
      destroy();
      init();
      return;
    }
    std::unique_ptr<void*[]> buffers(new_table(1));
    std::unique_ptr<void*[]> large(new_table(1));
    buffers[0] = *last;
    *last = nullptr;
    destroy();
    adoptTables(buffers.release(), large.release());
    return;
  }
  m_left = m_pool->m_bufferSize;
  m_current = m_buffersBegin;
  for (void** entry = m_largeBegin; entry != m_largeEnd; ++entry) {
    if (*entry != nullptr) ::operator delete[](*entry);
    *entry = nullptr;
  }
  m_largePos = m_largeBegin;
}

void ObStack::destroy() {
  m_left = m_pool->m_bufferSize;
  for (void** entry = m_buffersBegin; entry != m_buffersEnd; ++entry) {
    if (*entry != nullptr) m_pool->free(*entry);
  }
  delete[] m_buffersBegin;
  m_current = m_buffersBegin = m_buffersEnd = nullptr;
  for (void** entry = m_largeBegin; entry != m_largeEnd; ++entry) {
    if (*entry != nullptr) ::operator delete[](*entry);
  }
  delete[] m_largeBegin;
  m_largePos = m_largeBegin = m_largeEnd = nullptr;
}

}  // namespace morv
