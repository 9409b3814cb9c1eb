#pragma once

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

// The functions of ffmpeg's libraries that the note player calls, resolved at
// its first use instead of linked: with what they link in turn they are over
// a hundred shared objects, which cost every start of the program a tenth of
// a second while most starts play nothing. Each member has the type the
// headers declare and the name of the function it holds.
#define QUILLORY_FFMPEG_AVUTIL(F)                                                                     \
    F(av_strerror) F(av_frame_alloc) F(av_frame_free) F(av_frame_unref) F(av_channel_layout_default) \
    F(av_channel_layout_copy) F(av_channel_layout_describe) F(av_channel_layout_uninit)            \
    F(av_get_sample_fmt_name) F(av_strdup) F(av_dict_set) F(av_dict_free) F(av_log_set_level)
#define QUILLORY_FFMPEG_AVCODEC(F)                                                                \
    F(av_packet_alloc) F(av_packet_free) F(av_packet_unref) F(avcodec_alloc_context3)             \
    F(avcodec_free_context) F(avcodec_parameters_to_context) F(avcodec_open2) F(avcodec_send_packet) \
    F(avcodec_receive_frame) F(avcodec_flush_buffers)
#define QUILLORY_FFMPEG_AVFORMAT(F)                                                                   \
    F(avformat_open_input) F(avformat_find_stream_info) F(av_find_best_stream) F(avformat_close_input) \
    F(av_read_frame) F(av_seek_frame)
#define QUILLORY_FFMPEG_AVFILTER(F)                                                                    \
    F(avfilter_graph_alloc) F(avfilter_graph_free) F(avfilter_get_by_name) F(avfilter_graph_create_filter) \
    F(avfilter_inout_alloc) F(avfilter_inout_free) F(avfilter_graph_parse_ptr) F(avfilter_graph_config)   \
    F(av_buffersrc_add_frame) F(av_buffersink_get_frame)

struct FFmpegLibraries {
#define QUILLORY_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    QUILLORY_FFMPEG_AVUTIL(QUILLORY_FFMPEG_MEMBER)
    QUILLORY_FFMPEG_AVCODEC(QUILLORY_FFMPEG_MEMBER)
    QUILLORY_FFMPEG_AVFORMAT(QUILLORY_FFMPEG_MEMBER)
    QUILLORY_FFMPEG_AVFILTER(QUILLORY_FFMPEG_MEMBER)
#undef QUILLORY_FFMPEG_MEMBER

    // Loads the libraries of the versions the program was built against, once
    // per process; null when one of them or one function is missing, with
    // what the loader said in `error`.
    static const FFmpegLibraries* get(QString* error = nullptr);
};
