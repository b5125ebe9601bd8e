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
// worker alone; the body runs on the lanes. The destructor waits for the
// tasks handed over and joins the lanes.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The number of copy threads of a run: TOLM8_COPY_THREADS when it holds a
// number from 1 to 64, else the online cores, at most 4 (at least 1).
inline unsigned copy_thread_count() {
  if (const char* value = std::getenv("TOLM8_COPY_THREADS")) {
    char* end = nullptr;
    const long wanted = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && wanted >= 1 && wanted <= 64)
      return static_cast<unsigned>(wanted);
  }
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 1) return 1;
  return cores < 4 ? static_cast<unsigned>(cores) : 4u;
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

  // |lanes| threads (none for one lane: |serialBlock| serves the calling
  // thread then), |tasks| the number of tickets (tickets are 0 .. tasks-1).
  CopyLanes(unsigned lanes, unsigned long tasks, uint32_t blockSize, unsigned char* serialBlock,
            Body body)
      : m_body(std::move(body)), m_serialBlock(serialBlock), m_done(tasks, 0) {
    if (lanes <= 1) return;
    for (unsigned n = 0; n < lanes; ++n) {
      m_lanes.emplace_back(new Lane);
      m_lanes.back()->block.reset(new unsigned char[blockSize]);
    }
    for (unsigned n = 0; n < lanes; ++n) m_threads.emplace_back([this, n] { work(n); });
  }
  ~CopyLanes() {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_closing = true;
    }
    for (auto& lane : m_lanes) lane->wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  CopyLanes(const CopyLanes&) = delete;
  CopyLanes& operator=(const CopyLanes&) = delete;

  bool threaded() const { return !m_threads.empty(); }

  // Hands over |task| with |ticket| to lane |lane| (taken modulo the number
  // of lanes); waits while that lane is full. With one lane the copy is done
  // here and now.
  void submit(size_t lane, unsigned long ticket, Task task) {
    if (!threaded()) {
      const bool abandoned = m_failed && ticket > m_failureTicket;
      const unsigned code = m_body(task, m_serialBlock, abandoned);
      m_done[ticket] = 1;
      if (code != 0 && !abandoned) fail(code, ticket);
      return;
    }
    Lane& chosen = *m_lanes[lane % m_lanes.size()];
    std::unique_lock<std::mutex> lock(m_mutex);
    if (chosen.queue.size() >= kDepth) {
      // Woken once the lane has taken half of them, not after each.
      ++m_waiters;
      wakeIdleLanes();
      m_room.wait(lock, [&] { return chosen.queue.size() <= kDepth / 2; });
      --m_waiters;
    }
    chosen.queue.push_back({ticket, std::move(task)});
    ++m_pending;
    // A sleeping lane is woken for a few tasks at once, not for each one
    // (the worker wakes it for fewer whenever it waits).
    const bool wake = chosen.idle && chosen.queue.size() >= kWakeBatch;
    lock.unlock();
    if (wake) chosen.wake.notify_one();
  }

  // Waits until the task with |ticket| has ended.
  void waitFor(unsigned long ticket) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_done[ticket] != 0) return;
    ++m_waiters;
    wakeIdleLanes();
    m_ended.wait(lock, [&] { return m_done[ticket] != 0; });
    --m_waiters;
  }

  // Waits until every task handed over has ended.
  void drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pending == 0) return;
    ++m_waiters;
    wakeIdleLanes();
    m_ended.wait(lock, [&] { return m_pending == 0; });
    --m_waiters;
  }

  // True once a copy failed; then the code and ticket of the first failure.
  bool failed() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_failed;
  }
  unsigned failureCode() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_failureCode;
  }
  unsigned long failureTicket() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_failureTicket;
  }

 private:
  struct Item {
    unsigned long ticket;
    Task task;
  };
  struct Lane {
    std::deque<Item> queue;
    std::unique_ptr<unsigned char[]> block;
    std::condition_variable wake;  // work for this lane, or the lanes close
    bool idle = false;             // waiting on |wake|
  };

  // Wakes every sleeping lane that has work (m_mutex held).
  void wakeIdleLanes() {
    for (auto& lane : m_lanes)
      if (lane->idle && !lane->queue.empty()) lane->wake.notify_one();
  }

  // The failure of the earliest task in kit order is the one reported, as
  // a serial run would have met it first.
  void fail(unsigned code, unsigned long ticket) {
    if (m_failed && ticket > m_failureTicket) return;
    m_failed = true;
    m_failureCode = code;
    m_failureTicket = ticket;
  }

  void work(unsigned n) {
    Lane& lane = *m_lanes[n];
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      lane.idle = true;
      lane.wake.wait(lock, [&] { return m_closing || !lane.queue.empty(); });
      lane.idle = false;
      if (lane.queue.empty()) return;  // closing, and nothing left
      Item item = std::move(lane.queue.front());
      lane.queue.pop_front();
      // After a failure only the tasks handed over before the failing one
      // are still done.
      const bool abandoned = m_failed && item.ticket > m_failureTicket;
      const bool roomWanted = m_waiters != 0 && lane.queue.size() == kDepth / 2;
      lock.unlock();
      if (roomWanted) m_room.notify_all();
      const unsigned code = m_body(item.task, lane.block.get(), abandoned);
      lock.lock();
      if (code != 0 && !abandoned) fail(code, item.ticket);
      m_done[item.ticket] = 1;
      --m_pending;
      if (m_waiters != 0) m_ended.notify_all();
    }
  }

  Body m_body;
  unsigned char* m_serialBlock;
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_room;   // a lane took a task
  std::condition_variable m_ended;  // a task ended
  std::vector<unsigned char> m_done;
  size_t m_pending = 0;
  unsigned m_waiters = 0;  // the worker waits on m_room or m_ended
  bool m_closing = false;
  bool m_failed = false;
  unsigned m_failureCode = 0;
  unsigned long m_failureTicket = 0;
};
