#pragma once
// The system's certificate authorities, read from OpenSSL's default paths once
// per process and shared by every TLS client context that checks peers
// against them (the HTTPS clients and the WebSocket client): reading the
// bundle takes tens of milliseconds, too long to repeat for each connection.
// A read that fails is not kept: the next use tries again. A store once read
// is kept and never freed. Thread-safe.
#include <functional>
#include <mutex>
#include <string>

struct ssl_ctx_st;
struct x509_store_st;

namespace corvanta::net {

// Makes `context` check peers against the shared store, reading it if it is
// not read yet. With `extra_file` (PEM certificates), the context gets a store
// of its own holding the shared store's certificates and the file's, so that
// the shared store never takes the file's in. Throws std::runtime_error when
// the store or the file cannot be read.
void use_system_trust(ssl_ctx_st* context, const std::string& extra_file = {});

// Reads the store now (if not yet read) and makes one throw-away context, so
// that a later first request waits for neither. Errors are left for
// use_system_trust to report.
void preload_system_trust();

// The sharing behind the functions above, with the reading left to the maker:
// `read` returns a new store (owned from then on), or null when it cannot.
class SharedTrust {
public:
    using Reader = std::function<x509_store_st*()>;
    explicit SharedTrust(Reader read);
    ~SharedTrust(); // frees the store
    SharedTrust(const SharedTrust&) = delete;
    SharedTrust& operator=(const SharedTrust&) = delete;

    // As use_system_trust, against this store.
    void use_in(ssl_ctx_st* context, const std::string& extra_file = {});
    // Reads the store now if not yet read; false when it cannot be read.
    bool preload();

private:
    x509_store_st* store(); // null when it cannot be read

    Reader m_read;
    std::mutex m_mutex;
    x509_store_st* m_store = nullptr;
};

} // namespace corvanta::net
