#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace AtomicFile {

void write(const QString& path, const QByteArray& bytes, Folder folder) {
    if (folder == Folder::Create) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir)) {
            throw WriteError(QStringLiteral("could not create the folder %1").arg(dir));
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, reason));
    }
    if (!file.commit()) {
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
    }
}

void writeText(const QString& path, const QString& text, Folder folder) {
    write(path, text.toUtf8(), folder);
}

std::optional<QByteArray> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

std::optional<QString> readText(const QString& path) {
    auto bytes = read(path);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) return std::nullopt;  // rewriting it would corrupt the file
    return text;
}

}  // namespace AtomicFile
