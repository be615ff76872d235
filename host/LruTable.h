// A table of at most a fixed number of entries that forgets the one used
// least recently to make room. An ordered index rather than a hash, so that
// keys a client picks (its address) cannot crowd one bucket. Not thread-safe.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <utility>

template <typename Key, typename Value>
class CLruTable {
 public:
  // At least one entry.
  explicit CLruTable(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}
  CLruTable(const CLruTable&) = delete;
  CLruTable& operator=(const CLruTable&) = delete;

  // The entry of `key`, now the most recent; null when there is none.
  Value* Find(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }
  // The entry of `key`, made as Value{} when there is none; the least recently
  // used entry gives way when the table is full.
  Value& Get(const Key& key) {
    if (Value* value = Find(key)) return *value;
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, Value{});
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }
  void Erase(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    order_.erase(found->second);
    index_.erase(found);
  }
  std::size_t Size() const { return index_.size(); }

 private:
  using Order = std::list<std::pair<Key, Value>>;

  const std::size_t capacity_;
  Order order_;  // the most recent first
  std::map<Key, typename Order::iterator> index_;
};
