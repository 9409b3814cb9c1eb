#include "AudioFileDecoder.h"

#include "FFmpegLibraries.h"
#include "RecordingContainers.h"

#include <QFile>

namespace {

const FFmpegLibraries& libraries() {
    QString error;
    const FFmpegLibraries* loaded = FFmpegLibraries::get(&error);
    if (!loaded) throw AudioFileDecoder::Error("ffmpeg's libraries cannot be loaded: " + error.toStdString());
    return *loaded;
}

}  // namespace

struct AudioFileDecoder::State {
    const FFmpegLibraries& av = libraries();
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVPacket* packet = av.av_packet_alloc();
    AVFrame* frame = av.av_frame_alloc();
    int stream = -1;
    bool started = false;
    bool inputEnded = false;

    ~State() {
        av.avfilter_graph_free(&graph);
        av.avcodec_free_context(&codec);
        av.avformat_close_input(&format);
        av.av_packet_free(&packet);
        av.av_frame_free(&frame);
    }

    void check(int code, const char* what) const {
        if (code >= 0) return;
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av.av_strerror(code, text, sizeof text);
        throw Error(std::string(what) + ": " + text);
    }

    // The chain from the decoder's samples to the sound server's: cut to
    // the start, tempo, then resampled and mixed to 48 kHz stereo s16.
    void buildGraph(double seconds, float tempo) {
        av.avfilter_graph_free(&graph);
        source = sink = nullptr;
        graph = av.avfilter_graph_alloc();
        if (!graph) throw Error("no memory for the audio filters");
        AVChannelLayout layout{};
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av.av_channel_layout_default(&layout, codec->ch_layout.nb_channels);
        else
            av.av_channel_layout_copy(&layout, &codec->ch_layout);
        char layoutText[128] = {};
        av.av_channel_layout_describe(&layout, layoutText, sizeof layoutText);
        av.av_channel_layout_uninit(&layout);
        const AVRational base = format->streams[stream]->time_base;
        const std::string sourceArgs = "time_base=" + std::to_string(base.num) + "/" + std::to_string(base.den) +
                                       ":sample_rate=" + std::to_string(codec->sample_rate) +
                                       ":sample_fmt=" + av.av_get_sample_fmt_name(codec->sample_fmt) +
                                       ":channel_layout=" + layoutText;
        check(av.avfilter_graph_create_filter(&source, av.avfilter_get_by_name("abuffer"), "in", sourceArgs.c_str(),
                                           nullptr, graph),
              "audio filter input");
        check(av.avfilter_graph_create_filter(&sink, av.avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                           graph),
              "audio filter output");
        std::string chain;
        if (seconds > 0) chain += "atrim=start=" + std::to_string(seconds) + ",";
        if (tempo != 1.0f) chain += "atempo=" + std::to_string(tempo) + ",";
        // One channel goes to both speakers at its own level, not 3 dB down.
        if (codec->ch_layout.nb_channels == 1) chain += "pan=stereo|FL=c0|FR=c0,";
        chain += "aresample=" + std::to_string(kSampleRate) +
                 ",aformat=sample_fmts=s16:sample_rates=" + std::to_string(kSampleRate) +
                 ":channel_layouts=stereo";
        AVFilterInOut* outputs = av.avfilter_inout_alloc();
        AVFilterInOut* inputs = av.avfilter_inout_alloc();
        outputs->name = av.av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av.av_strdup("out");
        inputs->filter_ctx = sink;
        const int parsed = av.avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
        av.avfilter_inout_free(&inputs);
        av.avfilter_inout_free(&outputs);
        check(parsed, "audio filters");
        check(av.avfilter_graph_config(graph, nullptr), "audio filters");
    }

