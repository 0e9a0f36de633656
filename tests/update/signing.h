/*
 * Generates one Ed25519 key pair per instance through OpenSSL, exposing the raw public key as
 * bytes or Base64 and signing data with the private key.
 */
#pragma once
// An Ed25519 key pair made for one test, standing in for the publisher's.

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

struct KeyPair {
  QByteArray Raw; // 32-byte public key
  EVP_PKEY *Key = nullptr;
  KeyPair() {
    Key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // An Ed25519 public key is 32 bytes, so Raw is sized before OpenSSL fills it.
    size_t len = 32;
    Raw.resize(32);
    EVP_PKEY_get_raw_public_key(Key, reinterpret_cast<unsigned char *>(Raw.data()), &len);
  }
  ~KeyPair() { EVP_PKEY_free(Key); }
  KeyPair(const KeyPair &) = delete;
  KeyPair &operator=(const KeyPair &) = delete;
  QByteArray Sign(const QByteArray &data) const {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    QByteArray sig(64, '\0');
    size_t len = 64;
    // Ed25519 signs the whole message in one call, so no digest is named.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, Key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                   reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  QString Base64() const { return QString::fromLatin1(Raw.toBase64()); }
};
