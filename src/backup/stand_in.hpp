// The photo library of a system without one: a folder standing in for it,
// named by --photo-library or KOVRA_PHOTO_LIBRARY. Its media files (by the
// folder walk's rules) make the assets: one folder's stills of one pairing
// stem, or else its videos of one stem, a video joining the stills of its
// content identifier; subfolders are its albums. Nothing is hidden, shared
// or a favorite, and access is full while the folder can be listed.
#pragma once

#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "photokit.hpp"
#include "photometa/facts.hpp"

namespace ridez_desktop::backup::stand_in {

// The folder chosen at start-up; none leaves it to KOVRA_PHOTO_LIBRARY.
void set_folder(std::optional<std::filesystem::path> folder);
// The chosen folder, else the environment's, else none.
std::optional<std::filesystem::path> folder();

// Upper-case UUID text of the first 16 bytes of SHA-256(text).
std::string id_of(std::string_view relative);

class FolderLibrary final : public photokit::Backend {
  public:
    explicit FolderLibrary(std::filesystem::path root);

    long authorization_status() override;
    void request_authorization(std::function<void(long)> answer) override;
    std::vector<photokit::raw::Asset> fetch_assets(bool hidden, unsigned source_types) override;
    std::vector<photokit::raw::Album> fetch_albums(int subtype, bool hidden, unsigned source_types) override;
    std::map<std::string, std::string> cloud_ids(const std::vector<std::string>& local_ids) override;
    std::optional<photokit::raw::Asset> find_asset(const std::string& local_id,
                                                   unsigned source_types) override;
    std::uint64_t request_data(const std::string& local_id, std::size_t index, bool network,
                               photokit::raw::Handlers handlers) override;
    void cancel_request(std::uint64_t request) override;
    bool render(const std::string& local_id, const std::filesystem::path& destination,
                std::uint32_t size) override;
    bool render_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                     std::uint32_t size) override;

    // One asset with the files of its resources, in resource order.
    struct Built {
        photokit::raw::Asset asset;
        std::vector<std::filesystem::path> files;
        std::optional<std::string> album;  // relative folder
    };

  private:
    std::shared_ptr<const std::vector<Built>> list();
    std::optional<Built> built(const std::string& local_id);
    photometa::Facts facts(const std::filesystem::path& path, std::uint64_t size, std::int64_t stamp);

    std::filesystem::path root_;
    std::mutex mu_;
    std::shared_ptr<const std::vector<Built>> last_;
    std::map<std::filesystem::path, std::tuple<std::uint64_t, std::int64_t, photometa::Facts>> facts_;
    std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> requests_;
    std::uint64_t next_request_ = 1;
};

}  // namespace ridez_desktop::backup::stand_in
