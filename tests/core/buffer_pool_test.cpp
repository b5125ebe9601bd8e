// BufferPool and ObStack.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer_pool.h"
#include "core/memory_manager.h"

namespace {

using morv::BufferPool;
using morv::ObStack;

// The literals in these tests follow from this size: 511 buffers of 8192 bytes or 255 of 16384
// make a chunk, so it is 4 MiB.
constexpr size_t kChunk = BufferPool::kChunkSize;

char* bytes(void* p) { return static_cast<char*>(p); }

// Counts by following the link that a free buffer keeps in its own first word. It takes no lock,
// so no other thread may be using the pool meanwhile.
size_t free_list_length(const BufferPool& pool) {
  size_t n = 0;
  for (void* b = pool.m_freeList; b != nullptr; b = *static_cast<void**>(b)) ++n;
  return n;
}

bool on_counting_heap() {
  return dynamic_cast<morv::StatMemoryHeap<morv::JEMalloc>*>(morv::memory_manager()->heap()) !=
         nullptr;
}

// Refuses every block of a chunk's size or more while it lives; smaller
// blocks (tables, pieces) are still served.
bool refuse_chunks(size_t size) { return size < kChunk; }
struct ChunkRefusal {
  ChunkRefusal() { morv::memory_manager()->setHooks(&refuse_chunks, nullptr); }
  // Clears both hooks instead of restoring earlier ones, so guards must not be nested: the end of
  // the inner one would also end the outer refusal.
  ~ChunkRefusal() { morv::memory_manager()->setHooks(nullptr, nullptr); }
};

TEST(BufferPoolTest, ChunkHoldsHeaderSlotThenItsBuffers) {
  for (size_t size : {size_t{16}, size_t{8192}, size_t{16384}, size_t{32768}, kChunk / 2}) {
    SCOPED_TRACE(size);
    BufferPool pool(size);
    const size_t perChunk = kChunk / size - 1;
    std::vector<char*> buffers;
    buffers.push_back(bytes(pool.alloc()));
    BufferPool::Chunk* first = pool.m_chunks;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, first->next);
    EXPECT_EQ(reinterpret_cast<char*>(first) + size, buffers[0]);
    for (size_t i = 1; i < perChunk; ++i) {
      buffers.push_back(bytes(pool.alloc()));
      if (pool.m_chunks != first) break;
    }
    ASSERT_EQ(first, pool.m_chunks) << "a new chunk before the first was used up";
    ASSERT_EQ(perChunk, buffers.size());
    EXPECT_EQ(nullptr, pool.m_freeList);

    // Every buffer is a whole slot of the chunk, and none overlaps another.
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(reinterpret_cast<char*>(first) + size, buffers.front());
    EXPECT_EQ(reinterpret_cast<char*>(first) + kChunk - size, buffers.back());
    for (size_t i = 1; i < buffers.size(); ++i)
      ASSERT_GE(buffers[i] - buffers[i - 1], static_cast<ptrdiff_t>(size));

    char* next = bytes(pool.alloc());
    ASSERT_NE(first, pool.m_chunks);
    EXPECT_EQ(first, pool.m_chunks->next);
    EXPECT_EQ(reinterpret_cast<char*>(pool.m_chunks) + size, next);
  }
}

TEST(BufferPoolTest, FreedBuffersAreHandedOutNextLastFirst) {
  BufferPool pool(8192);
  void* a = pool.alloc();
  void* b = pool.alloc();
  void* c = pool.alloc();
  pool.free(b);
  EXPECT_EQ(b, pool.alloc());
  pool.free(a);
  pool.free(c);
  EXPECT_EQ(c, pool.alloc());
  EXPECT_EQ(a, pool.alloc());
  EXPECT_EQ(nullptr, pool.m_chunks->next);  // still one chunk
}

