#include "FFmpegLibraries.h"

#include <dlfcn.h>

namespace {

struct Loaded {
    FFmpegLibraries functions;
    QString error;
};

// Held for the life of the process: a decoder may be running on any worker.
void* openLibrary(const char* soname, QString& error) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error.isEmpty()) error = QString::fromLocal8Bit(::dlerror());
    return handle;
}

template <typename Function>
void resolve(void* library, const char* name, Function& into, QString& error) {
    if (!library) return;
    into = reinterpret_cast<Function>(::dlsym(library, name));
    if (!into && error.isEmpty()) error = QStringLiteral("%1 not found").arg(QLatin1String(name));
}

Loaded load() {
    Loaded loaded;
    QString& error = loaded.error;
    FFmpegLibraries& f = loaded.functions;
    // The sonames of the headers the program was built with: another major
    // version may lay its structures out differently.
    void* avutil = openLibrary("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), error);
    void* avcodec = openLibrary("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), error);
    void* avformat = openLibrary("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), error);
    void* avfilter = openLibrary("libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR), error);
#define QUILLORY_FFMPEG_RESOLVE_AVUTIL(name) resolve(avutil, #name, f.name, error);
#define QUILLORY_FFMPEG_RESOLVE_AVCODEC(name) resolve(avcodec, #name, f.name, error);
#define QUILLORY_FFMPEG_RESOLVE_AVFORMAT(name) resolve(avformat, #name, f.name, error);
#define QUILLORY_FFMPEG_RESOLVE_AVFILTER(name) resolve(avfilter, #name, f.name, error);
    QUILLORY_FFMPEG_AVUTIL(QUILLORY_FFMPEG_RESOLVE_AVUTIL)
    QUILLORY_FFMPEG_AVCODEC(QUILLORY_FFMPEG_RESOLVE_AVCODEC)
    QUILLORY_FFMPEG_AVFORMAT(QUILLORY_FFMPEG_RESOLVE_AVFORMAT)
    QUILLORY_FFMPEG_AVFILTER(QUILLORY_FFMPEG_RESOLVE_AVFILTER)
#undef QUILLORY_FFMPEG_RESOLVE_AVUTIL
#undef QUILLORY_FFMPEG_RESOLVE_AVCODEC
#undef QUILLORY_FFMPEG_RESOLVE_AVFORMAT
#undef QUILLORY_FFMPEG_RESOLVE_AVFILTER
    if (error.isEmpty()) f.av_log_set_level(AV_LOG_QUIET);  // a file that is not audio is dropped without a word
    return loaded;
}

}  // namespace

const FFmpegLibraries* FFmpegLibraries::get(QString* error) {
    static const Loaded loaded = load();
    if (error) *error = loaded.error;
    return loaded.error.isEmpty() ? &loaded.functions : nullptr;
}
