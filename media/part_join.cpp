#include "media/part_join.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "media/audio_track.h"
#include "media/av_support.h"
#include "media/byte_source.h"
#include "media/footage_reader.h"
#include "media/footage_writer.h"
#include "media/input_identity.h"
#include "media/muxer.h"
#include "media/part_tags.h"
#include "media/time_repair.h"
#include "platform/file_replace.h"

namespace vodu::media {
namespace {

constexpr const char* NotAPart = "not a part made by vodu-convert --part";

// One part file open for demuxing, always as Matroska (the parts' container), read through a
// ByteSource like any footage.
struct PartFile {
  ~PartFile() { avformat_close_input(&format); }

  bool Open(const std::string& path, std::string& reason) {
    Failure opened;
    bytes = ByteSource::OpenFile(path, opened);
    if (!bytes) {
      reason = Describe(opened);
      return false;
    }
    format = avformat_alloc_context();
    if (format == nullptr) {
      reason = ErrorText(AVERROR(ENOMEM));
      return false;
    }
    format->pb = bytes->Context();
    const int ret =
        avformat_open_input(&format, path.c_str(), av_find_input_format("matroska"), nullptr);
    if (ret < 0) {
      reason = std::string(NotAPart) + " (" + Reason(ret) + ")";
      return false;
    }
    if (format->nb_streams != 1 || format->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      reason = std::string(NotAPart) + " (its streams are not one video)";
      return false;
    }
    stream = format->streams[0];
    return true;
  }

  std::unique_ptr<ByteSource> bytes; // outlives format, which reads through it
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
};

struct Part {
  std::string path;
  PartTags tags;
  std::vector<std::int64_t> shown; // its packets' times in its own time base, sorted
};

bool Refuse(JoinFailure& failure, std::string file, std::string reason) {
  failure.file = std::move(file);
  failure.reason = std::move(reason);
  return false;
}

std::string FrameSpan(std::int64_t first, std::int64_t count) {
  return count == 0
             ? "no frames"
             : "frames " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// Reads a part's tags and the times of all its packets; refuses a part that holds fewer frames
// than its tags list (cut short), unless mayBeShort (its tags then list the frames it holds),
// or more.
bool ReadPart(Part& part, bool mayBeShort, JoinFailure& failure) {
  PartFile file;
  std::string reason;
  if (!file.Open(part.path, reason)) return Refuse(failure, part.path, reason);
  PacketPtr packet(av_packet_alloc());
  if (!packet) return Refuse(failure, part.path, ErrorText(AVERROR(ENOMEM)));
  for (;;) {
    const int ret = av_read_frame(file.format, packet.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return Refuse(failure, part.path, "damaged: " + Reason(ret));
    if (packet->pts == AV_NOPTS_VALUE)
      return Refuse(failure, part.path, "damaged: a frame without a time");
    part.shown.push_back(packet->pts);
    av_packet_unref(packet.get());
  }
  std::sort(part.shown.begin(), part.shown.end());
  // A stopped run's own parts are trusted to list what their range holds.
  constexpr std::int64_t MostListed = std::int64_t(1) << 32;
  if (!ReadPartTags(file.format->metadata, part.tags, reason,
                    mayBeShort ? MostListed : std::int64_t(part.shown.size())))
    return Refuse(failure, part.path, reason);
  const std::size_t listed = part.tags.frames.size();
  if (mayBeShort && part.shown.size() < listed) part.tags.frames.resize(part.shown.size());
  if (part.shown.size() > listed ||
      std::adjacent_find(part.shown.begin(), part.shown.end()) != part.shown.end())
    return Refuse(failure, part.path, "damaged: its frames are not those its tags list");
  return true;
}

FrameRange PartRangeOf(const Part& part) {
  return PartRange(part.tags.inputFrames, part.tags.part, part.tags.parts);
}

std::string PartName(int part, int parts) {
  return "part " + std::to_string(part) + " of " + std::to_string(parts);
}

// Orders the parts by the number each carries and checks that they are all the parts of one
// conversion of soundFrom, each once; or, beginningOnly, its first parts, the last one maybe
// short.
bool CheckParts(std::vector<Part>& parts, const std::string& soundFrom, bool beginningOnly,
                JoinFailure& failure) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.tags.part < b.tags.part; });
  std::string identity, reason;
  if (!IdentifyInput(soundFrom, identity, reason)) return Refuse(failure, soundFrom, reason);
  const Part& first = parts.front();
  const int count = first.tags.parts;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Part& part = parts[k];
    const PartTags& tags = part.tags;
    if (tags.input != identity)
      return Refuse(failure, part.path, "made of another input than " + soundFrom);
    if (tags.parts != count)
      return Refuse(failure, part.path,
                    "one of " + std::to_string(tags.parts) + " parts, where " + first.path +
                        " is one of " + std::to_string(count));
    if (tags.settings != first.tags.settings)
      return Refuse(failure, part.path,
                    "made with other settings (" + tags.settings + ") than " + first.path + " (" +
                        first.tags.settings + ")");
    if (tags.inputFrames != first.tags.inputFrames ||
        tags.timeBase.num != first.tags.timeBase.num ||
        tags.timeBase.den != first.tags.timeBase.den ||
        tags.reorderDelay != first.tags.reorderDelay)
      return Refuse(failure, part.path, "made with other settings than " + first.path);
    if (k > 0 && parts[k - 1].tags.part == tags.part)
      return Refuse(failure, part.path,
                    PartName(tags.part, count) + " again (" + parts[k - 1].path + " is it too)");
  }
  const int checked = beginningOnly ? int(parts.size()) : count;
  for (int number = 0, k = 0; number < checked; ++number) {
    if (k >= int(parts.size()) || parts[std::size_t(k)].tags.part != number)
      return Refuse(failure, PartName(number, count), "missing: none of the parts given is it");
    const Part& part = parts[std::size_t(k++)];
    const FrameRange range = PartRange(part.tags.inputFrames, number, count);
    const bool shortEnd = beginningOnly && number + 1 == checked;
    if (part.tags.firstFrame != range.first ||
        (std::int64_t(part.tags.frames.size()) != range.count && !shortEnd))
      return Refuse(
          failure, part.path,
          "holds " + FrameSpan(part.tags.firstFrame, std::int64_t(part.tags.frames.size())) +
              ", where " + PartName(number, count) + " is " + FrameSpan(range.first, range.count));
  }
  return true;
}

