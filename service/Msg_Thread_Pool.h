#pragma once
#include <ace/Message_Block.h>
#include <ace/Task.h>
#include <ace/Thread_Manager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "service/Msg.h"
#include "service/WorkQueue.h"

namespace tavok {

// A pool of worker threads on a framework task. Each queue entry is one
// item pointer (null: the request to end one worker), so enqueueing never
// blocks and the queue has no bound. The message pool's workers hand each
// Msg to the processor.
//
// Threads are counted when they are started (the framework's count), and
// shutdown queues one null item per counted thread and then joins every
// thread, so no worker outlives it. A worker that ends while the service
// runs is replaced, once, when it was the pool's last thread.
//
// The pool knows nothing of the service object: what it needs from it comes
// in at start() (the running check) and setProcessor().
class Msg_Thread_Pool : public ACE_Task<ACE_MT_SYNCH> {
 public:
  using Processor = std::function<void(Msg&)>;
  // Whether the service still runs (the replacement rule asks it).
  using RunningCheck = bool (*)();

  Msg_Thread_Pool();
  ~Msg_Thread_Pool() override;
  Msg_Thread_Pool(const Msg_Thread_Pool&) = delete;
  Msg_Thread_Pool& operator=(const Msg_Thread_Pool&) = delete;

  // Starts n workers; nothing for n <= 0. serviceRunning is asked whenever
  // a worker ends (null: never replace). Returns 0, or -1 when the threads
  // could not be started. Any thread.
  int start(int threads, RunningCheck serviceRunning);
  // What a message worker does with each message (the service's message
  // processor). Before start() only.
  void setProcessor(Processor processor);

  // At most this many messages wait in the queue (0: no bound). A full queue
  // makes enqueue wait for room while the service runs and a worker is
  // there to make it, so a reader faster than the workers is held back
  // (and with it the peers, by their own flow control) instead of filling
  // memory. Before start() only.
  void setQueueLimit(int limit) { queueLimit_ = limit; }
  // Queues a message, first waiting for room under the limit: 0 and the
  // item is the pool's, or -1 and the caller keeps it. Any thread.
  int enqueue(std::unique_ptr<Msg>& item);
  // The messages of one read, queued in order with one wake-up: stage
  // waits for room under the limit before a read's first message, logs
  // each message as enqueue does and keeps it; enqueueStaged queues them
  // all (the limit may be passed by one read's messages). Any thread.
  using Staged = std::vector<std::unique_ptr<Msg>>;
  void stage(std::unique_ptr<Msg> item, Staged& staged);
  void enqueueStaged(Staged& staged);
  // Ends every worker after the items queued before it and joins them.
  // tag is only logged (2 message pool, 3 database pool). Any thread.
  int shutdown(int tag);

  int close(u_long flags = 0) override;
  int svc() override;

  int activeThreads() const { return activeThreads_.load(); }  // Any thread.
  // Items still queued (entries, null requests included). Any thread.
  int queuedItems();

 protected:
  int enqueueItem(void* item);
  // Logs the enqueue line of one item.
  void logEnqueue();
  // Waits for the next entry; false when the queue failed (closed).
  bool takeItem(void*& item);
  // The rest of the group a message worker took (WorkQueue::takeGroup).
  struct TakenGroup {
    std::vector<void*> items;
    std::size_t next = 0;
  };
  // The next item of the worker's taken group, else the first of the next
  // group, waiting for one; first closes the calling worker's send batch
  // when the queue is empty.
  bool takeItemSendingHeld(TakenGroup& taken, void*& item);
  // Frees an item of this pool's kind (the queue's leftovers at the end).
  virtual void destroyItem(void* item);
  // Frees every item still queued.
  void drainQueue();
  // Hands one message to the processor, inside a send batch while more
  // messages wait.
  struct OpenBatch {
    int messages = 0;
    std::chrono::steady_clock::time_point opened;
    ACE_INET_Addr lastPeer;  // the sender of the batch's latest message
  };
  void process(Msg& msg, OpenBatch& batch);
  // Waits while the message queue is at its limit (see setQueueLimit).
  void waitForRoom();
  bool mayWaitForRoom();

  // Counts a worker inside its body.
  class ActiveThreadGuard {
   public:
    explicit ActiveThreadGuard(Msg_Thread_Pool& pool) : pool_(pool) {
      pool_.activeThreads_.fetch_add(1);
    }
    ~ActiveThreadGuard() { pool_.activeThreads_.fetch_sub(1); }

   private:
    Msg_Thread_Pool& pool_;
  };

 private:
  ACE_Thread_Manager threadManager_;
  WorkQueue queue_;
  std::atomic<int> activeThreads_{0};
  std::atomic<int64_t> startTime_{0};
  Processor processor_;                    // Before start() only; the workers read it.
  std::mutex lifecycleMutex_;              // start, the replacement rule and shutdown
  bool stopping_ = false;                  // Guarded by lifecycleMutex_.
  RunningCheck serviceRunning_ = nullptr;  // Guarded by lifecycleMutex_.
  int queueLimit_ = 0;                     // Before start() only; then read-only.
  std::mutex roomMutex_;                   // waits for room in the queue
  std::condition_variable room_;           // a worker took an item
  std::atomic<bool> waitLogged_{false};    // the queue is full and that was logged
};

}  // namespace tavok
