// Fixed-size buffer pools and stack-like arenas on top of them.
//
// BufferPool hands out buffers of one size, carved from 4 MiB chunks of the
// memory manager's heap; released buffers go on a free list for reuse and are
// never given back to the heap one by one, so a pool only grows until it is
// destroyed. Safe to use from any number of threads.
//
// ObStack hands out small pieces by advancing a position inside pool buffers,
// takes a further buffer when the current one is full, serves requests larger
// than a buffer with separate blocks from operator new[], and releases
// everything at once. One thread at a time; it takes no lock of its own.
//
// The data members are plain and public so that they can be inspected; only
// the object's own operations change them.

#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/spin_mutex.h"

namespace morv {

class BufferPool {
 public:
  // The header at the start of every chunk; it occupies the chunk's first
  // buffer-sized slot.
  struct Chunk {
    Chunk* next;  // the chunk obtained before this one
  };

  static constexpr size_t kChunkSize = size_t{4} << 20;

  // An empty pool. |bufferSize| must divide 4 MiB and lie between 16 bytes
  // and 2 MiB.
  explicit BufferPool(size_t bufferSize);
  // Gives every chunk back to the heap; buffers still handed out become invalid.
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // One buffer of the pool's size. Throws std::bad_alloc when the heap cannot
  // supply a new chunk; the pool is then unchanged.
  void* alloc();
  // Returns |buffer| (from this pool's alloc) to the free list.
  void free(void* buffer);

  // Refills the free list from a new chunk and returns its first buffer.
  // Called with m_lock held.
  void* alloc0();
  // One new chunk from the heap, header cleared; throws std::bad_alloc.
  Chunk* allocChunk();
  // Gives |chunk| back to the heap.
  void freeChunk(Chunk* chunk);

  SpinMutex m_lock;     // guards m_chunks and m_freeList
  size_t m_bufferSize;  // size of every buffer of this pool
  Chunk* m_chunks;      // the most recently obtained chunk
  void* m_freeList;     // first free buffer; each holds the next one in its first word
};

class ObStack {
 public:
  // Stores |pool| (which must outlive the stack) and calls init.
  explicit ObStack(BufferPool* pool);
  // Calls destroy.
  ~ObStack();
  ObStack(const ObStack&) = delete;
  ObStack& operator=(const ObStack&) = delete;

  // Sets up the tables and fetches the first buffer. Throws std::bad_alloc.
  void init();

  // A piece of at least |size| bytes, rounded up to a multiple of 8, valid
  // until the next clear or destroy. Throws std::bad_alloc; the stack is then
  // as it was and earlier pieces stay valid.
  void* alloc(size_t size) {
    // m_left is always a multiple of 8, so |size| fits exactly when its
    // rounded value does, and a size that fits cannot wrap when rounded.
    if (size > m_left) return alloc0(size);
    char* piece = static_cast<char*>(*m_current) + (m_pool->m_bufferSize - m_left);
    m_left -= (size + 7) & ~static_cast<size_t>(7);
    return piece;
  }

  // The slow path of alloc for a request of |size| bytes (rounded up to 8):
  // the start of the next buffer, or a separate block for a request larger
  // than a buffer.
  void* alloc0(size_t size);

  // Forgets all pieces. With |releaseAll| false the fetched buffers are kept
  // and reused in the same order and large blocks are released; with it true
  // everything goes back (destroy) and the stack starts afresh (init).
  void clear(bool releaseAll);

  // Gives every buffer back to the pool and releases every large block and
  // both tables. The stack needs init (or clear(true)) before the next alloc.
  void destroy();

  // Takes two one-entry tables as the stack's buffer and large-block tables
  // (the buffer table's entry already holds the first buffer).
  void adoptTables(void** buffers, void** large);

  BufferPool* m_pool;     // where buffers come from
  size_t m_left;          // bytes still free at the end of the current buffer
  void** m_current;       // entry of the current buffer in the buffer table
  void** m_buffersBegin;  // buffer table; entries are null until fetched
  void** m_buffersEnd;
  void** m_largePos;    // next free entry of the large-block table
  void** m_largeBegin;  // large-block table; free entries are null
  void** m_largeEnd;
};

}  // namespace morv