    // Moves one step from the file towards the filters; false once the
    // filters have been told the input ended.
    bool feed() {
        if (inputEnded) return false;
        int got = av.avcodec_receive_frame(codec, frame);
        if (got >= 0) {
            frame->pts = frame->best_effort_timestamp;
            check(av.av_buffersrc_add_frame(source, frame), "audio filters");
            return true;
        }
        if (got == AVERROR_EOF) {
            check(av.av_buffersrc_add_frame(source, nullptr), "audio filters");
            inputEnded = true;
            return true;
        }
        if (got != AVERROR(EAGAIN)) check(got, "audio decoding");
        const int read = av.av_read_frame(format, packet);
        if (read == AVERROR_EOF) {
            av.avcodec_send_packet(codec, nullptr);  // drains the decoder
            return true;
        }
        check(read, "reading the audio file");
        if (packet->stream_index == stream) {
            const int sent = av.avcodec_send_packet(codec, packet);
            // A damaged packet costs its few milliseconds, not the rest of the file.
            if (sent != AVERROR_INVALIDDATA) check(sent, "audio decoding");
        }
        av.av_packet_unref(packet);
        return true;
    }
};

AudioFileDecoder::AudioFileDecoder(const QString& path) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    const FFmpegLibraries& av = s.av;
    if (!s.packet || !s.frame) throw Error("no memory for decoding");
    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "protocol_whitelist", RecordingContainers::kFFmpegProtocols, 0);
    av.av_dict_set(&options, "format_whitelist", RecordingContainers::kFFmpegFormats, 0);
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int opened = av.avformat_open_input(&s.format, url.constData(), nullptr, &options);
    av.av_dict_free(&options);
    s.check(opened, "opening the audio file");
    s.check(av.avformat_find_stream_info(s.format, nullptr), "reading the audio file");
    const AVCodec* decoder = nullptr;
    s.stream = av.av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    s.check(s.stream, "finding an audio stream");
    if (!decoder) throw Error("no decoder for the audio stream");
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (int(i) != s.stream) s.format->streams[i]->discard = AVDISCARD_ALL;
    s.codec = av.avcodec_alloc_context3(decoder);
    if (!s.codec) throw Error("no memory for decoding");
    s.check(av.avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar), "audio decoder");
    s.check(av.avcodec_open2(s.codec, decoder, nullptr), "audio decoder");
    if (s.codec->sample_rate <= 0 || s.codec->ch_layout.nb_channels <= 0) throw Error("audio stream without a format");
}

AudioFileDecoder::~AudioFileDecoder() = default;

double AudioFileDecoder::duration() const {
    const State& s = *m_state;
    if (s.format->duration > 0) return double(s.format->duration) / AV_TIME_BASE;
    const AVStream* stream = s.format->streams[s.stream];
    if (stream->duration > 0) return double(stream->duration) * av_q2d(stream->time_base);
    return 0;
}

void AudioFileDecoder::start(double seconds, float tempo) {
    State& s = *m_state;
    const FFmpegLibraries& av = s.av;
    seconds = std::max(0.0, seconds);
    if (s.started || seconds > 0) {
        // Back to a point at or before the time; the filters cut the rest.
        s.check(av.av_seek_frame(s.format, -1, int64_t(seconds * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD), "seeking");
        av.avcodec_flush_buffers(s.codec);
    }
    s.started = true;
    s.inputEnded = false;
    s.buildGraph(seconds, tempo);
}

bool AudioFileDecoder::read(QByteArray& pcm) {
    State& s = *m_state;
    const FFmpegLibraries& av = s.av;
    if (!s.started) start(0, 1.0f);
    for (;;) {
        const int got = av.av_buffersink_get_frame(s.sink, s.frame);
        if (got >= 0) {
            pcm.append(reinterpret_cast<const char*>(s.frame->data[0]), qsizetype(s.frame->nb_samples) * kBytesPerFrame);
            av.av_frame_unref(s.frame);
            return true;
        }
        if (got == AVERROR_EOF) return false;
        if (got != AVERROR(EAGAIN)) s.check(got, "audio filters");
        if (!s.feed()) return false;
    }
}
