#pragma once
#include <cstddef>

namespace tavok {

class StreamManager;

// Default of [net] socket-maintain-log-entries.
constexpr int kRegistryLogEntries = 1000;

// The registry in the run log, as the maintenance thread writes it when the
// silence check is due: the line "当前连接总数=N，详细信息：", then each of
// the first `limit` entries (key order) as a message of its own,
// "managedKey=<key>," and its endpoint's lines for that peer alone, then,
// when more are registered, one line with the count of the rest. Works on a
// copy of the registry and writes one entry at a time, so neither the
// registry lock nor memory grows with the peers a datagram flood registers.
// Any thread.
void logRegistry(StreamManager& registry, std::size_t limit);

}  // namespace tavok
