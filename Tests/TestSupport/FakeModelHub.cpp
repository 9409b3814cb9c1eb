#include "FakeModelHub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <limits>

namespace {

QString hubSha256Of(const QString& file) {
    QFile in(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (in.open(QIODevice::ReadOnly))
        hash.addData(&in);
    return QString::fromLatin1(hash.result().toHex());
}

LoopbackHttpServer::Reply hubError(int status, const QByteArray& message) {
    return LoopbackHttpServer::Reply::json(R"({"error":")" + message + R"("})", status);
}

}  // namespace

FakeModelHub::Fault FakeModelHub::Fault::wrongOid(const QString& oid) {
    Fault fault;
    fault.oid = oid;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::withoutOid() {
    Fault fault;
    fault.noOid = true;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::cut(qsizetype after, bool statesLength) {
    Fault fault;
    fault.cutAfter = after;
    fault.statesLength = statesLength;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::stalled(std::chrono::milliseconds wait) {
    Fault fault;
    fault.stall = wait;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::failing(int status) {
    Fault fault;
    fault.status = status;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::statingLength(qint64 length) {
    Fault fault;
    fault.statedLength = length;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::endlessBody() {
    Fault fault;
    fault.endless = true;
    return fault;
}

FakeModelHub::Fault FakeModelHub::Fault::trickling(std::chrono::milliseconds pause, qint64 piece) {
    Fault fault;
    fault.trickle = pause;
    fault.tricklePiece = piece;
    return fault;
}

FakeModelHub::FakeModelHub(const QString& repo, const QString& revision, const QString& folder)
    : m_repo(repo), m_revision(revision), m_folder(QDir(folder).absolutePath()),
      m_server(std::make_unique<LoopbackHttpServer>()), m_tags{revision} {
    m_endpoint = m_server->url().toString();
    m_server->setResponder([this](const LoopbackHttpServer::Request& request) { return answer(request); });
}

FakeModelHub::FakeModelHub(const QString& repo, const QString& revision, const QString& folder,
                           const LoopbackHttpServer::Tls& tls)
    : m_repo(repo), m_revision(revision), m_folder(QDir(folder).absolutePath()),
      m_server(std::make_unique<LoopbackHttpServer>(tls)), m_tags{revision} {
    m_endpoint = m_server->url().toString();
    m_server->setResponder([this](const LoopbackHttpServer::Request& request) { return answer(request); });
}

FakeModelHub::~FakeModelHub() = default;

void FakeModelHub::setFault(const QString& path, const Fault& fault) {
    std::lock_guard lock(m_mutex);
    m_faults.insert(path, fault);
}

void FakeModelHub::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void FakeModelHub::setTags(const QStringList& tags) {
    std::lock_guard lock(m_mutex);
    m_tags = tags;
}

void FakeModelHub::setListingStall(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_mutex);
    m_listingStall = wait;
}

int FakeModelHub::contentRequests(const QString& path) const {
    std::lock_guard lock(m_mutex);
    return m_contentRequests.value(path);
}

qint64 FakeModelHub::bytesServed() const { return m_served->load(); }

int FakeModelHub::requestCount() const {
    if (m_server)
        return m_server->requestCount();
    std::lock_guard lock(m_mutex);
    return m_requestsAtStop;
}

void FakeModelHub::stop() {
    if (!m_server)
        return;
    const int seen = m_server->requestCount();
    m_server.reset();
    std::lock_guard lock(m_mutex);
    m_requestsAtStop = seen;
}

QByteArray FakeModelHub::treeJson() const {
    QJsonArray tree;
    QDirIterator it(m_folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    for (const QString& absolute : std::as_const(paths)) {
        const QFileInfo info(absolute);
        const QString path = absolute.mid(m_folder.size() + 1);
        if (info.isDir()) {
            tree.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("directory")},
                                    {QStringLiteral("path"), path},
                                    {QStringLiteral("size"), 0}});
            continue;
        }
        QJsonObject item{{QStringLiteral("type"), QStringLiteral("file")},
                         {QStringLiteral("path"), path},
                         {QStringLiteral("size"), info.size()}};
        const Fault fault = m_faults.value(path);
        if (!fault.noOid)
            item.insert(QStringLiteral("lfs"),
                        QJsonObject{{QStringLiteral("oid"), fault.oid.value_or(hubSha256Of(absolute))},
                                    {QStringLiteral("size"), info.size()}});
        tree.append(item);
    }
    return QJsonDocument(tree).toJson(QJsonDocument::Compact);
}

std::optional<LoopbackHttpServer::Reply> FakeModelHub::answer(const LoopbackHttpServer::Request& request) {
    const QString api = QStringLiteral("/api/models/") + m_repo + QLatin1Char('/');
    const QString resolve = QLatin1Char('/') + m_repo + QStringLiteral("/resolve/");
    const QString stored = QStringLiteral("/lfs/");
    const QString& path = request.path;
    if (request.method != "GET" && request.method != "HEAD")
        return hubError(405, "method not allowed");

    if (path == api + QStringLiteral("refs")) {
        QJsonArray tags;
        std::lock_guard lock(m_mutex);
        for (const QString& tag : std::as_const(m_tags))
            tags.append(QJsonObject{{QStringLiteral("name"), tag}, {QStringLiteral("ref"), QStringLiteral("refs/tags/") + tag}});
        return LoopbackHttpServer::Reply::json(
            QJsonDocument(QJsonObject{{QStringLiteral("branches"), QJsonArray{}}, {QStringLiteral("tags"), tags}})
                .toJson(QJsonDocument::Compact));
    }
    if (path.startsWith(api + QStringLiteral("tree/"))) {
        if (path.mid(api.size() + 5) != m_revision)
            return hubError(404, "Revision Not Found");
        std::lock_guard lock(m_mutex);
        LoopbackHttpServer::Reply tree = LoopbackHttpServer::Reply::json(treeJson());
        tree.delay = m_listingStall;
        return tree;
    }
    if (path.startsWith(resolve)) {
        const QString rest = path.mid(resolve.size());
        if (!rest.startsWith(m_revision + QLatin1Char('/')))
            return hubError(404, "Revision Not Found");
        return fileReply(rest.mid(m_revision.size() + 1), false);
    }
    if (path.startsWith(stored))
        return fileReply(path.mid(stored.size()), true);
    return std::nullopt;
}

std::optional<LoopbackHttpServer::Reply> FakeModelHub::fileReply(const QString& path, bool viaRedirect) {
    const QString absolute = QDir::cleanPath(m_folder + QLatin1Char('/') + path);
    const QFileInfo info(absolute);
    if (!absolute.startsWith(m_folder + QLatin1Char('/')) || !info.isFile())
        return hubError(404, "Entry not found");
    Fault fault;
    {
        std::lock_guard lock(m_mutex);
        fault = m_faults.value(path);
    }
    if (!viaRedirect && info.size() > lfsThreshold) {
        // Where the real hub sends large files off to its storage.
        return LoopbackHttpServer::Reply::text("", 302).withHeader(
            "Location", QUrl(m_endpoint + QStringLiteral("/lfs/") + path).toEncoded());
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_contentRequests[path];
    }
    LoopbackHttpServer::Reply reply;
    if (fault.status) {
        reply = hubError(*fault.status, "scripted failure");
    } else if (!fault.cutAfter) {
        // Read from disk as the connection takes it: files may be large.
        const qint64 size = info.size();
        const std::optional<qint64> length = fault.endless ? std::nullopt : std::optional<qint64>(fault.statedLength.value_or(size));
        const qint64 piece = fault.trickle ? std::max<qint64>(1, fault.tricklePiece) : 1 << 20;
        auto file = std::make_shared<QFile>(absolute);
        if (!file->open(QIODevice::ReadOnly))
            return hubError(500, "unreadable");
        const std::shared_ptr<std::atomic<qint64>> served = m_served;
        reply = LoopbackHttpServer::Reply::generated(
            [file, size, length, piece, served](qint64 offset) -> QByteArray {
                const qint64 end = length.value_or(std::numeric_limits<qint64>::max());
                const qint64 want = std::min(piece, end - offset);
                if (want <= 0)
                    return {};
                QByteArray bytes;
                if (offset < size) {
                    file->seek(offset);
                    bytes = file->read(std::min(want, size - offset));
                } else {
                    bytes = QByteArray(want, 'x');
                }
                *served += bytes.size();
                return bytes;
            },
            fault.trickle.value_or(std::chrono::milliseconds(0)));
        if (length)
            reply.withHeader("Content-Length", QByteArray::number(*length));
    } else {
        QFile file(absolute);
        if (!file.open(QIODevice::ReadOnly))
            return hubError(500, "unreadable");
        reply = LoopbackHttpServer::Reply::text(file.readAll());
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.cutAfter = fault.cutAfter;
        reply.statesLength = fault.statesLength;
    }
    reply.delay = fault.stall;
    return reply;
}
