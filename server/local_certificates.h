// The self-made certificates of a server on a home network: for localhost, this machine's
// `.local` name and its addresses, looked at again whenever the addresses may have changed.
// The CA stays; the server certificate is made again when it does not cover them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/certificates.h"

namespace corvane::server {

class LocalCertificates {
public:
    // Makes or loads the certificates in `data_dir` and logs what it did. `extra_names`
    // and `extra_addresses` go into the server certificate beside this machine's own.
    // Throws std::runtime_error.
    LocalCertificates(std::filesystem::path data_dir, std::vector<std::string> extra_names = {},
                      std::vector<std::string> extra_addresses = {});

    const CertificateFiles& files() const { return files_; }

    // Looks at this machine's addresses; true when it made a new server certificate (or
    // CA) for them, which the server must then load. Logs, and never throws: on failure
    // the certificates in use stay.
    bool refresh();

private:
    std::vector<std::string> dns_names() const;
    std::vector<std::string> ip_names() const;

    std::filesystem::path data_dir_;
    std::vector<std::string> extra_names_;
    std::vector<std::string> extra_addresses_;
    std::vector<std::string> last_addresses_;
    CertificateFiles files_;
};

}  // namespace corvane::server
