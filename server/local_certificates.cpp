#include "server/local_certificates.h"

#include <algorithm>
#include <stdexcept>

#include "server/server_log.h"

namespace corvane::server {
namespace {

void add_once(std::vector<std::string>& list, std::string item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

LocalCertificates::LocalCertificates(std::filesystem::path data_dir, std::vector<std::string> extra_names,
                                     std::vector<std::string> extra_addresses)
    : data_dir_(std::move(data_dir)),
      extra_names_(std::move(extra_names)),
      extra_addresses_(std::move(extra_addresses)),
      last_addresses_(lan_addresses()) {
    files_ = ensure_certificates(data_dir_, dns_names(), ip_names());
    log_certificates(files_);
}

std::vector<std::string> LocalCertificates::dns_names() const {
    std::vector<std::string> names{"localhost"};
    add_once(names, local_host_name());
    for (const auto& name : extra_names_) add_once(names, name);
    return names;
}

std::vector<std::string> LocalCertificates::ip_names() const {
    std::vector<std::string> ips{"127.0.0.1", "::1"};
    for (const auto& ip : last_addresses_) add_once(ips, ip);
    for (const auto& ip : extra_addresses_) add_once(ips, ip);
    return ips;
}

bool LocalCertificates::refresh() {
    std::vector<std::string> now = lan_addresses();
    if (now == last_addresses_) return false;
    last_addresses_ = std::move(now);
    try {
        CertificateFiles made = ensure_certificates(data_dir_, dns_names(), ip_names());
        if (!made.cert_created) return false;
        std::string addresses;
        for (const auto& ip : last_addresses_) addresses += (addresses.empty() ? "" : ", ") + ip;
        log_line("the addresses changed ({}): made a server certificate for them", addresses.empty() ? "none" : addresses);
        if (made.ca_created) log_certificates(made);
        files_ = std::move(made);
        return true;
    } catch (const std::exception& error) {
        log_line("the addresses changed, but no certificate could be made for them: {}", error.what());
        return false;
    }
}

}  // namespace corvane::server
