// The TLS library, loaded at the first TLS start: the system's libssl (with the libcrypto it
// brings), looked up by name into one table of the few functions the TLS layer calls. A run
// that never starts TLS never maps them: linked at start-up they cost more memory than the
// rest of the program, mostly their relocations. Nothing outside platform/net/ includes this
// but tests, for the seam at the end.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

// Every function the TLS layer calls. What OpenSSL offers only as a macro is called through
// the function that macro stands for (SSL_CTX_ctrl, SSL_ctrl, BIO_ctrl, SSL_get_ex_data, ...).
#define KAVRO_TLS_FUNCTIONS(F)                                                                  \
  F(TLS_client_method) F(SSL_CTX_new) F(SSL_CTX_free) F(SSL_CTX_ctrl) F(SSL_CTX_sess_set_new_cb) \
  F(SSL_CTX_set_verify) F(SSL_CTX_set_default_verify_paths) F(SSL_CTX_load_verify_locations)    \
  F(SSL_new) F(SSL_free) F(SSL_ctrl) F(SSL_set_bio) F(SSL_set_connect_state) F(SSL_get_ex_data)  \
  F(SSL_set_ex_data) F(SSL_get0_param) F(SSL_set_hostflags) F(SSL_set1_host) F(SSL_set_session)  \
  F(SSL_do_handshake) F(SSL_get_error) F(SSL_read) F(SSL_write) F(SSL_shutdown)                  \
  F(SSL_get_verify_result) F(SSL_get0_peer_certificate) F(SSL_session_reused)                    \
  F(SSL_SESSION_dup) F(SSL_SESSION_free) F(BIO_new) F(BIO_s_mem) F(BIO_free) F(BIO_read)          \
  F(BIO_write) F(BIO_ctrl) F(ERR_clear_error) F(ERR_peek_last_error) F(ERR_reason_error_string)  \
  F(X509_verify_cert_error_string) F(X509_VERIFY_PARAM_set1_ip_asc) F(X509_digest) F(EVP_sha256)    \
  F(SSL_CTX_set_default_verify_dir) F(X509_get_default_cert_dir) F(X509_get_default_cert_dir_env)  \
  F(X509_get_default_cert_file) F(X509_get_default_cert_file_env)

namespace plat::sock {

struct TlsLibrary {
#define KAVRO_TLS_FIELD(name) decltype(&::name) name = nullptr;
  KAVRO_TLS_FUNCTIONS(KAVRO_TLS_FIELD)
#undef KAVRO_TLS_FIELD
};

// The table, loaded at the first call; nullptr when the library cannot be loaded or lacks a
// function, with the reason in `why` ("the TLS library cannot be loaded (...)").
const TlsLibrary* LoadTlsLibrary(std::string& why);

}  // namespace plat::sock

namespace plat {

// For tests: the file the TLS library is loaded from (nullptr: the system's own); the next
// TLS start loads it afresh.
void SetTlsLibraryFile(const char* file);

}  // namespace plat