TEST(BufferPoolTest, DestructionGivesEveryChunkBack) {
  if (!on_counting_heap()) GTEST_SKIP() << "needs the counting heap";
  morv::IMemoryManager* manager = morv::memory_manager();
  morv::MemoryStatistics before{}, during{}, after{};
  manager->setStatisticsEnabled(true);
  manager->getStatistics(before);
  {
    BufferPool pool(16384);
    // 600 is 255 + 255 + 90, so the third chunk is only partly used. No buffer is freed singly:
    // the destructor must release chunks whose buffers are still handed out.
    for (int i = 0; i < 600; ++i) pool.alloc();  // three chunks of 255
    manager->getStatistics(during);
  }
  manager->getStatistics(after);
  manager->setStatisticsEnabled(false);
  EXPECT_EQ(before.liveBlocks + 3, during.liveBlocks);
  EXPECT_EQ(before.liveBlocks, after.liveBlocks);
  EXPECT_EQ(before.liveBytes, after.liveBytes);
}

TEST(BufferPoolTest, RefusedChunkThrowsAndLeavesThePoolUsable) {
  if (!on_counting_heap()) GTEST_SKIP() << "needs the counting heap";
  BufferPool pool(8192);
  {
    // The pool has no chunk yet, so its first request has to ask the heap for one and is refused.
    // The guard must end before the retry below, which needs a real chunk.
    ChunkRefusal refusal;
    EXPECT_THROW(pool.alloc(), std::bad_alloc);
  }
  EXPECT_EQ(nullptr, pool.m_chunks);
  EXPECT_EQ(nullptr, pool.m_freeList);
  // The lock was given back: this would wait forever otherwise.
  EXPECT_NE(nullptr, pool.alloc());
}

TEST(BufferPoolTest, ThreadsNeverShareABuffer) {
  BufferPool pool(8192);
  std::vector<std::thread> threads;
  std::vector<int> faults(2, 0);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&pool, &faults, t] {
      void* held[4];
      for (int round = 0; round < 20000; ++round) {
        for (void*& b : held) {
          b = pool.alloc();
          std::memset(b, 'a' + t, 64);
        }
        for (void* b : held) {
          if (bytes(b)[0] != 'a' + t || bytes(b)[63] != 'a' + t) ++faults[static_cast<size_t>(t)];
          pool.free(b);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, faults[0]);
  EXPECT_EQ(0, faults[1]);
  EXPECT_EQ(511u, free_list_length(pool));  // every buffer back, one chunk
}

class ObStackTest : public ::testing::Test {
 protected:
  // Each test gets a new pool, so free list counts start from the 511 buffers of one chunk. As a
  // fixture member it outlives the stacks, which are locals of the test bodies.
  BufferPool m_pool{8192};
};

TEST_F(ObStackTest, PiecesAreRoundedToEightBytes) {
  struct Case {
    size_t size;
    ptrdiff_t advance;
  };
  // The advance is the size rounded up to a multiple of eight: 9 becomes 16 and 100 becomes 104.
  // Zero stays zero, so that piece shares its address with the next one.
  const Case kCases[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}, {0, 0}};
  ObStack stack(&m_pool);
  char* start = bytes(stack.alloc(1));
  EXPECT_EQ(bytes(stack.m_buffersBegin[0]), start);
  char* previous = start + 8;
  for (const Case& c : kCases) {
    char* piece = bytes(stack.alloc(c.size));
    // A one-byte piece marks where the tested one ended. It takes eight bytes itself, hence the 8
    // added when previous moves on.
    char* next = bytes(stack.alloc(1));
    EXPECT_EQ(previous, piece) << c.size;
    EXPECT_EQ(c.advance, next - piece) << c.size;
    previous = next + 8;
  }
}

TEST_F(ObStackTest, FullBufferMovesToTheNextOne) {
  ObStack stack(&m_pool);
  char* first = bytes(stack.alloc(8192 - 8));
  EXPECT_EQ(8u, stack.m_left);
  EXPECT_EQ(first + 8192 - 8, bytes(stack.alloc(8)));  // exact fit stays
  EXPECT_EQ(0u, stack.m_left);
  stack.alloc(0);
  EXPECT_EQ(stack.m_buffersBegin, stack.m_current);

  char* second = bytes(stack.alloc(16));
  EXPECT_EQ(stack.m_buffersBegin + 1, stack.m_current);
  EXPECT_EQ(bytes(stack.m_buffersBegin[1]), second);
  EXPECT_EQ(8192u - 16, stack.m_left);

  // A third and fourth buffer grow the table by doubling.
  char* third = bytes(stack.alloc(8192));
  // The third piece filled its buffer to the last byte, so even one byte needs a fourth. The table
  // has by then grown from 1 entry to 2 and then 4.
  char* fourth = bytes(stack.alloc(1));
  EXPECT_EQ(4, stack.m_buffersEnd - stack.m_buffersBegin);
  EXPECT_EQ(first, bytes(stack.m_buffersBegin[0]));
  EXPECT_EQ(second, bytes(stack.m_buffersBegin[1]));
  EXPECT_EQ(third, bytes(stack.m_buffersBegin[2]));
  EXPECT_EQ(fourth, bytes(stack.m_buffersBegin[3]));
  EXPECT_EQ(8192u - 8, stack.m_left);
}

