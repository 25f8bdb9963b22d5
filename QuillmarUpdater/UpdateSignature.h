#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Signatures in minisign's form over the prehashed file ("ED": Ed25519 over the file's BLAKE2b-512).
// The key and the signature name the same eight-byte key id; the trusted comment carries a signature
// of its own, so that it cannot be swapped either.
namespace UpdateSignature {

struct PublicKey
{
    QByteArray keyID; // 8 bytes
    QByteArray key;   // 32 bytes
};

// The key's base64 line, or a whole public-key file whose last non-empty line is that.
std::optional<PublicKey> parsePublicKey(const QString &text);

// BLAKE2b-512 of a file read in pieces, as the signature covers it.
class Hasher
{
public:
    Hasher();
    void add(const QByteArray &bytes);
    QByteArray finish();

private:
    alignas(64) unsigned char m_state[384];
};

QByteArray hash(const QByteArray &bytes);

// Whether `signatureFile` (the ".minisig" text) signs a file of this hash with `key`; a malformed file,
// another key's signature or a changed file all fail alike.
bool verify(const PublicKey &key, const QByteArray &fileHash, const QByteArray &signatureFile);

constexpr qint64 signatureFileLimit = 4096;

} // namespace UpdateSignature
