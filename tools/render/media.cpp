/*
 * Decodes pictures and videos into RGBA images through FFmpeg, and encodes such images as a PNG or
 * an MP4. Opening a reader already decodes the first frame, which supplies the size; read() hands
 * that one out and then decodes on demand. A writer is used in the order open, write, finish: it
 * works in a temporary file beside the target and renames it into place only once the output is
 * complete. Failures come back as false or Read::Error, with the reason in an optional string.
 */
#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fxmedia {
namespace {

// FFmpeg's own log lines would interleave with our messages; every failure
// is reported by this library in its own words instead.
void quietFfmpeg() {
  // The initialiser of a local static runs once, even with several threads. The log level is
  // global to FFmpeg, so this silences it for the whole process.
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Its result is false in each case, so callers can set the message and leave in one return
// statement. A null error pointer just drops the message.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string lowerCase(std::string s) {
  // The cast matters for bytes above 127, as in UTF-8 names: where char is signed they would be
  // negative, which tolower does not allow.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// These pixel formats mean full range by themselves, so a frame can be full range without its
// colour range field saying so.
bool isFullRange(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
         f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// Converts any decoded frame to RGBA, top row first, honouring the frame's
// colour range and matrix (BT.709 or else BT.601).
bool frameToImage(const AVFrame* frame, SwsContext** sws, Image* out, std::string* error) {
  // The converter is kept in *sws and rebuilt only when the frame's size or format changes, so a
  // stream that changes midway still converts.
  const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
  *sws = sws_getCachedContext(*sws, frame->width, frame->height, src, frame->width, frame->height,
                              AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                              nullptr, nullptr, nullptr);
  if (!*sws) return fail(error, std::string("cannot convert pixel format ") +
                                    (av_get_pix_fmt_name(src) ? av_get_pix_fmt_name(src) : "?"));
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || isFullRange(src);
  const int matrix = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
  // Fails harmlessly (-1) for RGB sources, which have no matrix.
  sws_setColorspaceDetails(*sws, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  // The buffer is reused while the size stays the same, which spares an allocation for each video
  // frame.
  if (out->width != frame->width || out->height != frame->height)
    out->resize(frame->width, frame->height);
  uint8_t* dst[4] = {out->rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {out->width * 4, 0, 0, 0};
  if (sws_scale(*sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) !=
      frame->height)
    return fail(error, "pixel conversion failed");
  return true;
}

// A temporary file next to the target, created now so that an unwritable
// place fails before any work is done.
bool makeTempFile(const std::string& target, std::string* temp, std::string* error) {
  struct stat st {};
  // A target that does not exist yet makes stat fail, which is fine. A directory has to be caught
  // here, since otherwise only the rename at the very end would fail.
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(error, "cannot write " + quoted(target) + ": it is a directory");
  // "out/a.png" gives "out/.a.png.tmp-XXXXXX", "a.png" gives "./.a.png.tmp-XXXXXX" and "/a.png"
  // gives "/.a.png.tmp-XXXXXX". Staying in the target's directory keeps both names on one file
  // system, which rename needs.
  std::string dir = ".", base = target;
  size_t slash = target.find_last_of('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : target.substr(0, slash);
    base = target.substr(slash + 1);
  }
  if (base.empty()) return fail(error, "cannot write " + quoted(target) + ": no file name");
  std::string pattern = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable buffer with a closing
  // zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return fail(error, "cannot write " + quoted(target) + ": " + std::strerror(errno));
  // mkstemp makes the file private; give it the mode a new file would get.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old value goes back at once. With a mask of
  // 022 the file gets mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  *temp = name.data();
  return true;
}

// rename replaces an existing target in one step, so the old file stays whole until the new one
// takes its place. The reason is saved before remove(), which may change errno.
bool commitTempFile(const std::string& temp, const std::string& target, std::string* error) {
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    return fail(error, "cannot write " + quoted(target) + ": " + why);
  }
  return true;
}

// Runs one picture through the encoder and gathers its packets in *bytes. The exits after
// allocation share the cleanup at the end, and "out of memory" stands as the reason unless the
// encoder itself reports one.
bool encodePng(const Image& image, std::vector<uint8_t>* bytes, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return fail(error, "this FFmpeg has no PNG encoder");
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = false;
  std::string why = "out of memory";
  if (enc && frame && pkt) {
    enc->width = image.width;
    enc->height = image.height;
    enc->pix_fmt = AV_PIX_FMT_RGBA;
    // The encoder wants a valid time base, though it means nothing for a single picture.
    enc->time_base = AVRational{1, 25};
    int r = avcodec_open2(enc, codec, nullptr);
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = image.width;
    frame->height = image.height;
    // Works out the buffer from the format and size set just above, so those have to come first.
    if (r >= 0) r = av_frame_get_buffer(frame, 0);
    if (r >= 0) {
      // Copied row by row because linesize may include padding: a picture 5 pixels wide has 20
      // bytes a row, while the frame's rows may be longer.
      for (int y = 0; y < image.height; ++y)
        std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                    image.pixel(0, y), static_cast<size_t>(image.width) * 4);
      r = avcodec_send_frame(enc, frame);
    }
    // The null frame marks the end of the input, so the loop below finishes with AVERROR_EOF
    // instead of asking for more. That code is the only ending counted as success.
    if (r >= 0) r = avcodec_send_frame(enc, nullptr);
    bytes->clear();
    while (r >= 0) {
      r = avcodec_receive_packet(enc, pkt);
      if (r < 0) break;
      bytes->insert(bytes->end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    ok = r == AVERROR_EOF && !bytes->empty();
    if (!ok) why = "PNG encoding failed: " + avError(r);
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  return ok ? true : fail(error, why);
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(error, "cannot write " + quoted(path) + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The call stands left of && so that it runs even after a failed write; the fclose below is
  // written the same way, so the file is closed on each path. The reason is taken between the two,
  // before fclose can change errno.
  ok = (std::fflush(f) == 0) && ok;
  std::string why = std::strerror(errno);
  ok = (std::fclose(f) == 0) && ok;
  return ok ? true : fail(error, "cannot write " + quoted(path) + ": " + why);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixel helpers

void premultiply(Image* image) {
  uint8_t* p = image->rgba.data();
  for (size_t i = 0, n = image->rgba.size(); i < n; i += 4) {
    const unsigned a = p[i + 3];
    if (a == 255) continue;
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    // Alpha 0 gives 0. Running this twice on one image would darken it twice.
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<uint8_t>((p[i + c] * a + 127) / 255);
  }
}

// Divides the alpha back out, rounding to nearest. The round trip can lose a step: 200 at alpha
// 128 was stored as 100 and returns as (25500 + 64) / 128 = 199. A colour larger than its alpha is
// capped at 255, and alpha 0 gives black, which avoids a division by zero.
void unpremultiply(Image* image) {
  uint8_t* p = image->rgba.data();
  for (size_t i = 0, n = image->rgba.size(); i < n; i += 4) {
    const unsigned a = p[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c)
      p[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[i + c] * 255u + a / 2) / a));
  }
}

void flipRows(Image* image) {
  const size_t stride = static_cast<size_t>(image->width) * 4;
  for (int top = 0, bottom = image->height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(image->pixel(0, top), image->pixel(0, top) + stride, image->pixel(0, bottom));
}

bool scaleImage(const Image& in, int w, int h, Image* out, std::string* error) {
  if (w <= 0 || h <= 0 || in.width <= 0 || in.height <= 0)
    return fail(error, "cannot scale to an empty size");
  // out is resized before the source is read, so scaling into the same image would destroy the
  // input.
  if (&in == out) return fail(error, "cannot scale in place");
  SwsContext* sws = sws_getContext(in.width, in.height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA,
                                   SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws) return fail(error, "cannot scale " + std::to_string(in.width) + "x" +
                                   std::to_string(in.height) + " to " + std::to_string(w) + "x" +
                                   std::to_string(h));
  out->resize(w, h);
  const uint8_t* src[4] = {in.rgba.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {in.width * 4, 0, 0, 0};
  uint8_t* dst[4] = {out->rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 4, 0, 0, 0};
  const int rows = sws_scale(sws, src, srcStride, 0, in.height, dst, dstStride);
  sws_freeContext(sws);
  return rows == h ? true : fail(error, "scaling failed");
}

// ---------------------------------------------------------------------------
// Reading

struct MediaReader::Impl {
  // The pointers start out null and FFmpeg's free functions accept null, so the destructor can
  // clean up after open() fails at any step.
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  bool still = false;
  double fps = 30.0;
  // Zero means that the length is unknown.
  int64_t countHint = 0;
  bool flushed = false;  // the end of the input was sent to the decoder
  // Also decides how damage is treated: until it leaves 0, a packet the decoder rejects ends the
  // reading.
  int64_t decoded = 0;
  Image first;           // decoded by open(), handed out by the first read()
  bool firstPending = false;
  bool ready = false;    // open() succeeded
  std::string path;

  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // Asks the decoder for a frame first and feeds it a packet only when it wants more, because one
  // packet may yield no frame or several. The loop ends with a converted frame, the end of the
  // stream or an error.
  Read decodeNext(Image* out, std::string* error) {
    for (;;) {
      int r = avcodec_receive_frame(decoder, frame);
      if (r == 0) {
        bool ok = frameToImage(frame, &sws, out, error);
        av_frame_unref(frame);
        if (!ok) return Read::Error;
        ++decoded;
        return Read::Frame;
      }
      if (r == AVERROR_EOF) return Read::End;
      if (r != AVERROR(EAGAIN)) {
        fail(error, "cannot decode " + quoted(path) + ": " + avError(r));
        return Read::Error;
      }
      // With the end already sent there is nothing left to feed, so this stops the loop from
      // reading past the end of the file.
      if (flushed) return Read::End;
      r = av_read_frame(format, packet);
      if (r == AVERROR_EOF) {
        // The null packet tells the decoder to release the frames it held back for reordering; the
        // next rounds of the loop collect them.
        avcodec_send_packet(decoder, nullptr);
        flushed = true;
        continue;
      }
      if (r < 0) {
        fail(error, "cannot read " + quoted(path) + ": " + avError(r));
        return Read::Error;
      }
      // Packets of other streams, such as sound, are dropped.
      if (packet->stream_index != stream) {
        av_packet_unref(packet);
        continue;
      }
      r = avcodec_send_packet(decoder, packet);
      // Needed whether or not the decoder took the packet, since it keeps its own reference to the
      // data.
      av_packet_unref(packet);
      // A damaged packet in the middle of a video is skipped; before the
      // first good frame it means the file is not what it claims to be.
      if (r < 0 && r != AVERROR(EAGAIN) && decoded == 0) {
        fail(error, "cannot decode " + quoted(path) + ": " + avError(r));
        return Read::Error;
      }
    }
  }
};

MediaReader::MediaReader() = default;
MediaReader::~MediaReader() = default;

// Starts from a fresh Impl, which closes a file opened earlier. After a failure the Impl stays but
// ready is false, so read() refuses to work.
bool MediaReader::open(const std::string& path, std::string* error) {
  quietFfmpeg();
  impl_.reset(new Impl);
  Impl& m = *impl_;
  m.path = path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return fail(error, "cannot open " + quoted(path) + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(error, "cannot open " + quoted(path) + ": it is a directory");
  // A still's name is a name, never a numbered-sequence pattern ("100%.png").
  AVDictionary* demuxerOptions = nullptr;
  av_dict_set(&demuxerOptions, "pattern_type", "none", 0);
  int r = avformat_open_input(&m.format, path.c_str(), nullptr, &demuxerOptions);
  // Options the demuxer did not use remain in the dictionary, so it is freed before the result is
  // looked at.
  av_dict_free(&demuxerOptions);
  if (r < 0) return fail(error, "cannot open " + quoted(path) + ": " + avError(r));
  r = avformat_find_stream_info(m.format, nullptr);
  if (r < 0)
    return fail(error, "cannot read " + quoted(path) + " as a picture or video: " + avError(r));
  const AVCodec* codec = nullptr;
  m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (m.stream < 0 || !codec)
    return fail(error, quoted(path) + " has no picture or video stream that can be decoded");
  AVStream* s = m.format->streams[m.stream];
  m.decoder = avcodec_alloc_context3(codec);
  m.packet = av_packet_alloc();
  m.frame = av_frame_alloc();
  if (!m.decoder || !m.packet || !m.frame) return fail(error, "out of memory");
  r = avcodec_parameters_to_context(m.decoder, s->codecpar);
  if (r >= 0) r = avcodec_open2(m.decoder, codec, nullptr);
  if (r < 0) return fail(error, "cannot decode " + quoted(path) + ": " + avError(r));

  const std::string demuxer = m.format->iformat->name ? m.format->iformat->name : "";
  // FFmpeg reads single pictures with "image2" or with a demuxer named after the format, such as
  // "png_pipe". Anything else is treated as video.
  m.still = demuxer == "image2" || endsWith(demuxer, "_pipe");
  if (!m.still) {
    AVRational rate = av_guess_frame_rate(m.format, s, nullptr);
    double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    // A missing or implausible rate becomes 30: 30000/1001 is kept as about 29.97, while 1000 is
    // replaced.
    m.fps = fps >= 1.0 && fps <= 240.0 ? fps : 30.0;
    // The container's own count is preferred. Otherwise the duration, in units of 1/AV_TIME_BASE
    // s, is turned into frames and rounded: 2,000,000 at 25 fps gives 50.
    if (s->nb_frames > 0)
      m.countHint = s->nb_frames;
    else if (m.format->duration > 0)
      m.countHint = static_cast<int64_t>(m.format->duration * m.fps / AV_TIME_BASE + 0.5);
  } else {
    m.countHint = 1;
  }

  // Decoding one frame now proves that the file is usable, and the size comes from real pixels,
  // not from the header.
  Read first = m.decodeNext(&m.first, error);
  if (first == Read::Error) return false;
  if (first == Read::End) return fail(error, quoted(path) + " holds no decodable frame");
  m.firstPending = true;
  m.ready = true;
  return true;
}

// Describes the first frame. read() copies that frame out instead of moving it, so the size stays
// available afterwards; later frames of a video may differ if the stream changes size.
int MediaReader::width() const { return impl_ ? impl_->first.width : 0; }
int MediaReader::height() const { return impl_ ? impl_->first.height : 0; }
bool MediaReader::isStill() const { return impl_ && impl_->still; }
double MediaReader::frameRate() const { return impl_ ? impl_->fps : 30.0; }
int64_t MediaReader::frameCountHint() const { return impl_ ? impl_->countHint : 0; }

MediaReader::Read MediaReader::read(Image* out, std::string* error) {
  if (!impl_ || !impl_->ready) {
    fail(error, "no file is open");
    return Read::Error;
  }
  if (impl_->firstPending) {
    impl_->firstPending = false;
    *out = impl_->first;
    return Read::Frame;
  }
  // A still has given its one picture by now, so the decoder is not asked again.
  if (impl_->still) return Read::End;
  return impl_->decodeNext(out, error);
}

// For a video this returns the first frame.
bool readImage(const std::string& path, Image* out, std::string* error) {
  MediaReader reader;
  if (!reader.open(path, error)) return false;
  return reader.read(out, error) == MediaReader::Read::Frame;
}

// ---------------------------------------------------------------------------
// Writing

bool outputKindForPath(const std::string& path, OutputKind* kind, std::string* error) {
  // Only the name decides, in either case, so "A.PNG" is a PNG. *kind is left alone when the
  // ending is unknown.
  const std::string lower = lowerCase(path);
  if (endsWith(lower, ".png")) {
    *kind = OutputKind::Png;
    return true;
  }
  if (endsWith(lower, ".mp4")) {
    *kind = OutputKind::Mp4;
    return true;
  }
  return fail(error, "cannot write " + quoted(path) +
                         ": unsupported output format (the name must end in .png or .mp4)");
}

// A non-empty temp is what marks the output as open: write() and finish() test it, and abandon()
// clears it.
struct MediaWriter::Impl {
  OutputKind kind = OutputKind::Png;
  std::string target;
  std::string temp;  // empty when there is nothing to clean up
  int width = 0, height = 0;
  // Counts the frames accepted so far and doubles as the time stamp of the next video frame.
  int64_t frames = 0;
  Image last;        // PNG: the picture to write
  Image composite;   // MP4: the frame over black
  AVFormatContext* out = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* yuv = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  bool headerWritten = false;

  // Closes the output file before freeing the format context, which does not close it by itself.
  // The pointers are reset, so calling this again does no harm.
  void freeCodec() {
    sws_freeContext(sws);
    sws = nullptr;
    av_packet_free(&packet);
    av_frame_free(&yuv);
    avcodec_free_context(&encoder);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
      out = nullptr;
    }
    stream = nullptr;
    headerWritten = false;
  }

  // The file is closed first and then removed. Once finish() has renamed the file and cleared
  // temp, this only frees memory and leaves the result alone.
  void abandon() {
    freeCodec();
    if (!temp.empty()) std::remove(temp.c_str());
    temp.clear();
  }

  // Moves every packet the encoder has ready into the file.
  bool drain(std::string* error) {
    for (;;) {
      int r = avcodec_receive_packet(encoder, packet);
      // The encoder either wants another frame or, after the final flush, has nothing left. Both
      // are normal ends.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail(error, "video encoding failed: " + avError(r));
      // The muxer may pick its own time base when the header is written, so stamps counted in
      // frames are converted here. At 25 fps and a stream base of 1/12800, frame 1 becomes 512.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(out, packet);
      av_packet_unref(packet);
      if (r < 0) return fail(error, "cannot write " + quoted(target) + ": " + avError(r));
    }
  }

  // Expects temp, width and height to be set. It returns at the first failure without cleaning up;
  // open() then calls abandon().
  bool openVideo(double fps, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return fail(error, "this FFmpeg has neither an H.264 nor an MPEG-4 encoder");
    int r = avformat_alloc_output_context2(&out, nullptr, "mp4", temp.c_str());
    if (r < 0 || !out) return fail(error, "cannot make an MP4 file: " + avError(r));
    stream = avformat_new_stream(out, nullptr);
    encoder = avcodec_alloc_context3(codec);
    yuv = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !encoder || !yuv || !packet) return fail(error, "out of memory");
    // The time base is the inverse of the rate, so one tick is one frame and the frame counter can
    // serve as the time stamp. For 29.97 the rate is 2997/100.
    const AVRational rate = av_d2q(fps, 100000);
    // The 4:2:0 format stores colour at half size, so both sides are made even: 641 becomes 640,
    // and 1 becomes 2. The picture is scaled to that size, not cropped.
    encoder->width = std::max(2, width & ~1);
    encoder->height = std::max(2, height & ~1);
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    // These tags tell a player how to turn the video back into RGB. They have to match the
    // conversion set up for sws below, or the colours would shift.
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
    encoder->color_primaries = AVCOL_PRI_SMPTE170M;
    encoder->color_trc = AVCOL_TRC_SMPTE170M;
    if (std::strcmp(codec->name, "libx264") == 0) {
      av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
      av_opt_set(encoder->priv_data, "crf", "18", 0);
    } else {
      // global_quality takes effect as a fixed quantiser only with this flag, and it is given in
      // lambda units, hence the factor.
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * 3;
    }
    // MP4 keeps the codec headers once in the file header. The encoder has to know this before it
    // is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(encoder, codec, nullptr);
    if (r < 0) return fail(error, std::string("cannot start the ") + codec->name + " encoder: " + avError(r));
    // Has to follow avcodec_open2, which produces the codec headers that are copied here.
    r = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (r < 0) return fail(error, "cannot set up the video stream: " + avError(r));
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = rate;
    yuv->format = encoder->pix_fmt;
    yuv->width = encoder->width;
    yuv->height = encoder->height;
    r = av_frame_get_buffer(yuv, 0);
    if (r < 0) return fail(error, "out of memory");
    sws = sws_getContext(width, height, AV_PIX_FMT_RGBA, encoder->width, encoder->height,
                         encoder->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                         nullptr);
    if (!sws) return fail(error, "cannot convert frames for the encoder");
    // Full-range RGB goes in (1) and limited-range BT.601 comes out (0).
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
    // Opens the file that makeTempFile() created, by its name; errors still mention the target,
    // which is the name the caller knows.
    r = avio_open(&out->pb, temp.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return fail(error, "cannot write " + quoted(target) + ": " + avError(r));
    r = avformat_write_header(out, nullptr);
    if (r < 0) return fail(error, "cannot write " + quoted(target) + ": " + avError(r));
    headerWritten = true;
    return true;
  }

  bool writeVideoFrame(const Image& frame, std::string* error) {
    // Alpha is dropped by compositing over black: the premultiplied colour.
    composite = frame;
    // Works on a copy, so the caller's frame keeps its own colours. White at alpha 128 becomes a
    // grey of 128.
    premultiply(&composite);
    // The encoder may still hold the previous frame's buffer. In that case this provides a new
    // one, so pixels waiting to be encoded are not overwritten.
    int r = av_frame_make_writable(yuv);
    if (r < 0) return fail(error, "out of memory");
    const uint8_t* src[4] = {composite.rgba.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {width * 4, 0, 0, 0};
    if (sws_scale(sws, src, srcStride, 0, height, yuv->data, yuv->linesize) != encoder->height)
      return fail(error, "pixel conversion failed");
    yuv->pts = frames;
    r = avcodec_send_frame(encoder, yuv);
    if (r < 0) return fail(error, "video encoding failed: " + avError(r));
    // Emptying the encoder after each frame leaves it ready to accept the next one.
    return drain(error);
  }

  // The order matters: flush the encoder, store its last packets, then write the trailer with the
  // index an MP4 needs to be played. The file is closed here and not left to freeCodec(), so that
  // an error on closing is still reported.
  bool finishVideo(std::string* error) {
    int r = avcodec_send_frame(encoder, nullptr);
    if (r < 0) return fail(error, "video encoding failed: " + avError(r));
    if (!drain(error)) return false;
    r = av_write_trailer(out);
    if (r < 0) return fail(error, "cannot write " + quoted(target) + ": " + avError(r));
    r = avio_closep(&out->pb);
    if (r < 0) return fail(error, "cannot write " + quoted(target) + ": " + avError(r));
    return true;
  }
};

MediaWriter::MediaWriter() = default;
// A writer dropped before finish() leaves no temporary file behind and the target as it was.
MediaWriter::~MediaWriter() { abandon(); }

void MediaWriter::abandon() {
  if (impl_) impl_->abandon();
}

OutputKind MediaWriter::kind() const { return impl_ ? impl_->kind : OutputKind::Png; }

// Ask while the output is open: finish() frees the encoder, and an MP4 then gives an empty name.
const char* MediaWriter::codecName() const {
  if (!impl_) return "";
  if (impl_->kind == OutputKind::Png) return "png";
  return impl_->encoder && impl_->encoder->codec ? impl_->encoder->codec->name : "";
}

bool MediaWriter::open(const std::string& path, int width, int height, double fps,
                       std::string* error) {
  quietFfmpeg();
  // An output still open from an earlier call is discarded, not finished.
  abandon();
  impl_.reset(new Impl);
  Impl& m = *impl_;
  m.target = path;
  if (!outputKindForPath(path, &m.kind, error)) return false;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return fail(error, "cannot write " + quoted(path) + ": bad size " + std::to_string(width) +
                           "x" + std::to_string(height));
  // Written as a negated range so that NaN is refused too.
  if (!(fps > 0.0 && fps <= 1000.0))
    return fail(error, "cannot write " + quoted(path) + ": bad frame rate");
  m.width = width;
  m.height = height;
  if (!makeTempFile(path, &m.temp, error)) return false;
  if (m.kind == OutputKind::Mp4 && !m.openVideo(fps, error)) {
    m.abandon();
    return false;
  }
  return true;
}

bool MediaWriter::write(const Image& frame, std::string* error) {
  if (!impl_ || impl_->temp.empty()) return fail(error, "the output is not open");
  Impl& m = *impl_;
  // The converter and buffers were set up for one size at open(). Checking the byte count as well
  // keeps the row copies inside the image's data.
  if (frame.width != m.width || frame.height != m.height ||
      frame.rgba.size() != static_cast<size_t>(m.width) * m.height * 4)
    return fail(error, "frame size " + std::to_string(frame.width) + "x" +
                           std::to_string(frame.height) + " differs from the output's " +
                           std::to_string(m.width) + "x" + std::to_string(m.height));
  bool ok = true;
  if (m.kind == OutputKind::Png)
    m.last = frame;
  else
    ok = m.writeVideoFrame(frame, error);
  // One failed video frame ends the whole output; later calls report that it is not open.
  if (!ok) {
    m.abandon();
    return false;
  }
  ++m.frames;
  return true;
}

bool MediaWriter::finish(std::string* error) {
  if (!impl_ || impl_->temp.empty()) return fail(error, "the output is not open");
  Impl& m = *impl_;
  bool ok = true;
  // Without a frame this fails and the target is left as it was.
  if (m.frames == 0) {
    ok = fail(error, "nothing to write to " + quoted(m.target) + ": no frames");
  } else if (m.kind == OutputKind::Png) {
    std::vector<uint8_t> bytes;
    ok = encodePng(m.last, &bytes, error) && writeFileBytes(m.temp, bytes, error);
  } else {
    ok = m.finishVideo(error);
  }
  if (ok) ok = commitTempFile(m.temp, m.target, error);
  // Cleared only after the rename, so abandon() below does not try to delete a name that has
  // moved. After a failure temp is still set, and abandon() removes what was written.
  if (ok) m.temp.clear();
  m.abandon();
  return ok;
}

bool writePng(const std::string& path, const Image& image, std::string* error) {
  MediaWriter writer;
  OutputKind kind;
  if (!outputKindForPath(path, &kind, error)) return false;
  // Refuses ".mp4", which open() would accept and turn into a video of one frame. The rate of 30
  // only has to pass the check in open(); a PNG does not use it.
  if (kind != OutputKind::Png)
    return fail(error, "cannot write " + quoted(path) + ": the name must end in .png");
  return writer.open(path, image.width, image.height, 30.0, error) &&
         writer.write(image, error) && writer.finish(error);
}

}  // namespace fxmedia
