#include "StoredModel.h"

#include "FoundationFileSystem.h"
#include "ModelStoreError.h"

#include <QStringDecoder>

StoredModel StoredModel::platformLocal(const QString& rootPath) {
    return StoredModel(rootPath, std::make_shared<FoundationFileSystem>());
}

QString StoredModel::join(const QString& root, const QString& name) {
    if (root.isEmpty())
        return name;
    if (name.isEmpty())
        return root;
    if (root.endsWith(QLatin1Char('/')))
        return root + name;
    return root + QLatin1Char('/') + name;
}

bool StoredModel::exists(const QString& name) const { return m_fileSystem->exists(path(name)); }

QByteArray StoredModel::read(const QString& name) const { return m_fileSystem->read(path(name)); }

QString StoredModel::readString(const QString& name) const {
    const QByteArray bytes = read(name);
    // A byte-order mark is text like any other here.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (text.toUtf8() != bytes)
        throw ModelStoreError::io(name + QStringLiteral(" is not valid UTF-8"));
    return text;
}

void StoredModel::requireFiles(const QStringList& names) const {
    for (QString name : names) {
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (!exists(name))
            throw ModelStoreError::localFileMissing(path(name));
    }
}