TEST_F(ObStackTest, LargeRequestGetsASeparateBlock) {
  ObStack stack(&m_pool);
  char* piece = bytes(stack.alloc(24));
  void** current = stack.m_current;
  const size_t left = stack.m_left;

  // 10000 bytes exceed a whole buffer of 8192, so moving to the next buffer could not help. Such
  // blocks are recorded in the large table and leave the position in the current buffer alone.
  void* large = stack.alloc(10000);
  void* larger = stack.alloc(50000);
  std::memset(large, 1, 10000);
  std::memset(larger, 2, 50000);
  EXPECT_EQ(current, stack.m_current);
  EXPECT_EQ(left, stack.m_left);
  EXPECT_EQ(piece + 24, bytes(stack.alloc(8)));
  EXPECT_EQ(large, stack.m_largeBegin[0]);
  EXPECT_EQ(larger, stack.m_largeBegin[1]);
  EXPECT_EQ(stack.m_largeBegin + 2, stack.m_largePos);
  EXPECT_EQ(2, stack.m_largeEnd - stack.m_largeBegin);
}

TEST_F(ObStackTest, ClearKeepsBuffersAndReleasesLargeBlocks) {
  const bool counting = on_counting_heap();
  morv::IMemoryManager* manager = morv::memory_manager();
  ObStack stack(&m_pool);
  stack.alloc(8000);
  stack.alloc(8000);
  stack.alloc(8000);
  std::vector<void*> buffers(stack.m_buffersBegin, stack.m_buffersEnd);
  morv::MemoryStatistics before{}, after{};
  manager->setStatisticsEnabled(counting);
  manager->getStatistics(before);
  stack.alloc(20000);
  stack.alloc(30000);
  stack.alloc(40000);
  stack.clear(false);
  manager->getStatistics(after);
  manager->setStatisticsEnabled(false);

  EXPECT_EQ(stack.m_buffersBegin, stack.m_current);
  EXPECT_EQ(8192u, stack.m_left);
  EXPECT_EQ(stack.m_largeBegin, stack.m_largePos);
  for (void** e = stack.m_largeBegin; e != stack.m_largeEnd; ++e) EXPECT_EQ(nullptr, *e);
  if (counting) {  // the blocks are gone; the grown large table replaced the first one
    // Three large blocks grow their table from 1 entry to 2 and then 4, each new table replacing
    // the old one, so the block count ends where it began. Bytes are not compared, because the
    // bigger table stays.
    EXPECT_EQ(before.liveBlocks, after.liveBlocks);
  }
  // The same buffers come back in the same order.
  EXPECT_EQ(buffers[0], stack.alloc(8000));
  EXPECT_EQ(buffers[1], stack.alloc(8000));
  EXPECT_EQ(buffers[2], stack.alloc(8000));
  EXPECT_EQ(buffers.size(), static_cast<size_t>(stack.m_buffersEnd - stack.m_buffersBegin));
}

