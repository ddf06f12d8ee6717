/*
 * Keeps the FFmpeg libraries' error messages as text for failure reports. Once QuietLibraryLog has
 * installed KeepErrors, an error line goes to the LogTap found in a codec context's opaque
 * pointer, or else replaces the logging thread's lastMessage. Reason joins that message to the
 * error code's text, so it has to run on the thread that logged it, before another error is logged
 * there.
 */
#include "media/av_support.h"

#include <cstdio>
#include <mutex>

namespace vodu::media {
namespace {

thread_local std::string lastMessage;

extern "C" void KeepErrors(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0; // no "[mov,mp4 @ 0x...]": the address means nothing to a user
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return;
  // Objects that log through FFmpeg start with a pointer to their AVClass, which tells a codec
  // context from others before the cast reads opaque.
  const AVClass* const* object = static_cast<const AVClass* const*>(avcl);
  if (object != nullptr && *object == avcodec_get_class()) {
    if (void* tap = static_cast<const AVCodecContext*>(avcl)->opaque; tap != nullptr) {
      static_cast<LogTap*>(tap)->Add(text);
      return;
    }
  }
  lastMessage = std::move(text);
}

} // namespace

void FreeFrame::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void LogTap::Add(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (first_.empty())
    first_ = message;
  else
    ++others_;
}

std::string LogTap::Take() {
  std::lock_guard lock(mutex_);
  std::string text = std::move(first_);
  // Three messages a, b and c come out as "a and 2 more".
  if (others_ > 0) text += " and " + std::to_string(others_) + " more";
  first_.clear();
  others_ = 0;
  return text;
}

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepErrors); });
}

std::string TakeLibraryMessage() {
  std::string message = std::move(lastMessage);
  lastMessage.clear();
  return message;
}

std::string Reason(int error) {
  std::string text = ErrorText(error);
  if (const std::string message = TakeLibraryMessage(); !message.empty() && message != text)
    text += " (" + message + ")";
  return text;
}

} // namespace vodu::media
