#include "VoiceGalleryStore.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "Log.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex& galleryMutex() {
    static std::mutex mutex;
    return mutex;
}

// `flock` on the lock file beside the gallery for as long as it lives; a
// folder where the lock file cannot be made leaves only the mutex, and the
// write that follows reports the folder's problem.
class GalleryFileLock {
public:
    explicit GalleryFileLock(const QString& galleryPath) {
        AtomicFile::makeFolders(QFileInfo(galleryPath).absolutePath());
        const QByteArray path = QFile::encodeName(galleryPath + QStringLiteral(".lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~GalleryFileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    GalleryFileLock(const GalleryFileLock&) = delete;
    GalleryFileLock& operator=(const GalleryFileLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace

std::optional<VoiceGallery> VoiceGalleryStore::load() const {
    if (!QFileInfo::exists(m_url)) return VoiceGallery{};
    VoiceGallery gallery;
    try {
        QFile file(m_url);
        if (!file.open(QIODevice::ReadOnly)) throw VoicePrints::FileError(file.errorString());
        gallery = VoiceGallery::decode(file.readAll());
    } catch (const std::exception& error) {
        CaptureJournal::append(QStringLiteral("voice-gallery-unreadable"),
                               {{QStringLiteral("error"), QString::fromUtf8(error.what())}}, m_journal);
        return std::nullopt;
    }
    if (gallery.version >= 2) {
        CaptureJournal::append(QStringLiteral("voice-gallery-unreadable"),
                               {{QStringLiteral("reason"), QStringLiteral("version %1").arg(gallery.version)}}, m_journal);
        return std::nullopt;
    }
    return gallery;
}

bool VoiceGalleryStore::update(const std::function<void(VoiceGallery&)>& mutation, const std::function<void()>& settled) const {
    std::lock_guard<std::mutex> inProcess(galleryMutex());
    GalleryFileLock acrossProcesses(m_url);
    const std::optional<VoiceGallery> loaded = load();
    if (!loaded) return false;
    VoiceGallery changed = *loaded;
    mutation(changed);
    if (changed == *loaded) {
        if (settled) settled();
        return true;
    }
    try {
        const QString folder = QFileInfo(m_url).absolutePath();
        if (!AtomicFile::makeFolders(folder)) throw VoicePrints::FileError(QStringLiteral("could not create the folder ") + folder);
        AtomicFile::write(m_url, changed.encode());
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        Log::line(QStringLiteral("voice gallery not written: ") + reason);
        CaptureJournal::append(QStringLiteral("voice-gallery-write-failed"), {{QStringLiteral("error"), reason}},
                               m_journal);
        return false;
    }
    if (settled) settled();
    return true;
}
