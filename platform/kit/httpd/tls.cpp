// TLS of the kit's connections.

#include "tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace httpd {
namespace {

// The constructor and import both build their contexts here, so an imported key and certificate
// come with the same protocol floor and options as the first context.
SSL_CTX* new_server_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An idle keep-alive connection holds no record buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return ctx;
}

}  // namespace

// OpenSSL's error queue belongs to the thread and SSL_get_error consults it, so errors left over
// from building the context are cleared before they can distort a later result.
TlsContext::TlsContext() : ctx_(new_server_context()) { ERR_clear_error(); }

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

bool TlsContext::import(const char* text, size_t length) {
  // The limit of 1 MiB (1048576 bytes, itself accepted) also keeps the length within the int that
  // BIO_new_mem_buf takes.
  if (!ctx_ || !text || length == 0 || length > 1 << 20) return false;
  SSL_CTX* fresh = new_server_context();
  BIO* bio = BIO_new_mem_buf(text, int(length));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  // The certificate may stand before or after the key: read it from the start.
  if (bio) BIO_reset(bio);
  X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  bool ok = fresh && key && certificate && SSL_CTX_use_certificate(fresh, certificate) == 1 &&
            SSL_CTX_use_PrivateKey(fresh, key) == 1 && SSL_CTX_check_private_key(fresh) == 1;
  // The rest of the certificates behind the server's are its chain.
  while (ok) {
    // Reading goes on behind the server's certificate; null is the ordinary end of the text, and
    // the error it queues is cleared below.
    X509* link = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!link) break;
    // On success the context owns link, so it is freed here only when the call fails.
    if (SSL_CTX_add0_chain_cert(fresh, link) != 1) {
      X509_free(link);
      ok = false;
    }
  }
  ERR_clear_error();
  X509_free(certificate);
  EVP_PKEY_free(key);
  BIO_free(bio);
  if (!ok) {
    SSL_CTX_free(fresh);
    return false;
  }
  // Sessions already running keep the context they were made with.
  SSL_CTX_free(ctx_);
  ctx_ = fresh;
  return true;
}

TlsSession::TlsSession(SSL_CTX* ctx) {
  if (!ctx) return;
  ssl_ = SSL_new(ctx);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  // Until SSL_set_bio the buffers have no other owner, so a partial failure frees each one; the
  // free functions accept null.
  if (!ssl_ || !in_ || !out_) {
    SSL_free(ssl_);
    BIO_free(in_);
    BIO_free(out_);
    ssl_ = nullptr;
    in_ = out_ = nullptr;
    ERR_clear_error();
    return;
  }
  // An empty memory buffer means "more to come", not the end.
  BIO_set_mem_eof_return(in_, -1);
  // From here ssl_ owns both buffers, which is why the destructor frees ssl_ alone.
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

TlsSession::Result TlsSession::receive(const void* records, size_t length, std::string* plain) {
  if (!ssl_) return Result::failed;
  if (length && BIO_write(in_, records, int(length)) != int(length)) {
    ERR_clear_error();
    return Result::failed;
  }
  char buffer[4096];
  // The bytes may hold several records or only part of one, so reading goes on until OpenSSL wants
  // more. The same calls drive the handshake, whose answers land in out_.
  for (;;) {
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      plain->append(buffer, size_t(n));
      continue;
    }
    const int error = SSL_get_error(ssl_, n);
    // The queue is cleared only after SSL_get_error has looked at it.
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return Result::ok;
    return error == SSL_ERROR_ZERO_RETURN ? Result::closed : Result::failed;
  }
}

bool TlsSession::send(const void* plain, size_t length) {
  if (!ssl_) return false;
  if (length == 0) return true;
  const int n = SSL_write(ssl_, plain, int(length));
  if (n == int(length)) return true;
  ERR_clear_error();
  return false;
}

void TlsSession::take_output(std::string* out) {
  if (!out_) return;
  char* data = nullptr;
  // data points into the buffer itself, so the bytes are copied before the reset.
  const long pending = BIO_get_mem_data(out_, &data);
  if (pending <= 0) return;
  out->append(data, size_t(pending));
  (void)BIO_reset(out_);
}

}  // namespace httpd
