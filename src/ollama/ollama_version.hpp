#pragma once
// Ollama version texts as lists of numbers, and their order.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovane::ollama {

// The numbers of a version text: leading 'v'/'V' dropped, cut at '-' or '+', split at '.', and every
// piece that is not a plain decimal below 2^64 read as 0. Never empty; never fails.
std::vector<std::uint64_t> version_parts(std::string_view text);

// True when a is older than b; a list that runs out counts as 0 from there on.
bool version_is_older(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

}  // namespace tovane::ollama