// The video stream's parameters of every part must be the first's: codec, size and headers.
bool SameVideo(const AVCodecParameters& a, const AVCodecParameters& b) {
  return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height &&
         a.extradata_size == b.extradata_size &&
         (a.extradata_size == 0 ||
          std::memcmp(a.extradata, b.extradata, std::size_t(a.extradata_size)) == 0);
}

// Writes the joined movie into the open muxer: the parts' packets in order with a whole run's
// times, and the input's audio packets interleaved by time.
class JoinWriter {
public:
  JoinWriter(std::vector<Part>& parts, Muxer& muxer) : parts_(parts), muxer_(muxer) {}

  bool Open(const JoinTarget& target, const AVCodecParameters& video, const FootageReader* sound,
            JoinFailure& failure);
  // allSound: the input's sound to its end, as a whole run keeps it; otherwise up to the end of
  // the last frame (the beginning of a stopped run).
  bool Write(FootageReader* sound, const std::string& soundFrom, bool allSound,
             JoinFailure& failure);
  // What a whole run tells of the same movie's sound and timing, once it is written.
  MovieNotes Notes() const;

private:
  // The decode time of the packet g-th in decode order: what x264 gives it, the time of the
  // frame shown delay frames before, or the first frames' times moved back by the delay.
  std::int64_t DecodeTime(std::size_t g) const;
  bool WriteAudioUpTo(FootageReader& sound, const std::int64_t* time, JoinFailure& failure,
                      const std::string& soundFrom);

  std::vector<Part>& parts_;
  Muxer& muxer_;
  AVStream* stream_ = nullptr;
  std::unique_ptr<AudioTrack> audio_;
  Failure soundUnused_;             // why the input's sound is left out
  TimingRepairs repairs_;           // where the movie's damaged times were repaired
  std::vector<std::int64_t> times_; // every frame's time in the input's time base, in order,
  std::vector<std::int64_t> lasts_; // and how long it shows (0: untold), as a whole run has them
  AVRational timeBase_{1, 25};
  PacketPtr audioPacket_{av_packet_alloc()};
  bool audioPending_ = false; // audioPacket_ holds the next audio packet
  bool audioEnded_ = false;
};

std::int64_t JoinWriter::DecodeTime(std::size_t g) const {
  const std::size_t delay = std::size_t(parts_.front().tags.reorderDelay);
  if (g >= delay) return times_[g - delay];
  return times_[g] - (times_[std::min(delay, times_.size() - 1)] - times_.front());
}

