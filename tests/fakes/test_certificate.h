#pragma once
// A self-signed certificate made at test time (EC P-256, SHA-256 signature),
// written as PEM files into a fresh temporary folder, removed with the last
// copy.
#include <filesystem>
#include <memory>
#include <string>

namespace corvanta::fakes {

struct TestCertificate {
    std::filesystem::path folder;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::string common_name;
    std::string sha256; // fingerprint of the DER certificate, lower-case hex
    std::shared_ptr<const void> folder_owner;

    static TestCertificate make(const std::string& common_name);
};

} // namespace corvanta::fakes
