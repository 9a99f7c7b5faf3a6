#pragma once
// The system's certificate authorities, read from OpenSSL's default paths once
// per process and shared by every TLS client context that checks peers
// against them: reading the bundle takes tens of milliseconds, too long to
// repeat for each request. The store is never freed. Thread-safe.
struct ssl_ctx_st;

namespace corvanta::net {

// Makes `context` check peers against the shared store, reading it on first
// use. Throws std::runtime_error when the store cannot be made.
void use_system_trust(ssl_ctx_st* context);

// Reads the store now (if not yet read) and makes one throw-away context, so
// that a later first request waits for neither. Errors are left for
// use_system_trust to report.
void preload_system_trust();

} // namespace corvanta::net