bool JoinWriter::Open(const JoinTarget& target, const AVCodecParameters& video,
                      const FootageReader* sound, JoinFailure& failure) {
  const std::string& output = target.path;
  const PartTags& tags = parts_.front().tags;
  timeBase_ = {tags.timeBase.num, tags.timeBase.den};
  // The parts keep the input's own times; a whole run's writer repairs damaged ones (a jump of
  // hours, a frame said to last for days) before its muxer, and the same repair over the same
  // times in the same order gives the same movie.
  const AVRational nominal = tags.frameRate.num > 0
                                 ? AVRational{tags.frameRate.den, tags.frameRate.num}
                                 : AVRational{1, 25};
  TimeRepair repair(timeBase_, av_rescale_q(1, nominal, timeBase_), &repairs_);
  for (const Part& part : parts_)
    for (const FrameTiming& frame : part.tags.frames) {
      std::int64_t time = frame.time, duration = frame.duration;
      repair.Repair(time, duration);
      times_.push_back(time);
      lasts_.push_back(duration);
    }
  if (times_.empty()) return Refuse(failure, output, "its parts hold no frame");
  stream_ = avformat_new_stream(muxer_.Format(), nullptr);
  if (stream_ == nullptr || avcodec_parameters_copy(stream_->codecpar, &video) < 0)
    return Refuse(failure, output, ErrorText(AVERROR(ENOMEM)));
  stream_->codecpar->codec_tag = 0; // the container's own tag for the codec
  stream_->time_base = timeBase_;
  if (tags.frameRate.num > 0) stream_->avg_frame_rate = {tags.frameRate.num, tags.frameRate.den};
  // Sound a whole run could not use leaves the movie without it there, and so here.
  if (sound != nullptr && sound->AudioStream() != nullptr) {
    audio_ = std::make_unique<AudioTrack>();
    const Failure opened =
        audio_->Open(muxer_, *sound->AudioStream(), target.audioCodec, &repairs_);
    if (opened.step == Failure::Step::OutOfMemory) return Refuse(failure, output, Describe(opened));
    if (!opened.Ok()) {
      soundUnused_ = opened;
      audio_.reset();
    }
  }
  if (const Failure started = muxer_.Start(); !started.Ok())
    return Refuse(failure, output, Describe(started));
  return true;
}

bool JoinWriter::WriteAudioUpTo(FootageReader& sound, const std::int64_t* time,
                                JoinFailure& failure, const std::string& soundFrom) {
  const AVRational audioBase = sound.AudioStream()->time_base;
  for (;;) {
    if (!audioPending_ && !audioEnded_) {
      Failure read;
      audioPending_ = sound.NextAudioPacket(*audioPacket_, read);
      audioEnded_ = !audioPending_;
      if (!read.Ok()) return Refuse(failure, soundFrom, "reading stopped: " + Describe(read));
    }
    if (!audioPending_) return true;
    const std::int64_t at =
        audioPacket_->dts != AV_NOPTS_VALUE ? audioPacket_->dts : audioPacket_->pts;
    if (time != nullptr && at != AV_NOPTS_VALUE &&
        av_compare_ts(at, audioBase, *time, timeBase_) > 0)
      return true;
    audio_->Take(*audioPacket_);
    av_packet_unref(audioPacket_.get());
    audioPending_ = false;
  }
}

bool JoinWriter::Write(FootageReader* sound, const std::string& soundFrom, bool allSound,
                       JoinFailure& failure) {
  if (!audioPacket_) return Refuse(failure, soundFrom, ErrorText(AVERROR(ENOMEM)));
  const Rational rate = parts_.front().tags.frameRate;
  const std::int64_t period =
      rate.num > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, {rate.den, rate.num}, timeBase_))
                   : 1;
  PacketPtr packet(av_packet_alloc());
  std::size_t g = 0; // packets written, all parts
  std::size_t firstOfPart = 0;
  for (Part& part : parts_) {
    PartFile file;
    std::string reason;
    if (!packet || !file.Open(part.path, reason)) return Refuse(failure, part.path, reason);
    for (;;) {
      const int ret = av_read_frame(file.format, packet.get());
      if (ret == AVERROR_EOF) break;
      if (ret < 0) return Refuse(failure, part.path, "damaged: " + Reason(ret));
      // The packet's place among the part's frames as shown gives its frame, and that frame
      // its exact time and duration.
      const auto rank = std::size_t(
          std::lower_bound(part.shown.begin(), part.shown.end(), packet->pts) - part.shown.begin());
      if (rank >= part.shown.size() || part.shown[rank] != packet->pts)
        return Refuse(failure, part.path, "changed while it was joined");
      packet->pts = times_[firstOfPart + rank];
      packet->dts = DecodeTime(g);
      packet->duration = lasts_[firstOfPart + rank] > 0 ? lasts_[firstOfPart + rank] : period;
      if (packet->dts > packet->pts)
        return Refuse(failure, part.path, "its frames' order cannot be kept in the joined movie");
      if (audio_ && !WriteAudioUpTo(*sound, &packet->dts, failure, soundFrom)) return false;
      av_packet_rescale_ts(packet.get(), timeBase_, stream_->time_base);
      packet->stream_index = stream_->index;
      packet->pos = -1;
      if (!muxer_.Write(*packet)) return Refuse(failure, "", Describe(muxer_.Problem()));
      ++g;
    }
    if (g - firstOfPart != part.shown.size())
      return Refuse(failure, part.path, "changed while it was joined");
    firstOfPart = g;
  }
  if (audio_) {
    std::int64_t end = times_.back() + (lasts_.back() > 0 ? lasts_.back() : period);
    if (!WriteAudioUpTo(*sound, allSound ? nullptr : &end, failure, soundFrom)) return false;
    audio_->Finish();
  }
  return true;
}

