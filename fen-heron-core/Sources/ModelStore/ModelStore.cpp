#include "ModelStore.h"

#include "DownloadCoordinator.h"
#include "Environment.h"
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "IngestTransport.h"
#include "ModelStoreError.h"
#include "SHA256.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString storeMetaFolder = QStringLiteral(".fhl-meta");

QString storeSegments(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

// Holds an exclusive flock on the location's lock file, so two processes
// never run one location at once. A location the file system keeps off the
// real disk has no lock to take. The wait for another process's run ends
// when the caller asks to stop.
class StoreLocationLock {
public:
    StoreLocationLock(const QString& path, std::stop_token stop) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return;
        // No event tells of a flock let go: it is asked again a few times a second.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock waiting(mutex);
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            if (wake.wait_for(waiting, stop, std::chrono::milliseconds(200), [] { return false; }) ||
                stop.stop_requested()) {
                ::close(m_fd);
                m_fd = -1;
                throw ModelStoreError::stopped(QStringLiteral("waiting for ") + path);
            }
        }
    }
    ~StoreLocationLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StoreLocationLock(const StoreLocationLock&) = delete;
    StoreLocationLock& operator=(const StoreLocationLock&) = delete;

private:
    int m_fd = -1;
};

bool storeIsHexDigest(const QString& text) {
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

}  // namespace

ModelStore::ModelStore(std::shared_ptr<ModelTransport> transport, std::shared_ptr<const FileSystem> fileSystem,
                       const QString& endpoint)
    : m_transport(std::move(transport)), m_fs(std::move(fileSystem)), m_endpoint(endpoint) {}

ModelStore::ModelStore(const QString& cacheRoot, const QString& endpoint)
    : ModelStore(platformTransport(), std::make_shared<FoundationFileSystem>(cacheRoot), endpoint) {}

std::shared_ptr<ModelTransport> ModelStore::platformTransport() { return std::make_shared<FoundationTransport>(); }

QString ModelStore::defaultEndpoint() {
    const auto overridden = environmentVariable(QStringLiteral("FHL_MODEL_HUB_ENDPOINT"));
    if (overridden && Usage::acceptableIngestEndpoint(*overridden)) {
        QString endpoint = *overridden;
        while (endpoint.endsWith(QLatin1Char('/')))
            endpoint.chop(1);
        return endpoint;
    }
    return QStringLiteral("https://huggingface.co");
}

ModelStore ModelStore::platformDefault(const QString& cacheRoot) { return ModelStore(cacheRoot, defaultEndpoint()); }

QString ModelStore::join(const QStringList& parts) {
    QString result;
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (result.isEmpty())
            result = part;
        else if (result.endsWith(QLatin1Char('/')))
            result += part;
        else
            result += QLatin1Char('/') + part;
    }
    return result;
}

QString ModelStore::parentDir(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

bool ModelStore::isSafeRelativePath(const QString& path) {
    QString rest = path;
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('/')))
        return false;
    if (rest.contains(QLatin1Char('\t')) || rest.contains(QLatin1Char('\n')) || rest.contains(QLatin1Char('\r')))
        return false;
    for (const QString& piece : rest.split(QLatin1Char('/')))
        if (piece.isEmpty() || piece == QStringLiteral(".") || piece == QStringLiteral(".."))
            return false;
    return true;
}

bool ModelStore::isValid(const ModelSpec& spec) {
    return isSafeRelativePath(spec.repo) && isSafeRelativePath(spec.revision) && !spec.files.isEmpty() &&
           std::all_of(spec.files.begin(), spec.files.end(), [](const QString& f) { return isSafeRelativePath(f); });
}

QString ModelStore::modelsRoot(const QString& repo) const {
    return join({m_fs->defaultCacheRoot(), QStringLiteral("fen-heron-models"), repo});
}

QString ModelStore::location(const ModelSpec& spec) const {
    if (spec.cacheDirectory)
        return *spec.cacheDirectory;
    return join({modelsRoot(spec.repo), spec.revision});
}

StoredModel ModelStore::storedModel(const ModelSpec& spec) const { return StoredModel(location(spec), m_fs); }

QString ModelStore::treeURL(const ModelSpec& spec) const {
    return m_endpoint + QStringLiteral("/api/models/") + storeSegments(spec.repo) + QStringLiteral("/tree/") +
           storeSegments(spec.revision) + QStringLiteral("?recursive=true");
}

