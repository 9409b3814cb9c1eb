#include "ChannelFile.h"

#include "Pcm16.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kChannelFileBlock = 65536;

std::string channelFileProblem(const QString& what, const QString& folder) {
    return (what + QStringLiteral(" the call's channel in ") + folder + QStringLiteral(": ") +
            QString::fromLocal8Bit(std::strerror(errno)))
        .toStdString();
}

}  // namespace

QString ChannelFile::runFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/call-channels");
}

ChannelFile::ChannelFile() : ChannelFile(runFolder()) {}

ChannelFile::ChannelFile(const QString& folder) : m_folder(folder) {}

void ChannelFile::open() {
    QDir().mkpath(m_folder);
    const QByteArray path = QFile::encodeName(m_folder);
    m_fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        QByteArray name = path + "/channel-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0) ::unlink(name.constData());
    }
    if (m_fd < 0) throw Error(channelFileProblem(QStringLiteral("Cannot keep"), m_folder));
}

ChannelFile::~ChannelFile() {
    if (m_fd >= 0) ::close(m_fd);
}

ChannelFile::ChannelFile(ChannelFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)), m_folder(other.m_folder),
      m_stop(std::move(other.m_stop)) {}

ChannelFile& ChannelFile::operator=(ChannelFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
        m_folder = other.m_folder;
        m_stop = std::move(other.m_stop);
    }
    return *this;
}

void ChannelFile::writeAt(size_t at, std::span<const int16_t> samples) {
    if (samples.empty()) return;
    if (m_fd < 0) open();
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    size_t left = samples.size_bytes();
    off_t offset = off_t(at * sizeof(int16_t));
    while (left > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, left, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw Error(channelFileProblem(QStringLiteral("Cannot write"), m_folder));
        bytes += written;
        left -= size_t(written);
        offset += written;
    }
}

void ChannelFile::append(std::span<const int16_t> samples) {
    writeAt(m_size, samples);
    m_size += samples.size();
}

void ChannelFile::append(std::span<const float> samples) {
    std::vector<int16_t> narrow;
    for (size_t from = 0; from < samples.size(); from += kChannelFileBlock) {
        const size_t count = std::min(kChannelFileBlock, samples.size() - from);
        narrow.resize(count);
        std::transform(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(from + count),
                       narrow.begin(), Pcm16::fromFloat);
        append(std::span<const int16_t>(narrow));
    }
}

void ChannelFile::overwrite(size_t at, std::span<const int16_t> samples) {
    if (at > m_size || samples.size() > m_size - at) throw Error("A write past the end of the call's channel");
    writeAt(at, samples);
}

void ChannelFile::read(size_t from, size_t count, std::vector<int16_t>& out) const {
    if (m_stop.stop_requested()) throw Stopped("The call's channel was no longer wanted");
    if (from > m_size || count > m_size - from) throw Error("A read past the end of the call's channel");
    out.resize(count);
    char* bytes = reinterpret_cast<char*>(out.data());
    size_t left = count * sizeof(int16_t);
    off_t offset = off_t(from * sizeof(int16_t));
    while (left > 0) {
        const ssize_t got = ::pread(m_fd, bytes, left, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw Error(channelFileProblem(QStringLiteral("Cannot read"), m_folder));
        bytes += got;
        left -= size_t(got);
        offset += got;
    }
}

void ChannelFile::read(size_t from, size_t count, std::vector<float>& out) const {
    thread_local std::vector<int16_t> narrow;
    out.resize(count);
    for (size_t done = 0; done < count; done += kChannelFileBlock) {
        const size_t part = std::min(kChannelFileBlock, count - done);
        read(from + done, part, narrow);
        std::transform(narrow.begin(), narrow.end(), out.begin() + std::ptrdiff_t(done), Pcm16::toFloat);
    }
}

VoiceFeatures::SampleReader ChannelFile::reader() const {
    return [this](size_t from, size_t count, std::vector<float>& out) { read(from, count, out); };
}

std::vector<float> ChannelFile::widened() const {
    std::vector<float> out;
    read(0, m_size, out);
    return out;
}
