#include "service/Msg_Thread_Pool.h"

#include <chrono>
#include <ctime>

#include "utility/log/RunLog.h"
#include "utility/net/SendBatch.h"

namespace tavok {

namespace {
constexpr long kWorkerFlags = THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED;
// A waiting enqueue looks again this often (the service may have stopped,
// or the last worker ended).
constexpr std::chrono::milliseconds kRoomRecheck{100};
// The most messages whose answers one send batch holds, and the longest it
// stays open: a slow message (a host callback that takes its time) closes
// the batch after it, so earlier answers wait behind one such message only.
constexpr int kBatchMessages = 16;
constexpr std::chrono::microseconds kBatchAge{2000};
}  // namespace

Msg_Thread_Pool::Msg_Thread_Pool() { thr_mgr(&threadManager_); }

Msg_Thread_Pool::~Msg_Thread_Pool() {
  if (thr_count() > 0) shutdown(0);
  drainQueue();
}

void Msg_Thread_Pool::setProcessor(Processor processor) { processor_ = std::move(processor); }

int Msg_Thread_Pool::start(int threads, RunningCheck serviceRunning) {
  if (threads <= 0) return 0;
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  stopping_ = false;
  serviceRunning_ = serviceRunning;
  return activate(kWorkerFlags, threads, 1) == -1 ? -1 : 0;
}

int Msg_Thread_Pool::enqueue(std::unique_ptr<Msg>& item) {
  waitForRoom();
  int rc = enqueueItem(item.get());
  if (rc == 0) item.release();
  return rc;
}

void Msg_Thread_Pool::stage(std::unique_ptr<Msg> item, Staged& staged) {
  if (staged.empty()) waitForRoom();
  logEnqueue();
  staged.push_back(std::move(item));
}

void Msg_Thread_Pool::enqueueStaged(Staged& staged) {
  std::vector<void*> items;
  items.reserve(staged.size());
  for (auto& item : staged) items.push_back(item.release());
  staged.clear();
  queue_.put(items.data(), items.size());
}

void Msg_Thread_Pool::logEnqueue() {
  int64_t started = startTime_.load();
  long elapsed = started == 0 ? 0 : long(std::time(nullptr) - started);
  writeLogLine("消息入队：正处理的消息已用时=%ld\n", elapsed);
}

int Msg_Thread_Pool::enqueueItem(void* item) {
  logEnqueue();
  queue_.put(item);
  return 0;
}

bool Msg_Thread_Pool::takeItem(void*& item) { return queue_.take(item, true); }

// A worker never waits for the queue with answers held back: the message
// that made it keep its batch open may have gone to another worker.
bool Msg_Thread_Pool::takeItemSendingHeld(TakenGroup& taken, void*& item) {
  if (taken.next == taken.items.size()) {
    taken.items.clear();
    taken.next = 0;
    bool got = false;
    if (SendBatch::isOpen()) {
      got = queue_.takeGroup(taken.items, false);
      if (!got) SendBatch::close();
    }
    if (!got && !queue_.takeGroup(taken.items, true)) return false;
  }
  item = taken.items[taken.next++];
  queue_.startTaken();
  return true;
}

void Msg_Thread_Pool::waitForRoom() {
  if (queueLimit_ <= 0) return;
  const int queued = queuedItems();
  if (queued < queueLimit_) {
    if (queued <= queueLimit_ / 2) waitLogged_ = false;
    return;
  }
  // One line each time the queue fills after it had emptied to half, not one
  // per waiting message.
  if (!waitLogged_.exchange(true))
    writeLogLine("消息入队：队列中已有%d个消息，等待处理线程\n", queuedItems());
  std::unique_lock<std::mutex> lock(roomMutex_);
  while (queuedItems() >= queueLimit_ && mayWaitForRoom()) room_.wait_for(lock, kRoomRecheck);
}

bool Msg_Thread_Pool::mayWaitForRoom() {
  if (thr_count() == 0) return false;
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  return !stopping_ && (serviceRunning_ == nullptr || serviceRunning_());
}

int Msg_Thread_Pool::queuedItems() { return int(queue_.size()); }

void Msg_Thread_Pool::destroyItem(void* item) { delete static_cast<Msg*>(item); }

void Msg_Thread_Pool::drainQueue() {
  void* item = nullptr;
  while (queue_.take(item, false)) destroyItem(item);
}

int Msg_Thread_Pool::svc() {
  FunctionTrace trace("Msg_Thread_Pool::svc", __FILE__, __LINE__);
  ActiveThreadGuard active(*this);
  OpenBatch batch;
  TakenGroup taken;
  for (;;) {
    void* item = nullptr;
    if (!takeItemSendingHeld(taken, item)) {
      writeLogLine("处理线程：取队列消息失败线程直接退出，消息数量=%d,线程数=%d\n", queuedItems(),
                   int(thr_count()));
      break;
    }
    // The message's lines go to the run log together when it is done.
    RunLogHandOver handOver;
    if (queueLimit_ > 0) room_.notify_one();
    writeLogLine("处理线程：消息队列中等待处理的消息数量=%d,线程数=%d\n", queuedItems(),
                 int(thr_count()));
    if (item == nullptr) {
      writeLogLine("处理线程：直接退出(ERROR或软件退出)，消息数量=%d,线程数=%d\n", queuedItems(),
                   int(thr_count()));
      break;
    }
    std::unique_ptr<Msg> msg(static_cast<Msg*>(item));
    if (processor_) process(*msg, batch);
  }
  if (SendBatch::isOpen()) SendBatch::close();
  return 0;
}

// While more messages wait, the answers go out in send batches of up to
// kBatchMessages messages or kBatchAge; the batch closes as soon as the
// queue is empty, so a lone message's answer is never held back.
void Msg_Thread_Pool::process(Msg& msg, OpenBatch& batch) {
  if (!SendBatch::isOpen() && queuedItems() > 0) {
    SendBatch::open();
    batch.messages = 0;
    batch.opened = std::chrono::steady_clock::now();
  } else if (SendBatch::isOpen() && !(msg.peerAddr == batch.lastPeer)) {
    // Only one sender's answers join into one send: another sender's
    // message sends what is held first, so no answer waits behind it.
    SendBatch::sendHeld();
  }
  batch.lastPeer = msg.peerAddr;
  startTime_.store(int64_t(std::time(nullptr)));
  writeLogLine("处理线程：开始处理消息\n");
  try {
    processor_(msg);
  } catch (...) {
    writeLogLine("处理线程：(ERROR)Msg_Thread_Pool::svc捕获到未处理的异常\n");
  }
  writeLogLine("处理线程：结束处理消息\n");
  startTime_.store(0);
  if (SendBatch::isOpen() && (++batch.messages >= kBatchMessages || queuedItems() == 0 ||
                              std::chrono::steady_clock::now() - batch.opened >= kBatchAge))
    SendBatch::close();
}

int Msg_Thread_Pool::shutdown(int tag) {
  int threads;
  {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    stopping_ = true;  // no replacement from here on
    threads = int(thr_count());
  }
  writeLogLine("处理线程：准备退出消息队列处理线程[%d]，现有线程数=%d,%d\n", tag, threads,
               activeThreads());
  for (int i = 0; i < threads; ++i) enqueueItem(nullptr);
  wait();  // joins every worker of the pool
  return 0;
}

int Msg_Thread_Pool::close(u_long flags) {
  writeLogLine("处理线程：默认ACE_Task::close被调用[%d]，线程退出或者异常。现有线程数=%d,%d\n",
               int(flags), int(thr_count()), activeThreads());
  int result = ACE_Task<ACE_MT_SYNCH>::close(flags);
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  // The framework starts the thread only when the pool has none left.
  bool replace = serviceRunning_ != nullptr && serviceRunning_() && !stopping_;
  if (replace) activate(kWorkerFlags, 1, 0);
  return result;
}

}  // namespace tavok
