// The update host over https: the manifest "/updates/latest.json" and the
// packages it names, signed with a key made at start. Tests set the release
// and its faults with "/test/updates" and read the key at "/test/updates/key".
#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "signer.hpp"

namespace ridez_testserver {

class UpdateHost {
  public:
    // Throws when the certificate or its key cannot be loaded.
    UpdateHost(const std::string& cert_file, const std::string& key_file);

    // The bound port, or -1.
    int bind(const std::string& host);
    bool run();
    void stop();

  private:
    void routes();
    std::string manifest();

    httplib::SSLServer https_;
    minisign::SigningKey key_;
    std::mutex mu_;
    nlohmann::json release_;  // as the last "/test/updates" set it
    std::string host_;
    int port_ = -1;
};

}  // namespace ridez_testserver
