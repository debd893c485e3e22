/*
 * Feeds MD5 through one of three backends picked at compile time: CommonCrypto on macOS, OpenSSL's
 * EVP when KOLVI_HAVE_OPENSSL is defined, and QCryptographicHash otherwise. Each backend keeps its
 * context in State behind d. Each hexResult finishes the digest and then starts the context again,
 * so the same object can be fed anew.
 */
#include "platform/formats/Md5.h"

#if defined(Q_OS_MACOS)
#include <CommonCrypto/CommonDigest.h>
#elif defined(KOLVI_HAVE_OPENSSL)
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

#include <new>

#if defined(Q_OS_MACOS)

struct Md5::State {
    CC_MD5_CTX context;
    State() { CC_MD5_Init(&context); }
};

void Md5::addData(QByteArrayView bytes)
{
    // CommonCrypto takes 32-bit lengths.
    constexpr qsizetype kPiece = qsizetype(1) << 30;
    // An empty view makes no update call, and a 3 GiB view takes three calls.
    for (qsizetype at = 0; at < bytes.size(); at += kPiece)
        CC_MD5_Update(&d->context, bytes.data() + at, CC_LONG(qMin(kPiece, bytes.size() - at)));
}

QByteArray Md5::hexResult()
{
    unsigned char digest[CC_MD5_DIGEST_LENGTH];
    CC_MD5_Final(digest, &d->context);
    CC_MD5_Init(&d->context);
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

#elif defined(KOLVI_HAVE_OPENSSL)

struct Md5::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    State()
    {
        // A context that cannot be allocated or initialised throws, so State is never left with an
        // unusable one.
        if (!context || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1)
            throw std::bad_alloc();
    }
    ~State() { EVP_MD_CTX_free(context); }
};

void Md5::addData(QByteArrayView bytes)
{
    EVP_DigestUpdate(d->context, bytes.data(), size_t(bytes.size()));
}

QByteArray Md5::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(d->context, digest, &length);
    EVP_DigestInit_ex(d->context, EVP_md5(), nullptr);
    // For MD5, length comes back as 16, which gives 32 hex digits.
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

#else

struct Md5::State {
    QCryptographicHash hash{QCryptographicHash::Md5};
};

void Md5::addData(QByteArrayView bytes)
{
    d->hash.addData(bytes);
}

QByteArray Md5::hexResult()
{
    const QByteArray result = d->hash.result().toHex();
    d->hash.reset();
    return result;
}

#endif

Md5::Md5()
    : d(std::make_unique<State>())
{
}

Md5::~Md5() = default;

QByteArray Md5::hex(QByteArrayView bytes)
{
    Md5 digest;
    digest.addData(bytes);
    return digest.hexResult();
}
