#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// MD5 digests, fed in pieces. Digesting the install tree and every download
// is the update run's limit, so this uses the system's assembly-optimised
// implementation where there is one (OpenSSL's libcrypto on Linux,
// CommonCrypto on macOS) and Qt's portable one elsewhere.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void addData(QByteArrayView bytes);
    // 32 lower-case hexadecimal digits of everything added so far; the
    // digest is finished and starts again empty.
    QByteArray hexResult();

    static QByteArray hex(QByteArrayView bytes);

private:
    struct State;
    std::unique_ptr<State> d;
};
