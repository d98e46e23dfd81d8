#include "AreaStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "AreaClient.h"

namespace tavoksim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSlots = 65536;  // one per device number

std::int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

AreaStreamResult runAreaStream(const AreaStreamOptions& options) {
  AreaStreamResult result;
  // Loopback only, whatever the caller hands in.
  if ((options.server.address >> 24) != 127 || (options.localAddress >> 24) != 127) return result;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  const int buffer = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const sockaddr_in local = socketAddress(options.localAddress, 0);
  const sockaddr_in server = socketAddress(options.server.address, options.server.port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return result;
  }
  result.opened = true;

  // Send times by request number modulo the device numbers; answers come in
  // order, so an answer's request is the first unanswered one of its slot.
  std::vector<std::atomic<std::int64_t>> sentAt(kSlots);
  std::atomic<long> sent{0};
  std::atomic<bool> sending{true};
  std::atomic<long> answered{0};
  long passed = 0, next = 0;
  std::vector<std::uint32_t> latencies;
  std::vector<long> requests;
  latencies.reserve(std::size_t(std::min(options.count, 1L << 21)));
  requests.reserve(latencies.capacity());
  std::thread receiver([&] {
    std::int64_t quietSince = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        if (sending.load()) continue;
        if (answered >= sent.load()) break;
        if (quietSince == 0) quietSince = nowUs();
        if (nowUs() - quietSince > options.drain.count() * 1000) break;
        continue;
      }
      quietSince = 0;
      unsigned char answer[64];
      const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
      const std::int64_t at = nowUs();
      if (n != 33 || answer[28] != area::kVerifyAnswer) continue;
      const std::size_t device = std::size_t(answer[24]) << 8 | answer[25];
      const long request = next + long((device - std::size_t(next)) % kSlots);
      if (request >= sent.load()) continue;  // not one of ours
      next = request + 1;
      ++answered;
      if (answer[29] == 0) ++passed;
      latencies.push_back(std::uint32_t(std::max<std::int64_t>(0, at - sentAt[device].load())));
      requests.push_back(request);
    }
  });

  const auto start = Clock::now();
  const auto end =
      options.duration.count() > 0 ? start + options.duration : Clock::time_point::max();
  const long perMs = std::max(1L, options.perSecond / 1000);
  const auto tick =
      std::chrono::microseconds(1000 * perMs * 1000 / std::max(1L, options.perSecond));
  auto due = start;
  // Waits until a request may go out under maxOutstanding; false when no
  // answer came for the drain time.
  const auto windowOpen = [&](long i) {
    if (options.maxOutstanding <= 0) return true;
    const auto giveUp = Clock::now() + options.drain;
    while (i - answered.load() >= options.maxOutstanding) {
      if (Clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  };
  bool open = true;
  for (long i = 0; open && i < options.count && Clock::now() < end;) {
    std::this_thread::sleep_until(due);
    due += tick;
    for (long k = 0; k < perMs && i < options.count && (open = windowOpen(i)); ++k, ++i) {
      AreaCard card;
      card.lo = options.firstCard + std::uint32_t(i);
      const Bytes request = encodeVerifyRequest(std::uint16_t(i), card, 1);
      sentAt[std::size_t(i) % kSlots].store(nowUs());
      sent.store(i + 1);
      ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof server);
    }
  }
  result.sendingSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  sending = false;
  receiver.join();
  ::close(fd);
  result.sent = sent.load();
  result.answered = answered.load();
  result.passed = passed;
  result.latencyUs = std::move(latencies);
  result.answeredRequest = std::move(requests);
  return result;
}

std::uint32_t latencyQuantile(std::vector<std::uint32_t> latencies, double q) {
  if (latencies.empty()) return 0;
  const std::size_t at = std::min(latencies.size() - 1, std::size_t(q * double(latencies.size())));
  std::nth_element(latencies.begin(), latencies.begin() + std::ptrdiff_t(at), latencies.end());
  return latencies[at];
}

}  // namespace tavoksim
