// TLS of one kit connection: OpenSSL over memory buffers, so the records
// travel through the kit's TCP porting calls like any other bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace httpd {

// The server side's settings: TLS 1.2 and later, no renegotiation, no
// compression, and the key and certificate once imported.
class TlsContext {
 public:
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // False when OpenSSL could not make the context.
  bool ok() const { return ctx_ != nullptr; }
  // Takes a PEM private key and certificate (and chain) for the connections
  // that start afterwards: true, or false with nothing changed.
  bool import(const char* text, size_t length);
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

class TlsSession {
 public:
  enum class Result { ok, closed, failed };

  // Null `ctx`, or one OpenSSL refuses, gives a session that fails at once.
  explicit TlsSession(SSL_CTX* ctx);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Records from the client: their plaintext is appended to *plain, and
  // what the server must answer (handshake, alerts) waits in output().
  // closed: the client's close_notify came; failed: the connection is
  // beyond repair.
  Result receive(const void* records, size_t length, std::string* plain);
  // Plaintext to the client, as records in output(). False once failed.
  bool send(const void* plain, size_t length);
  // Moves the records waiting for the client onto the end of *out.
  void take_output(std::string* out);

 private:
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // records from the client
  BIO* out_ = nullptr;  // records to the client
};

}  // namespace httpd
