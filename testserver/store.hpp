// The server's state kept in a folder, so that a restart with the same folder
// sees the same accounts, sessions, chains and trees, open uploads and stored
// versions. Part files lie inside the folder and are named relative to it, so
// a copy of the folder serves as the original did. Written whole after every
// request that may change it, through a synced temporary file and a rename,
// so a crash leaves either the old state or the new one.
#pragma once

#include <filesystem>
#include <string>

#include "state.hpp"
#include "uploads.hpp"

namespace ridez_testserver {

class Store {
  public:
    explicit Store(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // Fills a fresh state and desk from the folder; a missing file leaves
    // them as they are. An error text when the folder or the file cannot be
    // read.
    std::string load(State& state, uploads::Desk& desk) const;
    // An error text when the state could not be written.
    std::string save(const State& state, const uploads::Desk& desk) const;

  private:
    std::filesystem::path dir_;
};

}  // namespace ridez_testserver
