// The server side of TLS (RFC 5425) through the distribution's OpenSSL: the certificate and key
// a listener shows, and optionally the CA that its senders' certificates must be signed by.
// TLS 1.2 and later only.
#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

namespace corvane::syslog {

struct TTlsFiles {
    std::string Cert;  // PEM certificate chain
    std::string Key;   // PEM private key
    std::string Ca;    // PEM CA certificates; set: every sender must show a certificate it signed
};

class TTlsContext {
  public:
    TTlsContext();
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Loads the files. Returns an error text naming the file and the reason, empty on success.
    // warning receives a text for the error log when the key file can be read by other users.
    std::string Load(const TTlsFiles& files, std::string& warning);
    bool Loaded() const { return m_context != nullptr; }
    // A server session on the connected, non-blocking socket; null when OpenSSL cannot make one.
    SSL* NewSession(int fd) const;

  private:
    SSL_CTX* m_context = nullptr;
};

// The text of OpenSSL's last error on this thread (emptying its queue), or fallback when there
// is none.
std::string TlsErrorText(const std::string& fallback);

}  // namespace corvane::syslog
