// Values worked out once for each text key by many worker threads at once (what each address of
// a site leads to), kept until the memo goes. The keys and the table's nodes live in a few large
// blocks of each shard, so that hundreds of thousands of them cost little to make and next to
// nothing to drop at the end.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane {

template <typename TValue>
class TSharedMemo {
public:
  // The value kept for key, or make()'s, kept from now on. make runs outside the lock: two
  // threads may both make a new key's value, and the first one kept is the one given later.
  template <typename TMake>
  TValue Get(std::string_view key, TMake&& make) {
    const TLookup lookup{key, THash()(key)};  // hashed once, for the shard and its table
    TShard& shard = FShards[(lookup.Hash >> 20) % kShards];
    {
      std::lock_guard lock(shard.Mutex);
      if (const auto it = shard.Known.find(lookup); it != shard.Known.end()) return it->second;
    }
    TValue value = make();
    std::lock_guard lock(shard.Mutex);
    shard.Known.try_emplace(std::pmr::string(key, &shard.Arena), value);
    return value;
  }

private:
  static constexpr std::size_t kShards = 256;  // so that the workers seldom wait for one another
  struct TLookup {
    std::string_view Key;
    std::size_t Hash;
  };
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    std::size_t operator()(const TLookup& lookup) const { return lookup.Hash; }
  };
  struct TEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const TLookup& a, std::string_view b) const { return a.Key == b; }
    bool operator()(std::string_view a, const TLookup& b) const { return a == b.Key; }
  };
  struct TShard {
    std::mutex Mutex;
    std::pmr::monotonic_buffer_resource Arena;
    std::pmr::unordered_map<std::pmr::string, TValue, THash, TEqual> Known{&Arena};
  };
  std::array<TShard, kShards> FShards;
};

}  // namespace tolvane
