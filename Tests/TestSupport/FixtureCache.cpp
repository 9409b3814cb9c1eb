#include "FixtureCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <cstdio>

namespace FixtureCache {

namespace {

constexpr QLatin1StringView kFilePrefix("file:");

QString outputName(qsizetype index) { return QStringLiteral("out%1").arg(index); }

QString placeholder(const QString& output, qsizetype index) {
    return QStringLiteral("@out%1.%2@").arg(index).arg(QFileInfo(output).suffix());
}

QByteArray contentsHash(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return {};
    return hash.result().toHex();
}

// The path an argument names when it is an existing file that is no output.
QString inputFile(const QString& argument, const QStringList& outputs) {
    const QString path = argument.startsWith(kFilePrefix) ? argument.mid(kFilePrefix.size()) : argument;
    if (!path.startsWith(QLatin1Char('/')) || outputs.contains(path)) return {};
    return QFileInfo(path).isFile() ? path : QString();
}

// Longest first, so an output whose path starts with another's is replaced whole.
QString withPlaceholders(QString text, const QStringList& outputs) {
    QList<qsizetype> order;
    for (qsizetype i = 0; i < outputs.size(); ++i) order << i;
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return outputs[a].size() > outputs[b].size(); });
    for (qsizetype i : order) text.replace(outputs[i], placeholder(outputs[i], i));
    return text;
}

void addField(QCryptographicHash& hash, const QByteArray& field) {
    hash.addData(QByteArray::number(field.size()) + ':');
    hash.addData(field);
}

}  // namespace

QString folder() { return qEnvironmentVariable(kVariable); }

QString key(const QString& program, const QStringList& arguments, const QStringList& outputs, const QByteArray& input) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addField(hash, "fixture-cache 1");
    addField(hash, program.toUtf8());
    for (const QString& argument : arguments) {
        const QString file = inputFile(argument, outputs);
        if (!file.isEmpty()) {
            addField(hash, argument.startsWith(kFilePrefix) ? "contents:file:" : "contents:");
            addField(hash, contentsHash(file));
        } else {
            addField(hash, withPlaceholders(argument, outputs).toUtf8());
        }
    }
    addField(hash, withPlaceholders(QString::fromUtf8(input), outputs).toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QByteArray> restore(const QString& folder, const QString& key, const QStringList& outputs) {
    const QDir entry(folder + QLatin1Char('/') + key);
    if (!entry.exists()) return std::nullopt;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        QFile::remove(outputs[i]);
        if (!QFile::copy(entry.filePath(outputName(i)), outputs[i])) return std::nullopt;
    }
    QFile standardOutput(entry.filePath(QStringLiteral("stdout")));
    if (!standardOutput.open(QIODevice::ReadOnly)) return std::nullopt;
    return standardOutput.readAll();
}

void store(const QString& folder, const QString& key, const QStringList& outputs, const QByteArray& standardOutput) {
    const QString entry = folder + QLatin1Char('/') + key;
    if (QFileInfo::exists(entry) || !QDir().mkpath(folder)) return;
    QTemporaryDir fresh(folder + QStringLiteral("/.new-XXXXXX"));
    if (!fresh.isValid()) return;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        if (!QFile::copy(outputs[i], fresh.filePath(outputName(i)))) {
            qWarning("Fixture cache: cannot keep %s", qPrintable(outputs[i]));
            return;
        }
    }
    QSaveFile file(fresh.filePath(QStringLiteral("stdout")));
    if (!file.open(QIODevice::WriteOnly) || file.write(standardOutput) != standardOutput.size() || !file.commit()) return;
    // rename() does not replace a folder that has entries: the first writer's entry stays.
    if (std::rename(QFile::encodeName(fresh.path()).constData(), QFile::encodeName(entry).constData()) == 0)
        fresh.setAutoRemove(false);
}

}  // namespace FixtureCache
