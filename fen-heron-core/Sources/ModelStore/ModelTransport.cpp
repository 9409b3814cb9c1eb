#include "ModelTransport.h"

#include "ModelStoreError.h"

QStringList ModelTransport::tags(const QString&) {
    throw ModelStoreError::io(QStringLiteral("tag listing not supported by this transport"));
}
