#pragma once
// TThreadMemo: answers kept per thread for keys whose answer never changes once given.
#include <deque>
#include <optional>
#include <utility>

namespace skiff {

// For lookups whose answer is fixed once given (descriptors, registries that only grow): each
// thread asks once and then reads its own copy, without a lock. Keys are compared by ==, in the
// order they were first asked for; a deque keeps every answer at its address. An empty answer
// is not kept, so it is asked for again next time.
template <class Key, class Value> class TThreadMemo {
public:
  // The kept answer for `key`, else what make() gives (a std::optional<Value>); nullptr when
  // that is empty. An exception of make() passes and keeps nothing.
  template <class Make> const Value *Get(const Key &key, Make &&make) {
    for (const auto &entry : FEntries)
      if (entry.first == key)
        return &entry.second;
    std::optional<Value> made = make();
    if (!made)
      return nullptr;
    FEntries.emplace_back(key, std::move(*made));
    return &FEntries.back().second;
  }

private:
  std::deque<std::pair<Key, Value>> FEntries;
};

} // namespace skiff
