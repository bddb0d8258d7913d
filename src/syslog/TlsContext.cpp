#include "syslog/TlsContext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509err.h>

#include "platform/FileIo.h"

namespace corvane::syslog {

namespace {

// A file OpenSSL cannot open says little more than "system lib"; errno says why.
std::string Unreadable(const char* what, const std::string& path) {
    if (::access(path.c_str(), R_OK) == 0) {
        return {};
    }
    return std::string("Could not read the TLS ") + what + " file \"" + path +
           "\": " + platform::ErrnoText(errno);
}

std::string NotLoaded(const char* what, const std::string& path) {
    return std::string("Could not load the TLS ") + what + " file \"" + path +
           "\": " + TlsErrorText("not a PEM file OpenSSL can use");
}

}  // namespace

std::string TlsErrorText(const std::string& fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ::ERR_get_error()) != 0) {
        last = code;
    }
    if (last == 0) {
        return fallback;
    }
    char text[256];
    ::ERR_error_string_n(last, text, sizeof text);
    return text;
}

TTlsContext::TTlsContext() = default;

TTlsContext::~TTlsContext() {
    ::SSL_CTX_free(m_context);
}

std::string TTlsContext::Load(const TTlsFiles& files, std::string& warning) {
    warning.clear();
    if (files.Cert.empty() || files.Key.empty()) {
        return "The TLS listener needs a certificate and a key file (TLS_CERT, TLS_KEY)";
    }
    for (const auto& [what, path] : {std::pair{"certificate", &files.Cert},
                                     std::pair{"key", &files.Key}, std::pair{"CA", &files.Ca}}) {
        if (!path->empty()) {
            if (std::string error = Unreadable(what, *path); !error.empty()) {
                return error;
            }
        }
    }
    ::ERR_clear_error();
    SSL_CTX* context = ::SSL_CTX_new(::TLS_server_method());
    if (context == nullptr) {
        return "Could not set up TLS: " + TlsErrorText("out of memory");
    }
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> owned(context, ::SSL_CTX_free);
    ::SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A sender that just drops the connection has ended its stream, as over TCP; nothing is
    // ever written to senders, so renegotiation has no use.
    ::SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // Nothing is sent after the handshake, no TLS 1.3 session ticket either: a sender that
    // closes without reading (most do) would otherwise leave it unread, and its kernel would
    // answer the close with a reset that throws away the messages not read here yet.
    ::SSL_CTX_set_num_tickets(context, 0);
    ::SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (::SSL_CTX_use_certificate_chain_file(context, files.Cert.c_str()) != 1) {
        return NotLoaded("certificate", files.Cert);
    }
    const bool keyLoaded =
        ::SSL_CTX_use_PrivateKey_file(context, files.Key.c_str(), SSL_FILETYPE_PEM) == 1;
    const unsigned long keyError = ::ERR_peek_last_error();
    const bool mismatch = ERR_GET_LIB(keyError) == ERR_LIB_X509 &&
                          ERR_GET_REASON(keyError) == X509_R_KEY_VALUES_MISMATCH;
    if (!keyLoaded && !mismatch) {
        return NotLoaded("key", files.Key);
    }
    if (mismatch || ::SSL_CTX_check_private_key(context) != 1) {
        ::ERR_clear_error();
        return "The TLS key file \"" + files.Key + "\" does not belong to the certificate \"" +
               files.Cert + "\"";
    }
    if (!files.Ca.empty()) {
        if (::SSL_CTX_load_verify_locations(context, files.Ca.c_str(), nullptr) != 1) {
            return NotLoaded("CA", files.Ca);
        }
        // Names the accepted CAs to the sender, which then picks its matching certificate.
        if (STACK_OF(X509_NAME)* names = ::SSL_load_client_CA_file(files.Ca.c_str())) {
            ::SSL_CTX_set_client_CA_list(context, names);
        }
        ::SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    struct stat status {};
    if (::stat(files.Key.c_str(), &status) == 0 && (status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        warning = "The TLS key file \"" + files.Key + "\" can be read by other users (mode " +
                  mode + "); make it readable by its owner only (chmod 600)";
    }
    ::SSL_CTX_free(m_context);
    m_context = owned.release();
    return {};
}

SSL* TTlsContext::NewSession(int fd) const {
    SSL* session = ::SSL_new(m_context);
    if (session == nullptr) {
        return nullptr;
    }
    if (::SSL_set_fd(session, fd) != 1) {
        ::SSL_free(session);
        return nullptr;
    }
    ::SSL_set_accept_state(session);
    return session;
}

}  // namespace corvane::syslog
