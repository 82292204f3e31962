#pragma once
// Progress reports of a managed install: the event "tovane://ollama-install-progress" with its
// payload {phase, percent, detail}, and the texts inside it.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "json/value.hpp"

namespace tovane::ollama_install {

inline constexpr std::string_view install_progress_event = "tovane://ollama-install-progress";

// A 32-bit percentage as JSON writes it: shortest digits that read back as the same float, whole
// numbers with ".0", exponent form below 1e-6 and from 1e13 ("1e-7"), null when not finite.
std::string percent_text(float percent);

// A byte count for the download's detail: "734 MB" below 1000 MB, else "1.6 GB".
std::string size_text(std::uint64_t bytes);

// The payload's exact compact text, keys in the order phase, percent, detail.
std::string progress_text(std::string_view phase, float percent, std::string_view detail);

// The payload as a JSON value; percent carries the float's shortest decimal value.
json::value progress_payload(std::string_view phase, float percent, std::string_view detail);

// Sends one report to every page; a failure to send is dropped. Any thread.
void emit_install_progress(framework::app& app, std::string_view phase, float percent, std::string_view detail);

}  // namespace tovane::ollama_install
