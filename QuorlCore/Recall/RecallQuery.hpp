#pragma once

// What a recall search finds: the chats that match, best first, each with its hits.

#include "QuorlCore/Model/SearchHit.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quorl {

struct RecalledChat {
  std::string id;
  // In the order found: the full pass first, then the partial one.
  std::vector<SearchHit> hits;
  // The best scores of the chat's title hits and of its turn hits; 0 when none.
  double bestTitle = 0;
  double bestExchange = 0;

  // The hits that name a message, in order.
  std::vector<SearchHit> turns() const {
    std::vector<SearchHit> result;
    for (const SearchHit& hit : hits) {
      if (hit.message) result.push_back(hit);
    }
    return result;
  }
  // Every hit matches only part of the query (also when there are none).
  bool partial() const {
    return std::all_of(hits.begin(), hits.end(), [](const SearchHit& hit) { return hit.partial; });
  }
};

} // namespace quorl