TEST_F(ObStackTest, ClearAllGivesBuffersBackToThePool) {
  ObStack stack(&m_pool);
  for (int i = 0; i < 5; ++i) stack.alloc(8192);
  EXPECT_EQ(511u - 5, free_list_length(m_pool));
  // Copies five entries by count, because m_buffersEnd marks the table's capacity, which doubling
  // has brought to eight.
  std::vector<void*> used(stack.m_buffersBegin, stack.m_buffersBegin + 5);
  stack.alloc(10000);
  stack.clear(true);
  EXPECT_EQ(511u - 1, free_list_length(m_pool));
  // As destroy and then init: the buffer given back last is the one taken
  // again, and the others lead the free list in reverse order.
  EXPECT_EQ(used[4], stack.m_buffersBegin[0]);
  EXPECT_EQ(used[3], m_pool.m_freeList);
  EXPECT_EQ(used[2], *static_cast<void**>(used[3]));
  EXPECT_EQ(1, stack.m_buffersEnd - stack.m_buffersBegin);
  EXPECT_EQ(stack.m_buffersBegin, stack.m_current);
  EXPECT_EQ(8192u, stack.m_left);
  EXPECT_EQ(1, stack.m_largeEnd - stack.m_largeBegin);
  EXPECT_EQ(nullptr, stack.m_largeBegin[0]);
  EXPECT_EQ(bytes(stack.m_buffersBegin[0]), bytes(stack.alloc(8)));

  // Gives back the last buffer and drops the table, so init has to run before the next alloc.
  stack.destroy();
  EXPECT_EQ(511u, free_list_length(m_pool));
  EXPECT_EQ(nullptr, stack.m_buffersBegin);
  stack.init();  // usable again
  EXPECT_EQ(bytes(stack.m_buffersBegin[0]), bytes(stack.alloc(8)));
}

TEST_F(ObStackTest, FailedRequestLeavesTheStackAsItWas) {
  if (!on_counting_heap()) GTEST_SKIP() << "needs the counting heap";
  BufferPool onePerChunk(kChunk / 2);
  ObStack stack(&onePerChunk);
  char* piece = bytes(stack.alloc(kChunk / 2 - 8));
  {
    ChunkRefusal refusal;
    EXPECT_THROW(stack.alloc(16), std::bad_alloc);      // needs a buffer, the pool a chunk
    EXPECT_THROW(stack.alloc(kChunk), std::bad_alloc);  // a large block of chunk size
  }
  EXPECT_EQ(stack.m_buffersBegin, stack.m_current);
  EXPECT_EQ(8u, stack.m_left);
  EXPECT_EQ(stack.m_largeBegin, stack.m_largePos);
  for (void** e = stack.m_largeBegin; e != stack.m_largeEnd; ++e) EXPECT_EQ(nullptr, *e);
  std::memset(piece, 3, kChunk / 2 - 8);  // earlier pieces stay valid
  EXPECT_EQ(piece + kChunk / 2 - 8, bytes(stack.alloc(8)));
  EXPECT_THROW(stack.alloc(SIZE_MAX - 2), std::bad_alloc);  // would wrap when rounded
  EXPECT_EQ(0u, stack.m_left);
}

bool refuse_all(size_t) { return false; }

TEST_F(ObStackTest, FailedClearAllLeavesTheStackAsItWas) {
  if (!on_counting_heap()) GTEST_SKIP() << "needs the counting heap";
  ObStack stack(&m_pool);
  char* first = bytes(stack.alloc(8000));
  char* second = bytes(stack.alloc(8000));
  void* large = stack.alloc(10000);
  const size_t freeBefore = free_list_length(m_pool);
  morv::memory_manager()->setHooks(&refuse_all, nullptr);
  // The outcome is kept in a flag and asserted once the hooks are gone, because a failing
  // assertion builds its message on the heap, and here even small blocks are refused.
  bool threw = false;
  try {
    stack.clear(true);  // its new tables cannot be had
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  morv::memory_manager()->setHooks(nullptr, nullptr);
  ASSERT_TRUE(threw);
  // Nothing was given back, and the stack goes on where it was.
  EXPECT_EQ(freeBefore, free_list_length(m_pool));
  EXPECT_EQ(first, bytes(stack.m_buffersBegin[0]));
  EXPECT_EQ(second, bytes(*stack.m_current));
  EXPECT_EQ(large, stack.m_largeBegin[0]);
  EXPECT_EQ(8192u - 8000, stack.m_left);
  EXPECT_EQ(second + 8000, bytes(stack.alloc(8)));
  stack.clear(true);
  EXPECT_EQ(bytes(stack.m_buffersBegin[0]), bytes(stack.alloc(8)));
}

}  // namespace
