// Facts about an item's data that cost a pass over it to learn (the size of
// a compressed metadata block once inflated, the inline masks of the region
// items), learnt once and kept with the file. Safe to use from several
// threads.
#ifndef LIBORVI_CORE_ITEM_DATA_FACTS_H
#define LIBORVI_CORE_ITEM_DATA_FACTS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

class ItemDataFacts {
 public:
  // A size, or why the data cannot be read.
  struct Fact {
    uint64_t size = 0;
    Error error;
  };

  // The fact of the kind (a four-character code of the unit that keeps it)
  // about the item (0: about the whole file), if it is known.
  std::optional<Fact> find(uint32_t kind, orvi_item_id id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_facts.find({kind, id});
    if (it == m_facts.end()) return std::nullopt;
    return it->second;
  }

  void keep(uint32_t kind, orvi_item_id id, Fact fact) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_facts.insert_or_assign({kind, id}, std::move(fact));
  }

  void forget(uint32_t kind, orvi_item_id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_facts.erase({kind, id});
  }

  // Every fact: some were judged against security limits that have changed.
  void forget_all() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_facts.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::map<std::pair<uint32_t, orvi_item_id>, Fact> m_facts;
};

}  // namespace orvi

#endif
