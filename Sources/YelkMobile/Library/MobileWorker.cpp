/*
 * Keeps a password as UTF-8 bytes that are wiped on destruction, and runs tasks on its own thread
 * pool with a fixed thread limit.
 */
#include "Library/MobileWorker.hpp"

#include <QByteArray>

#include "Platform/Crypto.hpp"

namespace yelk {

MobilePassword::MobilePassword(const QString& password) {
    QByteArray utf8 = password.toUtf8();
    text_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // The conversion buffer is wiped as well, so it leaves no stray copy of the bytes.
    crypto::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
}

MobilePassword::~MobilePassword() { crypto::wipe(text_.data(), text_.size()); }

MobileWorker::MobileWorker(int threads) { pool_.setMaxThreadCount(threads); }

MobileWorker::~MobileWorker() { pool_.waitForDone(); }

void MobileWorker::start(std::function<void()> task) { pool_.start(std::move(task)); }

}  // namespace yelk
