// A signing identity made once per fuzzing process: an RSA key and a self-signed certificate
// built in memory, so the targets that sign need no files and no openssl command.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "signatures/credentials.hpp"

// Builds the key and certificate on the first call and returns a reference to the same static
// object each time, so RSA generation is paid once per process. Both are stored as DER, and the
// OpenSSL objects are freed.
inline const pdf_kiln::signatures::SigningCredentials& fuzz_signing_identity() {
    static const pdf_kiln::signatures::SigningCredentials identity = [] {
        pdf_kiln::signatures::SigningCredentials c;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        if (!key || !cert) abort();
        // X.509 encodes versions from zero, so 2 means version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Fuzz Signer"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        // Signing comes after every field is set, because the signature covers them.
        if (X509_sign(cert, key, EVP_sha256()) <= 0) abort();
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        if (n <= 0) abort();
        c.certificate.assign(der, der + n);
        OPENSSL_free(der);
        // A null pointer makes i2d_PrivateKey allocate its own buffer; otherwise it would write
        // through the pointer just freed.
        der = nullptr;
        n = i2d_PrivateKey(key, &der);
        if (n <= 0) abort();
        c.private_key.assign(der, der + n);
        OPENSSL_clear_free(der, static_cast<size_t>(n));
        X509_free(cert);
        EVP_PKEY_free(key);
        return c;
    }();
    return identity;
}
