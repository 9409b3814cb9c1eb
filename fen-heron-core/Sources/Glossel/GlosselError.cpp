#include "GlosselError.h"

GlosselError::GlosselError(Kind kind, const QString& sentence)
    : std::runtime_error(sentence.toStdString()), m_kind(kind) {}

GlosselError GlosselError::malformedMetadata(const QString& detail) {
    GlosselError e(Kind::MalformedMetadata, QStringLiteral("glossel_meta.json is missing or malformed: ") + detail);
    e.m_detail = detail;
    return e;
}

GlosselError GlosselError::weightsSizeMismatch(int64_t expected, int64_t actual) {
    GlosselError e(Kind::WeightsSizeMismatch, QStringLiteral("weights file is %1 bytes, expected %2 for this metadata")
                                                  .arg(actual)
                                                  .arg(expected));
    e.m_expected = expected;
    e.m_actual = actual;
    return e;
}

GlosselError GlosselError::bundledModelMissing() {
    return GlosselError(Kind::BundledModelMissing,
                        QStringLiteral("the bundled model resources are missing from the package bundle"));
}
