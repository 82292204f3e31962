#pragma once
// The conversation records gathered for one import: at most 40 records, and sent as soon as their
// compact sizes add up to more than 6,000,000 bytes, so memory follows the bound, not the data.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/value.hpp"

namespace tovane::hub {

class conversation_batch {
 public:
  static constexpr std::size_t max_records = 40;
  static constexpr std::uint64_t max_bytes = 6'000'000;

  // Appends a record and adds the length of its compact JSON text to the batch size.
  void add(json::value record);
  // Whether the batch goes out now: full, past the byte bound, or holding the last id's records.
  bool due(bool after_last_id) const;
  // The records as the import's array; the batch is empty again.
  json::value take();

  std::size_t count() const { return records_.size(); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::vector<json::value> records_;
  std::uint64_t bytes_ = 0;
};

}  // namespace tovane::hub
