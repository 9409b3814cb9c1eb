#include "SoundFile.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

int subtype(SampleType type) {
    switch (type) {
    case SampleType::Float32: return SF_FORMAT_FLOAT;
    case SampleType::Float64: return SF_FORMAT_DOUBLE;
    case SampleType::Int16: return SF_FORMAT_PCM_16;
    case SampleType::Int32: return SF_FORMAT_PCM_32;
    }
    return SF_FORMAT_FLOAT;
}

}  // namespace

std::unique_ptr<SoundFileWriter> SoundFileWriter::create(const QString& path, const AudioFormat& format,
                                                         QString* error) {
    const QString ext = QFileInfo(path).suffix().toLower();
    int major = 0;
    if (ext == QLatin1String("caf")) {
        major = SF_FORMAT_CAF;
    } else if (ext == QLatin1String("wav")) {
        major = SF_FORMAT_WAV;
    } else {
        if (error) *error = QStringLiteral("unsupported audio file type \"%1\"").arg(ext);
        return nullptr;
    }
    if (!format.isValid()) {
        if (error) *error = QStringLiteral("unusable audio format %1").arg(describe(format));
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = int(format.sampleRate + 0.5);
    info.channels = int(format.channels);
    info.format = major | subtype(format.sampleType);
    SNDFILE* file = SoundFile::open(path, SFM_WRITE, &info, error);
    if (!file) return nullptr;
    // Float samples are stored as they come; no clipping or normalising.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    std::unique_ptr<SoundFileWriter> writer(new SoundFileWriter);
    writer->m_file = file;
    writer->m_format = format;
    return writer;
}

SoundFileWriter::~SoundFileWriter() {
    if (m_file) sf_close(m_file);
}

bool SoundFileWriter::afterWrite(int64_t requested, int64_t written, QString* error) {
    m_sinceHeader += written;
    if (m_sinceHeader >= int64_t(m_format.sampleRate)) {
        sf_command(m_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        m_sinceHeader = 0;
    }
    if (written != requested) {
        if (error) {
            const char* why = sf_strerror(m_file);
            *error = QString::fromUtf8(why && *why ? why : "short write");
        }
        return false;
    }
    return true;
}

bool SoundFileWriter::write(const PcmBuffer& buffer, QString* error) {
    const uint32_t frames = buffer.frameLength();
    if (frames == 0) return true;
    const AudioFormat& f = buffer.format();
    const uint8_t* data = nullptr;
    if (f.interleaved || f.channels == 1) {
        if (buffer.planes().empty() || !buffer.planes()[0].data) {
            if (error) *error = QStringLiteral("buffer holds no data");
            return false;
        }
        data = buffer.planes()[0].data;
    } else {
        const int bps = AudioFormat::bytesPerSample(f.sampleType);
        m_scratch.resize(size_t(frames) * f.channels * bps);
        for (uint32_t c = 0; c < f.channels && c < buffer.planes().size(); ++c) {
            const uint8_t* src = buffer.planes()[c].data;
            if (!src) continue;
            for (uint32_t i = 0; i < frames; ++i)
                std::memcpy(&m_scratch[(size_t(i) * f.channels + c) * bps], src + size_t(i) * bps, bps);
        }
        data = m_scratch.data();
    }
    sf_count_t written = 0;
    switch (f.sampleType) {
    case SampleType::Float32: written = sf_writef_float(m_file, reinterpret_cast<const float*>(data), frames); break;
    case SampleType::Float64: written = sf_writef_double(m_file, reinterpret_cast<const double*>(data), frames); break;
    case SampleType::Int16: written = sf_writef_short(m_file, reinterpret_cast<const short*>(data), frames); break;
    case SampleType::Int32: written = sf_writef_int(m_file, reinterpret_cast<const int*>(data), frames); break;
    }
    return afterWrite(frames, written, error);
}

bool SoundFileWriter::writeFloat(const float* frames, int64_t count, QString* error) {
    if (count <= 0) return true;
    // Integer files need the float scale of full scale 1.
    sf_command(m_file, SFC_SET_NORM_FLOAT, nullptr,
               m_format.sampleType == SampleType::Int16 || m_format.sampleType == SampleType::Int32 ? SF_TRUE
                                                                                                   : SF_FALSE);
    const sf_count_t written = sf_writef_float(m_file, frames, count);
    sf_command(m_file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    return afterWrite(count, written, error);
}

namespace SoundFile {

SNDFILE* open(const QString& path, int mode, SF_INFO* info, QString* error) {
    const int flags = mode == SFM_WRITE ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // The descriptor goes with the file; libsndfile closes it too when it
    // refuses the file.
    SNDFILE* file = sf_open_fd(fd, mode, info, SF_TRUE);
    if (!file && error) *error = QString::fromUtf8(sf_strerror(nullptr));
    return file;
}

std::optional<SoundFileInfo> info(const QString& path) {
    SF_INFO sfinfo{};
    SNDFILE* file = open(path, SFM_READ, &sfinfo);
    if (!file) return std::nullopt;
    sf_close(file);
    return SoundFileInfo{double(sfinfo.samplerate), sfinfo.channels, int64_t(sfinfo.frames)};
}

std::optional<std::vector<float>> readFloat(const QString& path, SoundFileInfo* out) {
    SF_INFO sfinfo{};
    SNDFILE* file = open(path, SFM_READ, &sfinfo);
    if (!file) return std::nullopt;
    std::vector<float> samples(size_t(sfinfo.frames) * size_t(std::max(sfinfo.channels, 1)));
    const sf_count_t got = sf_readf_float(file, samples.data(), sfinfo.frames);
    sf_close(file);
    samples.resize(size_t(std::max<sf_count_t>(got, 0)) * size_t(std::max(sfinfo.channels, 1)));
    if (out) *out = SoundFileInfo{double(sfinfo.samplerate), sfinfo.channels, int64_t(got)};
    return samples;
}

}  // namespace SoundFile
