#include "UpdateSignature.h"

#include <QList>
#include <sodium.h>

namespace UpdateSignature {
namespace {
const QByteArray prehashedAlgorithm = QByteArrayLiteral("ED");
const QByteArray keyAlgorithm = QByteArrayLiteral("Ed");
const QByteArray trustedPrefix = QByteArrayLiteral("trusted comment: ");
constexpr int keyIDSize = 8;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> result;
    for (auto line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        result.append(line);
    }
    return result;
}
} // namespace

std::optional<PublicKey> parsePublicKey(const QString &text)
{
    QByteArray last;
    for (const auto &line : lines(text.toUtf8()))
        if (!line.trimmed().isEmpty())
            last = line.trimmed();
    const auto decoded = strictBase64(last);
    if (!decoded || decoded->size() != 2 + keyIDSize + int(crypto_sign_PUBLICKEYBYTES)
        || decoded->left(2) != keyAlgorithm)
        return std::nullopt;
    return PublicKey{decoded->mid(2, keyIDSize), decoded->mid(2 + keyIDSize)};
}

Hasher::Hasher()
{
    static_assert(sizeof(m_state) >= sizeof(crypto_generichash_state));
    sodiumReady();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state *>(m_state), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void Hasher::add(const QByteArray &bytes)
{
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state *>(m_state),
                              reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()));
}

QByteArray Hasher::finish()
{
    QByteArray digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state *>(m_state),
                             reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()));
    return digest;
}

QByteArray hash(const QByteArray &bytes)
{
    Hasher hasher;
    hasher.add(bytes);
    return hasher.finish();
}

bool verify(const PublicKey &key, const QByteArray &fileHash, const QByteArray &signatureFile)
{
    if (!sodiumReady() || signatureFile.size() > signatureFileLimit || key.key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // untrusted comment, signature, trusted comment, global signature
    const auto parts = lines(signatureFile);
    if (parts.size() < 4 || !parts.at(2).startsWith(trustedPrefix))
        return false;
    const auto signature = strictBase64(parts.at(1));
    const auto global = strictBase64(parts.at(3));
    if (!signature || signature->size() != 2 + keyIDSize + int(crypto_sign_BYTES) || !global
        || global->size() != int(crypto_sign_BYTES))
        return false;
    // Only the prehashed form: the legacy one signs the whole file in memory.
    if (signature->left(2) != prehashedAlgorithm || signature->mid(2, keyIDSize) != key.keyID)
        return false;
    const auto publicKey = reinterpret_cast<const unsigned char *>(key.key.constData());
    const auto bare = signature->mid(2 + keyIDSize);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(bare.constData()),
                                    reinterpret_cast<const unsigned char *>(fileHash.constData()),
                                    size_t(fileHash.size()), publicKey)
        != 0)
        return false;
    const auto signedComment = bare + parts.at(2).mid(trustedPrefix.size());
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(global->constData()),
                                       reinterpret_cast<const unsigned char *>(signedComment.constData()),
                                       size_t(signedComment.size()), publicKey)
        == 0;
}

} // namespace UpdateSignature
