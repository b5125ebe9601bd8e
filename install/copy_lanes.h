// The copy lanes of an installation run: a few threads that copy entries into
// place while the worker goes on deciding, backing up and recording the next
// ones in kit order.
//
// Each lane takes its tasks in the order they were handed to it, so the
// entries of one directory (always handed to one lane) are copied in kit
// order. A task is one entry's copy; the body given at construction does the
// work with the lane's own block (one block per lane, blockSize bytes) and
// returns 0 or the code of the failure. After a failure the tasks handed over
// after the failing one and not yet begun are passed to the body as abandoned
// and end without a copy; those handed over before it are still done, and
// the failure reported is that of the earliest task, as in a serial run.
//
// With one lane there is no thread at all: submit() runs the body at once on
// the calling thread, with the caller's order and timing of today's serial
// run.
//
// Threads: submit(), waitFor() and drain() are called by the
// worker alone; the body runs on the lanes. Each lane has a lock of its own,
// taken by the worker to hand over and by the lane once per batch of up to
// kTake tasks; leastLoaded() names the lane for a directory met first; an ended
// task is marked without a lock, and the worker is woken only while it
// waits. The destructor waits for the tasks handed over and joins the lanes.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/threads.h"

// The number of copy threads of a run: TOLM8_COPY_THREADS when it holds a
// number from 1 to 64, else the cores the process may run on (its affinity,
// platform/threads.h), at most 4 (at least 1).
inline unsigned copy_thread_count() {
  if (const char* value = std::getenv("TOLM8_COPY_THREADS")) {
    char* end = nullptr;
    const long wanted = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && wanted >= 1 && wanted <= 64)
      return static_cast<unsigned>(wanted);
  }
  const unsigned cores = usable_cores();
  return cores < 4 ? cores : 4u;
}

template <class Task>
class CopyLanes {
 public:
  // body(task, block, abandoned): the copy of |task| through |block|, or
  // with |abandoned| only the release of what it holds. Returns 0 or a code.
  using Body = std::function<unsigned(Task&, unsigned char*, bool)>;

  // The most tasks waiting in one lane. Kits list a directory's files together
  // and a directory is one lane's: the worker must be able to run a few
  // directories ahead of a lane, or it waits for that lane alone.
  static constexpr size_t kDepth = 512;
  // A sleeping lane is woken once this many tasks wait for it.
  static constexpr size_t kWakeBatch = 4;
  // The most tasks a lane takes at once: a worker waiting for room in that
  // lane waits for no more than these.
  static constexpr size_t kTake = 32;

  // |lanes| threads (none for one lane: |serialBlock| serves the calling
  // thread then), |tasks| the number of tickets (tickets are 0 .. tasks-1).
  CopyLanes(unsigned lanes, unsigned long tasks, uint32_t blockSize, unsigned char* serialBlock,
            Body body)
      : m_body(std::move(body)),
        m_serialBlock(serialBlock),
        m_done(new std::atomic<unsigned char>[tasks == 0 ? 1 : tasks]) {
    for (unsigned long n = 0; n < tasks; ++n) m_done[n].store(0, std::memory_order_relaxed);
    if (lanes <= 1) return;
    for (unsigned n = 0; n < lanes; ++n) {
      m_lanes.emplace_back(new Lane);
      m_lanes.back()->block.reset(new unsigned char[blockSize]);
    }
    for (unsigned n = 0; n < lanes; ++n) m_threads.emplace_back([this, n] { work(n); });
  }
  ~CopyLanes() {
    for (auto& lane : m_lanes) {
      {
        std::lock_guard<std::mutex> lock(lane->mutex);
        lane->closing = true;
      }
      lane->wake.notify_all();
    }
    for (std::thread& thread : m_threads) thread.join();
  }
  CopyLanes(const CopyLanes&) = delete;
  CopyLanes& operator=(const CopyLanes&) = delete;

  bool threaded() const { return !m_threads.empty(); }
  // True while a task handed over has not ended.
  bool busy() const { return m_pending.load(std::memory_order_acquire) != 0; }

  // The lane with the fewest tasks handed over and not ended: where a
  // directory met for the first time goes.
  size_t leastLoaded() const {
    size_t best = 0;
    for (size_t n = 1; n < m_lanes.size(); ++n)
      if (m_lanes[n]->load.load(std::memory_order_relaxed) <
          m_lanes[best]->load.load(std::memory_order_relaxed))
        best = n;
    return best;
  }

  // Hands over |task| with |ticket| to lane |lane| (taken modulo the number
  // of lanes); waits while that lane is full. With one lane the copy is done
  // here and now.
  void submit(size_t lane, unsigned long ticket, Task task) {
    if (!threaded()) {
      const bool abandoned = ticket > m_failureTicket.load(std::memory_order_relaxed);
      const unsigned code = m_body(task, m_serialBlock, abandoned);
      m_done[ticket].store(1, std::memory_order_relaxed);
      if (code != 0 && !abandoned) fail(code, ticket);
      return;
    }
    Lane& chosen = *m_lanes[lane % m_lanes.size()];
    m_pending.fetch_add(1, std::memory_order_relaxed);
    chosen.load.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(chosen.mutex);
    if (chosen.queue.size() >= kDepth) {
      // Until the lane takes its next tasks the worker sleeps.
      chosen.roomWanted = true;
      if (chosen.idle) chosen.wake.notify_one();
      chosen.room.wait(lock, [&] { return chosen.queue.size() < kDepth; });
    }
    chosen.queue.push_back({ticket, std::move(task)});
    // A sleeping lane is woken for a few tasks at once, not for each one
    // (the worker wakes it for fewer whenever it waits).
    const bool wake = chosen.idle && chosen.queue.size() >= kWakeBatch;
    lock.unlock();
    if (wake) chosen.wake.notify_one();
  }

