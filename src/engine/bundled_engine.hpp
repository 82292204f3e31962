#pragma once
// Where the engine program ships: "tovane-engine/tovane-engine.exe" in the application's resource
// folder, which is the folder holding this program's executable.

#include <filesystem>
#include <optional>

namespace tovane::framework {
class app;
}

namespace tovane::engine {

// The engine program inside this resource folder when an entry of that name exists there.
std::optional<std::filesystem::path> find_bundled_engine_in(const std::filesystem::path& resource_dir);

// The bundled engine program of this application, or none. Never fails, changes nothing. Any thread.
std::optional<std::filesystem::path> find_bundled_engine(framework::app& app);

}  // namespace tovane::engine
