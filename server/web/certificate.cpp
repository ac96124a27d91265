/*
 * Makes a self-signed P-256 elliptic-curve leaf certificate and its private key as PEM files when
 * either file is missing; when both are present it only brings the key file to mode 0600.
 * ensureCertificate drives everything, and the local helpers test a path, add one X.509v3
 * extension from its text form and check a dotted IPv4 address. Failures come back as text, and an
 * empty string means success.
 */
#include "certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tamovox::web {

namespace {

// Ten years of 365 days: 10 × 365 × 86,400 = 315,360,000 seconds after the moment of signing.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

bool exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool addExtension(X509* cert, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both the certificate itself, which lets "hash" derive the subject key
    // identifier from its own public key; the key must therefore be set before that extension is
    // added.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    // X509_add_ext stores its own copy, so the built extension is freed on both outcomes.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool isIpv4(const std::string& text)
{
    unsigned a, b, c, d;
    char tail;
    return std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 && c < 256 && d < 256;
}

}  // namespace

std::string ensureCertificate(const std::string& certPath, const std::string& keyPath, const std::string& listenAddress)
{
    // Both files must be present to be kept; a lone certificate or a lone key is replaced along
    // with a freshly made partner, so the pair always shares one key.
    if (exists(certPath) && exists(keyPath)) {
        // The key is the owner's alone, whatever mode an earlier version or a copy left it with
        // (left untouched when it is so: a read-only data folder takes no chmod).
        struct stat st{};
        if ((::stat(keyPath.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) && ::chmod(keyPath.c_str(), 0600) != 0)
            return "cannot make " + keyPath + " private: " + std::strerror(errno);
        return {};
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        return "cannot create a key";
    // Version value 2 is X.509 v3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (FILE* random = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(serial, 1, sizeof serial, random) != sizeof serial)
            serial[0] = 1;
        std::fclose(random);
    }
    // Clearing the top bit keeps the 16-byte serial positive in DER without an extra leading zero
    // byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour back, so a client whose clock runs slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tamo-Vox"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    std::string altNames = "DNS:localhost,IP:127.0.0.1";
    if (isIpv4(listenAddress) && listenAddress != "127.0.0.1" && listenAddress != "0.0.0.0")
        altNames += ",IP:" + listenAddress;
    // A leaf that can sign nothing else: a client pins exactly this certificate as its CA file.
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(cert.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(cert.get(), NID_subject_alt_name, altNames))
        return "cannot add the certificate extensions";
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return "cannot sign the certificate";

    // Created 0600, and made so when an older key file is written over.
    const int keyFd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; only the failure
    // path closes the raw descriptor by hand.
    FILE* keyFile = keyFd >= 0 && ::fchmod(keyFd, 0600) == 0 ? ::fdopen(keyFd, "wb") : nullptr;
    if (!keyFile) {
        if (keyFd >= 0)
            ::close(keyFd);
        return "cannot write " + keyPath;
    }
    const bool keyOk = PEM_write_PrivateKey(keyFile, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(keyFile);
    FILE* certFile = std::fopen(certPath.c_str(), "wb");
    if (!certFile)
        return "cannot write " + certPath;
    const bool certOk = PEM_write_X509(certFile, cert.get()) == 1;
    std::fclose(certFile);
    // A failed PEM write of either file gives this one message.
    return keyOk && certOk ? std::string() : "cannot write the certificate files";
}

}  // namespace tamovox::web