  // Waits until the task with |ticket| has ended.
  void waitFor(unsigned long ticket) {
    if (m_done[ticket].load(std::memory_order_acquire) != 0) return;
    waitUntil([&] { return m_done[ticket].load(std::memory_order_acquire) != 0; });
  }

  // Waits until every task handed over has ended.
  void drain() {
    if (m_pending.load(std::memory_order_acquire) == 0) return;
    waitUntil([&] { return m_pending.load(std::memory_order_acquire) == 0; });
  }

  // True once a copy failed; then the code and ticket of the first failure.
  bool failed() const { return m_failureTicket.load(std::memory_order_acquire) != kNoFailure; }
  unsigned failureCode() {
    std::lock_guard<std::mutex> lock(m_failMutex);
    return m_failureCode;
  }
  unsigned long failureTicket() const { return m_failureTicket.load(std::memory_order_acquire); }

 private:
  static constexpr unsigned long kNoFailure = ~0ul;

  struct Item {
    unsigned long ticket;
    Task task;
  };
  // One lane's queue and its thread's sleep; the worker and that lane alone
  // take its mutex, so lanes never wait for one another.
  struct Lane {
    std::mutex mutex;
    std::deque<Item> queue;
    std::unique_ptr<unsigned char[]> block;
    std::condition_variable wake;  // work for this lane, or the lanes close
    std::condition_variable room;  // the lane took tasks
    std::atomic<size_t> load{0};   // tasks handed over and not ended
    bool idle = false;             // waiting on |wake|
    bool roomWanted = false;       // the worker waits on |room|
    bool closing = false;
  };

  // Sleeps until |ready|, after waking every sleeping lane that has work
  // (the worker waits for it, so a short batch is not left waiting).
  template <class Ready>
  void waitUntil(Ready ready) {
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    for (auto& lane : m_lanes) {
      std::lock_guard<std::mutex> lock(lane->mutex);
      if (lane->idle && !lane->queue.empty()) lane->wake.notify_one();
    }
    {
      std::unique_lock<std::mutex> lock(m_endMutex);
      m_ended.wait(lock, ready);
    }
    m_waiters.fetch_sub(1, std::memory_order_seq_cst);
  }

  // The failure of the earliest task in kit order is the one reported, as
  // a serial run would have met it first.
  void fail(unsigned code, unsigned long ticket) {
    std::lock_guard<std::mutex> lock(m_failMutex);
    if (ticket > m_failureTicket.load(std::memory_order_relaxed)) return;
    m_failureCode = code;
    m_failureTicket.store(ticket, std::memory_order_release);
  }

  void work(unsigned n) {
    Lane& lane = *m_lanes[n];
    std::deque<Item> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(lane.mutex);
        lane.idle = true;
        lane.wake.wait(lock, [&] { return lane.closing || !lane.queue.empty(); });
        lane.idle = false;
        if (lane.queue.empty()) return;  // closing, and nothing left
        // Up to kTake tasks are taken at once: one lock per batch.
        const auto taken =
            lane.queue.begin() + static_cast<std::ptrdiff_t>(std::min(lane.queue.size(), kTake));
        batch.assign(std::make_move_iterator(lane.queue.begin()), std::make_move_iterator(taken));
        lane.queue.erase(lane.queue.begin(), taken);
        if (lane.roomWanted) {
          lane.roomWanted = false;
          lane.room.notify_one();
        }
      }
      for (Item& item : batch) {
        // After a failure only the tasks handed over before the failing one
        // are still done.
        const bool abandoned = item.ticket > m_failureTicket.load(std::memory_order_acquire);
        const unsigned code = m_body(item.task, lane.block.get(), abandoned);
        if (code != 0 && !abandoned) fail(code, item.ticket);
        m_done[item.ticket].store(1, std::memory_order_seq_cst);
        lane.load.fetch_sub(1, std::memory_order_relaxed);
        m_pending.fetch_sub(1, std::memory_order_seq_cst);
        // A waiting worker either sees the task ended or is woken: it counts
        // itself before it looks, and sleeps under m_endMutex.
        if (m_waiters.load(std::memory_order_seq_cst) != 0) {
          { std::lock_guard<std::mutex> lock(m_endMutex); }
          m_ended.notify_all();
        }
      }
      batch.clear();
    }
  }

  Body m_body;
  unsigned char* m_serialBlock;
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::vector<std::thread> m_threads;
  std::unique_ptr<std::atomic<unsigned char>[]> m_done;
  std::atomic<size_t> m_pending{0};
  std::atomic<unsigned> m_waiters{0};  // the worker waits on m_ended
  std::mutex m_endMutex;
  std::condition_variable m_ended;  // a task ended
  std::mutex m_failMutex;           // the failure's code
  std::atomic<unsigned long> m_failureTicket{kNoFailure};
  unsigned m_failureCode = 0;
};