MovieNotes JoinWriter::Notes() const {
  MovieNotes notes;
  notes.soundUnused = soundUnused_;
  if (audio_) notes.soundLost = audio_->Losses();
  notes.repairedAt = repairs_.Places();
  notes.repairs = repairs_.Count();
  return notes;
}

} // namespace

bool IsMoviePart(const std::string& path) {
  QuietLibraryLog();
  PartFile file;
  std::string reason;
  PartTags tags;
  return file.Open(path, reason) && ReadPartTags(file.format->metadata, tags, reason,
                                                 std::numeric_limits<std::int64_t>::max());
}

bool JoinParts(const std::vector<std::string>& paths, const std::string& soundFrom,
               const JoinTarget& target, JoinFailure& failure) {
  QuietLibraryLog();
  const std::string& output = target.path;
  const char* formatName = target.container;
  if (paths.empty()) return Refuse(failure, output, "no parts to join");
  std::vector<Part> parts(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    parts[k].path = paths[k];
    if (!ReadPart(parts[k], target.beginningOnly, failure)) {
      if (!target.beginningOnly || k == 0) return false;
      parts.resize(k); // a part a stopped run did not start
      break;
    }
    if (target.beginningOnly &&
        std::int64_t(parts[k].tags.frames.size()) < PartRangeOf(parts[k]).count) {
      parts.resize(k + 1); // the part a stopped run was in the middle of
      break;
    }
  }
  if (parts.front().tags.frames.empty()) return Refuse(failure, output, "no frame was made");
  if (!CheckParts(parts, soundFrom, target.beginningOnly, failure)) return false;
  // The first part's video parameters stand for the movie's; every other part must agree.
  PartFile first;
  std::string reason;
  if (!first.Open(parts.front().path, reason)) return Refuse(failure, parts.front().path, reason);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    PartFile other;
    if (!other.Open(parts[k].path, reason)) return Refuse(failure, parts[k].path, reason);
    if (!SameVideo(*first.stream->codecpar, *other.stream->codecpar))
      return Refuse(failure, parts[k].path,
                    "its video differs in codec, size or encoder settings from " +
                        parts.front().path);
  }
  const AVCodecID codec = first.stream->codecpar->codec_id;
  if (avformat_query_codec(av_guess_format(formatName, nullptr, nullptr), codec,
                           FF_COMPLIANCE_NORMAL) != 1)
    return Refuse(failure, output,
                  std::string("its parts' video (") + avcodec_get_name(codec) +
                      ") cannot go into this container");
  Failure soundOpened;
  std::unique_ptr<FootageReader> sound = FootageReader::Open(soundFrom, soundOpened);
  if (!sound) return Refuse(failure, soundFrom, Describe(soundOpened));

  platform::FileReplacement file(output);
  if (!file.Opened().Ok()) return Refuse(failure, output, platform::Describe(file.Opened()));
  Muxer muxer;
  if (const Failure opened = muxer.Open(file.Descriptor(), formatName); !opened.Ok())
    return Refuse(failure, output, Describe(opened));
  JoinWriter writer(parts, muxer);
  if (!writer.Open(target, *first.stream->codecpar, sound.get(), failure)) return false;
  if (!writer.Write(sound.get(), soundFrom, !target.beginningOnly, failure)) {
    if (failure.file.empty()) failure.file = output;
    return false;
  }
  if (const Failure finished = muxer.Finish(); !finished.Ok())
    return Refuse(failure, output, Describe(finished));
  if (const platform::ReplaceResult committed = file.Commit(); !committed.Ok())
    return Refuse(failure, output, platform::Describe(committed));
  if (target.notes != nullptr) *target.notes = writer.Notes();
  if (target.framesJoined != nullptr) {
    *target.framesJoined = 0;
    for (const Part& part : parts)
      *target.framesJoined += std::int64_t(part.tags.frames.size());
  }
  return true;
}

} // namespace vodu::media
