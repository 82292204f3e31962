/*
 * Collects conversation records with their running compact size and hands them over as one JSON
 * array.
 */
#include "hub/own_server/conversation_batch.hpp"

#include <utility>

#include "json/writer.hpp"

namespace tovane::hub {

void conversation_batch::add(json::value record) {
  bytes_ += json::write_compact(record).size();
  records_.push_back(std::move(record));
}

bool conversation_batch::due(bool after_last_id) const {
  // A last id that gave no record therefore does not cause an empty import.
  if (records_.empty()) return false;
  return records_.size() >= max_records || bytes_ > max_bytes || after_last_id;
}

json::value conversation_batch::take() {
  json::value out = json::value::array();
  for (auto& record : records_) out.push_back(std::move(record));
  records_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace tovane::hub
