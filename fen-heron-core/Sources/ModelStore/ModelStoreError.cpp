#include "ModelStoreError.h"

ModelStoreError::ModelStoreError(Kind kind, const QString& payload, const QString& sentence)
    : std::runtime_error(sentence.toStdString()), m_kind(kind), m_payload(payload) {}

ModelStoreError ModelStoreError::invalidResponse(const QString& text) {
    return {Kind::InvalidResponse, text, text};
}

ModelStoreError ModelStoreError::unsupportedPlatform(const QString& platform) {
    return {Kind::UnsupportedPlatform, platform, QStringLiteral("model does not support ") + platform};
}

ModelStoreError ModelStoreError::localFileMissing(const QString& file) {
    return {Kind::LocalFileMissing, file, QStringLiteral("required local model file is missing: ") + file};
}

ModelStoreError ModelStoreError::notInRepo(const QString& file) {
    return {Kind::NotInRepo, file, file + QStringLiteral(" is not in the repo at that revision")};
}

ModelStoreError ModelStoreError::integrityCheckFailed(const QString& detail) {
    return {Kind::IntegrityCheckFailed, detail, QStringLiteral("integrity check failed for ") + detail};
}

ModelStoreError ModelStoreError::io(const QString& text) {
    return {Kind::Io, text, text};
}

ModelStoreError ModelStoreError::invalidSpec() {
    return {Kind::InvalidSpec, QString(), QStringLiteral("invalid model specification")};
}

ModelStoreError ModelStoreError::wrongLength(const QString& url, const QString& why) {
    return {Kind::WrongLength, why, QStringLiteral("GET ") + url + QStringLiteral(": ") + why};
}

ModelStoreError ModelStoreError::tooSlow(const QString& url, const QString& why) {
    return {Kind::TooSlow, why, QStringLiteral("GET ") + url + QStringLiteral(": ") + why};
}

ModelStoreError ModelStoreError::diskFull(const QString& path) {
    return {Kind::DiskFull, path, QStringLiteral("cannot write ") + path + QStringLiteral(": the disk is full")};
}

ModelStoreError ModelStoreError::stopped(const QString& what) {
    return {Kind::Stopped, what, what + QStringLiteral(": stopped")};
}