QString ModelStore::fileURL(const ModelSpec& spec, const QString& path) const {
    return m_endpoint + QLatin1Char('/') + storeSegments(spec.repo) + QStringLiteral("/resolve/") +
           storeSegments(spec.revision) + QLatin1Char('/') + storeSegments(path);
}

bool ModelStore::isDownloaded(const ModelSpec& spec) const {
    if (!isValid(spec))
        return false;
    const QString root = location(spec);
    std::optional<Manifest> manifest;
    try {
        manifest = Manifest::parse(m_fs->read(join({root, storeMetaFolder, QStringLiteral("manifest")})));
    } catch (const std::exception&) {
        return false;
    }
    if (!manifest || manifest->requested != spec.files || manifest->entries.isEmpty())
        return false;
    for (const Manifest::Entry& entry : manifest->entries) {
        if (!isSafeRelativePath(entry.path) || entry.size < 0 || !storeIsHexDigest(entry.sha256))
            return false;
        try {
            const FileSystem::Digest digest = m_fs->digest(join({root, entry.path}));
            if (digest.size != entry.size || digest.sha256 != entry.sha256)
                return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

StoredModel ModelStore::download(const ModelSpec& spec, const ProgressCallback& progress, std::stop_token stop) const {
    if (!isValid(spec))
        throw ModelStoreError::invalidSpec();
    // "/m" and "/m/" are one folder: key by the cleaned absolute path.
    const QString key = QDir::cleanPath(QDir::current().absoluteFilePath(location(spec)));
    const QString request = spec.repo + QLatin1Char('\n') + spec.revision + QLatin1Char('\n') +
                            spec.files.join(QLatin1Char('\t'));
    return DownloadCoordinator::shared().run(key, request, [&] { return performDownload(spec, progress, stop); }, stop);
}

StoredModel ModelStore::performDownload(const ModelSpec& spec, const ProgressCallback& progress, std::stop_token stop) const {
    const QString root = location(spec);
    m_fs->makeDirectory(root);
    m_fs->makeDirectory(join({root, storeMetaFolder}));
    const StoreLocationLock lock(join({root, storeMetaFolder, QStringLiteral("lock")}), stop);

    const QString manifestPath = join({root, storeMetaFolder, QStringLiteral("manifest")});
    if (isDownloaded(spec)) {
        try {
            if (const auto manifest = Manifest::parse(m_fs->read(manifestPath))) {
                int64_t total = 0;
                for (const auto& entry : manifest->entries)
                    total += entry.size;
                if (progress)
                    progress(DownloadProgress{total, total});
            }
        } catch (const std::exception&) {
        }
        return storedModel(spec);
    }

    const QList<RemoteEntry> listing = m_transport->tree(treeURL(spec));
    const QList<RemoteEntry> selected = resolve(spec.files, listing, spec.repo);
    QList<Manifest::Entry> entries;
    try {
        entries = fetchAll(spec, selected, progress, stop);
    } catch (...) {
        m_transport->finishDownloads();
        throw;
    }
    m_transport->finishDownloads();
    m_fs->makeDirectory(parentDir(manifestPath));
    m_fs->write(manifestPath, Manifest{spec.files, entries}.serialized());
    return storedModel(spec);
}

QList<RemoteEntry> ModelStore::resolve(const QStringList& requested, const QList<RemoteEntry>& listing,
                                       const QString& repo) {
    QList<RemoteEntry> result;
    QSet<QString> taken;
    const auto add = [&](const RemoteEntry& entry) {
        if (!isSafeRelativePath(entry.path) || entry.size < 0)
            throw ModelStoreError::invalidResponse(QStringLiteral("unsafe tree entry: ") + entry.path);
        // Size alone would place any file of the right length: every file is
        // checked by its SHA-256 or not fetched at all.
        if (!entry.sha256 || !storeIsHexDigest(*entry.sha256))
            throw ModelStoreError::invalidResponse(QStringLiteral("no SHA-256 for tree entry: ") + entry.path);
        if (taken.contains(entry.path))
            return;
        taken.insert(entry.path);
        result.append(entry);
    };
    for (const QString& request : requested) {
        if (request.endsWith(QLatin1Char('/'))) {
            const QString folder = request.chopped(1);
            QList<RemoteEntry> matches;
            for (const RemoteEntry& entry : listing)
                if (entry.path == folder || entry.path.startsWith(request))
                    matches.append(entry);
            if (matches.isEmpty())
                throw ModelStoreError::notInRepo(repo + QLatin1Char('/') + request);
            for (const RemoteEntry& entry : matches)
                add(entry);
        } else {
            const auto found = std::find_if(listing.begin(), listing.end(),
                                            [&](const RemoteEntry& entry) { return entry.path == request; });
            if (found == listing.end())
                throw ModelStoreError::notInRepo(repo + QLatin1Char('/') + request);
            add(*found);
        }
    }
    return result;
}

QList<Manifest::Entry> ModelStore::fetchAll(const ModelSpec& spec, const QList<RemoteEntry>& entries,
                                            const ProgressCallback& progress, std::stop_token stop) const {
    const QString root = location(spec);
    int64_t total = 0;
    for (const RemoteEntry& entry : entries)
        total += entry.size;
    const auto report = [&](int64_t completed) {
        if (progress)
            progress(DownloadProgress{completed, total});
    };
    report(0);
    int64_t completed = 0;
    QList<Manifest::Entry> manifestEntries;
    for (const RemoteEntry& entry : entries) {
        const QString finalPath = join({root, entry.path});
        // Hashed through the file system, which streams: a model file is never held whole.
        bool reusable = false;
        if (entry.sha256 && m_fs->exists(finalPath)) {
            try {
                reusable = m_fs->digest(finalPath).sha256 == *entry.sha256;
            } catch (const std::exception&) {
            }
        }
        if (reusable) {
            completed += entry.size;
            manifestEntries.append({entry.path, entry.size, *entry.sha256});
            report(completed);
            continue;
        }
        const QString digest = fetch(spec, entry, [&](int64_t bytes) { report(completed + bytes); }, stop);
        completed += m_fs->size(finalPath).value_or(entry.size);
        manifestEntries.append({entry.path, entry.size, digest});
        report(completed);
    }
    return manifestEntries;
}

QString ModelStore::fetch(const ModelSpec& spec, const RemoteEntry& entry,
                          const std::function<void(int64_t)>& onBytes, std::stop_token stop) const {
    const QString root = location(spec);
    const QString finalPath = join({root, entry.path});
    const QString partPath = join({root, storeMetaFolder, entry.path + QStringLiteral(".part")});
    m_fs->makeDirectory(parentDir(finalPath));
    m_fs->makeDirectory(parentDir(partPath));
    m_fs->remove(partPath);
    try {
        m_transport->download(fileURL(spec, entry.path), partPath, entry.size, onBytes, stop);
    } catch (...) {
        m_fs->remove(partPath);
        throw;
    }
    const auto size = m_fs->size(partPath);
    if (!size || *size != entry.size) {
        m_fs->remove(partPath);
        throw ModelStoreError::integrityCheckFailed(entry.path + QStringLiteral(": size ") +
                                                    (size ? QString::number(*size) : QStringLiteral("missing")) +
                                                    QStringLiteral(" != ") + QString::number(entry.size));
    }
    const QString digest = m_fs->digest(partPath).sha256;
    if (entry.sha256 && *entry.sha256 != digest) {
        m_fs->remove(partPath);
        throw ModelStoreError::integrityCheckFailed(entry.path + QStringLiteral(": sha256 mismatch"));
    }
    m_fs->move(partPath, finalPath);
    return digest;
}

QString ModelStore::resolveRevision(const RevisionRequirement& requirement, const QString& repo) const {
    if (const auto exact = requirement.exactRevision())
        return *exact;
    try {
        const QStringList tags =
            m_transport->tags(m_endpoint + QStringLiteral("/api/models/") + storeSegments(repo) + QStringLiteral("/refs"));
        if (const auto match = requirement.bestMatch(tags))
            return *match;
    } catch (const std::exception&) {
        // An unreachable hub leaves the cached revisions to decide.
    }
    if (const auto match = requirement.bestMatch(downloadedRevisions(repo)))
        return *match;
    return requirement.text();
}

QStringList ModelStore::downloadedRevisions(const QString& repo) const {
    QStringList names;
    const QString folder = modelsRoot(repo);
    for (const QString& name : m_fs->listDirectory(folder))
        if (m_fs->exists(join({folder, name, storeMetaFolder, QStringLiteral("manifest")})))
            names.append(name);
    // Code point order, which UTF-16 comparison breaks above the surrogates.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QList<uint> left = a.toUcs4();
        const QList<uint> right = b.toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
    return names;
}

QStringList ModelStore::downloadedModels(const QString& repo) const {
    QStringList paths;
    for (const QString& name : downloadedRevisions(repo))
        paths.append(join({modelsRoot(repo), name}));
    return paths;
}
